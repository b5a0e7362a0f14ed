// e2e_load: the end-to-end benchmark. The stand-in host loads the built
// plugin library by path, as a game server does, with one script whose
// ircOnUserSay checks each message's sequence number; the load generator
// (LoadServer) runs in a child process of this same program and serves
// every slot on loopback. The main thread is the script thread.
//
//   e2e_load flood [--slots K] [--messages N]   K slots (1..5) at once, N messages each
//   e2e_load stall [--messages N]               ircSay latency while slot 1 is flooded
//   e2e_load idle [--seconds S]                 process CPU of five idle slots
//   e2e_load disconnect [--repeat R]            ircDisconnect, and Unload with five slots
//   e2e_load stalled [--calls N] [--repeat R]    servers that read nothing: ircSay, ircDisconnect, Unload
//
// CPU accounting: the script thread's CPU is its own thread clock
// (CLOCK_THREAD_CPUTIME_ID). The process holds only the script thread and
// the plugin's listener threads (the generator is another process), so the
// listeners' CPU is the process CPU (getrusage, every thread) minus the
// script thread's. Results go to stderr as ROW lines (see BenchSupport.h);
// stdout carries the plugin's traces to /dev/null.
#include "BenchSupport.h"
#include "LoadServer.h"

#include "host/Host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kSlots = 5;
constexpr milliseconds kPollInterval{10};        // the script thread polls every 10 ms
constexpr milliseconds kListenerSettle{200};     // well past one 50 ms listener pause
constexpr milliseconds kReportWait{10000};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "e2e_load: %s\n", what.c_str());
    std::exit(2);
}

// The load generator in its child process, and the line protocol to it.
class Generator {
public:
    Generator(int ports, std::uint64_t messagesPerClient) {
        int commands[2];
        int reports[2];
        if (pipe(commands) != 0 || pipe(reports) != 0) fail("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], 0);
        posix_spawn_file_actions_adddup2(&actions, reports[1], 1);
        posix_spawn_file_actions_addclose(&actions, commands[1]);
        posix_spawn_file_actions_addclose(&actions, reports[0]);
        std::string portsArg = std::to_string(ports);
        std::string messagesArg = std::to_string(messagesPerClient);
        char program[] = "e2e_load";
        char mode[] = "--generator";
        char* argv[] = {program, mode, &portsArg[0], &messagesArg[0], nullptr};
        // the path itself, not /proc/self/exe: under valgrind that is valgrind's own program
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) fail("cannot find this program");
        if (posix_spawn(&pid_, self, &actions, nullptr, argv, environ) != 0) {
            fail("cannot start the load generator");
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(commands[0]);
        ::close(reports[1]);
        commandsOut_ = commands[1];
        reportsIn_ = reports[0];
        const std::string line = nextReport(kReportWait);
        if (line.compare(0, 6, "ports ") != 0) fail("the load generator did not start: " + line);
        for (std::size_t at = 6; at < line.size();) {
            ports_.push_back(std::atoi(line.c_str() + at));
            const std::size_t space = line.find(' ', at);
            at = space == std::string::npos ? line.size() : space + 1;
        }
    }

    ~Generator() {
        ::close(commandsOut_);  // end of file: the generator ends
        int status = 0;
        waitpid(pid_, &status, 0);
        ::close(reportsIn_);
    }

    int port(int index) const { return ports_.at(static_cast<std::size_t>(index)); }

    void go() {
        if (::write(commandsOut_, "go\n", 3) != 3) fail("the load generator is gone");
    }

    // Waits for a report line; "" after the time-out.
    std::string nextReport(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const std::size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                const std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return "";
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(reportsIn_, &readable);
            timeval wait{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
            if (select(reportsIn_ + 1, &readable, nullptr, nullptr, &wait) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(reportsIn_, buffer, sizeof buffer);
            if (n <= 0) return "";
            buffered_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Waits until count more clients were welcomed.
    void waitWelcomed(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string line = nextReport(kReportWait);
            if (line.compare(0, 9, "welcomed ") != 0) fail("no welcome reached a client: '" + line + "'");
        }
    }

private:
    pid_t pid_ = 0;
    int commandsOut_ = -1;
    int reportsIn_ = -1;
    std::vector<int> ports_;
    std::string buffered_;
};

// What ircOnUserSay saw, per slot.
struct Deliveries {
    std::uint64_t count[kSlots + 1] = {};
    std::uint64_t nextSeq[kSlots + 1] = {};
    std::uint64_t outOfOrder = 0;
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (int slot = 1; slot <= kSlots; ++slot) sum += count[slot];
        return sum;
    }
};

// The stand-in server with the plugin loaded and one script.
class Server {
public:
    Server() : host_(VELKIRC_PLUGIN_PATH) {
        bench::tapNativeRegistration(host_.dataArray());
        host_.start();
        script_ = &host_.loadScript();
        if (host_.amxLoadResult() != kAmxErrNone) fail("AmxLoad failed");
        script_->definePublic("ircOnConnect", [](host::Script&, const std::vector<cell>&) -> cell { return 0; });
        script_->definePublic("ircOnUserSay", [this](host::Script& self, const std::vector<cell>& args) -> cell {
            const cell slot = args.at(0);
            if (slot < 1 || slot > kSlots) {
                ++seen_.outOfOrder;
                return 0;
            }
            const std::string text = self.text(args.at(3));
            const std::uint64_t seq = std::strtoull(text.c_str() + 4, nullptr, 10);  // "seq NNNNNNN ..."
            if (text.compare(0, 4, "seq ") != 0 || seq != seen_.nextSeq[slot]) ++seen_.outOfOrder;
            seen_.nextSeq[slot] = seq + 1;
            ++seen_.count[slot];
            return 0;
        });
        poll_ = std::make_unique<bench::NativeCall>(*script_, "ircPollEvents");
    }

    host::Script& script() { return *script_; }
    host::Host& host() { return host_; }
    const Deliveries& seen() const { return seen_; }

    cell connect(int port) {
        bench::NativeCall call(*script_, "ircConnect");
        return call.string("127.0.0.1").number(port).string("velkbot")();
    }
    cell disconnect(int slot) {
        bench::NativeCall call(*script_, "ircDisconnect");
        return call.number(slot)();
    }
    // One ircPollEvents; the host's log (one line per delivered message) is
    // then emptied, as a server that writes it to a file keeps none of it.
    // The script thread's CPU time inside ircPollEvents, ns.
    std::int64_t poll() {
        const std::int64_t before = bench::threadCpuNs();
        (*poll_)();
        const std::int64_t spent = bench::threadCpuNs() - before;
        host_.clearLog();
        return spent;
    }
    void checkFaults() const {
        if (!script_->faults().empty()) fail("script fault: " + script_->faults().front());
    }

private:
    host::Host host_;
    host::Script* script_ = nullptr;
    std::unique_ptr<bench::NativeCall> poll_;
    Deliveries seen_;
};

void connectSlots(Server& server, Generator& generator, int slots) {
    for (int slot = 1; slot <= slots; ++slot) {
        if (server.connect(generator.port(slot - 1)) != slot) fail("ircConnect did not give slot " + std::to_string(slot));
    }
    generator.waitWelcomed(slots);
}

std::string slotsName(int slots) { return std::to_string(slots) + (slots == 1 ? " slot" : " slots"); }

// The thread CPU this machine charges for one timed sleep of the poll
// interval (waking up included): part of every figure that covers a loop
// with sleeps in it, the listener's 50 ms pauses among them.
double sleepCostNs() {
    constexpr int kSleeps = 50;
    const std::int64_t before = bench::threadCpuNs();
    auto next = Clock::now();
    for (int i = 0; i < kSleeps; ++i) {
        next += kPollInterval;
        std::this_thread::sleep_until(next);
    }
    return static_cast<double>(bench::threadCpuNs() - before) / kSleeps;
}

int runFlood(int slots, std::uint64_t messages) {
    if (slots == 1) bench::row("this machine: thread CPU of one 10 ms sleep", bench::fixed(sleepCostNs() / 1000, 1), "us");
    Generator generator(slots, messages);
    Server server;
    connectSlots(server, generator, slots);
    server.poll();  // the ircOnConnect calls are behind us

    const std::uint64_t expected = messages * static_cast<std::uint64_t>(slots);
    // one slot reads about 1500 lines a second; give it twice that and more
    const auto deadline = Clock::now() + std::chrono::seconds(30 + messages / 700);
    const std::int64_t wall0 = bench::wallNs();
    const std::int64_t process0 = bench::processCpuNs();
    const std::int64_t script0 = bench::threadCpuNs();
    generator.go();
    auto nextPoll = Clock::now();
    auto lastProgress = Clock::now();
    std::uint64_t lastCount = 0;
    std::int64_t inPollNs = 0;
    while (server.seen().total() < expected && Clock::now() < deadline) {
        inPollNs += server.poll();
        if (server.seen().total() != lastCount) {
            lastCount = server.seen().total();
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::seconds(10)) {
            break;  // nothing arrives any more
        }
        nextPoll += kPollInterval;
        std::this_thread::sleep_until(nextPoll);
    }
    const std::int64_t script1 = bench::threadCpuNs();
    const std::int64_t process1 = bench::processCpuNs();
    const std::int64_t wall1 = bench::wallNs();
    server.checkFaults();

    const Deliveries& seen = server.seen();
    const std::uint64_t delivered = seen.total();
    const double perMessage = delivered > 0 ? 1.0 / static_cast<double>(delivered) : 0;
    const double wallSeconds = static_cast<double>(wall1 - wall0) / 1e9;
    const double scriptNs = static_cast<double>(script1 - script0);
    const double listenerNs = static_cast<double>((process1 - process0) - (script1 - script0));
    const std::string name = slotsName(slots) + ", " + std::to_string(messages) + " msgs each";
    const bool allDelivered = delivered == expected && seen.outOfOrder == 0;
    bench::row(name + ": delivered (lost, out of order)",
               std::to_string(delivered) + "/" + std::to_string(expected) + " (" +
                   std::to_string(expected - std::min(expected, delivered)) + ", " + std::to_string(seen.outOfOrder) + ")",
               "messages", "0 lost", bench::met(allDelivered));
    bench::row(name + ": wall time", bench::fixed(wallSeconds, 1), "s");
    bench::row(name + ": throughput per slot", bench::fixed(static_cast<double>(delivered) / wallSeconds / slots, 0),
               "msgs/s");
    bench::row(name + ": listener CPU per message (reads, parse, queue, 50 ms pauses)",
               bench::fixed(listenerNs * perMessage, 0), "ns");
    bench::row(name + ": script-thread CPU in ircPollEvents per message (callback included)",
               bench::fixed(static_cast<double>(inPollNs) * perMessage, 0), "ns");
    bench::row(name + ": script-thread CPU per message, whole loop with its 10 ms sleeps",
               bench::fixed(scriptNs * perMessage, 0), "ns");
    bench::row(name + ": peak memory (ru_maxrss)", bench::fixed(static_cast<double>(bench::peakRssKiB()) / 1024, 1),
               "MiB");
    for (int slot = 1; slot <= slots; ++slot) server.disconnect(slot);
    return allDelivered ? 0 : 1;
}

double percentile(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t at = std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())));
    return static_cast<double>(sorted[at]);
}

// Calls ircSay in a loop, and ircPollEvents every 10 ms, while more() holds:
// the wall time of every ircSay, sorted.
template <typename More>
std::vector<std::int64_t> sayLoop(Server& server, bench::NativeCall& say, More more) {
    std::vector<std::int64_t> latencies;
    latencies.reserve(1 << 22);
    auto nextPoll = Clock::now() + kPollInterval;
    while (more()) {
        const std::int64_t t0 = bench::wallNs();
        say();
        latencies.push_back(bench::wallNs() - t0);
        if (Clock::now() >= nextPoll) {
            server.poll();
            nextPoll += kPollInterval;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

int runStall(std::uint64_t messages) {
    Generator generator(1, messages);
    Server server;
    connectSlots(server, generator, 1);
    server.poll();
    bench::NativeCall say(server.script(), "ircSay");
    say.number(1).string("#velk").string("a line from the script thread while the listener is flooded");

    // First without traffic, for what this machine itself adds (preemption
    // of the script thread, the loopback send), then under the flood.
    const auto quietEnd = Clock::now() + std::chrono::seconds(5);
    std::vector<std::int64_t> quiet = sayLoop(server, say, [&] { return Clock::now() < quietEnd; });
    const auto deadline = Clock::now() + std::chrono::seconds(30 + messages / 700);
    generator.go();
    std::vector<std::int64_t> flood =
        sayLoop(server, say, [&] { return server.seen().total() < messages && Clock::now() < deadline; });
    server.checkFaults();

    const double p99 = percentile(flood, 0.99) / 1000;
    const auto us = [](double ns) { return bench::fixed(ns / 1000, 1); };
    const std::string name = "ircSay, slot 1 flooded (" + std::to_string(flood.size()) + " calls)";
    bench::row(name + ": p50", us(percentile(flood, 0.50)), "us");
    bench::row(name + ": p99", bench::fixed(p99, 1), "us", "<= 200", bench::met(p99 <= 200));
    bench::row(name + ": p99.9", us(percentile(flood, 0.999)), "us");
    bench::row(name + ": max", us(flood.empty() ? 0 : static_cast<double>(flood.back())), "us");
    const std::string quietName = "ircSay, no traffic, 5 s (" + std::to_string(quiet.size()) + " calls)";
    bench::row(quietName + ": p99 / p99.9", us(percentile(quiet, 0.99)) + " / " + us(percentile(quiet, 0.999)), "us");
    bench::row(quietName + ": max", us(quiet.empty() ? 0 : static_cast<double>(quiet.back())), "us");
    const bool allDelivered = server.seen().total() == messages && server.seen().outOfOrder == 0;
    bench::row("ircSay run: flood delivered", std::to_string(server.seen().total()) + "/" + std::to_string(messages),
               "messages", "0 lost", bench::met(allDelivered));
    server.disconnect(1);
    return p99 <= 200 && allDelivered ? 0 : 1;
}

int runIdle(int seconds) {
    Generator generator(kSlots, 0);
    Server server;
    connectSlots(server, generator, kSlots);
    server.poll();
    std::this_thread::sleep_for(kListenerSettle);  // every listener is back in its read
    const std::int64_t wall0 = bench::wallNs();
    const std::int64_t process0 = bench::processCpuNs();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the script thread sleeps too
    const std::int64_t process1 = bench::processCpuNs();
    const std::int64_t wall1 = bench::wallNs();
    const double percent = 100.0 * static_cast<double>(process1 - process0) / static_cast<double>(wall1 - wall0);
    bench::row("5 idle slots, " + std::to_string(seconds) + " s: process CPU (getrusage)", bench::fixed(percent, 4),
               "% of one core", "<= 0.1", bench::met(percent <= 0.1));
    for (int slot = 1; slot <= kSlots; ++slot) server.disconnect(slot);
    return percent <= 0.1 ? 0 : 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

int runDisconnect(int repeat) {
    Generator generator(kSlots, 0);
    std::vector<double> disconnects;
    {
        Server server;
        for (int i = 0; i < repeat; ++i) {
            connectSlots(server, generator, 1);
            std::this_thread::sleep_for(kListenerSettle);  // the listener waits in its read
            const std::int64_t t0 = bench::wallNs();
            const cell result = server.disconnect(1);
            disconnects.push_back(static_cast<double>(bench::wallNs() - t0) / 1e6);
            if (result != 1) fail("ircDisconnect failed");
        }
    }
    std::vector<double> unloads;
    for (int i = 0; i < repeat; ++i) {
        Server server;
        connectSlots(server, generator, kSlots);
        std::this_thread::sleep_for(kListenerSettle);
        server.host().unloadScript(server.script());  // a server unloads its scripts first
        const std::int64_t t0 = bench::wallNs();
        server.host().unload();
        unloads.push_back(static_cast<double>(bench::wallNs() - t0) / 1e6);
    }
    const double disconnectMedian = median(disconnects);
    const double disconnectMax = *std::max_element(disconnects.begin(), disconnects.end());
    const std::string runs = " (median of " + std::to_string(repeat) + ")";
    bench::row("ircDisconnect, listener waiting in its read" + runs, bench::fixed(disconnectMedian, 1), "ms", "<= 100",
               bench::met(disconnectMedian <= 100));
    bench::row("ircDisconnect, listener waiting in its read: max of " + std::to_string(repeat),
               bench::fixed(disconnectMax, 1), "ms");
    bench::row("Unload with 5 open slots" + runs, bench::fixed(median(unloads), 1), "ms");
    return disconnectMedian <= 100 ? 0 : 1;
}

// A server that welcomes the bot and then reads nothing, with a receive
// buffer of 4 KiB: what the bot sends soon fills every buffer between.
class StalledServer {
public:
    StalledServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            fail("stalled server: cannot listen");
        }
        port_ = ntohs(address.sin_port);
    }
    ~StalledServer() {
        if (client_ >= 0) ::close(client_);
        ::close(listener_);
    }
    int port() const { return port_; }
    // After ircConnect returned: the kernel has completed the connection.
    void welcome() {
        client_ = ::accept(listener_, nullptr, nullptr);
        const char line[] = ":stalled.example 001 velkbot :Welcome\r\n";
        if (client_ < 0 || ::send(client_, line, sizeof line - 1, 0) != static_cast<ssize_t>(sizeof line - 1)) {
            fail("stalled server: no client");
        }
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// Connects slots 1..count to stalled servers and fills their send queues.
void connectStalled(Server& server, std::vector<std::unique_ptr<StalledServer>>& stalled, int count) {
    bench::NativeCall say(server.script(), "ircSay");
    for (int slot = 1; slot <= count; ++slot) {
        stalled.push_back(std::make_unique<StalledServer>());
        if (server.connect(stalled.back()->port()) != slot) fail("ircConnect to a stalled server failed");
        stalled.back()->welcome();
        say.number(slot).string("#velk").string(std::string(300, 's'));
        for (int i = 0; i < 2000; ++i) say();  // 600 KB: past the socket buffers and the queue's bound
    }
    server.poll();
}

int runStalled(long calls, int repeat) {
    std::vector<std::int64_t> says;
    std::vector<double> disconnects;
    std::vector<double> unloads;
    for (int round = 0; round < repeat; ++round) {
        Server server;
        std::vector<std::unique_ptr<StalledServer>> stalled;
        connectStalled(server, stalled, 1);
        bench::NativeCall say(server.script(), "ircSay");
        say.number(1).string("#velk").string("a line to a server that reads nothing");
        long left = calls / repeat;
        std::vector<std::int64_t> round_says = sayLoop(server, say, [&] { return left-- > 0; });
        says.insert(says.end(), round_says.begin(), round_says.end());
        const std::int64_t t0 = bench::wallNs();
        if (server.disconnect(1) != 1) fail("ircDisconnect failed");
        disconnects.push_back(static_cast<double>(bench::wallNs() - t0) / 1e6);
    }
    for (int round = 0; round < repeat; ++round) {
        Server server;
        std::vector<std::unique_ptr<StalledServer>> stalled;
        connectStalled(server, stalled, kSlots);
        server.host().unloadScript(server.script());
        const std::int64_t t0 = bench::wallNs();
        server.host().unload();
        unloads.push_back(static_cast<double>(bench::wallNs() - t0) / 1e6);
    }
    std::sort(says.begin(), says.end());
    const double p99 = percentile(says, 0.99) / 1000;
    const double max = says.empty() ? 0 : static_cast<double>(says.back()) / 1000;
    const double disconnectMax = *std::max_element(disconnects.begin(), disconnects.end());
    const double unloadMax = *std::max_element(unloads.begin(), unloads.end());
    const std::string name = "ircSay, server reads nothing (" + std::to_string(says.size()) + " calls)";
    bench::row(name + ": p50", bench::fixed(percentile(says, 0.50) / 1000, 2), "us");
    bench::row(name + ": p99", bench::fixed(p99, 2), "us", "<= 5", bench::met(p99 <= 5));
    bench::row(name + ": max", bench::fixed(max, 1), "us", "<= 1000", bench::met(max <= 1000));
    const std::string runs = " (max of " + std::to_string(repeat) + ")";
    bench::row("ircDisconnect, server reads nothing, queue full" + runs, bench::fixed(disconnectMax, 1), "ms", "<= 1000",
               bench::met(disconnectMax <= 1000));
    bench::row("Unload, 5 servers read nothing, queues full" + runs, bench::fixed(unloadMax, 1), "ms", "<= 2000",
               bench::met(unloadMax <= 2000));
    return p99 <= 5 && max <= 1000 && disconnectMax <= 1000 && unloadMax <= 2000 ? 0 : 1;
}

// The value after a flag, or fallback.
long option(int argc, char** argv, const char* flag, long fallback) {
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) return std::strtol(argv[i + 1], nullptr, 10);
    }
    return fallback;
}

int usage() {
    std::fprintf(stderr,
                 "usage: e2e_load flood [--slots K] [--messages N] | stall [--messages N] | idle [--seconds S] | "
                 "disconnect [--repeat R] | stalled [--calls N] [--repeat R]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--generator") == 0) {
        try {
            LoadServer server(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10));
            return server.run(0, 1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "e2e_load generator: %s\n", e.what());
            return 2;
        }
    }
    if (argc < 2) return usage();
    signal(SIGPIPE, SIG_IGN);
    bench::silenceStdout("e2e_load");
    const std::string scenario = argv[1];
    try {
        if (scenario == "flood") {
            const long slots = option(argc, argv, "--slots", 1);
            const long messages = option(argc, argv, "--messages", 100000);
            if (slots < 1 || slots > kSlots || messages < 1) return usage();
            return runFlood(static_cast<int>(slots), static_cast<std::uint64_t>(messages));
        }
        if (scenario == "stall") {
            const long messages = option(argc, argv, "--messages", 20000);
            if (messages < 1) return usage();
            return runStall(static_cast<std::uint64_t>(messages));
        }
        if (scenario == "idle") {
            const long seconds = option(argc, argv, "--seconds", 10);
            if (seconds < 1) return usage();
            return runIdle(static_cast<int>(seconds));
        }
        if (scenario == "stalled") {
            const long calls = option(argc, argv, "--calls", 500000);
            const long repeat = option(argc, argv, "--repeat", 5);
            if (calls < 1 || repeat < 1) return usage();
            return runStalled(calls, static_cast<int>(repeat));
        }
        if (scenario == "disconnect") {
            const long repeat = option(argc, argv, "--repeat", 5);
            if (repeat < 1) return usage();
            return runDisconnect(static_cast<int>(repeat));
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return usage();
}
