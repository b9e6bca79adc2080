/*
 * Lays game records one after another in a single zeroed block and publishes the result as the
 * loaded world. The builders below turn plain descriptions into records, laying the referenced
 * data first because records name each other by 32-bit handle. Install takes the pack's size,
 * triggers and pointer list as they stand, so it belongs after the last record is laid. The
 * destructor withdraws the world and frees the memory.
 */
#include "level_arena.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "game_main.h"
#include "port_level.h"

namespace TestEnv {

// The World is the first thing laid, so it sits at offset 0 of the block.
LevelArena::LevelArena(u32 size)
    : m_size(size)
{
    m_block = static_cast<u8*>(Allocate(size, 0, "test level"));
    std::memset(m_block, 0, size);
    m_world = New<World>();
    m_gameData = New<WorldGameData>();
    m_world->gameData.v = Handle(m_gameData);
}

LevelArena::~LevelArena()
{
    // The globals are cleared only while they still name this arena, so destroying it does not
    // unload a world installed later by another.
    if (g_worldData.world.v == Handle(m_world))
        g_worldData.world = {};
    if (m_pack && g_worldData.worldPack.v == Handle(m_pack))
        g_worldData.worldPack = {};
    // Must come before the pack is freed, since the call is given its address.
    if (m_pack)
        Port_LevelPackReleased(m_pack);
    Deallocate(m_pack);
    Deallocate(m_block);
}

// Rounds the start up to 16, so with 20 bytes used the next record begins at 32 and the gap stays
// zero. The sum is done in 64 bits so a huge size cannot wrap past the check, and a throw leaves
// m_used as it was.
void* LevelArena::Lay(u32 size)
{
    const u32 at = (m_used + 15) & ~15u;
    if (u64(at) + size > m_size)
        throw std::length_error("LevelArena: out of room");
    m_used = at + size;
    return m_block + at;
}

// The word must lie whole inside the block at a multiple of 4. Its byte offset is recorded, while
// the word itself gets the handle; a null target writes 0 and is still listed.
void LevelArena::Link(u32* word, const void* target)
{
    const u8* w = reinterpret_cast<const u8*>(word);
    if (w < m_block || w + 4 > m_block + m_size || (w - m_block) % 4)
        throw std::out_of_range("LevelArena: a link outside the pack");
    *word = Handle(target);
    m_pointers.push_back(u32(w - m_block));
}

// Kept here until Install copies it, so a call after Install needs another Install to take effect.
void LevelArena::Triggers(const Trigger* first, u32 count)
{
    m_triggers = Handle(first);
    m_numTriggers = count;
}

// Measured from m_used, so the result moves as more is laid; take it once the layout is finished.
u32 LevelArena::PastEnd(u32 bytes) const { return Handle(m_block) + m_used + bytes; }

void LevelArena::Install()
{
    // A repeated Install reuses the same pack record, resets it and takes the new size.
    if (!m_pack)
        m_pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "test level pack"));
    *m_pack = DataPack{};
    m_pack->base = H32<u8>::From(m_block);
    m_pack->dataSize = m_used;
    m_pack->triggers.v = m_triggers;
    m_pack->numTriggers = m_numTriggers;
    if (!m_pointers.empty())
        Port_LevelNotePack(m_pack, m_pointers.data(), u32(m_pointers.size()));
    g_worldData.worldPack = H32<DataPack>::From(m_pack);
    g_worldData.world = H32<World>::From(m_world);
}

// Lays volumes, per-cell lists, cells, cell index and holder in that order, each needing handles
// from those before.
void AddVolumes(LevelArena& arena, const VolumeGridSpec& spec)
{
    std::vector<WorldVolume> volumes;
    for (const VolumeSpec& s : spec.volumes) {
        WorldVolume v{};
        v.enabled = s.enabled;
        v.shape = s.shape;
        v.type = s.type;
        v.center = s.center;
        v.radiusSq = s.radiusSq;
        v.radius = std::sqrt(s.radiusSq);
        v.bsp.v = s.bsp;
        v.data = s.data;
        volumes.push_back(v);
    }
    const u32 first = arena.Array(volumes);
    auto cells = spec.cells;
    // The default cell files each volume under its own type, which must be below VOLUME_NUM_TYPES
    // as it indexes the array.
    if (cells.empty()) {
        cells.resize(1);
        for (u32 i = 0; i < spec.volumes.size(); i++)
            cells[0][spec.volumes[i].type].push_back(i);
    }
    std::vector<VolumeCell> records(cells.size());
    for (size_t c = 0; c < cells.size(); c++)
        for (u32 t = 0; t < VOLUME_NUM_TYPES; t++) {
            std::vector<u32> handles;
            // Volumes lie back to back, so number i is i record sizes past the first. A type with
            // no volumes gets count 0 and handle 0.
            for (u32 i : cells[c][t])
                handles.push_back(first + i * u32(sizeof(WorldVolume)));
            records[c].lists[t] = VolumeList{u32(handles.size()), arena.Array(handles)};
        }
    VolumeHolder h{};
    for (int i = 0; i < 3; i++) {
        h.origin[i] = spec.origin[i];
        h.cellSize[i] = spec.cellSize[i];
    }
    h.numX = spec.numX;
    h.numY = spec.numY;
    h.numZ = spec.numZ;
    h.cells.v = arena.Array(records);
    std::vector<s32> index = spec.cellIndex;
    // One zero per grid position: 3 by 1 by 2 gives six. Counts below 1 are taken as 1 here, so
    // the table has at least one entry even for a degenerate grid.
    if (index.empty())
        index.assign(size_t(std::max(spec.numX, 1)) * std::max(spec.numY, 1) * std::max(spec.numZ, 1), 0);
    h.cellIndex.v = arena.Array(index);
    World* w = arena.world();
    w->numVolumes = u32(volumes.size());
    w->volumes.v = first;
    w->volumeHolder.v = LevelArena::Handle(arena.New(h));
}

// With n 4 and radius 10 the points are about (10,0,0), (0,0,10), (-10,0,0) and (0,0,-10), and
// each link costs the straight distance, about 14.14. One point links to itself at cost 0.
NavGraph NavGraph::Loop(u32 n, f32 radius)
{
    NavGraph g;
    for (u32 i = 0; i < n; i++) {
        const f32 a = 6.2831853f * f32(i) / f32(n);
        Point p;
        p.pos = Vector4{radius * std::cos(a), 0.0f, radius * std::sin(a), 1.0f};
        g.points.push_back(p);
    }
    for (u32 i = 0; i < n; i++)
        g.Connect(s32(i), s32((i + 1) % n));
    return g;
}

// A negative cost asks for the distance, so both points must already exist or at() throws. With an
// explicit cost the ends are not looked up until Next and Prev run.
void NavGraph::Connect(s32 from, s32 to, f32 cost)
{
    if (cost < 0.0f) {
        const Vector4& a = points.at(size_t(from)).pos;
        const Vector4& b = points.at(size_t(to)).pos;
        cost = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    }
    links.push_back({from, to, cost});
}

// Keeps the order of the links. A `from` outside the points throws here; a bad `to` throws in
// Prev.
std::vector<std::vector<s32>> NavGraph::Next() const
{
    std::vector<std::vector<s32>> next(points.size());
    for (const Link& l : links)
        next.at(size_t(l.from)).push_back(l.to);
    return next;
}

std::vector<std::vector<std::pair<s32, f32>>> NavGraph::Prev() const
{
    std::vector<std::vector<std::pair<s32, f32>>> prev(points.size());
    for (const Link& l : links)
        prev.at(size_t(l.to)).push_back({l.from, l.cost});
    return prev;
}

// Both link lists are built before anything is laid, so a bad link throws with the arena
// untouched.
void AddNav(LevelArena& arena, const NavGraph& graph)
{
    const auto next = graph.Next();
    const auto prev = graph.Prev();
    std::vector<NavPoint> points(graph.points.size());
    for (size_t i = 0; i < points.size(); i++) {
        NavPoint& p = points[i];
        p.pos = graph.points[i].pos;
        p.index = s32(i);
        p.chance = graph.points[i].chance;
        p.enabled = graph.points[i].enabled;
        p.radius = graph.points[i].radius;
        p.speed = graph.points[i].speed;
        p.type = graph.points[i].type;
        p.nextWayPoint = graph.points[i].nextWayPoint;
        p.numNext = u32(next[i].size());
        p.next.v = arena.Array(next[i]);
        // Split into two parallel arrays: entry k of prevCosts belongs to entry k of prev.
        std::vector<s32> from;
        std::vector<f32> costs;
        for (const auto& [f, c] : prev[i]) {
            from.push_back(f);
            costs.push_back(c);
        }
        p.numPrev = u32(from.size());
        p.prev.v = arena.Array(from);
        p.prevCosts.v = arena.Array(costs);
    }
    NavData d{};
    d.nodes.v = arena.Array(points);
    d.numNodes = u32(points.size());
    d.firstWayPoint = graph.firstWayPoint;
    arena.world()->nav.v = LevelArena::Handle(arena.New(d));
}

// Writes fields at fixed byte offsets of a 112-byte record, leaving the rest zero. Unlike AddNav
// it does not set the world's nav; the caller places the returned handle.
u32 AddProtoNav(LevelArena& arena, const std::vector<ProtoNavPoint>& points, s32 firstWayPoint)
{
    std::vector<std::array<u8, 112>> raw(points.size());
    for (size_t i = 0; i < points.size(); i++) {
        const ProtoNavPoint& p = points[i];
        u8* r = raw[i].data();
        std::memset(r, 0, 112);
        std::memcpy(r, &p.pos, 16);
        std::memcpy(r + 16, p.prevCosts, 16);
        std::memcpy(r + 32, p.prev, 16);
        std::memcpy(r + 48, p.next, 16);
        std::memcpy(r + 64, &p.radius, 4);
        r[81] = p.chance;
        r[98] = p.type;
        std::memcpy(r + 100, &p.nextWayPoint, 4);
    }
    NavData nav{};
    nav.nodes.v = arena.Array(raw);
    nav.numNodes = u32(points.size());
    nav.firstWayPoint = firstWayPoint;
    return LevelArena::Handle(arena.New(nav));
}

u32 AddProtoQuads(LevelArena& arena, u32 count)
{
    std::vector<std::array<u32, 16>> raw(count);
    for (u32 i = 0; i < count; i++) {
        raw[i].fill(0);
        raw[i][0] = 100 + i;
        raw[i][3] = 1; // one display list
    }
    return arena.Array(raw);
}

u32 AddProtoPaths(LevelArena& arena, u32 count)
{
    std::vector<std::array<u32, 5>> raw(count);
    for (u32 i = 0; i < count; i++) {
        // The speed's bits are copied into the word, because assigning it would store 1.0 as the
        // integer 1 instead of 0x3F800000.
        const f32 speed = f32(i);
        raw[i] = {10 + i, 0, 0, 0, 0xEEEEEEEEu};
        std::memcpy(&raw[i][2], &speed, 4);
    }
    return arena.Array(raw);
}

} // namespace TestEnv
