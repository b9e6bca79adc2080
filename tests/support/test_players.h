// test_players.h -- players for tests, taken from the game's own player
// manager, so that whether a player is a person is the manager's answer.
#pragma once

#include "player.h"

namespace TestPlayers {

/** Rebuilds the manager's pools and lists: no player is active. */
void Reset();
/** A person's player of `port`, named "Player <port>"; fails the test (null) when no human record is free. */
Player* Human(s32 port);
/** A computer car's driver; fails the test (null) when none is free. */
Player* Computer();

} // namespace TestPlayers
