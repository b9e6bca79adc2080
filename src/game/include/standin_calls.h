// standin_calls.h -- the calls that the stand-ins of later components
// recorded, so tests can check what the game handed them and in what order.
#pragma once

#include <string>
#include <vector>

#include "port.h"

std::vector<std::string>& StandIn_Calls();
/** Forgets the calls, restarts the handed-out numbers and gives the sound stand-in room for `sfxRoom` sounds. */
void StandIn_Reset(u32 sfxRoom = 254);
