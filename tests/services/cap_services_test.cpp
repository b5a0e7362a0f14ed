// CapNegotiation against real servers: it drives a raw connection's
// registration to InspIRCd linked to Anope, and to ngIRCd (CAP without
// SASL), as the connection's thread will. tests/services/run.sh gives:
//   VELKIRC_SERVICES_ENV  services.env of tests/servers/services.sh
//   VELKIRC_NGIRCD_PORT   an ngIRCd on 127.0.0.1
// Without them every test skips. Threads: the test thread only.
#include "irc/CapNegotiation.h"
#include "ServicesEnv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = CapNegotiation::Clock;
using State = CapNegotiation::State;
using Sasl = ConnectionOptions::Sasl;

// A plain TCP client that reads whole lines with a deadline.
class Connection {
public:
    explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The test of fd_ comes first, so a failed socket() leaves connected_ false without
        // calling connect.
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The destructor closes fd_, so a copy would close the same descriptor a second time, by then
    // perhaps another socket's.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // The caller supplies the CR LF. The line is recorded before it is written, so the transcript
    // shows it even when the write fails.
    void send(const std::string& line) {
        sent_.push_back(CapNegotiation::traceText(line));
        std::size_t at = 0;
        while (at < line.size()) {
            // One call may take only part of the line, hence the loop from at. MSG_NOSIGNAL turns
            // a write to a closed connection into an error return; without it SIGPIPE would end
            // the whole test program.
            const ssize_t n = ::send(fd_, line.data() + at, line.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    // A line without CR LF; false when none came by the deadline or the
    // server closed the connection.
    bool readLine(Clock::time_point deadline, std::string& line) {
        for (;;) {
            // The buffer is searched before the deadline is looked at: one recv can bring several
            // lines, and those already here are returned even when no time is left.
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                // For "PING x\r\n" end is 7 and buffer_[6] is the CR, so six characters are kept.
                // The test end > 0 guards the index when the buffer begins with a bare LF.
                line = buffer_.substr(0, end > 0 && buffer_[end - 1] == '\r' ? end - 1 : end);
                buffer_.erase(0, end + 1);
                received_.push_back(line);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd wait{fd_, POLLIN, 0};
            // A negative timeout would make poll wait without limit, so a deadline already past
            // returns first. The cap of 60000 ms keeps the value within int.
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 60000))) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // All sent lines come first, then all received ones, so the order between a request and its
    // reply cannot be read from it.
    std::string transcript() const {
        std::string out;
        for (const std::string& line : sent_) out += ">> " + line;
        for (const std::string& line : received_) out += "<< " + line + "\n";
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string buffer_;
    std::vector<std::string> sent_;
    std::vector<std::string> received_;
};

struct Outcome {
    State state = State::kNegotiating;
    bool welcomed = false;
    bool loggedIn = false;
    std::string account;
    std::string failure;
    bool multiPrefix = false;
};

bool starts(const std::string& line, const std::string& command) {
    const std::size_t space = line.find(' ');
    const std::string first = line[0] == ':' && space != std::string::npos ? line.substr(space + 1) : line;
    return first.compare(0, command.size() + 1, command + " ") == 0;
}

// The registration as the connection's thread will run it: CAP LS first,
// then NICK and USER; every line to the negotiation until it is over;
// poll() at its deadline; the welcome or a failure ends it.
Outcome registerWith(Connection& server, const ConnectionOptions& options, std::vector<std::string> caps,
                     const std::string& nick) {
    CapNegotiation cap(options, std::move(caps));
    // CAP LS makes the server hold the registration open until CAP END. Sent after NICK and USER,
    // it could come too late for a login before the welcome.
    for (const std::string& line : cap.begin(Clock::now())) server.send(line);
    server.send("NICK " + nick + "\r\n");
    server.send("USER " + nick + " 0 * :velkirc login test\r\n");
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
    Outcome outcome;
    // The end of the negotiation alone does not stop the loop: after kDone it reads on until the
    // welcome, at most to giveUp.
    while (!outcome.welcomed && cap.state() != State::kFailed && Clock::now() < giveUp) {
        CapNegotiation::Lines answer;
        std::string line;
        // Waiting only to the nearer of the two times gives the negotiation its poll() when its
        // own deadline comes, even if the server stays silent.
        if (server.readLine(std::min(cap.deadline(), giveUp), line)) {
            // A server may send a PING before the welcome and wait for its answer. For "PING
            // :abc", substr(5) leaves ":abc", which goes back unchanged.
            if (starts(line, "PING")) server.send("PONG " + line.substr(5) + "\r\n");
            if (starts(line, "ERROR")) break;
            const bool handled = cap.onLine(line, Clock::now(), answer);
            // Only a line the negotiation did not take can be the welcome. The spaces around 001
            // match it as the numeric after the server's name.
            if (!handled && line.find(" 001 ") != std::string::npos) outcome.welcomed = true;
        } else {
            cap.poll(Clock::now(), answer);
        }
        // Sends what either branch produced. This runs before the loop tests the state again, so
        // the last lines of a failed negotiation still go out.
        for (const std::string& out : answer) server.send(out);
    }
    if (cap.state() == State::kFailed) server.send("QUIT\r\n");
    outcome.state = cap.state();
    outcome.loggedIn = cap.loggedIn();
    outcome.account = cap.account();
    outcome.failure = cap.failure();
    outcome.multiPrefix = cap.enabled("multi-prefix");
    return outcome;
}

// One row: the server and options to use, then the Outcome expected. state and loggedIn are
// separate because an optional login that is refused still ends in kDone, welcomed but not logged
// in.
struct LoginCase {
    const char* name;
    const char* server;  // "services" or "ngircd"
    Sasl sasl;
    bool rightPassword;
    bool required;
    std::vector<std::string> caps;
    State state;
    bool welcomed;
    bool loggedIn;
    const char* failureHas;
    bool multiPrefix;
};

// Rows that differ only in required show its effect: the same wrong password gives kFailed without
// a welcome when it is true, and kDone with one when it is false.
const LoginCase kCases[] = {
    {"PLAIN login", "services", Sasl::kPlain, true, true, {"multi-prefix"}, State::kDone, true, true, "", true},
    {"PLAIN, wrong password", "services", Sasl::kPlain, false, true, {}, State::kFailed, false, false,
     "refused (904", false},
    {"PLAIN, wrong password, login optional", "services", Sasl::kPlain, false, false, {}, State::kDone, true, false,
     "", false},
    {"EXTERNAL without a certificate", "services", Sasl::kExternal, true, true, {}, State::kFailed, false, false,
     "fingerprint", false},
    {"capabilities alone", "services", Sasl::kNone, true, true, {"multi-prefix"}, State::kDone, true, false, "",
     true},
    {"no SASL on the server, login required", "ngircd", Sasl::kPlain, true, true, {}, State::kFailed, false, false,
     "does not offer SASL", false},
    {"no SASL on the server, login optional", "ngircd", Sasl::kPlain, true, false, {"multi-prefix"}, State::kDone,
     true, false, "", true},
};

TEST(LoginOnRealServers, CasesInTurn) {
    const std::map<std::string, std::string> env = servicesEnv();
    // PORT stands for the whole set: servicesEnv returns an empty map unless all three of its
    // variables are set.
    if (env.count("PORT") == 0) GTEST_SKIP() << "no servers given (tests/services/run.sh)";
    int n = 0;
    for (const LoginCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool services = std::string(c.server) == "services";
        // Each case gets a connection of its own, closed at the end of its turn, so no
        // registration state carries over.
        Connection server(services ? std::atoi(env.at("PORT").c_str()) : std::atoi(env.at("NGIRCD_PORT").c_str()));
        // ASSERT leaves the test here, as nothing could be sent; the EXPECTs below let the
        // remaining cases run.
        ASSERT_TRUE(server.connected());
        ConnectionOptions options;
        options.sasl = c.sasl;
        options.saslAccount = env.at("ACCOUNT");
        // The prefix makes the password differ from the real one whatever services.env holds.
        options.saslPassword = c.rightPassword ? env.at("PASSWORD") : "wrong-" + env.at("PASSWORD");
        options.saslRequired = c.required;
        const auto began = Clock::now();
        // The nick differs in each case, so one the server has not yet released cannot collide
        // with the next. With process id 123456 the third case uses login3456x2.
        const Outcome got = registerWith(server, options, c.caps, "login" + std::to_string(::getpid() % 10000) + "x" +
                                                                      std::to_string(n++));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
        std::printf("[ measure  ] %s: %lld ms\n", c.name, static_cast<long long>(took));
        EXPECT_EQ(got.state, c.state) << got.failure << "\n" << server.transcript();
        EXPECT_EQ(got.welcomed, c.welcomed) << server.transcript();
        EXPECT_EQ(got.loggedIn, c.loggedIn) << server.transcript();
        if (c.loggedIn) {
            EXPECT_EQ(got.account, env.at("ACCOUNT"));
        }
        EXPECT_NE(got.failure.find(c.failureHas), std::string::npos) << got.failure;
        EXPECT_EQ(got.multiPrefix, c.multiPrefix) << server.transcript();
    }
}

}  // namespace
