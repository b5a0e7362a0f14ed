// velkirc-host built without the Embryo interpreter (its library or header
// was not found, or the target is Windows): --script is not available.
#include "ScriptRunner.h"

namespace console {

int runScript(const std::string&, const std::string&, std::FILE*) {
    std::fprintf(stderr,
                 "velkirc-host: this build has no script interpreter; build on Linux with libembryo1 installed\n");
    return 1;
}

}  // namespace console
