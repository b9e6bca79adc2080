// Start places of online play on testland's terrain (a floor, a ramp whose
// slope is too steep to start on, a wall at x = -150): the shared mode's
// eight starts around one, borrowed and extra starts for ports 5 to 8, the
// search that keeps them on level ground clear of walls and of each other,
// and what the game's world and script code asks of them.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "collision_writer.h"
#include "components.h"
#include "data_folder.h"
#include "game_main.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "player.h"
#include "port_content.h"
#include "port_online_spawn.h"
#include "port_spawn_box.h"
#include "progression.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "world.h"

namespace {

// Also serves as a start's yaw below, where pi turns bearing 0 round to -x.
constexpr f32 kPi = 3.14159265f;

// Every car of this process's archive is 8 wide and 24 long.
std::string CarFolder()
{
    const std::string dir = TestEnv::MakeTempDir("spawnplaces");
    PackWriter::Archive a(PackWriter::Layout::GameCube);
    PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 0);
    p.BeginScripts(1);
    // The two records are the box's lowest and highest corners: 4 - -4 gives the width 8 and 12 -
    // -12 the length 24. Only the first one's offset is linked, so the second must follow it
    // directly.
    const u32 box = p.data.Record(Vector4{-4, -1, -12, 1});
    p.data.Record(Vector4{4, 3, 12, 1});
    const u32 collider = p.data.Record(CarACollider{});
    p.data.Link(collider, &CarACollider::box, box);
    const u32 info = p.data.Record(CarAInfo{});
    p.data.Link(info, &CarAInfo::collider, collider);
    p.SetScript(0, info, 0);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_TRUE(PackWriter::WriteArchive(dir, "FK_Cars", a));
    return dir;
}

// rotY comes last and has a default, so a start can be written as just {pos, port} when its turn
// doesn't matter.
struct Start {
    Vector4 pos;
    u8 port;
    f32 rotY = 0.0f;
};

// The car archive is set up once for the suite, while terrain, session and start list are made
// anew for each test. A test calls Load once, then asks the spawn code about the result; TearDown
// puts the process-wide state back.
class SpawnPlaces : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        TestEnv::UseDataFolder(CarFolder());
        Port_ContentInit();
    }
    void SetUp() override
    {
        terrain_ = std::make_unique<CollisionWriter::Terrain>(Testland::Terrain());
        world_ = g_worldData.world.get();
        StandIn_SetOnline(1);
        // The distances in the tests are worked out for a car of 8 by 24. A fatal failure in SetUp
        // skips the test body, so a wrong car size is reported here and not as a string of odd
        // positions.
        ASSERT_EQ(Spawn_CarRoom().width, 8.0f);
        ASSERT_EQ(Spawn_CarRoom().length, 24.0f);
    }
    void TearDown() override
    {
        Port_OnlineExpandSpawns(nullptr);
        // Session, progression and online flag outlive the fixture object, so they go back to 0
        // here; otherwise the next test would start with this one's values.
        OnlineSpawn_SetSession(0, 0);
        StateProgressionManager_SetProgressionID(0, 0);
        StandIn_SetOnline(0);
        // Null when the test never called Load, or when it freed the array itself and cleared the
        // pointer.
        if (tiles_)
            Deallocate(tiles_);
        terrain_.reset();
    }
    // The level's starts, then the world loaded and the play state begun for the ports in `in`.
    void Load(const std::vector<Start>& starts, u8 in, s32 progression = 7)
    {
        tiles_ = static_cast<TileCar*>(Allocate(u32(sizeof(TileCar) * starts.size()), 0, "test starts"));
        for (size_t i = 0; i < starts.size(); i++) {
            // Each slot is assigned whole before its fields are set, so nothing the allocation
            // held before can reach a test.
            tiles_[i] = TileCar{};
            tiles_[i].pos = starts[i].pos;
            tiles_[i].port = starts[i].port;
            tiles_[i].rotY = starts[i].rotY;
            tiles_[i].vehicle = u32(-1);
            // Marks that are neither zero nor 255. The tests expect item.v 0, itemID 255 and, on
            // extra starts, dynamic 0; with default values here they could pass although nothing
            // had been cleared.
            tiles_[i].item2ID = tiles_[i].itemID = 3;
            tiles_[i].item.v = 0x1234;
            tiles_[i].dynamic = 1;
        }
        world_->numTileCars = u32(starts.size());
        world_->tileCars = H32<TileCar>::From(tiles_);
        // The tests pass 4 to get the shared mode's layout around one start and leave the default
        // 7 for borrowed and extra starts. It has to be set before the expansion below, whose
        // outcome depends on it.
        StateProgressionManager_SetProgressionID(progression, 0);
        // The first argument is the local player's port. `in` has bit p - 1 set for each port that
        // plays: 0x33 is ports 1, 2, 5 and 6.
        OnlineSpawn_SetSession(1, in);
        Port_OnlineExpandSpawns(world_);
        // Also drops the players noted for an earlier level, as the last test of the fixture
        // shows.
        Port_OnlineLevelLoading();
    }
    // Every start the world now offers, its own and the extra ones.
    static std::vector<TileCar*> All()
    {
        std::vector<TileCar*> all;
        // The loop ends on the null returned for the first index past the last start, so it needs
        // no count that includes the extras.
        for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++)
            all.push_back(t);
        return all;
    }
    // Uses a gap of 0, so overlap tests on these footprints ask only whether the cars themselves
    // would touch, whatever extra distance the search keeps.
    static SpawnFootprint Print(const TileCar* t)
    {
        Matrix4 m{};
        SetOrientation(&m, t->rotY, t->rotX, t->rotZ);
        return Spawn_Footprint(t->pos.x, t->pos.z, m, 0.0f, Spawn_CarRoom());
    }

    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    World* world_ = nullptr;
    TileCar* tiles_ = nullptr;
};

// Four player starts 20 apart along z and a computer's start of port 6 far off.
const std::vector<Start> kFour = {
    {{0, 0, 0, 1}, 1}, {{0, 0, 20, 1}, 2}, {{0, 0, 40, 1}, 3}, {{0, 0, 60, 1}, 4}, {{200, 0, 200, 1}, 6},
};

TEST_F(SpawnPlaces, GroundAndFootprints)
{
    const struct {
        const char* what;
        Vector4 from;
        bool found;
        f32 ground;
    } grounds[] = {
        {"the floor", {0, 15, 0, 1}, true, 0},
        {"the ramp is too steep", {125, 40, 0, 1}, false, 0},
        {"past the floor's edge", {-200, 15, 0, 1}, false, 0},
        {"more than 40 above", {0, 41, 0, 1}, false, 0},
    };
    for (const auto& g : grounds) {
        // The floor lies at 0, so a call that reported ground without writing its height would
        // leave -99 and fail.
        f32 y = -99.0f;
        EXPECT_EQ(Spawn_Ground(g.from.x, g.from.y, g.from.z, &y), g.found) << g.what;
        if (g.found) {
            EXPECT_FLOAT_EQ(y, g.ground) << g.what;
        }
    }

    Matrix4 straight{}, turned{};
    SetOrientation(&straight, 0, 0, 0);
    SetOrientation(&turned, kPi / 4, 0, 0);
    const SpawnRoom car{8, 24};
    // Touching counts as overlap: 4 + 4 = 8 across, 12 + 12 = 24 along. The car turned by 45
    // degrees reaches (4 + 12) * 0.7071 = 11.31 along x and z, so at (14, 22) a check on those
    // axes alone would report a hit (15.31 and 23.31 are both larger). Only its own long axis
    // parts them: (14 + 22) * 0.7071 = 25.46 against 12 + 11.31 = 23.31.
    const struct {
        const char* what;
        f32 x, z;
        const Matrix4* m;
        bool overlap;
    } pairs[] = {
        {"side by side, touching", 8, 0, &straight, true},
        {"side by side, apart", 8.01f, 0, &straight, false},
        {"nose to tail, touching", 0, 24, &straight, true},
        {"corner gap of a turned car", 14, 22, &turned, false},
        {"a turned car's corner in", 10, 12, &turned, true},
    };
    const SpawnFootprint a = Spawn_Footprint(0, 0, straight, 0, car);
    for (const auto& p : pairs) {
        const SpawnFootprint b = Spawn_Footprint(p.x, p.z, *p.m, 0, car);
        // Asked both ways round, as the answer must not depend on which car is named first.
        EXPECT_EQ(Spawn_Overlap(a, b), p.overlap) << p.what;
        EXPECT_EQ(Spawn_Overlap(b, a), p.overlap) << p.what;
    }
    EXPECT_EQ(a.hx, 4.0f);
    // Half the gap goes on each side: 24 / 2 + 2 / 2 = 13.
    EXPECT_EQ(Spawn_Footprint(0, 0, straight, 2, car).hz, 13.0f) << "the gap grows both sides";
}

TEST_F(SpawnPlaces, ASpotNeedsLevelGroundUnderEveryCorner)
{
    TileCar start{};
    // A single ring of 30 leaves the bearing as the one thing the search can vary.
    const f32 radius[1] = {30};
    SpawnPlace place;
    // 30 along +x from x 67 the car's front corners stand on the ramp's foot.
    start.pos = {67, 0, 0, 1};
    ASSERT_TRUE(Spawn_FindSpot(start, SPAWN_SHARED_BEARINGS, radius, 1, nullptr, 0, 1, 0, {8, 24}, &place));
    // Bearing 4 is opposite bearing 0, so the spot lies at 67 - 30 = 37.
    EXPECT_EQ(place.bearing, 4u);
    EXPECT_FLOAT_EQ(place.pos.x, 37.0f);
    // From x 60 they stay on the floor.
    start.pos = {60, 0, 0, 1};
    ASSERT_TRUE(Spawn_FindSpot(start, SPAWN_SHARED_BEARINGS, radius, 1, nullptr, 0, 1, 0, {8, 24}, &place));
    EXPECT_EQ(place.bearing, 0u);
    EXPECT_FLOAT_EQ(place.pos.x, 90.0f);
    EXPECT_FLOAT_EQ(place.pos.y, 0.0f);
    // Nowhere to stand: past the floor's edge.
    start.pos = {-300, 0, 0, 1};
    // The spots reach no further than x = -300 + 30 = -270, and the floor has already ended at x =
    // -200, so no bearing can help.
    EXPECT_FALSE(Spawn_FindSpot(start, SPAWN_SHARED_BEARINGS, radius, 1, nullptr, 0, 1, 0, {8, 24}, &place));
}

TEST_F(SpawnPlaces, TheSharedModeLaysEightStartsAroundTheLevelsOne)
{
    TestEnv::LogCapture log;
    Load({{{0, 0, 0, 1}, 1}}, 0xFF, 4);
    // Scripts are still given the level's own tile, not one of the starts laid out around it.
    EXPECT_EQ(OnlineSpawn_ScriptSpawn(), &tiles_[0]);
    const std::vector<TileCar*> all = All();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(log.Count("online: spawn for port 2: 30 units away, bearing 0"), 1);
    EXPECT_EQ(log.Count("online: no clear spawn"), 0);
    for (u32 p = 0; p < 8; p++) {
        SCOPED_TRACE(p + 1);
        EXPECT_EQ(all[p]->port, p + 1);
        EXPECT_EQ(Port_OnlineTilePort(all[p]), s32(p + 1));
        EXPECT_EQ(Port_OnlineSpawnOf(p + 1), all[p]);
        // Load gave the start item 0x1234 and itemID 3, so the clearing has to cover port 1's
        // start as well as the seven made from it.
        EXPECT_EQ(all[p]->item.v, 0u);
        EXPECT_EQ(all[p]->itemID, 255);
        EXPECT_EQ(all[p]->pos.y, 0.0f);
        // Comparing each start with those before it covers all 28 pairs once.
        for (u32 q = 0; q < p; q++)
            EXPECT_FALSE(Spawn_Overlap(Print(all[p]), Print(all[q]))) << "with port " << q + 1;
    }
    EXPECT_EQ(all[0]->pos.x, 0.0f);
    EXPECT_EQ(all[1]->pos.x, 30.0f);
    // Loaded again, the world's list is already the eight.
    Port_OnlineExpandSpawns(world_);
    EXPECT_EQ(World_GetTileCar(0), all[0]);
}

TEST_F(SpawnPlaces, AWallWithinReachMovesTheSpotToTheNextBearing)
{
    // The start faces the wall at x = -150: bearing 0 would leave the car 20 from it.
    TestEnv::LogCapture log;
    // Bearings turn with the start. At yaw pi bearing 0 points along -x, to -100 - 30 = -130; the
    // opposite bearing 4 gives -70. Mask 0x03 leaves port 2 as the only start to place.
    Load({{{-100, 0, 0, 1}, 1, kPi}}, 0x03, 4);
    EXPECT_EQ(log.Count("online: spawn for port 2: 30 units away, bearing 4"), 1);
    // A tolerance is needed because kPi is rounded, so the turned offset isn't exactly 30.
    EXPECT_NEAR(World_GetTileCar(1)->pos.x, -70.0f, 1e-3f);
}

TEST_F(SpawnPlaces, WithoutAClearSpotAPortIsStackedAboveTheStart)
{
    // A start beyond the floor: no ground anywhere near it.
    TestEnv::LogCapture log;
    Load({{{-300, 7, 0, 1}, 1}}, 0xFF, 4);
    // The text stops before the port number, so it counts the lines of ports 2 to 8 together.
    EXPECT_EQ(log.Count("online: no clear spawn for port "), 7);
    EXPECT_EQ(World_GetTileCar(0)->pos.y, 7.0f);
    // Each port sits 24 higher than the one before, counted from port 1: index 2 is port 3, at 7 +
    // 2 * 24 = 55. x stays the start's own.
    EXPECT_EQ(World_GetTileCar(2)->pos.y, 7.0f + 2 * 24.0f);
    EXPECT_EQ(World_GetTileCar(2)->pos.x, -300.0f);
}

TEST_F(SpawnPlaces, PortsFiveToEightBorrowStartsOrGetExtraOnes)
{
    struct Case {
        const char* what;
        u8 in;
        std::vector<std::string> lines;
        std::vector<s32> spawnIndex; // where ports 5 to 8 start: a level start, or 10 + the extra's index; -1 none
    };
    // Starts of absent ports 1 to 4 are lent first, then the computer's start at index 4, and only
    // then are extras made. With 0x3F port 5 gets index 4 although that start is numbered 6, and
    // port 6 gets an extra. The extras of ports 6, 7 and 8 are placed from the starts of ports 2,
    // 3 and 4.
    const Case cases[] = {
        {"ports 3 and 4 away: 5 and 6 take their starts", 0x33,
         {"online: port 5 starts at the world's spawn 2 (port 3's)",
          "online: port 6 starts at the world's spawn 3 (port 4's)"},
         {2, 3, -1, -1}},
        {"all of 1 to 4 in: 5 takes the computer's start, 6 an extra one", 0x3F,
         {"online: port 5 starts at the world's spawn 4 (port 6's)",
          "online: spawn for port 6: 40 units from port 2's, bearing 4"},
         {4, 10, -1, -1}},
        {"eight players", 0xFF,
         {"online: spawn for port 6: 40 units from port 2's, bearing 4",
          "online: spawn for port 7: 40 units from port 3's, bearing 0",
          "online: spawn for port 8: 40 units from port 4's, bearing 4"},
         {4, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop so that each case counts only its own lines.
        TestEnv::LogCapture log;
        Load(kFour, c.in);
        for (const std::string& line : c.lines)
            EXPECT_EQ(log.Count(line), 1) << line;
        for (u32 port = 5; port <= 8; port++) {
            const s32 at = c.spawnIndex[port - 5];
            const TileCar* want = at < 0 ? nullptr : at >= 10 ? Port_OnlineExtraTile(u32(at - 10)) : &tiles_[at];
            EXPECT_EQ(Port_OnlineSpawnOf(port), want) << port;
            if (want) {
                EXPECT_EQ(Port_OnlineTilePort(want), s32(port));
            }
        }
        // The extras are copies of their ports' starts without what those made or carried.
        for (u32 i = 0; i < Port_OnlineExtraTileCount(); i++) {
            const TileCar* e = Port_OnlineExtraTile(i);
            EXPECT_EQ(e->item.v, 0u);
            EXPECT_EQ(e->itemID, 255);
            EXPECT_EQ(e->dynamic, 0);
            EXPECT_EQ(e->pos.y, 0.0f);
        }
        EXPECT_EQ(Port_OnlineExtraTile(Port_OnlineExtraTileCount()), nullptr);
        // Each extra keeps clear of every other start (the level's own may stand close).
        const std::vector<TileCar*> all = All();
        // Indices 0 to 4 are the level's starts and the extras follow. The level's are not
        // compared with each other: ports 1 to 4 stand 20 apart with cars 24 long, so they do
        // overlap.
        for (size_t a = kFour.size(); a < all.size(); a++)
            for (size_t b = 0; b < a; b++)
                EXPECT_FALSE(Spawn_Overlap(Print(all[a]), Print(all[b]))) << a << " and " << b;
        Deallocate(tiles_);
        // The next case allocates a new array, and TearDown would free this one a second time if
        // the pointer stayed.
        tiles_ = nullptr;
    }
}

TEST_F(SpawnPlaces, APortOfOneToFourThatTheLevelLacksBorrowsOrGetsAnExtraStart)
{
    // A level made for two, with a computer's start: port 3 takes that, port 4 gets a copy of the first start.
    const std::vector<Start> two = {{{0, 0, 0, 1}, 1}, {{0, 0, 20, 1}, 2}, {{200, 0, 200, 1}, 5}};
    TestEnv::LogCapture log;
    Load(two, 0x0F);
    EXPECT_EQ(log.Count("online: port 3 starts at the world's spawn 2 (port 5's)"), 1);
    EXPECT_EQ(Port_OnlineSpawnOf(3), &tiles_[2]);
    EXPECT_EQ(Port_OnlineSpawnOf(1), &tiles_[0]) << "ports with starts keep them";
    ASSERT_EQ(Port_OnlineExtraTileCount(), 1u);
    EXPECT_EQ(Port_OnlineSpawnOf(4), Port_OnlineExtraTile(0));
    // Only the start of the line is matched, which leaves distance and bearing open.
    EXPECT_EQ(log.Count("online: spawn for port 4: "), 1);
}

TEST_F(SpawnPlaces, AStartOfAComputerPortBelongsToNoPortOnline)
{
    Load(kFour, 0x33);
    // 255 is the answer for a start that no port uses: ports 5 and 6 were served by the starts of
    // 3 and 4.
    EXPECT_EQ(Port_OnlineTilePort(&tiles_[4]), 255);
    EXPECT_EQ(Port_OnlineTilePort(&tiles_[2]), 5) << "lent";
    // No reload happens here, so the level's own numbers 6 and 3 must have survived the lending.
    StandIn_SetOnline(0);
    EXPECT_EQ(Port_OnlineTilePort(&tiles_[4]), 6);
    EXPECT_EQ(Port_OnlineTilePort(&tiles_[2]), 3);
    EXPECT_EQ(Port_OnlineSpawnOf(5), nullptr);
}

TEST_F(SpawnPlaces, AListOfEveryHumanStartAlsoNamesTheExtras)
{
    Load(kFour, 0xFF);
    ASSERT_EQ(Port_OnlineExtraTileCount(), 3u);
    // The starts are named out of order, so the list must be recognised by what it contains and
    // not by its sequence.
    u32 every[5] = {Port_PtrToHandle(&tiles_[3]), Port_PtrToHandle(&tiles_[0]), Port_PtrToHandle(&tiles_[2]),
                    Port_PtrToHandle(&tiles_[1]), Port_PtrToHandle(&tiles_[4])};
    TileCar* out[8] = {};
    ASSERT_EQ(Port_OnlineListExtras(every, 5, out), 3u);
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(out[i], Port_OnlineExtraTile(i));
    // The first three entries are the starts of ports 4, 1 and 3. A list that lacks one human
    // start is not a list of all of them and gets no extras.
    EXPECT_EQ(Port_OnlineListExtras(every, 3, out), 0u) << "port 2's start is missing";
    StandIn_SetOnline(0);
    EXPECT_EQ(Port_OnlineListExtras(every, 5, out), 0u);
}

TEST_F(SpawnPlaces, PlayersOfPortsAreKeptAndTheLocalOneReadsPadZero)
{
    Load(kFour, 0x3F);
    Player players[4] = {};
    const s32 ports[4] = {1, 2, 5, 6}, devices[4] = {6, 5, 2, 7};
    // Makes port 2 the local one; Load had set port 1.
    OnlineSpawn_SetSession(2, 0x3F);
    for (int i = 0; i < 4; i++) {
        players[i].port = ports[i];
        players[i].device = devices[i];
        Port_OnlineSetupPlayer(&players[i], nullptr);
    }
    EXPECT_EQ(OnlineSpawn_LocalPlayer(), &players[1]);
    // The local player reads pad 0 whatever its device was. Remote devices above 3 are brought
    // into 1 to 3 (6 becomes 1, 7 becomes 3), so none of them shares pad 0.
    EXPECT_EQ(players[1].device, 0);
    EXPECT_EQ(players[0].device, 1);
    EXPECT_EQ(players[2].device, 2) << "3 or less stays";
    EXPECT_EQ(players[3].device, 3);
    EXPECT_EQ(OnlineSpawn_Player(6), &players[3]);
    EXPECT_EQ(OnlineSpawn_Player(3), nullptr);
    // The spawn code holds pointers into the local `players` array, and a new level must forget
    // them; here that also happens before the array goes out of scope.
    Port_OnlineLevelLoading();
    EXPECT_EQ(OnlineSpawn_LocalPlayer(), nullptr);
    EXPECT_EQ(OnlineSpawn_Player(6), nullptr);
}

} // namespace
