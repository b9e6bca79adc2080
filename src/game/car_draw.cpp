// car_draw.cpp -- drawing a car in the world and as a menu model, and the
// answers a car gives its heads-up display and its camera: the display's
// values, the camera set-up for a camera entry and the point others aim at.
#include <algorithm>
#include <cmath>

#include "anim.h"
#include "camera.h"
#include "cara.h"
#include "collision.h"
#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "geometry.h"
#include "math3d.h"
#include "motion.h"
#include "state.h"
#include "thing_manager.h"
#include "thing_ops.h"

namespace {

constexpr s32 CHEAT_FULL_AMMO = 0;
constexpr s32 CV_DEMO_MODE = 408;
constexpr s32 STATE_PLAY = 5;
constexpr u32 REFLECTION_BONES = 64;

template <class T> const T* Rec(u32 h, size_t count = 1) { return DataSpan_At<T>(DataSpan{}, h, count); }
template <class T> const T* Rec(H32<T> h, size_t count = 1) { return Rec<T>(h.v, count); }
CarA* Car(Thing* t) { return reinterpret_cast<CarA*>(t); }
const CarAInfo* InfoOf(const CarA* car) { return Rec<CarAInfo>(car->vehicleIface); }
const CarAEngine* EngineOf(const CarAInfo* info) { return info ? Rec<CarAEngine>(info->engine.v) : nullptr; }
Player* PlayerOf(const Thing* t) { return t->player.get(); }

/** The model of the car's record and its skeleton's bone count (the record was checked when the car was made). */
const MotionAnim* ModelOf(const CarAInfo* info, u32* bones)
{
    const CarAModelRef* ref = info ? Rec<CarAModelRef>(info->modelRef.v) : nullptr;
    const MotionAnim* model = ref ? Rec<MotionAnim>(ref->data.v) : nullptr;
    // A missing skeleton still returns the model, with a bone count of 0. Callers pass that count
    // as the limit for matrix indices, so every rigid piece and part is then skipped instead of
    // reading past the matrices.
    const CreatureSkeleton* sk = model ? Rec<CreatureSkeleton>(model->skeleton) : nullptr;
    *bones = sk ? sk->numBones : 0;
    return model;
}

/** Entries of a camera list (count, handle) that lie whole in the engine's pack block; count 0 when none. */
const CameraSubMode* CameraList(const CarAEngine* engine, bool split, u32* count)
{
    *count = 0;
    if (!engine)
        return nullptr;
    const u32* list = split ? engine->splitCameras : engine->cameras;
    // Word 0 of the list is the count and word 1 the handle. The whole array is asked for at once,
    // so a list that does not fit yields null and count 0, and callers only need to test the count
    // before taking a remainder by it.
    const CameraSubMode* e = list[0] ? DataSpan_At<CameraSubMode>(DataSpan_Of(engine), list[1], list[0]) : nullptr;
    if (e)
        *count = list[0];
    return e;
}

// World position of the car's body offset. Setting w to 1 before the transform makes the matrix's
// translation row count; with 0 only the rotation would apply.
Vector4 BodyPoint(const CarA* car)
{
    Vector4 off = car->bodyOffset, b;
    off.w = 1.0f;
    XformVec(&car->base.mtxRows, &off, &b);
    b.w = 1.0f;
    return b;
}

/** Draws the rigid pieces and the shown parts at the bone matrices `bones` (of `count`). */
template <class Draw> void DrawPieces(const CarA* car, const MotionAnim* model, const Matrix4* bones, u32 count, Draw draw)
{
    const DataSpan s = DataSpan_Of(model);
    if (const MotionPart* rigid = model->numRigid ? DataSpan_At<MotionPart>(s, model->rigid, model->numRigid) : nullptr)
        for (u32 i = 0; i < model->numRigid; i++)
            if (rigid[i].mtxIndex < count)
                draw(rigid[i].geom.v, bones[rigid[i].mtxIndex], true);
    CarParts_Draw(model, car->partVisMask, CAR_MAX_PARTS, bones, count, draw);
}

// True when the car's own player looks through a bone camera, so the body would be drawn around
// the viewpoint. It reads the unsplit list with the index wrapped by the count. A car without a
// player, or a view format above 1, is never hidden.
bool HidesForBoneCamera(const CarA* car, const CarAInfo* info)
{
    const Player* player = PlayerOf(&car->base);
    if (!player || !(player->flags & PLAYER_FLAG_CAMERA) || (player->flags & PLAYER_FLAG_CAMERA_VIEWS_CAR) ||
        ViewManager_GetViewFormat() > 1)
        return false;
    u32 count;
    const CameraSubMode* list = CameraList(EngineOf(info), false, &count);
    return count && list[player->cameraIndex % count].type == CAMERA_SUB_BONE;
}

u32 Percent(f32 value, f32 max)
{
    if (!(max != 0.0f))
        return 0;
    return Port_FloatToInt<u32>(value / max * 100.0f);
}

// Keeps the shown speed from flickering. A value that moves in the current direction, or stays
// equal, is shown at once; one against it must persist for six calls in a row. While rising at 50,
// five readings of 49 still show 50, and the sixth flips the direction and shows 49. A single
// reading of 50 or more in between restarts the count.
void Speedometer(CarA* car, InterfaceHudInfo* info)
{
    const u32 e = Port_FloatToInt<u32>(std::fabs(0.681818f * car->gradeOrReverse));
    const bool along = car->speedoRising ? e >= car->speedoShown : e <= car->speedoShown;
    if (along) {
        car->speedoCount = 0;
        car->speedoShown = e;
    } else if (++car->speedoCount > 5) {
        car->speedoRising = s8(!car->speedoRising);
        car->speedoCount = 0;
        car->speedoShown = e;
    }
    info->speed = car->speedoShown;
}

void Layout(const CarA* car, const CarAInfo* carInfo, InterfaceHudInfo* info)
{
    const Player* player = PlayerOf(&car->base);
    // Layout and position are written only while the rebuild flag is set; otherwise the caller's
    // values stay. The flag is only read here, not cleared.
    if (!player || !(player->flags & PLAYER_FLAG_HUD_REBUILD))
        return;
    const CarAHud* hud = Rec<CarAHud>(carInfo->hud.v);
    if (!hud)
        return;
    const u32 n = GameSettings_GetCodeVariable(CV_DEMO_MODE, 0) ? CameraManager_GetActiveCameras()
                                                                 : u32(GameSettings_GetNumOfPlayers());
    const s32 view = player->view;
    if (n <= 1) {
        info->layout.v = hud->layout1;
        info->x = info->y = 0;
    } else if (n == 2) {
        info->layout.v = hud->layout2;
        info->x = 0;
        info->y = view == 1 ? 10 : 230;
    } else {
        info->layout.v = hud->layout4;
        // Four quarters, also used for three views: view 1 is at (10, 10), view 2 at (310, 10),
        // view 3 at (10, 230) and view 4 at (310, 230).
        info->x = view == 1 || view == 3 ? 10 : 310;
        info->y = view == 1 || view == 2 ? 10 : 230;
    }
}

// Passes a pending message on once: the source is zeroed after the copy, so the next call finds
// nothing. With no message pending the destination keeps what it held.
void HandOver(u32& from, u32& to)
{
    if (!from)
        return;
    to = from;
    from = 0;
}

} // namespace

void CarA_DrawScript(CarA* car)
{
    const Matrix4* bones = car->motionState.animMatrices.get();
    if (!bones)
        return;
    LightManager_LightThing(&car->base);
    u32 count;
    const MotionAnim* model = ModelOf(InfoOf(car), &count);
    if (!model)
        return;
    // The limit is the smaller of the skeleton's bones and the matrices the motion state holds, so
    // an index below it is valid for both. With 40 bones and 32 matrices, a piece on bone 35 is
    // skipped.
    count = count < car->motionState.numMatrices ? count : car->motionState.numMatrices;
    const DataSpan s = DataSpan_Of(model);
    if (const u32* geoms = model->numGeoms ? DataSpan_At<u32>(s, model->geoms, model->numGeoms) : nullptr)
        for (u32 i = 0; i < model->numGeoms; i++)
            if (const Geometry* g = DataSpan_At<Geometry>(DataSpan{}, geoms[i], 1))
                Gfx_DrawAnimGeometryAux(g, bones, count, nullptr);
    DrawPieces(car, model, bones, count, [](u32 geom, const Matrix4& m, bool atBone) {
        if (atBone)
            Gfx_DrawGeometry_MatrixNotCached(geom, &m);
        else
            Gfx_DrawGeometry(geom, &m);
    });
}

void CarParts_Draw(const MotionAnim* model, u32 mask, u32 limit, const Matrix4* bones, u32 count, CarPartDrawFn draw)
{
    const CarPartList* list = model->parts ? DataSpan_At<CarPartList>(DataSpan_Of(model), model->parts, 1) : nullptr;
    const CarPart* parts = list && list->count ? DataSpan_At<CarPart>(DataSpan_Of(list), list->parts, list->count) : nullptr;
    for (u32 j = 0; parts && j < list->count && j < limit; j++) {
        const CarPart& p = parts[j];
        // Part j is drawn intact while its bit is clear, and in its broken look once its bit is set.
        const bool broken = (mask >> (j % 32)) & 1u;
        // An entry is drawn only if its flag bit 0 equals its mask bit. With mask 4, entry 2 is
        // drawn if its flag is set and vanishes if it is clear, while every other entry below 32
        // is drawn only with a clear flag. Entries from 32 on reuse the bits of entries 0 to 31.
        if (broken != bool(p.flags & 1u) || p.mtxIndex >= count)
            continue;
        const Matrix4& bone = bones[p.mtxIndex];
        if (!p.xform) {
            draw(p.geom.v, bone, true);
            continue;
        }
        // The piece keeps the bone's rotation and only its position row moves, to the offset taken
        // through the bone. If the offset does not resolve, it stays at the bone. This matrix
        // lives for one pass of the loop, so a callback must not keep its address.
        Matrix4 at = bone;
        if (const Vector4* off = DataSpan_At<Vector4>(DataSpan_Of(list), p.offset, 1)) {
            Vector4 o = *off;
            o.w = 1.0f;
            XformVec(&bone, &o, &at.v[3]);
            at.v[3].w = 1.0f;
        }
        draw(p.geom.v, at, false);
    }
}

void CarA_Draw(Thing* thing)
{
    CarA* car = Car(thing);
    const CarAInfo* info = InfoOf(car);
    if (!info || HidesForBoneCamera(car, info))
        return;
    CarA_DrawScript(car);
    if (info->reflectionGeom && StateManager_CurrState() == STATE_PLAY && Player_IsHuman(PlayerOf(thing))) {
        Matrix4 m = thing->mtxRows;
        m.v[3] = BodyPoint(car);
        Gfx_DrawGeometry(info->reflectionGeom.v, &m);
    }
    // The global names this car just while its slaves are drawn. It is reset to null, not to an
    // earlier value, so an early exit between these lines would leave it pointing at the car.
    g_pNoRayCollideThing = thing;
    MotionState_DrawSlaves(&car->motionState, nullptr);
    g_pNoRayCollideThing = nullptr;
}

void CarA_DrawReflection(CarA* car)
{
    const CarAInfo* info = InfoOf(car);
    u32 count;
    const MotionAnim* model = ModelOf(info, &count);
    if (!model)
        return;
    // The shared matrix buffer has 64 entries, so a larger skeleton would overrun it. The check
    // comes before the motion state is redirected, so this return has nothing to restore.
    if (count > REFLECTION_BONES) {
        static bool s_logged;
        if (!s_logged)
            Port_Log("car: a menu car of %u bones is not drawn", count);
        s_logged = true;
        return;
    }
    // One buffer for every menu car: a handle to it is made once.
    static Matrix4 s_bones[REFLECTION_BONES];
    Matrix4* buffer = s_bones;
    // The motion state is pointed at the shared buffer for both passes, and the saved handle and
    // count go back at the end. Any return added in between must restore them too, or the car
    // would keep using a buffer that the next menu car overwrites.
    const u32 saved = car->motionState.animMatrices.v;
    const u8 savedCount = car->motionState.numMatrices;
    car->motionState.animMatrices = H32<Matrix4>::From(buffer);
    car->motionState.numMatrices = u8(count);

    LightManager_LightThing(&car->base);
    AnimBone pose[ANIM_MAX_BONES] = {};
    CarA_Extract_Keyframes(car, pose);
    const Vector4 body = BodyPoint(car);
    TEST_AnimTraverseHeirarchyToMatricesWorld(&car->base.quat, &body, 1.0f, pose, count, buffer);

    const CarTrailBone* wheels = info->numWheels ? Rec<CarTrailBone>(info->wheels.v, info->numWheels) : nullptr;
    Vector4 floor;
    const Vector4 up = car->base.mtxRows.v[1];
    Create_Plane3(&floor, &up, &body);
    f32 r = 0.0f;
    if (wheels && wheels[0].bone < count) {
        Vector4 wheel = buffer[wheels[0].bone].v[3];
        wheel.w = 1.0f;
        // Twice the drop from the body point to the level one wheel offset below the first wheel's
        // bone. With a signed distance of -2 and an offset of 1, r is 2 + 4 = 6, so the mirrored
        // body lies 6 below and the two images meet halfway, at 3. Without a usable wheel r stays
        // 0.
        r = 2.0f * wheels[0].offset - 2.0f * Distance_Plane(&floor, &wheel);
    }
    auto draw = [](u32 geom, const Matrix4& m, bool) { Gfx_DrawGeometry(geom, &m); };
    DrawPieces(car, model, buffer, count, draw);
    MotionState_DrawSlaves(&car->motionState, nullptr);

    // The mirror image: a half turn about the forward axis, r below the body point.
    CarA_Extract_Keyframes(car, pose);
    Gfx_AnimTraverseHeirarchyToMatrices(pose, count, buffer);
    Matrix4 mirror = car->base.mtxRows;
    // Negating two axes and keeping the third is a rotation, not a true reflection, so the
    // handedness of the matrix and the winding of the triangles are unchanged. Row 1 now points
    // down, which is why adding r times it lowers the image.
    for (u32 row = 0; row < 2; row++)
        mirror.v[row] = {-mirror.v[row].x, -mirror.v[row].y, -mirror.v[row].z, mirror.v[row].w};
    mirror.v[3] = {body.x + mirror.v[1].x * r, body.y + mirror.v[1].y * r, body.z + mirror.v[1].z * r, 1.0f};
    for (u32 i = 0; i < count; i++) {
        const Matrix4 bone = buffer[i];
        MultiplyMatrix(&bone, &mirror, &buffer[i]);
    }
    DrawPieces(car, model, buffer, count, draw);
    MotionState_DrawSlavesAttachCoronaOnly(&car->motionState, nullptr);

    car->motionState.animMatrices.v = saved;
    car->motionState.numMatrices = savedCount;
}

void CarA_GetInterfaceInfo(Thing* thing, InterfaceHudInfo* info)
{
    CarA* car = Car(thing);
    const CarAInfo* carInfo = InfoOf(car);
    const CarACollider* collider = carInfo ? Rec<CarACollider>(carInfo->collider.v) : nullptr;
    auto* rack = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
    info->health = std::min(100u, collider ? Percent(f32(thing->health), f32(collider->maxHealth)) : 0u);

    WildCardSlot* slot = rack && rack->cur < 12 ? &rack->slots[rack->cur] : nullptr;
    const ItemRecord* item = slot ? Rec<ItemRecord>(slot->item) : nullptr;
    const WeaponInfo* weapon = item ? DataSpan_At<WeaponInfo>(DataSpan_Of(item), item->weapon, 1) : nullptr;
    if (weapon) {
        // This query also changes the game: with the cheat on, each call refills the slot. The
        // clamp keeps a larger maximum from wrapping in the 16-bit ammo field.
        if (GameSettings_IsCheatEnabled(CHEAT_FULL_AMMO))
            slot->ammo = s16(std::clamp<s32>(weapon->maxAmmo, -32768, 32767));
        if (weapon->ammoPerShot) {
            // Ammo is a percentage, and the pips divide that percentage, not the round count. With
            // 30 of 40 rounds and 25 per shot, ammo is 75 and the pips are 3. The test above also
            // keeps the divisor from being zero.
            info->ammo = Percent(f32(slot->ammo), f32(weapon->maxAmmo));
            info->ammoPips = info->ammo / weapon->ammoPerShot;
        } else {
            info->ammo = info->ammoPips = 0;
        }
        info->weaponName = weapon->hudName;
    }

    // The display's delay is counted in calls, so asking for this information more than once a
    // frame would shorten it.
    Speedometer(car, info);
    info->rpm = Port_FloatToInt<u32>(car->rpm);
    info->turbo = f32(car->turboTime / 300);
    info->altitude = (100.0f + thing->pos().y) * 0.2f;
    if (carInfo)
        Layout(car, carInfo, info);
    Port_ProtoHudInfo(car, info);
    if (slot && weapon && slot->motion.model) {
        info->weapon[0] = 1;
        info->weaponIcon[0] = u16(weapon->hudIcon);
    }
    HandOver(car->stuntPopup, info->messages[1]);
    HandOver(car->pickupId, info->messages[0]);
    HandOver(car->stuntScoreMessage, info->messages[2]);
    HandOver(car->stuntMessage, info->messages[3]);
}

void CarA_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out)
{
    CarA* car = Car(thing);
    const CarAInfo* info = InfoOf(car);
    const CarAEngine* engine = EngineOf(info);
    u32 count;
    const CameraSubMode* list = CameraList(engine, ViewManager_GetViewFormat() > 1, &count);
    if (!count) {
        Thing_GetCameraOrientationInfo(thing, index, out);
    } else {
        out->cameraCount = count;
        // The index wraps round the list, so index 5 of 3 entries selects entry 2 and a caller can
        // keep counting up.
        out->subMode = H32<CameraSubMode>::From(&list[index % count]);
        out->lookAhead = car->groundedScale;
        const Vector4& n = car->groundNormal;
        const f32 lenSq = n.x * n.x + n.y * n.y + n.z * n.z;
        if (n.x != 0.0f && n.y != 0.0f && n.z != 0.0f && lenSq != 0.0f) {
            const f32 l = std::sqrt(lenSq);
            out->mtx.v[1] = {n.x / l, n.y / l, n.z / l, n.w};
        } else {
            out->mtx.v[1] = n;
        }
    }
    // This must follow both branches, because it overrides the look-ahead from the car as well as
    // from the general fallback. Only values of 10000 and above, where the drive code's idle and
    // stopped marks lie, keep it.
    if (car->slaveWeaponRpm[0] <= 9999)
        out->lookAhead = 0.0f;
    // Only the body's shift from its rest offset is used. With a height of 1.25 now and 1.0 at
    // rest, the target sits 0.25 above the car's origin along its up axis; at rest it is the
    // origin itself.
    Vector4 tilt = car->bodyOffset;
    if (engine) {
        tilt.x -= engine->bodyOffset[0];
        tilt.y -= engine->bodyOffset[1];
        tilt.z -= engine->bodyOffset[2];
    }
    tilt.w = 1.0f;
    XformVec(&thing->mtxRows, &tilt, &out->target);
    out->target.w = 1.0f;
    // The line of sight is tested from the car itself unless its box says better.
    out->from = out->target;
    const CarACollider* collider = info ? Rec<CarACollider>(info->collider.v) : nullptr;
    if (collider && collider->type == 0)
        if (const auto* box = static_cast<const CollisionOBox*>(CarA_GetOrientedCollision(thing)))
            out->from = box->center;
}

// Takes the box centre for collider type 0 and the hull position for type 1. With another type, or
// no collider or hull, the output is left untouched, so a caller needs a usable value in it
// beforehand.
void CarA_GetTargetPos(Thing* thing, Quaternion* pos)
{
    CarA* car = Car(thing);
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = info ? Rec<CarACollider>(info->collider.v) : nullptr;
    if (!collider)
        return;
    if (collider->type == 0) {
        const Vector4& c = car->orientedBox.center;
        *pos = {c.x, c.y, c.z, 1.0f};
    } else if (collider->type == 1) {
        if (const OConvexHull* hull = car->hull.get()) {
            const Vector4& c = hull->pos;
            *pos = {c.x, c.y, c.z, 1.0f};
        }
    }
}
