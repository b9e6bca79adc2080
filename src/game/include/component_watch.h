// component_watch.h -- a window on the entry points of the components that
// come later. The game never opens it (the pointer stays null, so each entry
// costs one test of it); a program that opens it hears each call with the
// arguments that tell calls apart, and may give the answers the stand-ins
// would otherwise choose. A component that replaces its stand-in keeps the
// same one-line report at its entry points.
#pragma once

#include <initializer_list>

#include "port.h"

struct ComponentWatch {
    /** A call of `name`: `text` (or null) and `shown` are the arguments its written form shows. */
    void (*call)(const char* name, const char* text, const s64* shown, u32 shownCount);
    /** Something the stand-ins did that is not a call of theirs: `what` with two numbers and a record. */
    void (*fact)(const char* what, s64 a, s64 b, const void* data);
    /** The answer to `question` about (a, b), in place of `fallback`. */
    s64 (*answer)(const char* question, s64 a, s64 b, s64 fallback);
};

extern const ComponentWatch* g_componentWatch;

inline void WatchCall(const char* name)
{
    if (const ComponentWatch* w = g_componentWatch)
        w->call(name, nullptr, nullptr, 0);
}
inline void WatchCall(const char* name, const char* text)
{
    if (const ComponentWatch* w = g_componentWatch)
        w->call(name, text ? text : "", nullptr, 0);
}
inline void WatchCall(const char* name, std::initializer_list<s64> shown, const char* text = nullptr)
{
    if (const ComponentWatch* w = g_componentWatch)
        w->call(name, text, shown.begin(), u32(shown.size()));
}
inline void WatchFact(const char* what, s64 a, s64 b = 0, const void* data = nullptr)
{
    if (const ComponentWatch* w = g_componentWatch)
        w->fact(what, a, b, data);
}
inline s64 WatchAnswer(const char* question, s64 fallback, s64 a = 0, s64 b = 0)
{
    if (const ComponentWatch* w = g_componentWatch)
        return w->answer(question, a, b, fallback);
    return fallback;
}
