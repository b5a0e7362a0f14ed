// fuzz_cap_negotiation: CapNegotiation fed any sequence of server lines and
// clock steps. Every line it answers with is one whole IRC line (CR LF at
// its end only, at most 512 bytes), no trace text shows the payload, a
// failure always has a reason that holds the password only where the
// server sent it, and only a negotiation in progress has a deadline.
//
// Input: byte 0 chooses the options (bits 0-1 the mechanism, bit 2 login
// required, bit 3 a 300-byte account, bit 4 multi-prefix wanted); the rest
// is lines cut at LF. A line that starts with '~' moves the clock on by
// its length in seconds and polls instead.
#include "irc/CapNegotiation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kPassword = "fuzz-password";

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_cap_negotiation: %s\n", what);
    std::abort();
}

void checkSent(const CapNegotiation::Lines& lines, const std::string& payload) {
    for (const std::string& line : lines) {
        require(line.size() >= 2 && line.size() <= 512, "a line longer than 512 bytes");
        require(line.find_first_of("\r\n") == line.size() - 2 && line.compare(line.size() - 2, 2, "\r\n") == 0,
                "CR or LF inside a line");
        require(CapNegotiation::traceText(line).find(payload) == std::string::npos, "the payload in a trace");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ConnectionOptions options;
    options.sasl = static_cast<ConnectionOptions::Sasl>(data[0] % 3);
    options.saslRequired = (data[0] & 4) != 0;
    options.saslAccount = (data[0] & 8) != 0 ? std::string(300, 'a') : "velkbot";
    options.saslPassword = kPassword;
    std::vector<std::string> caps;
    if ((data[0] & 16) != 0) caps.push_back("multi-prefix");
    // The first base64 piece of the payload, as a trace must never show it.
    const std::string payload = CapNegotiation::authenticateLines(options.saslAccount).front().substr(13, 8);

    CapNegotiation cap(options, caps);
    CapNegotiation::Clock::time_point now{};
    checkSent(cap.begin(now), payload);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string printable;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) printable += c;
    }
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        CapNegotiation::Lines sent;
        if (!line.empty() && line[0] == '~') {
            now += std::chrono::seconds(line.size());
            cap.poll(now, sent);
        } else {
            cap.onLine(line, now, sent);
        }
        checkSent(sent, payload);
        const bool failed = cap.state() == CapNegotiation::State::kFailed;
        require(!failed || !cap.failure().empty(), "a failure without a reason");
        // A failure may quote the server (its control bytes dropped), never
        // the options' password.
        require(cap.failure().find(kPassword) == std::string::npos || printable.find(kPassword) != std::string::npos,
                "the password in a failure");
        require((cap.deadline() != CapNegotiation::Clock::time_point::max()) ==
                    (cap.state() == CapNegotiation::State::kNegotiating),
                "a deadline outside the negotiation");
    }
    return 0;
}
