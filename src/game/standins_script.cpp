// standins_script.cpp -- the tests and handlers of the level scripts that
// belong to later components (cars, items, creatures, movers, cameras,
// rules, interfaces, sound sequences, online play): each stands in under its real name until its
// component exists, answering as if nothing in the world matched.
#include "component_watch.h"
#include "components.h"
#include "trigger.h"

s32 Port_OnlineHoldRoundComplete(u32 number) { return s32(WatchAnswer("online holds the round", 0, number)); }
void Port_OnlineRoundReset() { WatchCall("Port_OnlineRoundReset"); }
