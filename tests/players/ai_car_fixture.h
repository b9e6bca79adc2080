// Computer-car tests: a computer player driving a test car under a fixed
// frame step, with other cars to aim at and the car's own record at hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ai.h"
#include "ai_script_builder.h"
#include "drive_car.h"
#include "game_settings.h"
#include "math3d.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"

class AICarTest : public TestEnv::DriveFixture {
protected:
    void SetUp() override
    {
        TestEnv::DriveFixture::SetUp();
        savedRandom_ = g_randomNumberGenerator;
        TestEnv::TestCarParams(); // makes the matrix cache that a car spawned by the game needs
        g_attackDelay = 0;
        GameSettings_SetCodeVariable(301, 0, 0);
        GameSettings_SetCodeVariable(408, 0, 0);
        while (AI_ProcessEvent()) {
        }
    }
    void TearDown() override
    {
        gs_pAsyncEventHead = gs_pAsyncEventTail = nullptr;
        g_randomNumberGenerator = savedRandom_;
        TestEnv::DriveFixture::TearDown();
    }

    /** A computer player of `script` in a car of `record` at `pos`, facing +z, reset once. */
    Player* Computer(const TestEnv::AIScriptBuilder& script, Vector4 pos = {0, 5, 0, 1}, u8 driveMode = 1)
    {
        records_.push_back(std::make_unique<TestEnv::DriveCar>(driveMode));
        Player* p = TestPlayers::Computer();
        if (!p)
            return nullptr;
        AICar_Of(p)->base.script = script.Handle();
        car_ = Make(*records_.back(), p, pos);
        return p;
    }
    /** A human player's car at `pos` (or a bare car when `human` is false). */
    CarA* Other(Vector4 pos, bool human = true)
    {
        if (!other_)
            other_ = std::make_unique<TestEnv::DriveCar>();
        Player* p = human ? TestPlayers::Human(s32(++humans_)) : nullptr;
        return Make(*other_, p, pos);
    }
    static AICar* Ai(Player* p) { return AICar_Of(p); }
    /** The slot index of the car's current state; -1 none. */
    static s32 Current(Player* p)
    {
        const AICar* ai = Ai(p);
        for (u32 i = 0; i < AI_CAR_SLOTS; i++)
            if (ai->current == Port_PtrToHandle(&ai->slots[i]))
                return s32(i);
        return -1;
    }
    static s32 Beat(Player* p, u32 frames = 1)
    {
        for (u32 i = 0; i < frames; i++)
            AI_Car_Heartbeat(p);
        return Current(p);
    }
    /** The next `n` random draws all give `u` (0 to 1). */
    static void Rolls(f32 u, u32 n = 1024)
    {
        RandomNumberGenerator& g = g_randomNumberGenerator;
        for (u32 i = 1; i <= n && i <= 1024; i++)
            g.floats[(g.index + i) & 1023] = u;
    }

    RandomNumberGenerator savedRandom_{};
    CarA* car_ = nullptr;
    u32 humans_ = 0;
    std::vector<std::unique_ptr<TestEnv::DriveCar>> records_;
    std::unique_ptr<TestEnv::DriveCar> other_;
};
