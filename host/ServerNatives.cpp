/*
 * Gives a script natives for output, string comparing and appending, and timers, with bodies that
 * read their arguments from the parameter cells. The constructor registers them and stores this
 * object as the script's host data; a call goes through a small template function that gets the
 * object back from the program pointer. The timer natives only edit one list, which nextDue
 * searches and fireDue runs. A public run by fireDue can set or kill timers, so that list may
 * change between two runs.
 */
#include "ServerNatives.h"

#include "ScriptText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <utility>

namespace host {

namespace {

ServerNatives& serverOf(Embryo_Program* program) {
    return *static_cast<ServerNatives*>(EmbryoScript::of(program)->hostData());
}

// One instantiation per member function gives a plain function the interpreter can call, with the
// member fixed at compile time.
template <cell (ServerNatives::*Body)(Embryo_Cell*)>
Embryo_Cell native(Embryo_Program* program, Embryo_Cell* params) {
    return (serverOf(program).*Body)(params);
}

// The number of arguments a native got.
cell argCount(const Embryo_Cell* params) { return params[0] / static_cast<cell>(sizeof(cell)); }

int fold(int c, bool ignoreCase) { return ignoreCase ? std::tolower(static_cast<unsigned char>(c)) : c; }

}  // namespace

ServerNatives::ServerNatives(EmbryoScript& script, PrintLine printLine)
    : script_(script), printLine_(std::move(printLine)) {
    // The natives reach this object by the stored pointer, so it must outlive the script's last
    // run.
    script_.setHostData(this);
    script_.addNative("print", &native<&ServerNatives::print>);
    script_.addNative("host_printf", &native<&ServerNatives::printFormatted>);
    script_.addNative("SetTimer", &native<&ServerNatives::setTimer>);
    script_.addNative("KillTimer", &native<&ServerNatives::killTimer>);
    script_.addNative("host_strcmp", &native<&ServerNatives::compare>);
    script_.addNative("host_strcat", &native<&ServerNatives::append>);
}

cell ServerNatives::reference(cell address) {
    const cell* p = script_.cellAt(address);
    return p ? *p : 0;
}

cell ServerNatives::print(Embryo_Cell* params) {
    // params[0] counts bytes: with 4-byte cells, 8 means two arguments, in params[1] and
    // params[2].
    if (argCount(params) < 1) return 0;
    printLine_(script_.text(params[1]));
    return 0;
}

cell ServerNatives::printFormatted(Embryo_Cell* params) {
    const cell count = argCount(params);
    if (count < 1) return 0;
    const std::string format = script_.text(params[1]);
    std::string line;
    cell next = 2;  // the next argument
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const char conversion = i + 1 < format.size() ? format[i + 1] : '\0';
        // An unknown conversion prints its '%' here and its letter on the next turn, so "%q" comes
        // out as typed.
        if (c != '%' || std::string("dicsx%").find(conversion) == std::string::npos || conversion == '\0') {
            line += c;
            continue;
        }
        ++i;
        if (conversion == '%') {
            line += '%';
            continue;
        }
        // With the single value 7, "%d %d" prints "7 ".
        if (next > count) continue;  // no value left for it
        const cell address = params[next++];
        char number[16];
        switch (conversion) {
        // A string's argument is already the address of its text; the other conversions read one
        // cell through it.
        case 's': line += script_.text(address); break;
        case 'c': line += static_cast<char>(reference(address)); break;
        case 'x': std::snprintf(number, sizeof number, "%X", static_cast<unsigned>(reference(address))); line += number; break;
        default: line += std::to_string(reference(address)); break;
        }
    }
    printLine_(line);
    return 0;
}

cell ServerNatives::setTimer(Embryo_Cell* params) {
    if (argCount(params) < 3) return 0;
    const std::string name = script_.text(params[1]);
    int index = 0;
    if (script_.findPublic(name.c_str(), &index) != kAmxErrNone) {
        script_.fault("SetTimer of \"" + name + "\", which is no public of the script");
        return 0;
    }
    // At least 1 ms, so a repeating timer's due time moves forward.
    const std::chrono::milliseconds interval(std::max<cell>(params[2], 1));
    timers_.push_back(Timer{++lastTimerId_, name, interval, params[3] != 0, Clock::now() + interval});
    return lastTimerId_;
}

cell ServerNatives::killTimer(Embryo_Cell* params) {
    if (argCount(params) < 1) return 0;
    const auto before = timers_.size();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == params[1]; }),
                  timers_.end());
    return timers_.size() != before ? 1 : 0;
}

cell ServerNatives::compare(Embryo_Cell* params) {
    if (argCount(params) < 2) return 0;
    const bool ignoreCase = argCount(params) >= 3 && params[3] != 0;
    const cell length = argCount(params) >= 4 ? params[4] : std::numeric_limits<cell>::max();
    const std::string a = script_.text(params[1]), b = script_.text(params[2]);
    // A text that has ended reads as 0, so "ab" against "abc" gives -1, but 0 with a length of 2.
    // A negative length compares nothing.
    for (std::size_t i = 0; static_cast<long long>(i) < length; ++i) {
        const int ca = i < a.size() ? fold(a[i], ignoreCase) : 0;
        const int cb = i < b.size() ? fold(b[i], ignoreCase) : 0;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) break;
    }
    return 0;
}

cell ServerNatives::append(Embryo_Cell* params) {
    if (argCount(params) < 2) return 0;
    cell* dest = script_.cellAt(params[1]);
    if (dest == nullptr) return 0;
    const std::size_t room = std::min<std::size_t>(
        script_.cellsFrom(dest), argCount(params) >= 3 ? static_cast<std::size_t>(std::max<cell>(params[3], 0)) : 0);
    const std::string source = script_.text(params[2]);
    std::size_t length = scriptTextLength(dest, script_.cellsFrom(dest));
    if (room == 0 || length >= room) return static_cast<cell>(length);
    // One cell is kept for the ending 0: with room 6 and "abc" in dest, "xyz" adds "xy" and the
    // result is 5.
    for (std::size_t i = 0; i < source.size() && length + 1 < room; ++i) {
        dest[length++] = static_cast<unsigned char>(source[i]);
    }
    dest[length] = 0;
    return static_cast<cell>(length);
}

ServerNatives::Clock::time_point ServerNatives::nextDue() const {
    Clock::time_point due = Clock::time_point::max();
    for (const Timer& timer : timers_) due = std::min(due, timer.due);
    return due;
}

void ServerNatives::fireDue(Clock::time_point now) {
    std::vector<std::pair<Clock::time_point, cell>> due;
    for (const Timer& timer : timers_) {
        if (timer.due <= now) due.emplace_back(timer.due, timer.id);
    }
    // Equal due times fall back to the lower id, the timer set first.
    std::sort(due.begin(), due.end());
    for (const auto& entry : due) {
        // A timer run before this one may have killed it.
        const auto timer = std::find_if(timers_.begin(), timers_.end(),
                                        [&](const Timer& t) { return t.id == entry.second; });
        if (timer == timers_.end()) continue;
        // Copied because the timer may be erased before or during the run. The list is updated
        // first, so a repeating timer can kill itself.
        const std::string name = timer->publicName;
        if (timer->repeating) {
            // Missed runs collapse into one: a 100 ms timer due at 1000 and fired at 1350 is next
            // due at 1350, not 1100.
            timer->due = std::max(timer->due + timer->interval, now);
        } else {
            timers_.erase(timer);
        }
        script_.runPublic(name);
    }
}

}  // namespace host
