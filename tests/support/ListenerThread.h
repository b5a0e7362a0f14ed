// ListenerThread: an IRC object driven outside the plugin, as a slot's
// listener drives it inside: an XPThreads thread that calls message_loop,
// pauses 50 ms, and ends when message_loop gives -5.
// Threads: the test thread creates, stops and destroys the listener; only
// the listener thread calls message_loop. One ListenerThread at a time,
// since a thread entry gets no argument.
#pragma once

#include "irc/IRC.h"
#include "support/RecordingSink.h"
#include "threads/ThreadGuard.h"
#include "threads/XPThreads.h"

#include <cstdint>

class ListenerThread : public XPThreads {
public:
    static constexpr std::uint32_t kPauseMs = 50;  // the listener's pause after each pass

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
    static std::uint32_t loop(void*) {
        IRC& connection = *current();
        return runGuarded([&connection] {
            while (connection.message_loop() != -5) thr_sleep(kPauseMs);
            return 0u;
        });
    }
};
