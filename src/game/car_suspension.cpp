// car_suspension.cpp -- the car's wheels on the ground: a ray per wheel gives
// spring, damper and tyre forces, skids, sparks, dust and the rolling sound;
// then the car in the air and its landing: drag, self-righting, parking,
// ground spins and the score of a finished stunt.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio.h"
#include "car_drive.h"
#include "car_drive_local.h"
#include "data_gen.h"
#include "gfx.h"
#include "input.h"
#include "math3d.h"
#include "particles.h"
#include "thing_ops.h"
#include "time_handler.h"

using namespace car_drive;

namespace {

constexpr u32 SOURCE_ROLL = 2;
constexpr u32 SND_VOLUME = 0, SND_POS = 5, SND_VEL = 6, SND_SAMPLE = 8;
// Ceiling for a player's running total, not for a single stunt.
constexpr u32 kMaxStuntPoints = 99999;
constexpr s64 kMaxStuntTurbo = 30000;

f32 Damp(u32 row, u32 n) { return std::pow(g_frictionTable[row][9], f32(n / 10)) * g_frictionTable[row][n % 10]; }

// Checking each wheel's bone index here lets CastWheel index the matrices without its own test. A
// null result means that no wheel is processed in this step.
const Matrix4* Bones(const CarA* car, const CarAInfo* info)
{
    const auto* bones = car->motionState.animMatrices.get();
    const CarTrailBone* wheels = Part<CarTrailBone>(info, info->wheels.v, info->numWheels);
    if (!bones || !wheels)
        return nullptr;
    for (u32 i = 0; i < info->numWheels; i++)
        if (wheels[i].bone >= car->motionState.numMatrices)
            return nullptr;
    return bones;
}

/** What the suspension reads of a hit's surface; null when the hit names none or it lies outside its pack. */
const SuspSurface* SurfaceOf(u32 h) { return h ? DataSpan_Whole<SuspSurface>(h) : nullptr; }

/** Accumulates a timer by the frame without wrapping. */
void Advance(s16& timer)
{
    // The sum is formed in 32 bits first: 32760 + 16 stops at 32767 instead of turning negative.
    timer = s16(std::clamp<s32>(s32(timer) + g_iDeltaTimeMS, -32768, 32767));
}

struct WheelFrame {
    Vector4 side, up, fwd;
};

// Filled by the wheels in turn and read only after the last one, by the engine feedback, the
// parking hold and the rolling sound.
struct Sums {
    Vector4 normal{};
    f32 drive = 0.0f;     // D: what the wheels' grip hands back to the engine
    f32 side = 0.0f;      // S: the rear wheels' sideways slip
    f32 volume = 0.0f;    // the surface sound's volume
    // Starts below any finite spring force, so the first wheel with a surface sound is taken.
    f32 loudest = -INFINITY;
    const CarASoundSet* sound = nullptr;
    // Counts wheels whose slip the tyre could cancel completely within the step; HoldParked needs
    // this to equal the wheel count.
    u32 gripped = 0;
};

// Here spring is the wheel's load and m its slip speed. Sparks, dust and particles depend on
// shown, but skid marks and their sound do not.
void Effects(CarA* car, const CarAInfo* info, const CarTrailBone& w, CarAWheelState& s, const SuspSurface* surface,
             const Vector4& p, const WheelFrame& fr, f32 spring, f32 m, bool shown, Sums& sums)
{
    const Quaternion identity{0.0f, 0.0f, 0.0f, 1.0f};
    const f32 grade = car->gradeOrReverse;
    if (shown && surface) {
        if (w.dusts && surface->sparkThing && w.driveBlend != 0.0f && m > 20.0f) {
            // A faster slide lowers the parameter: at m = 100 with a driveBlend of 1, y is 450 -
            // 240 = 210 and the parameter 2.1. The ends are held at 0.5 and 10.
            const f32 y = 450.0f - (m - 20.0f) * 3.0f * w.driveBlend;
            const f32 param = y < 50.0f ? 0.5f : y > 1000.0f ? 10.0f : y * 0.01f;
            Advance(s.sparkTimer);
            // Subtracting 50 rather than clearing the timer keeps the remainder, so the rate of
            // sparks doesn't depend on frame length.
            while (s.sparkTimer > 50) {
                StartSequence(surface->sparkThing, p, identity, car->base.vel, param);
                s.sparkTimer = s16(s.sparkTimer - 50);
            }
        }
        if (surface->dustThing && std::fabs(grade) > 50.0f) {
            // Faster wheels shorten the interval and slip lengthens it. A grade of 100, a dustRate
            // of 40 and m = 20 give 0.5 * 40 + 20 = 40, then 50 with the fixed 10 added.
            const f64 raw = f64(50.0f / std::fabs(grade)) * f64(surface->dustRate) + f64(m);
            // A rate that gives no positive interval would never let the loop end.
            if (std::isfinite(raw)) {
                const s32 interval = std::min<s32>(200, Port_FloatToInt<s32>(raw) + 10);
                if (interval > 0) {
                    Advance(s.sparkTimer);
                    while (s.sparkTimer > interval) {
                        StartSequence(surface->dustThing, p, identity, car->base.vel);
                        s.sparkTimer = s16(s.sparkTimer - interval);
                    }
                }
            }
        }
        const auto* particle = surface->particle ? Part<ParticleInfo>(surface, surface->particle.v) : nullptr;
        if (particle && m > 60.0f && spring > 60.0f && Gfx_GetMinCameraDistSquared(&car->base.pos()) < 40000.0f) {
            // A heavier load sheds particles more often: a spring force of 625 gives 100 times the
            // surface's particleInterval, and 1250 gives 50 times.
            const f64 raw = 62500.0 / f64(spring) * f64(surface->particleInterval);
            const u16 interval = std::isfinite(raw) ? Port_FloatToInt<u16>(raw) : 0;
            if (interval > 0) {
                Advance(s.dustTimer);
                while (s.dustTimer > interval) {
                    // Leaving the loop here keeps the elapsed time in the timer, so the particles
                    // are made up later; the clamp in Advance limits the backlog.
                    if (!ParticleManager_CanCreatureParticle(particle))
                        break;
                    Vector4 vel = cv::Scale(car->base.vel, 1.02f);
                    // Particles start with slightly more than the car's velocity and are then
                    // thrown against the wheel's rolling direction, more strongly the higher its
                    // driveBlend.
                    vel = cv::Mad(vel, fr.fwd, -0.3f * grade * w.driveBlend);
                    vel = cv::Mad(vel, fr.up, w.driveBlend * RandomAdd(5.0f, 30.0f));
                    vel = cv::Scale(vel, 0.001f);
                    const Vector4 accel{0.0f, -0.0001f, 0.0f, 0.0f};
                    Quaternion q = identity;
                    CreateParticle(&p, &vel, &accel, &q, particle, 1.0f, 0.0f);
                    s.dustTimer = s16(s.dustTimer - interval);
                }
            }
        }
    }
    const Player* player = PlayerOf(car);
    // Ordinarily only a hard slide leaves marks. In drive mode 2 with the handbrake or brake
    // lights on, a slip just above 3 is enough.
    f32 threshold = 110.0f;
    if (car->driveMode == 2 && player && (car->transmissionFlags & (TF_HANDBRAKE | TF_BRAKE_LIGHTS)))
        threshold = 3.0f;
    if (!(m > threshold) || !info->skidMarkTexture || !w.skids || (surface && surface->type == 1))
        return;
    // Opacity follows load: a spring force of 20 gives 0.5, 40 or more gives 1, and a barely
    // loaded wheel still gets 0.03.
    const f32 a = std::clamp(spring * 0.025f, 0.03f, 1.0f);
    const GXColor* own = Part<GXColor>(info, info->skidColor);
    GXColor color = own ? *own : GXColor{0, 0, 0, 0};
    u32 life = info->skidLife;
    // This surface type replaces the colour and life of the mark but leaves the car's alpha, which
    // still limits the opacity below.
    if (surface && surface->type == 2) {
        if (const GXColor* c = Part<GXColor>(surface, surface->skidColor.v)) {
            color.r = c->r;
            color.g = c->g;
            color.b = c->b;
        }
        life = surface->skidLife;
    }
    sums.volume += 0.23f * a * (car->driveMode != 2 && m <= 110.0f ? m / 110.0f : 1.0f);
    s.skidColor[0] = color.r;
    s.skidColor[1] = color.g;
    s.skidColor[2] = color.b;
    // An opacity of 0.5 gives an alpha of 64 unless the car's own is lower. Wheel clears this
    // alpha first, so it is nonzero only for a mark made in this step.
    s.skidColor[3] = std::min<u8>(color.a, Port_FloatToInt<u8>(f64(a) * 128.0));
    s.skidLife = life;
}

void RollSound(CarA* car, Sums& sums)
{
    if (car->soundIds[SOURCE_ROLL] == -1)
        return;
    const u32 src = u32(car->soundIds[SOURCE_ROLL]);
    const f32 zero = 0.0f;
    if (!sums.sound) {
        SoundSource_Set(src, SND_VOLUME, &zero);
        return;
    }
    const f32 v = std::min(sums.volume, 1.0f);
    // A changed surface is first muted and given its new sample. Volume, position and velocity
    // follow on the next call that finds the same surface, so the old sample isn't heard at the
    // new volume.
    if (H(sums.sound) == car->rollSurface) {
        SoundSource_Set(src, SND_VOLUME, &v);
        SoundSource_Set(src, SND_POS, &car->base.pos());
        SoundSource_Set(src, SND_VEL, &car->base.vel);
    } else {
        const s32 sample = s32(sums.sound->sample);
        SoundSource_Set(src, SND_VOLUME, &zero);
        SoundSource_Set(src, SND_SAMPLE, &sample);
        car->rollSurface = H(sums.sound);
    }
}

// Pays out the stunt time gathered in the air as score, rewards, ammo and turbo. It expects every
// wheel to be down and groundNormal to be current, and clears stuntTime after paying so that one
// stunt is paid once.
void StuntLanding(CarA* car, const CarAInfo* info, Player* p)
{
    const CarAStuntInfo* stunt = Stunt(info);
    if (!stunt || !Player_IsHuman(p) || !(car->stuntTime > stunt->minFailTime))
        return;
    if (info->numSlaves > 7)
        StartSet(car, info, 7);
    MotionState_ReleaseSlavesByType(&car->motionState, 8);
    const u32 t = Port_FloatToInt<u32>(car->stuntTime);
    // Held in 64 bits so that neither the multipliers below nor the addition to the player's total
    // can wrap.
    u64 points = t;
    const f32 span = stunt->maxFailTime - stunt->minFailTime;
    if (span > 0.0f && f32(t) > stunt->minFailTime) {
        const f32 f = (f32(t) - stunt->minFailTime) / span;
        const u32 n = stunt->numMessages;
        const s32 shown = Port_FloatToInt<s32>(f64(t));
        if (n > 0) {
            bool written = true;
            // The last ground normal tells what was landed on: below -0.5 it faces down, and from
            // there up to 0.25 it is close to a wall. For t = 200 these pay 1600 and 600 points,
            // though the message shows 200 with its factor.
            if (car->groundNormal.y < -0.5f) {
                std::snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "CEILING PLANT!|%d x8", shown);
                points = u64(t) * 8;
            } else if (car->groundNormal.y < 0.25f) {
                std::snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "Wall Plant|%d x3", shown);
                points = u64(t) * 3;
            } else {
                const u32* texts = Part<u32>(stunt, stunt->messages.v, n);
                int len = 0;
                const char* text = texts ? PackText(texts, texts[ScaledIndex(n, f)], &len) : nullptr;
                // Without a text the buffer is not rewritten, so the popup must not be pointed at
                // it; the points still count.
                written = text != nullptr;
                if (text)
                    std::snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "%.*s%d\n", len, text, shown);
            }
            if (written)
                car->stuntPopup = H(&g_stuntLossString);
        }
        p->scoreDirty = 1;
        p->stuntPoints = u32(std::min<u64>(kMaxStuntPoints, u64(p->stuntPoints) + points));
        const u32 r = stunt->numRewardThings;
        // The fraction that chose the message also chooses the reward, so better stunts reach
        // later entries in both tables.
        if (const u32* things = r ? Part<u32>(stunt, stunt->rewardThings.v, r) : nullptr) {
            const Vector4 vel{car->base.vel.x, 0.0f, car->base.vel.z, 0.0f};
            StartSequence(things[ScaledIndex(r, f)], car->base.pos(), car->base.quat, vel);
        }
    }
    if (auto* rack = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK))) {
        for (WildCardSlot& slot : rack->slots) {
            const auto* item = slot.item ? DataSpan_Whole<ItemRecord>(slot.item) : nullptr;
            const WeaponInfo* weapon = item ? Part<WeaponInfo>(item, item->weapon.v) : nullptr;
            if (!weapon)
                continue;
            // Each weapon in the rack gets the full points, limited by its own maximum: 20 rounds
            // plus 150 points with a maximum of 100 gives 100.
            const s64 ammo = std::min<s64>(s64(slot.ammo) + s64(std::min<u64>(points, 0x7FFFFFFF)), weapon->maxAmmo);
            slot.ammo = s16(std::clamp<s64>(ammo, -32768, 32767));
        }
    }
    // Points already include the wall or ceiling factor, so it raises turbo too. The sum is formed
    // in 64 bits and then capped at 30000.
    const s64 turbo = s64(car->turboTime) + Port_FloatToInt<s32>(f64(points) * f64(stunt->turboPerPoint));
    car->turboTime = s32(std::clamp<s64>(turbo, INT32_MIN, kMaxStuntTurbo));
    car->stuntTime = 0.0f;
}

void GroundSpins(CarA* car, const CarAInfo* info, const CarAAccel* accel, Player* p, f32 fwd)
{
    if (!p)
        return;
    // Names the player as the source while the sets below start; it must be cleared again on the
    // way out.
    g_pSourcePlayer = p;
    for (u32 key = 0; key < 2; key++) {
        const bool pressed = p->buttonsHeld & (key == 0 ? 1u : 1u << 10);
        // A spin needs forward motion. With a positive spinImpulse, the forwardAccel test also
        // keeps a held button from renewing a spin in the same direction until the earlier one has
        // nearly died away.
        if (!pressed || !(fwd > 0.0f) || (key == 0 ? !(car->forwardAccel < 0.1f) : !(car->forwardAccel > -0.1f)))
            continue;
        car->transmissionFlags |= TF_GROUND_SPIN;
        car->forwardAccel = (key == 0 ? fwd : -fwd) * accel->spinImpulse;
        // Both spin sets are released before one starts, so the effects of the two directions
        // never overlap.
        if (fwd > 30.0f && info->numSlaves > 5) {
            MotionState_ReleaseSlavesByType(&car->motionState, 5);
            MotionState_ReleaseSlavesByType(&car->motionState, 6);
            if (key == 0)
                StartSet(car, info, 5);
            else if (info->numSlaves > 6)
                StartSet(car, info, 6);
        }
    }
    g_pSourcePlayer = nullptr;
}

/** What every wheel of one suspension step shares. */
struct SuspStep {
    CarA* car;
    const CarAInfo* info;
    const CarAAccel* accel;
    const CarAEngine* engine;
    const CarTrailBone* wheels;
    u32 numWheels;
    Player* p;
    bool human;
    f32 dt;
    Vector4 angVel;
    // Share of the lever arm that tyre forces keep: at 1 they act at the contact, at 0 level with
    // the car's position, where they no longer tip it.
    f32 lift = 0.0f;
    // Applied to the damper force in the second drive mode.
    f32 gripScale = 1.0f;
    bool mode2 = false;
    f32 feedback = 0.0f;
    bool remeasure = false, shown = false, coupled = false;
    // At least 1/60 s, so that on shorter frames a slip is not cancelled with a correspondingly
    // larger force.
    f32 step = 0.0f;
    f32 damperElapsed = 0.0f; // the time the compressions' change since their last measure spans
};

/** How much spin the tyres hold; a person's wheel feels the car's speed as spring and damper. */
void GripLimit(SuspStep& st)
{
    CarA* car = st.car;
    Thing& t = car->base;
    // The first wheel's friction stands for all of them. Spin below this limit sets TF_GRIP, which
    // allows TyreForce to stop a slip completely.
    f32 limit = st.numWheels ? 0.083333f * st.wheels[0].friction : 0.0f;
    if (st.human) {
        Player* p = st.p;
        const f32 v = std::sqrt(cv::LenSq(t.vel));
        // At a speed of 35 the spring gets 20 and the damper 65. At rest the spring is off and the
        // damper at 130; from 70 up the spring stays at 40 and the damper is off.
        const f32 q = std::min(v / 70.0f, 1.0f);
        Wheel_PlaySpringForce(p->device, 0, Port_FloatToInt<u8>(q * 40.0f), Port_FloatToInt<s16>(q * 40.0f));
        Wheel_PlayDamperForce(p->device, Port_FloatToInt<s16>(std::max(0.0f, 1.0f - v / 70.0f) * 130.0f));
        const f32 side = std::fabs(cv::Dot(t.axis(0), t.vel)), fwd = std::fabs(cv::Dot(t.axis(2), t.vel));
        // A car coasting mostly straight ahead may hold more spin. With friction 1.2 at speed 60
        // the limit rises from 0.1 to about 1.3, and it never exceeds 1.8 here.
        if (p->throttle == 0 && !(car->transmissionFlags & (TF_HANDBRAKE | TF_BRAKE_LIGHTS)) &&
            (side < 2.0f || fwd > 1.7f * side)) {
            if (v < 70.0f && car->gradeOrReverse < 70.0f && st.numWheels)
                limit += v * 0.0167f * st.wheels[0].friction;
            limit = std::min(limit, 1.8f);
        }
    }
    if (limit > std::fabs(cv::Dot(st.angVel, t.axis(1))))
        car->transmissionFlags |= TF_GRIP;
    else
        car->transmissionFlags &= ~TF_GRIP;
}

/** The second drive mode rides lower and grips less at low speed. */
void Mode2Tuning(SuspStep& st)
{
    if (!st.mode2)
        return;
    const CarAMode2Tuning& tune = g_carAMode2Tuning;
    Thing& t = st.car->base;
    const f32 v = std::sqrt(cv::LenSq(t.vel));
    const f32 upY = t.axis(1).y;
    // At rest the lift equals upY, which is 1 on a level car; it moves linearly to the accel value
    // as the speed reaches rideHeightSpeed.
    if (v < tune.rideHeightSpeed)
        st.lift = upY - (upY - st.lift) * v / tune.rideHeightSpeed;
    // Runs from minGrip at rest to 1 at gripSpeed: a minGrip of 0.4 gives 0.7 at half that speed.
    if (v < tune.gripSpeed)
        st.gripScale = v / tune.gripSpeed * (1.0f - tune.minGrip) + tune.minGrip;
}

/** Where one wheel's ray met the ground, in the frame of its mount. */
struct WheelRay {
    WheelFrame fr;
    Vector4 dir;
    const Vector4* bone;
    CollisionInfo hit{};
    // Measured from twice the offset. A wheel that hits nothing gets -restLength, so restLength +
    // x is 0 at full extension.
    f32 x = 0.0f; // the compression
    bool grounded = false;
};

WheelRay CastWheel(const SuspStep& st, const Matrix4* bones, const CarTrailBone& w)
{
    Thing& t = st.car->base;
    // The parent is stored as a distance back in the bone list; 0 means the wheel is mounted on
    // the car's body.
    const Matrix4& mount = w.parent ? bones[w.bone - w.parent] : t.mtxRows;
    WheelRay ray{{mount.v[0], mount.v[1], mount.v[2]}, cv::Neg(mount.v[1]), &bones[w.bone].v[3]};
    ray.dir.w = 0.0f;
    // The ray starts above the bone so that it still finds the ground when the wheel is pushed in.
    // With an offset of 0.5 and a restLength of 0.3 it is 1.3 long, and a hit at 0.8 gives x =
    // 0.2.
    Vector4 start = cv::Mad(*ray.bone, ray.fr.up, w.offset);
    const f32 length = 2.0f * w.offset + w.restLength;
    f32 dist = length;
    if (length > 0.0f && std::isfinite(length)) {
        // The car must not hit itself, and the previous exclusion is put back for whoever set it.
        Thing* before = g_pNoRayCollideThing;
        g_pNoRayCollideThing = &t;
        ray.grounded = RayHitsTerrainAndObjects(&start, &ray.dir, &dist, &ray.hit) != 0;
        g_pNoRayCollideThing = before;
    }
    ray.x = 2.0f * w.offset - (ray.grounded ? dist : length);
    return ray;
}

/**
 * What a damper rate is measured over: the time the car has moved since the
 * compressions were last measured, in whole milliseconds as the frames count
 * them. The previous frame alone is that span only when that frame measured
 * too; after a short frame that did not, a long one would divide two frames'
 * change by one frame's time and push far too hard. At a steady 60 Hz every
 * frame measures and the span is the previous frame's 16 ms, as before.
 */
f32 DamperElapsed(const CarA* car, f32 dt)
{
    if (car->damperSpanUs == 0) // nothing measured yet since the car was made
        return dt >= 0.016f ? f32(g_iLastDeltaTimeMS) / 1000.0f : 0.96f * car->damperTickTime;
    // Whole milliseconds turn 16667 into 0.016 s; a span under one millisecond keeps its
    // microseconds, since it would otherwise become zero.
    const u32 ms = car->damperSpanUs / 1000u;
    return ms ? f32(ms) / 1000.0f : f32(car->damperSpanUs) / 1e6f;
}

/** The tyre's grip against the contact's slip; gives the slip's size. */
f32 TyreForce(const SuspStep& st, u32 i, const CarTrailBone& w, CarAWheelState& s, const WheelRay& ray,
              const Vector4& contact, const SuspSurface* surface, f32 spring, Sums& sums)
{
    CarA* car = st.car;
    Thing& t = car->base;
    const WheelFrame& fr = ray.fr;
    const Vector4& n = ray.hit.normal;
    const Vector4 r = cv::Sub(contact, t.pos());
    // This is the contact point's own velocity, including the car's spin. Taking away the tread
    // speed and the velocity of what was hit leaves the slip, which is then flattened onto the
    // ground.
    Vector4 slip = cv::Add(t.vel, cv::Cross(st.angVel, r));
    slip = cv::Sub(cv::Mad(slip, fr.fwd, -car->gradeOrReverse), ray.hit.vel);
    ProjectVectorToNormal(&n, &slip);
    slip.w = 0.0f;
    s.slipVel = slip;
    const f32 m = std::sqrt(cv::LenSq(slip));
    if (!(m > 0.0f))
        return m;
    f32 force = std::min(w.maxFriction, spring * w.friction);
    const Vector4 lat = cv::Unit(cv::Cross(fr.fwd, n));
    // On level ground the dot product is 0 and k is 1. A sideways tilt that makes it 0.5 leaves
    // 0.11, and the floor is 0.1.
    f32 k = std::clamp(1.1f * (1.0f - 1.8f * cv::Dot(lat, fr.up)), 0.1f, 1.0f);
    // While weapon 0's timer is at 9999 or less, the tyres have no grip at all.
    if (car->slaveWeaponRpm[0] <= 9999)
        k = 0.0f;
    if (car->transmissionFlags & TF_HANDBRAKE)
        force *= 1.0f - w.handbrakeGrip;
    force = k * force * (surface ? surface->grip : 1.0f);
    // Grip falls with the cube of the slope: a 60 degree incline has n.y = 0.5 and keeps an
    // eighth, a vertical wall nothing.
    if (st.mode2)
        force *= std::fabs(n.y * n.y * n.y);
    f32 c;
    // When the grip could more than stop the slip, only the stopping amount is applied: a force of
    // 600 over 1/60 s could remove 10, so a slip of 4 gets 240. The full force would overshoot and
    // make the car shake.
    if ((car->transmissionFlags & TF_GRIP) && force * st.step > m) {
        c = 1.0f / st.step;
        sums.gripped++;
    } else {
        c = force / m;
    }
    Vector4 f = cv::Scale(slip, -c);
    if (st.coupled) {
        // This part of the force along the wheel is taken from the body and handed to the engine.
        // At a driveBlend of 0 that is all of it, so the wheel rolls freely.
        const f32 a = (1.0f - w.driveBlend * car->gripBlend) * cv::Dot(fr.fwd, f);
        // The stick pushes the wheel sideways as gripBlend falls: driveBlend 1, gripBlend 0.75 and
        // stickX 100 add 25 along the side axis.
        const f32 b = -w.driveBlend * (1.0f - car->gripBlend) * f32(st.p ? st.p->stickX : 0);
        f = cv::Sub(cv::Mad(f, fr.fwd, -a), cv::Scale(fr.side, b));
        sums.drive += a;
    }
    const f32 h = cv::Dot(r, fr.up);
    // With lowSpeedFlag up to 499 on level ground, the force is raised to the height of the car's
    // position, so it cannot tip the car.
    Vector4 at = car->lowSpeedFlag <= 499 ? cv::Mad(contact, fr.up, -h * n.y)
                                          : cv::Mad(contact, fr.up, h * (st.lift - 1.0f));
    CarA_ProcessForce(car, &at, &f, 1.0f);
    if (i == 2 || i == 3)
        sums.side += cv::Dot(fr.side, slip);
    return m;
}

/** A driven wheel on the ground: spring and damper along its mount, then its tyre and what it leaves behind. */
void GroundedWheel(const SuspStep& st, u32 i, const CarTrailBone& w, CarAWheelState& s, const WheelRay& ray,
                   Sums& sums)
{
    CarA* car = st.car;
    f32 len = w.restLength + ray.x;
    const f32 spring = w.springRate * len;
    // Between measures the last rate keeps acting. The old compression must still be in place
    // here; Wheel overwrites it afterwards.
    if (st.remeasure)
        s.damperRate = st.damperElapsed > 0.0f ? (ray.x - s.lastCompression) / st.damperElapsed : 0.0f;
    f32 damp = s.damperRate * w.damping * (st.mode2 ? st.gripScale : 1.0f);
    const Vector4& n = ray.hit.normal;
    sums.normal = cv::Add(sums.normal, n);
    // Moves only the contact point. The spring force was already taken from the shorter length.
    if (st.engine->offsetContactFlag == 1.0f)
        len += w.offset;
    const SuspSurface* surface = SurfaceOf(ray.hit.material.v);
    if (const CarASoundSet* roll = surface ? Part<CarASoundSet>(surface, surface->rollSound.v) : nullptr) {
        if (spring > sums.loudest) {
            sums.loudest = spring;
            sums.sound = roll;
        }
    }
    const Vector4 contact = cv::Mad(*ray.bone, ray.dir, len);
    // Only a compressing damper is limited, as a rebound gives a negative value; a maxDamping of 0
    // means no limit.
    if (w.maxDamping != 0.0f && spring > 0.0f)
        damp = std::min(w.maxDamping, damp);
    CarA_ProcessForce(car, &contact, &ray.fr.up, cv::Dot(ray.fr.up, n) * (spring + damp));
    const f32 m = TyreForce(st, i, w, s, ray, contact, surface, spring, sums);
    Effects(car, st.info, w, s, surface, contact, ray.fr, spring, m, st.shown, sums);
}

/** Wheel i: its ray, and its forces where it stands on the ground. */
void Wheel(SuspStep& st, const Matrix4* bones, u32 i, Sums& sums)
{
    CarA* car = st.car;
    const CarTrailBone& w = st.wheels[i];
    CarAWheelState& s = car->wheelStates[i];
    const WheelRay ray = CastWheel(st, bones, w);
    // An alpha of 0 means no mark; Effects sets it again if the wheel slides hard enough.
    s.skidColor[3] = 0;
    if (!ray.grounded) {
        s.slipVel = Vector4{};
        if (st.remeasure) {
            s.damperRate = 0.0f;
            s.lastCompression = ray.x;
        }
    } else {
        car->numWheelsGrounded++;
    }
    // A wheel that isn't driven still counts as grounded but puts no force on the car.
    if (ray.grounded && w.driven)
        GroundedWheel(st, i, w, s, ray, sums);
    if (st.remeasure)
        s.lastCompression = ray.x;
    // In drive mode 1 a compression of 0.3 or more is not taken over, so the previous one stays.
    if (car->driveMode != 1 || ray.x < 0.3f)
        s.compression = ray.x;
}

/** The wheels' grip hands the engine back its speed; the road's pull on the tyres turns a person's wheel. */
void DriveFeedback(SuspStep& st, const Sums& sums)
{
    CarA* car = st.car;
    Player* p = st.p;
    const f32 ratio = Ratio(car, st.info);
    if (p && !(p->buttonsHeld & 4u)) {
        // The feedback factor carries the sign, so a positive drive sum slows the engine under a
        // positive tuning scale. Wheel speed is then derived from the new rpm.
        car->rpm += st.feedback * sums.drive * st.dt * car->gripBlend;
        car->gradeOrReverse = car->rpm * ratio;
        const f32 cap =
            car->transmissionFlags & TF_TURBO ? st.engine->maxGrade * st.info->turboRpmScale : st.engine->maxGrade;
        if (car->gradeOrReverse > cap)
            car->gradeOrReverse = cap;
    }
    if (st.human) {
        const f32 s = sums.side;
        // A side slip of 5 gives a force of 30, and 30 or more gives the full 180.
        const s16 mag = Port_FloatToInt<s16>(std::min(180.0f, std::trunc(180.0f * std::fabs(s) / 30.0f)));
        Wheel_PlayConstantForce(p->device, s > 0.0f ? mag : s16(-mag));
        // Wheels off the ground add no side slip, so a sum of exactly 0 without a front hit is
        // felt as being airborne.
        if (s == 0.0f && !(car->transmissionFlags & TF_FRONT_HIT))
            Wheel_PlayCarAirborne(p->device);
        else
            Wheel_StopCarAirborne(p->device);
    }
}

/** A car left standing with every wheel gripping stops sliding sideways and loses its spin about its up axis. */
void HoldParked(SuspStep& st, const Sums& sums)
{
    CarA* car = st.car;
    Player* p = st.p;
    Thing& t = car->base;
    if (p && p->throttle == 0 && p->brake == 0 && p->button14 == 0 && std::fabs(car->gradeOrReverse) < 1.0f &&
        st.numWheels && sums.gripped == st.numWheels && cv::Dot(st.angVel, t.axis(1)) < 0.05f) {
        ProjectVectorToNormal(&t.axis(0), &t.vel);
        const Vector4 up = t.axis(1);
        // Half the spin is lost per 1/60 s frame: a shorter frame loses its share of that.
        const f32 share = Port_FrameShare();
        // At half a frame's share the loss is 1 - 0.7071 = 0.293, and two such frames together
        // lose the same half as one full frame.
        const f32 lost = share < 1.0f ? 1.0f - std::pow(0.5f, share) : 0.5f;
        car->angularMomentum = cv::Mad(car->angularMomentum, up, -lost * cv::Dot(up, car->angularMomentum));
    }
}

} // namespace

// Row r holds powers 0 to 9 of its base. Each is multiplied out in double and rounded once, so
// rounding doesn't build up along the row.
const f32 g_frictionTable[9][10] = {
#define ROW(f)                                                                                                          \
    {1.0f, f32(f), f32(f * f), f32(f * f * f), f32(f * f * f * f), f32(f * f * f * f * f), f32(f * f * f * f * f * f),  \
     f32(f * f * f * f * f * f * f), f32(f * f * f * f * f * f * f * f), f32(f * f * f * f * f * f * f * f * f)}
    ROW(0.99996), ROW(0.9992), ROW(0.9988), ROW(0.9984), ROW(0.998), ROW(0.9976), ROW(0.9972), ROW(0.9968), ROW(0.9956)
#undef ROW
};

f32 GetDampFactor(u8 type, u32 n)
{
    if (type <= 8)
        return Damp(type, n);
    // Higher types combine row 8, applied k times, with a row r from 1 to 8: type 20 gives k = 2
    // and r = 4, type 16 gives k = 1 and r = 8.
    const u32 k = (u32(type) - 1) / 8, r = u32(type) - 8 * k;
    return std::pow(Damp(8, n), f32(k)) * Damp(r, n);
}

// A normal along the car's up axis reduces the result by scale, so 0.5 gives 0.5; one from the
// side or from above leaves it at 1.
f32 CarA_GetImpactMultiplier(Thing* car, CollisionInfo* hit, f32 scale)
{
    const f32 d = scale * cv::Dot(car->axis(1), hit->normal);
    return d < 0.0f ? 1.0f : 1.0f - d;
}

// Order matters here: GripLimit sets the flag the tyres read, the wheels fill the sums, feedback
// and parking use them, and the air and landing step comes last because it needs the grounded
// count and the ground normal.
void CarA_ComputeSuspensionForces(CarA* car)
{
    const CarAInfo* info = Info(car);
    const CarAAccel* accel = info ? Accel(info) : nullptr;
    const CarAEngine* engine = info ? Engine(info) : nullptr;
    const CarTrailBone* wheels = info ? Part<CarTrailBone>(info, info->wheels.v, info->numWheels) : nullptr;
    if (!accel || !engine)
        return;
    Player* p = PlayerOf(car);
    SuspStep st{car, info, accel, engine, wheels, wheels ? std::min(info->numWheels, CAR_MAX_WHEELS) : 0, p,
                p && Player_IsHuman(p), g_fDeltaTimeSec, car->localAxis};
    st.lift = accel->tractionLift;
    car->numWheelsGrounded = 0;
    GripLimit(st);
    st.mode2 = car->driveMode == 2;
    Mode2Tuning(st);
    // Any other case leaves feedback at 0, so the wheels' grip doesn't change the rpm.
    if (car->driveMode <= 1)
        st.feedback = -accel->driveRpmScale;
    else if (st.mode2 && p && p->throttle == 0)
        st.feedback = -accel->coastRpmScale;
    // Short frames are gathered until 16 ms have passed, since tiny time steps make the damper
    // rate noisy. At 144 Hz every third frame measures.
    car->damperTickTime += st.dt;
    st.remeasure = car->damperTickTime >= 0.016f;
    st.damperElapsed = DamperElapsed(car, st.dt);
    st.shown = ViewManager_GetViewFormat() <= 1 && st.human;
    // Braking without throttle leaves the whole tyre force on the car instead of passing part of
    // it to the engine.
    st.coupled = !(p && p->brake != 0 && p->throttle == 0);
    st.step = std::max(0.0166667f, st.dt);

    Sums sums;
    // Without usable bones the grounded count stays 0, so the car is treated as airborne.
    const Matrix4* bones = st.numWheels ? Bones(car, info) : nullptr;
    for (u32 i = 0; bones && i < st.numWheels; i++)
        Wheel(st, bones, i, sums);
    if (st.remeasure)
        car->damperTickTime = 0.0f;
    // The compressions just measured change as the car moves over this frame.
    const u32 moved = Port_FloatToInt<u32>(std::clamp(f64(st.dt) * 1e6, 0.0, 65535.0));
    // Must follow the wheels, which used the old span. The value saturates at 65535 microseconds,
    // the limit of its u16.
    car->damperSpanUs = u16(std::min<u32>(65535, (st.remeasure ? 0 : car->damperSpanUs) + moved));
    DriveFeedback(st, sums);
    HoldParked(st, sums);
    RollSound(car, sums);
    // A partly grounded car keeps its last full normal. The zero test covers normals that cancel
    // out and have no direction.
    if (st.numWheels && car->numWheelsGrounded == st.numWheels && cv::LenSq(sums.normal) != 0.0f)
        car->groundNormal = cv::Unit(sums.normal);
    CarA_ComputeSuspensionForces_Aux1(car);
}

void CarA_ComputeSuspensionForces_Aux1(CarA* car)
{
    const CarAInfo* info = Info(car);
    const CarAAccel* accel = info ? Accel(info) : nullptr;
    const CarAEngine* engine = info ? Engine(info) : nullptr;
    const CarACollider* collider = info ? Part<CarACollider>(info, info->collider.v) : nullptr;
    if (!accel || !engine || !collider)
        return;
    Thing& t = car->base;
    Player* p = PlayerOf(car);
    const f32 dt = g_fDeltaTimeSec;
    const f32 fwd = cv::Dot(t.axis(2), t.vel);
    const Vector4 angVel = car->localAxis;
    const Vector4 up = t.axis(1);
    u32& flags = car->transmissionFlags;

    // This torque opposes the current spin, whatever the field's name suggests.
    if (!(flags & TF_STUNT_IMPULSE))
        car->torqueAccum = cv::Mad(car->torqueAccum, angVel, -collider->gravity);
    if (car->numWheelsGrounded > 0) {
        // After a blast a wheel may brush the ground at once. Only a flight of more than 300 ms
        // ends the blast state.
        if (car->airTime > 300) {
            MotionState_ReleaseSlavesByType(&car->motionState, 4);
            flags &= ~TF_STUNT_IMPULSE;
        }
        car->airTime = 0;
    } else {
        car->groundedTime = 0;
        car->airTime += g_iDeltaTimeMS;
        // Beyond a tilt of about 72 degrees the car isn't helped upright, and a steered stunt or a
        // blast is left to run.
        if (!(flags & TF_STUNT_IMPULSE) && !CarA_DoFreeStyleStunts(car) && up.y > 0.3f) {
            if (car->airTime > engine->selfRightDelay) {
                // The arm points from the car's up axis to the world's, so the torque shrinks to
                // nothing as the car comes upright.
                const Vector4 arm = cv::Scale(Vector4{-up.x, 1.0f - up.y, -up.z, 0.0f}, engine->selfRightArm);
                car->torqueAccum = cv::Add(car->torqueAccum, cv::Cross(up, arm));
            }
            if (car->airTime > accel->airDownforceDelay) {
                const f32 drag = std::min(accel->airDownforceMax,
                                          f32(car->lowSpeedFlag) * accel->airDownforceRate + accel->airDownforceBase);
                car->torqueAccum = cv::Mad(car->torqueAccum, angVel, -drag);
            }
        }
        // The flag makes this set start once per flight; it is cleared when all wheels are down.
        if (!(flags & TF_LONG_AIR) && info->numSlaves > 8 && car->airTime > engine->selfRightDelay) {
            StartSet(car, info, 8);
            flags |= TF_LONG_AIR;
        }
        car->groundedScale = 0.0f;
    }
    const f32 before = car->forwardAccel;
    const f32 decay = accel->spinDecay * dt * 20.0f;
    const f32 after = before > 0.0f ? before - decay : before + decay;
    // The spin moves towards zero without crossing it: with a decay of 0.3, 0.5 becomes 0.2, and
    // 0.2 would change sign and becomes 0.
    car->forwardAccel = (after > 0.0f) == (before > 0.0f) && after != 0.0f && before != 0.0f ? after : 0.0f;
    flags &= ~TF_GROUND_SPIN;

    const u32 numWheels = info->numWheels;
    // Landing counts only with every wheel down, so touching with one wheel neither pays nor
    // resets a stunt.
    if (numWheels == 0 || car->numWheelsGrounded < numWheels)
        return;
    flags &= ~TF_LONG_AIR;
    MotionState_ReleaseSlavesByType(&car->motionState, 8);
    const bool lights = p && (flags & TF_BRAKE_LIGHTS) && p->throttle == 0;
    // Slopes up to about 34 degrees hold a gripping, nearly stopped car, or about 53 degrees with
    // brake lights on and no throttle.
    if ((flags & TF_GRIP) && std::fabs(car->gradeOrReverse) < 2.0f && (up.y > 0.83f || (up.y > 0.6f && lights))) {
        t.vel = cv::Scale(t.vel, std::pow(0.9f, 60.0f * dt));
        GetComponentOfVector(&car->groundNormal, &car->forceAccum);
    }
    if (flags & TF_RESYNC) {
        car->gradeOrReverse = fwd;
        car->rpm = fwd / Ratio(car, info);
        // Each lower gear changes the ratio, so the rpm is worked out again from the unchanged
        // wheel speed; index 1 is the lowest reached.
        while (car->rpm < info->downshiftRpm && car->curveTableIdx >= 2) {
            car->curveTableIdx--;
            car->rpm = car->gradeOrReverse / Ratio(car, info);
        }
        flags &= ~TF_RESYNC;
    }
    GroundSpins(car, info, accel, p, fwd);
    if (p)
        StuntLanding(car, info, p);
    // Cleared after the payout, so new stunts are allowed again. A failed one has already lost its
    // stuntTime and pays nothing.
    flags &= ~TF_STUNT_FAILED;
    car->stuntSpin = Vector4{};
    car->groundedTime += g_iDeltaTimeMS;
    car->groundedScale = 1.0f;
}

// Only leaves a request; the speed is matched in the next step that has all wheels on the ground.
void CarA_ResyncWheelSpeed(CarA* car) { car->transmissionFlags |= TF_RESYNC; }
