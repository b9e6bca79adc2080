// debris.cpp -- the flying pieces of pool 6: a ballistic path worked out in
// macro steps that grow with the distance to the nearest camera, one terrain
// ray and at most one bounce per step, the frames between only sliding the
// drawn position toward the step's end.
#include <cmath>

#include "collision.h"
#include "components.h"
#include "data_span.h"
#include "event_seq.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "frame_time_scope.h"
#include "time_handler.h"

namespace {

constexpr u32 DEBRIS_FLAG_AT_REST = 0x1;
constexpr u32 DEBRIS_FLAG_MADE = 0x1000000;
constexpr f32 kNearDist = 60.0f;  // steps are one frame this close to a camera
constexpr f32 kFarDist = 900.0f;  // and the longest step from here on
constexpr f32 kLongStepMs = 500.0f;
constexpr f32 kJitterMs = 50.0f;
constexpr f32 kRestSpeedSq = 1.0f;
constexpr f32 kVerticalSq = 2e-05f;
constexpr f32 kDegToRad = 0.017453292f;

// The cast relies on the Thing being the first member of Debris.
Debris* D(Thing* thing) { return reinterpret_cast<Debris*>(thing); }

// Both helpers work on x, y and z and pass through the w of their first argument, so a scaled
// velocity cannot disturb a position's w.
Vector4 Scaled(const Vector4& v, f32 s) { return {v.x * s, v.y * s, v.z * s, v.w}; }
Vector4 Add(const Vector4& a, const Vector4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }
f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

} // namespace

// Returns the step in milliseconds and writes to timer the time until the next step. Beyond
// kFarDist the two can differ, since the timer alone gets the jitter.
f32 Thing_MacroStepLength(const Vector4& pos, s32 frameMs, s32* timer)
{
    const f32 dist = std::sqrt(Gfx_GetMinCameraDistSquared(&pos));
    f32 step;
    if (dist > kFarDist) {
        *timer = RandomAdd_s32(s32(kLongStepMs), s32(kJitterMs));
        step = kLongStepMs;
    } else {
        // Linear between the two distances: at 480 the fraction is 420 / 840, giving 250 ms before
        // jitter. Closer than kNearDist it turns negative, and the frame-length floor below
        // catches that. The finite test has to precede the cast, as converting a NaN to an integer
        // is undefined.
        step = (dist - kNearDist) / (kFarDist - kNearDist) * kLongStepMs + RandomAdd(0.0f, kJitterMs);
        // A thing whose place is not a number takes the shortest step.
        if (!std::isfinite(step))
            step = 0.0f;
        *timer = s32(step);
    }
    if (*timer < frameMs) {
        *timer = frameMs;
        step = f32(frameMs);
    }
    return step;
}

Thing* Debris_FlyOff(const Vector4& pos, const Quaternion& quat, const Vector4& vel, const DebrisFlyOff& part)
{
    EventSeq_Play(part.debris, pos, quat, vel);
    DebrisPartParams p{};
    p.pos = pos;
    p.quat = quat;
    RandomNumberGenerator_GetRandomVector(&p.spinAxis);
    // The w of spinAxis carries the turn rate in radians per second, set after the random vector
    // so that the call cannot overwrite it.
    p.spinAxis.w = RandomAdd(100.0f, 1260.0f) * kDegToRad;
    p.vel = vel;
    p.gravity = -50.0f;
    p.geometry = part.geom.v;
    p.life = 3000;
    p.mass = 1.0f;
    p.moves = 1;
    Thing* piece = ThingManager_VORDA_CreateThing(THING_DEBRIS_PIECE, &p);
    // Without a piece there is no list to hang the emitter on, so both cases end here, and the
    // caller may receive null.
    if (!piece || !part.slaveInfo)
        return piece;
    EmitterParams e{};
    if (part.slavePos)
        e.pos = *part.slavePos;
    e.quat = Quaternion{0, 0, 0, 1};
    e.emitter = part.slaveInfo.v;
    if (Thing* emitter = ThingManager_VORDA_CreateSlave(THING_EMITTER, &e, SLAVE_TAG_SHARED)) {
        emitter->slaveTag = SLAVE_TAG_SHARED;
        ThingManagerList_Append(&piece->slaves, emitter);
    }
    return piece;
}

s32 Debris_Init(Thing* thing, void* params)
{
    Debris* d = D(thing);
    auto* p = static_cast<DebrisPartParams*>(params);
    Thing_Init(thing, params);
    if (!p)
        return 1;
    d->geometry = p->geometry;
    d->spinAxis = p->spinAxis;
    thing->quat = p->quat;
    thing->vel = p->vel;
    p->pos.w = 1.0f;
    thing->pos() = p->pos;
    d->macroPos = p->pos;
    // A timer of -1 makes the first Debris_Move start a macro step at once; macroPos equals the
    // position, so its snap moves nothing.
    d->macroTime = -1;
    d->macroVel = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    d->life = p->life;
    d->gravity = p->gravity;
    d->mass = p->mass;
    thing->collisionType = THING_COLLIDE_RAY;
    // With this flag Debris_MacroStep returns before it computes a path, so macroVel keeps its
    // zero and the piece turns in place.
    if (!p->moves)
        thing->flags |= THING_FLAG_DEAD;
    thing->flags |= DEBRIS_FLAG_MADE;
    if (const Geometry* g = DataSpan_At<Geometry>(DataSpan{}, d->geometry, 1))
        thing->radius = g->bboxMin.w;
    return 1;
}

void Debris_MacroStep(Debris* d, f32 step)
{
    Thing& t = d->base;
    if (t.flags & DEBRIS_FLAG_AT_REST) {
        d->macroVel = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    const FrameTimeScope saved;
    TimeHandler_SetTimeElapsedSec_f32(step);
    // Gravity is applied once for the whole step, before the path is traced: at -50 a step of 0.25
    // s takes 12.5 off vel.y.
    t.vel.y += d->gravity * step;
    if (t.flags & THING_FLAG_DEAD)
        return;
    Vector4 start = t.pos();
    Vector4 end;
    f32 hitT = step;
    CollisionInfo hit{};
    if (RayHitsTerrain_Aux3(&start, &t.vel, &hitT, &hit)) {
        // The hit time is taken as a fraction of the step: the bounce point
        // then lies short of the surface and the step keeps its length.
        end = Add(start, Scaled(t.vel, hitT * step));
        const Vector4& n = hit.normal;
        // Mirrors the velocity about a unit normal, then halves it. For velocity (4, -10, 0) and
        // normal (0, 1, 0), vn is -20 and the result is (2, 5, 0).
        const f32 vn = 2.0f * Dot3(t.vel, n);
        t.vel = Vector4{(t.vel.x - vn * n.x) * 0.5f, (t.vel.y - vn * n.y) * 0.5f, (t.vel.z - vn * n.z) * 0.5f, t.vel.w};
        end = Add(end, Scaled(t.vel, (1.0f - hitT) * step));
        // end is already computed, so the piece still glides through this step; the flag stops it
        // from the next one.
        if (Dot3(t.vel, t.vel) < kRestSpeedSq) {
            t.flags |= DEBRIS_FLAG_AT_REST;
            d->spinAxis.w = 0.0f;
            t.vel = Vector4{0.0f, 0.0f, 0.0f, t.vel.w};
        } else if (t.vel.x * t.vel.x + t.vel.z * t.vel.z > kVerticalSq) {
            const f32 rate = d->spinAxis.w;
            RandomNumberGenerator_GetRandomVector(&d->spinAxis);
            d->spinAxis.w = rate;
        } else {
            d->spinAxis.w = 0.0f;
        }
    } else {
        end = Add(start, Scaled(t.vel, step));
    }
    end.w = 1.0f;
    d->macroPos = end;
    // Dividing by the timer rather than by step brings the glide to end just as the timer runs
    // out. For example, 5 units over 250 ms become 20 units per second. Thing_MacroStepLength must
    // therefore have set macroTime first.
    const f32 perMs = d->macroTime > 0 ? 1000.0f / f32(d->macroTime) : 0.0f;
    d->macroVel = Vector4{(end.x - start.x) * perMs, (end.y - start.y) * perMs, (end.z - start.z) * perMs, 0.0f};
}

s32 Debris_Move(Thing* thing)
{
    Debris* d = D(thing);
    const s32 frameMs = g_iDeltaTimeMS;
    if (d->macroTime <= 0) {
        // Snapping to the end of the last step clears the rounding error gathered by the slides.
        thing->pos() = d->macroPos;
        const f32 step = Thing_MacroStepLength(thing->pos(), frameMs, &d->macroTime);
        Debris_MacroStep(d, step * 0.001f);
    }
    // The slide is cut to the time left, so it cannot overshoot macroPos: with 10 ms left in a 16
    // ms frame, it covers 10 ms.
    const s32 slide = d->macroTime < frameMs ? d->macroTime : frameMs;
    thing->pos() = Add(thing->pos(), Scaled(d->macroVel, f32(slide) * 0.001f));
    thing->pos().w = 1.0f;
    Quaternion turn, spun;
    GenerateQuaternion(&d->spinAxis, &turn, d->spinAxis.w * g_fDeltaTimeSec);
    QuaternionMult(&thing->quat, &turn, &spun);
    thing->quat = spun;
    d->macroTime -= frameMs;
    // Tested before the subtraction, so the piece lives through the frame that takes life below
    // zero. At 16 ms a frame, a life of 3000 reaches -8 on call 188 and call 189 releases it.
    if (d->life < 0) {
        Thing_Release(thing);
        return 0;
    }
    d->life -= frameMs;
    // Debris_Draw reads these rows, so they are rebuilt after the turn.
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    return 1;
}

void Debris_Draw(Thing* thing)
{
    const Debris* d = D(thing);
    if (!d->geometry)
        return;
    if (thing->flags & THING_FLAG_SLAVE)
        Gfx_DrawGeometry(d->geometry, &thing->mtxRows);
    else
        Gfx_DrawGeometry_MatrixNotCached(d->geometry, &thing->mtxRows);
}

f32 Debris_GetMass(Thing* thing) { return D(thing)->mass; }
