// fuzz_natives: arbitrary argument cells and strings into every script
// function, through the model script the plugin's AmxLoad registered them
// with. Slot 1 is connected to a small IRC server on 127.0.0.1 that answers
// the registration, JOIN, NAMES and PRIVMSG lines (so there is a channel
// with nicks to ask about and events to drain); slots 2 to 5 are closed
// unless an input opens them. After every call: no fault in the script's
// memory, the heap where it was, and the result the function documents.
//
// Input: a sequence of calls. Per call one byte picks the function (low
// bits) and whether it gets its own argument count (bit 7 clear) or the
// count of the next byte modulo 6. Per argument one byte picks its form:
//   00xxxxxx  a raw cell: the next four bytes;
//   01xxxxxx  an address at an edge of the script's memory (last cell, one
//             past the end, negative, unaligned, ...), picked by xxxxxx;
//   1xxxxxxx  an argument of the kind the function expects (a slot, a
//             text, a destination array, a size), chosen by xxxxxxx.
// ircConnect and ircConnectEx always get 127.0.0.1 as their server and the
// local server's port (or a closed one), so no name is ever looked up.
// Option-set handles are picked among the sets this input made (live or
// deleted) and handles that never existed; every set an input leaves is
// deleted after it, so the bound on live sets never fills up.
#include "FuzzPlugin.h"

#include "plugin/Slots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using host::Arg;

// ---- the server ---------------------------------------------------------

// Sends what a server would answer to each line a client sends; reads until
// the client closes.
void serveClient(int fd) {
    std::string nick = "velkbot";
    std::string pending;
    int joins = 0;
    char buffer[8192];
    auto sendLine = [fd](const std::string& line) {
        const std::string bytes = line + "\r\n";
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
            const std::string line = pending.substr(0, end);
            const std::size_t space = line.find(' ');
            const std::string command = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            const std::string first = rest.substr(0, rest.find(' '));
            if (command == "NICK" && !rest.empty()) {
                nick = rest;
                sendLine(":irc.example.net 001 " + nick + " :Welcome");
            } else if (command == "JOIN" && !first.empty() && joins < 20) {
                ++joins;
                sendLine(":" + nick + "!u@h JOIN :" + first);
                sendLine(":irc.example.net 353 " + nick + " = " + first + " :@op +voice plain " + nick);
            } else if (command == "NAMES" && !first.empty()) {
                sendLine(":irc.example.net 353 " + nick + " = " + first + " :@op +voice %half plain " + nick);
            } else if (command == "PART" && !first.empty()) {
                sendLine(":" + nick + "!u@h PART " + first);
            } else if (command == "PRIVMSG" && !first.empty()) {
                sendLine(":guest!g@h " + line);
            }
        }
    }
    ::close(fd);
}

// A TCP socket bound to a free port on 127.0.0.1; the port goes to *port.
int boundLoopbackSocket(int* port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fuzz::fail("cannot bind on 127.0.0.1");
    }
    *port = ntohs(address.sin_port);
    return s;
}

int startServer() {
    int port = 0;
    const int listener = boundLoopbackSocket(&port);
    if (::listen(listener, 16) != 0) fuzz::fail("cannot listen on 127.0.0.1");
    std::thread([listener] {
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0) std::thread(serveClient, client).detach();
        }
    }).detach();
    return port;
}

int serverPort = 0;
int closedPort = 0;  // a port on which nothing listens

int findClosedPort() {
    int port = 0;
    ::close(boundLoopbackSocket(&port));  // bound, never listened on, now free again
    return port;
}

// ---- the input ----------------------------------------------------------

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    cell cell32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | byte();
        return static_cast<cell>(value);
    }
    std::string bytes(std::size_t n) {
        std::string out;
        while (out.size() < n && !empty()) out += static_cast<char>(byte());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

enum class Kind { Slot, Text, Channel, Nick, Destination, Size, Server, Port, Options, OptionId, OptionValue, OptionText };

struct Native {
    const char* name;
    std::vector<Kind> args;
};

const Native kNatives[] = {
    {"ircConnect", {Kind::Server, Kind::Port, Kind::Nick}},
    {"ircDisconnect", {Kind::Slot}},
    {"ircSay", {Kind::Slot, Kind::Channel, Kind::Text}},
    {"ircJoinChan", {Kind::Slot, Kind::Channel}},
    {"ircPartChan", {Kind::Slot, Kind::Channel}},
    {"ircGetUserList", {Kind::Slot, Kind::Channel, Kind::Destination, Kind::Size}},
    {"ircSetMode", {Kind::Slot, Kind::Channel, Kind::Text, Kind::Text}},
    {"ircPollEvents", {}},
    {"ircGetUserLevel", {Kind::Slot, Kind::Channel, Kind::Nick, Kind::Destination}},
    {"ircSendRawData", {Kind::Slot, Kind::Text}},
    {"ircCreateOptions", {}},
    {"ircSetOption", {Kind::Options, Kind::OptionId, Kind::OptionValue}},
    {"ircSetOptionText", {Kind::Options, Kind::OptionId, Kind::OptionText}},
    {"ircDeleteOptions", {Kind::Options}},
    {"ircConnectEx", {Kind::Server, Kind::Port, Kind::Nick, Kind::Options}},
    {"ircGetNick", {Kind::Slot, Kind::Destination, Kind::Size}},
};
constexpr std::size_t kNativeCount = sizeof kNatives / sizeof kNatives[0];

cell dataAreaBytes = 0;  // the heap's start before any call: the size of the data area

// The option sets of the current input: every handle ircCreateOptions gave,
// and those of them not yet deleted.
std::vector<cell> madeSets;
std::vector<cell> liveSets;

bool isLive(cell handle) { return std::find(liveSets.begin(), liveSets.end(), handle) != liveSets.end(); }

cell optionSetHandle(std::uint8_t pick) {
    if (pick % 2 == 0 && !madeSets.empty()) return madeSets[(pick / 2) % madeSets.size()];
    const cell kOthers[] = {0, -1, 1, 2, 64, 65, INT_MAX, INT_MIN};
    return kOthers[(pick / 2) % (sizeof kOthers / sizeof kOthers[0])];
}

cell edgeAddress(std::uint8_t pick) {
    const host::Script& s = fuzz::script();
    const cell end = s.memoryBytes();
    const cell kEdges[] = {end - 4, end, end + 4, -4, -1, 1, 2, 3, end - 1, end - 2, 0, 4,
                           dataAreaBytes - 4, dataAreaBytes, s.heapTop(), s.heapTop() - 4,
                           s.stackTop() - 4, INT_MIN, INT_MAX, INT_MAX - 3};
    return kEdges[pick % (sizeof kEdges / sizeof kEdges[0])];
}

std::string text(Input& in, std::uint8_t pick) {
    switch (pick % 8) {
    case 0: return "";
    case 1: return in.bytes(1);
    case 2: return std::string(10000, static_cast<char>(in.byte() | 1));
    case 3: {
        const std::string pattern = in.bytes(1 + in.byte() % 16);
        std::string out;
        while (!pattern.empty() && out.size() < 600) out += pattern;
        return out;
    }
    default: return in.bytes(in.byte() % 96);
    }
}

// The arguments as laid out, with what the checks need to know.
struct Call {
    const Native* native = nullptr;
    std::vector<Arg> args;
    bool rightCount = false;
    int destination = -1;          // the argument that is the destination, when it is an array
    bool rawDestination = false;   // the destination is a raw cell or an edge address
    std::size_t destinationIndex = 0;  // its place among the array arguments of the result
};

Arg typed(Input& in, Kind kind, std::uint8_t pick) {
    switch (kind) {
    case Kind::Slot: {
        const cell kSlots[] = {1, 1, 1, 2, 3, 5, -1, 0, 6, INT_MAX, INT_MIN, 4};
        return host::num(kSlots[pick % (sizeof kSlots / sizeof kSlots[0])]);
    }
    case Kind::Channel: {
        const char* const kChannels[] = {"#fuzz", "#FUZZ", "#other", "#", "# x", "fuzz"};
        if (pick % 2 == 0) return host::str(kChannels[(pick / 2) % 6]);
        return host::str(text(in, pick / 2));
    }
    case Kind::Nick: {
        const char* const kNicks[] = {"op", "OP", "voice", "half", "nobody"};
        if (pick % 2 == 0) return host::str(kNicks[(pick / 2) % 5]);
        return host::str(text(in, pick / 2));
    }
    case Kind::Text: return host::str(text(in, pick));
    case Kind::Destination: {
        const std::size_t kSizes[] = {0, 1, 2, 3, 4, 16, 100, 2023, 2024, 2100};
        return host::array(kSizes[pick % 10]);
    }
    case Kind::Size: {
        const cell kSizes[] = {0, 1, -1, 2, 4, 16, 100, 2023, 2024, 2025, 5000, INT_MAX, INT_MIN};
        return host::num(kSizes[pick % (sizeof kSizes / sizeof kSizes[0])]);
    }
    case Kind::Server: return host::str("127.0.0.1");
    case Kind::Port: return host::num(pick % 4 == 0 ? closedPort : serverPort);
    case Kind::Options: return host::num(optionSetHandle(pick));
    case Kind::OptionId: return host::num(pick % 2 == 0 ? pick / 2 % 24 : (pick & 4 ? INT_MAX : -1));
    case Kind::OptionText: {
        // the TLS options' shapes: fingerprints, near-fingerprints, files that exist or not
        const char* const kTexts[] = {"", "/dev/null", "/nonexistent/ca.pem", "/etc/hostname", "AB:CD"};
        const std::size_t count = sizeof kTexts / sizeof kTexts[0];
        if (pick % 2 == 0) return host::str(text(in, pick / 2));
        if (pick % 4 == 1) return host::str(std::string(64, 'F') + (pick & 8 ? "0" : ""));
        std::string fingerprint;
        for (int i = 0; i < 32; ++i) fingerprint += std::string(i ? ":" : "") + "a9";
        return host::str(pick % 8 == 3 ? fingerprint : std::string(kTexts[(pick / 4) % count]));
    }
    case Kind::OptionValue: {
        const cell kValues[] = {0, 1, 2, 5, 100, 101, 1000, 60000, 60001, -1, INT_MAX, INT_MIN};
        return host::num(kValues[pick % (sizeof kValues / sizeof kValues[0])]);
    }
    }
    return host::num(0);
}

Call readCall(Input& in) {
    Call call;
    const std::uint8_t op = in.byte();
    call.native = &kNatives[(op & 0x7F) % kNativeCount];
    const std::size_t wanted = call.native->args.size();
    const std::size_t count = (op & 0x80) ? in.byte() % 6 : wanted;
    call.rightCount = count == wanted;
    const bool connect = std::strncmp(call.native->name, "ircConnect", 10) == 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Kind kind = i < wanted ? call.native->args[i] : Kind::Text;
        const std::uint8_t form = in.byte();
        const bool mustBeTyped = connect && call.rightCount && (kind == Kind::Server || kind == Kind::Port);
        if (mustBeTyped || (form & 0x80)) {
            call.args.push_back(typed(in, kind, form & 0x7F));
        } else if (form & 0x40) {
            call.args.push_back(host::num(edgeAddress(form & 0x3F)));
        } else {
            call.args.push_back(host::num(in.cell32()));
        }
        if (call.rightCount && kind == Kind::Destination) {
            if (call.args.back().kind == Arg::Kind::Array) {
                call.destination = static_cast<int>(i);
            } else {
                call.rawDestination = true;
            }
        }
    }
    std::size_t arrays = 0;
    for (int i = 0; i < static_cast<int>(call.args.size()); ++i) {
        if (i == call.destination) call.destinationIndex = arrays;
        if (call.args[static_cast<std::size_t>(i)].kind == Arg::Kind::Array) ++arrays;
    }
    return call;
}

// ---- the checks ---------------------------------------------------------

bool validSlot(cell slot) { return slot >= 1 && slot <= 5; }

// What a destination array may look like after the call: untouched, or a
// text and its terminating 0 in at most `limit` cells with the rest
// untouched. A text longer than the array is the script's own doing when
// it gave a size beyond the array: then the array is all text.
void checkDestination(const Call& call, const host::NativeResult& result, cell limit, bool* overflowByScript) {
    *overflowByScript = false;
    if (call.destination < 0) return;
    const std::vector<cell>& cells = result.arrays.at(call.destinationIndex);
    const cell fill = call.args[static_cast<std::size_t>(call.destination)].cells.empty()
                          ? 0
                          : call.args[static_cast<std::size_t>(call.destination)].cells[0];
    std::size_t changed = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] != fill) changed = i + 1;
    }
    if (cells.empty() && limit >= 1) *overflowByScript = true;  // any write lands past it
    if (changed == 0) return;
    if (limit < 1) fuzz::fail(std::string(call.native->name) + " wrote with a size below 1");
    std::size_t terminator = 0;
    while (terminator < cells.size() && cells[terminator] != 0) {
        if (cells[terminator] < 1 || cells[terminator] > 255) {
            fuzz::fail(std::string(call.native->name) + " wrote a cell that is no character");
        }
        ++terminator;
    }
    if (terminator == cells.size()) {
        // no 0 inside the array: only allowed when the script's size went past it
        if (static_cast<std::size_t>(limit) <= cells.size()) {
            fuzz::fail(std::string(call.native->name) + " wrote a text without its 0 within the size");
        }
        *overflowByScript = true;
        return;
    }
    if (terminator + 1 > static_cast<std::size_t>(limit)) {
        fuzz::fail(std::string(call.native->name) + " wrote more cells than the size allows");
    }
    if (changed > terminator + 1) fuzz::fail(std::string(call.native->name) + " wrote past its terminating 0");
}

void checkResult(const Call& call, cell value) {
    const std::string name = call.native->name;
    auto expect = [&](bool ok) {
        if (!ok) fuzz::fail(name + " returned " + std::to_string(value));
    };
    if (name == "ircPollEvents") return expect(value == 0);
    if (name == "ircDisconnect") return expect(value == 0 || value == 1);
    if (!call.rightCount) return expect(value == 0);
    if (name == "ircCreateOptions") return expect(value >= 0 && !isLive(value));
    const bool options = name == "ircSetOption" || name == "ircSetOptionText" || name == "ircDeleteOptions";
    const cell handle = call.args.back().kind == Arg::Kind::Number ? call.args.back().number : 0;
    if (name == "ircConnectEx") return expect(value >= 0 && value <= 5 && (value == 0 || isLive(handle)));
    if (options) {
        const cell set = call.args[0].kind == Arg::Kind::Number ? call.args[0].number : 0;
        return expect(value == 0 || (value == 1 && isLive(set)));
    }
    if (name == "ircConnect") return expect(value >= 0 && value <= 5);
    const cell slot = call.args[0].kind == Arg::Kind::Number ? call.args[0].number : -1;
    if (name == "ircGetUserLevel") return expect(validSlot(slot) ? (value == 1 || value == -1) : value == -1);
    if (!validSlot(slot)) return expect(value == 0);
    if (name == "ircJoinChan") return expect(value == 0);
    if (name == "ircGetNick") return expect(value == 0 || value == 1);  // 0 for a slot not open
    expect(value == 1);
}

// With VELKIRC_FUZZ_TRACE set, every call is shown on standard error, for
// reading a finding.
void trace(const Call& call, cell value) {
    static const bool on = std::getenv("VELKIRC_FUZZ_TRACE") != nullptr;
    if (!on) return;
    std::string line = call.native->name;
    line += "(";
    for (const Arg& arg : call.args) {
        if (&arg != &call.args.front()) line += ", ";
        if (arg.kind == Arg::Kind::Number) line += std::to_string(arg.number);
        if (arg.kind == Arg::Kind::String) line += "\"" + arg.text.substr(0, 40) + (arg.text.size() > 40 ? "...\"" : "\"") + " (" + std::to_string(arg.text.size()) + ")";
        if (arg.kind == Arg::Kind::Array) line += "array(" + std::to_string(arg.cells.size()) + ")";
    }
    std::fprintf(stderr, "%s) = %d\n", line.c_str(), static_cast<int>(value));
}

void trackOptionSets(const Call& call, cell value) {
    const std::string name = call.native->name;
    if (name == "ircCreateOptions" && value > 0) {
        madeSets.push_back(value);
        liveSets.push_back(value);
    }
    if (name == "ircDeleteOptions" && value == 1) {
        liveSets.erase(std::find(liveSets.begin(), liveSets.end(), call.args[0].number));
    }
}

// The sets an input left are deleted; each one must still be there.
void deleteLiveSets() {
    for (cell handle : liveSets) {
        if (fuzz::script().callValue("ircDeleteOptions", {host::num(handle)}) != 1) {
            fuzz::fail("option set " + std::to_string(handle) + " was gone before it was deleted");
        }
    }
    liveSets.clear();
    madeSets.clear();
}

void run(const Call& call) {
    host::Script& s = fuzz::script();
    const std::size_t faultsBefore = s.faults().size();
    const cell heap = s.heapTop();
    const bool poll = std::strcmp(call.native->name, "ircPollEvents") == 0;
    host::NativeResult result;
    if (poll) {
        fuzz::drainChecked();
    } else {
        result = s.call(call.native->name, call.args);
        trace(call, result.value);
        checkResult(call, result.value);
        trackOptionSets(call, result.value);
    }
    if (s.heapTop() != heap) fuzz::fail(std::string(call.native->name) + " moved the script's heap");

    bool overflowByScript = false;
    if (!poll && call.destination >= 0) {
        const bool userList = std::strcmp(call.native->name, "ircGetUserList") == 0;
        const bool nick = std::strcmp(call.native->name, "ircGetNick") == 0;
        // the level is written with at most 4 cells
        const cell limit = userList ? call.args[3].number : nick ? call.args[2].number : 4;
        checkDestination(call, result, limit, &overflowByScript);
    }
    if (s.faults().size() == faultsBefore) return;
    // A fault is the plugin's unless the script itself asked for the write:
    // a destination that is a raw address (it may point into the other
    // arguments), or a size beyond its array.
    if (call.rawDestination || overflowByScript) return;
    fuzz::fail(s.faults().back());
}

void ensureSlotOneConnected() {
    if (bConn[0]) return;
    host::Script& s = fuzz::script();
    const cell slot = s.callValue("ircConnect", {host::str("127.0.0.1"), host::num(serverPort), host::str("velkbot")});
    if (slot != 1) fuzz::fail("slot 1 could not be connected again");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startPlugin();
    dataAreaBytes = fuzz::script().heapTop();
    serverPort = startServer();
    closedPort = findClosedPort();
    ensureSlotOneConnected();
    // wait until the server's JOIN and NAMES for #fuzz have been parsed
    for (int i = 0; i < 5000; ++i) {
        host::NativeResult r = fuzz::script().call("ircGetUserList", {host::num(1), host::str("#fuzz"), host::array(64), host::num(64)});
        if (r.text(0).find("plain") != std::string::npos) break;
        fuzz::drainChecked();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ensureSlotOneConnected();
    Input in(data, size);
    for (int calls = 0; !in.empty() && calls < 64; ++calls) run(readCall(in));
    deleteLiveSets();
    fuzz::callbackRecord().clear();
    return 0;
}
