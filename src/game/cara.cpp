// cara.cpp -- the car thing: its creation from the car's data record, its
// release, and its frame: control, turbo, tilt, forces, sounds, wheels and pose.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "ai_car.h"
#include "anim.h"
#include "audio.h"
#include "cara.h"
#include "collision.h"
#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "math3d.h"
#include "motion.h"
#include "nav.h"
#include "player.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

// Null becomes handle 0 here, so Port_PtrToHandle is not called for it; the checks in this code
// take 0 to mean "nothing there".
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

constexpr u32 CAR_TURBO = 0x1000;
constexpr u32 CAR_GRIP_SLAVES = 0x4000;
constexpr u32 CAR_FRONT_FORCE_PLAYED = 0x10000;
constexpr u32 CAR_STUNT_ORIENT = 0x20000;
// Tested in the thing's own flags, not in transmissionFlags. It has the same value as
// CAR_FRONT_FORCE_PLAYED, so the two words must not be mixed up.
constexpr u32 THING_FLAG_SUBSTEP = 0x10000; // set by the thing manager's sub-steps
constexpr u32 THING_FLAG_REBUILD_BOX = 0x100;
constexpr s32 kTurboWindowMs = 700;
constexpr s32 kEndlessTurbo = 30000;
constexpr s32 kTiltStuckMs = 600;
constexpr s32 CHEAT_ENDLESS_TURBO = 5;
constexpr s32 CV_VERSUS_MODE = 301;
constexpr s32 CV_DEMO_MODE = 408;
// Indices into soundIds, where -1 marks a source that does not exist.
constexpr u32 SOURCE_WIND = 0, SOURCE_ENGINE = 1, SOURCE_ROLL = 2;
constexpr u32 SND_VOLUME = 0, SND_PITCH = 1, SND_NEAR = 2, SND_FAR = 3, SND_POS = 5, SND_VEL = 6, SND_SAMPLE = 8;

// A car's data record is checked whole when the car is made; a car exists
// only with a record that passed, so the reads after that only resolve.
template <class T> const T* Rec(u32 h, size_t count = 1) { return DataSpan_At<T>(DataSpan{}, h, count); }
template <class T> const T* Rec(H32<T> h, size_t count = 1) { return Rec<T>(h.v, count); }

const CarAInfo* InfoOf(const CarA* car) { return Rec<CarAInfo>(car->vehicleIface); }
const CarACollider* ColliderOf(const CarAInfo* info) { return Rec<CarACollider>(info->collider.v); }
const CarAEngine* EngineOf(const CarAInfo* info) { return Rec<CarAEngine>(info->engine.v); }
const CarTrailBone* WheelsOf(const CarAInfo* info) { return Rec<CarTrailBone>(info->wheels.v, info->numWheels); }
const CarAGear* GearsOf(const CarAInfo* info) { return Rec<CarAGear>(info->gears.v, info->numGears); }
const MotionAnim* ModelOf(const CarAInfo* info)
{
    const CarAModelRef* ref = Rec<CarAModelRef>(info->modelRef.v);
    return ref ? Rec<MotionAnim>(ref->data.v) : nullptr;
}
u32 BonesOf(const CarAInfo* info)
{
    const MotionAnim* model = ModelOf(info);
    const CreatureSkeleton* skeleton = model ? Rec<CreatureSkeleton>(model->skeleton) : nullptr;
    return skeleton ? skeleton->numBones : 0;
}
/** The box record of a box car: the two corners, then the bounding radius. */
struct CarBox {
    Vector4 min, max;
    f32 radius;
};
static_assert(sizeof(CarBox) == 36);

bool Finite(f32 v) { return std::isfinite(v); }
bool Positive(f32 v) { return Finite(v) && v > 0.0f; }

// A count of 0 passes whatever the handle holds, so an empty list needs no valid pointer. Maybe
// differs: it lets a handle of 0 pass and checks a nonzero one.
template <class T> bool Whole(const void* owner, u32 h, size_t count) { return !count || DataSpan_Word<T>(owner, h, count); }
template <class T> bool Maybe(const void* owner, u32 h, size_t count = 1) { return !h || DataSpan_Word<T>(owner, h, count); }
template <class T> bool Whole(const void* owner, H32<T> h, size_t count) { return Whole<T>(owner, h.v, count); }
template <class T> bool Maybe(const void* owner, H32<T> h, size_t count = 1) { return Maybe<T>(owner, h.v, count); }

// Checks the array of sets first and then the slave list of each set, because a set's own handle
// and count can be read only once the array is known to lie inside the pack.
bool WholeSlaveSets(const CarAInfo* info, u32 h, u32 count)
{
    const CarASlaveSet* sets = count ? DataSpan_Word<CarASlaveSet>(info, h, count) : nullptr;
    if (count && !sets)
        return false;
    for (u32 i = 0; i < count; i++)
        if (!Whole<SlaveTrigger>(&sets[i], sets[i].slaves, sets[i].count))
            return false;
    return true;
}

// A handle of 0 passes, since a sound may be absent. A set of type 0 must also bring two floats of
// range, because StartSound reads range[0] and range[1] for that type.
bool WholeSoundSet(const void* owner, u32 h)
{
    const CarASoundSet* set = h ? DataSpan_Word<CarASoundSet>(owner, h) : nullptr;
    if (!h)
        return true;
    return set && (set->type != 0 || DataSpan_Word<f32>(set, set->range, 2));
}

/** Why the record cannot make a car, or null when it can. */
const char* CheckInfo(const CarAInfo* info)
{
    // The record itself must lie whole inside its span before one of its handles is read. The
    // checks below follow the same order, from owner to owned.
    if (!info || !DataSpan_Holds(DataSpan_Of(info), info, sizeof *info))
        return "no record";
    const CarACollider* collider = DataSpan_Word<CarACollider>(info, info->collider);
    const CarAEngine* engine = DataSpan_Word<CarAEngine>(info, info->engine);
    const CarAModelRef* ref = DataSpan_Word<CarAModelRef>(info, info->modelRef);
    if (!collider || !engine || !DataSpan_Word<CarAAccel>(info, info->accel) || !ref)
        return "a collider, engine, acceleration or model is missing";
    const MotionAnim* model = DataSpan_Word<MotionAnim>(ref, ref->data);
    const CreatureSkeleton* skeleton = model ? DataSpan_Word<CreatureSkeleton>(model, model->skeleton) : nullptr;
    // The bone limit protects the fixed arrays of ANIM_MAX_BONES frames on the stack in BuildPose
    // and CarA_Extract_Keyframes.
    if (!skeleton || skeleton->numBones > ANIM_MAX_BONES ||
        !Whole<AnimNode>(skeleton, skeleton->nodes.v, skeleton->numBones))
        return "its model has no skeleton";
    const u32 bones = skeleton->numBones;
    // A collider type other than 0 or 1 passes without a shape check. InitShape then sets no
    // radius or collision type for it, and its inverse inertia stays the identity.
    if (collider->type == 0) {
        const CarBox* box = DataSpan_Word<CarBox>(collider, collider->box);
        if (!box)
            return "its box is missing";
    } else if (collider->type == 1) {
        const CarAHull* hull = DataSpan_Word<CarAHull>(collider, collider->hull);
        if (!hull || hull->numVerts > HULL_MAX_VERTS || !Whole<Vector4>(hull, hull->verts.v, hull->numVerts))
            return "its hull is missing or too large";
    }
    // These four are divisors later: mass in the force and impulse steps, maxRpm in the sound
    // pitch, maxHealth in the radar share and turboRpmScale in the torque lookup. Positive also
    // turns away NaN and infinity.
    if (!Positive(collider->mass) || !Positive(info->maxRpm) || collider->maxHealth <= 0 ||
        !Positive(info->turboRpmScale))
        return "mass, top speed, health or turbo scale is not positive";
    if (!Maybe<CarAMaterial>(collider, collider->material))
        return "its material lies outside its pack";
    if (info->numWheels > CAR_MAX_WHEELS || !Whole<CarTrailBone>(info, info->wheels.v, info->numWheels))
        return "its wheels are too many or outside its pack";
    // The parent is a distance back from the wheel's bone, not an index: bone 5 with parent 2 is
    // carried by bone 3. A parent above the bone would wrap the unsigned subtraction. The offset
    // divides the wheel's travel to give its turn, so it must be above 0.
    for (const CarTrailBone& w : std::span(WheelsOf(info), info->numWheels))
        if (w.bone >= bones || w.parent > w.bone || !Positive(w.offset))
            return "a wheel names a bone outside its skeleton or has no radius";
    // Gear 1 is read without a further test, as the starting gear, as the owner of the wind sound
    // and as the fallback in the torque lookup, so entries 0 and 1 must both exist.
    if (info->numGears < 2 || !Whole<CarAGear>(info, info->gears.v, info->numGears))
        return "it has fewer than two gears";
    for (u32 i = 1; i < info->numGears; i++)
        if (!Finite(GearsOf(info)[i].ratio) || GearsOf(info)[i].ratio == 0.0f)
            return "a gear ratio is zero";
    if (model->parts) {
        const CarPartList* parts = DataSpan_Word<CarPartList>(model, model->parts);
        if (!parts || parts->count > CAR_MAX_PARTS || !Whole<CarPart>(parts, parts->parts.v, parts->count))
            return "its parts are too many or outside its pack";
        for (const CarPart& p : std::span(Rec<CarPart>(parts->parts.v, parts->count), parts->count))
            if (p.mtxIndex >= bones)
                return "a part names a bone outside its skeleton";
    }
    if (!WholeSlaveSets(info, info->slaves.v, info->numSlaves) ||
        !WholeSlaveSets(info, info->slaveWeapons.v, info->numSlaveWeapons) ||
        !WholeSlaveSets(info, info->pickupSlaves.v, info->numPickupSlaves))
        return "a slave set lies outside its pack";
    if (!Whole<CarAStartSlave>(info, info->startSlaves.v, info->numStartSlaves) ||
        !Whole<u32>(info, info->startItems.v, info->numStartItems) ||
        !Whole<u32>(info, info->shiftSounds.v, info->numShiftSounds) ||
        !Whole<u32>(info, info->soundSets.v, info->numSoundSets))
        return "a list lies outside its pack";
    // Empty entries are allowed, and InitMotion skips them. A filled one needs a weapon record,
    // because its ammo is read when the item goes into the rack.
    for (u32 h : std::span(Rec<u32>(info->startItems.v, info->numStartItems), info->numStartItems)) {
        const ItemRecord* item = h ? DataSpan_Word<ItemRecord>(info, h) : nullptr;
        if (h && (!item || !DataSpan_Word<WeaponInfo>(item, item->weapon)))
            return "a start item is not a weapon";
    }
    for (u32 h : std::span(Rec<u32>(info->soundSets.v, info->numSoundSets), info->numSoundSets))
        if (!WholeSoundSet(info, h))
            return "a sound set lies outside its pack";
    // Gear 1's sound set is the one WindSet hands to the wind source. The gears were checked
    // above, so entry 1 can be read here.
    if (!WholeSoundSet(info, info->rollSound.v) || !WholeSoundSet(GearsOf(info), GearsOf(info)[1].soundSet.v))
        return "a sound set lies outside its pack";
    const CarAForcePoints* fp = info->forcePoints ? DataSpan_Word<CarAForcePoints>(info, info->forcePoints) : nullptr;
    if (info->forcePoints && (!fp || !Whole<CarAForcePoint>(fp, fp->points.v, fp->count)))
        return "its force points lie outside their pack";
    if (!Maybe<f32>(info, info->gripScale.v) || !Maybe<Anim>(info, info->steerAnim.v))
        return "its grip or steering lies outside its pack";
    for (H32<Anim> a : ref->anims)
        if (!Maybe<Anim>(ref, a.v))
            return "an animation lies outside its pack";
    return nullptr;
}

void LogRefusal(const char* why)
{
    // One flag serves every car, so only the first refusal is logged; later ones, even for another
    // reason, stay silent.
    static bool logged;
    if (!logged) {
        logged = true;
        Port_Log("car: a record refused: %s", why);
    }
}

Player* PlayerOf(const Thing* t) { return t->player.get(); }

Thing* FirstSlaveOfType(const MotionState& ms, u32 type)
{
    for (u32 h = ms.slaves.head.v; h;) {
        Thing* slave = Port_Resolve<Thing>(h);
        if (slave->type == type)
            return slave;
        h = slave->next.v;
    }
    return nullptr;
}

SlaveList* SetList(const CarAInfo* info, u32 i)
{
    // The slave list is taken to begin at the set's count field, so the pointer aims there and not
    // at the start of the set. The layout of CarASlaveSet from count onward must therefore match
    // SlaveList.
    const CarASlaveSet* set = CarA_SlaveSet(info, i);
    return set ? reinterpret_cast<SlaveList*>(const_cast<u32*>(&set->count)) : nullptr;
}

/** Runs `f` with the car's player as the source player, cleared after. */
template <class F> void AsSource(CarA* car, F&& f)
{
    g_pSourcePlayer = PlayerOf(&car->base);
    f();
    // The source player goes back to null, not to its earlier value, so an AsSource call inside
    // another would leave the rest of the outer one without a source.
    g_pSourcePlayer = nullptr;
}

f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
Vector4 Scaled(const Vector4& v, f32 s) { return Vector4{v.x * s, v.y * s, v.z * s, 0.0f}; }
// The w component of `a` is left alone, which lets positions keep their w of 1 while x, y and z
// move.
void AddTo(Vector4& a, const Vector4& b, f32 s = 1.0f)
{
    a.x += b.x * s;
    a.y += b.y * s;
    a.z += b.z * s;
}
void Zero3(Vector4& v) { v.x = v.y = v.z = 0.0f; }
f32 Clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }
// Returns a buffer that the next call on the same thread overwrites, so use the values before
// asking for another car's. Entries 0, 5 and 10 are the diagonal of the 4x4 matrix.
const f32* InverseDiagonal(const CarA* car)
{
    static thread_local f32 d[3];
    d[0] = car->inverseBodyInertia.m[0];
    d[1] = car->inverseBodyInertia.m[5];
    d[2] = car->inverseBodyInertia.m[10];
    return d;
}
/** World vector `v` through the car-space inverse inertia, back in world space. */
Vector4 ApplyInverseInertia(const CarA* car, const Vector4& v)
{
    Vector4 l;
    // The inertia is diagonal only in the car's own axes, so the vector is turned into car space,
    // scaled axis by axis and turned back.
    InverseXformVecOrientation(&car->base.mtxRows, &v, &l);
    const f32* d = InverseDiagonal(car);
    l.x *= d[0];
    l.y *= d[1];
    l.z *= d[2];
    Vector4 out;
    XformVecOrientation(&car->base.mtxRows, &l, &out);
    return out;
}

void SetIdentity(Matrix4& m)
{
    for (u32 i = 0; i < 16; i++)
        m.m[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

void StartSound(CarA* car, u32 index, const CarASoundSet* set)
{
    // The id is -1 until a source has really been created, so a missing set or a failed creation
    // leaves a value that Sounds and CarA_Release know to skip.
    car->soundIds[index] = -1;
    if (!set)
        return;
    const u32 source = SoundManager_CreateSource(1);
    if (source == u32(-1))
        return;
    car->soundIds[index] = s32(source);
    // The roll source starts silent and without a sample, whereas the other two take their sample
    // from the set at once.
    if (index == SOURCE_ROLL) {
        const f32 zero = 0.0f;
        SoundSource_Set(source, SND_VOLUME, &zero);
    } else {
        const s32 sample = s32(set->sample);
        SoundSource_Set(source, SND_SAMPLE, &sample);
    }
    SoundSource_Set(source, SND_POS, &car->base.pos());
    if (set->type == 0) {
        const f32* range = Rec<f32>(set->range.v, 2);
        SoundSource_Set(source, SND_NEAR, &range[0]);
        SoundSource_Set(source, SND_FAR, &range[1]);
    }
    SoundSource_Play(source);
}

const CarASoundSet* EngineSet(const CarAInfo* info)
{
    // The engine sound is entry 1 of the list, so a list with fewer than two entries has none.
    if (info->numSoundSets < 2)
        return nullptr;
    return Rec<CarASoundSet>(Rec<u32>(info->soundSets.v, info->numSoundSets)[1]);
}
const CarASoundSet* WindSet(const CarAInfo* info) { return Rec<CarASoundSet>(GearsOf(info)[1].soundSet.v); }

void BuildPose(CarA* car, const CarAInfo* info)
{
    Matrix4* bones = car->motionState.animMatrices.get();
    const u32 count = BonesOf(info);
    // Without a matrix buffer large enough for the whole skeleton nothing is written. CarA_Move
    // repeats this test before it shifts the wheel bones.
    if (!bones || car->motionState.numMatrices < count)
        return;
    AnimBone frames[ANIM_MAX_BONES] = {};
    CarA_Extract_Keyframes(car, frames);
    Vector4 body;
    // The skeleton's root sits at the car's position plus the rotated body offset.
    // CarA_SetBodyOffset relies on this to move the pivot without moving the drawn body.
    XformVec(&car->base.mtxRows, &car->bodyOffset, &body);
    TEST_AnimTraverseHeirarchyToMatricesWorld(&car->base.quat, &body, 1.0f, frames, count, bones);
}

} // namespace

// ---------------------------------------------------------------------------
// Creation and release.

const CarASlaveSet* CarA_SlaveSet(const CarAInfo* info, u32 i)
{
    return i < info->numSlaves ? &Rec<CarASlaveSet>(info->slaves.v, info->numSlaves)[i] : nullptr;
}

u8 CarA_PortDriveMode(u8 dataMode)
{
    // Handling mode 2 replaces only a data mode of 1, and only with the player's setting at 2,
    // offline, outside playback and outside demo mode. In every other case the record's own mode
    // stands.
    if (dataMode == 1 && GameSettings_PortHandling() == 2 && !Port_OnlineActive() &&
        g_playbackStatus != PLAYBACK_PLAYING && GameSettings_GetCodeVariable(CV_DEMO_MODE, 0) == 0)
        return 2;
    return dataMode;
}

// Finds the cubic through (x0, y0) and (x1, y1) with slopes m0 and m1 at those points, and stores
// it from the highest power down. For the points (0, 0) and (1, 1) with slopes 0 and 3, q is 1 and
// the result is 1, 0, 0, 0, which is x cubed. x0 and x1 must differ, because their difference is a
// divisor.
void CarA_FitCubic(f32* coef, f32 x0, f32 x1, f32 y0, f32 y1, f32 m0, f32 m1)
{
    const f32 d = x0 - x1;
    const f32 q = (y0 - y1) / d;
    const f32 a = (m0 + m1 - 2.0f * q) / (d * d);
    const f32 b = (m0 - q) / d - (x0 + x1) * a;
    const f32 c = m0 - 3.0f * a * x0 * x0 - 2.0f * b * x0;
    const f32 e = y0 - a * x0 * x0 * x0 - b * x0 * x0 - c * x0;
    coef[0] = a;
    coef[1] = b;
    coef[2] = c;
    coef[3] = e;
}

void CarA_InitInverseBodyInertiaTensor(CarA* car)
{
    // The identity is what remains for a collider that is neither box nor hull, since that case
    // returns before the diagonal is filled.
    SetIdentity(car->inverseBodyInertia);
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = ColliderOf(info);
    Vector4 m{};
    if (collider->type == 0) {
        m = Rec<CarBox>(collider->box)->max;
    } else if (collider->type == 1) {
        const CarAHull* hull = Rec<CarAHull>(collider->hull);
        // Starts far below ordinary vertices so that the first one replaces it. The result is the
        // hull's highest corner, the counterpart of a box's max.
        m = Vector4{-9999.9f, -9999.9f, -9999.9f, 0.0f};
        for (const Vector4& v : std::span(Rec<Vector4>(hull->verts.v, hull->numVerts), hull->numVerts)) {
            m.x = std::max(m.x, v.x);
            m.y = std::max(m.y, v.y);
            m.z = std::max(m.z, v.z);
        }
    } else {
        return;
    }
    AddTo(m, car->bodyOffset);
    const f32 mass = collider->mass;
    const f32* s = collider->inertiaScale;
    // Each axis resists turning by the squares of the other two extents, times the record's scale
    // and the mass. With extents (2, 1, 4), a scale of 0.5 and a mass of 10, the x axis gives (1 +
    // 16) * 0.5 * 10 = 85, so its inverse is about 0.0118.
    const f32 den[3] = {(m.y * m.y + m.z * m.z) * s[0] * mass, (m.x * m.x + m.z * m.z) * s[1] * mass,
                        (m.x * m.x + m.y * m.y) * s[2] * mass};
    // An axis the record gives no extent or no scale cannot turn: it gets no inverse.
    for (u32 i = 0; i < 3; i++)
        car->inverseBodyInertia.m[i * 5] = den[i] != 0.0f && Finite(den[i]) && Finite(1.0f / den[i]) ? 1.0f / den[i] : 0.0f;
}

// Layers one set of bone frames over another: rotations are multiplied with dst on the left, and
// positions are added. Swapping the two would change the pose wherever both rotate.
void Anim_AddKeyFrames(AnimBone* dst, const AnimBone* src, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        const Quaternion& r = src[i].rot;
        // An exact identity would leave the rotation as it is, so the multiplication is skipped
        // for it.
        if (!(r.w == 1.0f && r.x == 0.0f && r.y == 0.0f && r.z == 0.0f)) {
            Quaternion out;
            QuaternionMult(&dst[i].rot, &r, &out);
            dst[i].rot = out;
        }
        for (u32 k = 0; k < 3; k++)
            dst[i].pos[k] += src[i].pos[k];
    }
}

void CarA_Extract_Keyframes(CarA* car, AnimBone* frames)
{
    const CarAInfo* info = InfoOf(car);
    const u32 bones = BonesOf(info);
    MotionState_ExtractBlendedKeyFrame(&car->motionState, frames);
    const CarTrailBone* wheels = WheelsOf(info);
    // The spin replaces the wheel bone's rotation outright, so it has to come after the blended
    // pose and before the added animations; set later, it would wipe out what steering adds to the
    // same bone.
    for (u32 i = 0; i < info->numWheels; i++) {
        // A quaternion holds half the angle. A wheel turned by pi gives r = pi / 2, so the sine is
        // 1 and the cosine 0: a half turn about x.
        const f32 r = car->wheelStates[i].rotation * 0.5f;
        frames[wheels[i].bone].rot = Quaternion{std::sin(r), 0.0f, 0.0f, std::cos(r)};
    }
    AnimBone keys[ANIM_MAX_BONES];
    // Adds one animation at time `t` on top of the frames so far, and does nothing when the record
    // has no such animation. The key buffer is shared by the calls, so it is cleared each time.
    auto add = [&](H32<Anim> anim, f32 t) {
        if (const Anim* a = Rec<Anim>(anim.v)) {
            std::memset(keys, 0, sizeof keys);
            Gfx_AnimExtractKeyFrame(a, t, keys, s32(bones));
            Anim_AddKeyFrames(frames, keys, bones);
        }
    };
    // A steering angle of pi / 4 maps to time 10 times animSpeed, and half that angle to 5 times
    // animSpeed. The sign carries through, so steering the other way gives a negative time.
    add(info->steerAnim, car->steerAngle / 0.7853982f * 10.0f * EngineOf(info)->animSpeed);
    const CarAModelRef* ref = Rec<CarAModelRef>(info->modelRef.v);
    for (u32 k = 0; k < 3; k++)
        add(ref->anims[k], -car->animTimes[k]);
}

namespace {

/** The car's shape: a box or a hull, its radius and lowest corner; its health and grip. */
void InitShape(CarA* car, const CarAInfo* info)
{
    Thing* thing = &car->base;
    const CarACollider* collider = ColliderOf(info);
    if (collider->type == 0) {
        const CarBox* box = Rec<CarBox>(collider->box);
        car->colliderMin = box->min;
        thing->radius = box->radius;
        thing->collisionType = THING_COLLIDE_OBOX;
    } else if (collider->type == 1) {
        const CarAHull* hull = Rec<CarAHull>(collider->hull);
        car->colliderMin = Vector4{9999.9f, 9999.9f, 9999.9f, car->colliderMin.w};
        for (const Vector4& v : std::span(Rec<Vector4>(hull->verts.v, hull->numVerts), hull->numVerts)) {
            car->colliderMin.x = std::min(car->colliderMin.x, v.x);
            car->colliderMin.y = std::min(car->colliderMin.y, v.y);
            car->colliderMin.z = std::min(car->colliderMin.z, v.z);
        }
        // The hull taken from the holder here is given back in CarA_Release, so the handle must
        // stay in the car until then.
        car->hull.v = H(OConvexHullHolder_Get(const_cast<CarAHull*>(hull)));
        // A hull car gets this fixed radius, whatever its vertices; only a box brings a radius of
        // its own.
        thing->radius = 13.0f;
        thing->collisionType = THING_COLLIDE_HULL;
    }
    thing->health = collider->maxHealth;
    const f32* grip = Rec<f32>(info->gripScale.v);
    // A record without a grip scale leaves 0 here, not 1.
    car->gripScale = grip ? *grip : 0.0f;
    // Turbo starts only with time above 0, so a new car has none until something raises this.
    car->turboTime = -1;
    car->transmissionFlags = 0;
}

/** The model, its motion and first pose, the slaves of set 0 and the rack's starting items. */
void InitMotion(CarA* car, const CarAInfo* info)
{
    car->motionState.model.v = Rec<CarAModelRef>(info->modelRef.v)->data.v;
    car->motionState.layer.anim = {};
    MotionState_Init(&car->motionState, 0);
    car->tiltState = 0;

    const CarAEngine* engine = EngineOf(info);
    car->bodyOffset = Vector4{engine->bodyOffset[0], engine->bodyOffset[1], engine->bodyOffset[2], 0.0f};
    // The wheel turns, animation times and steering angle feed the first pose, so they must be
    // cleared before BuildPose runs below.
    std::memset(car->wheelStates, 0, sizeof car->wheelStates);
    std::memset(car->animTimes, 0, sizeof car->animTimes);
    car->steerAngle = 0.0f;
    BuildPose(car, info);

    if (SlaveList* set0 = SetList(info, 0))
        AsSource(car, [&] { MotionState_InitAllSlavesNow(&car->motionState, set0, 0); });
    // The rack is itself one of the slaves made from set 0, so it can be looked for only after
    // that set has been made. Without a rack the starting items are dropped.
    if (Thing* rack = FirstSlaveOfType(car->motionState, THING_RACK)) {
        rack->player = car->base.player;
        // Empty entries are skipped. Only the low 16 bits of the ammo are passed on, so an ammo of
        // -1 would arrive as 65535.
        for (u32 h : std::span(Rec<u32>(info->startItems.v, info->numStartItems), info->numStartItems))
            if (ItemRecord* item = const_cast<ItemRecord*>(Rec<ItemRecord>(h)))
                WildCardRack_Add(rack, item, s32(u32(Rec<WeaponInfo>(item->weapon.v)->ammo) & 0xFFFFu));
    }
}

/** Wheels at rest, the engine stopped in first gear with its torque curve fitted, and its sounds started. */
void InitWheelsAndEngine(CarA* car, const CarAInfo* info)
{
    for (u32 i = 0; i < info->numWheels; i++) {
        CarAWheelState& w = car->wheelStates[i];
        w.rotation = 0.0f;
        w.skidTrail = -1; // no trail yet
        w.dustTimer = w.sparkTimer = 0;
        w.skidColor[3] = 0;
        w.compression = w.lastCompression = w.damperRate = 0.0f;
        Zero3(w.slipVel);
    }
    car->damperTickTime = car->gradeOrReverse = car->soundRpmGate = car->rpm = 0.0f;
    car->damperSpanUs = 0;
    // Index 1 is first gear; the gear ratio check in CheckInfo starts from the same index.
    car->curveTableIdx = 1;

    const f32* tc = EngineOf(info)->torqueCurve;
    // Mode 2 uses only the first curve value: torque falls from tc[0] at rest to 0 at maxRpm and
    // is nearly flat at both ends, so a tc[0] of 100 gives about 50 at half of maxRpm. The other
    // modes take both end values and both slopes from the record. driveMode must be set before
    // this.
    if (car->driveMode == 2)
        CarA_FitCubic(car->torquePolyCoeffs, 0.0f, info->maxRpm, tc[0], 0.0f, 1e-7f, 0.0f);
    else
        CarA_FitCubic(car->torquePolyCoeffs, 0.0f, info->maxRpm, tc[0], tc[1], tc[2], tc[3]);

    StartSound(car, SOURCE_WIND, WindSet(info));
    StartSound(car, SOURCE_ENGINE, info->soundSets ? EngineSet(info) : nullptr);
    StartSound(car, SOURCE_ROLL, Rec<CarASoundSet>(info->rollSound.v));
}

/** Every timer, counter and accumulator of the drive, stunts and route at its start. */
void ResetDriveState(CarA* car)
{
    Thing* thing = &car->base;
    // Anything above 9999 means that no slave weapon holds the drive back; see
    // CarA_Transmission_GetTorqueAtWheels, which tests entry 1.
    for (s32& r : car->slaveWeaponRpm)
        r = 10001;
    SetIdentity(car->inverseBodyInertia);
    car->partVisMask = 0;
    car->stuckTimer = car->airTime = car->stuckCounter = car->lowSpeedFlag = 0;
    car->stuntPopup = car->pickupId = car->stuntScoreMessage = car->stuntMessage = 0;
    car->pickupCount = 0;
    Zero3(car->stuntSpin);
    car->stuntAxis = 0;
    car->damageAccum = car->groundedTime = 0;
    car->groundedScale = car->forwardAccel = car->stuntTime = 0.0f;
    car->reverseTimer = 99999;
    car->orientedBox.inUse = 1;
    // Below 0 means no turbo window is open.
    car->turboCooldown = -1;
    Zero3(car->forceAccum);
    Zero3(car->torqueAccum);

    // This adds bodyOffset to the extents, so InitMotion must already have set it.
    CarA_InitInverseBodyInertiaTensor(car);
    thing->flags |= 0x84;
    car->rollSurface = 0;
    car->navPointIndex = -1;
    car->navUpdateTimer = 0;
    // A zero entry ends the path, so this alone makes it empty for the search in CarA_Release.
    car->path[0] = 0;
    car->navTimer = 0;
    Zero3(car->angularMomentum);
    Zero3(car->localAxis);
}

/** The record's enabled start pods, made as the car's slaves. */
void StartPods(CarA* car, const CarAInfo* info)
{
    const CarAStartSlave* pods = Rec<CarAStartSlave>(info->startSlaves.v, info->numStartSlaves);
    for (u32 j = 0; j < info->numStartSlaves; j++) {
        if (!pods[j].enabled)
            continue;
        PodParams podParams{};
        // The pod is given a handle to the entry inside the car's record, not a copy of it.
        podParams.info.v = H(&pods[j]);
        // A pod that cannot be made is passed over, and the car goes on without it. Only the low
        // byte of the tag is used.
        if (Thing* pod = ThingManager_VORDA_CreateSlave(THING_POD, &podParams, u8(pods[j].tag & 0xFF))) {
            pod->player = car->base.player;
            ThingManagerList_Append(&car->motionState.slaves, pod);
        }
    }
}

} // namespace

s32 CarA_Init(Thing* thing, void* params)
{
    CarA* car = reinterpret_cast<CarA*>(thing);
    const auto* p = static_cast<const CarAParams*>(params);
    Thing_Init(thing, nullptr);
    // The slaves, hull, sound ids and record are emptied before the record is checked, so a
    // refused car is left holding none of them.
    car->motionState.slaves.head = {};
    car->hull = {};
    for (s32& id : car->soundIds)
        id = -1;
    car->vehicleIface = {};
    // Null parameters give a null record, which CheckInfo refuses, so `p` is not read after that
    // point unless it is valid.
    const CarAInfo* info = p ? Rec<CarAInfo>(p->info) : nullptr;
    if (const char* why = CheckInfo(info)) {
        LogRefusal(why);
        return 0;
    }
    thing->player = p->player;
    // This must be stored before the Init steps, because the first pose and the inertia find the
    // record through the car rather than through `info`. The drive mode, position and matrix below
    // are likewise read by those steps.
    car->vehicleIface = p->info;
    car->driveMode = CarA_PortDriveMode(info->driveMode);
    thing->pos() = Vector4{p->pos.x, p->pos.y, p->pos.z, 1.0f};
    thing->quat = p->quat;
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);

    InitShape(car, info);
    InitMotion(car, info);
    InitWheelsAndEngine(car, info);
    ResetDriveState(car);
    Thing_AddToGrid(thing, 0);
    StartPods(car, info);
    // Full grip from the start, so CarA_PreMove does not make the grip slaves of set 9 on the
    // first frame.
    car->gripBlend = 1.0f;
    return 1;
}

void CarA_Release(Thing* thing)
{
    CarA* car = reinterpret_cast<CarA*>(thing);
    Player* player = PlayerOf(thing);
    // When the versus variable is above 2, the player keeps the car's nav point and the one after
    // it on the path. With a path of A, B, C and the car at B, the match comes at i = 2 and C is
    // stored for the respawn. If the car's point is not on the path, respawnNavPoint keeps its old
    // value.
    if (player && GameSettings_GetCodeVariable(CV_VERSUS_MODE, 0) > 2) {
        player->deathNavPoint = s16(car->navPointIndex);
        for (u32 i = 1; i <= 6 && car->path[i - 1] && car->path[i]; i++)
            if (H(NavHolder_GetNavPoint(car->navPointIndex)) == car->path[i - 1]) {
                player->respawnNavPoint = s16(Port_Resolve<NavPoint>(car->path[i])->index);
                break;
            }
    }
    // The trigger is told first, while the car still has its hull, sounds and slaves.
    Trigger_VehicleKilled(car);
    OConvexHullHolder_Release(car->hull.get());
    car->hull = {};
    for (s32& id : car->soundIds) {
        if (id != -1)
            SoundSource_Stop(u32(id));
        id = -1;
    }
    MotionState_Release(&car->motionState);
    Thing_Release(thing);
}

s8 CarA_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 h = reinterpret_cast<CarA*>(thing)->vehicleIface.v;
    // The range includes `start` and excludes `end`.
    return h >= start && h < end;
}

void CarA_SetSlavePlayers(CarA* car)
{
    // Slaves keep a player reference of their own, so a change of the car's player reaches them
    // only through a walk like this one.
    for (u32 h = car->motionState.slaves.head.v; h;) {
        Thing* slave = Port_Resolve<Thing>(h);
        slave->player = car->base.player;
        h = slave->next.v;
    }
}

// ---------------------------------------------------------------------------
// The frame.

namespace {

// -1 means the environment has not been read yet. It is read once, so a later change of the
// variable has no effect.
s32 s_carLogLevel = -1;
u32 s_carLogCounter;
// The counter counts frames, not cars: taken once per frame, every person's
// car of that frame logs alike, so a second player's car is never skipped.
u32 s_carLogTaken;
u32 s_carLogFrame = ~0u;

void Port_CarLog(CarA* car)
{
    if (s_carLogLevel < 0) {
        const char* env = std::getenv("ZOLT_CARLOG");
        s_carLogLevel = env ? std::atoi(env) : 0;
    }
    // One line per frame counted, however many sub-frames the frame moves in.
    if (s_carLogLevel <= 0 || Port_SubFrame() != 0)
        return;
    // Level 1 logs people's cars, and level 2 adds the others. Only people's cars advance the
    // counter, so without one it stays at 0 and the others, which wait for a remainder of 1, do
    // not log.
    const bool human = Player_IsHuman(PlayerOf(&car->base)) != 0;
    if (human) {
        if (s_carLogFrame != g_frameCounter) {
            s_carLogFrame = g_frameCounter;
            s_carLogTaken = s_carLogCounter++;
        }
        // The counter's value is taken before it is raised, so the frames counted 0, 30, 60 and so
        // on are logged.
        if (s_carLogTaken % 30 != 0)
            return;
    } else if (s_carLogLevel < 2 || s_carLogCounter % 30 != 1) {
        return;
    }
    const Vector4& v = car->base.vel;
    const Vector4& p = car->base.pos();
    Port_Log("carlog%s: mode %u gear %u rpm %.0f wheel %.1f speed %.1f steer %.3f turbo %d flags %x pos %.0f %.0f %.0f",
             human ? "" : " ai", unsigned(car->driveMode), unsigned(car->curveTableIdx), double(car->rpm),
             double(car->gradeOrReverse), double(std::sqrt(Dot(v, v))), double(car->steerAngle), car->turboTime,
             car->transmissionFlags, double(p.x), double(p.y), double(p.z));
}

} // namespace

// Moves the point the car turns about while the drawn body stays in place: the position shifts
// back by as much as the offset grows, turned into world space. On an unrotated car, raising the
// offset's y from 0 to 2 lowers the position by 2, and position plus offset is unchanged. The
// collision box is then flagged for rebuilding.
void CarA_SetBodyOffset(CarA* car, f32 x, f32 y, f32 z)
{
    const Vector4 d{x - car->bodyOffset.x, y - car->bodyOffset.y, z - car->bodyOffset.z, 0.0f};
    Vector4 w;
    XformVecOrientation(&car->base.mtxRows, &d, &w);
    AddTo(car->base.pos(), w, -1.0f);
    car->bodyOffset = Vector4{x, y, z, car->bodyOffset.w};
    car->base.flags |= THING_FLAG_REBUILD_BOX;
}

namespace {

void RestoreBodyOffset(CarA* car, const CarAEngine* engine)
{
    CarA_SetBodyOffset(car, engine->bodyOffset[0], engine->bodyOffset[1], engine->bodyOffset[2]);
}

} // namespace

// Despite its name, localAxis holds the angular velocity in world space. It is derived from
// angularMomentum, so call this after changing the momentum, or the two disagree.
void CarA_UpdateAngularVelocity(CarA* car) { car->localAxis = ApplyInverseInertia(car, car->angularMomentum); }

namespace {

// Takes back the shift that CarA_Move gave the wheel bones, moving each down by its compression,
// before CarA_ComputeSuspensionForces runs. A wheel with a carrier moves along the carrier's up
// axis, and the carrier moves with it, just as in CarA_Move; the two must stay mirror images.
void CarA_ApplyWheelLoads(CarA* car, const CarAInfo* info)
{
    Matrix4* bones = car->motionState.animMatrices.get();
    if (!bones)
        return;
    const CarTrailBone* wheels = WheelsOf(info);
    for (u32 i = 0; i < info->numWheels; i++) {
        const f32 c = car->wheelStates[i].compression;
        const CarTrailBone& w = wheels[i];
        if (w.parent == 0) {
            AddTo(bones[w.bone].v[3], car->base.mtxRows.v[1], -c);
        } else {
            Matrix4& carrier = bones[w.bone - w.parent];
            const Vector4 move = Scaled(carrier.v[1], -c);
            AddTo(carrier.v[3], move);
            AddTo(bones[w.bone].v[3], move);
        }
    }
}

// Turbo slaves are made from set 1 with type 1, so releasing type 1 removes them.
void StopTurbo(CarA* car)
{
    car->transmissionFlags &= ~CAR_TURBO;
    MotionState_ReleaseSlavesByType(&car->motionState, 1);
}

void Turbo(CarA* car, Player* player, const CarAInfo* info)
{
    const bool press = (player->buttonsHeld & (1u << ACTION_THROTTLE)) != 0;
    // The first call with the button bit set only opens the window; a later call inside it with
    // the bit set starts the turbo, if there is time left. At 16 ms a frame the 700 ms window
    // closes after 44 frames.
    if (car->turboCooldown < 0) {
        if (press)
            car->turboCooldown = kTurboWindowMs;
    } else {
        if (!(car->transmissionFlags & CAR_TURBO) && press && car->turboTime > 0) {
            car->transmissionFlags |= CAR_TURBO;
            // On the ground the start also kicks the car, through its own impact operation, from a
            // point 8 behind and 3 below its position. In the air it gets no kick, but the turbo
            // still starts.
            if (car->airTime == 0) {
                if (Thing* vehicle = player->vehicle.get()) {
                    const Vector4& fwd = car->base.mtxRows.v[2];
                    const Vector4& up = car->base.mtxRows.v[1];
                    CollisionInfo hit{};
                    hit.pos = car->base.pos();
                    AddTo(hit.pos, fwd, -8.0f);
                    AddTo(hit.pos, up, -3.0f);
                    // The push points forward and slightly down. With unit axes its length is
                    // about 1.02 before scaling, which leaves roughly 0.98 forward and 0.2 down.
                    Vector4 n{fwd.x - 0.2f * up.x, fwd.y - 0.2f * up.y, fwd.z - 0.2f * up.z, 0.0f};
                    const f32 len = std::sqrt(Dot(n, n));
                    if (len > 0.0f)
                        n = Scaled(n, 1.0f / len);
                    hit.normal = n;
                    hit.thingA.v = H(vehicle);
                    ThingOp<ThingImpactFn>(vehicle, THING_V_DYNAMIC_COLLIDE_IMPACT)(vehicle, &hit, 0, 280.0f);
                }
            }
            if (SlaveList* set1 = SetList(info, 1))
                MotionState_InitAllSlavesNow(&car->motionState, set1, 1);
        }
        car->turboCooldown -= g_iDeltaTimeMS;
    }
    if (!(car->transmissionFlags & CAR_TURBO))
        return;
    // Letting go of the throttle or touching the brake ends the turbo at once, and the time left
    // is kept.
    if (player->throttle == 0 || player->brake != 0) {
        StopTurbo(car);
        return;
    }
    // The time is spent before the cheat is looked at, so the refill undoes the loss and the car
    // does not reach the stop below.
    car->turboTime -= g_iDeltaTimeMS;
    if (GameSettings_IsCheatEnabled(CHEAT_ENDLESS_TURBO) && Player_IsHuman(player))
        car->turboTime = kEndlessTurbo;
    else if (car->turboTime < 1)
        StopTurbo(car);
}

void Tilt(CarA* car, Player* player, const CarAInfo* info)
{
    const CarAEngine* engine = EngineOf(info);
    const s32 x = player->stickX;
    if (car->tiltState != 0) {
        // With the stick back near the centre the tilt ends and the record's offset returns.
        if (car->tiltState != 3 && x >= -63 && x <= 63) {
            RestoreBodyOffset(car, engine);
            car->tiltState = 0;
        }
        // An up axis above 0.35 in y means the car leans less than about 70 degrees from upright.
        // It counts as righted, so the stuck counters start again and no new tilt begins in this
        // call.
        if (car->base.mtxRows.v[1].y > 0.35f) {
            RestoreBodyOffset(car, engine);
            car->tiltState = 0;
            car->stuckCounter = car->stuckTimer = 0;
            return;
        }
    }
    if (car->stuckCounter <= kTiltStuckMs)
        return;
    const Vector4& m = car->colliderMin;
    if (x > 64) {
        if (car->tiltState != 1) {
            // Puts the pivot one unit outside the collider's side and one unit below its bottom.
            // With a lowest corner of x = -4 and y = -3 the offset is (-5, 4, 0), so the pivot
            // lies at x = 5 and y = -4 from the body. The other direction mirrors x.
            CarA_SetBodyOffset(car, m.x - 1.0f, 1.0f - m.y, 0.0f);
            car->tiltState = 1;
        }
    } else if (x < -64) {
        if (car->tiltState != 2) {
            CarA_SetBodyOffset(car, 1.0f - m.x, 1.0f - m.y, 0.0f);
            car->tiltState = 2;
        }
    } else if (car->tiltState != 0) {
        RestoreBodyOffset(car, engine);
        car->tiltState = 0;
    }
}

void Sounds(CarA* car, const CarAInfo* info)
{
    const CarAEngine* engine = EngineOf(info);
    const f32 rpm = std::fabs(car->rpm);
    // Past this limit the engine source is not updated and keeps its last settings. The test also
    // proves soundRpmRange to be above 0 before it is used as a divisor.
    if (car->soundIds[SOURCE_ENGINE] != -1 && std::fabs(car->soundRpmGate) < engine->soundRpmRange) {
        const u32 src = u32(car->soundIds[SOURCE_ENGINE]);
        // Loudest at rest and fading with speed: with a range of 4000, 1000 rpm gives a volume of
        // 0.75.
        const f32 volume = Clamp01((engine->soundRpmRange - rpm) / engine->soundRpmRange);
        f32 pitch = rpm / info->maxRpm + engine->minEnginePitch;
        if (info->numSoundSets != 0)
            if (const CarASoundSet* set = EngineSet(info))
                pitch *= set->pitchScale;
        SoundSource_Set(src, SND_POS, &car->base.pos());
        SoundSource_Set(src, SND_VEL, &car->base.vel);
        SoundSource_Set(src, SND_PITCH, &pitch);
        SoundSource_Set(src, SND_VOLUME, &volume);
    }
    if (car->soundIds[SOURCE_WIND] != -1) {
        const u32 src = u32(car->soundIds[SOURCE_WIND]);
        // Full volume with the wheels at rest, half at a wheel speed of 150 in either direction
        // and silence from 300 up.
        const f32 volume = Clamp01(1.0f - std::fabs(car->gradeOrReverse) / 300.0f);
        f32 pitch;
        if (car->driveMode == 2) {
            const CarASoundSet* wind = WindSet(info);
            pitch = std::fabs(car->rpm / info->maxRpm * (wind ? wind->pitchScale : 0.0f)) + 0.01f;
        } else {
            pitch = std::fabs(3.0f * car->rpm / info->maxRpm) + 0.5f;
        }
        // Outside mode 2 the pitch is 3.5 at maxRpm, and this cap is reached at one and a half
        // times maxRpm.
        pitch = std::min(pitch, 5.0f);
        SoundSource_Set(src, SND_VOLUME, &volume);
        SoundSource_Set(src, SND_POS, &car->base.pos());
        SoundSource_Set(src, SND_VEL, &car->base.vel);
        SoundSource_Set(src, SND_PITCH, &pitch);
    }
}

} // namespace

// Adds a force at a world point to both accumulators; nothing moves until CarA_PreMove applies
// them. The torque is the arm from the car's position crossed with the force: an arm of (2, 0, 0)
// and a force of (0, 10, 0) give (0, 0, 20). `dir` is not normalised, so its length scales the
// force.
void CarA_ProcessForce(CarA* car, const Vector4* pos, const Vector4* dir, f32 scale)
{
    const Vector4 f = Scaled(*dir, scale);
    AddTo(car->forceAccum, f);
    const Vector4 r{pos->x - car->base.pos().x, pos->y - car->base.pos().y, pos->z - car->base.pos().z, 0.0f};
    AddTo(car->torqueAccum, Cross(r, f));
}

void CarA_ComputeForces(CarA* car)
{
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = ColliderOf(info);
    Zero3(car->forceAccum);
    Zero3(car->torqueAccum);
    CarA_ApplyWheelLoads(car, info);
    // The record's sign decides the direction; nothing here turns it downward.
    car->forceAccum.y += collider->gravityScale * collider->mass;
    CarA_ComputeSuspensionForces(car);
    const Vector4& up = car->base.mtxRows.v[1];
    const f32 f = Dot(car->base.mtxRows.v[2], car->base.vel);
    const CarAForcePoints* fp = Rec<CarAForcePoints>(info->forcePoints.v);
    // The force points act only while the car is moving forward or standing, and their push grows
    // with the forward speed.
    if (f < 0.0f || !fp)
        return;
    Vector4 down = Scaled(up, -1.0f);
    // An upright car gives exactly 1. On its side, with up.y at 0, a tiltForceScale of 0.5 gives
    // 1.5, so the push grows as the car leans.
    const f32 k = 1.0f - (up.y - 1.0f) * EngineOf(info)->tiltForceScale;
    for (const CarAForcePoint& p : std::span(Rec<CarAForcePoint>(fp->points.v, fp->count), fp->count)) {
        // With all wheels down the ray is not needed. Otherwise a point marked for it pushes only
        // when something lies within 6 units along the car's own down axis, measured from the
        // car's position and not from the point.
        if (p.ray && car->numWheelsGrounded < info->numWheels) {
            Vector4 start = car->base.pos();
            f32 t = 6.0f;
            CollisionInfo hit{};
            if (!RayHitsTerrainAndObjects(&start, &down, &t, &hit))
                continue;
        }
        Vector4 world;
        XformVec(&car->base.mtxRows, &p.pos, &world);
        CarA_ProcessForce(car, &world, &down, f * p.weight * k);
    }
}

void CarA_ProcessImpulse(Thing* thing, const Vector4* n, const Vector4* pos, const Vector4* pointVel, f32 restitution)
{
    CarA* car = reinterpret_cast<CarA*>(thing);
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = ColliderOf(info);
    const CarAMaterial* material = Rec<CarAMaterial>(collider->material);
    const f32 m = collider->mass;
    const f32 e = material ? material->restitution : 0.0f;
    const Vector4 r{pos->x - thing->pos().x, pos->y - thing->pos().y, pos->z - thing->pos().z, 0.0f};
    const f32 num = -(restitution * e + 1.0f) * Dot(*pointVel, *n);
    const Vector4 k = ApplyInverseInertia(car, Cross(r, *n));
    // The usual rigid-body impulse: the wanted change of speed along `n`, divided by how easily
    // the car moves and turns at that point. With a mass of 2, a closing speed of 10, a bounce
    // product of 0.5 and no arm, j is 15 / 0.5 = 30, which changes the speed by 15, from -10 to 5.
    // `n` must have unit length for this to hold.
    const f32 j = num / (1.0f / m + Dot(Cross(k, r), *n));
    const Vector4 impulse = Scaled(*n, j);
    AddTo(thing->vel, impulse, 1.0f / m);
    AddTo(car->angularMomentum, Cross(r, impulse));
    // The spin is capped only with fewer than two wheels on the ground. The velocity is refreshed
    // after the cap, because the cap changes the momentum alone.
    if (car->numWheelsGrounded < 2)
        CarA_LimitAngularMomentum(car);
    CarA_UpdateAngularVelocity(car);
}

// The limit is on angular velocity but the state is momentum, so the momentum goes through the
// inverse inertia, is cut to length in car space and is converted back. A spin of 10 against a
// limit of 5 is halved and keeps its direction. The caller must refresh localAxis afterwards.
void CarA_LimitAngularMomentum(CarA* car)
{
    Thing* thing = &car->base;
    const f32 a = EngineOf(InfoOf(car))->maxAngularVel;
    Vector4 l;
    InverseXformVecOrientation(&thing->mtxRows, &car->angularMomentum, &l);
    const f32* d = InverseDiagonal(car);
    Vector4 w{l.x * d[0], l.y * d[1], l.z * d[2], 0.0f};
    const f32 len = std::sqrt(Dot(w, w));
    if (len > a) {
        w = Scaled(w, a / len);
        // An axis that cannot turn keeps the momentum it has.
        l.x = d[0] != 0.0f ? w.x / d[0] : l.x;
        l.y = d[1] != 0.0f ? w.y / d[1] : l.y;
        l.z = d[2] != 0.0f ? w.z / d[2] : l.z;
        XformVecOrientation(&thing->mtxRows, &l, &car->angularMomentum);
    }
}

f32 CarA_Transmission_GetTorqueAtWheels(CarA* car)
{
    const CarAInfo* info = InfoOf(car);
    f32 r = car->rpm, s = 1.0f;
    // A slave weapon's slowdown comes before turbo, so with both active the turbo scales are not
    // applied.
    if (car->slaveWeaponRpm[1] <= 9999) {
        r *= 0.5f;
        s = 0.5f;
    } else if (car->transmissionFlags & CAR_TURBO) {
        // Dividing the rpm stretches the curve: with a scale of 1.5, a car at 6000 rpm gets the
        // torque the curve holds for 4000.
        r /= info->turboRpmScale;
        s = info->turboTorqueScale;
    }
    const f32* c = car->torquePolyCoeffs;
    // Reverse rpm is negative, and the curve was fitted from 0 upward, so its size alone is looked
    // up.
    const f32 a = std::fabs(r);
    const f32 torque = (((c[0] * a + c[1]) * a + c[2]) * a + c[3]) * s;
    // A gear index beyond the record's list falls back to first gear.
    const u32 gear = car->curveTableIdx < info->numGears ? car->curveTableIdx : 1;
    return torque / GearsOf(info)[gear].ratio;
}

void CarA_GetAngularVelocity(CarA* car, Vector4* vel) { *vel = car->localAxis; }

s32 CarA_PreMove(Thing* thing)
{
    CarA* car = reinterpret_cast<CarA*>(thing);
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = ColliderOf(info);
    const f32 dt = g_fDeltaTimeSec;
    // Kept before control, turbo and forces change the velocity in this step.
    car->prevVelocity = thing->vel;
    car->transmissionFlags &= ~CAR_STUNT_ORIENT;
    // Grip lost elsewhere returns at 1 per second, so from 0 it is full again after one second.
    car->gripBlend = std::min(1.0f, car->gripBlend + dt);
    if (Timer_Interrupt300())
        car->transmissionFlags &= ~CAR_FRONT_FORCE_PLAYED;

    if (Player* player = PlayerOf(thing)) {
        Port_CarLog(car);
        if (car->driveMode == 1) {
            CarA_PreMove_Control_FK(car);
        } else if (car->driveMode == 2) {
            // Refilled before Turbo runs, so in mode 2 time alone does not end the turbo while a
            // frame is shorter than a second.
            car->turboTime = 1000;
            CarA_PreMove_Control_Mode2(car);
        }
        Turbo(car, player, info);
        Tilt(car, player, info);
    } else {
        car->gradeOrReverse = 0.0f;
        car->rpm = 0.0f;
        car->curveTableIdx = 1;
    }

    // The slaves of set 9 exist while the grip is below full. The flag keeps them from being made
    // again on each frame, and the count test ensures that set 9 exists before it is used.
    if (car->gripBlend >= 1.0f && (car->transmissionFlags & CAR_GRIP_SLAVES)) {
        MotionState_ReleaseSlavesByType(&car->motionState, 9);
        car->transmissionFlags &= ~CAR_GRIP_SLAVES;
    } else if (car->gripBlend < 1.0f && !(car->transmissionFlags & CAR_GRIP_SLAVES) && info->numSlaves > 9) {
        MotionState_InitAllSlavesNow(&car->motionState, SetList(info, 9), 9);
        car->transmissionFlags |= CAR_GRIP_SLAVES;
    }

    // This clears the accumulators first, so a force added earlier in the frame, by the controls
    // for instance, would be lost.
    CarA_ComputeForces(car);
    // The suspension's ground-spin push acts along the side axis.
    AddTo(thing->vel, thing->mtxRows.v[0], car->forwardAccel * 0.016666668f);
    AsSource(car, [&] { CarA_SlaveWeaponHeartbeat(car); });
    // During sub-steps the force and torque are not applied here, yet both accumulators are still
    // cleared below. Otherwise a force of 1000 on a mass of 100 over 0.02 s adds 0.2 to the
    // velocity.
    if (!(thing->flags & THING_FLAG_SUBSTEP)) {
        AddTo(thing->vel, car->forceAccum, dt / collider->mass);
        AddTo(car->angularMomentum, car->torqueAccum, dt);
        CarA_UpdateAngularVelocity(car);
    }
    Zero3(car->forceAccum);
    Zero3(car->torqueAccum);
    Thing_CollideWithForceBoxes(thing);

    // The search for the nearest nav point runs at random intervals rather than on each frame, so
    // navPointIndex can lag behind the car.
    car->navUpdateTimer -= g_iDeltaTimeMS;
    if (car->navUpdateTimer < 0) {
        car->navPointIndex = NavHolder_FindIndexOfNearestNavPoint(&thing->pos().x, car->navPointIndex);
        car->navUpdateTimer = RandomAdd_s32(300, 100);
    }
    // Despite its name this gathers milliseconds here.
    car->lowSpeedFlag += g_iDeltaTimeMS;
    // Tilt has already run in this call, so it sees the new stuckCounter on the next one. The
    // counter grows only while stuckTimer is still running.
    if (car->stuckTimer > 0) {
        car->stuckCounter += g_iDeltaTimeMS;
        car->stuckTimer -= g_iDeltaTimeMS;
    }
    Sounds(car, info);

    // Each wheel turns by a mix of the distance the car rolled and the distance its drive covered,
    // divided by its radius. With a driveBlend of 0.5, 2 units rolled, 4 driven and a radius of
    // 1.5, it turns (1 + 2) / 1.5 = 2 radians.
    const f32 v = Dot(thing->vel, thing->mtxRows.v[2]) * dt;
    const f32 w = car->gradeOrReverse * dt;
    const CarTrailBone* wheels = WheelsOf(info);
    for (u32 i = 0; i < info->numWheels; i++)
        car->wheelStates[i].rotation += ((1.0f - wheels[i].driveBlend) * v + wheels[i].driveBlend * w) / wheels[i].offset;

    if (thing->player)
        CarA_ExecuteCombo(car);
    Thing_PassiveTargeting(thing);
    return 1;
}

s32 CarA_Move(Thing* thing)
{
    CarA* car = reinterpret_cast<CarA*>(thing);
    const CarAInfo* info = InfoOf(car);
    const CarACollider* collider = ColliderOf(info);
    Player* player = PlayerOf(thing);
    const bool human = player && Player_IsHuman(player);

    if (auto* blip = reinterpret_cast<RadarBlip*>(FirstSlaveOfType(car->motionState, THING_RADAR_BLIP))) {
        // The radar shows a share of full health. For a computer car it is measured against its
        // script's scale, so 50 of 100 with a scale of 0.5 shows as full, and the cap below keeps
        // it from going over 1.
        f32 health = f32(thing->health) / f32(collider->maxHealth);
        const AICarScript* script = player && !human ? AI_Car_Script(player) : nullptr;
        // The scale comes from a pack: one that is not above 0 leaves the share unscaled.
        if (script && script->healthScale > 0.0f)
            health /= script->healthScale;
        blip->health = std::min(health, 1.0f);
    }
    Quaternion& q = thing->quat;
    // Brings the rotation back to unit length before the pose uses it, since rounding makes it
    // drift. A zero quaternion is left as it is, to avoid dividing by 0.
    const f32 len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (len > 0.0f) {
        q.x /= len;
        q.y /= len;
        q.z /= len;
        q.w /= len;
    }
    if (human && GameSettings_IsCheatEnabled(CHEAT_ENDLESS_TURBO))
        car->turboTime = kEndlessTurbo;
    // A teleport breaks off the stunt in progress. It comes before BuildPose, so the pose is made
    // from the place where the car ends up.
    if (Thing_CollideWithTeleporters(thing))
        CarA_StuntFail(car);
    Thing_CollideWithItems(thing);

    BuildPose(car, info);
    Matrix4* bones = car->motionState.animMatrices.get();
    const CarTrailBone* wheels = WheelsOf(info);
    // BuildPose writes the bones afresh, so the compression is added once per frame and does not
    // build up. The conditions repeat those of BuildPose: if it wrote nothing, the bones must not
    // be shifted.
    for (u32 i = 0; bones && car->motionState.numMatrices >= BonesOf(info) && i < info->numWheels; i++) {
        const CarTrailBone& wb = wheels[i];
        CarAWheelState& ws = car->wheelStates[i];
        const f32 c = ws.compression;
        const Vector4 axis = wb.parent ? bones[wb.bone - wb.parent].v[1] : thing->mtxRows.v[1];
        if (wb.parent)
            AddTo(bones[wb.bone - wb.parent].v[3], axis, c);
        AddTo(bones[wb.bone].v[3], axis, c);
        // The colour's alpha doubles as the switch: 0 means this wheel leaves no mark in this
        // frame.
        if (ws.skidColor[3] != 0) {
            Vector4 p = bones[wb.bone].v[3];
            // Goes down from the wheel's centre by its radius less 0.1, so the mark lies just
            // above the lowest point. A radius of 3 moves it by -2.9.
            AddTo(p, axis, 0.1f - wb.offset);
            const Vector4& dir = bones[wb.bone ? wb.bone - 1 : 0].v[2];
            GXColor color{ws.skidColor[0], ws.skidColor[1], ws.skidColor[2], ws.skidColor[3]};
            Trail_AddSegment(&ws.skidTrail, &p, &dir, u16(info->skidMarkTexture & 0xFFFF), color, ws.skidLife,
                             wb.width0, wb.width1);
        } else {
            // Forgetting the trail makes the next skid start a new one instead of joining up with
            // the old mark.
            ws.skidTrail = -1;
        }
    }
    static const Matrix4 identity = [] {
        Matrix4 m;
        SetIdentity(m);
        return m;
    }();
    // This comes last, so the slaves run against bones that already include the pose and wheel
    // shifts of this frame.
    AsSource(car, [&] { MotionState_Heartbeat(&car->motionState, &identity, &thing->vel); });
    return 1;
}
