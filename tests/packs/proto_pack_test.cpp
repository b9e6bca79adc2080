// The prototype's car and world packs after loading: each adjustment of a
// car pack, the world's records rewritten, its links checked and its
// way-point cycles cut, and arrays outside the pack left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cara.h"
#include "fresh_process.h"
#include "game_heap.h"
#include "iface_script.h"
#include "level_arena.h"
#include "log_capture.h"
#include "nav.h"
#include "pack_hooks.h"
#include "thing_kinds.h"
#include "world.h"

using TestEnv::LevelArena;
using TestEnv::LogCapture;

namespace {

struct ProtoWorld {
    // Members are built in declaration order, so the heap exists before the arena below is
    // constructed. The comma expression only turns the call into a value a member can hold.
    bool heap = (EnsureGameHeap(), true);
    LevelArena arena;
    ~ProtoWorld()
    {
        // A world that was never loaded may have no pack to release, hence the test.
        if (arena.pack())
            PortGeometry_Release(arena.pack());
    }
    World* w() { return arena.world(); }
    u32 Text(const char* s)
    {
        // The extra one copies the terminating zero too, which Str and the string comparisons rely
        // on.
        std::vector<char> t(s, s + strlen(s) + 1);
        return arena.Array(t);
    }
    void Load()
    {
        // Installing comes first because the mark is set on the arena's pack, and the mark must be
        // in place before the hook sees the pack.
        arena.Install();
        arena.pack()->portProto = 1;
        Port_ProtoWorldLoaded(arena.pack());
    }
};

const char* Str(u32 h) { return Port_Resolve<const char>(h); }

} // namespace

// One world holds good and bad links side by side, so a single load shows both what is kept and
// what is dropped. Handles are resolved only after the load, since rewritten arrays get new ones.
TEST(ProtoWorld, RecordsAreRewrittenAndLinksChecked)
{
    using P = TestEnv::ProtoNavPoint;
    ProtoWorld pw;
    pw.w()->name.v = pw.Text("world1");
    // This name already starts with a tilde and must not gain a second one, while the two names
    // around it have none and get one.
    pw.w()->collisionPackName.v = pw.Text("~already");
    pw.w()->quadPackName.v = pw.Text("worldtex");
    pw.w()->numQuads = 2;
    pw.w()->quads.v = TestEnv::AddProtoQuads(pw.arena, 2);
    std::vector<P> points(6);
    // Point 0: four valid next links (three kept); its previous ones -5, empty, 2 and 40.
    points[0].next[0] = 1, points[0].next[1] = 2, points[0].next[2] = 3, points[0].next[3] = 4;
    points[0].prev[0] = -5, points[0].prev[2] = 2, points[0].prev[3] = 40;
    // The cost sits in slot 2, beside the only previous link that survives, so the check below can
    // tell whether costs move along with their links.
    points[0].prevCosts[2] = 7.5f;
    points[0].chance = 60;
    // A way-point cycle 1 -> 2 -> 1; 3 leads to -5, 4 past the points, 5 to 1.
    for (u32 i = 1; i <= 5; i++)
        points[i].type = 1;
    points[1].nextWayPoint = 2, points[2].nextWayPoint = 1;
    // Points 3 and 4 name no existing point, as valid indices here are 0 to 5. Point 5 leads into
    // the cycle without being part of it, so its link has to survive the cut.
    points[3].nextWayPoint = -5, points[4].nextWayPoint = 40, points[5].nextWayPoint = 1;
    points[5].next[0] = 4, points[5].next[1] = -5; // one valid: kept
    pw.w()->nav.v = TestEnv::AddProtoNav(pw.arena, points, 9);
    pw.w()->numTilePaths = 2;
    pw.w()->tilePaths.v = TestEnv::AddProtoPaths(pw.arena, 2);
    LogCapture log;
    pw.Load();

    EXPECT_STREQ(Str(pw.w()->name.v), "~world1");
    EXPECT_STREQ(Str(pw.w()->collisionPackName.v), "~already");
    EXPECT_STREQ(Str(pw.w()->quadPackName.v), "~worldtex");
    // The load stores a new handle in quads, so the array is looked up again here instead of being
    // kept from the set-up.
    const QuadPack* q = Port_Resolve<QuadPack>(pw.w()->quads.v);
    EXPECT_EQ(q[1].id, 101u);
    EXPECT_EQ(q[1].packId, 101u);
    EXPECT_EQ(q[1].enabled, 1u);
    EXPECT_EQ(q[1].fileOffset, 0);

    const NavData* nav = Port_Resolve<NavData>(pw.w()->nav.v);
    EXPECT_EQ(nav->firstWayPoint, 0);
    const NavPoint* n = nav->nodes.get();
    // The count is asserted, not just expected, because the next lines read three entries from the
    // array.
    ASSERT_EQ(n[0].numNext, 3u);
    const s32* next = n[0].next.get();
    EXPECT_EQ((std::vector<s32>(next, next + 3)), (std::vector<s32>{1, 2, 3}));
    ASSERT_EQ(n[0].numPrev, 1u) << "-5, empty and 40 are no points";
    EXPECT_EQ(n[0].prev.get()[0], 2);
    // Link and cost were both in slot 2 and are both in slot 0 once the bad entries are squeezed
    // out.
    EXPECT_EQ(n[0].prevCosts.get()[0], 7.5f);
    EXPECT_EQ(n[0].chance, 60);
    EXPECT_EQ(n[0].enabled, 1);
    EXPECT_EQ(n[3].index, 3);
    EXPECT_EQ(n[5].numNext, 1u);
    struct Way {
        u32 point;
        u8 type;
        s32 next;
    };
    // Walking 1 -> 2 -> 1, the link back to 1 is the one removed, so point 2 becomes an ordinary
    // point (type 0, next -1) while 1 still leads to 2. Points 3 and 4 end the same way because
    // their targets don't exist. Point 5 keeps its link, giving the chain 5 -> 1 -> 2.
    for (const Way& w : {Way{1, 1, 2}, Way{2, 0, -1}, Way{3, 0, -1}, Way{4, 0, -1}, Way{5, 1, 1}}) {
        SCOPED_TRACE(w.point);
        EXPECT_EQ(n[w.point].type, w.type);
        EXPECT_EQ(n[w.point].nextWayPoint, w.next);
    }
    // Points 1, 2 and 5 all run into the same cycle, yet it is cut and counted once.
    EXPECT_EQ(log.Count("prototype: world's way point chain cut at 1 cycle(s)"), 1);

    const TilePath* paths = Port_Resolve<TilePath>(pw.w()->tilePaths.v);
    EXPECT_EQ(paths[1].editorId, 11u);
    EXPECT_EQ(paths[1].speed, 1.0f);
    EXPECT_EQ(paths[1].thing.v, 0u);
    EXPECT_EQ(paths[1].enabled, 1u);
    EXPECT_EQ(log.Count("prototype: world ~world1, 2 quadrants"), 1);
}

// Each case lets one array claim one record more than fits before the pack's end and keeps the
// other two valid, which shows how far a single bad array stops the rewriting.
TEST(ProtoWorld, ArraysOutsideThePackAreLeftAlone)
{
    struct Case {
        const char* what;
        const char* line;
        bool quadsOut, navOut, pathsOut;
    };
    const Case cases[] = {
        {"quadrants", "prototype: world's quadrants (3 x 0x40 bytes) not inside its pack, skipped", true, false, false},
        {"nav points", "prototype: world's nav points (2 x 0x70 bytes) not inside its pack, skipped", false, true, false},
        {"moving paths", "prototype: world's moving paths (4 x 0x14 bytes) not inside its pack, skipped", false, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtoWorld pw;
        pw.w()->numQuads = 3;
        pw.w()->quads.v = TestEnv::AddProtoQuads(pw.arena, c.quadsOut ? 2 : 3);
        const u32 nav = TestEnv::AddProtoNav(pw.arena, std::vector<TestEnv::ProtoNavPoint>(c.navOut ? 1 : 2), 0);
        pw.w()->nav.v = nav;
        pw.w()->numTilePaths = 4;
        pw.w()->tilePaths.v = TestEnv::AddProtoPaths(pw.arena, c.pathsOut ? 3 : 4);
        // The last array laid runs past the pack's end when one fewer record was laid.
        if (c.quadsOut)
            pw.w()->quads.v = pw.arena.PastEnd() - 2 * 64;
        // Two records of 112 bytes are claimed but only 112 bytes remain, so the first fits and
        // the second crosses the end. The quadrants above leave room for 2 of 3 records of 64
        // bytes, the paths below for 3 of 4 records of 20.
        if (c.navOut) {
            NavData* d = Port_Resolve<NavData>(nav);
            d->numNodes = 2;
            d->nodes.v = pw.arena.PastEnd() - 112;
        }
        if (c.pathsOut)
            pw.w()->tilePaths.v = pw.arena.PastEnd() - 3 * 20;
        // The handles are noted before the load: a rewritten array gets a different handle, so an
        // equal one afterwards means the array was left alone.
        const u32 quads = pw.w()->quads.v, paths = pw.w()->tilePaths.v;
        const u32 nodes = Port_Resolve<NavData>(nav)->nodes.v;
        LogCapture log;
        pw.Load();
        EXPECT_EQ(log.Count(c.line), 1);
        // Bad quadrants end the whole adjustment: nav points and paths keep their handles and the
        // closing log line is missing. Bad nav points or paths are skipped on their own and the
        // rest is still rewritten.
        EXPECT_EQ(pw.w()->quads.v == quads, c.quadsOut);
        EXPECT_EQ(Port_Resolve<NavData>(nav)->nodes.v == nodes, c.navOut || c.quadsOut);
        EXPECT_EQ(pw.w()->tilePaths.v == paths, c.pathsOut || c.quadsOut);
        EXPECT_EQ(log.Count("prototype: world , 3 quadrants"), c.quadsOut ? 0 : 1);
    }
}

namespace {

// A prototype car pack laid in a level arena: the car count and the table at
// the data's start, one car with an engine, cameras, a heads-up record whose
// layout carries the position readout, and a sound relocation.
struct ProtoCar {
    bool heap = (EnsureGameHeap(), true);
    LevelArena arena;
    CarAInfo* car;
    CarAEngine* engine;
    u8* cameras;
    f32* params;
    CarAHud* hud;
    char* readout;
    u32 flagAt;

    ProtoCar()
    {
        car = arena.New<CarAInfo>();
        // The starting values differ from those the adjustment writes, so a field it misses shows
        // up in the checks.
        car->damagePercent = 99;
        car->damageLevel = 5;
        car->reflectionGeom.v = 0x1234;
        car->viewOffset[1] = 0.0f;
        engine = arena.New<CarAEngine>();
        car->engine.v = LevelArena::Handle(engine);
        // Three entries of 12 bytes: the kind is in byte 0 and the handle of the parameters in
        // bytes 4 to 7. The handles go in at 4 and 16, so the third entry's, at 28, stays null.
        std::vector<u8> entries(3 * 12, 0);
        entries[0] = 1;  // chase: rewritten
        entries[12] = 2; // another kind: kept
        entries[24] = 1; // no parameters: kept
        cameras = reinterpret_cast<u8*>(Port_HandleToPtr(arena.Array(entries)));
        // Eight floats are laid though only six get rewritten, so a write past the sixth would be
        // noticed.
        params = reinterpret_cast<f32*>(Port_HandleToPtr(arena.Array(std::vector<f32>(8, 1.0f))));
        const u32 p = LevelArena::Handle(params);
        memcpy(cameras + 4, &p, 4);
        memcpy(cameras + 16, &p, 4);
        engine->cameras[0] = 3;
        engine->cameras[1] = LevelArena::Handle(cameras);
        const std::string text = "X: 0 |Y: 0 |Z: 0";
        readout = reinterpret_cast<char*>(
            Port_HandleToPtr(arena.Array(std::vector<char>(text.c_str(), text.c_str() + text.size() + 1))));
        const u32 strings = arena.Array(std::vector<u32>{LevelArena::Handle(readout)});
        IfaceText t{};
        t.strings.v = strings;
        IfaceObjectDef o{};
        o.type = IFACE_DEF_TEXT;
        o.role = 19;
        o.sub = LevelArena::Handle(arena.New(t));
        InterfaceHeader h{};
        h.numObjects = 1;
        h.objects.v = arena.Array(std::vector<IfaceObjectDef>{o});
        hud = arena.New<CarAHud>();
        hud->layout2 = LevelArena::Handle(arena.New(h));
        car->hud.v = LevelArena::Handle(hud);
        // Stored as an offset from the start of the data, the form in which both the relocation
        // slots and the checks use it.
        flagAt = arena.Array(std::vector<u8>(4, 2)) - LevelArena::Handle(arena.data());
        // The data begin with the car count and the table's handle.
        const u32 table = arena.Array(std::vector<u32>{LevelArena::Handle(car), 0});
        u32 head[2] = {1, table};
        // This is written last, since the table's handle is known only once the car and the table
        // have been laid.
        memcpy(arena.data(), head, 8);
    }
    // Unlike ProtoWorld there is no test for a missing pack, so a test has to install the arena
    // before the car goes out of scope, through Load or by itself.
    ~ProtoCar() { PortGeometry_Release(arena.pack()); }
    void Load()
    {
        arena.Install();
        DataPack* pack = arena.pack();
        pack->portProto = 1;
        // Static, because the pack holds a handle to this table after Load has returned. Every
        // Load fills both entries afresh.
        static DataPackPair relocs[2];
        // A slot lies 20 bytes after the flag byte it belongs to. The second entry belongs to the
        // next byte.
        relocs[0] = {flagAt + 20, 0};
        relocs[1] = {flagAt + 1 + 20, 0};
        pack->soundRelocs.v = Port_PtrToHandle(relocs);
        // Only the first of the two entries is counted, so the second flag must keep its 2.
        pack->numSoundRelocs = 1;
        Port_ProtoPackLoaded(pack, "~FK_Cars", DATAPACK_CAR, 1);
    }
};

} // namespace

TEST(ProtoCars, APrototypeCarIsAdjustedForTheGame)
{
    ProtoCar c;
    c.Load();
    EXPECT_EQ(c.cameras[0], 0);
    const f32 chase[6] = {75, 25, 3.6f, 40, 20, 0.235f};
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(c.params[i], chase[i]) << i;
    EXPECT_EQ(c.params[6], 1.0f);
    EXPECT_EQ(c.cameras[12], 2);
    EXPECT_EQ(c.cameras[24], 1);
    EXPECT_EQ(c.car->damagePercent, 75);
    EXPECT_EQ(c.car->damageLevel, 20);
    EXPECT_EQ(c.car->reflectionGeom.v, 0u);
    EXPECT_EQ(c.car->viewOffset[1], 2.0f);
    EXPECT_EQ(c.readout[0], 0) << "the readout is emptied without the debug display";
    EXPECT_EQ(c.hud->prototype, 0u);
    EXPECT_EQ(c.arena.data()[c.flagAt], 1);
    EXPECT_EQ(c.arena.data()[c.flagAt + 1], 2) << "only the listed sound";
}

TEST(ProtoCars, OnlyThePrototypesCarPacksAndRecordsInsideThemAreTouched)
{
    {
        // Load is avoided here because it would set the mark. First the mark is missing, then the
        // mark is there but the pack type is not a car's; neither call may change the damage.
        ProtoCar c;
        c.arena.Install();
        c.arena.pack()->portProto = 0;
        Port_ProtoPackLoaded(c.arena.pack(), "FK_Cars", DATAPACK_CAR, 1);
        EXPECT_EQ(c.car->damagePercent, 99);
        c.arena.pack()->portProto = 1;
        Port_ProtoPackLoaded(c.arena.pack(), "~FK_Cars", DATAPACK_WORLD, 1);
        EXPECT_EQ(c.car->damagePercent, 99);
    }
    ProtoCar c;
    // Engine and heads-up handles both point outside the pack, yet just one line is expected in
    // the log, the engine's.
    c.car->engine.v = c.arena.PastEnd(64);
    c.car->hud.v = 0x10;
    LogCapture log;
    c.Load();
    EXPECT_EQ(log.Count("prototype: a car's engine lies outside its pack, skipped"), 1);
    EXPECT_EQ(log.Count("prototype: a car's "), 1) << "logged once";
    // The cameras are reached through the engine, so skipping the engine leaves the chase camera
    // as it was laid.
    EXPECT_EQ(c.cameras[0], 1);
    EXPECT_EQ(c.car->damagePercent, 75) << "the rest goes on";
}

TEST(ProtoCars, TheDebugDisplayKeepsTheReadoutAndMarksTheCar)
{
    // The switch comes from the environment, so a fresh process keeps it away from the other
    // tests, which expect an emptied readout.
    const TestEnv::FreshRun run = TestEnv::RunFresh("debug hud", {"ZOLT_PROTO_DEBUGHUD=1"}, [] {
        ProtoCar c;
        c.Load();
        EXPECT_EQ(c.readout[0], 'X');
        EXPECT_EQ(c.hud->prototype, PROTOTYPE_HUD_WORD);
        // The car the pack made now hands its heads-up display its position.
        const auto car = std::make_unique<CarA>();
        // The hook finds the heads-up record, and the mark in it, by way of this handle.
        car->vehicleIface.v = LevelArena::Handle(c.car);
        // Values chosen for rounding to one decimal: 12.34 gives 12.3, -0.06 gives -0.1 with its
        // sign, and 250 still shows its .0.
        car->base.pos() = {12.34f, -0.06f, 250.0f, 1.0f};
        InterfaceHudInfo info{};
        Port_ProtoHudInfo(car.get(), &info);
        ASSERT_NE(info.message19, 0u);
        // Two steps are needed: message19 is the handle of a string table, whose first word is the
        // handle of the text.
        const u32 text = *Port_Resolve<u32>(info.message19);
        EXPECT_STREQ(Port_Resolve<char>(text), "X: 12.3 |Y: -0.1 |Z: 250.0");
        // With the mark cleared the car gets no message even though the debug switch is still on,
        // so the mark decides for each car.
        c.hud->prototype = 0;
        InterfaceHudInfo unmarked{};
        Port_ProtoHudInfo(car.get(), &unmarked);
        EXPECT_EQ(unmarked.message19, 0u);
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}
