// fuzz_inbound: arbitrary bytes from an IRC server, cut into reads and fed
// to IRC::split_to_replies of an open connection (started against a
// loopback port that accepts and closes, so its lines are queued as on a
// real connection, but no listener runs) that has a registry (three joined
// channels, two with nick lists), exactly as the listener feeds each read;
// the real event queue is then drained through the model script, whose
// callbacks check what they get, and the lines queued to send are checked.
//
// Input: byte 0 says how the rest arrives.
//   bit 7   the server's welcome (001) comes first, so lines go out at once
//           instead of being held;
//   bit 6   the queue is drained after every read, not only at the end;
//   bits 0-5, n: reads of n*n bytes; 0 means reads of 6024 bytes, the most
//           one read of the listener takes.
// The bytes are fed twice: cut as byte 0 says, and in one piece. What the
// connection sends, the callbacks and the registry must not depend on where
// the reads cut the stream.
#include "FuzzPlugin.h"

#include "irc/IRC.h"
#include "plugin/EventQueue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kNick[] = "velkbot";

// A port on 127.0.0.1 whose connections the kernel accepts into its backlog;
// each run takes its one connection out and closes it.
class LoopbackPort {
public:
    LoopbackPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 8) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fuzz::fail("no loopback port");
        }
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }
    void closeAccepted() const {
        const int accepted = ::accept(socket_, nullptr, nullptr);
        if (accepted != -1) ::close(accepted);
    }

private:
    int socket_;
    int port_ = 0;
};

const LoopbackPort& loopback() {
    static const LoopbackPort port;
    return port;
}

struct RunResult {
    std::string sent;
    std::vector<std::string> callbacks;
    std::vector<std::string> channels;
    std::vector<std::vector<std::string>> nickLists;
    int channelcount = 0;
};

// A nick the connection may choose while the server refuses its nick: the
// wanted one, cut to any length the server gave, then '_' or a number.
bool chosenNick(const std::string& nick) {
    std::size_t wanted = 0;
    while (wanted < nick.size() && wanted < sizeof kNick - 1 && nick[wanted] == kNick[wanted]) ++wanted;
    const std::string suffix = nick.substr(wanted);
    const bool number = !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string::npos;
    return wanted != 0 && (suffix.empty() || suffix == "_" || number);
}

// The lines a connection may send while it parses: PONG, NAMES for a
// registered channel (lowercase, no space), CTCP answers, the bot mode
// that a welcome asks for the nick it names, and the next nick to try when
// the server refuses one.
void checkSent(const std::string& sent, const std::vector<std::string>& channels) {
    std::size_t start = 0;
    for (std::size_t end; (end = sent.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = sent.substr(start, end - start);
        fuzz::checkLineForm(line);
        if (line.compare(0, 5, "PONG ") == 0) continue;
        if (line.compare(0, 7, "NOTICE ") == 0) {
            const std::size_t text = line.find(" :\x01");
            if (text == std::string::npos || line.back() != '\x01') fuzz::fail("a NOTICE that is no CTCP answer: " + line);
            continue;
        }
        const bool botMode = line.compare(0, 5, "MODE ") == 0 && line.size() > 9 &&
                             line.compare(line.size() - 4, 4, " :+B") == 0 && line.find(' ', 5) == line.size() - 4;
        if (botMode) continue;
        if (line.compare(0, 5, "NICK ") == 0) {
            if (!chosenNick(line.substr(5))) fuzz::fail("a nick the connection would not choose: " + line);
            continue;
        }
        if (line.compare(0, 6, "NAMES ") != 0) fuzz::fail("unexpected line sent: " + line);
        const std::string channel = line.substr(6);
        // a line's arguments lose their CR and LF bytes; a saved name may hold them
        const bool registered = std::any_of(channels.begin(), channels.end(), [&](std::string name) {
            name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }), name.end());
            return name == channel;
        });
        if (!registered ||
            channel.find(' ') != std::string::npos ||
            channel.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
            fuzz::fail("NAMES for no registered channel: " + line);
        }
    }
    if (start != sent.size()) fuzz::fail("a sent line without CR LF");
}

RunResult feed(const std::uint8_t* data, std::size_t size, std::size_t readSize, bool welcome, bool drainEachRead) {
    RunResult result;
    fuzz::callbackRecord().clear();
    {
        IRC irc(eventQueue);
        irc.connid = 1;
        irc.setClock([] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); });
        if (irc.start("127.0.0.1", loopback().port(), kNick) != 2) fuzz::fail("no connection to the loopback port");
        loopback().closeAccepted();
        irc.takeQueuedLines();  // the registration, no part of the run
        {
            std::lock_guard<std::recursive_mutex> hold(irc.connLock);
            if (welcome) {
                const char line[] = ":irc.example.net 001 velkbot :Welcome\r\n";
                irc.split_to_replies(line, sizeof line - 1);
            }
            // three channels joined, two of them listed, as the server reports them
            const char joins[] =
                ":velkbot!v@h JOIN #chan\r\n:irc.example.net 353 velkbot = #chan :@op velkbot\r\n"
                ":irc.example.net 366 velkbot #chan :End\r\n"
                ":velkbot!v@h JOIN #Other\r\n:irc.example.net 353 velkbot = #other :+voiced\r\n"
                ":irc.example.net 366 velkbot #other :End\r\n"
                ":velkbot!v@h JOIN #x\r\n";
            irc.split_to_replies(joins, sizeof joins - 1);
        }
        fuzz::drainChecked();  // the joins' callbacks are no part of the run
        fuzz::callbackRecord().clear();
        for (std::size_t at = 0; at < size; at += readSize) {
            const std::size_t length = std::min(readSize, size - at);
            {
                std::lock_guard<std::recursive_mutex> hold(irc.connLock);  // as message_loop holds it
                irc.split_to_replies(reinterpret_cast<const char*>(data) + at, length);
            }
            if (drainEachRead) fuzz::drainChecked();
        }
        fuzz::drainChecked();
        std::lock_guard<std::recursive_mutex> hold(irc.connLock);
        if (irc.server.playerlist.size() != irc.server.channels.size() + 1) {
            fuzz::fail("nick lists and channels out of step");
        }
        result.channels = irc.server.channels;
        for (std::size_t i = 0; i < irc.server.playerlist.size(); ++i) {
            result.nickLists.push_back(irc.nickList(static_cast<int>(i)));
        }
        result.channelcount = irc.server.channelcount;
        for (const std::string& line : irc.takeQueuedLines()) result.sent += line;  // what the listener would send
        irc.disconnect();
        irc.reset();
    }
    result.callbacks = fuzz::callbackRecord();
    checkSent(result.sent, result.channels);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::startPlugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const bool welcome = (mode & 0x80) != 0;
    const bool drainEachRead = (mode & 0x40) != 0;
    const std::size_t n = mode & 0x3F;
    const std::size_t readSize = n == 0 ? IRC::kReadSize : n * n;
    ++data;
    --size;

    const RunResult cut = feed(data, size, readSize, welcome, drainEachRead);
    const RunResult whole = feed(data, size, size == 0 ? 1 : size, welcome, false);
    if (cut.sent != whole.sent) fuzz::fail("what was sent depends on the reads");
    if (cut.callbacks != whole.callbacks) fuzz::fail("the events depend on the reads");
    if (cut.channels != whole.channels || cut.nickLists != whole.nickLists || cut.channelcount != whole.channelcount) {
        fuzz::fail("the registry depends on the reads");
    }
    return 0;
}
