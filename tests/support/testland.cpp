// testland.cpp -- the synthetic data folder, built from the game's own records.
#include "testland.h"

#include <cstring>
#include <filesystem>
#include <iterator>

#include "game_settings.h"
#include "pack_writer.h"
#include "progression.h"
#include "world.h"

using namespace PackWriter;

namespace Testland {

namespace {

// A pack whose blob opens with a script table of one entry (id) pointing at `record`.
template <class T> void ScriptPack(Archive& a, u32 type, u32 id, const T& record)
{
    Pack& p = a.AddPack(type, id);
    p.BeginScripts(1);
    p.SetScript(0, p.data.Record(record), id);
}

// A share pack: plain words that other packs may point into.
void SharePack(Archive& a, u32 id)
{
    Pack& p = a.AddPack(DATAPACK_SHARE, id);
    p.data.U32(id);
    p.data.U32(0);
}

// One progression of one level: no opening steps, the loading screen, the
// world; a won level plays one screen and moves past the last level (the
// title follows), a lost one replays the level. Answers the MCP's table of
// script handles.
u32 ProgressionScripts(Blob& b)
{
    const u32 menus = b.Text(kMenus);
    ProgPack loading{0, s32(kMenuLoading)}, winScreen{0, s32(kMenuWin)};
    const u32 loadingAt = b.Record(loading);
    b.Link(loadingAt, &ProgPack::name, menus);
    const u32 winScreenAt = b.Record(winScreen);
    b.Link(winScreenAt, &ProgPack::name, menus);

    ProgStep step{};
    step.type = PROG_STEP_INTERFACE;
    const u32 stepAt = b.Record(step);
    b.Link(stepAt, &ProgStep::data, winScreenAt);
    ProgSequence won{};
    won.count = 1;
    won.advance = 1;
    const u32 wonAt = b.Record(won);
    b.Link(wonAt, &ProgSequence::steps, stepAt);
    const u32 lostAt = b.Record(ProgSequence{});

    ProgLevel level{};
    level.win.count = 1;
    level.lose.count = 1;
    const u32 levelAt = b.Record(level);
    b.Link(levelAt, &ProgLevel::pack, loadingAt);
    b.Link(levelAt, &ProgLevel::world, b.Text(kWorld));
    b.Link(levelAt, &ProgLevel::win, &ProgSeqList::seqs, wonAt);
    b.Link(levelAt, &ProgLevel::lose, &ProgSeqList::seqs, lostAt);

    ProgScript script{};
    script.count = 1;
    const u32 scriptAt = b.Record(script);
    b.Link(scriptAt, &ProgScript::levels, levelAt);
    return b.Pointer(scriptAt);
}

bool WriteMcp(const std::string& dir)
{
    Archive a(Layout::PC);
    Pack& p = a.AddPack(DATAPACK_LINK, 0);
    Blob& b = p.data;
    p.BeginScripts(1);
    MCP mcp{};
    mcp.menuFile = s32(kMenuTitle);
    mcp.numSteps = 2;
    mcp.numScripts = 1;
    const u32 at = b.Record(mcp);
    p.SetScript(0, at, 0);
    b.Link(at, &MCP::menuName, b.Text(kMenus));
    b.Link(at, &MCP::carsPack, b.Text(kCars));
    b.Link(at, &MCP::itemsPack, b.Text(kItems));
    b.Link(at, &MCP::sharePack, b.Text(kShare));

    // Start-up: the default save data, then one interface screen.
    const u32 menus = b.Text(kMenus);
    const u32 startupRef = b.Record(ProgPack{0, s32(kMenuStartup)});
    b.Link(startupRef, &ProgPack::name, menus);
    MCPStep steps[2] = {};
    steps[0].type = 1;
    steps[1].type = 4;
    const u32 stepsAt = b.Record(steps[0]);
    b.Record(steps[1]);
    b.Link(stepsAt + u32(sizeof(MCPStep)), &MCPStep::pack, startupRef);
    b.Link(at, &MCP::steps, stepsAt);
    b.Link(at, &MCP::scripts, ProgressionScripts(b));
    return WriteArchive(dir, "mcp", a);
}

bool WriteMenus(const std::string& dir)
{
    Archive a(Layout::PC);
    for (u32 id : {kMenuTitle, kMenuStartup, kMenuLoading, kMenuWin}) {
        Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
        p.BeginScripts(1);
        const u32 root = p.data.U32(id);
        p.data.Zeros(12);
        p.SetScript(0, root, id);
    }
    return WriteArchive(dir, kMenus, a);
}

bool WriteItems(const std::string& dir)
{
    Archive a(Layout::PC);
    SharePack(a, 3);
    for (u32 id : kItemPackIds) {
        ItemRecord item{};
        item.value = u16(id);
        item.radius = 1.0f;
        item.height = 1.0f;
        ScriptPack(a, DATAPACK_ITEM, id, item);
    }
    return WriteArchive(dir, kItems, a);
}

bool WriteCars(const std::string& dir)
{
    Archive a(Layout::PC);
    SharePack(a, 2);
    for (u32 id : kCarPackIds) {
        CarAInfo car{};
        car.head[0] = u8(id + 1);
        ScriptPack(a, DATAPACK_CAR, id, car);
    }
    return WriteArchive(dir, kCars, a);
}

bool WriteShare(const std::string& dir)
{
    Archive a(Layout::PC);
    SharePack(a, 1);
    return WriteArchive(dir, kShare, a);
}

void WorldPack(Archive& a, const char* worldName, const Options& o)
{
    Pack& p = a.AddPack(DATAPACK_WORLD, 0);
    Blob& b = p.data;
    World world{};
    world.numTileCars = o.storedTileCars;
    world.numQuads = kQuads;
    world.collisionPackID = 0;
    world.quadPackID = 0;
    const u32 at = b.Record(world); // the world record is the pack's data base
    b.Link(at, &World::name, b.Text(worldName));
    b.Link(at, &World::collisionPackName, b.Text(worldName));
    b.Link(at, &World::quadPackName, b.Text(worldName));

    WorldGameData data{};
    data.farPlane = 1000.0f;
    data.fogNear = 100.0f;
    data.fogFar = 900.0f;
    const u32 dataAt = b.Record(data);
    b.Link(dataAt, &WorldGameData::vehiclePackList, b.Text(kCars));
    b.Link(dataAt, &WorldGameData::itemPack, b.Text(kItems));
    b.Link(at, &World::gameData, dataAt);

    // Two start tiles on the ground, side by side.
    TileCar tiles[kTileCars] = {};
    for (u32 i = 0; i < kTileCars; i++) {
        TileCar& t = tiles[i];
        t.pos = {f32(i) * 10.0f - 5.0f, 0.0f, 0.0f, 1.0f};
        t.editorId = 100 + i;
        t.maxVehicle = u8(std::size(kCarPackIds) - 1);
        t.item2ID = 255;
        t.itemID = 255;
        t.health = 100.0f;
        t.nearDist = 10.0f;
        t.farDist = 100.0f;
    }
    tiles[0].port = 1;
    tiles[0].vehicle = u32(-1);
    tiles[1].port = 5;
    tiles[1].vehicle = kComputerVehicle;
    const u32 tilesAt = b.Record(tiles[0]);
    for (u32 i = 1; i < kTileCars; i++)
        b.Record(tiles[i]);
    b.Link(at, &World::tileCars, tilesAt);

    // Two quadrants without geometry of their own; their contents hold the items.
    u32 contentsAt[kQuads];
    u32 item = 0;
    for (u32 q = 0; q < kQuads; q++) {
        u32 itemsAt = 0;
        for (u32 i = 0; i < kItemsInQuad[q]; i++, item++) {
            QuadItem it{};
            it.pos = {f32(q) * 50.0f, 1.0f, f32(i) * 5.0f, 1.0f};
            it.editorId = 200 + item;
            it.respawn = 5000;
            it.drawDist = 200.0f;
            it.id = kQuadItemIds[item];
            it.lo = it.hi = kRandomItem;
            const u32 itAt = b.Record(it);
            if (i == 0)
                itemsAt = itAt;
        }
        QuadContents c{};
        c.numItems = kItemsInQuad[q];
        contentsAt[q] = b.Record(c);
        b.Link(contentsAt[q], &QuadContents::items, itemsAt);
    }
    u32 quadsAt = 0;
    for (u32 q = 0; q < kQuads; q++) {
        WorldQuad quad{};
        quad.id = q;
        const u32 qAt = b.Record(quad);
        if (q == 0)
            quadsAt = qAt;
        b.Link(qAt, &WorldQuad::contents, contentsAt[q]);
    }
    b.Link(at, &World::quads, quadsAt);
}

void CollisionPack(Archive& a, u32 version)
{
    Pack& p = a.AddPack(DATAPACK_COLLISION, 0);
    // Flat ground: one cell spanning the level, no polygons of its own.
    WorldCollision c{};
    c.min = {-500.0f, -1.0f, -500.0f, 1.0f};
    c.max = {500.0f, 1.0f, 500.0f, 1.0f};
    c.version = version;
    c.cellSize[0] = c.cellSize[1] = c.cellSize[2] = 1000.0f;
    c.numX = c.numY = c.numZ = 1;
    p.data.Record(c);
}

} // namespace

bool WriteWorld(const std::string& dataDir, const char* name, const Options& options)
{
    Archive a(Layout::PC);
    WorldPack(a, name, options);
    Pack& tex = a.AddPack(DATAPACK_WORLD_TEXTURE, 0);
    tex.data.U32(0);
    CollisionPack(a, options.collisionVersion);
    return WriteArchive(dataDir, name, a);
}

bool Write(const std::string& dataDir, const Options& options)
{
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    return WriteShare(dataDir) && WriteMcp(dataDir) && WriteMenus(dataDir) && WriteItems(dataDir) &&
           WriteCars(dataDir) && WriteWorld(dataDir, kWorld, options);
}

} // namespace Testland
