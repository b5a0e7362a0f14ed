#include "EventQueue.h"

#include "HostLog.h"
#include "ScriptArgs.h"
#include "Slots.h"

#include <cstring>

namespace {

// The text up to its first 0x01 byte; "" for null.
std::string fieldText(const char* text) {
    if (text == nullptr) return std::string();
    const char* end = std::strchr(text, '\x01');
    return end ? std::string(text, end) : std::string(text);
}

void deliver(const EventRecord& record) {
    const std::string* text = record.text;
    switch (record.type) {
    case EventRecord::kMessage:
        OnPrivMsgEx(record.slot, text[0].c_str(), text[1].c_str(), text[2].c_str());
        break;
    case EventRecord::kJoin:
        OnUserJoinEx(record.slot, text[0].c_str(), text[1].c_str());
        break;
    case EventRecord::kPart:
        OnUserPartEx(record.slot, text[0].c_str(), text[1].c_str());
        break;
    case EventRecord::kKick:
        OnUserKickEx(record.slot, text[0].c_str(), text[1].c_str(), text[2].c_str(), text[3].c_str());
        break;
    case EventRecord::kNick:
        OnUserNickEx(record.slot, text[0].c_str(), text[1].c_str());
        break;
    case EventRecord::kNotice:
        OnNoticeEx(record.slot, text[0].c_str(), text[1].c_str(), text[2].c_str());
        break;
    case EventRecord::kAction:
        OnActionEx(record.slot, text[0].c_str(), text[1].c_str(), text[2].c_str());
        break;
    case EventRecord::kDisconnect:
        OnDisconnectEx(record.slot, text[0].c_str());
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

void EventQueue::append(int slot, EventRecord::Type type, std::initializer_list<const char*> texts) {
    EventRecord record;
    record.slot = slot;
    record.type = type;
    int i = 0;
    for (const char* text : texts) {
        if (i < EventRecord::kMaxTexts) record.text[i++] = fieldText(text);
    }
    std::lock_guard<std::mutex> hold(lock_);
    if (const std::uint32_t* connection = connectionOf(slot)) record.connection = *connection;
    functions.push_back(std::move(record));
    bParseFunctions = true;
}

std::uint32_t* EventQueue::connectionOf(int slot) {
    return slot >= 1 && slot <= kSlotCount ? &connection_[slot - 1] : nullptr;
}

std::vector<EventRecord> EventQueue::take() {
    std::vector<EventRecord> batch;
    std::lock_guard<std::mutex> hold(lock_);
    if (!bParseFunctions) return batch;
    batch.swap(functions);
    bParseFunctions = false;
    return batch;
}

void EventQueue::endConnection(int slot) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::uint32_t* connection = connectionOf(slot)) ++*connection;
}

// No lock: connection_ changes only on this thread.
bool EventQueue::isCurrent(const EventRecord& record) {
    const std::uint32_t* connection = connectionOf(record.slot);
    return connection == nullptr || *connection == record.connection;
}

// A callback may end a connection (ircDisconnect): each record is checked
// just before it is delivered, not once for the batch.
void ParseBuffer() {
    const std::vector<EventRecord> batch = eventQueue.take();
    for (const EventRecord& record : batch) {  // no lock held while a callback runs
        if (eventQueue.isCurrent(record)) deliver(record);
    }
}

cell n_EventPoll(AMX*, const cell*) {
    ParseBuffer();
    reportAllSendDrops();
    return 0;
}

void OnPrivMsgEx(int slot, const char* target, const char* sender, const char* text) {
    PublicCall call(pAMX, "ircOnUserSay");
    if (!call.found()) return;
    hostLog("Found ircOnUserSay!\n");
    std::string shown(text);
    for (char& c : shown) {
        if (c == '%') c = '#';
    }
    call.pushString(shown.c_str());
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
    hostLog("*** Connection %i is back", slot);
    runTextCallback("ircOnConnect", slot, {});
}
