#include "LoadServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kLinesPerRefill = 800;  // about 64 KiB per refill
const char* const kWelcome = ":velk.load 001 velkbot :Welcome to the load generator\r\n";

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

LoadServer::LoadServer(int ports, std::uint64_t messagesPerClient) : messages_(messagesPerClient) {
    for (int i = 0; i < ports; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        int yes = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 16) != 0) {
            throw std::runtime_error("load server: cannot listen on 127.0.0.1");
        }
        socklen_t length = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        setNonBlocking(s);
        listeners_.push_back(s);
        ports_.push_back(ntohs(address.sin_port));
    }
}

LoadServer::~LoadServer() {
    for (int s : listeners_) ::close(s);
    for (const Client& client : clients_) ::close(client.socket);
}

std::string LoadServer::floodLine(std::uint64_t n) {
    char head[96];
    std::snprintf(head, sizeof head, ":guest%03u!user@load.example PRIVMSG #velk :seq %07llu ",
                  static_cast<unsigned>(n % 1000), static_cast<unsigned long long>(n));
    std::string line = head;
    line.resize(kLineBytes - 2, 'x');
    return line + "\r\n";
}

void LoadServer::report(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(reportsOut_, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void LoadServer::accept(int listener) {
    for (;;) {
        const int s = ::accept(listener, nullptr, nullptr);
        if (s < 0) return;
        setNonBlocking(s);
        Client client;
        client.socket = s;
        client.number = accepted_++;
        client.out = kWelcome;
        client.flooding = going_;
        clients_.push_back(std::move(client));
    }
}

bool LoadServer::readFrom(Client& client) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(client.socket, buffer, sizeof buffer, 0);
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (client.welcomed) continue;
        // the welcome releases the MODE line the client held back
        client.in.append(buffer, static_cast<std::size_t>(n));
        if (client.in.find("MODE velkbot") != std::string::npos) {
            client.welcomed = true;
            client.in.clear();
            report("welcomed " + std::to_string(client.number));
        }
    }
}

void LoadServer::refill(Client& client) {
    if (client.outAt < client.out.size() || !client.flooding || client.nextSeq >= messages_) return;
    client.out.clear();
    client.outAt = 0;
    for (std::size_t i = 0; i < kLinesPerRefill && client.nextSeq < messages_; ++i) {
        client.out += floodLine(client.nextSeq++);
    }
}

bool LoadServer::writeTo(Client& client) {
    for (;;) {
        refill(client);
        if (client.outAt >= client.out.size()) return true;
        const ssize_t n = ::send(client.socket, client.out.data() + client.outAt, client.out.size() - client.outAt,
                                 MSG_NOSIGNAL);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        client.outAt += static_cast<std::size_t>(n);
    }
}

bool LoadServer::floodsDone() const {
    for (const Client& client : clients_) {
        if (client.flooding && (client.nextSeq < messages_ || client.outAt < client.out.size())) return false;
    }
    return true;
}

int LoadServer::run(int commandsIn, int reportsOut) {
    reportsOut_ = reportsOut;
    std::string ports = "ports";
    for (int port : ports_) ports += " " + std::to_string(port);
    report(ports);

    std::string commands;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({commandsIn, POLLIN, 0});
        for (int s : listeners_) fds.push_back({s, POLLIN, 0});
        for (const Client& client : clients_) {
            const bool pending = client.outAt < client.out.size() || (client.flooding && client.nextSeq < messages_);
            fds.push_back({client.socket, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 1;
        }
        if (fds[0].revents != 0) {
            char buffer[256];
            const ssize_t n = ::read(commandsIn, buffer, sizeof buffer);
            if (n <= 0) return 0;  // the benchmark is done
            commands.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = commands.find('\n')) != std::string::npos; commands.erase(0, end + 1)) {
                if (commands.compare(0, end, "go") != 0) continue;
                going_ = true;
                sentReported_ = false;
                for (Client& client : clients_) client.flooding = true;
            }
        }
        for (std::size_t i = 0; i < listeners_.size(); ++i) {
            if (fds[1 + i].revents & POLLIN) accept(listeners_[i]);
        }
        const std::size_t firstClient = 1 + listeners_.size();
        std::vector<Client> open;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            Client& client = clients_[i];
            const short events = firstClient + i < fds.size() ? fds[firstClient + i].revents : 0;
            bool alive = true;
            if (events & (POLLIN | POLLHUP | POLLERR)) alive = readFrom(client);
            if (alive && (events & POLLOUT)) alive = writeTo(client);
            if (alive) {
                open.push_back(std::move(client));
            } else {
                ::close(client.socket);
            }
        }
        clients_.swap(open);
        if (going_ && !sentReported_ && floodsDone()) {
            sentReported_ = true;
            report("sent");
        }
    }
}
