// IRC: the channel registry and its nick lists. Every function here runs
// under the connection lock that its caller holds.
#include "IRC.h"

#include <cstring>

namespace {

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void lowercase(char* text) {
    for (char* p = text; *p != '\0'; ++p) *p = lowerAscii(*p);
}

const NickList kNoNicks;

}  // namespace

bool IRC::equal(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

int IRC::GetChanIndex(char* channel) {
    if (!features_.isChannel(channel) || std::strchr(channel, ' ') != nullptr) return -1;
    if (!server.channels.empty()) lowercase(channel);
    const int index = findChannel(channel);
    if (index == -1) traces_.add("GetChanIndex: channel ", channel, " not found");
    return index;
}

int IRC::findChannel(const char* channel) const {
    for (std::size_t i = 0; i < server.channels.size(); ++i) {
        if (features_.sameName(server.channels[i].c_str(), channel)) return static_cast<int>(i + 1);
    }
    return -1;
}

const char* IRC::GetChanName(int n) const {
    if (n < 1 || static_cast<std::size_t>(n) > server.channels.size()) return nullptr;
    return server.channels[static_cast<std::size_t>(n) - 1].c_str();
}

void IRC::SaveChannel(char* channel) {
    lowercase(channel);
    if (server.channels.size() < kMaxChannels) {
        server.channels.emplace_back(channel);
        server.playerlist.resize(server.channels.size() + 1);
        return;
    }
    for (std::size_t i = 1; i < server.playerlist.size(); ++i) {
        if (server.playerlist[i].joined) continue;
        server.channels[i - 1] = channel;  // the place of a channel the bot has left
        leaveChannel(server.playerlist[i]);
        return;
    }
    traces_.add("*** channel ", channel, " not kept: ", std::to_string(kMaxChannels), " channels joined\n");
}

std::size_t IRC::roomForNicks() const {
    std::size_t listed = 0;
    for (const ChannelData& channel : server.playerlist) listed += channel.nicks.members().size();
    return listed < kMaxListedNicks ? kMaxListedNicks - listed : 0;
}

void IRC::AppendPlayerlist(int index, const char* nick) {
    if (index < 1 || static_cast<std::size_t>(index) >= server.playerlist.size()) return;
    server.playerlist[static_cast<std::size_t>(index)].nicks.addListed(nick, features_);
}

const NickList& IRC::nicks(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) >= server.playerlist.size()) return kNoNicks;
    return server.playerlist[static_cast<std::size_t>(index)].nicks;
}

void IRC::syncplayerlist(char* channel) {
    const int index = GetChanIndex(channel);
    if (index != -1) askRefresh(index);
}

void IRC::askRefresh(int index) {
    if (server.playerlist[static_cast<std::size_t>(index)].refresh.ask(now())) sendRefresh(index);
}

void IRC::sendRefresh(int index) {
    server.playerlist[static_cast<std::size_t>(index)].refresh.sent(now());
    sendOrHold(OutboundLine(OutboundLine::kUnbounded).text("NAMES ").arg(GetChanName(index)).finish());
}

// Kept requests whose window has passed; runs at every read.
void IRC::sendDueRefreshes() {
    bool anyWanted = false;
    for (const ChannelData& channel : server.playerlist) anyWanted = anyWanted || channel.refresh.wanted();
    if (!anyWanted) return;
    const std::chrono::steady_clock::time_point time = now();
    for (std::size_t i = 1; i < server.playerlist.size(); ++i) {
        ChannelData& channel = server.playerlist[i];
        if (channel.refresh.due(time)) sendRefresh(static_cast<int>(i));
    }
}

std::string IRC::getuserlevel(int index, char* nick) {
    const NickList& list = nicks(index);
    if (nick == nullptr || list.empty()) return "-";
    lowercase(nick);
    const char status = list.highestStatus(nick, features_);
    return status != '\0' ? std::string(1, status) : "-";
}

void IRC::setClock(ClockSource clock) {
    std::lock_guard<std::recursive_mutex> hold(connLock);
    clock_ = std::move(clock);
}

ChannelData* IRC::joinedChannel(char* channel) {
    const int index = GetChanIndex(channel);
    if (index == -1) return nullptr;
    ChannelData& data = server.playerlist[static_cast<std::size_t>(index)];
    return data.joined ? &data : nullptr;
}

void IRC::leaveChannel(ChannelData& channel) {
    channel.joined = false;
    channel.listKnown = false;
    channel.nicks.clear();
    channel.refresh = NamesRefresh();
}
