// port_spawn_box.cpp -- the spawn envelope: the union of the box colliders of
// the car archive's cars, measured once per choice and run.
#include "port_spawn_box.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "data_pack.h"
#include "file_streaming.h"
#include "port_content.h"
#include "port_content_local.h"
#include "thing_kinds.h"
#include "world.h"

namespace {

struct Envelope {
    s32 done = 0; // measured, or tried
    u32 cars = 0; // cars whose boxes are in it
    f32 min[3] = {}, max[3] = {};
};

Envelope s_env[2]; // 0: the base cars; 1: every car

constexpr u32 kColliderType = 16; // the collider record's type byte: 0 a box
constexpr u32 kColliderBox = 68;  // and the handle of its box record
static_assert(offsetof(CarACollider, type) == kColliderType && offsetof(CarACollider, box) == kColliderBox);

} // namespace

// Every record is checked to lie whole in the pack, since a pack is outside input.
bool Port_SpawnCarBox(const DataPack* pack, f32 lo[3], f32 hi[3])
{
    if (!pack->base || pack->dataSize < sizeof(DataPackScripts))
        return false;
    DataPackScripts table;
    memcpy(&table, pack->base.get(), sizeof table);
    if (!table.count || !DataPack_HoldsRange(pack, table.entries.v, sizeof(DataPackScript)))
        return false;
    DataPackScript first;
    memcpy(&first, table.entries.get(), sizeof first);
    if (!DataPack_HoldsRange(pack, first.script, offsetof(CarAInfo, collider) + 4))
        return false;
    u32 colliderAt;
    memcpy(&colliderAt, static_cast<const u8*>(Port_HandleToPtr(first.script)) + offsetof(CarAInfo, collider), 4);
    if (!DataPack_HoldsRange(pack, colliderAt, sizeof(CarACollider)))
        return false;
    const u8* collider = static_cast<const u8*>(Port_HandleToPtr(colliderAt));
    u32 boxAt;
    memcpy(&boxAt, collider + kColliderBox, 4);
    if (collider[kColliderType] != 0 || !DataPack_HoldsRange(pack, boxAt, 28))
        return false;
    const u8* box = static_cast<const u8*>(Port_HandleToPtr(boxAt));
    memcpy(lo, box, 12);
    memcpy(hi, box + 16, 12);
    // NaN fails these too.
    for (int a = 0; a < 3; a++)
        if (!(hi[a] >= lo[a]))
            return false;
    return true;
}

namespace {

void Measure(Envelope& e, bool all)
{
    e.done = 1;
    const u64 start = SDL_GetTicksNS();
    const u32 count = all ? Port_ContentCount(PORT_CONTENT_CAR) : Port_ContentBaseCount(PORT_CONTENT_CAR);
    for (u32 i = 0; i < count; i++) {
        // The car archive the registry counted, which the game's master record names.
        const s32 slot = FileStreaming_LoadDataPack(PortContent_Archive(PORT_ARCHIVE_CARS).name, DATAPACK_CAR, i, 0);
        if (slot < 0)
            continue;
        const StreamingPack* s = FileStreaming_Slot(u32(slot), DATAPACK_CAR);
        f32 lo[3], hi[3];
        if (s && s->used && s->loaded && Port_SpawnCarBox(&s->pack, lo, hi)) {
            for (int a = 0; a < 3; a++) {
                e.min[a] = e.cars ? std::min(e.min[a], lo[a]) : lo[a];
                e.max[a] = e.cars ? std::max(e.max[a], hi[a]) : hi[a];
            }
            e.cars++;
        }
        // Released at once so that one car pack at most is held.
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
        FileStreaming_HeartBeat();
    }
    Port_Log("spawn box: %d of %u %scars: x %.2f..%.2f, y %.2f..%.2f, z %.2f..%.2f (%.0f ms)", s32(e.cars), count,
             all ? "" : "base ", double(e.min[0]), double(e.max[0]), double(e.min[1]), double(e.max[1]),
             double(e.min[2]), double(e.max[2]), double(SDL_GetTicksNS() - start) / 1e6);
}

void Corners(const Envelope& e, f32 min[3], f32 max[3])
{
    for (int a = 0; a < 3; a++) {
        min[a] = e.cars ? e.min[a] : PORT_SPAWN_RETAIL_MIN[a];
        max[a] = e.cars ? e.max[a] : PORT_SPAWN_RETAIL_MAX[a];
    }
}

} // namespace

s32 Port_SpawnEnvelope(f32 min[3], f32 max[3], u32* cars, s32 all)
{
    Envelope& e = s_env[all ? 1 : 0];
    if (!e.done)
        Measure(e, all != 0);
    Corners(e, min, max);
    if (cars)
        *cars = e.cars;
    return e.cars ? 1 : 0;
}

s32 Port_SpawnEnvelopeKnown(f32 min[3], f32 max[3], s32 all)
{
    const Envelope& e = s_env[all ? 1 : 0];
    Corners(e, min, max);
    return e.done;
}
