// saves_switch.cpp -- the save store's test switch as the test sets it.
#include "saves_switch.h"

#include <atomic>

#include "port_saves.h"

namespace {
std::atomic<int> s_on{0};
} // namespace

void Port_SavesTestFailAfterTemp(int on)
{
    s_on = on ? 1 : 0;
}

int Port_SavesStopAfterTemp()
{
    return s_on.load();
}
