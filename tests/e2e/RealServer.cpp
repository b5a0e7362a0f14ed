#include "RealServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

int lastPort = 0;  // the port seen last, asked for again on a restart

// Runs the script with these arguments and waits for it. The child closes
// every inherited descriptor above stderr first, so that a server it starts
// holds none of this process's sockets or pipes.
bool runScript(const std::vector<std::string>& args, const std::string& wantPort) {
    std::vector<std::string> words{env("VELKIRC_IRC_SERVER_SCRIPT")};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::vector<std::string> settings;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("IRC_SERVER_PORT=", 0) != 0) settings.emplace_back(*e);
    }
    if (!wantPort.empty()) settings.push_back("IRC_SERVER_PORT=" + wantPort);
    std::vector<char*> envp;
    for (std::string& s : settings) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {  // only async-signal-safe calls from here on
        if (::close_range(3, ~0u, 0) != 0) {
            for (long fd = 3; fd < (maxFd > 0 ? maxFd : 1024); ++fd) ::close(static_cast<int>(fd));
        }
        ::dup2(2, 1);  // the script prints the port; keep it out of the test output
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends the signal to the server recorded in the run directory.
bool signalServer(int signal) {
    pid_t pid = 0;
    std::ifstream in(env("VELKIRC_IRC_RUNDIR") + "/pid");
    in >> pid;
    return pid > 0 && ::kill(pid, signal) == 0;
}

}  // namespace

bool RealServer::available() {
    return !env("VELKIRC_IRC_SERVER").empty() && !env("VELKIRC_IRC_PORT").empty();
}

bool RealServer::restartable() {
    return available() && !env("VELKIRC_IRC_RUNDIR").empty() && !env("VELKIRC_IRC_SERVER_SCRIPT").empty();
}

std::string RealServer::kind() { return env("VELKIRC_IRC_SERVER"); }

int RealServer::port() {
    int port = 0;
    const std::string rundir = env("VELKIRC_IRC_RUNDIR");
    if (!rundir.empty()) {
        std::ifstream in(rundir + "/port");
        in >> port;
    }
    if (port <= 0) port = std::atoi(env("VELKIRC_IRC_PORT").c_str());
    lastPort = port;
    return port;
}

namespace {

// The port in RUNDIR/name, 0 when there is none.
int portFile(const std::string& name) {
    int port = 0;
    std::ifstream in(env("VELKIRC_IRC_RUNDIR") + "/" + name);
    in >> port;
    return port > 0 ? port : 0;
}

}  // namespace

int RealServer::strictPort() {
    const int strict = portFile("strict-port");
    return strict > 0 ? strict : port();
}

int RealServer::tlsPort() { return portFile("tls-port"); }

int RealServer::selfSignedPort() { return portFile("self-port"); }

std::string RealServer::tlsFile(const std::string& name) { return env("VELKIRC_IRC_RUNDIR") + "/tls/" + name; }

bool RealServer::stop() {
    port();  // remember it for the restart
    return runScript({"stop", env("VELKIRC_IRC_RUNDIR")}, "");
}

bool RealServer::start() {
    return runScript({"start", kind(), env("VELKIRC_IRC_RUNDIR")}, lastPort > 0 ? std::to_string(lastPort) : "");
}

bool RealServer::pause() { return signalServer(SIGSTOP); }

bool RealServer::resume() { return signalServer(SIGCONT); }

bool PausedServer::resume() {
    if (!paused_) return true;
    paused_ = false;
    return RealServer::resume();
}

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(::getpid() % 100000) + "n" + std::to_string(++counter);
}

}  // namespace e2e
