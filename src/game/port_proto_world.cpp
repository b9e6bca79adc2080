// port_proto_world.cpp -- a world pack of the PS2 prototype in the records
// the game reads: its pack names marked as the prototype's, its quadrants,
// navigation points and moving paths rewritten from the older, shorter
// records into new blocks the pack keeps, every link checked.
#include <cstring>
#include <string>
#include <vector>

#include "component_watch.h"
#include "components.h"
#include "data_pack.h"
#include "game_main.h"
#include "nav.h"
#include "pack_hooks.h"
#include "world.h"

namespace {

// Upgrades a loaded world in place: Port_ProtoWorldLoaded marks three names, then points the World
// header at new arrays of quadrants, nav points and paths made by Kept. The array converters share
// one order: check the count, check the range, allocate, fill, and store the new handle last, so a
// refusal leaves the old handle standing. A refused quadrant table ends the work before nav and
// paths, while refused nav points do not hold up the paths.
constexpr u32 kProtoQuad = 64, kProtoNavPoint = 112, kProtoPath = 20;
constexpr u32 kMaxQuads = 1024, kMaxNavPoints = 16384, kMaxPaths = 1023;

// An array of `count` records of `size` bytes at handle `h` inside the pack's data.
bool Inside(const DataPack* pack, u32 h, u32 count, u32 size)
{
    // The product is taken in 64 bits because count and size both come as u32 and their product
    // could wrap to a small, passing value.
    return pack->base && DataPack_HoldsRange(pack, h, u64(count) * size);
}

void NotInside(const char* what, u32 count, u32 size)
{
    Port_Log("prototype: world's %s (%u x 0x%X bytes) not inside its pack, skipped", what, count, size);
}

// A new block of game memory, zeroed and kept with the pack.
u8* Kept(DataPack* pack, u64 bytes)
{
    if (bytes > 0x7FFFFFFF)
        return nullptr;
    u8* block = static_cast<u8*>(Allocate(u32(bytes), 0, "prototype world"));
    if (!block)
        return nullptr;
    // ConvertNav counts on this zeroing: numPrev starts at 0 there and is used as the write index.
    memset(block, 0, size_t(bytes));
    PortGeometry_Keep(pack, block);
    return block;
}

// "~" in front of the name at handle `*slot`, in a new text the pack keeps.
void MarkName(DataPack* pack, u32* slot)
{
    if (!*slot || !DataPack_HoldsRange(pack, *slot, 1))
        return;
    const char* name = Port_Resolve<const char>(*slot);
    // Bytes from the name to the end of the pack's data. A name that fills them all has no
    // terminator and is left alone, as is one already marked, so a second call adds no second "~".
    const size_t room = pack->dataSize - (*slot - pack->base.v);
    const size_t len = strnlen(name, room);
    if (len == room || name[0] == '~')
        return;
    // Two extra bytes, for the mark and the terminator, which the zeroed block supplies: "abc"
    // takes 5.
    char* text = reinterpret_cast<char*>(Kept(pack, len + 2));
    if (!text)
        return;
    text[0] = '~';
    memcpy(text + 1, name, len);
    *slot = Port_PtrToHandle(text);
}

u32 Word(const u8* p, u32 i)
{
    u32 v;
    memcpy(&v, p + 4 * size_t(i), 4);
    return v;
}

// The sign is tested first, so -1 never turns into a huge u32.
bool Valid(s32 n, u32 count) { return n >= 0 && u32(n) < count; }

void ConvertNav(DataPack* pack, NavData* nav)
{
    const u32 n = nav->numNodes;
    if (n < 1 || n > kMaxNavPoints)
        return;
    if (!Inside(pack, nav->nodes.v, n, kProtoNavPoint)) {
        NotInside("nav points", n, kProtoNavPoint);
        return;
    }
    const u8* src = Port_Resolve<const u8>(nav->nodes.v);
    // One block holds n NavPoints and then 48 bytes per point: four costs, four previous and four
    // next indices, 12 words in that order. The points store handles into this tail, so it must
    // live as long as they do.
    u8* block = Kept(pack, u64(n) * (sizeof(NavPoint) + 48));
    if (!block)
        return;
    NavPoint* points = reinterpret_cast<NavPoint*>(block);
    u32* lists = reinterpret_cast<u32*>(block + size_t(n) * sizeof(NavPoint));
    for (u32 i = 0; i < n; i++) {
        const u8* p = src + size_t(i) * kProtoNavPoint;
        NavPoint& o = points[i];
        memcpy(&o.pos, p, 16);
        u32* costs = lists + 12 * size_t(i);
        u32* prev = costs + 4;
        u32* next = costs + 8;
        o.prevCosts.v = Port_PtrToHandle(costs);
        o.prev.v = Port_PtrToHandle(prev);
        o.next.v = Port_PtrToHandle(next);
        for (u32 k = 0; k < 4; k++)
            if (Valid(s32(Word(p, 8 + k)), n)) {
                // Cost and index share one write position, so dropping an invalid link keeps the
                // pairs together: previous links 5, -1, 7, -1 become 5, 7 with the first and third
                // costs, and numPrev 2.
                costs[o.numPrev] = Word(p, 4 + k);
                prev[o.numPrev++] = Word(p, 8 + k);
            }
        u32 valid[4], numValid = 0;
        for (u32 k = 0; k < 4; k++)
            if (Valid(s32(Word(p, 12 + k)), n))
                valid[numValid++] = Word(p, 12 + k);
        // The prototype lists one more next point than it means when it lists two or more.
        o.numNext = numValid >= 2 ? numValid - 1 : numValid;
        // The link dropped is the last valid one: 3, 9, 12 gives numNext 2 and keeps 3, 9.
        memcpy(next, valid, 4 * size_t(o.numNext));
        memcpy(&o.radius, p + 64, 4);
        o.index = s32(i);
        o.chance = p[81];
        o.type = p[98];
        o.nextWayPoint = s32(Word(p, 25));
        o.enabled = 1;
    }
    // This needs a pass of its own before the walk below: afterwards a link is -1 or a valid
    // index, and a point of type 1 has a valid link, so the walk can index without further checks.
    for (u32 i = 0; i < n; i++) {
        NavPoint& o = points[i];
        if (!Valid(o.nextWayPoint, n))
            o.nextWayPoint = -1;
        if (o.type == 1 && o.nextWayPoint == -1)
            o.type = 0;
    }
    // Way-point chains must end: a step back into the walk it came from is cut.
    std::vector<u8> state(n, 0); // 0 not walked, 1 in this walk, 2 walked
    std::vector<u32> walk;
    u32 cuts = 0;
    for (u32 i = 0; i < n; i++) {
        walk.clear();
        s32 cur = s32(i);
        while (cur >= 0 && points[cur].type == 1 && state[size_t(cur)] == 0) {
            state[size_t(cur)] = 1;
            walk.push_back(u32(cur));
            const s32 step = points[cur].nextWayPoint;
            // Links 0 to 1, 1 to 2, 2 to 1: at point 2 the step finds point 1 in state 1, so point
            // 2 loses its type and link and the chain ends there. A point linked to itself is
            // caught too, since its state is set before this test.
            if (step >= 0 && state[size_t(step)] == 1) {
                points[cur].type = 0;
                points[cur].nextWayPoint = -1;
                cuts++;
                break;
            }
            cur = step;
        }
        // Left at 1, these points would look like part of a later walk that merely joins them, and
        // that walk would be cut without a cycle.
        for (u32 w : walk)
            state[w] = 2;
    }
    if (cuts)
        Port_Log("prototype: world's way point chain cut at %u cycle(s)", cuts);
    if (!Valid(nav->firstWayPoint, n))
        nav->firstWayPoint = 0;
    nav->nodes.v = Port_PtrToHandle(block);
}

void ConvertPaths(DataPack* pack, World* w)
{
    const u32 n = w->numTilePaths;
    if (n < 1 || n > kMaxPaths)
        return;
    if (!Inside(pack, w->tilePaths.v, n, kProtoPath)) {
        NotInside("moving paths", n, kProtoPath);
        return;
    }
    const u8* src = Port_Resolve<const u8>(w->tilePaths.v);
    TilePath* paths = reinterpret_cast<TilePath*>(Kept(pack, u64(n) * sizeof(TilePath)));
    if (!paths)
        return;
    for (u32 i = 0; i < n; i++) {
        // The first 16 bytes are taken over as they are; the last 4 of the older record are not
        // read.
        memcpy(static_cast<void*>(&paths[i]), src + size_t(i) * kProtoPath, 16);
        paths[i].thing = {};
        paths[i].enabled = 1;
    }
    w->tilePaths = H32<TilePath>::From(paths);
}

} // namespace

void Port_ProtoWorldLoaded(DataPack* pack)
{
    WatchCall("Port_ProtoWorldLoaded");
    // The size test must come before the cast, since the whole World header is read and written
    // through it.
    if (!pack || !pack->portProto || !pack->base || pack->dataSize < sizeof(World))
        return;
    World* w = reinterpret_cast<World*>(pack->base.get());
    MarkName(pack, &w->collisionPackName.v);
    MarkName(pack, &w->quadPackName.v);
    MarkName(pack, &w->name.v);
    const u32 numQuads = w->numQuads;
    if (numQuads < 1 || numQuads > kMaxQuads)
        return;
    if (!Inside(pack, w->quads.v, numQuads, kProtoQuad)) {
        NotInside("quadrants", numQuads, kProtoQuad);
        return;
    }
    const u8* src = Port_Resolve<const u8>(w->quads.v);
    QuadPack* quads = reinterpret_cast<QuadPack*>(Kept(pack, u64(numQuads) * sizeof(QuadPack)));
    if (!quads)
        return;
    for (u32 i = 0; i < numQuads; i++) {
        // The two layouts agree up to packId, which the older record lacks; it is filled from the
        // quadrant's own id.
        memcpy(static_cast<void*>(&quads[i]), src + size_t(i) * kProtoQuad, offsetof(QuadPack, packId));
        quads[i].packId = quads[i].id;
    }
    w->quads = H32<QuadPack>::From(quads);
    if (w->nav && w->nav.v % alignof(NavData) == 0 && Inside(pack, w->nav.v, 1, sizeof(NavData)))
        ConvertNav(pack, w->nav.get());
    ConvertPaths(pack, w);
    std::string name;
    u32 begin, end;
    // MarkName may have moved the name out of the pack's data into a kept block, so both places
    // are tried. Inside the pack the length is bounded by the data's end.
    if (w->name && DataPack_HoldsRange(pack, w->name.v, 1)) {
        const char* text = w->name.get();
        name.assign(text, strnlen(text, pack->dataSize - (w->name.v - pack->base.v)));
    } else if (w->name && PortGeometry_KeptRange(pack, w->name.v, &begin, &end)) {
        name = w->name.get(); // made here, terminated
    }
    Port_Log("prototype: world %s, %u quadrants", name.c_str(), numQuads);
}
