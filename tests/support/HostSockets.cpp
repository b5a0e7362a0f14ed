#include "HostSockets.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
using socklen_t = int;
namespace {
const NativeSocket kInvalid = INVALID_SOCKET;
void closeNative(NativeSocket s) { closesocket(s); }
void makeNonBlocking(NativeSocket s) {
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
}
}  // namespace
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
namespace {
const NativeSocket kInvalid = -1;
void closeNative(NativeSocket s) { ::close(s); }
void makeNonBlocking(NativeSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
}  // namespace
#endif

namespace {

NativeSocket native(long long handle) { return static_cast<NativeSocket>(handle); }

// Waits at most 5 s until s has bytes to read.
bool readable(NativeSocket s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{5, 0};
    return ::select(static_cast<int>(s + 1), &set, nullptr, nullptr, &wait) == 1;
}

}  // namespace

long long nextSocketHandle() {
    const NativeSocket probe = ::socket(AF_INET, SOCK_STREAM, 0);
    closeNative(probe);
    return static_cast<long long>(probe);
}

bool socketIsOpen(long long handle) {
#if defined(_WIN32)
    int type = 0;
    int length = sizeof type;
    return ::getsockopt(native(handle), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
#else
    return ::fcntl(native(handle), F_GETFD) != -1;
#endif
}

bool inheritedByChildren(long long handle) {
#if defined(_WIN32)
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)), &flags) &&
           (flags & HANDLE_FLAG_INHERIT) != 0;
#else
    const int flags = ::fcntl(native(handle), F_GETFD);
    return flags != -1 && (flags & FD_CLOEXEC) == 0;
#endif
}

std::vector<long long> openDescriptors() {
    std::vector<long long> open;
#if !defined(_WIN32)
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return open;
    while (const dirent* entry = ::readdir(listing)) {
        const long long fd = std::atoll(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(listing)) open.push_back(fd);
    }
    ::closedir(listing);
#endif
    return open;
}

FilledSocket::FilledSocket(const std::string& bytes) {
    const NativeSocket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const NativeSocket reader = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    NativeSocket writer = kInvalid;
    const bool connected = listener != kInvalid && reader != kInvalid &&
                           ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener, 1) == 0 &&
                           ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                           ::connect(reader, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           (writer = ::accept(listener, nullptr, nullptr)) != kInvalid;
    const bool sent = connected && ::send(writer, bytes.data(), static_cast<int>(bytes.size()), 0) ==
                                       static_cast<long>(bytes.size());
    for (NativeSocket s : {listener, reader, writer}) {
        if (s != kInvalid) used_.push_back(static_cast<long long>(s));
    }
    if (listener != kInvalid) closeNative(listener);
    if (writer != kInvalid) closeNative(writer);
    if (!sent || !readable(reader)) {
        if (reader != kInvalid) closeNative(reader);
        throw std::runtime_error("cannot make a connected socket pair on 127.0.0.1");
    }
    handle_ = static_cast<long long>(reader);
}

FilledSocket::FilledSocket(FilledSocket&& other) noexcept : handle_(other.handle_), used_(std::move(other.used_)) {
    other.handle_ = -1;
}

FilledSocket::~FilledSocket() {
    if (handle_ != -1) closeNative(native(handle_));
}

std::string FilledSocket::readAvailable() {
    makeNonBlocking(native(handle_));
    std::string out;
    char buffer[4096];
    for (;;) {
        const long n = ::recv(native(handle_), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}
