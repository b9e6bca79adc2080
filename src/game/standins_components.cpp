// standins_components.cpp -- the least of the later components that the
// states and the streaming call: each stands in under its real name until its
// component exists. Calls that matter to order are reported (component_watch.h);
// the frame callbacks are not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "components.h"
#include "game_states.h"
#include "interface_manager.h"
#include "time_handler.h"
#include "file_streaming.h"
#include "math3d.h"
#include "services.h"
#include "world.h"
#include "interface_manager.h"
#include "component_watch.h"
#include "thing_ops.h"
#include "start_shortcut.h"
#include "port_content.h"

void Port_OnlineLevelStarted() { WatchCall("Port_OnlineLevelStarted"); }
s32 Port_OnlineHolding() { WatchCall("Port_OnlineHolding"); return 0; }
namespace {
s32 s_onlineMenuOpen;
}
s32 Port_OnlineMenuOpen() { WatchCall("Port_OnlineMenuOpen"); return s_onlineMenuOpen; }
void Port_OnlineSetMenuOpen(s32 open)
{
    WatchCall("Port_OnlineSetMenuOpen");
    s_onlineMenuOpen = open;
}
s32 Port_OnlineControllerPort(const Player* player)
{
    WatchCall("Port_OnlineControllerPort");
    return Port_OnlineActive() ? 1 : player->port;
}

// ---------------------------------------------------------------------------
// Stateful stand-ins: enough bookkeeping that the states' rules can be seen.



s32 Port_OnlineBack(const InterfaceHeader*) { return 0; }
s32 Port_OnlineCarsChosen(s32) { return 0; }
s32 Port_OnlineInterfacePaging(const InterfaceHeader*) { return 0; }
s32 Port_OnlineInterfaceRead(const InterfaceHeader*, u32, u32, s32*) { return 0; }


s32 Port_OnlineHumanPorts() { return 4; }
s32 Port_OnlineRoundOver(s32, s32) { return 0; }
s32 Port_OnlineIsRemote(const Player*) { return 0; }
s32 Port_OnlinePickup(CarA*, ItemThing*) { return 0; }
s32 Port_OnlineCarKilled(Player*, Player*) { return 0; }
