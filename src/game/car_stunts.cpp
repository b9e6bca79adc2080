// car_stunts.cpp -- freestyle stunts in the air and their failure, the push a
// blast gives a car, and the car's timed slave weapons.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "car_drive.h"
#include "car_drive_local.h"
#include "component_watch.h"
#include "data_gen.h"
#include "math3d.h"
#include "time_handler.h"

using namespace car_drive;

namespace {

// Weapon i starts its slaves under type 240 + i. The eight weapons thus use 240 to 247, which fits
// a u8, and one can be released without touching the others.
constexpr u8 SLAVE_WEAPON_TAG = 240;
constexpr u32 SLAVE_WEAPONS = 8;

/** World vector `v` taken into the car's axes, divided by the inverse inertia's diagonal, and back. */
Vector4 MomentumOf(const CarA* car, const Vector4& v)
{
    Vector4 l;
    InverseXformVecOrientation(&car->base.mtxRows, &v, &l);
    const Matrix4& inv = car->inverseBodyInertia;
    // An axis that cannot turn takes no momentum.
    const f32 d[3] = {inv.m[0], inv.m[5], inv.m[10]};
    f32* c[3] = {&l.x, &l.y, &l.z};
    for (u32 i = 0; i < 3; i++)
        *c[i] = d[i] != 0.0f ? *c[i] / d[i] : 0.0f;
    Vector4 out;
    XformVecOrientation(&car->base.mtxRows, &l, &out);
    return out;
}

/** The car's velocity without its vertical part, as stunt effects leave it. */
Vector4 FlatVelocity(const CarA* car) { return Vector4{car->base.vel.x, 0.0f, car->base.vel.z, 0.0f}; }

SlaveList* WeaponList(const CarAInfo* info, u32 i)
{
    // The set is read as a SlaveList beginning at its count field, so that field and what follows
    // it must keep the layout SlaveList expects.
    const CarASlaveSet* sets = Part<CarASlaveSet>(info, info->slaveWeapons.v, info->numSlaveWeapons);
    return sets ? reinterpret_cast<SlaveList*>(const_cast<u32*>(&sets[i].count)) : nullptr;
}

} // namespace

// Changes nothing on the car, so the suspension code can also call it to hold back self-righting
// while a stunt is being steered.
s8 CarA_DoFreeStyleStunts(CarA* car)
{
    const Player* p = PlayerOf(car);
    const CarAInfo* info = Info(car);
    const CarAStuntInfo* stunt = info ? Stunt(info) : nullptr;
    if (!p || !stunt || !Player_IsHuman(p))
        return 0;
    const bool asked = p->button10 || p->button1A || std::abs(s32(p->stickX)) >= 64 || std::abs(s32(p->stickY)) >= 64;
    // Both time counters must pass the same delay. A blast or an earlier failure blocks stunts
    // until the landing code in car_suspension.cpp clears its flag.
    return asked && car->airTime > stunt->startDelay && car->lowSpeedFlag > stunt->startDelay &&
           !(car->transmissionFlags & (TF_STUNT_IMPULSE | TF_STUNT_FAILED));
}

// Builds a turn rate in world axes from stick and buttons, limits it and applies it to the car's
// orientation. outQ is written only when the result is 1; on 0 the caller must not read it.
s32 CarA_StuntsGetNewOrientation(CarA* car, Quaternion* outQ, f32 t)
{
    if (!CarA_DoFreeStyleStunts(car)) {
        car->stuntAxis = 0;
        return 0;
    }
    Player* p = PlayerOf(car);
    const CarAStuntInfo* stunt = Stunt(Info(car));
    // The turn builds up over maxTime: with a delay of 200, a maxTime of 300 and an airTime of 350
    // the ramp is 0.5. The check above guarantees that airTime is past the delay.
    const f32 ramp =
        stunt->maxTime > 0.0f ? std::min(1.0f, f32(car->airTime - stunt->startDelay) / stunt->maxTime) : 1.0f;

    Vector4 w{};
    u8 axis = 0;
    f32 rate = 0.0f;
    // Sideways stick wins over the other direction. Deflections from 64 to 100 pass the request
    // check but give no stick turn.
    if (std::abs(s32(p->stickX)) > 100) {
        axis = 1;
        rate = p->stickX > 0 ? -stunt->pitchRate : stunt->pitchRate;
    } else if (std::abs(s32(p->stickY)) > 100) {
        axis = 2;
        rate = p->stickY > 0 ? stunt->rollRate : -stunt->rollRate;
    }
    // The axis is captured only when the stick's choice changes. Reading it anew each frame would
    // let the car's own rotation drag the axis along.
    if (axis && car->stuntAxis != axis)
        car->stuntAxisVec = car->base.axis(axis == 1 ? 1 : 0);
    car->stuntAxis = axis;
    if (axis)
        w = cv::Scale(car->stuntAxisVec, rate);
    f32 spin = 0.0f;
    if (p->button10)
        spin = -stunt->spinRate;
    if (p->button1A)
        spin += stunt->spinRate;
    w = cv::Mad(w, car->base.axis(2), spin);
    const bool key = p->button10 || p->button1A;
    // The flag keeps repeated calls from adding the same frame's score again until it is cleared.
    if (!(car->transmissionFlags & TF_STUNT_COUNTED)) {
        car->transmissionFlags |= TF_STUNT_COUNTED;
        const f32 a1 = axis == 1 ? 1.0f : 0.0f, a2 = axis == 2 ? 1.0f : 0.0f, k = key ? 1.0f : 0.0f;
        car->stuntTime += g_fDeltaTimeSec * (a1 * stunt->rollScore * stunt->rollRate +
                                             a2 * stunt->pitchScore * stunt->pitchRate +
                                             k * stunt->spinScore * stunt->spinRate);
    }

    // Stick and button turns add up, so their sum is cut to the mean of two rates, keeping its
    // direction: rates 4 and 6 limit it to 5.
    const f32 cap = (stunt->pitchRate + stunt->spinRate) * 0.5f;
    f32 m = std::sqrt(cv::LenSq(w));
    if (m > cap) {
        w = cv::Scale(w, cap / m);
        m = std::sqrt(cv::LenSq(w));
    }
    // Slow turns are dropped, which also keeps the division by m away from zero.
    if (!(m > 1.6f))
        return 0;
    const Vector4 dir = cv::Scale(w, 1.0f / m);
    Quaternion q;
    GenerateQuaternion(&dir, &q, ramp * t * m);
    QuaternionMult(&q, &car->base.quat, outQ);
    // Momentum is replaced, not added to, so it matches the stunt's turn rate however often this
    // runs.
    car->angularMomentum = MomentumOf(car, w);
    car->stuntSpin.x += t * m * 3.0f;
    if (car->stuntTime > stunt->minFailTime) {
        std::snprintf(p->stuntScoreBuf, sizeof p->stuntScoreBuf, "Points +%d", Port_FloatToInt<s32>(car->stuntTime));
        p->stuntScoreText.v = H(p->stuntScoreBuf);
        car->stuntScoreMessage = H(&p->stuntScoreText);
    }
    return 1;
}

void CarA_StuntFail(CarA* car)
{
    const CarAInfo* info = Info(car);
    const CarAStuntInfo* stunt = info ? Stunt(info) : nullptr;
    if (stunt && car->stuntTime > stunt->minFailTime) {
        if (stunt->failMessage) {
            car->stuntMessage = stunt->failMessage;
        } else {
            std::snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "Stunt Failed");
            car->stuntMessage = H(&g_stuntLossString);
        }
        if (info->numSlaves > 10)
            StartSet(car, info, 10);
        // The whole-number value can fall back to the minimum, so it is tested again before it
        // picks an entry.
        const u32 t = Port_FloatToInt<u32>(car->stuntTime);
        const u32 n = stunt->numFailThings;
        const u32* things = n ? Part<u32>(stunt, stunt->failThings.v, n) : nullptr;
        if (things && f32(t) > stunt->minFailTime) {
            const f32 span = stunt->maxFailTime - stunt->minFailTime;
            // With limits 50 and 250, a score of 150 gives the fraction 0.5. An empty range picks
            // the first entry.
            const u32 k = span > 0.0f ? ScaledIndex(n, (f32(t) - stunt->minFailTime) / span) : 0;
            StartSequence(things[k], car->base.pos(), car->base.quat, FlatVelocity(car));
        }
    }
    car->transmissionFlags |= TF_STUNT_FAILED;
    car->stuntTime = 0.0f;
    car->stuntSpin = Vector4{};
}

// Both inputs are in the car's own axes. The angular one is a turn rate, made into momentum by
// dividing by the inverse inertia before both are rotated into the world and added.
void CarA_StuntImpulse(CarA* car, const Vector4* linear, const Vector4* angular)
{
    WatchCall("CarA_StuntImpulse", {Port_FloatToInt<s64>(angular->y)});
    const Matrix4& inv = car->inverseBodyInertia;
    const f32 d[3] = {inv.m[0], inv.m[5], inv.m[10]};
    // An axis that cannot turn takes no momentum.
    const Vector4 a{d[0] != 0.0f ? angular->x / d[0] : 0.0f, d[1] != 0.0f ? angular->y / d[1] : 0.0f,
                    d[2] != 0.0f ? angular->z / d[2] : 0.0f, 0.0f};
    Vector4 lin, ang;
    XformVecOrientation(&car->base.mtxRows, linear, &lin);
    XformVecOrientation(&car->base.mtxRows, &a, &ang);
    // While this flag is set, the airborne code applies neither its damping nor its self-righting,
    // so the blast's spin lasts.
    car->transmissionFlags |= TF_STUNT_IMPULSE;
    car->base.vel = cv::Add(car->base.vel, lin);
    car->angularMomentum = cv::Add(car->angularMomentum, ang);
    const CarAInfo* info = Info(car);
    if (info && info->numSlaves > 4)
        StartSet(car, info, 4);
}

void CarA_SlaveWeaponHeartbeat(CarA* car)
{
    const CarAInfo* info = Info(car);
    if (!info)
        return;
    const u32 n = std::min(info->numSlaveWeapons, SLAVE_WEAPONS);
    for (u32 i = 0; i < n; i++) {
        s32& timer = car->slaveWeaponRpm[i];
        if (timer >= kSlaveWeaponIdle)
            continue;
        // The list runs at the timer's value before this frame's time is added, so a timer set to
        // 0 is handled at time 0 first.
        if (SlaveList* list = WeaponList(info, i))
            MotionState_InitSlavesTimed(&car->motionState, list, u8(SLAVE_WEAPON_TAG + i), f32(timer));
        ThingManagerList_RemoveReleasedThings(&car->motionState.slaves);
        timer += g_iDeltaTimeMS;
    }
}

void CarA_SlaveWeaponStop(CarA* car, s32 weapon)
{
    WatchCall("CarA_SlaveWeaponStop", {weapon});
    if (weapon < 0 || u32(weapon) >= SLAVE_WEAPONS)
        return;
    car->slaveWeaponRpm[weapon] = kSlaveWeaponStopped;
    // The tag must match the one the heartbeat starts slaves with.
    MotionState_ReleaseSlavesByType(&car->motionState, u8(SLAVE_WEAPON_TAG + weapon));
    ThingManagerList_RemoveReleasedThings(&car->motionState.slaves);
}
