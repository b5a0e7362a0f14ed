// Micro benchmarks of the plugin's hot paths, with the plugin's own sources
// linked in: slot 1's connection object and the real event queue on the
// listener side, the natives as AmxLoad registers them on the script side,
// and a stand-in host script whose ircOnUserSay counts its calls.
// Besides Google Benchmark's report (on stderr), prints one summary row per
// figure: the median over the repetitions of the CPU time per item.
#include "BenchSupport.h"

#include "host/Host.h"
#include "irc/IRC.h"
#include "irc/tokenize.h"
#include "plugin/EventQueue.h"
#include "plugin/Slots.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" bool Load(void** data);
extern "C" void Unload();
extern "C" int AmxLoad(AMX* amx);

namespace {

constexpr std::size_t kLineBytes = 80;  // one channel message line, CR LF included
// 753 lines of 80 bytes are exactly ten reads of 6024 bytes, so the stream
// repeats after ten reads and every read cuts lines as on the wire.
constexpr std::size_t kStreamLines = 753;
constexpr std::size_t kReadsPerStream = kStreamLines * kLineBytes / IRC::kReadSize;
constexpr std::size_t kRecordsPerDrain = 1000;
constexpr int kChannelNicks = 500;
const char* const kChannel = "#velk";

std::unique_ptr<host::Script> script;
long sayCalls = 0;

// The server's log function: the line formatted, then written to the
// console, which goes to /dev/null here.
void serverLog(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fputs(line, stdout);
}

// A channel message line of exactly kLineBytes bytes.
std::string messageLine(std::size_t n) {
    char head[64];
    std::snprintf(head, sizeof head, ":guest%03zu!user@load.example PRIVMSG %s :seq %07zu ", n % 1000, kChannel, n);
    std::string line = head;
    line.resize(kLineBytes - 2, 'x');
    return line + "\r\n";
}

std::string messageText() {
    std::string text = "seq 0000042 ";
    text.resize(kLineBytes - 2 - std::strlen(":guest042!user@load.example PRIVMSG #velk :"), 'x');
    return text;
}

std::string nickAt(int i) {
    static const char* const kStatus[] = {"@", "+", "", "", "%"};
    return std::string(kStatus[i % 5]) + "Player_" + std::to_string(i);
}

// Slot 1 as a connected client sees it: its nick, one channel joined, a
// nick list of 500 entries.
void prepareSlot() {
    IRC& connection = velk_conn[0];
    std::lock_guard<std::recursive_mutex> hold(connection.connLock);
    connection.connid = 1;
    connection.szNick.reset(new char[8]);
    std::memcpy(connection.szNick.get(), "velkbot", 8);
    std::string channel = kChannel;
    connection.SaveChannel(&channel[0]);
    ++connection.server.channelcount;
    for (int i = 1; i <= kChannelNicks; ++i) connection.AppendPlayerlist(1, nickAt(i).c_str());
    bConn[0] = true;  // as ircConnect leaves it
}

void SplitParseQueue(benchmark::State& state) {
    std::string stream;
    for (std::size_t i = 0; i < kStreamLines; ++i) stream += messageLine(i);
    IRC& connection = velk_conn[0];
    for (auto _ : state) {
        for (std::size_t read = 0; read < kReadsPerStream; ++read) {
            // as message_loop does with each chunk it received
            std::lock_guard<std::recursive_mutex> hold(connection.connLock);
            connection.split_to_replies(stream.data() + read * IRC::kReadSize, IRC::kReadSize);
        }
        state.PauseTiming();
        const std::vector<EventRecord> records = eventQueue.take();
        if (records.size() != kStreamLines) state.SkipWithError("a line was not queued");
        state.ResumeTiming();
    }
    state.counters["items"] = kStreamLines;
}

// The same with the listener's 50 ms pause before every read, as on the
// wire: the pause is not measured, but the caches it cools are.
void SplitParseQueueAfterPause(benchmark::State& state) {
    std::string stream;
    for (std::size_t i = 0; i < kStreamLines; ++i) stream += messageLine(i);
    IRC& connection = velk_conn[0];
    std::size_t read = 0;
    for (auto _ : state) {
        state.PauseTiming();
        thr_sleep(IRC::kReadPauseMs);
        state.ResumeTiming();
        {
            std::lock_guard<std::recursive_mutex> hold(connection.connLock);
            connection.split_to_replies(stream.data() + read * IRC::kReadSize, IRC::kReadSize);
        }
        read = (read + 1) % kReadsPerStream;
    }
    state.counters["items"] = static_cast<double>(kStreamLines) / kReadsPerStream;
    eventQueue.take();
}

void DrainAndDeliver(benchmark::State& state) {
    const std::string text = messageText();
    bench::NativeCall poll(*script, "ircPollEvents");
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < kRecordsPerDrain; ++i) eventQueue.OnPrivMsg(1, kChannel, "guest042", text.c_str());
        sayCalls = 0;
        state.ResumeTiming();
        poll();
        state.PauseTiming();
        if (sayCalls != static_cast<long>(kRecordsPerDrain)) state.SkipWithError("a record was not delivered");
        state.ResumeTiming();
    }
    if (!script->faults().empty()) state.SkipWithError(script->faults().front().c_str());
    state.counters["items"] = kRecordsPerDrain;
}

// A message's fields joined by 0x01, the form tokenize splits.
void TokenizeRecord(benchmark::State& state) {
    const std::string separator(1, '\x01');
    const std::string record = "1" + separator + "0" + separator + kChannel + separator + "guest042" + separator + messageText();
    for (auto _ : state) {
        std::vector<std::string> fields = tokenize(record, separator);
        benchmark::DoNotOptimize(fields.data());
    }
    state.counters["items"] = 1;
}

void GetUserList(benchmark::State& state) {
    bench::NativeCall call(*script, "ircGetUserList");
    call.number(1).string(kChannel).array(2024).number(2024);
    for (auto _ : state) benchmark::DoNotOptimize(call());
    if (call.arrayText(0).rfind("+Player_1 Player_2 Player_3 %Player_4 @Player_5 +Player_6", 0) != 0) state.SkipWithError("wrong user list");
    state.counters["items"] = 1;
}

void GetUserLevel(benchmark::State& state) {
    // the last nick of the list: the whole list is searched
    bench::NativeCall call(*script, "ircGetUserLevel");
    call.number(1).string(kChannel).string("player_" + std::to_string(kChannelNicks)).array(4);
    cell result = 0;
    for (auto _ : state) benchmark::DoNotOptimize(result = call());
    if (result != 1 || call.arrayText(0) != "@") state.SkipWithError("wrong user level");
    state.counters["items"] = 1;
}

// The server's answer to NAMES for the channel of 500 nicks: 353 lines of
// at most 512 bytes, as servers cut them, and the 366 that ends it.
std::string namesReply() {
    const std::string head = ":irc.example.net 353 velkbot = " + std::string(kChannel) + " :";
    std::string reply;
    std::string line = head;
    for (int i = 1; i <= kChannelNicks; ++i) {
        const std::string nick = nickAt(i);
        if (line.size() + nick.size() + 3 > 512) {
            reply += line + "\r\n";
            line = head;
        }
        if (line.size() > head.size()) line += ' ';
        line += nick;
    }
    return reply + line + "\r\n:irc.example.net 366 velkbot " + kChannel + " :End of /NAMES list.\r\n";
}

void NamesReply(benchmark::State& state) {
    const std::string reply = namesReply();
    IRC& connection = velk_conn[0];
    for (auto _ : state) {
        std::lock_guard<std::recursive_mutex> hold(connection.connLock);
        connection.split_to_replies(reply.data(), reply.size());
    }
    std::lock_guard<std::recursive_mutex> hold(connection.connLock);
    if (connection.nickList(1).size() != static_cast<std::size_t>(kChannelNicks)) state.SkipWithError("wrong nick list");
    state.counters["items"] = 1;
}

struct Figure {
    const char* benchmark;
    const char* figure;
    double goalNs;  // 0: no goal
};

const Figure kFigures[] = {
    {"SplitParseQueue", "split+parse+queue, listener CPU per 80-byte line (6024-byte reads)", 1000},
    {"SplitParseQueueAfterPause", "split+parse+queue after a 50 ms pause (cold), listener CPU per line", 0},
    {"DrainAndDeliver", "ircPollEvents drain+delivery to ircOnUserSay, script CPU per event", 1000},
    {"TokenizeRecord", "tokenize of one message record", 0},
    {"GetUserList", "ircGetUserList, channel of 500 nicks", 0},
    {"GetUserLevel", "ircGetUserLevel, last of 500 nicks", 0},
    {"NamesReply", "NAMES reply of 500 nicks (353 lines and 366), listener CPU per reply", 0},
};

// Google Benchmark's console report, plus the CPU time per item of every
// repetition, for the summary rows.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) {
                errors_[run.run_name.function_name] = run.error_message;
                continue;
            }
            const auto items = run.counters.find("items");
            const double perIteration = items == run.counters.end() ? 1.0 : items->second.value;
            perItemNs_[run.run_name.function_name].push_back(
                run.cpu_accumulated_time * 1e9 / (static_cast<double>(run.iterations) * perIteration));
        }
    }

    // The rows; false when a benchmark failed or a goal was missed.
    bool printRows() {
        bool allMet = true;
        for (const Figure& figure : kFigures) {
            const auto error = errors_.find(figure.benchmark);
            std::vector<double>& values = perItemNs_[figure.benchmark];
            if (error == errors_.end() && values.empty()) continue;  // not selected by a filter
            if (error != errors_.end()) {
                bench::row(figure.figure, "failed: " + error->second, "ns",
                           figure.goalNs > 0 ? "<= " + bench::fixed(figure.goalNs, 0) : "-", "no");
                allMet = false;
                continue;
            }
            std::sort(values.begin(), values.end());
            const std::size_t n = values.size();
            const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
            const bool ok = figure.goalNs <= 0 || median <= figure.goalNs;
            allMet = allMet && ok;
            bench::row(figure.figure, bench::fixed(median, median < 100 ? 1 : 0), "ns CPU",
                       figure.goalNs > 0 ? "<= " + bench::fixed(figure.goalNs, 0) : "-",
                       figure.goalNs > 0 ? bench::met(ok) : "-");
        }
        return allMet;
    }

private:
    std::map<std::string, std::vector<double>> perItemNs_;
    std::map<std::string, std::string> errors_;
};

}  // namespace

int main(int argc, char** argv) {
    bench::silenceStdout("micro_bench");

    void* data[256] = {};
    data[kDataLogprintf] = reinterpret_cast<void*>(&serverLog);
    data[kDataAmxExports] = host::callTable();
    bench::tapNativeRegistration(data);
    Load(data);
    script = std::make_unique<host::Script>();
    if (AmxLoad(script->amx()) != kAmxErrNone) {
        std::fprintf(stderr, "micro_bench: AmxLoad failed\n");
        return 2;
    }
    script->definePublic("ircOnUserSay", [](host::Script&, const std::vector<cell>&) -> cell {
        ++sayCalls;
        return 0;
    });
    pAMX = script->amx();  // the callback script, as ircConnect makes it
    prepareSlot();

    // Five repetitions: the summary gives the median of the five.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    const bool given = std::any_of(args.begin() + 1, args.end(),
                                   [](const char* a) { return std::strncmp(a, "--benchmark_repetitions", 23) == 0; });
    if (!given) args.insert(args.begin() + 1, &repetitions[0]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    benchmark::RegisterBenchmark("SplitParseQueue", SplitParseQueue);
    benchmark::RegisterBenchmark("SplitParseQueueAfterPause", SplitParseQueueAfterPause)->Iterations(100);
    benchmark::RegisterBenchmark("DrainAndDeliver", DrainAndDeliver);
    benchmark::RegisterBenchmark("TokenizeRecord", TokenizeRecord);
    benchmark::RegisterBenchmark("GetUserList", GetUserList);
    benchmark::RegisterBenchmark("GetUserLevel", GetUserLevel);
    benchmark::RegisterBenchmark("NamesReply", NamesReply);  // last: it replaces the list the others read

    SummaryReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const bool allMet = reporter.printRows();

    bConn[0] = false;
    velk_conn[0].reset();
    Unload();
    script.reset();
    std::fflush(stdout);
    return allMet ? 0 : 1;
}
