// EventQueue: carries messages, joins, parts, kicks, nick changes,
// notices and actions from the listener threads
// to the script thread as event records: texts whose fields (slot, type,
// then the strings) are joined by the byte 0x01.
// Threads: the producers run on the listener threads, called by the parser
// with the connection lock held; take() runs on the script thread. lock_
// guards functions and bParseFunctions and is held only to append or to
// take the batch, never while a callback runs; it is always taken after a
// connection lock, never before one.
#pragma once

#include "../irc/EventSink.h"
#include "amx.h"

#include <mutex>
#include <string>
#include <vector>

class EventQueue final : public EventSink {
public:
    static constexpr char kFieldSeparator = '\x01';
    enum EventType { kMessage = 0, kJoin = 1, kPart = 2, kKick = 3, kNick = 4, kNotice = 5, kAction = 6 };

    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The producers: one record each. A string field ends at its first
    // 0x01 byte, so every field keeps its place in the record.
    void OnPrivMsg(int slot, const char* target, const char* sender, const char* text) override;
    void OnUserJoin(int slot, const char* channel, const char* nick) override;
    void OnUserPart(int slot, const char* channel, const char* nick) override;
    void OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) override;
    void OnUserNick(int slot, const char* oldnick, const char* newnick) override;
    void OnNotice(int slot, const char* target, const char* sender, const char* text) override;
    void OnAction(int slot, const char* target, const char* sender, const char* text) override;

    // Every queued record, in queue order, leaving the queue empty.
    std::vector<std::string> take();

private:
    void append(std::string record);

    std::mutex lock_;
    std::vector<std::string> functions;  // the queued records, oldest first
    bool bParseFunctions = false;        // functions holds records
};

extern EventQueue eventQueue;

// Drains the queue on the script thread and runs the callbacks.
void ParseBuffer();
cell n_EventPoll(AMX* amx, const cell* params);

// The deliverers: run the callback of one record in the callback script.
void OnPrivMsgEx(int slot, const char* target, const char* sender, const char* text);
void OnUserJoinEx(int slot, const char* channel, const char* nick);
void OnUserPartEx(int slot, const char* channel, const char* nick);
void OnUserKickEx(int slot, const char* channel, const char* nick, const char* by, const char* reason);
void OnUserNickEx(int slot, const char* oldnick, const char* newnick);
void OnNoticeEx(int slot, const char* target, const char* sender, const char* text);
void OnActionEx(int slot, const char* target, const char* sender, const char* text);
