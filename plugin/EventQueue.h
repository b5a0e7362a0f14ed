// EventQueue: carries messages, joins, parts, kicks, nick changes, notices,
// actions, lost connections and connections that came back from the listener threads to the script thread as typed event records, each stamped with the
// connection it came from, so that a record of a connection that has ended
// is never delivered as an event of the next connection on its slot.
// Threads: the producers, beginRead() and endRead() run on the listener
// threads, called by the parser with the connection lock held; take(),
// giveBack(), endConnection() and isCurrent() run on the script thread.
// lock_ guards functions, spare_ and bParseFunctions, and connection_,
// which only the script thread changes (under lock_) and so reads without
// it. It is held only to append, to hand on a read's records, to take or
// give back a batch or to change or stamp a connection number, never while
// a callback runs; it is always taken after a connection lock, never before
// one. staged_[n] belongs to slot n + 1's listener, which touches it only
// with its connection lock held, and to endConnection once that listener
// can queue nothing more.
#pragma once

#include "../irc/EventSink.h"
#include "Slots.h"
#include "amx.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One event as the parser reported it.
struct EventRecord {
    enum Type { kMessage, kJoin, kPart, kKick, kNick, kNotice, kAction, kDisconnect, kReconnect };
    static constexpr int kMaxTexts = 4;
    static constexpr std::size_t kInlineTexts = 160;  // most events' texts fit: no allocation for them

    EventRecord() { inline_[0] = '\0'; }  // every text "" until setTexts; the rest of inline_ stays unwritten

    int slot = 0;
    std::uint32_t connection = 0;  // the slot's connection number when the record was queued
    Type type = kMessage;

    // The event's strings in callback order after the slot: target, sender
    // and text of a message, notice or action; channel and nick of a join
    // or part; channel, nick, kicker and reason of a kick; old and new nick;
    // the reason of a lost connection; none for a reconnect. One that the
    // event does not have is "".
    const char* text(int i) const { return buffer() + start_[i]; }
    char* text(int i) { return buffer() + start_[i]; }
    // Keeps the texts given (at most kMaxTexts), each up to its first 0x01
    // byte; null keeps "".
    void setTexts(std::initializer_list<const char*> texts);

private:
    const char* buffer() const { return heap_ ? heap_.get() : inline_; }
    char* buffer() { return heap_ ? heap_.get() : inline_; }

    // The strings end to end, each with its terminating 0, in inline_ or,
    // when they do not fit there, in heap_; an offset stays true when the
    // record is moved.
    std::uint32_t start_[kMaxTexts] = {};
    std::unique_ptr<char[]> heap_;
    char inline_[kInlineTexts];
};

class EventQueue final : public EventSink {
public:
    EventQueue() = default;
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // The producers: one record each. A string ends at its first 0x01 byte,
    // as scripts have always received it (a CTCP text arrives empty).
    void OnPrivMsg(int slot, const char* target, const char* sender, const char* text) override;
    void OnUserJoin(int slot, const char* channel, const char* nick) override;
    void OnUserPart(int slot, const char* channel, const char* nick) override;
    void OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) override;
    void OnUserNick(int slot, const char* oldnick, const char* newnick) override;
    void OnNotice(int slot, const char* target, const char* sender, const char* text) override;
    void OnAction(int slot, const char* target, const char* sender, const char* text) override;
    void OnDisconnect(int slot, const char* reason) override;
    void OnReconnect(int slot) override;
    // Between these, the slot's records collect without the lock; endRead
    // queues them all at once, stamped, in their order.
    void beginRead(int slot) override;
    void endRead(int slot) override;

    // Every queued record, in queue order, leaving the queue empty.
    std::vector<EventRecord> take();
    // A batch that take() gave and that has been delivered: its storage
    // holds the next records, so that appending allocates nothing.
    void giveBack(std::vector<EventRecord>&& batch);
    // The slot's connection has ended: its records, queued or already
    // taken by a drain, are no longer current. Call once its listener can
    // queue nothing more.
    void endConnection(int slot);
    // False for a record of a connection that has ended.
    bool isCurrent(const EventRecord& record);

private:
    void append(int slot, EventRecord::Type type, std::initializer_list<const char*> texts);
    std::uint32_t* connectionOf(int slot);

    struct Staging {
        std::vector<EventRecord> records;  // the current read's, oldest first
        bool open = false;                 // between beginRead and endRead
    };
    Staging* stagingOf(int slot);

    std::mutex lock_;
    static constexpr std::size_t kKeptCapacity = 1024;  // records; a larger batch's storage is not kept

    std::vector<EventRecord> functions;  // the queued records, oldest first
    std::vector<EventRecord> spare_;     // empty; its storage becomes the next functions
    bool bParseFunctions = false;        // functions holds records
    std::uint32_t connection_[kSlotCount] = {};  // per slot: how many of its connections have ended
    Staging staged_[kSlotCount];                 // per slot: see the threads above
};

extern EventQueue eventQueue;

// Drains the queue on the script thread and runs the callbacks.
void ParseBuffer();
cell n_EventPoll(AMX* amx, const cell* params);

// The deliverers: run the callback of one record in the callback script.
// OnPrivMsgEx rewrites the text in place: a '%' reaches the script as '#'.
void OnPrivMsgEx(int slot, const char* target, const char* sender, char* text);
void OnUserJoinEx(int slot, const char* channel, const char* nick);
void OnUserPartEx(int slot, const char* channel, const char* nick);
void OnUserKickEx(int slot, const char* channel, const char* nick, const char* by, const char* reason);
void OnUserNickEx(int slot, const char* oldnick, const char* newnick);
void OnNoticeEx(int slot, const char* target, const char* sender, const char* text);
void OnActionEx(int slot, const char* target, const char* sender, const char* text);
// A host-log line, then ircOnDisconnect when the script has one.
void OnDisconnectEx(int slot, const char* reason);
// A host-log line with the address it uses, then ircOnConnect again, for a
// connection that came back.
void OnReconnectEx(int slot);
