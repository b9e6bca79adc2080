// Level timers and variables, code variables, and the script tests and
// actions that compare and change them.
#include <cmath>
#include <limits>

#include "game_settings.h"
#include "script_level.h"
#include "time_handler.h"

namespace {

// Feeds hand-written word blocks straight to the script checks and actions, then reads the timers,
// variables, cars and players of the tiny level to see what changed. A block lists its targets
// behind a count, then an operand as a kind word and its own words; the comparison token or
// operation comes last or first depending on the function. Tests that let time pass set the
// frame's milliseconds and code variable 108/7, the timer speed, before calling
// TimerManager_Heartbeat. The last test measures how many words such blocks take up.
constexpr u32 kLess = 20, kGreater = 21, kEqual = 22, kGreaterEqual = 47, kLessEqual = 48;
constexpr u32 kAdd = 15, kSub = 16, kSet = 17, kMul = 45, kDiv = 46;
// These go into two different fields of a timer's mode record: kPause as the type, which stops the
// timer, and kShow as the mode.
constexpr u32 kPause = 7, kShow = 23;

// Code variable 108/7 lives in the game settings, outside the level the base fixture rebuilds, so
// it is saved and put back here. The base SetUp has already set the frame delta to 0, so 0 is the
// delta that gets saved and restored.
class ScriptValues : public ScriptLevel {
protected:
    void SetUp() override
    {
        ScriptLevel::SetUp();
        savedSpeed_ = GameSettings_GetCodeVariable(108, 7);
        savedDelta_ = g_iDeltaTimeMS;
    }
    void TearDown() override
    {
        GameSettings_SetCodeVariable(108, 7, savedSpeed_);
        g_iDeltaTimeMS = savedDelta_;
        ScriptLevel::TearDown();
    }
    u32 savedSpeed_ = 0;
    s32 savedDelta_ = 0;
};

// Two timers get the same start and direction, and the second is paused, so each row checks both
// the step and the standstill. Speed 0 takes the full delta: 100 less 16 is 84.
TEST_F(ScriptValues, TimersMoveByTheFrameAtTheCheatSpeed)
{
    struct Case {
        u32 speed; // code variable 108/7
        s32 delta;
        u8 countUp;
        f32 start, after;
    };
    // Exact comparison works because the expected times are whole numbers that f32 holds exactly,
    // even 1000016, which is below 2 to the 24th. The scaled step is a whole number too: 15 ms at
    // half speed moves the timer by 7, and 9 ms at a tenth by 0.
    static const Case kCases[] = {
        {0, 16, 0, 10.0f, 0.0f},      // a down-timer stops at 0
        {0, 16, 0, 100.0f, 84.0f},
        {0, 16, 1, 1e6f, 1e6f + 16},  // an up-timer has no ceiling
        {1, 16, 0, 100.0f, 92.0f},    // half speed
        {1, 15, 1, 0.0f, 7.0f},       // rounded down
        {2, 16, 0, 100.0f, 99.0f},    // a tenth, truncated
        {2, 9, 1, 0.0f, 0.0f},
        {0x102, 16, 0, 100.0f, 99.0f}, // only the low byte counts
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " delta " << c.delta << " start " << c.start);
        GameSettings_SetCodeVariable(108, 7, c.speed);
        g_iDeltaTimeMS = c.delta;
        timers_[0].countUp = c.countUp;
        timers_[0].time = c.start;
        timers_[1].countUp = c.countUp;
        timers_[1].time = c.start;
        timerModes_[1].type = kPause;
        TimerManager_Heartbeat();
        EXPECT_EQ(timers_[0].time, c.after);
        EXPECT_EQ(timers_[1].time, c.start) << "a paused timer stands";
    }
}

// The world handle has to be put back before the slot checks. Without it the list would be
// missing, and the bad slots would no longer be what keeps the timer at 50.
TEST_F(ScriptValues, NothingMovesWithoutAWorldOrThroughBadSlots)
{
    g_iDeltaTimeMS = 16;
    GameSettings_SetCodeVariable(108, 7, 0);
    timers_[0].time = 50.0f;
    g_worldData.world = {};
    TimerManager_Heartbeat();
    EXPECT_EQ(timers_[0].time, 50.0f);
    g_worldData.world = H32<World>{H(world_)};

    // Slots that are no slot of the world's list (between slots, past the end, 0) name nothing.
    u32* set = Block({kSet, 3, TimerSlot(0) + 2, TimerSlot(kTimers), 0, 0, F(7.0f)});
    // A block whose targets all name nothing still reports 1; a null block reports 0.
    EXPECT_EQ(ActionTimerChangeValue(set), 1);
    EXPECT_EQ(timers_[0].time, 50.0f);
    EXPECT_EQ(ActionTimerChangeValue(nullptr), 0);
    EXPECT_EQ(TriggerTimerValueCheck(nullptr), 0);
}

// The timer goes 20, 4, 0. The second frame would take it to -12, but it is held at 0, so the
// check against 0 first holds after that frame.
TEST_F(ScriptValues, DownTimerCheckBecomesTrueAtZero)
{
    g_iDeltaTimeMS = 16;
    GameSettings_SetCodeVariable(108, 7, 0);
    timers_[0].time = 20.0f;
    // One timer in the list, then operand kind 0 with its constant, then the token.
    u32* check = Block({1, TimerSlot(0), 0, F(0.0f), kLessEqual});
    EXPECT_EQ(TriggerTimerValueCheck(check), 0);
    TimerManager_Heartbeat();
    EXPECT_EQ(TriggerTimerValueCheck(check), 0);
    TimerManager_Heartbeat();
    EXPECT_EQ(timers_[0].time, 0.0f);
    EXPECT_EQ(TriggerTimerValueCheck(check), 1);
}

TEST_F(ScriptValues, OperandsAndTokens)
{
    vars_[0].value = 5.0f;
    vars_[1].value = 7.0f;
    Car(0)->base.health = 5;
    players_[0]->counters[0] = 0;
    struct Case {
        const char* what;
        // Kind 0 is followed by a constant's bits, kind 1 by a variable's slot, and kind 2 by a
        // code variable's number and, for number 1, a tile. Variable 0, which holds 5, is the left
        // side of each comparison.
        std::vector<u32> operand; // kind and its words
        u32 token;
        bool quirk;               // kind 2 above 19: the argument word is the token
        s32 want;
    };
    const u32 tile = Tile(0);
    const std::vector<Case> cases = {
        {"5 < 7", {0, F(7.0f)}, kLess, false, 1},
        {"5 > 7", {0, F(7.0f)}, kGreater, false, 0},
        {"5 == 5", {0, F(5.0f)}, kEqual, false, 1},
        {"5 == 5.0001", {0, F(5.0001f)}, kEqual, false, 0},
        {"5 >= 5", {0, F(5.0f)}, kGreaterEqual, false, 1},
        {"5 <= 4", {0, F(4.0f)}, kLessEqual, false, 0},
        {"unknown token", {0, F(5.0f)}, 23, false, 0},
        {"against variable 1", {1, VariableSlot(1)}, kLess, false, 1},
        {"against a slot naming nothing", {1, 0x1234}, kLess, false, 0},
        {"health of tile 0 (token after the argument)", {2, 1, tile}, kEqual, false, 1},
        {"counter 0 with the token as argument", {2, 20}, kEqual, true, 0},
        {"unknown operand kind", {3, F(5.0f)}, kEqual, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u32> words = {1, VariableSlot(0)};
        words.insert(words.end(), c.operand.begin(), c.operand.end());
        // The token is appended straight after the operand. For {2, 20} it therefore stands where
        // a tile would, and the same word 22 serves as both argument and token.
        words.push_back(c.token);
        EXPECT_EQ(TriggerVariableValueCheck(Block(words)), c.want);
    }
    // The quirk: counter 0 is read for the "tile" 22 (the token word), which names none: 0, so 0 == 0 holds
    // once the variable is 0, whatever the counter holds.
    players_[0]->counters[0] = 9;
    vars_[0].value = 0.0f;
    EXPECT_EQ(TriggerVariableValueCheck(Block({1, VariableSlot(0), 2, 20, kEqual})), 1);
    // 9 is what the counter holds, so a comparison that really read the counter would answer 1
    // here. The operand reads as 0 instead, and 9 == 0 fails.
    vars_[0].value = 9.0f;
    EXPECT_EQ(TriggerVariableValueCheck(Block({1, VariableSlot(0), 2, 20, kEqual})), 0);

    // The first listed record that matches decides; none listed never matches.
    vars_[0].value = 1.0f;
    // 1 > 2 fails and 3 > 2 holds, so the answer comes from the second slot. In the block with a
    // count of 0, the operand follows the count directly.
    vars_[1].value = 3.0f;
    EXPECT_EQ(TriggerVariableValueCheck(Block({2, VariableSlot(0), VariableSlot(1), 0, F(2.0f), kGreater})), 1);
    EXPECT_EQ(TriggerVariableValueCheck(Block({0, 0, F(2.0f), kLess})), 0);
}

// Each row runs through a variable operand (kind 1) for two variables and through a constant (kind
// 0) for a timer, so both must give the same arithmetic. Dividing by 0 and the unknown operation
// 99 leave the 5 as it was.
TEST_F(ScriptValues, ChangeValueOperations)
{
    struct Case {
        u32 op;
        f32 operand, before, after;
    };
    static const Case kCases[] = {
        {kAdd, 2.0f, 5.0f, 7.0f},  {kSub, 8.0f, 5.0f, -3.0f}, {kSet, 2.5f, 5.0f, 2.5f},
        {kMul, 3.0f, 5.0f, 15.0f}, {kDiv, 2.0f, 5.0f, 2.5f},  {kDiv, 0.0f, 5.0f, 5.0f},
        {99, 2.0f, 5.0f, 5.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "op " << c.op << " operand " << c.operand);
        vars_[0].value = vars_[1].value = c.before;
        // Variable 2 is the operand and not among the targets, so changing the first target cannot
        // alter what the second one gets.
        vars_[2].value = c.operand;
        // Two variables changed by the value of a third.
        EXPECT_EQ(ActionVariableChangeValue(Block({c.op, 2, VariableSlot(0), VariableSlot(1), 1, VariableSlot(2)})), 1);
        EXPECT_EQ(vars_[0].value, c.after);
        EXPECT_EQ(vars_[1].value, c.after);
        // Timers take no clamp either: subtracting may leave them below 0.
        timers_[0].time = c.before;
        ActionTimerChangeValue(Block({c.op, 1, TimerSlot(0), 0, F(c.operand)}));
        EXPECT_EQ(timers_[0].time, c.after);
    }
    // An unknown operand kind changes nothing.
    vars_[0].value = 1.0f;
    ActionVariableChangeValue(Block({kSet, 1, VariableSlot(0), 5, F(9.0f)}));
    EXPECT_EQ(vars_[0].value, 1.0f);
}

TEST_F(ScriptValues, ModeActionsPauseTimersAndShowVariables)
{
    g_iDeltaTimeMS = 16;
    GameSettings_SetCodeVariable(108, 7, 0);
    timers_[0].countUp = 1;
    // The words are mode, type, count and then the slots. The timer's time is still 0 from the
    // zeroed record, so it shows at once whether the next heartbeat moved it.
    EXPECT_EQ(ActionTimerChangeMode(Block({kShow, kPause, 1, TimerSlot(0)})), 1);
    EXPECT_EQ(timerModes_[0].mode, kShow);
    EXPECT_EQ(timerModes_[0].type, kPause);
    TimerManager_Heartbeat();
    EXPECT_EQ(timers_[0].time, 0.0f);
    ActionTimerChangeMode(Block({0x118, 8, 1, TimerSlot(0)})); // low bytes only; any other type runs
    EXPECT_EQ(timerModes_[0].mode, 0x18);
    TimerManager_Heartbeat();
    EXPECT_EQ(timers_[0].time, 16.0f);

    // A variable without a mode record is skipped.
    EXPECT_EQ(ActionVariableChangeMode(Block({kShow, 3, VariableSlot(0), VariableSlot(2), VariableSlot(1)})), 1);
    EXPECT_EQ(varModes_[0], kShow);
    EXPECT_EQ(varModes_[1], kShow);
    // Variable 2 has a null mode handle, so no record names this byte and it stays 0. The variable
    // is listed between the other two, and variable 1 changing shows that the skip does not end
    // the loop.
    EXPECT_EQ(varModes_[2], 0);
}

// Numbers 1 to 4 and those from 20 act on the car, or its player, of the tile given as argument.
// Values arrive as floats and are stored as integers with the fraction dropped, so 250.7 reads
// back as 250. Number 1 does not apply the car's maximum health: 250 stands although the maximum
// is 200.
TEST_F(ScriptValues, CodeVariablesOfTheCarTiles)
{
    Car(0)->base.health = 90;
    SetCodeVariable(1, Tile(0), 250.7f);
    EXPECT_EQ(Car(0)->base.health, 250);
    EXPECT_EQ(GetCodeVariable(1, Tile(0)), 250.0f);
    // A plain cast of NaN or of 1e20 to s32 is undefined in C++, so both results are fixed here:
    // NaN gives 0 and a value too large gives the largest s32.
    SetCodeVariable(1, Tile(0), std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(Car(0)->base.health, 0);
    SetCodeVariable(1, Tile(0), 1e20f);
    EXPECT_EQ(Car(0)->base.health, std::numeric_limits<s32>::max());

    SetCodeVariable(2, Tile(1), 1234.9f);
    EXPECT_EQ(players_[1]->stuntPoints, 1234u);
    EXPECT_EQ(players_[1]->scoreDirty, 1);
    EXPECT_EQ(GetCodeVariable(2, Tile(1)), 1234.0f);
    // The points are unsigned, so a negative value is stored as 0 and does not wrap to a huge
    // score.
    SetCodeVariable(2, Tile(1), -5.0f);
    EXPECT_EQ(players_[1]->stuntPoints, 0u);

    // Turbo time, then the health is held to the car's maximum; 3 and 4 read 0.
    Car(0)->base.health = 500;
    SetCodeVariable(3, Tile(0), 3000.0f);
    EXPECT_EQ(Car(0)->turboTime, 3000);
    EXPECT_EQ(Car(0)->base.health, 200);
    EXPECT_EQ(GetCodeVariable(3, Tile(0)), 0.0f);
    SetCodeVariable(4, Tile(0), 9.0f);
    EXPECT_EQ(GetCodeVariable(4, Tile(0)), 0.0f);

    // Counter variables start at 20, so 27 is counters[7]. 70000 less 65536 leaves 4464, and the
    // read returns that.
    SetCodeVariable(27, Tile(0), 70000.0f); // 16 bits kept
    EXPECT_EQ(players_[0]->counters[7], u16(70000));
    EXPECT_EQ(players_[0]->countersChanged, 1);
    EXPECT_EQ(GetCodeVariable(27, Tile(0)), f32(u16(70000)));

    // A tile word naming no start tile (here an unissued handle) is a tile without a car.
    for (u32 bad : {0u, 0x1234u, Tile(0) + 4, Tile(kCars)}) {
        // Tile(0) + 4 points inside a tile record and Tile(kCars) just past the last one, so a
        // word has to be exactly the start of a listed tile. The two writes must simply return.
        SCOPED_TRACE(bad);
        EXPECT_EQ(GetCodeVariable(1, bad), 0.0f);
        SetCodeVariable(1, bad, 5.0f);
        SetCodeVariable(20, bad, 5.0f);
    }
    tiles_[1].car = {};
    EXPECT_EQ(GetCodeVariable(1, Tile(1)), 0.0f);
    SetCodeVariable(1, Tile(1), 5.0f);
    // The car is cut from its player before the tile gets it back, so the lookup now stops one
    // step later, at the missing player.
    Car(1)->base.player = {};
    tiles_[1].car.v = Port_PtrToHandle(Car(1));
    EXPECT_EQ(GetCodeVariable(20, Tile(1)), 0.0f) << "a car without a player";

    // The rest are the game settings'.
    SetCodeVariable(108, 7, 2.9f);
    EXPECT_EQ(GameSettings_GetCodeVariable(108, 7), 2u);
    EXPECT_EQ(GetCodeVariable(108, 7), 2.0f);
}

// Up to 99, the variable's number is followed by a count and that many tiles. Above 99, a single
// argument word takes their place, so the 7 after 108 is an argument and not a count of tiles.
TEST_F(ScriptValues, CodeVariableCheckListsTilesOrTakesOneArgument)
{
    Car(0)->base.health = 100;
    Car(1)->base.health = 40;
    // Health below 50 on either of two tiles: the second answers.
    EXPECT_EQ(TriggerCodeVariableValueCheck(Block({kLess, 1, 2, Tile(0), Tile(1), 0, F(50.0f)})), 1);
    Car(1)->base.health = 60;
    EXPECT_EQ(TriggerCodeVariableValueCheck(Block({kLess, 1, 2, Tile(0), Tile(1), 0, F(50.0f)})), 0);
    // 100 < 500 would hold with a constant, so the 0 comes from operand kind 4 and not from the
    // comparison.
    EXPECT_EQ(TriggerCodeVariableValueCheck(Block({kLess, 1, 1, Tile(0), 4, F(500.0f)})), 0) << "unknown kind";
    // Above 99: one argument.
    GameSettings_SetCodeVariable(108, 7, 1);
    EXPECT_EQ(TriggerCodeVariableValueCheck(Block({kEqual, 108, 7, 0, F(1.0f)})), 1);
    EXPECT_EQ(TriggerCodeVariableValueCheck(Block({kEqual, 108, 7, 3, F(1.0f)})), 0);
}

// For each target the action reads the value, applies the operation and writes the result, even if
// the operation changed nothing. That write matters for variables whose setter does more than
// store a number.
TEST_F(ScriptValues, CodeVariableModifyWritesBackEvenUnchanged)
{
    Car(0)->base.health = 100;
    Car(1)->base.health = 30;
    EXPECT_EQ(ActionCodeVariableModifyValue(Block({kAdd, 1, 2, Tile(0), Tile(1), 0, F(15.0f)})), 1);
    EXPECT_EQ(Car(0)->base.health, 115);
    EXPECT_EQ(Car(1)->base.health, 45);
    // An unknown operation still writes var 3: turbo 0 (it reads 0) and the health capped.
    Car(0)->turboTime = 900;
    Car(0)->base.health = 300;
    // Variable 3 reads 0, the unknown operation leaves it 0, and writing 0 clears the 900 of turbo
    // time. The same write holds the health of 300 to the car's maximum of 200.
    ActionCodeVariableModifyValue(Block({99, 3, 1, Tile(0), 0, F(1.0f)}));
    EXPECT_EQ(Car(0)->turboTime, 0);
    EXPECT_EQ(Car(0)->base.health, 200);
    // Above 99, one argument; divide by 0 writes the value back unchanged.
    GameSettings_SetCodeVariable(108, 7, 2);
    // 2 times 0.5 is 1. The division by 0 that follows starts from this 1 and leaves it.
    ActionCodeVariableModifyValue(Block({kMul, 108, 7, 0, F(0.5f)}));
    EXPECT_EQ(GameSettings_GetCodeVariable(108, 7), 1u);
    ActionCodeVariableModifyValue(Block({kDiv, 108, 7, 0, F(0.0f)}));
    EXPECT_EQ(GameSettings_GetCodeVariable(108, 7), 1u);
}

// The extent is what a block needs according to its own counts, which may be more than it holds. A
// timer check with two slots and a constant takes 1 + 2 + 2 + 1 = 6 words.
TEST_F(ScriptValues, BlockExtentsCountEveryWordTheyRead)
{
    struct Case {
        const char* what;
        // Chooses how type is read: 0 for a trigger's type, 1 for an action's.
        s32 action;
        u32 type;
        std::vector<u32> words;
        // The extent in words, or -1 for a type that has none worked out. It is 64 bits wide
        // because a count of 0xFFFFFFFF plus the 3 words before the list would wrap to 2 in 32
        // bits.
        s64 want;
    };
    const std::vector<Case> cases = {
        {"timer check, constant", 0, 9, {2, 1, 2, 0, 0, kLess}, 6},
        {"timer check, code variable 5", 0, 9, {1, 1, 2, 5, 0, kLess}, 6},
        {"timer check, code variable 20 (argument is the token)", 0, 11, {1, 1, 2, 20, kLess}, 5},
        {"timer check, count past the block", 0, 9, {1000, 1}, 1002},
        {"timer check, empty", 0, 9, {}, 1},
        {"code variable check, list", 0, 20, {kLess, 1, 2, 1, 1, 2, 1, 0}, 8},
        {"code variable check, one argument", 0, 20, {kLess, 300, 0, 0, 0}, 5},
        {"airbox", 0, 1, {2, 1, 1, 3, 0, 0, 0}, 7},
        {"damage", 0, 16, {2, 0, 0, 42, 10, 0, 0}, 7},
        {"in air", 0, 18, {0}, 3},
        {"other type", 0, 4, {0}, -1},
        {"airbox mode", 1, 0, {1, 2, 0, 0}, 4},
        {"teleport", 1, 21, {0, 1, 2, 0, 0}, 5},
        {"variable value, code variable operand", 1, 16, {kSet, 1, 0, 2, 5, 0}, 6},
        {"timer mode", 1, 8, {0, 0, 0xFFFFFFFFu}, 3 + s64(0xFFFFFFFFu)},
        {"code variable action, list", 1, 34, {kSet, 1, 1, 0, 1, 0}, 6},
        {"other action", 1, 6, {4, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The block's real length is passed along so that counting can stop at its end. With
        // {1000, 1} the operand's kind would be word 1001, counted from 0, which is not there, so
        // the answer is 1002: the count, 1000 slots and that kind word. An empty block still needs
        // its count, hence 1.
        EXPECT_EQ(ScriptValues_BlockWords(c.action, c.type, c.words.data(), u32(c.words.size())), c.want);
    }
}

} // namespace
