// car_control.cpp -- the car's two control models: the player's pedals and
// stick become engine speed, wheel speed, gear and steering each frame, with
// the brake lights and the shift sounds that go with them.
#include <algorithm>
#include <cmath>

#include "car_drive.h"
#include "car_drive_local.h"
#include "math3d.h"
#include "time_handler.h"
#include "volumes.h"

using namespace car_drive;

// Turns a player's pedals, stick and buttons into engine speed, wheel speed, gear index and steer
// angle for one car. The two control functions are alternatives: each calls Resolve first and does
// nothing without a player. They share rpm and gradeOrReverse, tied through Ratio: drag works on
// gradeOrReverse and rpm is derived from it, while throttle torque works on rpm and gradeOrReverse
// follows. Both set g_pSourcePlayer before they ask for torque and clear it at the end.
// CarA_PortMode2Reverse edits the player's input, so it has to run before the mode 2 control that
// reads it.
const CarAMode2Tuning g_carAMode2Tuning = {0.0f, 0.0f, 1.0f, 0.0f};

namespace {

// Braking and Coasting both slow the wheels by the chosen decel and differ only in the brake
// lights; None skips the slowing and puts the lights out.
enum class Mode { None, Braking, Coasting };

/** What a model reads: the car's record, engine and acceleration, and its player. */
struct Driven {
    const CarAInfo* info;
    Player* player;
    const CarAEngine* engine;
    const CarAAccel* accel;
};

/** No player when the car lacks any of them. */
Driven Resolve(const CarA* car)
{
    Driven d{Info(car), PlayerOf(car), nullptr, nullptr};
    d.engine = d.info ? Engine(d.info) : nullptr;
    d.accel = d.info ? Accel(d.info) : nullptr;
    // Callers test only the player, so clearing it here also guards their reads of info, engine
    // and accel.
    if (!d.engine || !d.accel)
        d.player = nullptr;
    return d;
}

// Has to follow a change of gradeOrReverse or of the gear index, or the gear checks would judge a
// stale rpm. A wheel speed of 50 at a ratio of 0.01 gives 5000 rpm; the ratio must not be zero.
void Recompute(CarA* car, const CarAInfo* info) { car->rpm = car->gradeOrReverse / Ratio(car, info); }

// Drops at most one gear per call and stops at index 1. A negative rpm also lies below a positive
// threshold, so a car rolling backwards works its way down one gear per call.
void DownshiftCheck(CarA* car, const CarAInfo* info, bool sound)
{
    if (car->rpm < info->downshiftRpm && car->curveTableIdx >= 2) {
        car->curveTableIdx--;
        Recompute(car, info);
        if (sound)
            CarA_Mode2ShiftSound(car);
    }
}

// Climbs at most one gear per call. The last usable index is numGears - 1: with five gears, index
// 4 stays where it is.
void UpshiftCheck(CarA* car, const CarAInfo* info)
{
    if (car->rpm > info->upshiftRpm && car->curveTableIdx + 1u < info->numGears) {
        car->curveTableIdx++;
        Recompute(car, info);
    }
}

// The flag is set even when the record has no set 3. Callers test that flag first, so the set is
// started once and not again every frame.
void LightsOn(CarA* car, const CarAInfo* info)
{
    car->transmissionFlags |= TF_BRAKE_LIGHTS;
    if (info->numSlaves > 3)
        StartSet(car, info, 3);
}

void LightsOff(CarA* car)
{
    car->transmissionFlags &= ~TF_BRAKE_LIGHTS;
    MotionState_ReleaseSlavesByType(&car->motionState, 3);
}

void SetHandbrake(CarA* car, const Player* p)
{
    if (p->button15)
        car->transmissionFlags |= TF_HANDBRAKE;
    else
        car->transmissionFlags &= ~TF_HANDBRAKE;
}

f32 RpmLimit(const CarA* car, const CarAInfo* info)
{
    return car->transmissionFlags & TF_TURBO ? info->maxRpm * info->turboRpmScale : info->maxRpm;
}

/** The wheel speed moves toward zero by |decel| x dt without passing it. */
void TowardZero(f32& g, f32 decel, f32 dt)
{
    // decel has to be zero or negative, since the sign is turned for each direction; a positive
    // one would speed the wheels up. With a speed of 2, a decel of -255 and a dt of 1/60, the sum
    // is -2.25 and the clamp makes it 0.
    if (g > 0.0f) {
        g += decel * dt;
        if (g < 0.0f)
            g = 0.0f;
    } else {
        g -= decel * dt;
        if (g > 0.0f)
            g = 0.0f;
    }
}

void Mode2Unload(CarA* car) { car->transmissionFlags &= ~TF_LOADED; }

// Loading works anywhere; TF_LOAD_ZONE only records whether the car stood in an enabled zone with
// a nonzero first data byte. It is cleared first so that an earlier zone does not linger, and
// Mode2Unload leaves it as it is.
void Mode2Load(CarA* car)
{
    car->transmissionFlags &= ~TF_LOAD_ZONE;
    Vector4 pos = car->base.pos();
    const s32 cell = VolumeManager_GetVolumeCellIndex(&pos);
    const u32 n = VolumeManager_GetNumVolumesOfTypeByCell(s32(VOLUME_CREATURE), cell);
    for (u32 i = 0; i < n; i++) {
        auto* v = Port_Resolve<WorldVolume>(VolumeManager_GetVolumeTypeByIndexByCell(s32(VOLUME_CREATURE), s32(i), cell));
        if (!v || v->enabled != 1 || !IsPointWithinVolume(&pos, v, nullptr))
            continue;
        // A zone without its record is no load zone.
        const u8* data = Part<u8>(v, v->data);
        if (data && *data) {
            car->transmissionFlags |= TF_LOAD_ZONE;
            break;
        }
    }
    car->transmissionFlags |= TF_LOADED;
}

void Mode2Coast(CarA* car, const CarAInfo* info, const CarAAccel* accel, f32 dt)
{
    // With no wheel on the ground nothing slows the wheels, so both speeds are held.
    if (car->numWheelsGrounded == 0)
        return;
    const f32 d = 255.0f * accel->engineBrake * accel->brakeDecel;
    const f32 s = car->base.axis(2).y;
    f32& g = car->gradeOrReverse;
    if (g > 0.0f) {
        // Slope can only add drag. Rolling forward and uphill at s = 0.1 costs 16 more per second
        // on top of d, while downhill leaves plain d. The other branch mirrors this for a car
        // rolling backwards uphill.
        g += (s > 0.0f ? -d - 160.0f * s : -d) * dt;
        if (g < 0.0f)
            g = 0.0f;
    } else {
        g -= (s < 0.0f ? 160.0f * s - d : -d) * dt;
        if (g > 0.0f)
            g = 0.0f;
    }
    Recompute(car, info);
    DownshiftCheck(car, info, true);
}

/** The push of an upshift: a short shove forward and down from behind the car. */
void ShiftKick(CarA* car)
{
    const Vector4& f = car->base.axis(2);
    const Vector4& u = car->base.axis(1);
    // The impulse is described as a contact: the normal points forward and slightly down, and the
    // point velocity runs against it, at a spot 8 behind and 3 below the car's position.
    const Vector4 d = cv::Sub(f, cv::Scale(u, 0.2f));
    const Vector4 n = cv::Unit(d);
    Vector4 pos = cv::Mad(cv::Mad(car->base.pos(), f, -8.0f), u, -3.0f);
    const Vector4 pointVel = cv::Scale(d, -10.0f);
    CarA_ProcessImpulse(&car->base, &n, &pos, &pointVel, 1.0f);
}

} // namespace

void CarA_Mode2ShiftSound(CarA* car)
{
    const CarAInfo* info = Info(car);
    if (!info || !info->numShiftSounds)
        return;
    const u32* ids = Part<u32>(info, info->shiftSounds.v, info->numShiftSounds);
    // The count is limited before the cast so that a huge unsigned value cannot turn negative. The
    // drawn index is still checked against the count, and a bad one plays nothing.
    const s32 k = RandomAdd_s32(0, s32(std::min<u32>(info->numShiftSounds, 0x7FFFFFFF)));
    if (!ids || k < 0 || u32(k) >= info->numShiftSounds)
        return;
    StartSequence(ids[k], car->base.pos(), car->base.quat, car->base.vel);
}

// Works in stages: the pedals pick a mode and a decel, then torque is applied, then drag and
// lights, and steering comes last. Only one of torque and drag acts in a frame.
void CarA_PreMove_Control_FK(CarA* car)
{
    const auto [info, p, engine, accel] = Resolve(car);
    if (!p)
        return;
    const f32 dt = g_fDeltaTimeSec;
    f32& g = car->gradeOrReverse;
    f32 decel = -accel->brakeDecel;
    Mode mode = Mode::Coasting;
    bool reversing = false, throttling = false;
    SetHandbrake(car, p);

    // While this returns true the pedals are ignored: no torque, no drag, and the steering target
    // further down is zero.
    if (CarA_DoFreeStyleStunts(car)) {
        mode = Mode::None;
    } else if (p->throttle) {
        // A slight backward roll still counts as driving off, because the fabs on rpm below turns
        // it forward. From -2 downwards, or with the brake also pressed, the throttle slows the
        // wheels instead.
        if (p->brake == 0 && g > -2.0f) {
            // At the limit the throttle gives no push; the wheels lose a tenth of their speed per
            // second and then a weak engine drag, 51 per second for an engineBrake of 1.
            if (car->rpm >= RpmLimit(car, info)) {
                g += g * -0.1f * dt;
                Recompute(car, info);
                DownshiftCheck(car, info, false);
                decel = -accel->engineBrake * 0.2f * 255.0f;
                mode = Mode::Coasting;
            } else {
                mode = Mode::None;
                throttling = true;
            }
        } else {
            car->reverseTimer = 0;
            decel = -f32(p->throttle) * accel->reverseThrottleDecel;
            mode = Mode::Braking;
        }
    } else if (p->brake) {
        if (g < 1.0f) {
            // Reverse engages only after the brake has been held near standstill for longer than
            // reverseDelay. The max keeps a negative time step from wrapping the unsigned timer.
            car->reverseTimer += u32(std::max(0, g_iDeltaTimeMS));
            if (car->reverseTimer > engine->reverseDelay) {
                car->transmissionFlags |= TF_REVERSE;
                reversing = true;
                mode = Mode::None;
            } else {
                mode = Mode::Braking;
            }
        } else {
            car->reverseTimer = 0;
            decel = -f32(p->brake) * accel->brakeDecel;
            mode = Mode::Braking;
        }
    } else {
        const f32 g0 = g;
        g = g0 - 0.1f * g0 * dt;
        Recompute(car, info);
        DownshiftCheck(car, info, true);
        decel = -accel->engineBrake * 0.5f * 255.0f;
        // Fades the drag out near standstill. The factor is 1 at a speed of 20, so there is no
        // jump, 0.5 at 10, and never less than 0.1, so the car does come to rest.
        if (g < 20.0f)
            decel *= std::max(0.1f, 0.05f * g0);
        mode = Mode::Coasting;
    }

    g_pSourcePlayer = p;
    if (reversing) {
        const f32 torque = CarA_Transmission_GetTorqueAtWheels(car);
        car->rpm += -(torque * 0.5f) * f32(p->brake) * dt;
        if (car->rpm < -info->upshiftRpm)
            car->rpm = -info->upshiftRpm;
        DownshiftCheck(car, info, true);
        g = car->rpm * Ratio(car, info);
    } else if (throttling) {
        const f32 a = 0.5f * CarA_Transmission_GetTorqueAtWheels(car);
        const bool turbo = car->transmissionFlags & TF_TURBO;
        const f32 push = turbo || car->rpm < info->maxRpm ? f32(p->throttle) * a : 0.0f;
        const bool handbrake = car->transmissionFlags & TF_HANDBRAKE;
        const f32 r0 = car->rpm;
        // A handbrake start jumps straight to 6000 rpm. From standstill gripBlend becomes 0 and
        // the next test lifts it to 0.2; from below -1000 rpm it becomes 1 and that test leaves it
        // alone.
        if (handbrake && r0 < 1000.0f) {
            car->rpm = 6000.0f;
            car->gripBlend = r0 < -1000.0f ? 1.0f : 0.0f;
        } else {
            car->rpm = std::fabs(car->rpm + push * dt);
        }
        if (handbrake && car->gripBlend < 0.5f)
            car->gripBlend = 0.2f;
        UpshiftCheck(car, info);
        g = car->rpm * Ratio(car, info);
        const f32 cap = turbo ? engine->maxGrade * info->turboRpmScale : engine->maxGrade;
        if (g > cap)
            g = cap;
    }

    // The lights are switched only when their state has to change, which keeps the slave set from
    // being restarted while the brake is held.
    if (mode != Mode::None) {
        TowardZero(g, decel, dt);
        Recompute(car, info);
        DownshiftCheck(car, info, true);
        if (car->rpm < -info->maxRpm)
            car->rpm = -info->maxRpm;
        const bool lit = car->transmissionFlags & TF_BRAKE_LIGHTS;
        if (lit && mode == Mode::Coasting)
            LightsOff(car);
        else if (!lit && mode == Mode::Braking)
            LightsOn(car, info);
    } else if (car->transmissionFlags & TF_BRAKE_LIGHTS) {
        LightsOff(car);
    }

    // Full lock is 45 degrees, in radians and with the sign opposite to the stick: a stickX of 64
    // gives -22.5 degrees, about -0.393.
    f32 target = CarA_DoFreeStyleStunts(car) ? 0.0f : f32(p->stickX) * 0.0078125f * -45.0f * 0.017453292f;
    if (car->slaveWeaponRpm[1] <= 9999)
        target *= 0.5f;
    // The angle moves by at most this much per frame, and the min and max stop it at the target
    // instead of swinging past.
    const f32 step = engine->steerRate * dt;
    if (car->steerAngle < target)
        car->steerAngle = std::min(target, car->steerAngle + step);
    else if (car->steerAngle > target)
        car->steerAngle = std::max(target, car->steerAngle - step);
    g_pSourcePlayer = nullptr;
}

void CarA_PreMove_Control_Mode2(CarA* car)
{
    const auto [info, p, engine, accel] = Resolve(car);
    if (!p)
        return;
    const f32 dt = g_fDeltaTimeSec;
    f32& g = car->gradeOrReverse;
    const u8 gas = p->throttle, brake = p->brake, back = p->button14;

    // The comparison is squared, so this is a speed below 30. Only then can the button toggle the
    // load, once for each call that sees the bit; at higher speed a loaded car is unloaded by
    // itself.
    if (cv::LenSq(car->base.vel) < 900.0f) {
        if (p->buttonsHeld & 1u) {
            if (car->transmissionFlags & TF_LOADED)
                Mode2Unload(car);
            else
                Mode2Load(car);
        }
    } else if (car->transmissionFlags & TF_LOADED) {
        Mode2Unload(car);
    }

    g_pSourcePlayer = p;
    SetHandbrake(car, p);
    // button14 wins over brake and throttle; while it is down the brake only decides the lights.
    if (back) {
        const f32 torque = CarA_Transmission_GetTorqueAtWheels(car);
        car->rpm = -std::fabs(car->rpm) - torque * 0.5f * f32(back) * dt;
        if (car->rpm < -info->upshiftRpm)
            car->rpm = -info->upshiftRpm;
        if (car->rpm < info->downshiftRpm && car->curveTableIdx >= 2) {
            car->curveTableIdx--;
            Recompute(car, info);
            CarA_Mode2ShiftSound(car);
            g = Ratio(car, info) * car->rpm;
        }
        const bool lit = car->transmissionFlags & TF_BRAKE_LIGHTS;
        if (lit && !brake)
            LightsOff(car);
        else if (!lit && brake)
            LightsOn(car, info);
    } else if (brake) {
        // Braking ends at zero from either side, so the brake alone cannot drive the car backwards
        // in this mode.
        if (g > 0.0f) {
            g -= accel->brakeDecel * dt * f32(brake);
            if (g < 0.0f)
                g = 0.0f;
        } else {
            g += accel->reverseThrottleDecel * dt * f32(brake);
            if (g > 0.0f)
                g = 0.0f;
        }
        Recompute(car, info);
        DownshiftCheck(car, info, true);
        if (!(car->transmissionFlags & TF_BRAKE_LIGHTS))
            LightsOn(car, info);
    } else {
        bool coast = gas == 0;
        if (gas) {
            f32 push = 0.0f;
            if (car->rpm >= RpmLimit(car, info))
                coast = true;
            else
                push = f32(gas) * CarA_Transmission_GetTorqueAtWheels(car);
            // fabs makes the engine run forward as soon as the throttle is pressed, even out of a
            // negative rpm.
            car->rpm = std::fabs(car->rpm + push * dt);
            if (car->rpm > info->upshiftRpm && car->curveTableIdx + 1u < info->numGears) {
                car->curveTableIdx++;
                Recompute(car, info);
                ShiftKick(car);
            }
            g = Ratio(car, info) * car->rpm;
        }
        // Comes after the wheel speed was taken from rpm, because at the rev limit Mode2Coast has
        // to lower that fresh value.
        if (coast)
            Mode2Coast(car, info, accel, dt);
        if (car->transmissionFlags & TF_BRAKE_LIGHTS)
            LightsOff(car);
    }
    if (car->rpm < -info->maxRpm)
        car->rpm = -info->maxRpm;

    const f32 v = cv::Dot(car->base.axis(2), car->base.vel);
    // Steering weakens with forward speed: full up to 30, half at 105, none from 180. Driving
    // backwards keeps it full.
    const f32 k = std::clamp((180.0f - v) * 0.006666667f, 0.0f, 1.0f);
    f32 steer = k * f32(p->stickX) * 0.0078125f * -0.7853982f;
    if (car->transmissionFlags & TF_CRASH_STEER) {
        // CarA_DynamicCollideImpact resets lowSpeedFlag to 0, so steering stays locked straight
        // after a hit until the value passes 99; the flag is then dropped.
        if (car->lowSpeedFlag <= 99)
            steer = 0.0f;
        else
            car->transmissionFlags &= ~TF_CRASH_STEER;
    }
    car->steerAngle = steer;
    if (g > engine->maxGrade)
        g = engine->maxGrade;
    g_pSourcePlayer = nullptr;
}

// Lets one pedal both brake and reverse when keys[4] is unbound. Above a wheel speed of 1 the
// brake only brakes; below it the value is copied to button14, which mode 2 reads as reverse. The
// brake value itself stays, so the lights remain on.
void CarA_PortMode2Reverse(Player* player)
{
    Thing* t = player ? player->vehicle.get() : nullptr;
    if (!t || t->type != u32(THING_CAR))
        return;
    const CarA* car = reinterpret_cast<const CarA*>(t);
    if (car->driveMode == 2 && player->keys[4] == KEY_UNBOUND && player->brake != 0 && car->gradeOrReverse < 1.0f)
        player->button14 = player->brake;
}
