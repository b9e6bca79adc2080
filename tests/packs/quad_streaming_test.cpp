// Quadrant streaming over a writer-made world pack and quadrant archive: the
// neighbour remap, loads at once and on the loading thread, archive problems,
// the things made and released as quadrants enter and leave the active set,
// item spawn timing, the round restart and the release of every quadrant.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "data_folder.h"
#include "components.h"
#include "emitter.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_main.h"
#include "game_settings.h"
#include "gfx.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_state.h"
#include "standin_calls.h"
#include "test_env.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world_writer.h"
#include "trigger.h"

using namespace PackWriter;

namespace {

u32 HeapInUse()
{
    u32 used = 0, size = 0;
    Port_HeapUsage(__OSCurrHeap, &used, &size);
    return used;
}

int CountOf(const std::string& name)
{
    const auto& c = StandIn_Calls();
    return int(std::count(c.begin(), c.end(), name));
}

// The calls among `names`, in order.
std::vector<std::string> Only(std::initializer_list<const char*> names)
{
    std::vector<std::string> out;
    for (const std::string& c : StandIn_Calls())
        for (const char* n : names)
            if (c == n)
                out.push_back(c);
    return out;
}

template <class T> T* At(u32 handle) { return Port_Resolve<T>(handle); }

class QuadStreaming : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureGameHeap(); }
    void SetUp() override
    {
        data_.Open("quads");
        ThingManager_VORDA_Init(); // empty pools, whatever ran before in this process
        StandIn_Reset();
        Trigger_PauseTACSystem(0);
        g_iDeltaTimeMS = 0;
        g_worldData = WorldData{};
        baseline_ = HeapInUse();
    }
    void TearDown() override
    {
        if (g_worldData.world)
            World_Unload();
        g_worldData = WorldData{};
        data_.Close();
    }

    // Writes the world and its quadrant packs into one archive (unless the
    // quadrant archive is given) and loads the world pack as the world loader does.
    World* LoadWorld(const WorldSpec& spec, const std::vector<u8>* quadArchive = nullptr)
    {
        Archive a(Layout::PC);
        Archive quads(Layout::PC);
        AddWorld(a, quadArchive ? quads : a, spec);
        EXPECT_TRUE(WriteArchive(data_, "FK_wpack", a));
        if (quadArchive)
            EXPECT_TRUE(TestEnv::WriteFile(data_ + "/" + spec.name + ".qpc", *quadArchive));
        else
            EXPECT_TRUE(WriteArchive(data_, spec.name, a));
        // The archives were just rewritten: no table of contents of before holds.
        DataPack_CloseFiles();
        DataPack_Initialize();
        const s32 slot = FileStreaming_LoadDataPack("FK_wpack", DATAPACK_WORLD, WORLD_PACK_ID, 0);
        DataPack* pack = slot < 0 ? nullptr : FileStreaming_InitializeDataPack(u32(slot), DATAPACK_WORLD, 0);
        if (!pack || !pack->base) {
            ADD_FAILURE() << "the world pack did not load";
            return nullptr;
        }
        g_worldData.worldPack.v = Port_PtrToHandle(pack);
        g_worldData.world.v = pack->base.v;
        FileStreaming_InitializeAllQuads();
        return g_worldData.world.get();
    }
    WorldQuad* Quad(u32 i) { return &At<WorldQuad>(g_worldData.world->quads.v)[i]; }
    QuadContents* Contents(u32 i) { return At<QuadContents>(Quad(i)->contents); }
    QuadInstance* Instance(u32 q, u32 i) { return &At<QuadInstance>(Contents(q)->instances.v)[i]; }
    QuadFxPoint* Fx(u32 q, u32 i) { return &At<QuadFxPoint>(Contents(q)->fxPoints.v)[i]; }
    QuadItem* Item(u32 q, u32 i) { return &At<QuadItem>(Contents(q)->items.v)[i]; }
    void Activate(std::vector<WorldQuad*> quads) { FileStreaming_SetActiveQuadrants(quads.data(), u32(quads.size())); }
    void LoadNow(std::vector<WorldQuad*> quads) { FileStreaming_LoadQuadPacks(quads.data(), u32(quads.size()), 0); }
    // The world process's update after `ms` milliseconds.
    void Tick(s32 ms)
    {
        g_iDeltaTimeMS = ms;
        FileStreaming_HeartBeatItems();
    }
    u32 InUseAfterClosing()
    {
        DataPack_CloseFiles();
        return HeapInUse();
    }

    TestEnv::DataFolder data_;
    u32 baseline_ = 0;
};

// Neighbour ids become indices of the first other quadrant with that id; an
// id that names no other quadrant stays as it is.
TEST_F(QuadStreaming, InitializeAllQuadsRemapsNeighbours)
{
    WorldSpec w;
    w.quads.push_back(QuadSpec{.id = 10, .bsp = false, .neighbours = {20}});
    w.quads.push_back(QuadSpec{.id = 20, .neighbours = {30, 20, 99, 10}});
    w.quads.push_back(QuadSpec{.id = 30, .neighbours = {20}});
    w.quads.push_back(QuadSpec{.id = 20});
    ASSERT_NE(LoadWorld(w), nullptr);
    auto neighbours = [&](u32 q) {
        const u32* n = At<u32>(Quad(q)->neighbors);
        return std::vector<u32>(n, n + Quad(q)->numNeighbors);
    };
    EXPECT_EQ(neighbours(1), (std::vector<u32>{2, 3, 99, 0})) << "its own id names the other quadrant 20";
    EXPECT_EQ(neighbours(2), (std::vector<u32>{1}));
    EXPECT_EQ(neighbours(0), (std::vector<u32>{20})) << "the world quadrant's list is not remapped";
}

// Loads at once register at once; a quadrant without display lists is marked
// loaded without a read; a threaded load runs only in the main thread's wait
// and is registered by the next request.
TEST_F(QuadStreaming, LoadQuadPacksAtOnceAndThreaded)
{
    WorldSpec w;
    w.quads.push_back(QuadSpec{.id = 1});
    w.quads.push_back(QuadSpec{.id = 2, .numGeoms = 0, .pack = false});
    w.quads.push_back(QuadSpec{.id = 3});
    ASSERT_NE(LoadWorld(w), nullptr);
    StandIn_Calls().clear();
    LoadNow({Quad(0), Quad(1)});
    ASSERT_TRUE(Quad(0)->data);
    EXPECT_EQ(Quad(0)->data.v, u32(Quad(0)->gxBase) + 8) << "the geometry list";
    EXPECT_EQ(Quad(0)->flag34, 1);
    EXPECT_EQ(CountOf("VertexColorSeqManager_AddVertices"), 1);
    EXPECT_EQ(Quad(1)->flag34, 1) << "nothing to load";
    EXPECT_FALSE(Quad(1)->alloc) << "and nothing read";

    std::vector<WorldQuad*> third = {Quad(2)};
    FileStreaming_LoadQuadPacks(third.data(), 1, 1);
    EXPECT_EQ(IsLoadingThreadRunning(), 1);
    SDL_Delay(20);
    EXPECT_FALSE(Quad(2)->data) << "not run while the lock is held";
    Port_GiantUnlock();
    Port_GiantLock();
    EXPECT_EQ(IsLoadingThreadRunning(), 0);
    ASSERT_TRUE(Quad(2)->data);
    EXPECT_EQ(Quad(2)->flag34, 0) << "registration waits for the main thread";
    StandIn_Calls().clear();
    LoadNow({Quad(2)});
    EXPECT_EQ(Quad(2)->flag34, 1);
    EXPECT_EQ(CountOf("VertexColorSeqManager_AddVertices"), 1);

    // Nothing loads while quadrants wait for release.
    Activate({Quad(0), Quad(2)});
    Activate({});
    Quad(1)->flag34 = 0;
    Quad(1)->enabled = 1;
    LoadNow({Quad(1)});
    EXPECT_EQ(Quad(1)->flag34, 0);
    FileStreaming_HeartBeat();
    EXPECT_FALSE(Quad(0)->alloc);
    EXPECT_FALSE(Quad(2)->alloc);
}

// Archive problems load no geometry and say why; the quadrants are then
// switched off rather than tried again every frame.
TEST_F(QuadStreaming, ArchiveProblemsAreLogged)
{
    struct Case {
        const char* what;
        u32 packNumGeoms; // ~0: the world's own count
        bool pack;
        int patchAt;      // archive word to patch, -1 none
        u32 patchValue;
        const char* line;
    };
    static const Case kCases[] = {
        {"archive version", ~0u, true, 8, 182, "*The world format is different FK_world.qgc. Packfile:182,  Code:183"},
        {"entry version", ~0u, true, 16, 182, "*The world format is different FK_world.qgc. Packfile:182,  Code:183"},
        {"TOC past the file", ~0u, true, 12, 0x0AAAAAABu, "world FK_world.qgc: its TOC of 178956971 packs can't be read"},
        {"missing", ~0u, false, -1, 0,
         "The quadrant pack could not be found, Pack ID = 1 Num GX = 2\nYou need to repack the world using the latest "
         "Quillmark"},
        {"another count", 3, true, -1, 0,
         "The quadrant pack could not be found, Pack ID = 1 Num GX = 2\nThe quadrant pack contains a pack with the "
         "same ID however the Num GX = 3\nYou need to repack the world using the latest Quillmark"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        WorldSpec w;
        w.quads.push_back(QuadSpec{.id = 1, .numGeoms = 2, .pack = c.pack, .packNumGeoms = c.packNumGeoms});
        Archive quads(Layout::PC);
        Archive unused(Layout::PC);
        AddWorld(unused, quads, w);
        if (!c.pack)
            quads.AddQuad(w.id, 7, 2); // another quadrant, so the table is not empty
        std::vector<u8> bytes = quads.Bytes();
        if (c.patchAt >= 0)
            memcpy(&bytes[size_t(c.patchAt)], &c.patchValue, 4);
        ASSERT_NE(LoadWorld(w, &bytes), nullptr);
        TestEnv::LogCapture log;
        LoadNow({Quad(0)});
        EXPECT_EQ(log.Count(c.line), 1);
        EXPECT_FALSE(Quad(0)->data);
        EXPECT_FALSE(Quad(0)->alloc);
        EXPECT_EQ(Quad(0)->enabled, 0u) << "no place: switched off";
        LoadNow({Quad(0)});
        EXPECT_EQ(Quad(0)->flag34, 1);
        EXPECT_EQ(log.Count(c.line), 1) << "matched once per opening";
        World_Unload();
        FileStreaming_Initialize();
        EXPECT_EQ(InUseAfterClosing(), baseline_);
    }
}

// A quadrant entering the active set makes its destructibles, emitters and
// coronas (static objects only get their shared slaves and radius; items wait
// for the item heartbeat); leaving releases them and queues its pack.
TEST_F(QuadStreaming, ActiveSetMakesAndReleasesContents)
{
    WorldSpec w;
    QuadSpec q{.id = 1};
    q.instances = {
        {.isStatic = true, .sharedSlaves = true, .bboxMin = {-1, -2, -2, 0}, .bboxMax = {1, 2, 2, 0}},
        {.isStatic = true, .noDraw = 1},
        {.hasDrawDist = true, .drawDist = 50.0f},
        {.mode = 3, .respawn = 0},
        {.isStatic = true, .mode = 3, .respawn = 1},
    };
    q.fx = {{.emitter = true, .corona = true}, {.corona = true}, {}};
    q.items = {{.timer = 0}, {.type = 7}};
    w.quads.push_back(q);
    w.quads.push_back(QuadSpec{.id = 2});
    ASSERT_NE(LoadWorld(w), nullptr);
    LoadNow({Quad(0)});

    Trigger_PauseTACSystem(1);
    StandIn_Calls().clear();
    Activate({Quad(0), Quad(1)});
    EXPECT_EQ(Only({"ThingManager_VORDA_CreateThing(3)", "ThingManager_VORDA_CreateThing(2)",
                    "ActionDestructibleChangeMode", "SharedSlaveHolder_Get", "CoronaHolder_Add",
                    "ActionFXPointChangeMode", "ThingManager_VORDA_CreateThing(4)"}),
              (std::vector<std::string>{"SharedSlaveHolder_Get", "ThingManager_VORDA_CreateThing(3)",
                                        "ActionDestructibleChangeMode", "ThingManager_VORDA_CreateThing(3)",
                                        "ActionDestructibleChangeMode", "ThingManager_VORDA_CreateThing(2)",
                                        "CoronaHolder_Add", "ActionFXPointChangeMode", "CoronaHolder_Add",
                                        "ActionFXPointChangeMode", "ActionFXPointChangeMode"}));
    EXPECT_EQ(Contents(0)->dirty, 1);
    EXPECT_FLOAT_EQ(Instance(0, 0)->radius, 3.0f);
    EXPECT_FLOAT_EQ(Instance(0, 1)->radius, 1.0f) << "nothing of its own to draw";
    EXPECT_EQ(Instance(0, 0)->thing.v, 0u);
    const ThingRecord* rec = At<ThingRecord>(Instance(0, 0)->record.v);
    const SlaveTrigger* triggers = At<SlaveTrigger>(rec->slaves.slaves.v);
    const SharedSlaves* set = At<SharedSlaves>(triggers[1].data);
    EXPECT_EQ(set->active, 1u);
    EXPECT_EQ(At<SlaveTrigger>(set->list.slaves.v)->holder, 0) << "the holder index, written over the marker";
    ASSERT_NE(Instance(0, 2)->thing.v, 0u);
    EXPECT_EQ(At<Thing>(Instance(0, 2)->thing.v)->trigger, Port_PtrToHandle(Instance(0, 2)));
    EXPECT_EQ(Instance(0, 3)->thing.v, 0u) << "destroyed for good";
    EXPECT_EQ(Instance(0, 4)->mode, 1u) << "a respawning destroyed object comes back";
    EXPECT_NE(Instance(0, 4)->thing.v, 0u) << "as a destructible, whatever its record says";
    EXPECT_NE(Fx(0, 0)->thing.v, 0u);
    EXPECT_EQ(Fx(0, 1)->thing.v, 0u);
    EXPECT_EQ(Item(0, 0)->thing.v, 0u) << "items are the item heartbeat's";
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 1) << "the pause is restored, not cleared";

    // Items spawn; one follows a vehicle and stays when its quadrant goes.
    Tick(1501);
    ASSERT_NE(Item(0, 0)->thing.v, 0u);
    ASSERT_NE(Item(0, 1)->thing.v, 0u);

    Trigger_PauseTACSystem(0);
    StandIn_Calls().clear();
    Activate({Quad(1)});
    EXPECT_EQ(Only({"Thing_ReleaseOp(3)", "Thing_ReleaseOp(2)", "Thing_ReleaseOp(4)",
                    "ThingManagerList_RemoveReleasedThings"}),
              (std::vector<std::string>{"Thing_ReleaseOp(3)", "Thing_ReleaseOp(3)", "Thing_ReleaseOp(2)",
                                        "Thing_ReleaseOp(4)", "ThingManagerList_RemoveReleasedThings"}));
    EXPECT_EQ(Contents(0)->dirty, 0);
    EXPECT_EQ(Instance(0, 2)->thing.v, 0u);
    EXPECT_EQ(Instance(0, 4)->thing.v, 0u);
    EXPECT_EQ(Fx(0, 0)->thing.v, 0u);
    EXPECT_EQ(Item(0, 0)->thing.v, 0u);
    EXPECT_EQ(Item(0, 0)->spawned, 0) << "its timer ran out: it spawns again when the quadrant comes back";
    EXPECT_NE(Item(0, 1)->thing.v, 0u);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 0);
    EXPECT_TRUE(Quad(0)->alloc) << "freed at the next heartbeat";
    FileStreaming_HeartBeat();
    EXPECT_FALSE(Quad(0)->alloc);
    EXPECT_EQ(Quad(0)->flag34, 0);
}

// A thing that points into a quadrant's pack lets go of it when the quadrant
// leaves the active set, before the pack is freed; one that points elsewhere stays.
TEST_F(QuadStreaming, ThingsPointingIntoAQuadrantsPackGoWithIt)
{
    WorldSpec w;
    w.quads.push_back(QuadSpec{.id = 1});
    w.quads.push_back(QuadSpec{.id = 2});
    ASSERT_NE(LoadWorld(w), nullptr);
    LoadNow({Quad(0)});
    Activate({Quad(0), Quad(1)});
    ASSERT_TRUE(Quad(0)->alloc);
    auto emitterNaming = [](u32 desc) {
        EmitterParams p{};
        Thing* t = ThingManager_VORDA_CreateThing(THING_EMITTER, &p);
        reinterpret_cast<Emitter*>(t)->desc.v = desc;
        return t;
    };
    Thing* inside = emitterNaming(Quad(0)->alloc.v + 64);
    Thing* outside = emitterNaming(g_worldData.world.v);
    Activate({Quad(1)});
    EXPECT_TRUE(inside->flags & THING_FLAG_FREE) << "released and returned while its pack waits";
    EXPECT_TRUE(Quad(0)->alloc);
    EXPECT_FALSE(outside->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED));
    FileStreaming_HeartBeat();
    EXPECT_FALSE(Quad(0)->alloc);
}

// Every quadrant of a large active set is tracked without writing past the
// lists: beyond the eleven that may be in memory, quadrants wait.
TEST_F(QuadStreaming, ActiveSetIsBounded)
{
    WorldSpec w;
    for (u32 i = 0; i < 13; i++)
        w.quads.push_back(QuadSpec{.id = i + 1, .items = {{}}});
    w.quads.push_back(QuadSpec{.id = 99, .bsp = false});
    ASSERT_NE(LoadWorld(w), nullptr);
    std::vector<WorldQuad*> all;
    for (u32 i = 0; i < 14; i++)
        all.push_back(Quad(i));
    LoadNow(std::vector<WorldQuad*>(all.begin(), all.begin() + 11));
    LoadNow({Quad(11), Quad(12), Quad(13)});
    Activate(all);
    for (u32 i = 0; i < 14; i++)
        EXPECT_EQ(Contents(i)->dirty, i < 11 || i == 13 ? 1 : 0) << i;
    Tick(1501);
    EXPECT_EQ(CountOf("ThingManager_VORDA_CreateThing(4)"), 11);
    Activate({});
    FileStreaming_HeartBeat();
    for (u32 i = 0; i < 11; i++)
        EXPECT_FALSE(Quad(i)->alloc) << i;
}

// The item timer starts at 0: the first spawn is on the update that takes the
// sum above 1,500 ms; a timer of 3,500 spawns on the third 1,500 ms tick.
TEST_F(QuadStreaming, ItemSpawnTiming)
{
    WorldSpec w;
    QuadSpec q{.id = 1};
    q.items = {{.spawnDebris = true},
               {.timer = 3500},
               {.mode = QUAD_ITEM_OFF},
               {.record = false}};
    w.quads.push_back(q);
    ASSERT_NE(LoadWorld(w), nullptr);
    Activate({Quad(0)});
    StandIn_Calls().clear();
    for (int i = 0; i < 3; i++)
        Tick(500);
    EXPECT_EQ(CountOf("ThingManager_VORDA_CreateThing(4)"), 0) << "1,500 ms is not above 1,500";
    Tick(500);
    EXPECT_EQ(Only({"ThingManager_VORDA_CreateThing(4)", "ThingManager_VORDA_CreateThing(1)"}),
              (std::vector<std::string>{"ThingManager_VORDA_CreateThing(4)", "ThingManager_VORDA_CreateThing(1)"}))
        << "the item and its spawn effect";
    const QuadItem* it = Item(0, 0);
    ASSERT_NE(it->thing.v, 0u);
    EXPECT_EQ(it->spawned, 1);
    const Thing* t = At<Thing>(it->thing.v);
    EXPECT_EQ(reinterpret_cast<const ItemThing*>(t)->spawner.v, Port_PtrToHandle(it));
    EXPECT_EQ(t->trigger, Port_PtrToHandle(it));
    EXPECT_EQ(t->flags & 1, 1u);
    EXPECT_EQ(Item(0, 1)->timer, 2000);

    Tick(1501);
    EXPECT_EQ(Item(0, 1)->timer, 500) << "second tick";
    EXPECT_EQ(Item(0, 1)->thing.v, 0u);
    Tick(1501);
    EXPECT_NE(Item(0, 1)->thing.v, 0u) << "third tick";
    EXPECT_EQ(Item(0, 2)->thing.v, 0u) << "switched off";
    EXPECT_EQ(CountOf("ThingManager_VORDA_CreateThing(4)"), 2) << "one without a record never spawns";
}

// In versus mode without item respawn, a spawned item's respawn is cleared.
TEST_F(QuadStreaming, VersusModeItemRespawn)
{
    struct Case {
        u32 versus, vsRespawn;
        s32 respawnAfter;
    };
    static const Case kCases[] = {{0, 0, 4000}, {1, 1, 4000}, {1, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "versus " << c.versus << " respawn " << c.vsRespawn);
        WorldSpec w;
        QuadSpec q{.id = 1};
        q.items = {{.respawn = 4000}};
        w.quads.push_back(q);
        ASSERT_NE(LoadWorld(w), nullptr);
        GameSettings_SetCodeVariable(301, 0, c.versus);
        GameSettings_SetCodeVariable(310, 0, c.vsRespawn);
        Activate({Quad(0)});
        Tick(1501);
        EXPECT_NE(Item(0, 0)->thing.v, 0u);
        EXPECT_EQ(Item(0, 0)->respawn, c.respawnAfter);
        GameSettings_SetCodeVariable(301, 0, 0);
        GameSettings_SetCodeVariable(310, 0, 0);
        World_Unload();
        FileStreaming_Initialize();
    }
}

// A round restart releases every thing of the active quadrants and the world
// quadrant, puts every content back in its starting mode and makes them again.
TEST_F(QuadStreaming, ResetQuadResources)
{
    WorldSpec w;
    QuadSpec q{.id = 1};
    q.instances = {{.mode = 2, .defMode = 1}, {.mode = 3, .defMode = 1}};
    q.fx = {{.emitter = true, .mode = 0, .defMode = 1}};
    q.items = {{.type = 7}};
    w.quads.push_back(q);
    QuadSpec world{.id = 2, .bsp = false};
    world.items = {{.mode = QUAD_ITEM_OFF, .defMode = QUAD_ITEM_ON}};
    w.quads.push_back(world);
    QuadSpec away{.id = 3};
    away.instances = {{.mode = 2, .defMode = 0}};
    w.quads.push_back(away);
    ASSERT_NE(LoadWorld(w), nullptr);
    Activate({Quad(0), Quad(1)});
    Tick(1501);
    ASSERT_NE(Item(0, 0)->thing.v, 0u);
    ASSERT_EQ(Item(1, 0)->thing.v, 0u);

    Trigger_PauseTACSystem(1);
    StandIn_Calls().clear();
    FileStreaming_ResetQuadResources();
    EXPECT_EQ(CountOf("Thing_ReleaseOp(3)"), 1);
    EXPECT_EQ(CountOf("Thing_ReleaseOp(2)"), 1);
    EXPECT_EQ(CountOf("Thing_ReleaseOp(4)"), 1) << "without the item tests: a vehicle's item goes too";
    EXPECT_EQ(CountOf("ThingManager_VORDA_CreateThing(3)"), 2) << "both objects are made again";
    EXPECT_EQ(CountOf("ThingManager_VORDA_CreateThing(2)"), 1);
    EXPECT_EQ(Instance(0, 1)->mode, 1u);
    EXPECT_NE(Instance(0, 1)->thing.v, 0u);
    EXPECT_EQ(Fx(0, 0)->mode, 1u);
    EXPECT_EQ(Item(0, 0)->spawned, 0);
    EXPECT_EQ(Item(0, 0)->thing.v, 0u);
    EXPECT_EQ(Item(1, 0)->mode, QUAD_ITEM_ON) << "the world quadrant's too";
    EXPECT_EQ(Instance(2, 0)->mode, 0u) << "every quadrant of the world gets its starting modes";
    EXPECT_EQ(Contents(2)->dirty, 0) << "but only active ones get things";
    EXPECT_EQ(Contents(0)->dirty, 1);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 1);
    Trigger_PauseTACSystem(0);
}

// Releasing the quadrant packs, with one read on the loading thread and never
// registered, brings the game heap back to where it was.
TEST_F(QuadStreaming, ReleaseQuadPacksFreesEverything)
{
    WorldSpec w;
    w.quads.push_back(QuadSpec{.id = 1});
    w.quads.push_back(QuadSpec{.id = 2});
    w.quads.push_back(QuadSpec{.id = 3, .bsp = false});
    ASSERT_NE(LoadWorld(w), nullptr);
    const u32 withWorld = HeapInUse();
    LoadNow({Quad(0), Quad(2)});
    Activate({Quad(0), Quad(1)});
    std::vector<WorldQuad*> threaded = {Quad(1)};
    FileStreaming_LoadQuadPacks(threaded.data(), 1, 1);
    Port_GiantUnlock();
    Port_GiantLock();
    ASSERT_TRUE(Quad(1)->alloc);
    EXPECT_GT(HeapInUse(), withWorld);
    Tick(1000);
    StandIn_Calls().clear();
    FileStreaming_ReleaseQuadPacks();
    for (u32 i = 0; i < 3; i++)
        EXPECT_FALSE(Quad(i)->alloc) << i;
    EXPECT_EQ(g_itemTimer, 0);
    EXPECT_EQ(HeapInUse(), withWorld);
    World_Unload();
    EXPECT_EQ(InUseAfterClosing(), baseline_);
}

// The world's frame: on a new level the world quadrant is loaded at once and
// is the only active one; cameras that find no quadrant leave it alone on
// screen; a level without a world quadrant uses none.
TEST_F(QuadStreaming, WorldRenderDrivesTheStreaming)
{
    World_Render(); // no world: nothing
    WorldSpec w;
    w.quads.push_back(QuadSpec{.id = 1, .neighbours = {2}});
    w.quads.push_back(QuadSpec{.id = 2, .neighbours = {1}});
    w.quads.push_back(QuadSpec{.id = 3, .bsp = false});
    ASSERT_NE(LoadWorld(w), nullptr);
    GXRec::Install();
    GXRec::SetWindowSize(640, 480);
    Gfx_Create();
    Gfx_CreateView(0, 640, 480);
    Gfx_BeginScene();
    CameraManager_Init();
    CameraManager_GetNewCamera();
    g_worldData.resetQuads = 1;
    StandIn_Calls().clear();
    World_Render();
    EXPECT_EQ(g_worldData.resetQuads, 0);
    EXPECT_EQ(Quad(2)->flag34, 1) << "loaded at once";
    EXPECT_TRUE(Quad(2)->data);
    EXPECT_FALSE(Quad(0)->alloc);
    EXPECT_FALSE(Quad(1)->alloc);
    EXPECT_EQ(CountOf("Gfx_DrawGeometry"), 1) << "the world quadrant's one geometry";
    World_Render();
    EXPECT_EQ(Quad(0)->visible + Quad(1)->visible, 0) << "no camera is inside a quadrant yet";
    World_Unload();

    WorldSpec none;
    none.quads.push_back(QuadSpec{.id = 1});
    ASSERT_NE(LoadWorld(none), nullptr);
    g_worldData.resetQuads = 1;
    StandIn_Calls().clear();
    World_Render();
    World_Render();
    EXPECT_EQ(CountOf("Gfx_DrawGeometry"), 0) << "the earlier level's world quadrant is gone";
    EXPECT_FALSE(Quad(0)->alloc);
    CameraManager_Init();
}

} // namespace
