// RecordingSink: an EventSink for tests that drive an IRC object directly.
// It records every event as one text, like the plugin's callbacks would
// see it: "say 1 #c guest hi", "join 1 #c nick", "part 1 #c nick",
// "kick 1 #c nick by reason", "nick 1 old new", "notice 1 target sender
// text", "action 1 target sender text", "disconnect 1 reason", "connect 1".
// Threads: any thread may report (the parser calls it with the connection
// lock held); lock_ guards events_.
#pragma once

#include "irc/EventSink.h"

#include <mutex>
#include <string>
#include <vector>

class RecordingSink final : public EventSink {
public:
    void OnPrivMsg(int slot, const char* target, const char* sender, const char* text) override {
        add("say " + std::to_string(slot) + " " + target + " " + sender + " " + text);
    }
    void OnUserJoin(int slot, const char* channel, const char* nick) override {
        add("join " + std::to_string(slot) + " " + channel + " " + nick);
    }
    void OnUserPart(int slot, const char* channel, const char* nick) override {
        add("part " + std::to_string(slot) + " " + channel + " " + nick);
    }
    void OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) override {
        add("kick " + std::to_string(slot) + " " + channel + " " + nick + " " + by + " " + reason);
    }
    void OnUserNick(int slot, const char* oldnick, const char* newnick) override {
        add("nick " + std::to_string(slot) + " " + oldnick + " " + newnick);
    }
    void OnNotice(int slot, const char* target, const char* sender, const char* text) override {
        add("notice " + std::to_string(slot) + " " + target + " " + sender + " " + text);
    }
    void OnAction(int slot, const char* target, const char* sender, const char* text) override {
        add("action " + std::to_string(slot) + " " + target + " " + sender + " " + text);
    }

    void OnDisconnect(int slot, const char* reason) override {
        add("disconnect " + std::to_string(slot) + " " + reason);
    }
    void OnReconnect(int slot) override { add("connect " + std::to_string(slot)); }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    bool contains(const std::string& event) const {
        std::lock_guard<std::mutex> hold(lock_);
        for (const std::string& e : events_) {
            if (e == event) return true;
        }
        return false;
    }
    // False while some thread holds the lock (tests of a forced thread end).
    bool lockIsFree() const {
        std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
        return hold.owns_lock();
    }
    // The events that start with prefix ("disconnect ").
    std::vector<std::string> startingWith(const std::string& prefix) const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> found;
        for (const std::string& e : events_) {
            if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
        }
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        events_.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back(std::move(event));
    }

    mutable std::mutex lock_;  // guards events_
    std::vector<std::string> events_;
};
