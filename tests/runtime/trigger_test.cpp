// Triggers: the registry, the polled edge logic, conditions, events, saved
// counts and the online hooks, on script records laid in a game-heap block.
#include <gtest/gtest.h>

#include <cstring>

#include "components.h"
#include "game_states.h"
#include "log_capture.h"
#include "play_interfaces.h"
#include "port_online_local.h"
#include "port_online_spawn.h"
#include "runtime_fixture.h"
#include "script_writer.h"
#include "standin_calls.h"
#include "thing.h"
#include "trigger.h"
#include "world.h"

namespace {

// Each test writes trigger, condition and action records into a ScriptBlock, registers them, then
// drives them through Trigger_Heartbeat for polled types or a direct event call for the others. A
// firing puts the trigger's actions in the action queue, and Action_Heartbeat later runs them, so
// tests read the result from the trigger's state and the number of queued entries. Registry,
// queue, interface list and online session are globals, which is why they are reset around every
// test. A trigger has to be registered before a heartbeat or event can reach it.
class TriggerTest : public RuntimeTest {
protected:
    // With no interface playing, the pack-end test is already true when a test begins; the
    // registration and rising-edge tests count on that.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        Trigger_Init();
        Action_Init();
        StandIn_Reset();
        g_NumInterfacesPlaying = 0;
    }
    // The queue is emptied before the registry goes. The session is put back to its default here
    // because the online test ends while still playing as port 2.
    void TearDown() override
    {
        Action_ReleaseAllActions();
        Trigger_Destroy();
        g_NumInterfacesPlaying = 0;
        PortOnline::S() = PortOnline::Session{};
    }

    // Six zero words: a block long enough for the test of every type.
    u32 Zeros() { return s.Words({0, 0, 0, 0, 0, 0}); }

    // Writes the action and condition lists first, since the trigger record stores their handles.
    // The state stays 0 until registration sets it. The returned pointer is the record in the
    // block itself, so a test can change a registered trigger in place.
    Trigger* Make(u32 type, u32 param, std::vector<TriggerAction> actions = {}, std::vector<Trigger> conds = {},
                  u8 mode = TRIGGER_COND_ALL)
    {
        Trigger t{};
        t.type = type;
        t.param.v = param;
        t.numActions = u32(actions.size());
        t.actions.v = s.Actions(actions);
        t.numConditions = u32(conds.size());
        t.conditions.v = s.Conditions(conds);
        t.mode = mode;
        return s.Add(t);
    }
    TriggerAction* ActionsOf(const Trigger* t) { return t->actions.get(); }
    // Looks at every slot instead of stopping at the first empty one, so a gap in the queue can't
    // hide a later entry.
    u32 Queued()
    {
        u32 n = 0;
        for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
            n += Action_Entry(i) != nullptr;
        return n;
    }

    // As a member it outlives TearDown, so registered triggers keep valid records until the
    // registry is destroyed.
    ScriptBlock s;
};

// The interface-pack test is the one polled test of this component whose
// answer a test can turn: false while a pack with that id and name plays.
struct PackEndSwitch {
    // Must stay the first member: the initialisers of param and name write through it, and members
    // are initialised in declaration order.
    ScriptBlock& s;
    u32 param = s.WordsAndText({7}, "FK_iface");
    // The name is written a second time, apart from the one in param, so a match has to come from
    // the text and not from a shared handle.
    u32 name = s.WordsAndText({}, "FK_iface");
    void Playing(bool on)
    {
        // The count alone switches the pack on and off; the record below stays filled with the
        // matching id 7 either way.
        g_NumInterfacesPlaying = on ? 1 : 0;
        g_InterfacePackData[0] = {name, 7, 0};
    }
};

TEST_F(TriggerTest, RegistryHoldsEachTypesCapacityAndLogsRefusals)
{
    TestEnv::LogCapture log;
    const u32 block = Zeros();
    // Indexed by trigger type. Type 0 has no room at all, so its very first registration is the
    // one refused.
    static const u32 kMax[TRIGGER_NUM_TYPES] = {0,  40, 20, 10, 20, 20, 10, 40, 10, 10, 10, 60, 10, 10,
                                                10, 5,  10, 10, 10, 5,  10, 10, 5,  5,  5,  10, 10, 40};
    u32 total = 0;
    for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
        SCOPED_TRACE(type);
        for (u32 i = 0; i < kMax[type]; i++)
            ASSERT_EQ(Trigger_AddTrigger(Make(type, block), nullptr), 1);
        // One more than the capacity: the 41st trigger of type 1, for example, is refused and
        // logged as 40 of 40.
        EXPECT_EQ(Trigger_AddTrigger(Make(type, block), nullptr), 0);
        total += kMax[type];
    }
    EXPECT_EQ(total, 415u);
    EXPECT_EQ(log.Count("trigger: could not add a trigger of type 1 (40 of 40 active)"), 1);
    EXPECT_EQ(log.Count("trigger: could not add a trigger of type 0 (0 of 0 active)"), 1);
    // A type beyond the table is refused like a full one and reports a capacity of 0.
    EXPECT_EQ(Trigger_AddTrigger(Make(99, block), nullptr), 0);
    EXPECT_EQ(log.Count("trigger: could not add a trigger of type 99 (0 of 0 active)"), 1);
}

TEST_F(TriggerTest, RegistrationSetsTheStartStateAndResumesThePausedSystem)
{
    Trigger* start = Make(TRIGGER_LEVEL_START, 0);
    Trigger* pack = Make(TRIGGER_INTERFACE_PACK_END, s.WordsAndText({1}, "x"));
    // Cleared so that the states read below can only come from registration.
    start->state = pack->state = 0;
    Trigger_PauseTACSystem(1);
    ASSERT_EQ(Trigger_AddTrigger(start, nullptr), 1);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 0);
    ASSERT_EQ(Trigger_AddTrigger(pack, nullptr), 1);
    EXPECT_EQ(start->state, u32(TRIGGER_STATE_ARMED));
    // Nothing is playing, so this test is true at registration. Starting as FIRED keeps it from
    // firing at once; a level start begins ARMED because it has to fire on the first heartbeat.
    EXPECT_EQ(pack->state, u32(TRIGGER_STATE_FIRED));
}

TEST_F(TriggerTest, RemovalMovesTheLastEntryIntoTheGap)
{
    Trigger* a = Make(TRIGGER_LEVEL_START, 0);
    Trigger* b = Make(TRIGGER_LEVEL_START, 0);
    Trigger* c = Make(TRIGGER_LEVEL_START, 0);
    for (Trigger* t : {a, b, c})
        Trigger_AddTrigger(t, nullptr);
    EXPECT_EQ(Trigger_ReleaseTrigger(a), 1);
    EXPECT_EQ(Trigger_ReleaseTrigger(a), 0) << "no longer registered";
    u32 n;
    Trigger* const* list = Trigger_Registered(TRIGGER_LEVEL_START, &n);
    ASSERT_EQ(n, 2u);
    // Releasing index 0 of a, b, c puts c there and leaves b at index 1, so registration order
    // isn't kept after a removal.
    EXPECT_EQ(list[0], c);
    EXPECT_EQ(list[1], b);
    Trigger bad{};
    bad.type = 40;
    EXPECT_EQ(Trigger_ReleaseTrigger(&bad), 0);
}

TEST_F(TriggerTest, ScriptWordsMustLieInThePack)
{
    TestEnv::LogCapture log;
    // The words come last in a pack that ends where they end; each block's
    // count words name more than is left.
    struct Case {
        const char* what;
        u32 type;
        // Says whether type is an action's. If so, the words go to an action on a level-start
        // trigger; otherwise they are the trigger's own parameter.
        bool action;
        std::vector<u32> words;
    };
    // In the vehicle list, {2, 0} announces two handles and holds one. {0, 1} for the airbox is no
    // volumes, then one subject whose handle is missing. The pack name fills its word with letters
    // and lacks the zero that ends the text.
    const std::vector<Case> cases = {
        {"vehicle list", TRIGGER_VEHICLE_KILLED, false, {2, 0}},
        {"subject count", TRIGGER_AIRBOX_ENTERED, false, {0, 1}},
        {"damage words", TRIGGER_VEHICLE_DAMAGE, false, {2, 0, 0, 42, 10, 0}},
        {"code-variable operand", TRIGGER_TIMER_VALUE_CHECK, false, {0, 2, 5, 0}},
        {"listed handles", ACTION_NAV_POINT_CHANGE_MODE, true, {1, 1}},
        {"change-value operand", ACTION_VARIABLE_CHANGE_VALUE, true, {15, 0, 2, 7}},
        {"music tracks", ACTION_MUSIC_CHANGE, true, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"pack name", ACTION_LOAD_INTERFACE_PACK, true, {3, 0x41414141u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptBlock b;
        Trigger* t = b.Add(Trigger{c.action ? u32(TRIGGER_LEVEL_START) : c.type});
        // Written even for the trigger cases, where nothing links to it, because no record may
        // follow the words: they have to be the last thing in the pack.
        TriggerAction* a = b.Record(ScriptAction(c.type, 0));
        if (c.action) {
            t->actions = H32<TriggerAction>::From(a);
            t->numActions = 1;
        }
        const u32 words = b.Words(c.words);
        (c.action ? a->data : t->param).v = words;
        // The pack is taken after the words, so its end is theirs. The second call below takes it
        // again to include the added zero.
        EXPECT_EQ(Trigger_AddTrigger(t, b.Pack()), 0);
        // One more word (a zero) is what each of them lacked.
        b.Words({0});
        EXPECT_EQ(Trigger_AddTrigger(t, b.Pack()), 1);
        // The block dies at the end of this pass, so the trigger can't stay registered.
        Trigger_ReleaseTrigger(t);
    }
    EXPECT_EQ(log.Count("trigger: refused a trigger of type"), int(cases.size()));
}

// A record as the navigation-point switch writes it: its enabled byte at 0x50.
struct alignas(4) NavPoint {
    // Fills the bytes before the enabled byte; with the tail the record comes to 0x60 bytes.
    u8 head[0x50];
    u8 enabled;
    u8 rest[15];
};

TEST_F(TriggerTest, ScriptWordsNameRecordsOnlyInsideTheirTriggersPack)
{
    // The action switches three points: one in the trigger's pack, one just
    // past the pack's data (in the same heap block) and one in another block.
    ScriptBlock b;
    NavPoint* inside = b.Record(NavPoint{});
    // Word 0 is the mode to set, word 1 the number of points, then their handles. The last two are
    // filled in later, as those points don't exist yet.
    const u32 words = b.Words({1, 3, ScriptBlock::H(inside), 0, 0});
    Trigger* t = b.Add(Trigger{TRIGGER_LEVEL_START});
    t->actions.v = b.Actions({ScriptAction(ACTION_NAV_POINT_CHANGE_MODE, words)});
    t->numActions = 1;
    // Fixes the bounds here. Anything recorded in b from now on lies past the pack's end, which is
    // what makes the next point an outsider; moving this line down would let it in.
    const DataPack* pack = b.Pack();
    NavPoint* past = b.Record(NavPoint{});
    ScriptBlock other;
    NavPoint* elsewhere = other.Record(NavPoint{});
    u32* w = ScriptBlock::P<u32>(words);
    w[3] = ScriptBlock::H(past);
    w[4] = ScriptBlock::H(elsewhere);
    // Passes although two handles lead outside: the word list itself fits the pack, and such
    // handles are skipped one by one when the action runs.
    ASSERT_EQ(Trigger_AddTrigger(t, pack), 1);
    Trigger_Heartbeat();
    Action_Heartbeat();
    EXPECT_EQ(inside->enabled, 1);
    EXPECT_EQ(past->enabled, 0);
    EXPECT_EQ(elsewhere->enabled, 0);

    // A script that rewrote its own count to reach past its pack is not read at all.
    inside->enabled = 0;
    // Registration checked the old count of 3, so only a check made when the action runs can catch
    // this one.
    w[1] = 1000;
    // A level start fires once, so it is armed by hand for a second run.
    t->state = TRIGGER_STATE_ARMED;
    Trigger_Heartbeat();
    ASSERT_EQ(Queued(), 1u);
    Action_Heartbeat();
    EXPECT_EQ(inside->enabled, 0);
    // The refused action still leaves the queue and isn't tried again.
    EXPECT_EQ(Queued(), 0u);

    // Outside a trigger's run (other components, tests) a handler takes any arena record.
    w[1] = 3;
    ActionNavPointChangeMode(w);
    EXPECT_EQ(inside->enabled + past->enabled + elsewhere->enabled, 3);
}

TEST_F(TriggerTest, APolledTriggerFiresOnARisingEdgeOnly)
{
    PackEndSwitch sw{s};
    Trigger* t = Make(TRIGGER_INTERFACE_PACK_END, sw.param, {ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0)});
    // No pack plays yet, so the trigger is registered as FIRED.
    ASSERT_EQ(Trigger_AddTrigger(t, nullptr), 1);
    // Already true when registered: it waits until it has seen false.
    Trigger_Heartbeat();
    EXPECT_EQ(Queued(), 0u);
    sw.Playing(true);
    Trigger_Heartbeat();
    // Seeing false only re-arms it; the firing comes when the test turns true again.
    EXPECT_EQ(t->state, u32(TRIGGER_STATE_ARMED));
    EXPECT_EQ(Queued(), 0u);
    sw.Playing(false);
    Trigger_Heartbeat();
    EXPECT_EQ(Queued(), 1u);
    EXPECT_EQ(t->state, u32(TRIGGER_STATE_FIRED));
    Trigger_Heartbeat();
    EXPECT_EQ(Queued(), 1u) << "still true: no second firing";
    Trigger_PauseTACSystem(1);
    // Would re-arm the trigger, as above, if it were polled.
    sw.Playing(true);
    Trigger_Heartbeat();
    EXPECT_EQ(t->state, u32(TRIGGER_STATE_FIRED)) << "not polled while paused";
}

TEST_F(TriggerTest, LevelStartFiresOnceAndIsDoneWhenItsActionsAreUsedUp)
{
    // The last argument is the action's count. Its single use is spent by the first firing,
    // leaving nothing to run again, hence DONE.
    Trigger* once = Make(TRIGGER_LEVEL_START, 0, {ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 1)});
    Trigger* none = Make(TRIGGER_LEVEL_START, 0);
    // A creature-killed condition evaluates to false here, so the start edge is seen but no action
    // is queued and the count isn't spent.
    Trigger* failing = Make(TRIGGER_LEVEL_START, 0, {ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 1)},
                            {Trigger{TRIGGER_CREATURE_KILLED}});
    for (Trigger* t : {once, none, failing})
        ASSERT_EQ(Trigger_AddTrigger(t, nullptr), 1);
    Trigger_Heartbeat();
    EXPECT_EQ(once->state, u32(TRIGGER_STATE_DONE));
    EXPECT_EQ(none->state, u32(TRIGGER_STATE_DONE));
    EXPECT_EQ(failing->state, u32(TRIGGER_STATE_FIRED)) << "the edge is lost when the conditions fail";
    EXPECT_EQ(Queued(), 1u);
    Trigger_Heartbeat();
    EXPECT_EQ(Queued(), 1u);
}

TEST_F(TriggerTest, ConditionModes)
{
    TestEnv::LogCapture log;
    const u32 conds = s.Conditions({Trigger{TRIGGER_TRUE}, Trigger{TRIGGER_CREATURE_KILLED}});
    // Both are false, so ALL and ANY fail while NOT_ALL and NONE pass.
    const u32 unknown = s.Conditions({Trigger{99}, Trigger{99}});
    struct Case {
        u8 mode;
        // Expected answers per list. An empty list passes in every mode, even ANY and the
        // out-of-range mode 4, which fails the other two lists.
        s8 none, trueFalse, unknown;
    };
    static const Case kCases[] = {
        {TRIGGER_COND_ALL, 1, 0, 0},  {TRIGGER_COND_ANY, 1, 1, 0}, {TRIGGER_COND_NOT_ALL, 1, 1, 1},
        {TRIGGER_COND_NONE, 1, 0, 1}, {4, 1, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(int(c.mode));
        EXPECT_EQ(TriggerCheckConditions(c.mode, 0, 0), c.none);
        EXPECT_EQ(TriggerCheckConditions(c.mode, 2, s32(conds)), c.trueFalse);
        EXPECT_EQ(TriggerCheckConditions(c.mode, 2, s32(unknown)), c.unknown) << "an unknown type is false";
    }
    // Five modes evaluated two such conditions each, yet a single line was written.
    EXPECT_EQ(log.Count("trigger: condition of unknown type 99"), 1) << "logged once";
}

TEST_F(TriggerTest, EventsMatchTheirParameters)
{
    // Two car tiles and a destructible instance, their things plain records.
    const Thing blank{};
    // Index 0 belongs to the listed car tile, 1 to the item spawner and 2 to the destructible.
    // Scripts name tiles and instances while events pass things, so a match has to go through
    // these links.
    Thing* cars[3] = {s.Record(blank), s.Record(blank), s.Record(blank)};
    TileCar tile{};
    tile.car.v = ScriptBlock::H(cars[0]);
    const u32 tileA = ScriptBlock::H(s.Record(tile));
    QuadInstance inst{};
    inst.thing.v = ScriptBlock::H(cars[2]);
    const u32 instance = ScriptBlock::H(s.Record(inst));
    QuadItem spawner{};
    spawner.thing.v = ScriptBlock::H(cars[1]);
    const u32 item = ScriptBlock::H(s.Record(spawner));
    const auto act = [] { return std::vector<TriggerAction>{ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0)}; };

    Trigger* killed = Make(TRIGGER_VEHICLE_KILLED, s.Words({1, tileA}), act());
    // The last word picks the killer: 1 wants a human, shown by flag 0x20 on the destroyed thing,
    // and 3 takes anyone. So an unflagged kill queues one action and a flagged one queues two.
    Trigger* human = Make(TRIGGER_DESTRUCTIBLE_KILLED, s.Words({1, instance, 1}), act());
    Trigger* anyKiller = Make(TRIGGER_DESTRUCTIBLE_KILLED, s.Words({1, instance, 3}), act());
    Trigger* pickup = Make(TRIGGER_ITEM_PICKUP, s.Words({1, item, 1, tileA}), act());
    // With no car listed, a pickup by a car doesn't fire it; only the watched-spawner call does,
    // which is why that case queues two actions and a listed car's pickup one.
    Trigger* noTiles = Make(TRIGGER_ITEM_PICKUP, s.Words({1, item, 0}), act());
    Trigger* iface = Make(TRIGGER_INTERFACE_END, s.Words({0x1234}), act());
    Trigger* rounds = Make(TRIGGER_GAME_ROUNDS_COMPLETE, 0, act());
    for (Trigger* t : {killed, human, anyKiller, pickup, noTiles, iface, rounds})
        ASSERT_EQ(Trigger_AddTrigger(t, nullptr), 1);

    struct Case {
        const char* what;
        std::function<void()> fire;
        u32 queued;
    };
    const std::vector<Case> cases = {
        {"another car killed", [&] { Trigger_VehicleKilled(cars[1]); }, 0},
        {"the listed car killed", [&] { Trigger_VehicleKilled(cars[0]); }, 1},
        {"destroyed by no human", [&] { Trigger_DestructibleKilled(cars[2]); }, 1},
        {"destroyed by a human", [&] { cars[2]->flags = 0x20; Trigger_DestructibleKilled(cars[2]); }, 2},
        {"picked up by the listed car", [&] { Trigger_ItemPickedUp(cars[0], cars[1]); }, 1},
        {"picked up by another car", [&] { Trigger_ItemPickedUp(cars[2], cars[1]); }, 0},
        {"interface ended", [&] { Trigger_InterfaceEnd(0x1234); }, 1},
        {"another interface ended", [&] { Trigger_InterfaceEnd(0x1235); }, 0},
        {"last round", [&] { Trigger_GameRoundsComplete(); }, 1},
        {"watched spawner, no fire", [&] { EXPECT_EQ(Port_TriggerItemWatched(&spawner, 0), 0); }, 0},
        {"watched spawner fired", [&] { EXPECT_EQ(Port_TriggerItemWatched(s.P<QuadItem>(item), 1), 1); }, 2},
        {"ended while paused",
         [&] {
             // An event during a pause is dropped, not kept for the resume.
             Trigger_PauseTACSystem(1);
             Trigger_InterfaceEnd(0x1234);
             Trigger_PauseTACSystem(0);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Triggers stay registered across the cases and can fire again, so the queue is emptied to
        // count each case alone.
        Action_ReleaseAllActions();
        c.fire();
        EXPECT_EQ(Queued(), c.queued);
    }
}

TEST_F(TriggerTest, SavedCountsComeBackAndTriggersRestart)
{
    Trigger* a = Make(TRIGGER_LEVEL_START, 0,
                      {ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 2), ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0),
                       ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0, 0, 5)});
    ASSERT_EQ(Trigger_AddTrigger(a, nullptr), 1);
    // The filler -7 shows which slots were written: with counts 2, unlimited and 5, just the first
    // two.
    s32 saved[4] = {-7, -7, -7, -7};
    Trigger_SaveActions(saved, 4);
    EXPECT_EQ(saved[0], 2);
    EXPECT_EQ(saved[1], 5) << "unlimited actions are not saved";
    EXPECT_EQ(saved[2], -7);
    // Firing takes one use from each limited action: 2 becomes 1 and 5 becomes 4.
    Trigger_Heartbeat();
    EXPECT_EQ(ActionsOf(a)[0].count, 1u);
    a->state = TRIGGER_STATE_DONE;
    // One value is given back, so the first action returns to 2 and the third keeps 4, while the
    // trigger is armed again.
    Trigger_RestoreActions(saved, 1);
    EXPECT_EQ(ActionsOf(a)[0].count, 2u);
    EXPECT_EQ(ActionsOf(a)[2].count, 4u) << "only as many as asked for";
    EXPECT_EQ(a->state, u32(TRIGGER_STATE_ARMED));
}

TEST_F(TriggerTest, OnlinePlayHoldsRoundsAndFinishesRemotePlayers)
{
    TestEnv::LogCapture log;
    TileCar tiles[1] = {};
    tiles[0].port = 1;
    TileCar* tile = s.Record(tiles[0]);
    const u32 volume = ScriptBlock::H(s.Record(WorldVolume{0, 1, {}, 0}));
    // The finish line: one volume, one car tile; its round-complete action names player 1.
    const u32 round1 = s.Words({1});
    // Word 2 counts the car tiles and word 3 is the first handle, the one replaced in a remote
    // player's copy.
    const u32 named = s.Words({TAC_LOCK_CONTROL, 0, 1, ScriptBlock::H(tile)});
    Trigger* finish = Make(TRIGGER_AIRBOX_ENTERED, s.Words({1, volume, 1, ScriptBlock::H(tile)}),
                           {ScriptAction(ACTION_INTERFACE_PLAY, s.Words({0})),
                            ScriptAction(ACTION_VEHICLE_CHANGE_CONTROL, named),
                            ScriptAction(ACTION_ROUND_COMPLETE, round1)});
    ASSERT_EQ(Trigger_AddTrigger(finish, nullptr), 1);
    EXPECT_EQ(Port_TriggerFinishTemplate(), finish);

    // No trigger names player 2 and no spawn tile: nothing; player 6 ends the round.
    Port_TriggerFireRoundComplete(2);
    EXPECT_EQ(Queued(), 0u);
    // Cleared so that the comparison below sees the calls of player 6's finish alone.
    StandIn_Calls().clear();
    Port_TriggerFireRoundComplete(6);
    EXPECT_EQ(StandIn_Calls(), std::vector<std::string>{"GameRules_ForceRoundEnd(6)"});

    // Online, ports 5 and 7 get starts of their own on a level made for port 1:
    // two remote finishes in one frame each queue their own copies.
    World world{};
    world.numTileCars = 1;
    world.tileCars.v = ScriptBlock::H(tile);
    World* level = s.Record(world);
    // Kept to be put back below, since the level record lives in this test's block.
    const H32<World> before = g_worldData.world;
    g_worldData.world = H32<World>::From(level);
    StandIn_SetOnline(1);
    OnlineSpawn_SetSession(1, 0x55);
    // Comes after the online switch and session are set, and the spawns have to exist before the
    // finishes below, whose copies refer to them.
    Port_OnlineExpandSpawns(level);
    const TileCar* spawn = Port_OnlineSpawnOf(5);
    ASSERT_NE(spawn, nullptr);
    Port_TriggerFireRoundComplete(5);
    Port_TriggerFireRoundComplete(7);
    Port_OnlineExpandSpawns(nullptr);
    OnlineSpawn_SetSession(0, 0);
    StandIn_SetOnline(0);
    g_worldData.world = before;
    EXPECT_EQ(log.Count("online: player 5 finished: the stand-in for player 1's finish, 2 actions"), 1);
    // Two finishes of two actions each: entries 0 and 1 are player 5's, 2 and 3 player 7's. The
    // interface action isn't copied.
    ASSERT_EQ(Queued(), 4u);
    const u32* control = Action_Entry(0)->data.get();
    EXPECT_EQ(control[3], ScriptBlock::H(spawn)) << "the template's car tile becomes the player's spawn";
    // Word 0 of the round-complete copy holds the finishing player, where the template has 1.
    EXPECT_EQ(Action_Entry(1)->data.get()[0], 5u);
    EXPECT_EQ(Action_Entry(3)->data.get()[0], 7u);
    EXPECT_EQ(ActionsOf(finish)[2].count, 0xFFFFFFFFu) << "the template is untouched";

    // The round held by online play: nothing queued, the trigger stays FIRED.
    Action_ReleaseAllActions();
    Trigger* start = Make(TRIGGER_LEVEL_START, 0, {ScriptAction(ACTION_ROUND_COMPLETE, round1, 0, 1)});
    ASSERT_EQ(Trigger_AddTrigger(start, nullptr), 1);
    // Playing online as port 2: another port's finish is the host's to decide.
    PortOnline::S().state = PortOnline::STATE_PLAYING;
    // The action names player 1, so it isn't this port's own finish.
    PortOnline::S().port = 2;
    Trigger_Heartbeat();
    EXPECT_EQ(Queued(), 0u);
    EXPECT_EQ(start->state, u32(TRIGGER_STATE_FIRED)) << "held: not done";
    // A held action doesn't spend its one use; otherwise the trigger would have ended as DONE.
    EXPECT_EQ(ActionsOf(start)[0].count, 1u);
}

TEST_F(TriggerTest, TheDumpShowsEveryTriggerWithItsConditionsAndActions)
{
    TestEnv::LogCapture log;
    // Nine words are given and the expected line lists the first eight. 0xAB appears as AB, so
    // parameter words are printed in hex, while the delay of 250 is decimal.
    Trigger* t = Make(TRIGGER_INTERFACE_END, s.Words({0xAB, 1, 2, 3, 4, 5, 6, 7, 8}),
                      {ScriptAction(ACTION_END_LEVEL, s.Words({4, 0}), 250, 3)}, {Trigger{TRIGGER_TRUE}}, 1);
    ASSERT_EQ(Trigger_AddTrigger(t, nullptr), 1);
    Port_TriggerDump();
    EXPECT_EQ(log.Count("script: trigger type 7 #0 conds 1 mode 1 state 10: AB 1 2 3 4 5 6 7"), 1);
    EXPECT_EQ(log.Count("script:   cond type 0:"), 1);
    EXPECT_EQ(log.Count("script:   action 0x6 delay 250 count 3: 4 0"), 1);
}

} // namespace
