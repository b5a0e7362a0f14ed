// ListenerThread: an IRC object driven outside the plugin, as a slot's
// listener drives it inside: an XPThreads thread that runs the
// connection's own loop (IRC::run), which ends once the connection closed.
// Threads: the test thread creates, stops and destroys the listener; only
// the listener thread runs the loop. One ListenerThread at a time,
// since a thread entry gets no argument.
#pragma once

#include "irc/IRC.h"
#include "support/RecordingSink.h"
#include "threads/XPThreads.h"

#include <cstdint>

class ListenerThread : public XPThreads {
public:
    ListenerThread(IRC& connection, std::int32_t stopTimeoutMs) : XPThreads(&loop, stopTimeoutMs) {
        current() = &connection;
    }
    ~ListenerThread() override {
        Stop();
        current() = nullptr;
    }

private:
    static IRC*& current() {
        static IRC* connection = nullptr;
        return connection;
    }
    static std::uint32_t loop(void*) { return current()->run(); }
};
