// The creatures' mind on a level of creature volumes and tiles: where and
// when creatures appear and go around the camera, walking to nodes and their
// links, standing for a near car, a tile creature running home, and the
// limits on the level's tables.
#include <memory>

#include "ai.h"
#include "camera.h"
#include "car_info_builder.h"
#include "collision_fixture.h"
#include "creature.h"
#include "creature_writer.h"
#include "game_settings.h"
#include "grid.h"
#include "level_arena.h"
#include "log_capture.h"
#include "player.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"

using namespace ctest;
using TestEnv::LevelArena;

namespace {

using NodeSpec = TestEnv::CreatureNodeSpec;
using VolumeDef = TestEnv::CreatureVolumeSpec;

// Each test lays a level with Build, then drives the creature mind by hand:
// AI_Creature_AsyncProcess places and removes creatures and looks for cars, and
// AI_Creature_AsyncHeartbeat steers the living one. Mind and Body read the outcome back through
// the mind's player and its vehicle handle.
class CreatureMind : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        const Vector4 lo{-2000, -100, -2000, 1}, hi{2000, 100, 2000, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        TestEnv::TestCarParams(); // makes the matrix cache
        StandIn_Reset();
        TestPlayers::Reset();
        // The three times describe one frame and must agree: 16 ms is 0.016 s, and 1 / 0.016 is
        // 62.5.
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeSec = 0.016f;
        g_fDeltaTimeSec_inv = 62.5f;
        g_generalGameSettings.difficulty = 1;
        CameraPointAt(P(0, 0, 0));
        creature_ = std::make_unique<TestEnv::CreatureBuilder>();
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        PlayerManager_Init();
        // The camera and the world tables are globals that outlive the fixture, so they are
        // emptied here; the next test would otherwise start with this one's.
        g_cameraManager = CameraManager{};
        g_worldData = WorldData{};
    }
    /** The one camera placed so its point 150 units ahead lies at `p`. */
    static void CameraPointAt(const Vector4& p)
    {
        g_cameraManager.count = 1;
        g_cameraManager.cameras[0].pos = P(p.x - 150.0f, p.y, p.z);
        g_cameraManager.cameras[0].dir = V(1, 0, 0);
    }
    /** Lays the level: the volumes, the tiles, a creature record and its script; then the mind starts over. */
    void Build(const std::vector<VolumeDef>& volumes, const std::vector<Vector4>& tiles = {}, f32 nearCarSq = 100.0f)
    {
        // A second Build in the same test replaces the arena, so node and tile pointers from the
        // earlier level must not be kept across it. The creature record comes from SetUp and
        // serves every Build.
        arena_ = std::make_unique<LevelArena>(1024 * 1024);
        LevelArena& a = *arena_;
        std::array<f32, 7> script{};
        // Only the last of the seven script values is set. It is a squared distance: the default
        // 100 means 10 units, and the 400 of the car test means 20.
        script[6] = nearCarSq;
        const u32 scriptH = LevelArena::Handle(a.New(script));
        const u32 infoH = creature_->Handle();
        TestEnv::VolumeGridSpec grid;
        // Cells 4000 units wide from -2000 make the first one cover -2000 to 2000 in x and z, the
        // same span as the grid in SetUp, so test positions need no thought about cell borders.
        grid.origin[0] = grid.origin[2] = -2000.0f;
        grid.cellSize[0] = grid.cellSize[1] = grid.cellSize[2] = 4000.0f;
        TestEnv::AddCreatureVolumes(a, grid, volumes, infoH);
        TestEnv::AddVolumes(a, grid);
        std::vector<TileCreature> t;
        for (const Vector4& p : tiles) {
            TileCreature tile{};
            tile.pos = p;
            tile.info = infoH;
            tile.spawnable = 1;
            // Every script slot gets the same handle, so the near-car distance is the same
            // whichever slot is used.
            for (u32& s : tile.scripts)
                s = scriptH;
            t.push_back(tile);
        }
        a.world()->numTileCreatures = u32(t.size());
        a.world()->tileCreatures.v = a.Array(t);
        // Volume creatures take their script from the creature's record.
        for (u32& s : creature_->info->aiScripts)
            s = scriptH;
        a.Install();
        PlayerManager_Init();
    }
    static AICreature* Mind() { return gs_pCurrentAICreature; }
    // Looks the creature up afresh through the player's vehicle handle on each call, and gives
    // null while there is no mind.
    static Creature* Body()
    {
        AICreature* m = Mind();
        return m ? Port_Resolve<Creature>(m->AsPlayer()->vehicle.v) : nullptr;
    }
    /** The mind's first call with no camera: it takes its player and counts the volumes. */
    void Start()
    {
        // The whole camera manager is saved and put back around the call. With no camera nothing
        // can spawn yet, so a test can change gs_aSpawnVolumes before the first creature appears.
        // The ASSERT leaves only this helper, not the test that called it.
        const CameraManager cams = g_cameraManager;
        g_cameraManager.count = 0;
        AI_Creature_AsyncProcess();
        g_cameraManager = cams;
        ASSERT_NE(Mind(), nullptr);
    }
    TileCreature* Tile(u32 i) { return World_GetTileCreature(i); }

    std::unique_ptr<TestEnv::CreatureBuilder> creature_;
    std::unique_ptr<LevelArena> arena_;
};

// The camera point is at the origin, so a node's x is its distance. Both limits are exclusive:
// exactly 400 and exactly 600 spawn nothing. State 2 goes with a living creature and state 0 with
// none.
TEST_F(CreatureMind, ANodeSpawnsOnlyBetweenFourAndSixHundredUnitsFromTheCameraPoint)
{
    struct Case {
        f32 dist;
        bool spawns;
    };
    for (const Case c : {Case{399.9f, false}, Case{400, false}, Case{500, true}, Case{600, false}}) {
        SCOPED_TRACE(c.dist);
        Build({VolumeDef{.nodes = {NodeSpec{P(c.dist, 0, 0)}}}});
        AI_Creature_AsyncProcess();
        ASSERT_NE(Mind(), nullptr);
        EXPECT_EQ(Mind()->ai.state, c.spawns ? 2 : 0);
        EXPECT_EQ(gs_aSpawnVolumes[0].alive, c.spawns ? 1 : 0);
        if (c.spawns) {
            ASSERT_NE(Body(), nullptr);
            EXPECT_NEAR(Body()->base.pos().x, c.dist, 0.01f);
            // The node lies at height 0; the creature is put 0.1 above it.
            EXPECT_NEAR(Body()->base.pos().y, 0.1f, 0.001f);
            EXPECT_EQ(Mind()->volumeNode, 0);
            EXPECT_TRUE(Mind()->AsPlayer()->flags & PLAYER_FLAG_CREATURE_MIND);
        }
        // Starts the thing pools over, so that this round's creature is gone before the next Build
        // replaces the level it came from.
        ThingManager_VORDA_Init();
    }
}

TEST_F(CreatureMind, ANodeTakesUpToMaxAlivePerNodePlusOneAndAVolumeUpToMaxAlive)
{
    struct Case {
        s32 alive, count0, count1;
        s32 spawnedAt; // -1 none
    };
    // Five alive over two nodes gives 5 / 2 = 2 rounded down, plus one, so 3 for a node. In the
    // first case node 0 is full and node 1 goes from 2 to 3. In the third both nodes are full
    // although the volume has room for one more, and in the last the volume itself is full.
    const Case cases[] = {{4, 3, 2, 1}, {4, 2, 3, 0}, {4, 3, 3, -1}, {5, 0, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.alive << " alive, " << c.count0 << "/" << c.count1);
        // Both nodes are 500 units from the camera point, so distance rules out neither and the
        // counts alone decide.
        Build({VolumeDef{.maxAlive = 5, .nodes = {NodeSpec{P(500, 0, 0)}, NodeSpec{P(0, 0, 500)}}}});
        // Start has to come first, because it is what readies the volume table; the counts written
        // below then stand when the next call chooses a node.
        Start();
        SpawnVolume& sv = gs_aSpawnVolumes[0];
        sv.alive = c.alive;
        sv.counts[0] = c.count0;
        sv.counts[1] = c.count1;
        AI_Creature_AsyncProcess();
        EXPECT_EQ(Mind()->ai.state, c.spawnedAt >= 0 ? 2 : 0);
        if (c.spawnedAt >= 0) {
            EXPECT_EQ(Mind()->volumeNode, c.spawnedAt);
            EXPECT_EQ(sv.counts[c.spawnedAt], 3);
            EXPECT_EQ(sv.alive, 5);
        }
        ThingManager_VORDA_Init();
    }
}

TEST_F(CreatureMind, AReachedNodeLeadsOnOnlyToAnEnabledLink)
{
    // Node 0 links to node 1 only.
    Build({VolumeDef{.center = P(500, 0, 0), .radiusSq = 10000.0f,
                     .nodes = {NodeSpec{P(500, 0, 0), 1, {1}}, NodeSpec{P(520, 0, 0), 0, {0}}}}});
    // Node 1 at 520 is also within spawning range, but it is disabled, so the creature appears at
    // node 0. It stands on that node from the start, and the first heartbeat already finds it
    // reached.
    AI_Creature_AsyncProcess();
    ASSERT_NE(Body(), nullptr);
    Player* p = Mind()->AsPlayer();
    const u32 node0 = Mind()->node.v;
    AI_Creature_AsyncHeartbeat(p);
    EXPECT_EQ(Mind()->node.v, node0) << "the only link is disabled";
    // The spec names links by index, but in the laid level they are handles, so the linked node
    // has to be resolved before it can be enabled.
    const u32* links = (Port_Resolve<CreatureNode>(node0)->links).get();
    ASSERT_NE(links, nullptr);
    auto* node1 = Port_Resolve<CreatureNode>(links[0]);
    ASSERT_NE(node1, nullptr);
    node1->enabled = 1;
    AI_Creature_AsyncHeartbeat(p);
    EXPECT_EQ(Mind()->node.v, Port_PtrToHandle(node1));
    EXPECT_EQ(Mind()->ai.heartbeatTimer, 500u);

    // Outside its volume it heads for its node at a walk or more.
    Body()->base.pos() = P(700, 0, 0);
    // Set below 0.75 so that the check on aiSpeed shows the heartbeat raising it.
    Mind()->speed = 0.5f;
    AI_Creature_AsyncHeartbeat(p);
    EXPECT_NEAR(p->aiHeading, ArcTan(520.0f - 700.0f, 0.0f), 1e-5f);
    EXPECT_EQ(p->stickY, 127);
    EXPECT_GE(p->aiSpeed, 0.75f);
    EXPECT_EQ(Mind()->ai.heartbeatTimer, 250u);
    EXPECT_GE(Mind()->wanderTime, 127);
}

TEST_F(CreatureMind, ACarNearMakesTheCreatureStandUntilItGoes)
{
    Build({VolumeDef{.nodes = {NodeSpec{P(500, 0, 0)}}}}, {}, 400.0f);
    AI_Creature_AsyncProcess();
    ASSERT_NE(Body(), nullptr);
    Player* p = Mind()->AsPlayer();
    // The car is 10 units from the creature, 100 squared against the limit of 400. Its velocity is
    // zeroed below because the test for nearness looks ahead along it.
    CarAParams cp = *TestEnv::TestCarParams(P(510, 0, 0));
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &cp);
    ASSERT_NE(car, nullptr);
    car->vel = V(0, 0, 0);
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->nearestCar, 1u);
    // A near car cuts the timer to 1 and ends the wandering, so the creature need not wait out the
    // 250 or 500 of an ordinary heartbeat before it stops.
    EXPECT_EQ(Mind()->ai.heartbeatTimer, 1u);
    EXPECT_EQ(Mind()->wanderTime, 0);
    AI_Creature_AsyncHeartbeat(p);
    EXPECT_EQ(p->stickY, 0);
    EXPECT_EQ(p->button14, 0);
    EXPECT_GE(p->aiSpeed, 0.75f);
    EXPECT_LE(p->aiSpeed, 1.25f);

    // Where the car will be in 0.18 s counts: a car driving off is no longer near.
    car->vel = V(1000, 0, 0);
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->nearestCar, 0u);
    AI_Creature_AsyncHeartbeat(p);
    EXPECT_NE(p->stickY, 0);
    car->vel = V(0, 0, 0);
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->nearestCar, 1u);
    Thing_Release(car);
    AI_Creature_AsyncProcess();
    EXPECT_EQ(gs_aNearestCars[0].car, 0u) << "with no car the table empties";
    EXPECT_EQ(Mind()->nearestCar, 0u);
}

TEST_F(CreatureMind, ATileCreatureStandsNearItsTileAndRunsBackFromFurther)
{
    // The tile is only 100 units from the camera point, yet its creature appears: the lower limit
    // of 400 that holds for nodes does not hold for tiles.
    Build({}, {P(100, 0, 0)});
    AI_Creature_AsyncProcess();
    ASSERT_NE(Body(), nullptr);
    // Tile and creature refer to each other, the tile by its creature handle and the creature by
    // its trigger. The tile cannot spawn again meanwhile, and a volumeNode of -1 tells a tile
    // creature from a volume's.
    EXPECT_EQ(Tile(0)->spawnable, 0u);
    EXPECT_EQ(Tile(0)->creature.v, Port_PtrToHandle(Body()));
    EXPECT_EQ(Body()->base.trigger, Port_PtrToHandle(Tile(0)));
    EXPECT_EQ(Mind()->volumeNode, -1);
    Player* p = Mind()->AsPlayer();
    struct Case {
        f32 off;
        s8 stickY;
    };
    // Four units off it stays put, six units off it runs back: full stick with button14 at 255,
    // headed for the tile at z = 0.
    for (const Case c : {Case{4, 0}, Case{6, 127}}) {
        SCOPED_TRACE(c.off);
        Body()->base.pos() = P(100, 0, c.off);
        Mind()->speed = 0.8f;
        AI_Creature_AsyncHeartbeat(p);
        EXPECT_EQ(p->stickY, c.stickY);
        if (c.stickY) {
            EXPECT_NEAR(p->aiHeading, ArcTan(0.0f, -c.off), 1e-5f);
            EXPECT_EQ(p->button14, 255);
            EXPECT_EQ(Mind()->ai.heartbeatTimer, 250u);
        }
    }
}

TEST_F(CreatureMind, CreaturesGoOnceTheCameraPointIsSixHundredUnitsAway)
{
    Build({VolumeDef{.nodes = {NodeSpec{P(500, 0, 0)}}}}, {P(-500, 0, 0)});
    AI_Creature_AsyncProcess(); // the tile comes first
    ASSERT_NE(Body(), nullptr);
    Creature* tileCreature = Body();
    // The creature at -500 is 599.9 from this point and stays. The next point, x = 100, is exactly
    // 600 away and removes it; it is also exactly 400 from the volume's node, which therefore
    // cannot spawn either.
    CameraPointAt(P(-500 + 599.9f, 0, 0));
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->ai.state, 2);
    CameraPointAt(P(100, 0, 0));
    AI_Creature_AsyncProcess();
    EXPECT_TRUE(tileCreature->base.flags & THING_FLAG_RELEASED);
    EXPECT_EQ(Tile(0)->spawnable, 1u) << "a living tile creature's tile spawns again";
    EXPECT_EQ(Tile(0)->creature.v, 0u);

    // The volume's creature gives its place back when it goes.
    ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList); // the one creature slot, as the frame gives it back
    // The tile is spawnable again and is taken before the volume, and from the origin both are 500
    // away. Turning it off leaves the spawn to the volume's node.
    Tile(0)->spawnable = 0;
    CameraPointAt(P(0, 0, 0));
    AI_Creature_AsyncProcess();
    ASSERT_EQ(Mind()->ai.state, 2);
    ASSERT_EQ(Mind()->volumeNode, 0);
    EXPECT_EQ(gs_aSpawnVolumes[0].alive, 1);
    EXPECT_EQ(gs_aSpawnVolumes[0].counts[0], 1);
    // The node's creature at 500 is exactly 600 from this point, so it goes, and both the volume's
    // and the node's counts return to 0.
    CameraPointAt(P(1100, 0, 0));
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->ai.state, 0);
    EXPECT_EQ(gs_aSpawnVolumes[0].alive, 0);
    EXPECT_EQ(gs_aSpawnVolumes[0].counts[0], 0);
}

TEST_F(CreatureMind, TheLevelsTablesAreCappedAndEmptyVolumesSkipped)
{
    {
        TestEnv::LogCapture log;
        std::vector<VolumeDef> many(257, VolumeDef{.nodes = {NodeSpec{P(500, 0, 0)}}});
        Build(many);
        AI_Creature_AsyncProcess();
        EXPECT_EQ(g_volumeTotal, 256);
        EXPECT_EQ(log.Count("creature volumes"), 1);
        ThingManager_VORDA_Init();
    }
    {
        TestEnv::LogCapture log;
        VolumeDef big;
        for (u32 i = 0; i < 33; i++)
            big.nodes.push_back(NodeSpec{P(500, 0, f32(i))});
        Build({big});
        Start();
        // With 33 nodes the last index is 32. Starting from 31, the next in turn would be that
        // one, so going back to node 0 shows that only the first 32 are used. All of them are
        // about 500 units away, so distance excludes none.
        gs_aSpawnVolumes[0].index = 31;
        AI_Creature_AsyncProcess();
        EXPECT_EQ(Mind()->volumeNode, 0) << "node 32 is past the table";
        ThingManager_VORDA_Init();
    }
    // The node is enabled and in range, so only the volume's lack of creatures keeps it from
    // spawning.
    Build({VolumeDef{.nodes = {NodeSpec{P(500, 0, 0)}}, .creatures = false}});
    AI_Creature_AsyncProcess();
    EXPECT_EQ(Mind()->ai.state, 0);
    EXPECT_EQ(gs_aSpawnVolumes[0].alive, 0);
}

} // namespace
