// IRC: the channel registry and its nick lists. Every function here runs
// under the connection lock that its caller holds.
#include "IRC.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lowercase(char* text) {
    for (char* p = text; *p != '\0'; ++p) *p = lowerAscii(*p);
}

// Status characters a NAMES reply may put before a nick, in test order.
bool isStatusChar(char c) { return c != '\0' && std::strchr("@~+%&", c) != nullptr; }

// entry and nick equal when ASCII letters are lowercased; nick is lowercase already.
bool equalsLowercased(const char* entry, const char* nick) {
    for (; *entry != '\0' && *nick != '\0'; ++entry, ++nick) {
        if (lowerAscii(*entry) != *nick) return false;
    }
    return *entry == *nick;
}

const std::vector<std::string> kNoNicks;

}  // namespace

bool IRC::equal(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

int IRC::GetChanIndex(char* channel) {
    if (channel == nullptr || channel[0] != '#' || std::strchr(channel, ' ') != nullptr) return -1;
    if (!server.channels.empty()) lowercase(channel);
    for (std::size_t i = 0; i < server.channels.size(); ++i) {
        if (server.channels[i] == channel) return static_cast<int>(i + 1);
    }
    std::printf("GetChanIndex: channel %s not found", channel);
    return -1;
}

const char* IRC::GetChanName(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > server.channels.size()) return nullptr;
    return server.channels[static_cast<std::size_t>(n) - 1].c_str();
}

void IRC::SaveChannel(char* channel) {
    lowercase(channel);
    server.channels.emplace_back(channel);
    server.playerlist.resize(server.channels.size() + 1);
}

void IRC::enterChannel(const char* channel) {
    std::string name(channel);
    lowercase(&name[0]);
    std::vector<std::string>& joined = server.joinedNow;
    if (std::find(joined.begin(), joined.end(), name) == joined.end()) joined.push_back(std::move(name));
}

void IRC::leaveChannel(const char* channel) {
    std::string name(channel);
    lowercase(&name[0]);
    std::vector<std::string>& joined = server.joinedNow;
    joined.erase(std::remove(joined.begin(), joined.end(), name), joined.end());
}

void IRC::AppendPlayerlist(int index, const char* nick) {
    if (index < 1 || static_cast<std::size_t>(index) >= server.playerlist.size()) return;
    server.playerlist[static_cast<std::size_t>(index)].emplace_back(nick);
}

const std::vector<std::string>& IRC::nickList(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) >= server.playerlist.size()) return kNoNicks;
    return server.playerlist[static_cast<std::size_t>(index)];
}

void IRC::syncplayerlist(char* channel) {
    const int index = GetChanIndex(channel);
    if (index == -1) return;
    const std::string line = OutboundLine(OutboundLine::kUnbounded).text("NAMES ").arg(channel).finish();
    server.playerlist[static_cast<std::size_t>(index)].clear();
    sendOrHold(line);
}

std::string IRC::getuserlevel(int index, char* nick) {
    const std::vector<std::string>& nicks = nickList(index);
    if (nick == nullptr || nicks.empty()) return "-";
    lowercase(nick);
    for (const std::string& entry : nicks) {
        const char* name = entry.c_str();
        const char status = isStatusChar(name[0]) ? name[0] : '\0';
        if (status != '\0') ++name;
        if (equalsLowercased(name, nick)) return status != '\0' ? std::string(1, status) : "-";
    }
    return "-";
}
