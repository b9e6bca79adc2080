// drone.cpp -- the drone: a four-point vehicle on suspension rays that slides
// with tyre-like friction while it settles, and once it stands on all four
// points is steered and pushed by the stick of the player bound to it.
#include "drone.h"

#include <cmath>
#include <cstring>

#include "camera.h"
#include "car_drive.h"
#include "collision.h"
#include "collision_vec.h"
#include "data_pack.h"
#include "data_span.h"
#include "destructible.h"
#include "game_main.h"
#include "math3d.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

using cv::Add;
using cv::Cross;
using cv::Dot;
using cv::Scale;
using cv::Sub;

Drone* D(Thing* t) { return reinterpret_cast<Drone*>(t); }
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

constexpr f32 kCameraValues[5] = {75.0f, 20.0f, 5.0f, 40.0f, 20.0f};
// Suspension points in the drone's own axes; w is 1 so that the transform also applies the
// position. Their order matches the suspension array.
constexpr Vector4 kWheels[4] = {{-3.39446f, -0.48041f, -4.52368f, 1.0f},
                                {3.39446f, -0.48041f, -4.52368f, 1.0f},
                                {-3.39446f, -0.48041f, 5.61668f, 1.0f},
                                {3.39446f, -0.48041f, 5.61668f, 1.0f}};
constexpr f32 kRayLift = 2.0f;   // the ray starts this far above the contact point
constexpr f32 kRayLength = 5.0f;
constexpr f32 kRestLength = 4.0f; // a hit this far down is compression 0
constexpr f32 kSpring = 700.0f;
constexpr f32 kDamper = 100.0f;
constexpr f32 kFriction = 2.1f;
constexpr f32 kDriveSideSpeed = 2.0f; // below these the settling drone starts driving
constexpr f32 kDriveSpin = 5.0f;
constexpr f32 kTurnRate = 10.0f;
constexpr f32 kPush = 12.1f;
constexpr f32 kTopSpeed = 100.0f;

static_assert(sizeof(ThingPools::drone) / sizeof(Drone) == 1, "one oriented box serves the one drone slot");
// The box the common collision operations build for the drone: its own
// release (the thing's) hands nothing back, so it is not taken from the holder.
CollisionOBox s_droneBox;

f32 InverseAxis(f32 v) { return v != 0.0f && std::isfinite(v) ? 1.0f / v : 0.0f; }

// A type other than 0, or a box that cannot be read, gives 1 on each axis. Otherwise the maximum
// corner serves as half extents: factor 1, mass 2, y = 1 and z = 2 give 1 / (2 * 5) = 0.1 about x.
Vector4 InverseInertia(const DroneProps* props)
{
    if (props->type != 0)
        return {1.0f, 1.0f, 1.0f, 0.0f};
    const Vector4* box = DataSpan_Word<Vector4>(props, props->box, 3);
    if (!box)
        return {1.0f, 1.0f, 1.0f, 0.0f};
    const f32 x = box[1].x, y = box[1].y, z = box[1].z, m = props->mass;
    return {InverseAxis(props->inertia[0] * m * (y * y + z * z)), InverseAxis(props->inertia[1] * m * (z * z + x * x)),
            InverseAxis(props->inertia[2] * m * (y * y + x * x)), 0.0f};
}

// The drone's start time from its key-frame file; the key frames themselves
// are never followed, so the data goes back to the heap at once.
f32 LoadStartTime()
{
    void* anim = LoadDataChunkFile(DRONE_ANIM_FILE);
    if (!anim)
        return 0.0f;
    const f32 start = Drone_AnimStartTime(anim);
    Deallocate(anim);
    return start;
}

f32 GripOf(u32 material)
{
    const SuspSurface* s = material ? DataSpan_Whole<SuspSurface>(material) : nullptr;
    // Without a readable surface the grip is 1, which leaves the friction force unscaled.
    return s ? s->grip : 1.0f;
}

// The angular velocity from the angular momentum through the inverse inertia in the drone's axes.
void UpdateSpin(PhysicalObject* o)
{
    // Drone_DynamicCollideImpact needs this because it passes angVel to the end event right after
    // changing the momentum.
    const Thing* t = &o->d.base;
    Vector4 local, w;
    InverseXformVecOrientation(&t->mtxRows, &o->angMomentum, &local);
    local = {local.x * o->invInertia.x, local.y * o->invInertia.y, local.z * o->invInertia.z, 0.0f};
    XformVecOrientation(&t->mtxRows, &local, &w);
    o->angVel = {w.x, w.y, w.z, 0.0f};
}

void Friction(Drone* drone, const Vector4& p, const Vector4& n, f32 spring, u32 material)
{
    PhysicalObject* o = &drone->p;
    Thing* t = &o->d.base;
    const Vector4 up = t->axis(1), fwd = t->axis(2);
    const Vector4 r = Sub(p, t->pos());
    // Velocity of the contact point (body velocity plus spin times arm) less the rolling speed
    // along the drone's forward axis. Removing the part along the normal leaves only sliding over
    // the ground.
    Vector4 slip = Sub(Add(t->vel, Cross(o->angVel, r)), Scale(fwd, drone->speed));
    slip = Sub(slip, Scale(n, Dot(slip, n)));
    const f32 m = std::sqrt(Dot(slip, slip));
    // Written this way round so that a NaN also returns; without sliding there is no direction to
    // divide by.
    if (!(m > 0.0f))
        return;
    const Vector4 side = cv::Unit(Cross(fwd, n));
    // Grip falls as the sideways direction tilts towards the drone's up: a dot product of 0 gives
    // 1.1, capped to 1, while 0.25 gives 0.605 and 0.5 gives 0.11, just over the floor of 0.1.
    f32 g = 1.1f * (1.0f - 1.8f * Dot(side, up));
    g = g < 0.1f ? 0.1f : g > 1.0f ? 1.0f : g;
    // Dividing by m leaves a unit direction, so the force follows the spring load and not the
    // sliding speed: a spring force of 700 with grip and g at 1 gives 1470.
    Vector4 at = p, dir = Scale(slip, -(spring * kFriction * GripOf(material) * g / m));
    PhysicalObject_ProcessForce(o, &at, &dir, 1.0f);
}

void Drive(Drone* drone)
{
    PhysicalObject* o = &drone->p;
    Thing* t = &o->d.base;
    const Vector4 up = t->axis(1), fwd = t->axis(2), side = t->axis(0);
    // Sideways velocity is removed outright, which takes the place of Friction in this state.
    t->vel = Sub(t->vel, Scale(side, Dot(t->vel, side)));
    drone->speed = Dot(t->vel, fwd);
    const Player* player = t->player.get();
    if (!player)
        return;
    // The momentum about the up axis is replaced, not added to, so turning follows the stick and
    // stops when it is centred. A stickX of 50 sets it to -500.
    o->angMomentum = Sub(o->angMomentum, Scale(up, Dot(o->angMomentum, up)));
    o->angMomentum = Add(o->angMomentum, Scale(up, -f32(player->stickX) * kTurnRate));
    // This does not clamp the speed; it only withholds the push, in both directions, from 100
    // upwards.
    if (std::fabs(drone->speed) < kTopSpeed)
        o->force = Add(o->force, Scale(fwd, f32(player->stickY) * kPush));
}

} // namespace

const DroneProps* Drone_Props(const Drone* drone)
{
    const DroneInfo* info = DataSpan_Whole<DroneInfo>(drone->p.d.record.v);
    return info ? DataSpan_Word<DroneProps>(info, info->props) : nullptr;
}

f32 Drone_AnimStartTime(const void* anim)
{
    // Data too short for a DroneAnim head gives a start time of 0, the same as a missing file.
    if (!anim || !DataSpan_Holds(DataSpan_Of(anim), anim, sizeof(DroneAnim)))
        return 0.0f;
    DroneAnim head;
    std::memcpy(&head, anim, sizeof head);
    return head.start;
}

s32 Drone_Init(Thing* thing, void* data)
{
    Drone* drone = D(thing);
    PhysicalObject* o = &drone->p;
    Thing_Init(thing, data);
    const Vector4 zero{0, 0, 0, 0};
    // The destructible part of the slot is reset by hand, because this function does not go
    // through Destructible_Init.
    o->d.record = {};
    o->d.hull = {};
    o->d.anim = {};
    o->d.drawDist = 0.0f;
    o->d.deathTimer = 0;
    o->d.speed = o->d.trackPos = 0.0f;
    o->d.moverRot = Quaternion{0, 0, 0, 1};
    drone->animTime = LoadStartTime();
    thing->player = {};
    const auto* p = static_cast<const DroneParams*>(data);
    if (p) {
        thing->quat = p->quat;
        QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
        thing->pos() = {p->pos.x, p->pos.y, p->pos.z, 1.0f};
    }

    drone->cameraType = CAMERA_SUB_CHASE;
    drone->cameraParams = H(drone->cameraValues);
    std::memset(drone->cameraValues, 0, sizeof drone->cameraValues);
    std::memcpy(drone->cameraValues, kCameraValues, sizeof kCameraValues);

    // Set before the Drone_Props call, which starts from this handle.
    o->d.record.v = p ? p->info.v : 0;
    const DroneProps* props = Drone_Props(drone);
    s_droneBox = {};
    o->d.orientedBox = {};
    if (props && props->type == 0) {
        thing->collisionType = THING_COLLIDE_OBOX;
        const Vector4* box = DataSpan_Word<Vector4>(props, props->box, 3);
        // The third vector's x is taken as the radius as stored; nothing here computes it from the
        // corners.
        thing->radius = box ? box[2].x : 0.0f;
        s_droneBox.inUse = 1;
        o->d.orientedBox.v = H(&s_droneBox);
    }
    thing->health = props ? props->health : 0;
    drone->speed = 0.0f;
    o->force = o->torque = zero;
    o->invInertia = props ? InverseInertia(props) : Vector4{1.0f, 1.0f, 1.0f, 0.0f};

    Thing_AddToGrid(thing, 0);
    o->angMomentum = o->angVel = zero;
    thing->flags |= THING_FLAG_DYNAMIC | THING_FLAG_MOVED;
    drone->state = DRONE_SETTLING;
    for (u32 i = 0; i < 4; i++) {
        drone->wheels[i] = kWheels[i];
        // The first damper term is measured against this, as if the previous frame had been at
        // rest length.
        drone->suspension[i] = 0.0f;
    }
    drone->numContacts = 0;
    return 1;
}

// Forces are rebuilt from zero each frame: gravity first, then suspension with friction or drive,
// and integration last. Gravity is added along +y with its own sign, so a downward pull needs a
// negative value.
s32 Drone_PreMove(Thing* thing)
{
    Drone* drone = D(thing);
    PhysicalObject* o = &drone->p;
    o->force = o->torque = Vector4{0, 0, 0, 0};
    if (const DroneProps* props = Drone_Props(drone))
        o->force.y += props->gravity * props->mass;
    Drone_ComputeSuspensionForces(drone);
    PhysicalObject_IntegrateNonLateral(o);
    return 1;
}

void Drone_ComputeSuspensionForces(Drone* drone)
{
    PhysicalObject* o = &drone->p;
    Thing* t = &o->d.base;
    const Vector4 up = t->axis(1);
    // A frame of no length gives the damper nothing to divide by: it has no term then.
    const f32 lastSec = f32(g_iLastDeltaTimeMS) / 1000.0f;
    drone->numContacts = 0;
    for (u32 i = 0; i < 4; i++) {
        Vector4 world;
        XformVec(&t->mtxRows, &drone->wheels[i], &world);
        Vector4 start = {world.x + up.x * kRayLift, world.y + up.y * kRayLift, world.z + up.z * kRayLift, 1.0f};
        Vector4 down = cv::Neg(up);
        down.w = 0.0f;
        f32 dist = kRayLength;
        CollisionInfo hit{};
        const bool hits = RayHitsTerrain_Aux3(&start, &down, &dist, &hit) != 0;
        // A distance of 3 is compression 1 and a distance of 4.5 is -0.5. A miss counts as -1, the
        // value at the ray's full length of 5, so there is no jump when contact begins.
        const f32 c = hits ? kRestLength - dist : -1.0f;
        if (hits) {
            drone->numContacts++;
            // Shifts the range so that the spring force starts at 0 at the end of the ray: a
            // distance of 3 gives u = 2 and a force of 1400.
            const f32 u = 1.0f + c;
            Vector4 at = cv::Mad(start, up, -u);
            const f32 spring = kSpring * u;
            f32 push = spring;
            // The change in compression since the last frame adds push while closing and takes it
            // away while opening: 0.5 to 0.6 over 0.02 s adds 500.
            if (lastSec > 0.0f)
                push += (c - drone->suspension[i]) / lastSec * kDamper;
            const Vector4 n{hit.normal.x, hit.normal.y, hit.normal.z, 0.0f};
            Vector4 dir = up;
            // The force acts along the drone's up axis, weakened as that leans away from the
            // ground normal: at 60 degrees half is left.
            PhysicalObject_ProcessForce(o, &at, &dir, Dot(up, n) * push);
            if (drone->state == DRONE_SETTLING)
                Friction(drone, at, n, spring, hit.material.v);
        }
        // Stored for misses too, so the damper on the next contact measures from -1.
        drone->suspension[i] = c;
    }
    if (const DroneProps* props = Drone_Props(drone))
        o->torque = Add(o->torque, Scale(o->angVel, -props->spinDamping));

    // Driving needs four contacts with little sideways speed and little spin about the up axis,
    // and its forces begin on the next call. With one to three contacts the state is kept but
    // Drive is not run; only losing all four returns to settling.
    if (drone->numContacts == 4) {
        if (drone->state == DRONE_DRIVING) {
            Drive(drone);
        } else if (std::fabs(Dot(t->axis(0), t->vel)) < kDriveSideSpeed &&
                   std::fabs(Dot(t->axis(1), o->angVel)) < kDriveSpin) {
            drone->state = DRONE_DRIVING;
        }
    } else if (drone->numContacts == 0) {
        drone->state = DRONE_SETTLING;
    }
}

// The hit changes velocity and angular momentum directly instead of through the frame's forces.
// The damage argument is unnamed and unused, so health is only tested here, not lowered.
void Drone_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32, f32 force)
{
    Drone* drone = D(thing);
    PhysicalObject* o = &drone->p;
    const DroneProps* props = Drone_Props(drone);
    const Vector4 n{hit->normal.x, hit->normal.y, hit->normal.z, 0.0f};
    const f32 mass = props ? props->mass : 0.0f;
    if (mass != 0.0f && std::isfinite(mass))
        thing->vel = Add(thing->vel, Scale(n, force / mass));
    o->angMomentum = Add(o->angMomentum, Cross(Sub(hit->pos, thing->pos()), Scale(n, force)));
    UpdateSpin(o);
    if (thing->health < 1) {
        Thing_ProcessEndEvent(thing, reinterpret_cast<CarACollider*>(const_cast<DroneProps*>(props)), hit, &o->angVel);
        Thing_Release(thing);
    }
    // Friction subtracts this as rolling speed, so after a hit the whole ground velocity counts as
    // sliding until Drive measures it again.
    drone->speed = 0.0f;
}

void Drone_DynamicRotation(Thing* thing, f32 dt) { PhysicalObject_DynamicRotation(thing, dt); }

void Drone_GetCameraOrientationInfo(Thing* thing, u32, CameraInfo* out)
{
    Drone* drone = D(thing);
    out->cameraCount = 1;
    // This handle points into the drone's own slot, so it is valid only as long as the drone is.
    out->subMode.v = H(&drone->cameraType);
    out->lookAhead = 1.0f;
    out->mtx.v[1] = {0.0f, 1.0f, 0.0f, out->mtx.v[1].w};
}
