// looker.cpp -- the free-flying observer: a human player's sticks fly and
// turn it, buttons push it faster, and it can look through a host thing's
// camera instead of its own.
#include <cmath>

#include "components.h"
#include "math3d.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

constexpr f32 kButtonSpeed = 11000.0f; // per second
constexpr f32 kStickMove = 120.0f;
constexpr f32 kStickTurn = 0.015f;
// The view flips past straight up or down: 80 degrees either way.
constexpr f32 kMaxPitch = 80.0f * 3.14159265f / 180.0f;
constexpr u8 COMBO_TOGGLE_HOST = 7;
constexpr u8 KEY_STUNT_SPIN = 0, KEY_THROTTLE = 2, KEY_BRAKE = 3, KEY_REVERSE = 4, KEY_HANDBRAKE = 5;
constexpr u8 KEY_STUNT_SPIN_2 = 10;

Looker* L(Thing* t) { return reinterpret_cast<Looker*>(t); }

/** A stick counts only beyond +-32. */
bool Deflected(s8 v) { return u8(v + 32) > 64; }

void AddScaled(Vector4& v, const Vector4& axis, f32 s)
{
    v.x += axis.x * s;
    v.y += axis.y * s;
    v.z += axis.z * s;
}

/** The host it looks through; a host released since it was taken is let go. */
Thing* Host(Looker* l)
{
    Thing* h = l->host.get();
    if (h && (h->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)))
        h = nullptr;
    if (!h)
        l->host = {};
    return h;
}

} // namespace

s32 Looker_Init(Thing* thing, void*)
{
    Thing_Init(thing, nullptr);
    Looker* l = L(thing);
    thing->flags |= THING_FLAG_DEAD;
    l->yaw = l->pitch = 0.0f;
    Vector4 rackAt{0.0f, 2.0f, 1.0f, 1.0f};
    if (Thing* rack = ThingManager_VORDA_CreateSlave(THING_RACK, &rackAt, 255)) {
        rack->slaveTag = 0;
        ThingManagerList_Append(&thing->slaves, rack);
    }
    if (const World* w = g_worldData.world.get(); w && w->numTileCars && w->tileCars) {
        const Vector4& p = w->tileCars.get()[0].pos;
        thing->pos() = {p.x, p.y, p.z, 1.0f};
    }
    thing->collisionType = THING_COLLIDE_RAY;
    l->fov = 60.0f;
    l->host = {};
    return 1;
}

s32 Looker_PreMove(Thing* thing)
{
    Player* p = thing->player.get();
    if (!p || !Player_IsHuman(p))
        return 0;
    Looker* l = L(thing);
    const f32 dt = g_fDeltaTimeSec;
    const f32 speed = dt * kButtonSpeed * (p->down[KEY_STUNT_SPIN_2] ? 0.1f : 1.0f);

    if (p->combo == COMBO_TOGGLE_HOST) {
        if (Host(l)) {
            l->host = {};
        } else if (Thing* found = FindHost(&thing->pos(), &thing->axis(2)); found && found != thing) {
            l->host = H32<Thing>::From(found);
        }
        p->combo = 0;
    }

    Vector4& vel = thing->vel;
    vel.x = vel.y = vel.z = 0.0f;
    if (Deflected(p->stick2X))
        AddScaled(vel, thing->axis(0), -p->stick2X * kStickMove * dt);
    if (Deflected(p->stick2Y))
        AddScaled(vel, thing->axis(2), p->stick2Y * kStickMove * dt);
    if (Deflected(p->stickX))
        l->yaw -= p->stickX * kStickTurn * dt;
    if (Deflected(p->stickY))
        l->pitch = std::fmax(-kMaxPitch, std::fmin(kMaxPitch, l->pitch - p->stickY * kStickTurn * dt));

    // Heading first, as the tiles pass their angles: about y, then about x.
    SetOrientation(&thing->mtxRows, l->yaw, l->pitch, 0.0f);
    SubMatrixToQuaternion(&thing->mtxRows, &thing->quat);

    if (!p->down[KEY_STUNT_SPIN]) {
        if (p->down[KEY_REVERSE])
            AddScaled(vel, thing->axis(2), speed);
        if (p->down[KEY_THROTTLE])
            AddScaled(vel, thing->axis(2), -speed);
        if (p->down[KEY_HANDBRAKE])
            AddScaled(vel, thing->axis(0), speed);
        if (p->down[KEY_BRAKE])
            AddScaled(vel, thing->axis(0), -speed);
    }
    AddScaled(thing->pos(), vel, dt);
    Thing_CollideWithItems(thing);
    return 1;
}

void Looker_Draw(Thing*) {}

void Looker_GetCameraOrientationInfo(Thing* thing, u32 view, CameraInfo* info)
{
    Looker* l = L(thing);
    if (Thing* host = Host(l)) {
        thing->vel = host->vel;
        thing->mtxRows = host->mtxRows;
        ThingOp<ThingCameraFn>(host, THING_V_GET_CAMERA_ORIENTATION)(host, view, info);
        return;
    }
    info->unused80 = 0;
    info->fov = l->fov;
    info->subMode = {};
    info->mtx = thing->mtxRows;
    info->target = thing->pos();
    info->from = thing->pos();
}
