// Fuzzes the records of weapons and shots: the input is the pointer-table
// form of a blob that starts with a list of creations (record, kind, place,
// velocity) and holds the records they name. A creation of kind 0 launches a
// shot (its projectile info, with homing parameters, trail spacing, scatter,
// key tracks, hole colour and sprite), kind 1 a tracer (its definition), kind
// 2 puts an item's weapon on an owned rack; then the thing manager runs 120
// frames of 1/60 s over a flat floor with the fire and switch keys pressed in
// turn, and the rings of marks age and draw.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "collision.h"
#include "components.h"
#include "fuzz_drawing.h"
#include "fuzz_floor.h"
#include "fuzz_game_heap.h"
#include "game_main.h"
#include "gfx.h"
#include "grid.h"
#include "marks.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

struct Creation {
    u32 record; // pointer slot
    u8 kind;    // modulo 3: shot, tracer, rack
    u8 pad[3];
    f32 pos[3];
    f32 vel[3];
};
static_assert(sizeof(Creation) == 32);

constexpr u32 kMaxCreations = 24;
constexpr u32 kRecordSize[3] = {sizeof(ProjectileInfo), sizeof(TracerDef), sizeof(ItemRecord)};

bool Finite(const f32* v, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (!(v[i] > -1e6f && v[i] < 1e6f))
            return false;
    return true;
}

Player s_owner;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartDrawing();
    OBoxHolder_Init();
    OConvexHullHolder_Init();
    MatrixCache_Create();
    ThingManager_VORDA_Create();
    fuzz::MakeFloor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data, size, &blobSize);
    if (!blob)
        return 0;
    fuzz::StartThingInput({-20, -20, -20, 1}, {60, 60, 60, 1});
    Trail_Init();
    BulletHole_Init();
    for (u32 i = 0; i < TRACER_STREAKS; i++)
        Tracer_ClearTracer(i);
    s_owner = Player{};

    u32 count = 0;
    if (blobSize >= 4)
        memcpy(&count, blob, 4);
    count = count < kMaxCreations ? count : kMaxCreations;
    const u32 base = Port_PtrToHandle(blob);
    for (u32 i = 0; i < count && 4 + (i + 1) * sizeof(Creation) <= blobSize; i++) {
        Creation c;
        memcpy(&c, blob + 4 + i * sizeof(Creation), sizeof c);
        const u32 kind = c.kind % 3;
        // Only records the input holds whole.
        if (!Finite(c.pos, 3) || !Finite(c.vel, 3) || blobSize < kRecordSize[kind] || c.record < base ||
            c.record - base > blobSize - kRecordSize[kind])
            continue;
        const Vector4 pos{c.pos[0], c.pos[1], c.pos[2], 1.0f};
        if (kind == 0) {
            ProjectileParams p{};
            p.pos = pos;
            p.vel = Vector4{c.vel[0], c.vel[1], c.vel[2], 0.0f};
            p.quat = Quaternion{0, 0, 0, 1};
            p.info.v = c.record;
            ThingManager_VORDA_CreateThing(THING_PROJECTILE, &p);
        } else if (kind == 1) {
            TracerParams p{};
            p.pos = pos;
            p.def.v = c.record;
            ThingManager_VORDA_CreateThing(THING_TRACER, &p);
        } else if (Thing* rack = ThingManager_VORDA_CreateThing(THING_RACK, const_cast<Vector4*>(&pos))) {
            rack->player = H32<Player>::From(&s_owner);
            WildCardRack_Add(rack, reinterpret_cast<ItemRecord*>(blob + (c.record - base)), s32(c.vel[0]));
        }
    }
    for (int f = 0; f < 120; f++) {
        s_owner.buttonFire = u8(f & 1);
        s_owner.buttonsHeld = f % 7 == 0 ? 1u << ACTION_SWITCH : 0;
        s_owner.stickY = s8(f * 13);
        Gfx_BeginScene();
        ThingManager_VORDA_Heartbeat();
        ThingManager_VORDA_Render();
        Trail_Heartbeat();
        BulletHole_Heartbeat();
        Trail_Render();
        BulletHole_Render();
    }
    ThingManager_VORDA_Release();
    Deallocate(blob);
    return 0;
}
