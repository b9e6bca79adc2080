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

void Port_OnlineLevelStarted() { WatchCall("Port_OnlineLevelStarted"); }
// ---------------------------------------------------------------------------
// Stateful stand-ins: enough bookkeeping that the states' rules can be seen.

s32 Port_OnlineRoundOver(s32, s32) { return 0; }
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
