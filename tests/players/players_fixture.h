// Player tests run the "Player" process over the game's own player manager,
// on the shared game heap, with virtual gamepads in the four ports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ai.h"
#include "game_states.h"
#include "input.h"
#include "player.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_pads.h"
#include "test_players.h"
#include "time_handler.h"
#include "world.h"

class PlayersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        TestPads::Attach();
        TestPlayers::Reset();
        StandIn_Reset();
        g_iDeltaTimeMS = 16;
        g_timer300 = 300;
        g_playbackStatus = PLAYBACK_OFF;
        g_pauseState = 0;
        g_worldData = WorldData{};
    }
    void TearDown() override
    {
        PlayerManager_Release();
        TestPads::Reset();
        Input_Init();
        g_playbackStatus = PLAYBACK_OFF;
        g_pauseState = 0;
        g_timer300 = 300;
    }

    /** Pad 0's sticks for a frame, as the virtual pad publishes them. */
    struct Sticks {
        s8 x, y, x2, y2;
    };
    /** One frame: the pads sampled, the input process, pad 0's sticks set, then the "Player" process. */
    static void Frame(Sticks s = {})
    {
        TestPads::Retrace();
        Input_Heartbeat();
        u8* v = g_VirtualPad[0].keyValue;
        v[INPUT_KEY_STICK_X] = u8(s.x);
        v[INPUT_KEY_STICK_Y] = u8(s.y);
        v[INPUT_KEY_SUBSTICK_X] = u8(s.x2);
        v[INPUT_KEY_SUBSTICK_Y] = u8(s.y2);
        PlayerManager_Heartbeat();
    }
    static int Calls(const std::string& what)
    {
        int n = 0;
        for (const std::string& c : StandIn_Calls())
            n += c == what;
        return n;
    }
};
