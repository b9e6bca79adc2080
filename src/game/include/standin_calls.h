// standin_calls.h -- the calls that the stand-ins of later components
// recorded, so tests can check what the game handed them and in what order.
#pragma once

#include <string>
#include <vector>

#include "port.h"

struct CarAParams;

std::vector<std::string>& StandIn_Calls();
/** Forgets the calls, restarts the handed-out numbers and gives the sound stand-in room for `sfxRoom` sounds. */
void StandIn_Reset(u32 sfxRoom = 254);
/** Records one call. */
void StandIn_Note(const char* what);

// Controls of the stateful stand-ins.
/** Things the stand-in thing manager may still make. */
void StandIn_SetThingRoom(u32 room);
/** Frames a stand-in interface plays before it releases itself; 0 for ever. */
void StandIn_SetInterfaceLife(u32 frames);
/** Whether the online stand-in reports online play (0 at start). */
void StandIn_SetOnline(s32 active);
/** The creation record of the last car the stand-in thing manager was asked for. */
const CarAParams& StandIn_LastCarParams();
/** The id of the interface created last. */
s32 StandIn_LastInterfaceId();
/** The pad an active stand-in interface listens to (-1 any, -2 none); -100 when no interface has that id. */
s32 StandIn_InterfaceInput(s32 id);

struct Camera;
/** The camera that view 0 to 4 shows; the views drawn (bit per view); the split format (0 to 4). */
Camera* StandIn_ViewCamera(s32 view);
u8 StandIn_ViewsOn();
s32 StandIn_ViewFormat();
/** Frames each movie plays before it ends (0: every movie ends as it starts). */
void StandIn_SetMovieLength(u32 frames);
