#include "NickCase.h"

namespace {

char folded(char c) {
    if (c >= 'A' && c <= '^') return static_cast<char>(c + ('a' - 'A'));  // A-Z [\]^ -> a-z {|}~
    return c;
}

}  // namespace

bool sameNick(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i])) return false;
    }
    return true;
}
