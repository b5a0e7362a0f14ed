#include "IrcPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace e2e {

IrcMessage IrcMessage::parse(const std::string& line) {
    IrcMessage m;
    m.raw = line;
    std::size_t at = 0;
    if (!line.empty() && line[0] == ':') {
        const std::size_t space = line.find(' ');
        const std::string prefix = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        m.nick = prefix.substr(0, prefix.find('!'));
        at = space == std::string::npos ? line.size() : space + 1;
    }
    bool first = true;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        if (!first && line[at] == ':') {
            m.params.push_back(line.substr(at + 1));
            break;
        }
        const std::size_t end = std::min(line.find(' ', at), line.size());
        std::string word = line.substr(at, end - at);
        if (first) {
            m.command = word;
            first = false;
        } else {
            m.params.push_back(word);
        }
        at = end;
    }
    return m;
}

IrcPeer::IrcPeer(int port, std::string nick) : nick_(std::move(nick)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) throw std::runtime_error("peer: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket_);
        throw std::runtime_error("peer " + nick_ + ": cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    reader_ = std::thread([this] { readLoop(); });
    send("NICK " + nick_);
    send("USER " + nick_ + " 0 * :velkirc e2e peer");
}

IrcPeer::~IrcPeer() {
    ::shutdown(socket_, SHUT_RDWR);  // ends the reader's recv
    reader_.join();
    ::close(socket_);
}

bool IrcPeer::registered(std::chrono::milliseconds timeout) {
    return waitFor(command("001"), 0, timeout) &&
           waitFor([](const IrcMessage& m) { return m.command == "376" || m.command == "422"; }, 0, timeout);
}

void IrcPeer::send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    std::lock_guard<std::mutex> hold(sendLock_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the server has gone; waits will tell
        sent += static_cast<std::size_t>(n);
    }
}

void IrcPeer::readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            IrcMessage m = IrcMessage::parse(line);
            if (m.command == "PING") send("PONG :" + m.last());
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(std::move(m));
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
    changed_.notify_all();
}

std::size_t IrcPeer::mark() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_.size();
}

bool IrcPeer::waitFor(const Match& match, std::size_t from, std::chrono::milliseconds timeout, IrcMessage* found) {
    std::unique_lock<std::mutex> hold(lock_);
    std::size_t next = from;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; next < lines_.size(); ++next) {
            if (match(lines_[next])) {
                if (found) *found = lines_[next];
                return true;
            }
        }
        if (closed_) return false;
        if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && next == lines_.size()) return false;
    }
}

std::vector<IrcMessage> IrcPeer::matching(const Match& match, std::size_t from) const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<IrcMessage> out;
    for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) out.push_back(lines_[i]);
    }
    return out;
}

bool IrcPeer::closed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

std::string IrcPeer::dump() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::string out = "received by " + nick_ + (closed_ ? " (closed by the server)" : "") + ":\n";
    for (const IrcMessage& m : lines_) out += "  " + m.raw + "\n";
    return out;
}

IrcPeer::Match command(const std::string& name) {
    return [name](const IrcMessage& m) { return m.command == name; };
}

IrcPeer::Match from(const std::string& nick, const std::string& name) {
    return [nick, name](const IrcMessage& m) { return m.command == name && m.nick == nick; };
}

}  // namespace e2e
