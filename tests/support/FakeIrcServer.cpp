#include "FakeIrcServer.h"

#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
namespace {
void closeFd(long long s) { closesocket(static_cast<SOCKET>(s)); }
void shutdownFd(long long s) { shutdown(static_cast<SOCKET>(s), SD_BOTH); }
long sendBytes(long long s, const char* p, std::size_t n) { return send(static_cast<SOCKET>(s), p, static_cast<int>(n), 0); }
long recvBytes(long long s, char* p, std::size_t n) { return recv(static_cast<SOCKET>(s), p, static_cast<int>(n), 0); }
struct SocketLayer {
    SocketLayer() { WSADATA d; WSAStartup(MAKEWORD(2, 2), &d); }
} socketLayer;
}  // namespace
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
namespace {
void closeFd(long long s) { ::close(static_cast<int>(s)); }
void shutdownFd(long long s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
long sendBytes(long long s, const char* p, std::size_t n) { return ::send(static_cast<int>(s), p, n, MSG_NOSIGNAL); }
long recvBytes(long long s, char* p, std::size_t n) { return ::recv(static_cast<int>(s), p, n, 0); }
}  // namespace
#endif

FakeIrcServer::FakeIrcServer(int receiveBuffer) : FakeIrcServer("127.0.0.1", 0, receiveBuffer) {}

FakeIrcServer::FakeIrcServer(const char* address, int port, int receiveBuffer) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (getaddrinfo(address, std::to_string(port).c_str(), &hints, &found) != 0) {
        throw std::runtime_error(std::string("fake server: not a numeric address: ") + address);
    }
    const auto s = ::socket(found->ai_family, SOCK_STREAM, IPPROTO_TCP);
    listener_ = static_cast<long long>(s);
    int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    if (receiveBuffer > 0) {  // set before listen, so that the window is small from the start
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer), sizeof receiveBuffer);
    }
    const bool bound = ::bind(s, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) == 0 && ::listen(s, 16) == 0;
    freeaddrinfo(found);
    if (!bound) {
        closeFd(listener_);
        throw std::runtime_error(std::string("fake server: cannot listen on ") + address + " port " +
                                 std::to_string(port));
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(local).sin_port);
    thread_ = std::thread([this] { run(); });
}

FakeIrcServer::~FakeIrcServer() {
    shutdown();
}

void FakeIrcServer::shutdown() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    closeFd(listener_);
    std::lock_guard<std::mutex> hold(lock_);
    for (Client& client : clients_) {
        if (!client.closedByServer) closeFd(client.socket);
        client.closedByServer = true;
    }
    changed_.notify_all();
}

void FakeIrcServer::run() {
    char buffer[65536];
    while (!stopping_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        long long highest = listener_;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (const Client& client : clients_) {
                if (client.closedByClient || client.closedByServer || !reading_) continue;
                FD_SET(client.socket, &readable);
                if (client.socket > highest) highest = client.socket;
            }
        }
        timeval tick{0, 10000};
        if (select(static_cast<int>(highest + 1), &readable, nullptr, nullptr, &tick) <= 0) continue;
        if (FD_ISSET(listener_, &readable)) {
            const auto accepted = ::accept(listener_, nullptr, nullptr);
            std::lock_guard<std::mutex> hold(lock_);
            clients_.push_back(Client{static_cast<long long>(accepted), {}, false, false, {}});
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> hold(lock_);
        for (Client& client : clients_) {
            if (client.closedByClient || client.closedByServer || !FD_ISSET(client.socket, &readable)) continue;
            const long n = recvBytes(client.socket, buffer, sizeof buffer);
            if (n > 0) {
                client.received.append(buffer, static_cast<std::size_t>(n));
                client.reads.emplace_back(client.received.size(), ++readCount_);
            } else {
                // the client ended its side: end ours too, as a server does
                client.closedByClient = true;
                if (endWhenClientEnds_) shutdownFd(client.socket);
            }
            changed_.notify_all();
        }
    }
}

bool FakeIrcServer::waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& ready) const {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, ready);
}

bool FakeIrcServer::waitForClient(std::size_t client, std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] { return clients_.size() > client; });
}

std::size_t FakeIrcServer::clientCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return clients_.size();
}

void FakeIrcServer::send(const std::string& bytes, std::size_t client) {
    if (!waitForClient(client)) throw std::runtime_error("fake server: no client " + std::to_string(client));
    long long socket;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (clients_[client].closedByServer) return;
        socket = clients_[client].socket;
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = sendBytes(socket, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void FakeIrcServer::welcome(const std::string& nick, std::size_t client) {
    send(":fake.server 001 " + nick + " :Welcome to the fake network\r\n", client);
}

void FakeIrcServer::closeClient(std::size_t client) {
    if (!waitForClient(client)) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (clients_[client].closedByServer) return;
    clients_[client].closedByServer = true;
    closeFd(clients_[client].socket);
}

void FakeIrcServer::shutdownClient(std::size_t client) {
    std::lock_guard<std::mutex> hold(lock_);
    if (client < clients_.size() && !clients_[client].closedByServer) shutdownFd(clients_[client].socket);
}

std::string FakeIrcServer::received(std::size_t client) const {
    std::lock_guard<std::mutex> hold(lock_);
    return client < clients_.size() ? clients_[client].received : std::string();
}

std::vector<std::string> FakeIrcServer::lines(std::size_t client) const {
    const std::string all = received(client);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
        out.push_back(all.substr(start, end - start));
    }
    return out;
}

bool FakeIrcServer::waitForLine(const std::string& line, std::size_t client, std::chrono::milliseconds timeout) {
    const std::string wanted = line + "\r\n";
    return waitUntil(timeout, [&] {
        if (client >= clients_.size()) return false;
        const std::string& all = clients_[client].received;
        return all.compare(0, wanted.size(), wanted) == 0 || all.find("\n" + wanted) != std::string::npos;
    });
}

std::size_t FakeIrcServer::arrival(const std::string& line, std::size_t client) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (client >= clients_.size()) return 0;
    const Client& c = clients_[client];
    const std::string wanted = line + "\r\n";
    std::size_t at = c.received.compare(0, wanted.size(), wanted) == 0 ? 0 : c.received.find("\n" + wanted);
    if (at == std::string::npos) return 0;
    if (at != 0) ++at;  // past the LF before it
    for (const auto& read : c.reads) {
        if (read.first >= at + wanted.size()) return read.second;
    }
    return 0;
}

bool FakeIrcServer::waitForLines(std::size_t count, std::size_t client, std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] {
        if (client >= clients_.size()) return false;
        const std::string& all = clients_[client].received;
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = all.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
        return lines >= count;
    });
}

bool FakeIrcServer::waitForClose(std::size_t client, std::chrono::milliseconds timeout) {
    return waitUntil(timeout, [&] { return client < clients_.size() && clients_[client].closedByClient; });
}

std::string FakeIrcServer::dump() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        out += "client " + std::to_string(i) + (clients_[i].closedByClient ? " (closed)" : "") + ":\n";
        std::string shown;
        for (char c : clients_[i].received) {
            if (c == '\r') shown += "\\r";
            else if (c == '\n') shown += "\\n\n";
            else shown += c;
        }
        out += shown + "\n";
    }
    return out;
}
