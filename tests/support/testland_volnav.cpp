// testland_volnav.cpp -- a world pack's volumes in a one-cell volume grid over
// the level, and its navigation points as one loop.
#include <cmath>

#include "nav.h"
#include "testland.h"
#include "world_writer.h"

using namespace PackWriter;

namespace Testland {

namespace {

// The words `values` back to back; where the first starts (0 for none).
template <class T> u32 Words(Blob& b, const std::vector<T>& values)
{
    if (values.empty())
        return 0;
    const u32 at = b.Align(4);
    for (T v : values) {
        // A float has to take its own branch: the cast in the other one would cut a cost of 2.5
        // down to 2.
        if constexpr (std::is_same_v<T, f32>)
            b.F32(v);
        else
            b.U32(u32(v));
    }
    return at;
}

// The level's volumes, then the race's checkpoints as airboxes.
std::vector<Volume> AllVolumes(const Level& w)
{
    // The order matters: AddVolumesAndNav finds the first checkpoint by skipping as many records
    // as the level has volumes.
    std::vector<Volume> all = w.volumes;
    if (w.race)
        for (const Vector4& at : w.race->checkpoints) {
            Volume v;
            v.type = VOLUME_AIRBOX;
            v.center = at;
            v.radius = w.race->checkpointRadius;
            all.push_back(v);
        }
    return all;
}

// Answers where the first volume lies.
u32 Volumes(Pack& p, u32 worldAt, const Level& w, ModelForm form)
{
    Blob& b = p.data;
    const std::vector<Volume> all = AllVolumes(w);
    std::vector<WorldVolume> volumes;
    for (const Volume& v : all) {
        WorldVolume r{};
        // Ids follow the record order, so the third volume gets 302.
        r.editorId = 300 + u32(volumes.size());
        r.enabled = 1;
        r.shape = VOLUME_SHAPE_SPHERE;
        r.type = v.type;
        r.center = v.center;
        r.radius = v.radius;
        r.radiusSq = v.radius * v.radius;
        volumes.push_back(r);
    }
    // This extra record goes in last, so the indexes of `all` still match the record offsets. It
    // counts towards the world's volumes but enters none of the cell's lists, which are built from
    // `all` alone.
    if (w.brokenVolumeTree) {
        WorldVolume r{};
        r.shape = VOLUME_SHAPE_BSP;
        r.type = VOLUME_CAMERA;
        volumes.push_back(r);
    }
    // The records are written as one unbroken run before their payloads, so that volume i lies at
    // first + i * sizeof(WorldVolume); links fill in the payloads afterwards.
    const u32 first = b.Records(volumes);
    if (w.brokenVolumeTree) {
        // The root's back child lies a thousand nodes on, far past the pack's end.
        BSPNode root{};
        root.type = 2;
        root.next = 1000;
        b.Link(first + u32(all.size() * sizeof(WorldVolume)), &WorldVolume::bsp, WriteBsp(b, {root}));
    }
    // Record offsets grouped by volume type. The type is used as an index unchecked, so it must be
    // below VOLUME_NUM_TYPES.
    std::vector<u32> lists[VOLUME_NUM_TYPES];
    for (u32 i = 0; i < all.size(); i++) {
        const Volume& v = all[i];
        const u32 at = first + i * u32(sizeof(WorldVolume));
        if (v.type == VOLUME_FOG)
            b.Link(at, &WorldVolume::data, b.Record(v.fog));
        else if (v.type == VOLUME_REVERB)
            b.Link(at, &WorldVolume::data, b.Record(v.reverb));
        else if (v.type == VOLUME_LIGHT)
            b.Link(at, &WorldVolume::data, AddVolumeLight(b, v.light));
        else if (v.type == VOLUME_CREATURE)
            b.Link(at, &WorldVolume::data, AddCreatureVolume(p, form));
        lists[v.type].push_back(at);
    }
    // An entry left at 0 marks a type with no volumes; its list in the cell then gets a count of 0
    // and no link.
    std::vector<u32> listAt(VOLUME_NUM_TYPES);
    for (u32 t = 0; t < VOLUME_NUM_TYPES; t++) {
        if (lists[t].empty())
            continue;
        listAt[t] = b.Align(4);
        for (u32 v : lists[t])
            b.Pointer(v);
    }
    // The cell is addressed as an array of VolumeList, one per type in type order, so the list of
    // type t lies t list sizes in.
    const u32 cell = b.Record(VolumeCell{});
    for (u32 t = 0; t < VOLUME_NUM_TYPES; t++) {
        b.Set(cell + t * u32(sizeof(VolumeList)), &VolumeList::count, lists[t].size());
        if (listAt[t])
            b.Link(cell + t * u32(sizeof(VolumeList)), &VolumeList::volumes, listAt[t]);
    }
    // The grid's only index entry: it names cell 0.
    const u32 index = b.U32(0);
    VolumeHolder h{};
    // With the sizes below, the one cell spans -1000 to 1000 in x and z, and -500 to 500 in y.
    h.origin[0] = -1000.0f;
    h.origin[1] = -500.0f;
    h.origin[2] = -1000.0f;
    h.cellSize[0] = 2000.0f;
    h.cellSize[1] = 1000.0f;
    h.cellSize[2] = 2000.0f;
    h.numX = h.numY = h.numZ = 1;
    const u32 holder = b.Record(h);
    b.Link(holder, &VolumeHolder::cells, cell);
    b.Link(holder, &VolumeHolder::cellIndex, index);
    b.Set(worldAt, &::World::numVolumes, volumes.size());
    b.Link(worldAt, &::World::volumes, first);
    b.Link(worldAt, &::World::volumeHolder, holder);
    return first;
}

// All point records are written first and their one-entry lists after them, which keeps the points
// contiguous. A loop of one point links to itself at cost 0.
void NavLoop(Blob& b, u32 worldAt, const Level& w)
{
    const u32 n = u32(w.navLoop.size());
    std::vector<NavPoint> points(n);
    for (u32 i = 0; i < n; i++) {
        NavPoint& p = points[i];
        p.pos = w.navLoop[i];
        p.numPrev = p.numNext = 1;
        p.radius = 10.0f;
        p.index = s32(i);
        p.speed = 30.0f;
        p.chance = 100;
        p.nextWayPoint = s32((i + 1) % n);
        p.enabled = 1;
        p.type = 1; // the loop is the race line
    }
    const u32 first = b.Records(points);
    for (u32 i = 0; i < n; i++) {
        // Adding n first keeps the unsigned sum from wrapping at i = 0: with three points it gives
        // 2, where a wrapped -1 would give 0.
        const u32 prev = (i + n - 1) % n;
        const Vector4 &a = w.navLoop[prev], &c = w.navLoop[i];
        // The straight-line distance from the previous point, w left out: a step of 3 in x and 4
        // in z costs 5.
        const f32 cost = std::sqrt((a.x - c.x) * (a.x - c.x) + (a.y - c.y) * (a.y - c.y) + (a.z - c.z) * (a.z - c.z));
        const u32 at = first + i * u32(sizeof(NavPoint));
        b.Link(at, &NavPoint::prev, Words(b, std::vector<s32>{s32(prev)}));
        b.Link(at, &NavPoint::prevCosts, Words(b, std::vector<f32>{cost}));
        b.Link(at, &NavPoint::next, Words(b, std::vector<s32>{s32((i + 1) % n)}));
    }
    const u32 data = b.Record(NavData{0, n, 0});
    b.Link(data, &NavData::nodes, first);
    b.Link(worldAt, &::World::nav, data);
}

// The same loop in the prototype's 112-byte points, each holding its four-entry
// previous and next lists (unused entries empty) and its way-point link.
void ProtoNavLoop(Blob& b, u32 worldAt, const Level& w)
{
    const u32 n = u32(w.navLoop.size());
    // Each point is written field by field, so the widths below must add up to 112. That is a
    // multiple of 16, so every later point stays aligned without padding.
    const u32 first = b.Align(16);
    for (u32 i = 0; i < n; i++) {
        const u32 prev = (i + n - 1) % n;
        const Vector4 &a = w.navLoop[prev], &c = w.navLoop[i];
        const f32 cost = std::sqrt((a.x - c.x) * (a.x - c.x) + (a.y - c.y) * (a.y - c.y) + (a.z - c.z) * (a.z - c.z));
        for (f32 v : {c.x, c.y, c.z, c.w})
            b.F32(v);
        for (f32 v : {cost, 0.0f, 0.0f, 0.0f})
            b.F32(v);
        // Unused links need the empty mark, since 0 would name the first point.
        for (s32 v : {s32(prev), NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY})
            b.U32(u32(v));
        for (s32 v : {s32((i + 1) % n), NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY})
            b.U32(u32(v));
        b.F32(10.0f); // radius
        // Fills bytes 68 to 79, after the radius.
        b.Zeros(12);
        b.U8(0);
        b.U8(100); // chance, byte 81
        // Fills bytes 82 to 97, so that the type lands on byte 98.
        b.Zeros(16);
        b.U8(1); // type 1, byte 98: the loop is the race line
        b.U8(0);
        b.U32((i + 1) % n); // its next way point, word 25
        b.Zeros(8);
    }
    const u32 data = b.Record(NavData{0, n, 0});
    b.Link(data, &NavData::nodes, first);
    b.Link(worldAt, &::World::nav, data);
}

} // namespace

// Answers where the first checkpoint's volume lies, or 0 without checkpoints; WorldPack hands it
// on to AddRace. Whatever the level lacks leaves its fields in the world record untouched.
u32 AddVolumesAndNav(Pack& p, u32 worldAt, const Level& w, ModelForm form, bool protoNav)
{
    Blob& b = p.data;
    const u32 checkpoints = w.race ? u32(w.race->checkpoints.size()) : 0;
    u32 checkpointsAt = 0;
    if (!w.volumes.empty() || checkpoints || w.brokenVolumeTree) {
        const u32 first = Volumes(p, worldAt, w, form);
        if (checkpoints)
            checkpointsAt = first + u32(w.volumes.size() * sizeof(WorldVolume));
    }
    if (!w.navLoop.empty()) {
        if (protoNav)
            ProtoNavLoop(b, worldAt, w);
        else
            NavLoop(b, worldAt, w);
    }
    return checkpointsAt;
}

} // namespace Testland
