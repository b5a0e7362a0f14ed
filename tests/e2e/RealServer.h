// RealServer: the real IRC server the end-to-end tests run against, as
// tests/e2e/run.sh describes it in the environment:
//   VELKIRC_IRC_SERVER         ngircd or inspircd
//   VELKIRC_IRC_PORT           its port on 127.0.0.1
//   VELKIRC_IRC_RUNDIR         the directory irc-server.sh runs it in (optional)
//   VELKIRC_IRC_SERVER_SCRIPT  the path of irc-server.sh (optional)
// Without the first two the tests are skipped; without the last two the
// test that stops and restarts the server is skipped.
// Threads: the test thread only.
#pragma once

#include <string>

namespace e2e {

class RealServer {
public:
    static bool available();
    static bool restartable();
    static std::string kind();
    // The port it listens on now: RUNDIR/port when there is a run
    // directory (a restart may have moved it), else VELKIRC_IRC_PORT.
    static int port();
    // The port of the server's strict flood class (a flood is killed, not
    // delayed): RUNDIR/strict-port when the config has one, else port().
    static int strictPort();
    // The TLS ports of a config that has them (RUNDIR/tls-port, its
    // certificate signed by a test CA for localhost; RUNDIR/self-port,
    // self-signed), 0 when it has none; and the files irc-server.sh made
    // for them in RUNDIR/tls (ca.crt, client.crt, client.key, client.fp).
    static int tlsPort();
    static int selfSignedPort();
    static std::string tlsFile(const std::string& name);
    // irc-server.sh stop / start in the run directory; true on success.
    // start asks for the port the server had before.
    static bool stop();
    static bool start();
    // SIGSTOP / SIGCONT to the server's process (RUNDIR/pid): it keeps its
    // sockets but reads and answers nothing until continued.
    static bool pause();
    static bool resume();
};

// A paused server, continued when this ends, whatever the test did.
class PausedServer {
public:
    PausedServer() : paused_(RealServer::pause()) {}
    ~PausedServer() { resume(); }
    PausedServer(const PausedServer&) = delete;
    PausedServer& operator=(const PausedServer&) = delete;
    bool paused() const { return paused_; }
    bool resume();

private:
    bool paused_;
};

// A name no other test of this run and no other run on the machine uses:
// stem, the process id and a counter ("vb" -> "vb4711n3").
std::string uniqueName(const std::string& stem);

}  // namespace e2e
