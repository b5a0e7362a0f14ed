/*
 * Carries IRC events from where they are raised to the script's callbacks. Each event's texts are
 * copied into a record. During a slot's read the records gather in that slot's staging without a
 * lock, and endRead moves them to the shared queue under lock_; outside a read an event is queued
 * at once. A poll takes the whole queue as one batch, delivers the records that still belong to
 * their slot's current connection, and gives the storage back for reuse. Ending a connection
 * changes its slot's number, which makes its queued records stale.
 */
#include "EventQueue.h"

#include "HostLog.h"
#include "ScriptArgs.h"
#include "Slots.h"

#include <algorithm>
#include <iterator>
#include <cstring>

namespace {

// The length of the text up to its first 0x01 byte; 0 for null. One scan.
std::size_t fieldLength(const char* text) { return text != nullptr ? std::strcspn(text, "\x01") : 0; }

// The text indexes follow the order in which the On... methods pass their texts to append. A type
// without a case here would be dropped silently.
void deliver(EventRecord& record) {
    switch (record.type) {
    case EventRecord::kMessage:
        OnPrivMsgEx(record.slot, record.text(0), record.text(1), record.text(2));
        break;
    case EventRecord::kJoin:
        OnUserJoinEx(record.slot, record.text(0), record.text(1));
        break;
    case EventRecord::kPart:
        OnUserPartEx(record.slot, record.text(0), record.text(1));
        break;
    case EventRecord::kKick:
        OnUserKickEx(record.slot, record.text(0), record.text(1), record.text(2), record.text(3));
        break;
    case EventRecord::kNick:
        OnUserNickEx(record.slot, record.text(0), record.text(1));
        break;
    case EventRecord::kNotice:
        OnNoticeEx(record.slot, record.text(0), record.text(1), record.text(2));
        break;
    case EventRecord::kAction:
        OnActionEx(record.slot, record.text(0), record.text(1), record.text(2));
        break;
    case EventRecord::kDisconnect:
        OnDisconnectEx(record.slot, record.text(0));
        break;
    case EventRecord::kReconnect:
        OnReconnectEx(record.slot);
        break;
    }
}

// Runs a callback whose arguments are the slot and texts: the texts pushed
// last first, then the slot.
void runTextCallback(const char* name, int slot, std::initializer_list<const char*> texts) {
    PublicCall call(pAMX, name);
    if (!call.found()) return;
    // Steps back before each push, so the first text is pushed last and an empty list pushes
    // nothing.
    for (auto text = texts.end(); text != texts.begin();) call.pushString(*--text);
    call.pushNumber(slot);
    call.exec();
}

}  // namespace

void EventQueue::OnPrivMsg(int slot, const char* target, const char* sender, const char* text) {
    append(slot, EventRecord::kMessage, {target, sender, text});
}

void EventQueue::OnUserJoin(int slot, const char* channel, const char* nick) {
    append(slot, EventRecord::kJoin, {channel, nick});
}

void EventQueue::OnUserPart(int slot, const char* channel, const char* nick) {
    append(slot, EventRecord::kPart, {channel, nick});
}

void EventQueue::OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) {
    append(slot, EventRecord::kKick, {channel, nick, by, reason});
}

void EventQueue::OnUserNick(int slot, const char* oldnick, const char* newnick) {
    append(slot, EventRecord::kNick, {oldnick, newnick});
}

void EventQueue::OnNotice(int slot, const char* target, const char* sender, const char* text) {
    append(slot, EventRecord::kNotice, {target, sender, text});
}

void EventQueue::OnAction(int slot, const char* target, const char* sender, const char* text) {
    append(slot, EventRecord::kAction, {target, sender, text});
}

void EventQueue::OnDisconnect(int slot, const char* reason) { append(slot, EventRecord::kDisconnect, {reason}); }

void EventQueue::OnReconnect(int slot) { append(slot, EventRecord::kReconnect, {}); }

// Staging is used without the lock, so beginRead, the events and endRead of one slot must not
// overlap on different threads. A slot out of range has no staging and is queued directly.
void EventQueue::append(int slot, EventRecord::Type type, std::initializer_list<const char*> texts) {
    Staging* staging = stagingOf(slot);
    const bool staged = staging != nullptr && staging->open;  // endRead queues it
    EventRecord unstaged;
    EventRecord& record = staged ? staging->records.emplace_back() : unstaged;
    record.slot = slot;
    record.type = type;
    record.setTexts(texts);
    if (staged) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Stamped under lock_, because endConnection changes the number under it.
    if (const std::uint32_t* connection = connectionOf(slot)) record.connection = *connection;
    functions.push_back(std::move(record));
    bParseFunctions = true;
}

// Lays the texts end to end in one block, each cut at its first 0x01 byte and closed by a 0. "#a"
// and "bob" need 1 + 3 + 4 = 8 bytes: they start at 0 and 3, and the texts not given all start at
// 7, the final 0, so they read as empty.
void EventRecord::setTexts(std::initializer_list<const char*> texts) {
    const char* const* text = texts.begin();
    const std::size_t given = std::min<std::size_t>(texts.size(), kMaxTexts);
    std::size_t length[kMaxTexts];
    std::size_t total = 1;  // and one 0 for the texts not given
    for (std::size_t i = 0; i < given; ++i) {
        length[i] = fieldLength(text[i]);
        total += length[i] + 1;
    }
    // Allocates only when the texts outgrow the inline space; reset also frees an earlier block.
    // It must come before buffer() is asked where to write.
    heap_.reset(total > kInlineTexts ? new char[total] : nullptr);
    char* to = buffer();
    std::size_t at = 0;
    for (std::size_t i = 0; i < given; ++i) {
        start_[i] = static_cast<std::uint32_t>(at);
        std::memcpy(to + at, text[i], length[i]);
        at += length[i];
        to[at++] = '\0';
    }
    to[at] = '\0';
    for (std::size_t i = given; i < kMaxTexts; ++i) start_[i] = static_cast<std::uint32_t>(at);
}

// Slots count from 1, so slot 1 uses element 0; any slot outside 1 to kSlotCount gives null.
std::uint32_t* EventQueue::connectionOf(int slot) {
    return slot >= 1 && slot <= kSlotCount ? &connection_[slot - 1] : nullptr;
}

EventQueue::Staging* EventQueue::stagingOf(int slot) {
    return slot >= 1 && slot <= kSlotCount ? &staged_[slot - 1] : nullptr;
}

void EventQueue::beginRead(int slot) {
    if (Staging* staging = stagingOf(slot)) staging->open = true;
}

void EventQueue::endRead(int slot) {
    Staging* staging = stagingOf(slot);
    if (staging == nullptr) return;
    staging->open = false;
    std::vector<EventRecord>& records = staging->records;
    if (records.empty()) return;
    std::lock_guard<std::mutex> hold(lock_);
    // Staged records get their connection number only here, all under the same lock, so one read's
    // events carry one number.
    for (EventRecord& record : records) record.connection = connection_[slot - 1];
    // Swapping costs nothing per record, but is right only while the queue is empty: otherwise it
    // would put older events back into staging. Otherwise the records are moved behind the queued
    // ones, which keeps their order.
    if (functions.empty() && functions.capacity() <= records.capacity()) {
        functions.swap(records);  // the queue's smaller empty storage stays for the next read
    } else {
        functions.insert(functions.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
        records.clear();
    }
    bParseFunctions = true;
}

std::vector<EventRecord> EventQueue::take() {
    std::vector<EventRecord> batch;
    std::lock_guard<std::mutex> hold(lock_);
    if (!bParseFunctions) return batch;
    // The batch leaves with the queue's storage, and the queue goes on with the spare one. Both
    // are swaps, so the lock is held only briefly, however long the batch.
    batch.swap(functions);
    functions.swap(spare_);
    bParseFunctions = false;
    return batch;
}

void EventQueue::giveBack(std::vector<EventRecord>&& batch) {
    if (batch.capacity() > kKeptCapacity) return;  // a burst's memory goes back to the system
    // Clearing before the lock is taken frees the records' heap texts without holding up threads
    // that queue events.
    batch.clear();
    std::lock_guard<std::mutex> hold(lock_);
    // Keeps the larger of the two storages; the smaller one stays in the caller's vector and is
    // freed with it.
    if (batch.capacity() > spare_.capacity()) spare_.swap(batch);
}

// The slot's staging is reset without the lock, so no read of that slot may be running. Records
// queued under number 4 no longer match once it is 5, and isCurrent then rejects them.
void EventQueue::endConnection(int slot) {
    if (Staging* staging = stagingOf(slot)) *staging = Staging();  // a read cut short leaves nothing behind
    std::lock_guard<std::mutex> hold(lock_);
    if (std::uint32_t* connection = connectionOf(slot)) ++*connection;
}

// No lock: connection_ changes only on this thread.
bool EventQueue::isCurrent(const EventRecord& record) {
    const std::uint32_t* connection = connectionOf(record.slot);
    // A slot out of range has no number to compare, so its records count as current.
    return connection == nullptr || *connection == record.connection;
}

// A callback may end a connection (ircDisconnect): each record is checked
// just before it is delivered, not once for the batch.
void ParseBuffer() {
    // Events queued while the callbacks run are not in this batch; they wait for the next call.
    std::vector<EventRecord> batch = eventQueue.take();
    for (EventRecord& record : batch) {  // no lock held while a callback runs
        if (eventQueue.isCurrent(record)) deliver(record);
    }
    eventQueue.giveBack(std::move(batch));
}

cell n_EventPoll(AMX*, const cell*) {
    ParseBuffer();
    reportAllSendDrops();
    return 0;
}

void OnPrivMsgEx(int slot, const char* target, const char* sender, char* text) {
    PublicCall call(pAMX, "ircOnUserSay");
    if (!call.found()) return;
    hostLogText("Found ircOnUserSay!\n");
    // Edits the record's own copy in place, which is why text is not const: "100% sure" reaches
    // the script as "100# sure".
    for (char* c = std::strchr(text, '%'); c != nullptr; c = std::strchr(c + 1, '%')) *c = '#';
    // Pushed last argument first, as in runTextCallback: the script's order is slot, target,
    // sender, text.
    call.pushString(text);
    call.pushString(sender);
    call.pushString(target);
    call.pushNumber(slot);
    call.exec();
}

void OnUserJoinEx(int slot, const char* channel, const char* nick) {
    runTextCallback("ircOnUserJoin", slot, {channel, nick});
}

void OnUserPartEx(int slot, const char* channel, const char* nick) {
    runTextCallback("ircOnUserPart", slot, {channel, nick});
}

void OnUserKickEx(int slot, const char* channel, const char* nick, const char* by, const char* reason) {
    runTextCallback("ircOnUserKick", slot, {channel, nick, by, reason});
}

void OnUserNickEx(int slot, const char* oldnick, const char* newnick) {
    runTextCallback("ircOnUserNick", slot, {oldnick, newnick});
}

void OnNoticeEx(int slot, const char* target, const char* sender, const char* text) {
    runTextCallback("ircOnNotice", slot, {target, sender, text});
}

void OnActionEx(int slot, const char* target, const char* sender, const char* text) {
    runTextCallback("ircOnAction", slot, {target, sender, text});
}

void OnDisconnectEx(int slot, const char* reason) {
    hostLog("*** Connection %i lost: %s", slot, reason);
    runTextCallback("ircOnDisconnect", slot, {reason});
}

void OnReconnectEx(int slot) {
    // The peer is looked up at delivery, not when the event was queued. The slot is used as an
    // index here, so it must be a valid one.
    hostLog("*** Connection %i is back, uses %s", slot, velk_conn[slot - 1].peer().c_str());
    runTextCallback("ircOnConnect", slot, {});
}
