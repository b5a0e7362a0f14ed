// HostSockets: sockets a test opens itself, as the host process around the
// plugin may, to check what the plugin does with its own socket handles.
// On POSIX a handle is a descriptor number; on Windows a SOCKET. Both
// systems hand a freed number out again to the next socket opened.
// Test thread only.
#pragma once

#include <string>
#include <vector>

// The handle a socket opened now would get (the socket is closed again):
// on POSIX always; on Windows unless other handles come and go meanwhile.
long long nextSocketHandle();

// Whether handle is still open in this process: on POSIX any descriptor,
// on Windows a socket.
bool socketIsOpen(long long handle);

// Whether a child process the host starts would get handle too: on POSIX
// a descriptor without close-on-exec, on Windows an inheritable handle.
bool inheritedByChildren(long long handle);

// The descriptors open in this process on POSIX; empty on Windows, whose
// handles cannot be listed so.
std::vector<long long> openDescriptors();

// One end of a connected TCP pair on 127.0.0.1 that already holds bytes
// (the other end sent them and is closed): what a host may open while a
// plugin's listener still runs. A listener that read it would take them.
class FilledSocket {
public:
    explicit FilledSocket(const std::string& bytes);
    ~FilledSocket();
    FilledSocket(FilledSocket&& other) noexcept;
    FilledSocket(const FilledSocket&) = delete;
    FilledSocket& operator=(const FilledSocket&) = delete;
    FilledSocket& operator=(FilledSocket&&) = delete;

    long long handle() const { return handle_; }
    // Every handle the pair took while it was made, this end's included.
    const std::vector<long long>& handlesUsed() const { return used_; }
    // What this end holds now, read without waiting.
    std::string readAvailable();

private:
    long long handle_ = -1;
    std::vector<long long> used_;
};
