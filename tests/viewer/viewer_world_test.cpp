// World mode on testland, loaded by the viewer through the game's loader:
// the levels listed and matched, the held world's status, the overlay
// switches, the camera's places on it, and the world let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <SDL3/SDL.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "data_folder.h"
#include "game_settings.h"
#include "gx.h"
#include "gx_recorder.h"
#include "level_arena.h"
#include "nav.h"
#include "port_spawn_box.h"
#include "math3d.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "trigger.h"
#include "viewer_link.h"
#include "world.h"

namespace {

using TestEnv::ViewerLink;

// One authenticated client and the reply to its last request.
class WorldClient : public ViewerLink {
protected:
    // Hides ViewerLink::Ask and puts the fixture's own connection in its place. The tree from the
    // last request is freed here, so a node pointer taken from one reply dangles once Ask runs
    // again: read what you need before the next request. The first call frees a null reply_.
    const JsonNode* Ask(const std::string& request)
    {
        // The raw text is kept next to the tree, for failure messages and for checks the tree
        // can't make, such as which key comes first.
        last_ = ViewerLink::Ask(fd_, request);
        Json_Free(reply_);
        reply_ = Json_Parse(last_.data(), last_.size(), nullptr, 0);
        return reply_;
    }
    // A reply without an error reads as an empty string, so comparing with the full message also
    // fails when a request was wrongly accepted.
    std::string Error() const { return Json_GetString(reply_, "error", ""); }
    // Ends the connection and drops the last reply, so nodes held from it are gone too. The
    // derived TearDowns call it before ViewerLink::TearDown.
    void Hang()
    {
        Close(fd_);
        Json_Free(reply_);
        reply_ = nullptr;
    }

    // -1 until SetUp stores the descriptor Authed returns.
    int fd_ = -1;
    // Owned here: replaced by Ask, freed for good by Hang.
    JsonNode* reply_ = nullptr;
    std::string last_;
};

// The fixture for tests that load testland from disk through the viewer's own commands. The data
// folder is written once for the suite, while the connection, the managers and the viewer's state
// are set up anew for each test; a test calls Load when it wants the world held.
class ViewerWorld : public WorldClient {
protected:
    // The matrix cache is made only if the process has none yet, so a cache that is already there
    // is kept rather than created a second time.
    static void SetUpTestSuite()
    {
        TestEnv::EnsureGameHeap();
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
        s_data.Open("viewer-world");
        ASSERT_TRUE(Testland::Write(s_data));
    }
    static void TearDownTestSuite() { s_data.Close(); }
    void SetUp() override
    {
        ViewerLink::SetUp();
        GXRec::Install();
        GXInit(nullptr, 0);
        GameSetting_Init();
        StateManager_Create();
        Trigger_Create();
        // g_viewer is global and outlives a test. Without this reset, shown could still point at a
        // pack the previous TearDown unloaded, and an old selection or fly mode would carry over.
        g_viewer.on = 1;
        g_viewer.shown = nullptr;
        g_viewer.selected[0] = 0;
        g_viewer.selectedIndex = -1;
        g_viewer.fly = 0;
        fd_ = Authed();
    }
    void TearDown() override
    {
        // Sent while the connection is still open, and before the managers the world was loaded
        // under are destroyed. The reply isn't checked, because a test may have loaded no world or
        // have let it go already.
        Ask(R"({"cmd": "world_unload"})");
        Hang();
        // The master control record stays loaded, as in the game.
        Viewer_UnloadAll();
        // The managers go in the reverse of the order SetUp created them.
        Trigger_Destroy();
        StateManager_Destroy();
        ViewerLink::TearDown();
    }

    // Asks in capitals for a world listed as "testland", so each test that loads also shows that
    // case is ignored. The node returned lies inside reply_ and is good only until the next Ask. A
    // failure here is not fatal, so a caller that needs the node must check it for null.
    const JsonNode* Load()
    {
        const JsonNode* r = Ask(R"({"cmd": "world", "name": "TESTLAND"})");
        EXPECT_TRUE(Json_GetBool(r, "ok", 0)) << last_;
        return Json_Get(r, "world");
    }
    static inline TestEnv::DataFolder s_data;
};

TEST_F(ViewerWorld, LevelsListedMatchedAndHeld)
{
    // The same model the data folder's files are expected to hold, so counts and names are
    // compared with it instead of being written out here.
    const Testland::Model m = Testland::Default();
    const JsonNode* list = Json_Get(Ask(R"({"cmd": "worlds"})"), "worlds");
    ASSERT_TRUE(list && list->count == s32(Testland::kProgressions)) << last_;
    // The list is in progression order, so a progression's index finds its entry directly.
    const JsonNode* battle = Json_At(list, s32(Testland::kProgressionBattle));
    EXPECT_STREQ(Json_GetString(battle, "mode", ""), "battle");
    EXPECT_STREQ(Json_GetString(battle, "name", ""), Testland::kArena);
    EXPECT_STREQ(Json_GetString(Json_At(list, 0), "world", ""), m.world.name.c_str());

    // All three are sent while no world is held. The first is a usage error only for that reason:
    // once a world is loaded, the same bare request answers with its status. The second names a
    // world that exists, but not in the mode asked for, so mode has to narrow the match and appear
    // in the message.
    const struct {
        const char* request;
        const char* error;
    } kRefused[] = {
        {R"({"cmd": "world"})", "world takes name (a level's world: ch1_l2, bat1_l1, world1), mode?"},
        {R"({"cmd": "world", "name": "testland", "mode": "battle"})",
         "no level's world is testland in battle (see worlds)"},
        {R"({"cmd": "world", "name": "nowhere"})", "no level's world is nowhere (see worlds)"},
    };
    for (const auto& c : kRefused) {
        Ask(c.request);
        EXPECT_EQ(Error(), c.error) << c.request;
    }

    const JsonNode* st = Load();
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(Json_GetString(st, "pack", ""), "testland/world_0");
    // The -1 defaults can't equal a size, so a missing field fails the comparison instead of
    // passing as zero.
    EXPECT_EQ(Json_GetInt(st, "quads", -1), s64(m.world.quads.size()));
    EXPECT_EQ(Json_GetInt(st, "tileCars", -1), s64(m.world.tiles.size()));
    EXPECT_EQ(Json_GetInt(st, "navPoints", -1), s64(m.world.navLoop.size()));
    ASSERT_NE(Viewer_FindPack("testland/world_0"), nullptr);
    // Loading must also make the world's pack the one on show, not just add it to the packs.
    EXPECT_EQ(g_viewer.shown, Viewer_FindPack("testland/world_0"));

    // Without a name, the held world's status; the status request carries it too.
    EXPECT_STREQ(Json_GetString(Json_Get(Ask(R"({"cmd": "world"})"), "world"), "name", ""), "testland");
    EXPECT_STREQ(Json_GetString(Json_Get(Ask(R"({"cmd": "status"})"), "world"), "world", ""), "testland");
    // Order is checked in the raw text, since looking a key up in the tree doesn't tell where it
    // stood. If "world" were missing, find would give npos and the comparison would fail.
    EXPECT_LT(last_.find("\"world\""), last_.find("\"camera\"")) << last_;

    // A pack loaded beside the world does not let it go; unloading everything does.
    Ask(R"({"cmd": "world_unload"})");
    // The key stays in the status with a null value when no world is held.
    EXPECT_EQ(Json_Get(Ask(R"({"cmd": "status"})"), "world")->type, JSON_NULL) << last_;
    EXPECT_EQ(Viewer_FindPack("testland/world_0"), nullptr);
    // Unloading has to take the level's processes with it: one left behind would raise the count
    // above the single TimeHandler.
    ASSERT_EQ(g_processManager.count, 1u);
    EXPECT_STREQ(g_processManager.processes[0].name, "TimeHandler");
    EXPECT_EQ(g_worldData.world.get(), nullptr);
}

TEST_F(ViewerWorld, OverlaysTakeBooleansOnly)
{
    Load();
    Ask(R"({"cmd": "overlays", "regions": true, "loaded": false, "paths": true})");
    // A switch changes only on a real boolean. "loaded" gets the number 1 and stays 0, "paths"
    // goes from 1 to 0, "regions" isn't mentioned and keeps its 1, and "collision" was never sent.
    Ask(R"({"cmd": "overlays", "loaded": 1, "paths": false})");
    const JsonNode* o = Json_Get(reply_, "overlays");
    ASSERT_NE(o, nullptr) << last_;
    for (const auto& [name, on] : {std::pair{"regions", 1}, {"loaded", 0}, {"collision", 0}, {"paths", 0}})
        EXPECT_EQ(Json_GetBool(o, name, -1), on) << name;
    // SetUp doesn't reset the overlay switches, so the one still on is turned off here before
    // another test draws.
    Ask(R"({"cmd": "overlays", "regions": false})");
}

TEST_F(ViewerWorld, CameraGoesToStartsAndRecords)
{
    Load();
    const TileCar* first = World_GetTileCar(0);
    ASSERT_NE(first, nullptr);
    // Loading puts the camera on player 1's start, raised by 2.
    EXPECT_NEAR(g_viewer.target.x, first->pos.x, 1e-3);
    EXPECT_NEAR(g_viewer.target.y, first->pos.y + 2, 1e-3);
    EXPECT_NEAR(g_viewer.distance, 30, 1e-3);

    // A port's first start, and the first start for a port no start has.
    const TileCar* second = nullptr;
    // World_GetTileCar gives null past the last tile car, which ends the loop. The !second test
    // keeps the first tile car found with a different port.
    for (u32 i = 0; const TileCar* t = World_GetTileCar(i); i++)
        if (t->port != first->port && !second)
            second = t;
    // Port 9 is used below as a port without a start, so the second start must not have it or the
    // two cases would contradict each other.
    ASSERT_TRUE(second && second->port != 9);
    for (const auto& [port, want] : {std::pair{int(second->port), second}, {9, first}}) {
        Ask(R"({"cmd": "goto", "port": )" + std::to_string(port) + "}");
        EXPECT_NEAR(g_viewer.target.x, want->pos.x, 1e-3) << last_;
        EXPECT_NEAR(g_viewer.target.z, want->pos.z, 1e-3) << last_;
    }
    Ask(R"({"cmd": "goto", "nav": 1})");
    ASSERT_TRUE(Json_GetBool(reply_, "ok", 0)) << last_;
    EXPECT_NEAR(g_viewer.target.x, NavHolder_GetNavPoint(1)->pos.x, 1e-3);
    // An index past the loop's points must be refused, not clamped or read. The default of 1 makes
    // a reply without "ok" fail too.
    Ask(R"({"cmd": "goto", "nav": 1000})");
    EXPECT_FALSE(Json_GetBool(reply_, "ok", 1)) << last_;

    // Focus on the node that holds the first start tile: the camera aims at it from 3 x 6 + 5.
    Ask(R"({"cmd": "goto", "port": 1})");
    const VPack* vp = g_viewer.shown;
    ASSERT_NE(vp, nullptr);
    // Tile cars are read in place from the pack's memory, so the distance from the pack's base is
    // the offset its nodes are described by.
    const u32 off = u32(reinterpret_cast<const u8*>(first) - vp->pack->base.get());
    const VNode* holder = nullptr;
    // Looks for a node whose range from off up to, but not including, off + size holds the tile
    // car. Nodes of 1,024 bytes or more are passed over, as they could cover far more than this
    // one record and would be framed differently.
    for (u32 i = 0; i < vp->numNodes && !holder; i++)
        if (vp->nodes[i].off <= off && off < vp->nodes[i].off + vp->nodes[i].size && vp->nodes[i].size < 1024)
            holder = &vp->nodes[i];
    ASSERT_NE(holder, nullptr);
    Ask(std::string(R"({"cmd": "focus", "node": ")") + holder->id + "\"}");
    ASSERT_TRUE(Json_GetBool(reply_, "ok", 0)) << last_;
    EXPECT_NEAR(g_viewer.target.x, first->pos.x, 1e-3) << last_;
    // Focus aims at the record's own height, without the 2 that loading adds for a start.
    EXPECT_NEAR(g_viewer.target.y, first->pos.y, 1e-3) << last_;
    EXPECT_NEAR(g_viewer.distance, 23, 1e-3) << last_;
}

// Terrain rays clipped to the collision box keep t over the whole segment;
// a segment beside the box never hits; a pick names the start it passes.
TEST_F(ViewerWorld, RaysAndPicks)
{
    Load();
    Vector4 lo, hi;
    ASSERT_TRUE(ViewerWorld_Bounds(&lo, &hi));
    // Both ends lie 1,000 beyond the box, so a ray between them has to be clipped before it is
    // tested against the terrain.
    const f32 top = hi.y + 1000, bottom = lo.y - 1000;
    // t is a fraction of the segment as given. From 20 down to -20 the floor at 0 is at 20 / 40 =
    // 0.5. For a clipped ray, take a box from -100 to 300: top is 1300 and bottom -1100, so t must
    // be 1300 / 2400, about 0.54. Measured along the clipped part it would wrongly be 300 / 400 =
    // 0.75.
    const struct {
        Vector4 a, b;
        bool hit;
        f32 t;
    } kRays[] = {
        {{0, 20, 0, 0}, {0, -20, 0, 0}, true, 0.5f},                  // inside: the floor at 0
        {{0, top, 0, 0}, {0, bottom, 0, 0}, true, top / (top - bottom)}, // clipped to the box
        {{lo.x - 500, top, 0, 0}, {hi.x + 500, top, 0, 0}, false, 0},  // along x above the box
    };
    for (const auto& r : kRays) {
        f32 t = 1;
        EXPECT_EQ(ViewerWorld_RayHits(&r.a, &r.b, &t), r.hit ? 1 : 0) << r.a.y;
        if (r.hit) {
            EXPECT_NEAR(t, r.t, 1e-3) << r.a.y;
        }
    }
    Ask(R"({"cmd": "raycast", "down": [0, 0]})");
    ASSERT_TRUE(Json_GetBool(reply_, "hit", 0)) << last_;
    // Element 1 of the point is y: the ray dropped at x = 0, z = 0 lands on the floor.
    EXPECT_NEAR(Json_At(Json_Get(reply_, "point"), 1)->number, 0, 1e-2) << last_;
    // "from" without "to" is no complete form of the request, so the usage message is the answer.
    Ask(R"({"cmd": "raycast", "from": [0, 1, 0]})");
    EXPECT_EQ(Error(), "raycast takes from and to [x, y, z], down [x, z], or x and y (image pixels)");

    const TileCar* first = World_GetTileCar(0);
    // Starts 50 above the first start and looks straight down with a direction of length 1, so the
    // t expected below is simply the distance, 50.
    const Vector4 o = {first->pos.x, first->pos.y + 50, first->pos.z, 0}, down = {0, -1, 0, 0};
    f32 t;
    const char* kind;
    u32 off;
    char path[96];
    ASSERT_EQ(ViewerWorld_Pick(&o, &down, &t, &kind, &off, path, sizeof path), 1);
    EXPECT_STREQ(kind, "tile_car");
    EXPECT_STREQ(path, "World/0/tileCars/0");
    EXPECT_NEAR(t, 50, 1e-3);
    // The pick's offset counts from the shown pack's base. This has to be compared before the
    // unload below, after which first points into a world that has been let go; o was copied from
    // it and stays usable.
    EXPECT_EQ(g_viewer.shown->pack->base.get() + off, reinterpret_cast<const u8*>(first));
    ViewerWorld_Unload();
    // A pick without a world must still write its outputs: the offset becomes all ones and the
    // path empty, so nothing of the successful pick above remains in them.
    EXPECT_EQ(ViewerWorld_Pick(&o, &down, &t, &kind, &off, path, sizeof path), 0);
    EXPECT_EQ(off, 0xFFFFFFFFu);
    EXPECT_STREQ(path, "");
}

// A level appends a tile car that "records" lists until the level is
// dropped; the quadrant of a point; the marks kept and refused.
TEST_F(ViewerWorld, LevelRecordsQuadsAndMarks)
{
    const Testland::Model m = Testland::Default();
    // Refused for want of a world, yet its "overlay": false must take effect; the bare level
    // request after Load reads it back.
    Ask(R"({"cmd": "level", "overlay": false, "path": "x.json"})");
    EXPECT_EQ(Error(), "level needs a world shown (world)");
    Ask(R"({"cmd": "records", "table": "tileCars"})");
    EXPECT_EQ(Error(), "records needs a world shown (world)");
    Load();
    EXPECT_FALSE(Json_GetBool(Ask(R"({"cmd": "level"})"), "overlay", 1)) << "overlay is taken before the world check";
    // Counts the tile cars as "records" lists them, -1 if there is no list. It also leaves that
    // list in reply_, which the path check below reads.
    auto tileCars = [&] {
        const JsonNode* list = Json_Get(Ask(R"({"cmd": "records", "table": "tileCars"})"), "records");
        return list ? list->count : -1;
    };
    const s32 before = tileCars();
    EXPECT_EQ(before, s32(m.world.tiles.size()));
    EXPECT_STREQ(Json_GetString(Json_At(Json_Get(reply_, "records"), 0), "path", ""), "World/0/tileCars/0");

    // The world's own triggers as registered, to find them all again once the level is dropped.
    auto registered = [] {
        // Copies the registered pointers type by type, so the snapshot doesn't change with the
        // lists. Two snapshots are equal only if the same triggers are registered in the same
        // order.
        std::vector<std::vector<const Trigger*>> all;
        for (u32 type = 0; type < TRIGGER_NUM_TYPES; type++) {
            u32 n;
            Trigger* const* list = Trigger_Registered(type, &n);
            all.emplace_back(list, list + n);
        }
        return all;
    };
    const auto own = registered();
    size_t ownCount = 0;
    for (const auto& v : own)
        ownCount += v.size();
    // Were there no triggers at all, the comparison after the level is dropped would pass without
    // proving anything.
    EXPECT_GT(ownCount, 0u);
    const std::string level = s_data + "/good.json";
    const std::string text = Testland::LevelGood(m);
    ASSERT_TRUE(TestEnv::WriteFile(level, text.data(), text.size()));
    Ask(R"({"cmd": "level", "path": ")" + level + R"(", "overlay": true})");
    ASSERT_TRUE(Json_GetBool(reply_, "ok", 0)) << last_;
    EXPECT_EQ(Json_GetString(reply_, "path", ""), level);
    // The appended tile car goes after the world's own, so its index is the old count. With 4 tile
    // cars in the pack, numbered 0 to 3, it would be number 4, and that is the path asked for
    // below.
    EXPECT_EQ(tileCars(), before + 1);
    const JsonNode* vars = Json_Get(Ask(R"({"cmd": "records", "table": "variables"})"), "records");
    ASSERT_TRUE(vars && vars->count > 0) << "the level's variable: " << last_;
    EXPECT_NE(Json_Get(Json_At(vars, vars->count - 1), "value"), nullptr) << last_;
    // The element shows up in "records", but "record" describes bytes of the world pack, where
    // this one doesn't lie, so it is refused with that reason.
    Ask(R"({"cmd": "record", "path": "World/0/tileCars/)" + std::to_string(before) + "\"}");
    EXPECT_EQ(Error(), "World/0/tileCars/" + std::to_string(before) +
                           ": an element the level appends (its file holds it, not the world pack)");
    // A null path drops the level, where leaving path out only asks for its state.
    Ask(R"({"cmd": "level", "path": null})");
    EXPECT_EQ(Json_Get(reply_, "level")->type, JSON_NULL) << last_;
    EXPECT_EQ(tileCars(), before);
    EXPECT_EQ(registered(), own) << "the world's triggers still fire after the level is dropped";
    Ask(R"({"cmd": "records", "table": "cars"})");
    // rfind from position 0 matches the start of the message only, so the tables named after these
    // two can change without breaking the test.
    EXPECT_EQ(Error().rfind("records takes table: tileCars, volumes,", 0), 0u) << last_;

    // The quadrant of a point: the first whose box holds it, -1 outside them all.
    for (u32 k = 0; k < m.world.quads.size(); k++) {
        const Testland::Quadrant& q = m.world.quads[k];
        // A quadrant without any width in x has no inside for its centre to fall in.
        if (q.lo.x == q.hi.x)
            continue;
        const std::string pos = std::to_string((q.lo.x + q.hi.x) / 2) + "," + std::to_string((q.lo.y + q.hi.y) / 2) +
                                "," + std::to_string((q.lo.z + q.hi.z) / 2);
        // The answer is the first quadrant that holds the point, so this also relies on no earlier
        // quadrant of testland covering a later one's centre. The default is -2 because -1 is a
        // real answer: outside them all.
        EXPECT_EQ(Json_GetInt(Ask(R"({"cmd": "quadat", "pos": [)" + pos + "]}"), "quad", -2), s64(k)) << last_;
    }
    EXPECT_EQ(Json_GetInt(Ask(R"({"cmd": "quadat", "pos": [0, 1e9, 0]})"), "quad", -2), -1) << last_;
    Ask(R"({"cmd": "quadat", "pos": [0, 1]})");
    EXPECT_EQ(Error(), "quadat takes pos [x, y, z]");

    // Builds 300 marks, more than are kept, with colour values beyond a byte at both ends and one
    // with a fraction. The request must be taken all the same, with the first 256 counted and the
    // rest dropped.
    std::string marks = R"({"cmd": "marks", "marks": [)";
    for (int i = 0; i < 300; i++)
        marks += std::string(i ? "," : "") + R"({"kind": "sphere", "pos": [0, 0, 0], "color": [300, -5, 7.9]})";
    EXPECT_EQ(Json_GetInt(Ask(marks + "]}"), "marks", -1), 256);
    EXPECT_EQ(ViewerLevel_HasLines(), 1);
    // The first mark is good and the second is a line without its far end. One bad mark refuses
    // the whole request, and the 256 kept before it go as well.
    Ask(R"({"cmd": "marks", "marks": [{"pos": [0, 0, 0]}, {"kind": "line", "pos": [0, 0, 0]}]})");
    EXPECT_EQ(Error(), "marks: each has pos [x, y, z] (a line also to)");
    EXPECT_EQ(ViewerLevel_HasLines(), 0) << "a bad mark clears them all";
}

TEST_F(ViewerWorld, RecordsByPath)
{
    Load();
    const u32 tiles = u32(Testland::Default().world.tiles.size());
    // The reply's "at" gives a record's offset in the pack in hexadecimal after an @, so an offset
    // of 6720 would read "@1a40". The expected text is worked out from the tile car's address.
    const u32 tile1 = u32(reinterpret_cast<const u8*>(World_GetTileCar(1)) - g_viewer.shown->pack->base.get());
    char at[16];
    SDL_snprintf(at, sizeof at, "@%x", tile1);
    // The error column is empty where the path must resolve, and then the struct's name is
    // compared. "World/0tileCars" shows that "World/0" must end at a slash and not just be a
    // prefix; "tileCars/9" relies on testland having no more than 9 tile cars.
    const struct {
        std::string path, schema, error;
    } kCases[] = {
        {"World/0", "World", ""},
        {"World/0/tileCars/1", "TileCar", ""},
        {"World/0/volumes/0", "WorldVolume", ""},
        {"World/0/quads/0/contents", "QuadContents", ""},
        {"World/0tileCars", "", "World/0tileCars: a path from World/0"},
        {"World/0/cars/0", "", "World/0/cars/0: World/0/<table>/<n> (tileCars, volumes, timers, variables, "
                               "objectives, teleporters, tilePaths, tileCreatures, quads)"},
        {"World/0/tileCars/9", "", "World/0/tileCars/9: the world has " + std::to_string(tiles) + " tileCars"},
        {"World/0/tileCars/1/x", "", "World/0/tileCars/1/x: /x isn't a record of the world"},
        {"World/0/quads/0/contents/items", "", "World/0/quads/0/contents/items: .../contents/<instances|fxPoints|items>/<n>"},
    };
    for (const auto& c : kCases) {
        Ask(R"({"cmd": "record", "path": ")" + c.path + "\"}");
        if (c.error.empty()) {
            EXPECT_EQ(Json_GetString(reply_, "struct", ""), c.schema) << last_;
        } else {
            EXPECT_EQ(Error(), c.error);
        }
    }
    Ask(R"({"cmd": "record", "path": "World/0/tileCars/1"})");
    EXPECT_STREQ(Json_GetString(reply_, "at", ""), at);
    Ask(R"({"cmd": "record", "path": "World/0/volumes/0"})");
    // A volume's reply also carries the data its record refers to.
    EXPECT_NE(Json_Get(reply_, "volumeData"), nullptr) << last_;
}

// An overlay line is widened by the same world amount at 600 and 1,200 pixels
// high (twice as many pixels), and by twice that at 300; dimmed first, then full.
TEST_F(ViewerWorld, LinesKeepTheirWorldWidth)
{
    Load();
    Ask(R"({"cmd": "marks", "marks": [{"kind": "line", "pos": [0, 0, -40], "to": [10, 0, -40], "color": [90, 200, 30]}]})");
    // Draws one frame of overlays into a window of the given height, always 4:3, and returns the
    // line's width in world units. The recorder is cleared after the frame begins, so only what
    // the overlays draw is counted.
    auto width = [&](int height) {
        GXRec::SetWindowSize(height * 4 / 3, height);
        GX_DrawBeginFrame();
        GXRec::Clear();
        ViewerWorld_Overlays(60);
        std::vector<const GXRec::Draw*> quads;
        for (const GXRec::Draw& d : GXRec::Get().draws)
            if (!d.verts.empty())
                quads.push_back(&d);
        EXPECT_EQ(quads.size(), 2u) << "the line twice: behind the scene and over it";
        // The checks below index both quads, so a wrong count returns 0 here instead, and the
        // at600 check then fails.
        if (quads.size() != 2)
            return 0.0f;
        // The first pass is dimmed to a third: red 90 becomes 30. The second has the full 90.
        EXPECT_EQ(quads[0]->verts[0].clr[0][0], 30);
        EXPECT_EQ(quads[1]->verts[0].clr[0][0], 90);
        // The quad's short side, across the line.
        f32 across = 1e30f;
        // Measures from the first corner to the others and keeps the shortest distance above 0,
        // which skips that corner itself and any repeat of it. For a quad 10 long and 0.1 wide the
        // distances are 10, 0.1 and about 10.0005, so 0.1 is the width.
        for (const GXVertex& v : quads[1]->verts) {
            const f32* a = quads[1]->verts[0].pos;
            const f32 d = std::sqrt((a[0] - v.pos[0]) * (a[0] - v.pos[0]) + (a[1] - v.pos[1]) * (a[1] - v.pos[1]) +
                                    (a[2] - v.pos[2]) * (a[2] - v.pos[2]));
            if (d > 0)
                across = std::min(across, d);
        }
        return across;
    };
    const f32 at600 = width(600);
    EXPECT_GT(at600, 0);
    EXPECT_NEAR(width(1200), at600, at600 * 1e-4);
    // The pixel width stops shrinking below 600. If the line were 2 pixels wide at 600, it would
    // be 4 at 1,200, the same share of the view, but still 2 at 300, where a pixel covers twice as
    // much of the world.
    EXPECT_NEAR(width(300), 2 * at600, at600 * 1e-3);
}

// Starts and lanes on testland's terrain: the floor at 0, the ramp's drop at
// x = 150 and the wall at x = -150 facing +x.
TEST_F(ViewerWorld, StartsAndLanesOnTheTerrain)
{
    Ask(R"({"cmd": "startcheck", "starts": []})");
    EXPECT_EQ(Error(), "startcheck needs a world shown (world)");
    Load();
    f32 lo[3], hi[3];
    // The same envelope the replies are judged by: hi[2] is how far the box reaches forward, used
    // below for the box in the reply and for the lane's end.
    Port_SpawnEnvelopeKnown(lo, hi, 1);
    // Each start is checked for a phrase its problems must contain and, where given, one they must
    // not. The "~" default is a character not expected in any problem text, so rows without a
    // third entry pass that check.
    const struct {
        const char* start;
        const char* problem; // "" clear
        const char* absent = "~";
    } kStarts[] = {
        {R"({"pos": [200, 0, 0], "rotY": 0.3})", ""},
        {R"({"pos": [200, 5, 0]})", "5.0 above the ground"},
        {R"({"pos": [-150, 0, 0]})", "a wall crosses the box", "ceiling"}, // the wall stands across the box's x edges
        {R"({"pos": [150, 25, 0], "rotY": 1.5707963})", "over a ledge or slope"},
        {R"({"pos": [0, 0, 1000]})", "no ground under it"},
        {R"({"pos": [103, 0, 0]})", "a ceiling or overhang inside the box"}, // under the ramp's foot
    };
    std::string starts;
    for (const auto& c : kStarts)
        starts += std::string(starts.empty() ? "" : ", ") + c.start;
    // A start with only two coordinates is added at the end. It must answer null in its own place,
    // not be left out, or the answers would no longer line up with the starts sent; hence n + 1
    // entries.
    Ask(R"({"cmd": "startcheck", "starts": [)" + starts + R"(, {"pos": [1, 2]}]})");
    const JsonNode* list = Json_Get(reply_, "starts");
    const s32 n = s32(std::size(kStarts));
    ASSERT_TRUE(list && list->count == n + 1) << last_;
    for (s32 i = 0; i < n; i++) {
        const JsonNode* e = Json_At(list, i);
        // The "?" default keeps a missing "problems" field from passing as the empty text of a
        // clear start.
        const std::string problems = Json_GetString(e, "problems", "?");
        const std::string want = kStarts[i].problem;
        if (want.empty()) {
            EXPECT_TRUE(Json_GetBool(e, "clear", 0)) << problems;
            EXPECT_EQ(problems, "");
            EXPECT_NEAR(Json_GetNumber(e, "seat", -1), 0, 1e-3) << last_;
        } else {
            EXPECT_FALSE(Json_GetBool(e, "clear", 1)) << problems;
            EXPECT_NE(problems.find(want), std::string::npos) << problems;
            EXPECT_EQ(problems.find(kStarts[i].absent), std::string::npos) << problems;
        }
    }
    EXPECT_EQ(Json_At(list, n)->type, JSON_NULL);
    const JsonNode* box = Json_Get(reply_, "box");
    ASSERT_NE(box, nullptr) << last_;
    EXPECT_NEAR(Json_At(Json_Get(box, "max"), 2)->number, hi[2], 1e-3);

    // Facing the wall from x = -100: the lane ends at the wall, less the box's front.
    Ask(R"({"cmd": "lanecheck", "starts": [{"pos": [-100, 0, 0], "rotY": -1.5707963}, )"
        R"({"pos": [200, 0, 0], "rotY": 1.5707963}, {"pos": "here"}], "length": 100})");
    const JsonNode* lanes = Json_Get(reply_, "lanes");
    ASSERT_TRUE(lanes && lanes->count == 3) << last_;
    EXPECT_FALSE(Json_GetBool(Json_At(lanes, 0), "clear", 1)) << last_;
    // The wall is 50 ahead of the start, -100 to -150, and the box's front touches it first. With
    // a front of 3 the free length would be 47.
    EXPECT_NEAR(Json_GetNumber(Json_At(lanes, 0), "free", -1), 50 - hi[2], 0.5) << last_;
    EXPECT_TRUE(Json_GetBool(Json_At(lanes, 1), "clear", 0)) << last_;
    // With nothing in the way, the free length is the whole length asked for, not the distance to
    // some farther obstacle.
    EXPECT_NEAR(Json_GetNumber(Json_At(lanes, 1), "free", -1), 100, 1e-3) << last_;
    EXPECT_EQ(Json_At(lanes, 2)->type, JSON_NULL);
    // An empty list is a valid request with an empty answer; an object in place of the list, as
    // below, is a usage error.
    EXPECT_EQ(Json_Get(Ask(R"({"cmd": "lanecheck", "starts": []})"), "lanes")->count, 0) << last_;
    Ask(R"({"cmd": "lanecheck", "starts": {}})");
    EXPECT_EQ(Error(), "lanecheck takes starts: [{pos, rotY}], length?");
}

// The envelope saved: written whole under any case of ".json", never over a
// file that isn't JSON, and nothing left behind where it can't be written.
TEST_F(ViewerWorld, SpawnBoxFile)
{
    const std::string dir = TestEnv::MakeTempDir("viewer-spawnbox");
    auto ask = [&](const std::string& path) {
        return Ask(R"({"cmd": "spawnbox", "path": ")" + path + "\"}");
    };
    auto read = [](const std::string& path) {
        const std::vector<uint8_t> bytes = TestEnv::ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
    ASSERT_NE(Json_Get(Ask(R"({"cmd": "spawnbox"})"), "box"), nullptr) << "no world needed: " << last_;

    const std::string box = dir + "/box.JSON";
    ASSERT_TRUE(Json_GetBool(ask(box), "ok", 0)) << last_;
    const std::string written = read(box);
    JsonNode* file = Json_Parse(written.data(), written.size(), nullptr, 0);
    ASSERT_NE(file, nullptr) << written;
    // The file must hold the same box the reply reported. The two defaults differ, so the check
    // fails if the field is missing on both sides.
    EXPECT_EQ(Json_GetInt(Json_Get(file, "box"), "cars", -1), Json_GetInt(Json_Get(reply_, "box"), "cars", -2));
    EXPECT_NE(Json_GetString(file, "about", ""), std::string()) << written;
    // This tree was parsed by the test and isn't reply_, so Ask and Hang won't free it.
    Json_Free(file);
    // A leftover .tmp beside the target would mean the finished file was not moved into place or
    // not cleaned up.
    EXPECT_FALSE(exists(box + ".tmp"));

    // An existing file is replaced if it is empty or reads as JSON, even after leading white
    // space. Notes are left alone, and so is a file of nothing but blanks, which unlike an empty
    // one has content that isn't JSON.
    const struct {
        const char* name;
        const char* before; // null: no file there
        const char* error;  // null: written
    } kCases[] = {
        {".json", nullptr, "spawnbox's path is a .json"},
        {"box.jsonx", nullptr, "spawnbox's path is a .json"},
        {"list.json", "\n [1]", nullptr},
        {"empty.json", "", nullptr},
        {"notes.json", "# my notes", "is there and isn't JSON: not overwritten"},
        {"blank.json", "                                                                ", "isn't JSON"},
        {"missing/box.json", nullptr, ": can't write it"},
    };
    for (const auto& c : kCases) {
        // The name that is only an extension is sent bare, since with the folder in front the path
        // would have more than the extension in it.
        const std::string path = c.name[0] == '.' ? c.name : dir + "/" + c.name;
        if (c.before) {
            ASSERT_TRUE(TestEnv::WriteFile(path, c.before, strlen(c.before)));
        }
        ask(path);
        if (!c.error) {
            EXPECT_TRUE(Json_GetBool(reply_, "ok", 0)) << c.name << ": " << last_;
            // list.json began with a newline and a bracket, so a brace at the very start shows
            // that the old content was replaced, not added to.
            EXPECT_EQ(read(path).rfind("{", 0), 0u) << c.name;
        } else {
            EXPECT_NE(Error().find(c.error), std::string::npos) << c.name << ": " << last_;
            if (c.before) {
                // A refusal must leave the file exactly as it was.
                EXPECT_EQ(read(path), c.before) << c.name;
            }
        }
    }
    // The missing folder must not be created on the way to failing.
    EXPECT_FALSE(exists(dir + "/missing"));
    Ask(R"({"cmd": "spawnbox", "path": 7})");
    EXPECT_EQ(Error(), "spawnbox's path is a .json");
}

// A world laid by the test and held by the viewer as a loaded one: picks by
// size then distance, camera places, starts and record paths.
class ViewerArena : public WorldClient {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        ViewerLink::SetUp();
        g_viewer.on = 1;
        g_viewer.shown = nullptr;
        fd_ = Authed();
        arena_ = std::make_unique<TestEnv::LevelArena>();
        TestEnv::LevelArena& a = *arena_;
        World* wd = a.world();
        WorldCollision bounds{};
        bounds.min = {-300, -100, -300, 0};
        bounds.max = {300, 100, 300, 0};
        // New lays a record in the arena and Handle gives the handle that the world's fields hold
        // in place of a pointer. The other tables below are linked the same way.
        wd->collision.v = a.Handle(a.New(bounds));
        std::vector<TileCar> tiles(2);
        tiles[0].pos = {0, 0, 0, 1};
        tiles[0].port = 1;
        tiles[1].pos = {50, 0, 0, 1};
        tiles[1].port = 2;
        wd->numTileCars = 2;
        wd->tileCars.v = a.Array(tiles);
        // Quadrant 0: an item under tile 1; two instances on one line, the farther a hair smaller.
        QuadInstance far{}, near{};
        far.pos = {200, 0, 50, 1};
        far.radius = 10;
        near.pos = {200, 0, 0, 1};
        // The radii differ by only 0.005, which a pick has to treat as equal and then go by
        // distance. Compared exactly, the far instance would win from either side.
        near.radius = 10.005f;
        QuadItem item{};
        item.pos = {50, -20, 0, 1};
        QuadContents contents{};
        contents.numInstances = 2;
        // The far instance is number 0 and the near one number 1, which is the order the pick
        // paths use.
        contents.instances.v = a.Array(std::vector<QuadInstance>{far, near});
        contents.numItems = 1;
        contents.items.v = a.Array(std::vector<QuadItem>{item});
        std::vector<WorldQuad> quads(2);
        quads[0].contents = a.Handle(a.New(contents));
        quads[1].contents = a.Handle(a.New(QuadContents{}));
        wd->numQuads = 2;
        wd->quads.v = a.Array(quads);
        // The variables table doesn't hold the records themselves but a handle to each, laid
        // separately; that is what the "/to" paths follow.
        std::vector<u32> slots;
        for (u8 i = 0; i < 3; i++) {
            WorldVariable v{};
            v.id = i;
            slots.push_back(a.Handle(a.New(v)));
        }
        slots.push_back(slots[0] + 1); // a damaged slot: off its record's alignment
        wd->numVariables = 4;
        wd->variables.v = a.Array(slots);
        // A fog volume whose data handle is damaged, and one whose data lies in the pack.
        WorldVolume fog{};
        fog.type = 4;
        fog.data = 0xFFFFFFF0u;
        WorldVolume kept = fog;
        VolumeFog settings{};
        settings.farDistance = 80;
        kept.data = a.Handle(a.New(settings));
        wd->numVolumes = 2;
        wd->volumes.v = a.Array(std::vector<WorldVolume>{fog, kept});
        a.Install();
        // Set by hand, in place of the "world" command: the viewer then treats the arena as its
        // loaded world, with the arena's memory adopted as that world's pack.
        g_viewerWorld.active = 1;
        g_viewerWorld.vp = Viewer_AdoptPack("arena", s32(DATAPACK_WORLD), 0, a.pack());
        ASSERT_NE(g_viewerWorld.vp, nullptr);
    }
    void TearDown() override
    {
        // SetUp can stop before a pack is adopted, so the pointer may be null. The pack must be
        // dropped while the arena still exists, as its bytes are the arena's, and the whole state
        // is cleared so that nothing in it points there afterwards.
        if (g_viewerWorld.vp)
            Viewer_DropPack(g_viewerWorld.vp);
        SDL_free(g_viewerWorld.regionBox);
        g_viewerWorld = ViewerWorldState{};
        arena_.reset();
        Hang();
        ViewerLink::TearDown();
    }
    // The offset from the arena's start, in the same terms as the offsets that picks, places and
    // record replies use.
    u32 Off(const void* p) const { return u32(static_cast<const u8*>(p) - arena_->data()); }

    std::unique_ptr<TestEnv::LevelArena> arena_;
};

TEST_F(ViewerArena, PicksPlacesAndPaths)
{
    // The smaller thing wins even from behind: looking down at x = 50, tile car 1 is 50 away and
    // the item 70, and the item is picked. t runs to a thing's centre, not its surface: from z =
    // -100 the near instance, of radius about 10, is at 100. A null kind means a miss, with t left
    // at 1e30.
    const struct {
        Vector4 o, d;
        const char* kind;
        const char* path;
        f32 t;
    } kPicks[] = {
        {{50, 50, 0, 0}, {0, -1, 0, 0}, "item", "World/0/quads/0/contents/items/0", 70},  // smaller, behind tile 1
        {{200, 0, -100, 0}, {0, 0, 1, 0}, "instance", "World/0/quads/0/contents/instances/1", 100}, // same size: the nearer
        {{200, 0, 200, 0}, {0, 0, -1, 0}, "instance", "World/0/quads/0/contents/instances/0", 150},
        {{0, 50, 0, 0}, {0, -1, 0, 0}, "tile_car", "World/0/tileCars/0", 50},
        {{0, 50, 0, 0}, {0, 1, 0, 0}, nullptr, "", 1e30f}, // everything behind
    };
    for (const auto& c : kPicks) {
        f32 t;
        const char* kind;
        u32 off;
        char path[96];
        EXPECT_EQ(ViewerWorld_Pick(&c.o, &c.d, &t, &kind, &off, path, sizeof path), c.kind ? 1 : 0) << c.path;
        EXPECT_STREQ(path, c.path) << (kind ? kind : "-") << " off " << off;
        EXPECT_NEAR(t, c.t, 1e-3) << c.path;
        if (c.kind) {
            EXPECT_STREQ(kind, c.kind);
            EXPECT_LT(off, arena_->used()) << c.path;
        }
    }

    // Places: a tile car frames itself; a quadrant without a region box frames nothing.
    const World* wd = arena_->world();
    const TileCar* tile1 = World_GetTileCar(1);
    Vector4 pos;
    f32 radius;
    ASSERT_EQ(ViewerWorld_PlaceOf(Off(tile1), 4, &pos, &radius), 1);
    EXPECT_EQ(pos.x, 50);
    // The 6 is a tile car's framing radius, the same one behind the distance of 3 x 6 + 5 = 23
    // when the viewer focuses on a start.
    EXPECT_EQ(radius, 6);
    u32 nq;
    const WorldQuad* q = World_GetQuads(&nq);
    ASSERT_EQ(nq, 2u);
    EXPECT_EQ(ViewerWorld_PlaceOf(Off(&q[1]), sizeof(WorldQuad), &pos, &radius), 0);

    // Starts: a port's own, and the first for a port no start has.
    f32 yaw;
    // Port 2 has its own start at x = 50. Ports 3 and 0 have none and fall back to the first tile
    // car, at x = 0.
    for (const auto& [port, x] : {std::pair{2, 50.0f}, {3, 0.0f}, {0, 0.0f}}) {
        ASSERT_EQ(ViewerWorld_Start(port, &pos, &yaw), 1) << port;
        EXPECT_EQ(pos.x, x) << port;
    }

    // Slot tables: the slot and its target are the same record.
    char at[16];
    // Slot 2 is resolved to the record it refers to, and that record's offset is the "at" expected
    // for both paths, not the offset of the slot.
    SDL_snprintf(at, sizeof at, "@%x", Off(Port_HandleToPtr(World_Table<const u32>(wd->variables, 4)[2])));
    for (const char* path : {"World/0/variables/2", "World/0/variables/2/to"}) {
        Ask(std::string(R"({"cmd": "record", "path": ")") + path + "\"}");
        EXPECT_STREQ(Json_GetString(reply_, "struct", ""), "WorldVariable") << last_;
        EXPECT_STREQ(Json_GetString(reply_, "at", ""), at) << last_;
    }
    const struct {
        const char* path;
        const char* answer; // a struct, or the error
    } kPaths[] = {
        {"World/0/variables/2/x", "World/0/variables/2/x: variables/<n>/to"},
        {"World/0tileCars", "World/0tileCars: a path from World/0"},
        {"World/0/quads/1/contents", "QuadContents"},
        {"World/0/quads/1/contents/items/0", "World/0/quads/1/contents/items/0: the quadrant has 0 items"},
        {"World/0/quads/0/contents/items/0", "QuadItem"},
    };
    const JsonNode* vars = Json_Get(Ask(R"({"cmd": "records", "table": "variables"})"), "records");
    // The damaged slot is still listed, so the index in a path keeps matching the slot's place in
    // the table.
    ASSERT_TRUE(vars && vars->count == 4) << last_;
    EXPECT_STREQ(Json_GetString(Json_At(vars, 3), "path", ""), "World/0/variables/3");
    Ask(R"({"cmd": "record", "path": "World/0/volumes/0"})");
    // Volume 0's data handle leads nowhere in the pack, so its data is null while the volume
    // itself is still described. Volume 1 shows the contrast, with the fog distance of 80 that
    // SetUp laid.
    EXPECT_EQ(Json_Get(reply_, "volumeData")->type, JSON_NULL) << last_;
    Ask(R"({"cmd": "record", "path": "World/0/volumes/1"})");
    EXPECT_STREQ(Json_GetString(Json_Get(reply_, "volumeData"), "kind", ""), "fog") << last_;
    EXPECT_EQ(Json_GetNumber(Json_Get(reply_, "volumeData"), "far", 0), 80) << last_;
    for (const auto& c : kPaths) {
        Ask(std::string(R"({"cmd": "record", "path": ")") + c.path + "\"}");
        // Takes the struct's name from a reply that succeeded and the message from one that
        // didn't, so one column can hold either kind of answer.
        const std::string got = Json_GetBool(reply_, "ok", 0) ? Json_GetString(reply_, "struct", "")
                                                              : Json_GetString(reply_, "error", "");
        EXPECT_EQ(got, c.answer) << last_;
    }
}

} // namespace
