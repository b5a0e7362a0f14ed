// takeSentLines: what a connection object has queued to send, taken from
// its send queue as the listener would take it, split into CR LF lines
// without their CR LF: the parser tests' view of "sent", with no socket.
// Threads: the test thread, while no listener runs on the object.
#pragma once

#include "irc/IRC.h"

#include <string>
#include <vector>

inline std::vector<std::string> takeSentLines(IRC& irc) {
    std::string bytes;
    for (const std::string& line : irc.takeQueuedLines()) bytes += line;
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(bytes.substr(start, end - start));
    }
    return lines;
}
