// component_watch.h -- the one-line report each component gives at its entry
// points: the call's name and the arguments that tell calls apart, and the
// records some calls are handed. The game hears none of it (the reports go to
// the empty functions of component_watch.cpp); a test program links its own
// in their place and checks what the game handed each component.
#pragma once

#include <initializer_list>

#include "port.h"

/** A call of `name`: `text` (or null) and `shown` are the arguments its written form shows. Weak: a test links its own. */
void ComponentWatch_Call(const char* name, const char* text, const s64* shown, u32 shownCount);
/** A record or fact beside a call: `what` with two numbers and a record. Weak: a test links its own. */
void ComponentWatch_Fact(const char* what, s64 a, s64 b, const void* data);

inline void WatchCall(const char* name) { ComponentWatch_Call(name, nullptr, nullptr, 0); }
inline void WatchCall(const char* name, const char* text) { ComponentWatch_Call(name, text ? text : "", nullptr, 0); }
inline void WatchCall(const char* name, std::initializer_list<s64> shown, const char* text = nullptr)
{
    ComponentWatch_Call(name, text, shown.begin(), u32(shown.size()));
}
inline void WatchFact(const char* what, s64 a, s64 b = 0, const void* data = nullptr)
{
    ComponentWatch_Fact(what, a, b, data);
}
