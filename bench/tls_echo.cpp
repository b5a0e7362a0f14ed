// tls_echo: the CPU a connection's thread spends per message over TLS,
// next to plain TCP. The client sends the load generator's 80-byte
// channel lines in batches of kBatch and reads each batch back from an
// echo server on 127.0.0.1: over TLS through TlsSession to `openssl
// s_server -rev` (tests/tls/servers.sh starts it; it sends each line back
// reversed, one TLS record a line, as IRC servers commonly do), and over
// plain TCP to an echo thread of this program. The figure is the client
// thread's CPU time (sending and receiving) per message; the servers'
// time is not in it. Linux only.
//
//   velkirc_tls_echo FIXTURE_ENV [MESSAGES]
#include "BenchSupport.h"
#include "LoadServer.h"

#include "irc/Socket.h"
#include "irc/TlsSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr int kBatch = 32;
using Io = std::function<long(char*, std::size_t, bool sending)>;  // bytes moved; 0: would wait; -1: failed

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "tls_echo: %s\n", why.c_str());
    std::exit(1);
}

std::map<std::string, std::string> readFixture(const char* path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

net::SocketHandle connectLoopback(int port) {
    net::Address loopback;
    loopback.bytes = {127, 0, 0, 1};
    const net::SocketHandle socket = net::connectWithin(loopback, static_cast<std::uint16_t>(port), 5000);
    if (socket == net::kNoSocket) fail("cannot connect to 127.0.0.1:" + std::to_string(port));
    return socket;
}

void waitFor(net::SocketHandle socket, bool writable) {
    pollfd wait{static_cast<int>(socket), static_cast<short>(writable ? POLLOUT : POLLIN), 0};
    if (::poll(&wait, 1, 10000) <= 0) fail("the echo server stopped answering");
}

// Sends messages lines in batches and reads each batch back; the client
// thread's CPU nanoseconds per message.
double echoLoop(net::SocketHandle socket, std::uint64_t messages, const Io& io) {
    std::string batch;
    for (int i = 0; i < kBatch; ++i) batch += LoadServer::floodLine(static_cast<std::uint64_t>(i));
    char buffer[8192];
    const std::int64_t started = bench::threadCpuNs();
    for (std::uint64_t done = 0; done < messages; done += kBatch) {
        for (std::size_t sent = 0; sent < batch.size();) {
            const long n = io(&batch[sent], batch.size() - sent, true);
            if (n < 0) fail("a send failed");
            if (n == 0) waitFor(socket, true);
            sent += static_cast<std::size_t>(n);
        }
        for (int lines = 0; lines < kBatch;) {
            const long n = io(buffer, sizeof buffer, false);
            if (n < 0) fail("a read failed");
            if (n == 0) waitFor(socket, false);
            for (long i = 0; i < n; ++i) lines += buffer[i] == '\n';
        }
    }
    return static_cast<double>(bench::threadCpuNs() - started) / static_cast<double>(messages);
}

bool sendAll(int socket, const char* data, std::size_t length) {
    while (length > 0) {
        const long n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The plain-TCP echo server: one client, blocking, on a thread of its own.
class EchoThread {
public:
    EchoThread() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            fail("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int client = ::accept(listener_, nullptr, nullptr);
            char buffer[8192];
            for (long n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                if (!sendAll(client, buffer, static_cast<std::size_t>(n))) break;
            }
            ::close(client);
        });
    }
    ~EchoThread() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    int listener_;
    int port_ = 0;
    std::thread thread_;
};

double plainTcp(std::uint64_t messages) {
    EchoThread server;
    const net::SocketHandle socket = connectLoopback(server.port());
    const double perMessage = echoLoop(socket, messages, [&](char* data, std::size_t length, bool sending) -> long {
        const long n = sending ? ::send(static_cast<int>(socket), data, length, MSG_DONTWAIT | MSG_NOSIGNAL)
                               : ::recv(static_cast<int>(socket), data, length, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return n > 0 ? n : -1;
    });
    ::shutdown(static_cast<int>(socket), SHUT_WR);
    net::closeSocket(socket);
    return perMessage;
}

double overTls(const std::map<std::string, std::string>& fixture, std::uint64_t messages, std::string* summary) {
    const net::SocketHandle socket = connectLoopback(std::atoi(fixture.at("PORT_trusted").c_str()));
    ConnectionOptions options;
    options.tls = true;
    options.tlsCaFile = fixture.at("FILE_ca_crt");
    tls::TlsSession session("localhost", options);
    tls::Step step = session.start(socket, tls::TlsSession::Clock::now() + std::chrono::seconds(10));
    while (step == tls::Step::kWantRead || step == tls::Step::kWantWrite) {
        waitFor(socket, step == tls::Step::kWantWrite);
        step = session.handshake();
    }
    if (step != tls::Step::kDone) fail("the TLS handshake failed: " + session.failure().reason);
    *summary = session.summary();
    const double perMessage = echoLoop(socket, messages, [&](char* data, std::size_t length, bool sending) -> long {
        std::size_t moved = 0;
        const tls::Step s = sending ? session.write(data, length, &moved) : session.read(data, length, &moved);
        if (s == tls::Step::kDone) return static_cast<long>(moved);
        return s == tls::Step::kWantRead || s == tls::Step::kWantWrite ? 0 : -1;
    });
    session.close();
    net::closeSocket(socket);
    return perMessage;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: velkirc_tls_echo FIXTURE_ENV [MESSAGES]");
    const auto fixture = readFixture(argv[1]);
    if (fixture.count("PORT_trusted") == 0) fail(std::string("no TLS servers described in ") + argv[1]);
    const std::uint64_t messages = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    std::string summary;
    const double plain = plainTcp(messages);
    const double secure = overTls(fixture, messages, &summary);
    std::fprintf(stderr, "tls_echo: %llu messages each way; TLS: %s\n", static_cast<unsigned long long>(messages),
                 summary.c_str());
    bench::row("echo, plain TCP: client CPU per message", bench::fixed(plain / 1000.0, 2), "us");
    bench::row("echo over TLS: client CPU per message", bench::fixed(secure / 1000.0, 2), "us");
    bench::row("echo over TLS / plain TCP", bench::fixed(secure / plain, 1), "x");
    return 0;
}
