// test_players.cpp -- players for tests from the game's own player manager.
#include "test_players.h"

#include <gtest/gtest.h>

#include <string>

#include "ai.h"
#include "test_arena.h"

namespace TestPlayers {

// The manager's init takes game-heap memory: a test run alone in its process has none yet.
void Reset()
{
    TestEnv::EnsureGameHeap();
    PlayerManager_Init();
}

Player* Human(s32 port)
{
    Player* p = PlayerManager_NewHumanPlayer();
    EXPECT_NE(p, nullptr) << "no human record is free";
    if (!p)
        return nullptr;
    // The record keeps its vehicle across inits: what an earlier test bound it to is gone.
    p->vehicle = {};
    Player_SetName(p, port, ("Player " + std::to_string(port)).c_str());
    return p;
}

Player* Computer()
{
    AIPlayerParams params{};
    params.kind = AI_KIND_CAR;
    Player* p = PlayerManager_NewAIPlayer(&params);
    EXPECT_NE(p, nullptr) << "no computer record is free";
    if (p)
        p->vehicle = {};
    return p;
}

} // namespace TestPlayers
