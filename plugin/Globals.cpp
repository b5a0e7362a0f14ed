// The plugin's global objects. They are defined together so that they are
// created in this order when the library is loaded (the five connection
// objects in slot order, then the event queue) and destroyed in the reverse
// order when it is unloaded (the queue first, then slots 5 down to 1).
#include "EventQueue.h"
#include "Slots.h"

IRC velk_conn[kSlotCount] = {IRC(eventQueue), IRC(eventQueue), IRC(eventQueue), IRC(eventQueue), IRC(eventQueue)};
EventQueue eventQueue;

bool bConn[kSlotCount] = {};
std::unique_ptr<XPThreads> ListenMessages[kSlotCount];
AMX* pAMX = nullptr;
