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

void Port_OnlineLevelLoading() { WatchCall("Port_OnlineLevelLoading"); }
void Port_OnlineLevelStarted() { WatchCall("Port_OnlineLevelStarted"); }
void Port_OnlineExpandSpawns(World*) { WatchCall("Port_OnlineExpandSpawns"); }
u32 Port_OnlineExtraTileCount() { WatchCall("Port_OnlineExtraTileCount"); return 0; }
TileCar* Port_OnlineExtraTile(u32) { WatchCall("Port_OnlineExtraTile"); return nullptr; }
u32 Port_OnlineListExtras(u32*, u32 count, TileCar** out)
{
    const u32 n = u32(WatchAnswer("online extras", 0, count));
    for (u32 i = 0; i < n && i < 8; i++)
        out[i] = Port_Resolve<TileCar>(u32(WatchAnswer("online extra", 0, i)));
    return n < 8 ? n : 8;
}
void Port_OnlineSetupPlayer(Player*, const TileCar*) { WatchCall("Port_OnlineSetupPlayer"); }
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


// The player's frame calls this of online play.
void Port_OnlineRemoteControl(Player*) {}

s32 Port_OnlineBack(const InterfaceHeader*) { return 0; }
s32 Port_OnlineCarsChosen(s32) { return 0; }
s32 Port_OnlineInterfacePaging(const InterfaceHeader*) { return 0; }
s32 Port_OnlineInterfaceRead(const InterfaceHeader*, u32, u32, s32*) { return 0; }


s32 Port_OnlineTilePort(const TileCar* tile) { return tile->port; }
s32 Port_OnlineHumanPorts() { return 4; }
s32 Port_OnlineRoundOver(s32, s32) { return 0; }
s32 Port_OnlineItemRandom(s32 lo, s32 hi, u32, u32) { return hi > lo ? RandomNumberGenerator_GetRandomInteger(lo, hi) : lo; }
s32 Port_OnlineIsRemote(const Player*) { return 0; }
s32 Port_OnlinePickup(CarA*, ItemThing*) { return 0; }
s32 Port_OnlineCarKilled(Player*, Player*) { return 0; }
