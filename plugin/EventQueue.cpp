#include "EventQueue.h"

#include "HostLog.h"
#include "ScriptArgs.h"
#include "Slots.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Appends one field: the text up to its first separator byte.
void addField(std::string& record, const char* text) {
    record += EventQueue::kFieldSeparator;
    if (text == nullptr) return;
    const char* end = std::strchr(text, EventQueue::kFieldSeparator);
    record.append(text, end ? static_cast<std::size_t>(end - text) : std::strlen(text));
}

std::string newRecord(int slot, EventQueue::EventType type) {
    std::string record;
    record.reserve(160);  // most records fit: one allocation per event
    record += std::to_string(slot);
    record += EventQueue::kFieldSeparator;
    record += static_cast<char>('0' + type);
    return record;
}

// The fields of a record, each at its own position.
struct RecordFields {
    static constexpr int kCount = 6;
    std::string field[kCount];

    explicit RecordFields(const std::string& record) {
        std::size_t start = 0;
        for (int i = 0; i < kCount && start <= record.size(); ++i) {
            const std::size_t end = record.find(EventQueue::kFieldSeparator, start);
            field[i] = record.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    int number(int i) const { return static_cast<int>(std::strtol(field[i].c_str(), nullptr, 10)); }
    const char* text(int i) const { return field[i].c_str(); }
};

void deliver(const std::string& record) {
    const RecordFields fields(record);
    const int slot = fields.number(0);
    switch (fields.number(1)) {
    case EventQueue::kMessage:
        OnPrivMsgEx(slot, fields.text(2), fields.text(3), fields.text(4));
        break;
    case EventQueue::kJoin:
        OnUserJoinEx(slot, fields.text(2), fields.text(3));
        break;
    case EventQueue::kPart:
        OnUserPartEx(slot, fields.text(2), fields.text(3));
        break;
    case EventQueue::kKick:
        OnUserKickEx(slot, fields.text(2), fields.text(3), fields.text(4), fields.text(5));
        break;
    case EventQueue::kNick:
        OnUserNickEx(slot, fields.text(2), fields.text(3));
        break;
    case EventQueue::kNotice:
        OnNoticeEx(slot, fields.text(2), fields.text(3), fields.text(4));
        break;
    case EventQueue::kAction:
        OnActionEx(slot, fields.text(2), fields.text(3), fields.text(4));
        break;
    default:
        break;
    }
}

// Runs a callback whose arguments are the slot and texts, the texts
// pushed last first and exactly as received.
void runTextCallback(const char* name, int slot, std::initializer_list<const char*> texts) {
    PublicCall call(pAMX, name);
    if (!call.found()) return;
    for (auto text = texts.end(); text != texts.begin();) call.pushString(*--text);
    call.pushNumber(slot);
    call.exec();
}

std::string textRecord(int slot, EventQueue::EventType type, std::initializer_list<const char*> texts) {
    std::string record = newRecord(slot, type);
    for (const char* text : texts) addField(record, text);
    return record;
}

}  // namespace

void EventQueue::OnPrivMsg(int slot, const char* target, const char* sender, const char* text) {
    std::string record = newRecord(slot, kMessage);
    addField(record, target);
    addField(record, sender);
    addField(record, text);
    append(std::move(record));
}

void EventQueue::OnUserJoin(int slot, const char* channel, const char* nick) {
    std::string record = newRecord(slot, kJoin);
    addField(record, channel);
    addField(record, nick);
    append(std::move(record));
}

void EventQueue::OnUserPart(int slot, const char* channel, const char* nick) {
    std::string record = newRecord(slot, kPart);
    addField(record, channel);
    addField(record, nick);
    append(std::move(record));
}

void EventQueue::OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) {
    append(textRecord(slot, kKick, {channel, nick, by, reason}));
}

void EventQueue::OnUserNick(int slot, const char* oldnick, const char* newnick) {
    append(textRecord(slot, kNick, {oldnick, newnick}));
}

void EventQueue::OnNotice(int slot, const char* target, const char* sender, const char* text) {
    append(textRecord(slot, kNotice, {target, sender, text}));
}

void EventQueue::OnAction(int slot, const char* target, const char* sender, const char* text) {
    append(textRecord(slot, kAction, {target, sender, text}));
}

void EventQueue::append(std::string record) {
    std::lock_guard<std::mutex> hold(lock_);
    functions.push_back(std::move(record));
    bParseFunctions = true;
}

std::vector<std::string> EventQueue::take() {
    std::vector<std::string> batch;
    std::lock_guard<std::mutex> hold(lock_);
    if (!bParseFunctions) return batch;
    batch.swap(functions);
    bParseFunctions = false;
    return batch;
}

void ParseBuffer() {
    const std::vector<std::string> batch = eventQueue.take();
    for (const std::string& record : batch) deliver(record);  // no lock held here
}

cell n_EventPoll(AMX*, const cell*) {
    ParseBuffer();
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
