// component_watch.cpp -- where the components' entry-point reports go in the
// game: nowhere. Weak, so that a test program that records them links its own.
#include "component_watch.h"

__attribute__((weak)) void ComponentWatch_Call(const char*, const char*, const s64*, u32) {}
__attribute__((weak)) void ComponentWatch_Fact(const char*, s64, s64, const void*) {}
