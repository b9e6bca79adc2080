// Level files against a small world laid in game memory: a level is applied,
// checked and taken out again, and the world's bytes, trigger table and
// registries come back exactly as they were, also after every refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "level_arena.h"
#include "level_writer.h"
#include "log_capture.h"
#include "player.h"
#include "port_level.h"
#include "port_level_local.h"
#include "port_state.h"
#include "services.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "trigger.h"
#include "world.h"

namespace {

using TestEnv::LevelArena;
using TestEnv::LevelDoc;

// The world's own cars are 0 to 7, so cars a level appends begin at index 8.
constexpr u32 kCars = 8;

// All that an undo has to restore: the arena's bytes, the pack's trigger table and the registered
// triggers by type. The registries hold pointers, so even an equal trigger at another address, or
// another order, makes two snapshots differ.
struct Snapshot {
    std::vector<u8> bytes;
    u32 triggers = 0, numTriggers = 0;
    std::vector<std::vector<const Trigger*>> registered;
    bool operator==(const Snapshot&) const = default;
};

// Builds a tiny world with one or a few records of each kind a level can touch, and keeps pointers
// to the words whose relinking the tests follow. Each test writes a level file to path_ and
// applies it to this world.
class Level : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The heap and the trigger registries must stand before the arena is filled and its
        // trigger added.
        TestEnv::EnsureGameHeap();
        Trigger_Create();
        // A value from the caller's environment would move player 1's car in each test, or have
        // the level refused.
        unsetenv("ZOLT_LEVEL_START");
        arena_ = std::make_unique<LevelArena>();
        LevelArena& a = *arena_;
        World* w = a.world();
        a.Link(&w->gameData, a.gameData());
        // Tile cars: car i belongs to port i + 1, so car 0 is player 1's start.
        std::vector<TileCar> cars(kCars);
        for (u32 i = 0; i < kCars; i++) {
            cars[i].port = u8(i + 1);
            // A car's x is its index, so a copied car tells which one it came from.
            cars[i].pos = Vector4{f32(i), 0, 0, 1};
        }
        cars_ = reinterpret_cast<TileCar*>(Port_HandleToPtr(a.Array(cars)));
        a.Link(&w->tileCars, cars_);
        w->numTileCars = kCars;
        std::vector<TileLight> lights(2);
        lights_ = reinterpret_cast<TileLight*>(Port_HandleToPtr(a.Array(lights)));
        a.Link(&w->tileLights, lights_);
        w->numTileLights = 2;
        // One timer and one variable (id 7), each with its mode.
        WorldTimer* timer = a.New<WorldTimer>();
        a.Link(&timer->mode.v, a.New<u32>());
        u32* timers = a.New<u32>();
        a.Link(timers, timer);
        a.Link(&w->timers, timers);
        w->numTimers = 1;
        // A script word naming the timer by its slot.
        timerSlotRef_ = a.New<u32>();
        // Points at the slot in the timer list, not at the timer, so it has to follow when the
        // list itself moves.
        a.Link(timerSlotRef_, timers);
        WorldVariable* var = a.New<WorldVariable>();
        // Byte 2 holds the variable's id. Levels here must use another one; Good takes 9.
        reinterpret_cast<u8*>(var)[2] = 7;
        a.Link(&var->mode.v, a.New<u32>());
        u32* vars = a.New<u32>();
        a.Link(vars, var);
        a.Link(&w->variables, vars);
        w->numVariables = 1;
        // A sphere volume: its radius is a plain number, its shape an index.
        WorldVolume* vol = a.New<WorldVolume>();
        // The refusals below aim at this record: offset 8 is an index and 40 the data pointer,
        // both closed to patches, while the radius at 32 may be patched.
        vol->shape = VOLUME_SHAPE_SPHERE;
        vol->radius = 5.0f;
        a.Link(&vol->data, a.New<u32>());
        a.Link(&w->volumes, vol);
        w->numVolumes = 1;
        // One objective with its info record.
        WorldObjective* obj = a.New<WorldObjective>();
        a.Link(&obj->info, a.New<WorldObjectiveInfo>());
        a.Link(&w->objectives, obj);
        w->numObjectives = 1;
        // The world's one trigger: car 5 killed ("lC").
        u32* param = a.New<std::array<u32, 2>>()->data();
        param[0] = 1;
        a.Link(&param[1], &cars_[5]);
        // This word lies in the trigger's parameters, outside the car array, and must be rewritten
        // when the array grows.
        carRef_ = &param[1];
        Trigger* t = a.New<Trigger>();
        t->type = TRIGGER_VEHICLE_KILLED;
        a.Link(&t->param.v, param);
        a.Triggers(t, 1);
        trigger_ = t;
        a.Install();
        // Registered by hand, as no pack loader runs here; without this the registries would have
        // nothing to lose or get back.
        Trigger_AddTrigger(t, a.pack());
        path_ = TestEnv::MakeTempDir("level") + "/level.json";
    }
    void TearDown() override
    {
        // The arena goes first, while the trigger registries still exist.
        arena_.reset();
        Trigger_Destroy();
        // Also covers a test that an assertion ended before its own unsetenv.
        unsetenv("ZOLT_LEVEL_START");
    }

    // Handles are stored inside the arena, so a pointer still leading into a level's array shows
    // up as changed bytes. Call it again after each undo and compare.
    Snapshot Take()
    {
        Snapshot s;
        s.bytes.assign(arena_->data(), arena_->data() + arena_->used());
        s.triggers = arena_->pack()->triggers.v;
        s.numTriggers = arena_->pack()->numTriggers;
        for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
            u32 n;
            Trigger* const* list = Trigger_Registered(type, &n);
            // Copied, because the returned list belongs to the registry and changes as triggers
            // come and go.
            s.registered.emplace_back(list, list + n);
        }
        return s;
    }
    // Writes the doc over path_ and applies it to the fixture's pack. The reason is handed back on
    // success too, then empty unless the call filled it. A null world gives the apply no name to
    // match the doc against.
    bool Apply(const LevelDoc& doc, std::string* err = nullptr, const char* world = nullptr)
    {
        EXPECT_TRUE(doc.Write(path_));
        char why[256] = "";
        const bool ok = Port_LevelApply(arena_->pack(), world, path_.c_str(), why, sizeof why) == 1;
        if (err)
            *err = why;
        return ok;
    }
    /** The doc every test starts from: a timer and a variable, 3 cars appended, a radius patched. */
    static LevelDoc Good()
    {
        LevelDoc d;
        d.id = "good";
        u8 timer[16] = {};
        // Offset 12 of a timer is its mode pointer, filled by a link to the next part; the zero
        // bytes there are only a place for it.
        d.Part("t", "timer", LevelDoc::Hex(timer, 16), {{12, LevelDoc::PartLink("tmode")}});
        d.Part("tmode", "data", "00000000");
        u8 var[16] = {};
        var[2] = 9;
        d.Part("v", "variable", LevelDoc::Hex(var, 16));
        // The world's car pointer is at offset 12, its count at 8, and a car is 96 bytes. The
        // three elements become cars 8, 9 and 10. The second copies car 3 and sets the float at
        // offset 0 to the little-endian bytes 00 00 a0 40, which is 5.0. Ports end at 8, so
        // "fromPort" 9 finds no car and falls back to the first.
        d.Append(LevelDoc::Root({}), 12, 8, 96,
                 {"{\"fromPort\": 1}", "{\"fromIndex\": 3, \"set\": [[0, \"0000a040\"]]}", "{\"fromPort\": 9}"},
                 "tile cars");
        const f32 radius = 42.0f;
        // Follows the world's pointer at 108 to the volume and writes its radius at 32, from 5 to
        // 42. This is patch 0, so a patch a test adds is patch 1.
        d.Patch(LevelDoc::Root({{"p", 108}}), 32, LevelDoc::HexOf(radius));
        return d;
    }
    std::string path_;
    std::unique_ptr<LevelArena> arena_;
    TileCar* cars_ = nullptr;
    TileLight* lights_ = nullptr;
    u32* carRef_ = nullptr;
    u32* timerSlotRef_ = nullptr;
    Trigger* trigger_ = nullptr;
};

// Takes one level in, over itself, and out again, checking the world at each stage.
TEST_F(Level, AppliesAndComesOutByteForByte)
{
    const Snapshot before = Take();
    LevelDoc d = Good();
    // A level trigger naming the first appended car.
    Trigger t{};
    t.type = TRIGGER_VEHICLE_KILLED;
    d.Part("kill", "trigger", LevelDoc::HexOf(t), {{4, LevelDoc::PartLink("killp")}});
    const u32 list[2] = {1, 0};
    // Word 1 of the parameters is linked to element 0 of append 0, which is car 8. Its address
    // isn't known until the array has grown.
    d.Part("killp", "data", LevelDoc::Hex(list, 8), {{4, LevelDoc::AppendLink(0, 0)}});
    std::string err;
    TestEnv::LogCapture log;
    ASSERT_TRUE(Apply(d, &err)) << err;
    // The two triggers are the world's own and "kill"; the five parts are t, tmode, v, kill and
    // killp.
    EXPECT_EQ(log.Count("level: good (?): 2 triggers (1 kept), 1 timers and 1 variables added, 5 parts"), 1);
    World* w = arena_->world();
    ASSERT_EQ(w->numTileCars, kCars + 3);
    auto* grown = static_cast<TileCar*>(Port_HandleToPtr(w->tileCars.v));
    EXPECT_NE(grown, cars_);
    // Pointers into the old array now lead into the new one.
    EXPECT_EQ(*carRef_, Port_PtrToHandle(&grown[5]));
    // Car 9 came with the level and has no counterpart in the base world, hence null. For the
    // world's own cars the two lookups are each other's inverse, as index 2 shows.
    EXPECT_EQ(Port_LevelBaseOf(&grown[9]), nullptr);
    EXPECT_EQ(Port_LevelBaseOf(&grown[2]), &cars_[2]);
    EXPECT_EQ(Port_LevelLiveOf(&cars_[2]), &grown[2]);
    EXPECT_EQ(grown[8].pos.x, 0.0f);  // a copy of player 1's car
    EXPECT_EQ(grown[9].pos.x, 5.0f);  // car 3 with its x set
    EXPECT_EQ(grown[10].pos.x, 0.0f); // no port 9: the first car
    EXPECT_EQ(w->numTimers, 2u);
    EXPECT_EQ(*timerSlotRef_, w->timers.v) << "a script's slot of the old list names the same slot of the new";
    EXPECT_EQ(w->numVariables, 2u);
    EXPECT_EQ(arena_->pack()->numTriggers, 2u);
    const char* path = nullptr;
    EXPECT_STREQ(Port_LevelCurrent(&path), "good");
    // Compares the text, since path_ is a std::string.
    EXPECT_EQ(path, path_);
    u32 n;
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &n);
    EXPECT_EQ(n, 2u);
    // Applying it again first takes the first one out.
    ASSERT_TRUE(Apply(d, &err)) << err;
    // Still 8 + 3 = 11 cars; without taking the first one out there would be 14.
    EXPECT_EQ(arena_->world()->numTileCars, kCars + 3);
    // Releasing the pack takes the level out as well, so the world's bytes can be compared with
    // those from before the first apply.
    Port_LevelPackReleased(arena_->pack());
    EXPECT_EQ(log.Count("level: good taken out with its world"), 1);
    EXPECT_EQ(Port_LevelCurrent(nullptr), nullptr);
    EXPECT_TRUE(Take() == before);
}

// One way to spoil the good level, and a part of the reason the refusal must give.
struct Refusal {
    const char* name;
    std::function<void(LevelDoc&)> edit;
    const char* message;
};

// Each case starts from Good, so a refusal comes with valid timers, cars and a patch beside the
// fault. The undo has to leave nothing of them.
TEST_F(Level, RefusalsLeaveTheWorldAsItWas)
{
    // Hex lengths count digits, two to a byte: 30 make 15 bytes and 94 make 47. Good's cars are
    // append 0, so a case's own append is number 1. The two "set over" cases cut the closing "]}"
    // off append 0, add a fourth element, which is element 3, and close it again.
    const Refusal cases[] = {
        {"format 2", [](LevelDoc& d) { d.formatVersion = 2; }, "not a level file (format zolt-level, format_version 1)"},
        {"base trigger one past", [](LevelDoc& d) { d.baseTriggers = "[1]"; }, "baseTriggers: the world has no trigger 1 (1)"},
        {"15-byte timer", [](LevelDoc& d) { d.Part("t2", "timer", std::string(30, '0')); }, "t2: a timer is 16 bytes"},
        {"47-byte volume", [](LevelDoc& d) { d.Part("vol", "volume", std::string(94, '0')); }, "vol: a volume is 48 bytes"},
        {"odd hex", [](LevelDoc& d) { d.Part("x", "data", "abc"); }, "x: its hex isn't bytes"},
        {"no kind", [](LevelDoc& d) { d.Part("x", "blob", ""); }, "x: no kind blob"},
        {"tile cars twice",
         [](LevelDoc& d) { d.Append(LevelDoc::Root({}), 12, 8, 96, {"{\"fromIndex\": 0}"}); },
         "append 1: not an array a level grows"},
        {"index past the cars",
         [](LevelDoc& d) { d.Append(LevelDoc::Root({}), 92, 88, 8, {"{\"fromIndex\": 1}"}, "objectives"); },
         "append 1 element 0: the world has no element to copy there (objectives has 1)"},
        {"set over a pointer",
         [](LevelDoc& d) { d.appends[0] = d.appends[0].substr(0, d.appends[0].size() - 2) + ", {\"fromIndex\": 0, \"set\": [[36, \"01000000\"]]}]}"; },
         "append 0 element 3: a set writes a pointer"},
        {"set over a script handle",
         [](LevelDoc& d) { d.appends[0] = d.appends[0].substr(0, d.appends[0].size() - 2) + ", {\"fromIndex\": 0, \"set\": [[64, \"01000000\"]]}]}"; },
         "append 0 element 3: a set writes a pointer"},
        {"variable id taken",
         [](LevelDoc& d) {
             // The same id, in the same byte, as the variable SetUp gives the world.
             u8 v[16] = {};
             v[2] = 7;
             d.Part("v7", "variable", LevelDoc::Hex(v, 16));
         },
         "v7: variable id 7 is taken"},
        {"last patch over a pointer",
         [](LevelDoc& d) { d.Patch(LevelDoc::Root({{"p", 108}}), 40, "00000000"); },
         "patch 1: over a pointer"},
        {"last patch over an index",
         [](LevelDoc& d) { d.Patch(LevelDoc::Root({{"p", 108}}), 8, "00000000"); },
         "patch 1: over a number the game indexes with"},
        {"patch past the pack",
         [](LevelDoc& d) { d.Patch(LevelDoc::Root({{"p", 108}}), 65536, "00"); },
         "patch 1: not in the base world's records"},
        {"null on the way",
         [](LevelDoc& d) { d.Patch(LevelDoc::Root({{"p", 0}}), 0, "00"); },
         "patch 1: a pointer on the way is null in this release's world"},
        {"tile light as a car",
         [](LevelDoc& d) {
             // The link through offset 60 reaches a real record of the world, but a tile light.
             // Being a valid handle isn't enough; the trigger type decides which kind word 1 must
             // name.
             Trigger t{};
             t.type = TRIGGER_VEHICLE_KILLED;
             d.Part("kill", "trigger", LevelDoc::HexOf(t), {{4, LevelDoc::PartLink("killp")}});
             const u32 list[2] = {1, 0};
             d.Part("killp", "data", LevelDoc::Hex(list, 8), {{4, LevelDoc::Root({{"p", 60}})}});
         },
         "kill: its test: a handle that isn't a record of the right kind (word 1 of its parameters)"},
        {"hex-written action list",
         [](LevelDoc& d) {
             // The action list's handle is written as a plain number in the hex, with no link
             // beside it. A level's pointers must come from links.
             Trigger t{};
             t.type = TRIGGER_TRUE;
             t.actions.v = 0x80001000;
             t.numActions = 1;
             d.Part("kill", "trigger", LevelDoc::HexOf(t));
         },
         "kill: action: 1 of them, not where the level linked them"},
        {"BSP jump of 0",
         [](LevelDoc& d) {
             // After its first byte the block is all zero, so the node's jumps are 0 as well. The
             // nodes have to be checked here, before the game would walk them.
             WorldVolume v{};
             v.shape = VOLUME_SHAPE_BSP;
             v.type = VOLUME_AIRBOX;
             d.Part("vol", "volume", LevelDoc::HexOf(v), {{40, LevelDoc::PartLink("bsp")}});
             u8 bsp[64] = {};
             bsp[0] = 2;
             d.Part("bsp", "data", LevelDoc::Hex(bsp, 64));
         },
         "vol: its BSP's nodes lead out of its block (or too deep)"},
        {"objective of a car's code variable",
         [](LevelDoc& d) {
             // The fault sits three links deep: the appended objective leads to its info record,
             // and that to the value words. The reason still names the element's part, obj.
             d.Append(LevelDoc::Root({}), 92, 88, 8, {"{\"part\": \"obj\"}"}, "objectives");
             d.Part("obj", "element", "0000000000000000", {{4, LevelDoc::PartLink("info")}});
             u8 info[28] = {};
             info[0] = 3;
             d.Part("info", "data", LevelDoc::Hex(info, 28), {{16, LevelDoc::PartLink("val")}});
             const u32 val[2] = {2, 0};
             d.Part("val", "data", LevelDoc::Hex(val, 8));
         },
         "obj: an objective's code variable of a car"},
        {"start override of three numbers", [](LevelDoc&) { setenv("ZOLT_LEVEL_START", "10,2,-5", 1); },
         "ZOLT_LEVEL_START: x,y,z,rotY"},
    };
    // Taken once for all cases, so a trace left by one also fails the ones after it.
    const Snapshot before = Take();
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        LevelDoc d = Good();
        c.edit(d);
        std::string err;
        EXPECT_FALSE(Apply(d, &err));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(Port_LevelCurrent(nullptr), nullptr);
        EXPECT_TRUE(Take() == before);
        // The last case sets this variable; left in place it would refuse any level applied
        // afterwards.
        unsetenv("ZOLT_LEVEL_START");
    }
}

// Goes in by the path the game takes at a world's load, with the file named in ZOLT_LEVEL, where
// the reason can only be read in the log.
TEST_F(Level, ARefusedLevelFileIsNamedInTheLog)
{
    // The line names the file the reason belongs to, once.
    LevelDoc d = Good();
    // Offset 40 of the volume is its data pointer.
    d.Patch(LevelDoc::Root({{"p", 108}}), 40, "00000000");
    ASSERT_TRUE(d.Write(path_));
    const std::string missing = path_ + ".gone";
    const std::pair<std::string, std::string> cases[] = {
        {path_, "level: " + path_ + ": not applied: patch 1: over a pointer"},
        {missing, "level: " + missing + ": not applied: No such file or directory"},
    };
    const Snapshot before = Take();
    for (const auto& [file, line] : cases) {
        SCOPED_TRACE(file);
        setenv("ZOLT_LEVEL", file.c_str(), 1);
        TestEnv::LogCapture log;
        Port_LevelWorldLoaded(arena_->pack(), nullptr, -1);
        unsetenv("ZOLT_LEVEL");
        // Counts all "level: " lines, so a second report of the same refusal fails here.
        EXPECT_EQ(log.Count("level: "), 1);
        EXPECT_EQ(log.Count(line), 1) << (log.Lines().empty() ? "" : log.Lines().back().text);
        EXPECT_TRUE(Take() == before);
    }
}

TEST_F(Level, BaseTriggersNoneKeepsNone)
{
    LevelDoc d;
    // The quotes belong to the value, which goes into the file as JSON; elsewhere it is a list
    // such as [1].
    d.baseTriggers = "\"none\"";
    std::string err;
    ASSERT_TRUE(Apply(d, &err)) << err;
    EXPECT_EQ(arena_->pack()->numTriggers, 0u);
    u32 n;
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &n);
    EXPECT_EQ(n, 0u);
    // The world's trigger was only set aside: it returns to the registry and to the pack's table.
    Port_LevelPackReleased(arena_->pack());
    Trigger_Registered(TRIGGER_VEHICLE_KILLED, &n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(arena_->pack()->numTriggers, 1u);
}

// Two cars have port 1 once Good is applied, car 0 and its copy at index 8; only car 0 may move.
TEST_F(Level, StartOverrideMovesTheWorldsOwnFirstPortOneCar)
{
    const Snapshot before = Take();
    setenv("ZOLT_LEVEL_START", "10,2,-5,1.57", 1);
    TestEnv::LogCapture log;
    std::string err;
    ASSERT_TRUE(Apply(Good(), &err)) << err; // Good appends a port-1 car after the world's
    auto* grown = static_cast<TileCar*>(Port_HandleToPtr(arena_->world()->tileCars.v));
    EXPECT_EQ(grown[0].pos.x, 10.0f);
    EXPECT_EQ(grown[0].pos.y, 2.0f);
    EXPECT_EQ(grown[0].pos.z, -5.0f);
    EXPECT_FLOAT_EQ(grown[0].rotY, 1.57f);
    // The copy keeps x 0, although the car it was made from now stands at 10.
    EXPECT_EQ(grown[8].pos.x, 0.0f);
    EXPECT_EQ(log.Count("level: player 1 starts at 10.0 2.0 -5.0, rotY 1.570"), 1);
    Port_LevelPackReleased(arena_->pack());
    EXPECT_TRUE(Take() == before);
}

// The two spellings differ in case and in slash and still name the same world. A different name is
// refused, with both names in the reason.
TEST_F(Level, WorldNamesMatchWithoutCaseAndEitherSlash)
{
    LevelDoc d;
    d.world = "levels/track1";
    std::string err;
    EXPECT_TRUE(Apply(d, &err, "LEVELS\\TRACK1")) << err;
    EXPECT_FALSE(Apply(d, &err, "levels/track2"));
    EXPECT_NE(err.find("is made for levels/track1, not levels/track2"), std::string::npos) << err;
}

TEST_F(Level, NoPointerListNoLevel)
{
    // Drops the list of where the pack's pointers lie. Without it a patch over a pointer couldn't
    // be told from one over a number, so the level is refused outright.
    Port_LevelNotePack(nullptr, nullptr, 0);
    std::string err;
    EXPECT_FALSE(Apply(Good(), &err));
    EXPECT_EQ(err, "the world pack's pointer list wasn't kept (Port_LevelNotePack)");
}

// A relative line replaces what follows the list's last slash of either kind, and a list without a
// folder adds nothing. A line that begins with a slash or a drive letter stays as it is.
TEST(LevelCheckList, RelativeLinesAreTakenFromTheListsFolder)
{
    static const struct {
        const char *list, *line, *path;
    } kCases[] = {
        {"/data/testland-levels/check.txt", "good.json", "/data/testland-levels/good.json"},
        {"levels/check.txt", "sub/bad.json", "levels/sub/bad.json"},
        {"C:\\levels\\check.txt", "good.json", "C:\\levels\\good.json"},
        {"check.txt", "good.json", "good.json"},
        {"/data/check.txt", "/elsewhere/good.json", "/elsewhere/good.json"},
        {"/data/check.txt", "D:\\good.json", "D:\\good.json"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.list) + " + " + c.line);
        EXPECT_EQ(Level_CheckPath(c.list, c.line), c.path);
    }
}

// Asking for a name twice gives the same pointer, and that pointer stays good when the table is
// full.
TEST(LevelPackNames, KeptForGoodUntil256)
{
    TestEnv::LogCapture log;
    const char* a = Port_LevelPackName("FK_level_a");
    EXPECT_EQ(a, Port_LevelPackName("FK_level_a"));
    int i = 0;
    // Ends at the first null, when there is no more room.
    while (Port_LevelPackName(("FK_level_" + std::to_string(i)).c_str()))
        i++;
    EXPECT_EQ(Port_LevelPackName("FK_level_more"), nullptr);
    // Two names have been turned away by now, the loop's last and this one, but the log tells it
    // once.
    EXPECT_EQ(log.Count("level: interface pack names: no room for"), 1);
    EXPECT_STREQ(a, "FK_level_a");
}

} // namespace

namespace {

// The test drive's switch is read once per process: each value in a fresh one.
TestEnv::FreshRun TestDrive(const std::string& value)
{
    // Plays the calls of one race in a fresh process and prints the log lines for the parent to
    // read. The quit flag is read after the last call, so the same final value stands on all the
    // lines.
    return TestEnv::RunFresh("testdrive " + value, {"ZOLT_TESTDRIVE=" + value}, [] {
        TestEnv::LogCapture log;
        // The change from 2 to 5 starts the race for the test drive, and the one back from 5 to 2
        // leaves it and sets the quit flag.
        Port_LevelStateChanged(2, 5);
        Port_LevelControl(0, 0); // a computer's player
        Port_LevelControl(0, 1);
        Port_LevelControl(0, 1);
        Port_LevelStateChanged(5, 2);
        for (const TestEnv::LogCapture::Line& l : log.Lines())
            if (l.text.rfind("testdrive: ", 0) == 0)
                printf("%s quit=%d\n", l.text.c_str(), g_port.quit);
    });
}

TEST(LevelTestDrive, TimesTheWayInAndQuitsOnLeaving)
{
    const TestEnv::FreshRun onRun = TestDrive("1"), offRun = TestDrive("0");
    EXPECT_TRUE(onRun.ran) << onRun.err;
    EXPECT_TRUE(offRun.ran) << offRun.err;
    const std::vector<std::string> on = TestEnv::PrintedLines(onRun.out, "testdrive: ");
    // Three lines from five calls: the computer's player gives none, and the second report of the
    // person's control adds no further "driving after".
    ASSERT_EQ(on.size(), 3u) << onRun.out;
    // Only the beginning is compared, as the time that follows varies between runs.
    EXPECT_EQ(on[0].rfind("in the race after ", 0), 0u) << on[0];
    EXPECT_EQ(on[1].rfind("driving after ", 0), 0u) << on[1];
    EXPECT_EQ(on[2], "the race was left: quitting quit=1");
    // With the switch at 0 the same calls print nothing.
    EXPECT_TRUE(TestEnv::PrintedLines(offRun.out, "testdrive: ").empty()) << offRun.out;
}

} // namespace

namespace {

// The sweep's empty level in strict mode on testland's world pack as each
// layout stores it; ZOLT_LEVEL_SWEEP is read once per process.
TEST(LevelSweep, TestlandsWorldPackIsOkInEveryLayout)
{
    const PackWriter::Layout layouts[] = {PackWriter::Layout::PC, PackWriter::Layout::GameCube,
                                          PackWriter::Layout::PS2};
    std::vector<TestEnv::FreshRun> runs;
    // Each layout gets a folder of its own, so no run can read the pack of another.
    for (PackWriter::Layout l : layouts) {
        const std::string data = TestEnv::MakeTempDir("level-sweep");
        ASSERT_TRUE(Testland::Write(data, Testland::Default(), l));
        runs.push_back(TestEnv::RunFresh("sweep " + std::to_string(int(l)), {"ZOLT_LEVEL_SWEEP=1"}, [&] {
            TestEnv::StartHeadless(data);
            FileManager_Create();
            DataPack_Initialize();
            TestEnv::LogCapture log;
            DataPack pack{};
            // If the load fails, the lambda ends here with no line printed, and the comparison of
            // the output fails too.
            ASSERT_EQ(DataPack_LoadFile(Testland::kWorld, &pack, DATAPACK_WORLD, 0), 1);
            Port_LevelSweep(&pack, Testland::kWorld);
            for (const TestEnv::LogCapture::Line& line : log.Lines())
                if (line.text.rfind("levelsweep: ", 0) == 0)
                    printf("%s\n", line.text.c_str());
            DataPack_ReleaseDataPack(&pack);
        }));
    }
    // Checked after all the runs, so a failure in one layout doesn't hide the results of the
    // others.
    for (const TestEnv::FreshRun& r : runs) {
        EXPECT_TRUE(r.ran) << r.err;
        // The whole list is compared: a run that printed nothing, or a complaint beside the "ok",
        // fails.
        EXPECT_EQ(TestEnv::PrintedLines(r.out, "levelsweep: "), std::vector<std::string>{"testland: ok"}) << r.out << r.err;
    }
}

} // namespace
