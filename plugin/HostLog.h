// HostLog: the host's log, for lines meant for the server's operator.
// Script thread only. Formats with the plugin's own format and hands the
// host the finished text, so no outside text ever reaches the host as a
// format. Nothing is logged before Load has stored the log function.
#pragma once

#include "amx.h"

extern logprintf_t logprintf;

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void hostLog(const char* format, ...);

// A fixed text, handed to the host as it is: no formatting on the way.
void hostLogText(const char* text);
