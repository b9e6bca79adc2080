// Code variables: the table's conversions and clamps, cheats, the handling
// switch and arguments past a table.
#include <cstring>
#include <limits>

#include "components.h"
#include "game_settings.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "test_players.h"

namespace {

class CodeVariable : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        GameSetting_Init();
    }
    static u32 Get(s32 n, u32 a = 0) { return GameSettings_GetCodeVariable(n, a); }
    static void Set(s32 n, u32 a, u32 v) { GameSettings_SetCodeVariable(n, a, v); }
};

TEST_F(CodeVariable, WritesReadBackThroughTheTable)
{
    struct Case {
        s32 number;
        u32 argument, value, expected;
    };
    const Case cases[] = {
        {302, 0, 2, 600000},  // round time stored times 300,000
        {304, 0, 5, 5000},    // point target times 1,000
        {207, 0, 150, 100},   // volumes stop at 100
        {208, 0, 40, 40},
        {412, 3, 5, 5},       // script values are floats
        {300, 0, 7, 1},       // flags store 1
        {203, 2, 4, 4},
        {401, 4, 3, 3},
        {202, 29, 0x12345, 0x2345}, // misc values are 16 bits
        {200, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " / " << c.argument);
        Set(c.number, c.argument, c.value);
        EXPECT_EQ(Get(c.number, c.argument), c.expected);
    }
    // -1 is read as an unsigned number and rounded to the nearest float.
    Set(412, 0, u32(-1));
    EXPECT_EQ(g_codeVariables.scriptVars[0], 4294967296.0f);
    // Player 1's vehicle is also the game data's.
    Set(203, 1, 3);
    EXPECT_EQ(g_FennRacerGameData.vehicle, 3);
}

TEST_F(CodeVariable, ScriptValuesOutsideTheIntegersReadClamped)
{
    struct Case {
        f32 stored;
        u32 expected;
    };
    const Case cases[] = {
        {-7.9f, u32(-7)},
        {3000000000.0f, 3000000000u},       // an unsigned word written through 412 reads back
        {4294967296.0f, 0xFFFFFFFFu},       // -1 written as unsigned
        {1e30f, 0xFFFFFFFFu},
        {-1e30f, 0x80000000u},
        {std::numeric_limits<f32>::infinity(), 0xFFFFFFFFu},
        {-std::numeric_limits<f32>::infinity(), 0x80000000u},
        {std::numeric_limits<f32>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        g_codeVariables.scriptVars[5] = c.stored;
        EXPECT_EQ(Get(412, 5), c.expected);
    }
}

TEST_F(CodeVariable, DefaultsOfThisGame)
{
    EXPECT_EQ(GameSettings_GetGameType(), 0);
    EXPECT_EQ(Get(400), 1u);
    EXPECT_EQ(Get(305), 3u);
    EXPECT_EQ(Get(302), 300000u);
    EXPECT_EQ(Get(201, 1), 1u);
    EXPECT_EQ(Get(204, 2), u32(-1));
    EXPECT_EQ(Get(503), 1u);
    EXPECT_EQ(Get(207), 100u);
    EXPECT_EQ(Get(100, 5), 1u);
    EXPECT_EQ(Get(100, 6), 0u);
    EXPECT_EQ(Get(101, 39), 1u);
    EXPECT_EQ(Get(405), 0u); // track 5 is the highest mission unlocked
    EXPECT_EQ(Get(104, 4), 1u);
    EXPECT_EQ(Get(104, 2), 0u);
    EXPECT_EQ(Get(999), 0u);
}

TEST_F(CodeVariable, CheatTenUnlocksEverything)
{
    EXPECT_EQ(Get(100, 20), 0u);
    EXPECT_EQ(Get(105), 0u);
    Set(106, 10, 1); // unlocked ...
    EXPECT_EQ(Get(105), 1u);
    EXPECT_EQ(Get(107, 1), 0u);
    Set(107, 10, 1); // ... and switched on
    for (u32 cheat = 1; cheat <= 4; cheat++)
        EXPECT_EQ(Get(107, cheat), 1u) << cheat;
    EXPECT_EQ(Get(100, 20), 1u);
    EXPECT_EQ(Get(101, 50), 1u);
    EXPECT_EQ(Get(102, 11), 1u);
    EXPECT_EQ(Get(104, 3), 1u);
    EXPECT_EQ(Get(405), 13u);
    EXPECT_EQ(Get(409), 17u);
    EXPECT_EQ(Get(106, 7), 1u); // cheat 10 counts as every cheat unlocked
}

TEST_F(CodeVariable, HandlingSwitchMarksMiscValueOnce)
{
    Set(4112, 0, 1);
    EXPECT_EQ(Get(4112), 1u);
    EXPECT_EQ(g_generalGameSettings.audio.handling, 2);
    EXPECT_EQ(Get(202, 0), 1u);
    Set(202, 0, 0);
    Set(4112, 0, 1); // already on: nothing happens
    EXPECT_EQ(Get(202, 0), 0u);
    Set(4112, 0, 0);
    EXPECT_EQ(Get(4112), 0u);
    EXPECT_EQ(Get(202, 0), 1u);
    Set(202, 0, 0);
    Set(4112, 0, 0);
    EXPECT_EQ(Get(202, 0), 0u);
}

TEST_F(CodeVariable, ArgumentsPastATableLogOnceAndChangeNothing)
{
    TestEnv::LogCapture log;
    const CodeVariables before = g_codeVariables;
    // 201 has four players; 5 to 10 must not reach past them.
    for (u32 a : {5u, 10u, 0u}) {
        EXPECT_EQ(Get(201, a), 0u);
        Set(201, a, 7);
    }
    EXPECT_EQ(Get(401, 9), 0u);
    EXPECT_EQ(Get(401, 9), 0u);
    Set(412, 30, 1);
    EXPECT_EQ(memcmp(before.controllerState, g_codeVariables.controllerState, sizeof before.controllerState), 0);
    EXPECT_EQ(memcmp(before.playerVehicle, g_codeVariables.playerVehicle, sizeof before.playerVehicle), 0);
    EXPECT_EQ(memcmp(before.scriptVars, g_codeVariables.scriptVars, sizeof before.scriptVars), 0);
    EXPECT_EQ(log.Count("codevar: get 0xC9 with argument 5, past its table: 0"), 1);
    EXPECT_EQ(log.Count("codevar: set 0xC9 with argument 5, past its table: ignored"), 1);
    EXPECT_EQ(log.Count("codevar: get 0x191"), 1);
    EXPECT_EQ(log.Count("codevar: set 0x19C"), 0); // 412 is not a logged variable
}

} // namespace

namespace {
// The code variables that read the players and the loaded world.
TEST_F(CodeVariable, PlayersAndWorldAnswer)
{
    TestPlayers::Reset();
    TestPlayers::Human(3);
    TestPlayers::Computer();
    EXPECT_EQ(Get(406, 3), 3u);
    EXPECT_EQ(Get(406, 2), 0u); // nobody plays on port 2
    EXPECT_EQ(Get(212), 0u);    // every controller is plugged in

    WorldObjectiveInfo infos[3] = {};
    infos[0].mode = 23;
    infos[2].mode = 23;
    WorldObjective objectives[3];
    for (u32 i = 0; i < 3; i++)
        objectives[i] = {0, Port_PtrToHandle(&infos[i])};
    World world{};
    world.numObjectives = 3;
    world.objectives = H32<WorldObjective>::From(objectives);
    g_worldData.world = H32<World>::From(&world);
    EXPECT_EQ(Get(410), 2u);
    g_worldData.world = {};
    EXPECT_EQ(Get(410), 0u);
    PlayerManager_Release();
}
} // namespace

namespace {
// Item 3 is swapped for item 77 only while cheat 8 is on, in this game.
TEST_F(CodeVariable, ItemRuleFollowsCheatEight)
{
    EXPECT_EQ(GameSettings_ItemRule(3), 3u);
    Set(107, 8, 1);
    EXPECT_EQ(GameSettings_ItemRule(3), 77u);
    EXPECT_EQ(GameSettings_ItemRule(4), 4u);
    EXPECT_EQ(GameSettings_ItemRule(77), 77u);
    Set(107, 8, 0);
    EXPECT_EQ(GameSettings_ItemRule(3), 3u);
}
} // namespace
