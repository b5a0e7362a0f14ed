// EventSink: where a connection's parser hands the events it finds. The
// plugin's event queue implements it. Called on the listener thread with
// the connection lock held; an implementation takes no connection lock and
// returns quickly. The texts are valid only during the call.
#pragma once

class EventSink {
public:
    virtual void OnPrivMsg(int slot, const char* target, const char* sender, const char* text) = 0;
    virtual void OnUserJoin(int slot, const char* channel, const char* nick) = 0;
    virtual void OnUserPart(int slot, const char* channel, const char* nick) = 0;
    virtual void OnUserKick(int slot, const char* channel, const char* nick, const char* by, const char* reason) = 0;
    virtual void OnUserNick(int slot, const char* oldnick, const char* newnick) = 0;
    virtual void OnNotice(int slot, const char* target, const char* sender, const char* text) = 0;
    virtual void OnAction(int slot, const char* target, const char* sender, const char* text) = 0;
    // The connection was lost (not by the script's own disconnect): once per
    // loss, with why; and the welcome of a connection that came back.
    virtual void OnDisconnect(int slot, const char* reason) = 0;
    virtual void OnReconnect(int slot) = 0;
    // The parser brackets each received chunk with these. A sink may hold
    // the chunk's events until endRead, which hands them on in their order;
    // the chunk's traces are written by then.
    virtual void beginRead(int /*slot*/) {}
    virtual void endRead(int /*slot*/) {}

protected:
    ~EventSink() = default;
};
