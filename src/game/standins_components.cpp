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
#include "port_online_local.h"

void Port_ProtoWorldLoaded(DataPack*) { WatchCall("Port_ProtoWorldLoaded"); }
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
// ---------------------------------------------------------------------------
// Stateful stand-ins: enough bookkeeping that the states' rules can be seen.


// The player's frame calls this of online play.
void Port_OnlineRemoteControl(Player*) {}



s32 Port_OnlineTilePort(const TileCar* tile) { return tile->port; }
s32 Port_OnlineRoundOver(s32, s32) { return 0; }
s32 Port_OnlineItemRandom(s32 lo, s32 hi, u32, u32) { return hi > lo ? RandomNumberGenerator_GetRandomInteger(lo, hi) : lo; }
s32 Port_OnlinePickup(CarA*, ItemThing*) { return 0; }
s32 Port_OnlineCarKilled(Player*, Player*) { return 0; }

// The play step of online play (rounds, pick-ups, kills, snapshots, spawns and
// the test mode): the session hands on its messages, which change nothing yet.
namespace PortOnline {
void PlayTestStep() {}
void PlayStep() {}
void PlayLevelStarting() {}
void PlayPortGone(u32, bool) {}
void PlayHostCheckGo() {}
void PlayLatest(u8, u8, const u8*, u32) {}
void PlayReady(u32, u32) {}
void PlayGo(u32) {}
void PlayClaim(u32, u32, u32) {}
void PlayRoundWon(u32, u32) {}
void PlayPickup(u32, u32, u32, s32) {}
void PlayAlive(u32, u32, u32) {}
void PlayKilled(u32, u32) {}
void PlayRoundOver(u32, u32, const s32*, const u32*) {}
} // namespace PortOnline
