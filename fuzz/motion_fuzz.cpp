// Fuzzes motion states over any model record: the input is a control word
// (the weapon's aim mode, aim bone and ammunition rule), 32 frame times (NaN,
// infinite, negative or zero alike), then a pointer count, the pointer-slot
// offsets and a blob whose start is a MotionAnim record. The state is started,
// stepped and turned into bone matrices frame by frame, as a motion thing and
// as a weapon slot, with timed slave lists from its own events. The events'
// trigger types are cleared after placement, so firing reaches no kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "data_span.h"
#include "fuzz_game_heap.h"
#include "math3d.h"
#include "motion.h"
#include "time_handler.h"

namespace {

constexpr u32 kFrames = 32;

void ClearTriggerTypes(const u8* blob, u32 size)
{
    const MotionAnim* a = reinterpret_cast<const MotionAnim*>(blob);
    if (size < sizeof(MotionAnim) || !a->events.count)
        return;
    const DataSpan span = DataSpan_Of(blob);
    const SlaveTrigger* t = DataSpan_At<SlaveTrigger>(span, a->events.slaves, a->events.count);
    for (u32 i = 0; t && i < a->events.count; i++)
        const_cast<SlaveTrigger*>(t)[i].type = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    Init_Math3D();
    MatrixCache_Create();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 4 + kFrames * 4;
    if (size < kHead + 8 || size > (1u << 20))
        return 0;
    u32 control;
    f32 dts[kFrames];
    memcpy(&control, data, 4);
    memcpy(dts, data + 4, sizeof dts);
    u32 blobSize = 0;
    u8* blob = fuzz::PlaceInput(data + kHead, size - kHead, &blobSize);
    if (!blob)
        return 0;
    ClearTriggerTypes(blob, blobSize);
    const u32 model = blobSize >= sizeof(MotionAnim) ? Port_PtrToHandle(blob) : 0;

    static WeaponInfo weapon;
    static ItemRecord item;
    weapon.aimMode = u8(control & 3);
    weapon.aimBone = u16(control >> 2 & 0x7F);
    weapon.ammoPerShot = control >> 9 & 7;
    item.weapon = H32<WeaponInfo>::From(&weapon);

    static MotionState ms;
    static WildCardSlot slot;
    ms = MotionState{};
    slot = WildCardSlot{};
    ms.model.v = model;
    slot.motion.model.v = model;
    slot.item = H32<ItemRecord>::From(&item);
    slot.ammo = s16(control >> 12);
    slot.angle = 0.25f * f32(control >> 28);
    slot.scale = 1.0f;
    MotionState_Init(&ms, s32(control & 0x80000000u));
    MotionState_Init(&slot.motion, 0);

    const Quaternion still{0, 0, 0, 1};
    const Vector4 pos{1, 2, 3, 1};
    Matrix4 place = g_identity;
    place.v[3] = pos;
    SlaveList* events = model ? &reinterpret_cast<MotionAnim*>(blob)->events : nullptr;
    for (u32 i = 0; i < kFrames; i++) {
        g_fDeltaTimeSec = dts[i];
        g_fDeltaTimeMS = dts[i] * 1000.0f;
        MotionState_BuildMatricesWorld(&still, &pos, &ms);
        MotionState_Heartbeat(&ms, &place, nullptr);
        WildcardState_Heartbeat(&slot, &place, nullptr);
        MotionState_InitSlavesTimed(&ms, events, 3, dts[i]);
        if (i == kFrames / 2)
            MotionState_Init(&ms, 1);
    }
    AnimBone keys[ANIM_MAX_BONES];
    MotionState_ExtractBlendedKeyFrame(&ms, keys);
    MotionState_Release(&ms);
    MotionState_Release(&slot.motion);
    Deallocate(blob);
    return 0;
}
