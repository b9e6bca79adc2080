// camera_modes.cpp -- placing a camera each frame from its mode record: the
// trigger cameras (look at, orbit, zoom), the player camera with its chase,
// zoom, orbit and bone set-ups, and the rays that slide cameras off obstacles.
#include <cmath>
#include <cstring>

#include "camera.h"
#include "collision.h"
#include "collision_vec.h"
#include "components.h"
#include "data_span.h"
#include "gfx_config.h"
#include "math3d.h"
#include "nav.h"
#include "port_state.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "volumes.h"
#include "world.h"

using namespace cv;

namespace {

constexpr Vector4 kWorldUp = {0, 1, 0, 0};
// With either flag set a thing is on its way out: a followed vehicle is replaced by its last saved
// matrix, and a car named by a location sends the camera back to the default mode.
constexpr u32 kGoneFlags = THING_FLAG_RELEASED | THING_FLAG_FREE;
// A march that has not settled after this many passes is stuck in a corner.
constexpr u32 kMaxPasses = 16;
constexpr s32 VOLUME_TYPE_CAMERA = 3;

f32 Dt() { return g_fDeltaTimeSec; }
Vector4 Point(const Vector4& v) { return {v.x, v.y, v.z, 1.0f}; }
f32 Len(const Vector4& v) { return std::sqrt(LenSq(v)); }

/** The words of a mode record, as many as lie in its heap block. */
struct Words {
    const u32* p = nullptr;
    u32 n = 0;
    // Reading past the end gives 0, so a short record acts as if padded with zeros instead of
    // reading beyond its block.
    u32 W(u32 i) const { return i < n ? p[i] : 0; }
    f32 F(u32 i) const
    {
        // Copies the bits unchanged; the word already holds a float, so a numeric conversion would
        // give a wrong value.
        const u32 w = W(i);
        f32 f;
        memcpy(&f, &w, sizeof f);
        return f;
    }
    /**
     * The `count` T that word i names: in the record's own pack or in another
     * heap block, as a level's grown arrays are (a level moves a start tile
     * array it grows into its own block and points the pack's words there).
     */
    template <class T> const T* At(u32 i, size_t count = 1) const { return DataSpan_Word<T>(p, W(i), count); }
};

Words ReadWords(u32 h)
{
    Words r;
    // An unreadable handle gives an empty record, whose words all read as 0.
    const u32* p = DataSpan_At<u32>(DataSpan{}, h, 1);
    if (!p)
        return r;
    // The length runs from the record to the end of its block, not to the end of the record
    // itself: with 40 bytes left, n is 10.
    const DataSpan s = DataSpan_Of(p);
    r.p = p;
    // Built-in records lie in no block; the longest mode record is 16 words.
    r.n = s.lo ? u32((s.hi - reinterpret_cast<const u8*>(p)) / 4) : DataSpan_At<u32>(DataSpan{}, h, 16) ? 16 : 1;
    return r;
}

// A thing handle read from pack data names one of the pools' slots, or nothing.
Thing* PoolThing(u32 h)
{
    Thing* t = const_cast<Thing*>(DataSpan_At<Thing>(DataSpan{}, h, 1));
    const u8* lo = reinterpret_cast<const u8*>(&g_thingManager_VORDA);
    const u8* b = reinterpret_cast<const u8*>(t);
    // The whole Thing has to fit inside the manager, not just its first byte, as callers go on to
    // read its type, flags and matrix.
    if (!t || b < lo || b + sizeof(Thing) > lo + sizeof(g_thingManager_VORDA))
        return nullptr;
    return t;
}

Player* PlayerOf(const Camera* c) { return c->player.get(); }
Thing* VehicleOf(const Player* p) { return p ? p->vehicle.get() : nullptr; }
u32 DefaultMode() { return Port_PtrToHandle(g_triggerAction_params_default); }

void SetFov(f32 fov) { Gfx_SetProjectionMatrix(fov); }

// Scales the field of view now in force, so it has to follow a SetFov, and a second call would
// scale twice. With a scale of 1.5, 80 becomes 120, while 120 stops at the 150 limit.
void FovScale()
{
    const f32 s = Port_GfxFovScale();
    if (s != 1.0f)
        SetFov(std::fmin(150.0f, Gfx_GetProjectionMatrix() * s));
}

// Runs after a camera is placed, because it uses the final position and ends the ray exclusion
// that placement may have set. The emitter is put ahead of the camera along the vehicle's
// velocity: at velocity 20 and a lead of 0.5 it sits 10 units ahead.
void EmitterStep(const Camera* c)
{
    g_pNoRayCollideThing = nullptr;
    const Thing* v = VehicleOf(PlayerOf(c));
    Thing* fx = c->cameraFx.get();
    if (!fx || !v)
        return;
    const WorldGameData* gd = World_GetGameData();
    fx->pos() = Point(Mad(c->pos, v->vel, gd ? gd->cameraFxLead : 0.0f));
}

// A zero direction keeps the previous axes; straight up or down keeps the previous side axis.
void Aim(Camera* c, const Vector4& at)
{
    const Vector4 d = Sub(at, c->pos);
    if (LenSq(d) == 0.0f)
        return;
    c->dir = Unit(d);
    // Looking along (0, 0, 1) gives a right of (1, 0, 0) and an up of (0, 1, 0). The order of the
    // cross products fixes the handedness; swapping one would mirror the view.
    const Vector4 r = Cross(kWorldUp, c->dir);
    if (LenSq(r) > 0.0f)
        c->right = Unit(r);
    c->up = Unit(Cross(c->dir, c->right));
}

// Defaults for whatever a vehicle's camera call does not fill in. They also serve when that call
// is skipped for a vehicle that is gone: subMode stays empty, so the camera takes the matrix
// directly.
void CameraInfoPreset(CameraInfo* info)
{
    *info = CameraInfo{};
    info->fov = 60.0f;
    info->mtx.v[0] = {1, 0, 0, 0};
    info->mtx.v[1] = {0, 1, 0, 0};
    info->mtx.v[2] = {0, 0, 1, 0};
    info->mtx.v[3] = {0, 0, 0, 1};
}

Vector4 TargetPos(Thing* v)
{
    // Starts from the vehicle's own position, so a vehicle whose call writes nothing is still
    // aimed at.
    Quaternion q{v->pos().x, v->pos().y, v->pos().z, 1.0f};
    ThingOp<ThingTargetFn>(v, THING_V_GET_TARGET_POS)(v, &q);
    return {q.x, q.y, q.z, 1.0f};
}

/** The car whose bones a bone camera rides: the vehicle itself, or a looker's host. */
CarA* BoneCar(Thing* v)
{
    if (v->type == THING_CAR)
        return reinterpret_cast<CarA*>(v);
    if (v->type == THING_LOOKER) {
        Thing* host = reinterpret_cast<Looker*>(v)->host.get();
        if (host && host->type == THING_CAR)
            return reinterpret_cast<CarA*>(host);
    }
    return nullptr;
}

// Null for a missing car, a bone index at or past the matrix count, or a car without matrices;
// callers test for it before use.
const Matrix4* BoneMatrix(CarA* car, u32 bone)
{
    if (!car || bone >= car->motionState.numMatrices)
        return nullptr;
    const Matrix4* m = car->motionState.animMatrices.get();
    return m ? m + bone : nullptr;
}

/** The chosen camera entry with its parameters; null when it has none to place by. */
const CameraSubMode* Entry(u32 h, Thing* vehicle, const void** params)
{
    const CameraSubMode* e = DataSpan_At<CameraSubMode>(DataSpan{}, h, 1);
    if (!e)
        return nullptr;
    // The parameters have to lie in the same block as the entry that names them.
    const DataSpan s = DataSpan_Of(e);
    switch (e->type) {
    case CAMERA_SUB_CHASE: *params = DataSpan_At<CameraChaseParams>(s, e->params, 1); break;
    case CAMERA_SUB_ZOOM: *params = DataSpan_At<CameraZoomParams>(s, e->params, 1); break;
    case CAMERA_SUB_ORBIT: *params = DataSpan_At<CameraOrbitParams>(s, e->params, 1); break;
    case CAMERA_SUB_BONE: {
        const auto* b = DataSpan_At<CameraBoneParams>(s, e->params, 1);
        CarA* car = BoneCar(vehicle);
        // A car that lacks the bone loses its entry, so PlacePlayer falls back to the vehicle's
        // own matrix. A vehicle with no bone car keeps the entry, and PlacePlayer then leaves the
        // camera's position and axes alone.
        if (b && car && !BoneMatrix(car, b->bone))
            b = nullptr;
        *params = b;
        break;
    }
    default: return e; // a type that places nothing
    }
    return *params ? e : nullptr;
}

/** Turns `v` about the unit axis `a` by `angle`. */
Vector4 Rotate(const Vector4& v, const Vector4& a, f32 angle)
{
    // Rodrigues' rotation formula; it needs `a` at unit length. Turning (0, 0, 1) about (0, 1, 0)
    // by a quarter turn gives (1, 0, 0).
    const f32 c = std::cos(angle), s = std::sin(angle);
    const Vector4 axv = Cross(a, v);
    const f32 d = Dot(a, v) * (1.0f - c);
    return {v.x * c + axv.x * s + a.x * d, v.y * c + axv.y * s + a.y * d, v.z * c + axv.z * s + a.z * d, 0.0f};
}

/** One of the chase camera's up springs: `up` turns toward `goal` at a rate `vel`. */
void UpSpring(Vector4& up, Vector4& vel, const Vector4& goal, bool fullAlso, f32 damping, f32 cap)
{
    const f32 dt = Dt();
    const Vector4 c = Cross(up, goal);
    const f32 m = Len(c);
    // Parallel vectors give no axis to turn about, and dividing by m would blow up, so the
    // velocity is then neither pushed nor damped.
    if (m > 1e-7f) {
        // For unit vectors m is the sine of the angle between them. The push is a hundred times
        // weaker below about 18 degrees: 30 degrees (0.5) gets the full push, 10 degrees (0.17)
        // the weak one. The sine shrinks again past 90 degrees, so the dot product catches that
        // side.
        const bool full = fullAlso || Dot(up, goal) < 0.0f || m > 0.31415927f;
        const f32 k = full ? 13.978342f : 0.13978342f;
        vel = Mad(vel, Sub(Scale(c, k / m), Scale(vel, damping)), dt);
    }
    f32 vl = Len(vel);
    if (vl > 1e-6f) {
        // The velocity is in radians per second, so a cap of 3 allows at most 0.06 radians in a
        // 0.02 second frame.
        if (vl > cap) {
            vel = Scale(vel, cap / vl);
            vl = cap;
        }
        f32 angle = vl * dt;
        // Close to the goal the step shrinks in proportion, to half at m = 0.1, so leftover
        // velocity does not carry `up` far past it.
        if (m < 0.2f)
            angle *= m / 0.2f;
        up = Rotate(up, Scale(vel, 1.0f / vl), angle);
    }
}

bool InCameraVolume(Vector4 p)
{
    // Only volumes listed for the point's own grid cell are tested.
    const s32 cell = VolumeManager_GetVolumeCellIndex(&p);
    const u32 n = VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_TYPE_CAMERA, cell);
    for (u32 i = 0; i < n; i++) {
        WorldVolume* v = Port_Resolve<WorldVolume>(VolumeManager_GetVolumeTypeByIndexByCell(VOLUME_TYPE_CAMERA, s32(i), cell));
        if (v && IsPointWithinVolume(&p, v, nullptr))
            return true;
    }
    return false;
}

// Decodes one location at word `at` and returns how many words it took: five for a kind with a
// reference and offset, otherwise one. Callers add this to find the next location. A reference
// that does not resolve leaves *out alone, so callers fill in a fallback first.
u32 GetLocation(Camera* c, const Words& w, u32 at, Vector4* out)
{
    const u32 kind = w.W(at);
    const bool handled = (kind >= 1 && kind <= 4) || kind == 6;
    // This kind is the camera's current position and has no further words. Callers read both
    // locations before moving the camera, so both see the old position.
    if (kind == 5)
        *out = Point(c->pos);
    if (!handled)
        return 1;
    const Vector4 off = {w.F(at + 2), w.F(at + 3), w.F(at + 4), 1.0f};
    switch (kind) {
    case 1: {
        const TileCar* tile = w.At<TileCar>(at + 1);
        Thing* car = tile ? PoolThing(tile->car.v) : nullptr;
        // A tile whose car is missing sends the camera back to its player; a tile that cannot be
        // read leaves the mode as it is.
        if (!car || car->type != THING_CAR) {
            if (tile)
                c->mode.v = DefaultMode();
            break;
        }
        XformVec(&car->mtxRows, &off, out);
        // Keeps the camera's rays from hitting the very car it is placed by; EmitterStep lifts
        // this.
        g_pNoRayCollideThing = car;
        if (Player* p = const_cast<Player*>(DataSpan_At<Player>(DataSpan{}, car->player, 1)))
            p->flags |= PLAYER_FLAG_CAMERA_VIEWS_CAR;
        // The position is still used for this update, as the record has already been read; the
        // default mode takes over on the next one.
        if (car->flags & kGoneFlags)
            c->mode.v = DefaultMode();
        break;
    }
    case 2:
        if (const QuadInstance* q = w.At<QuadInstance>(at + 1)) {
            // Follows the live thing if there is one, otherwise the place stored in the instance.
            // The offset is added in world axes here, while kinds 1 and 4 run it through the
            // thing's matrix.
            const Thing* t = PoolThing(q->thing.v);
            *out = Point(Add(t ? t->pos() : q->pos, off));
        }
        break;
    case 3:
        if (const f32* f = w.At<f32>(at + 1, 3))
            *out = {f[0] + off.x, f[1] + off.y, f[2] + off.z, 1.0f};
        break;
    case 4:
        if (const TilePath* tp = w.At<TilePath>(at + 1))
            if (const Thing* t = PoolThing(tp->thing.v))
                XformVec(&t->mtxRows, &off, out);
        break;
    case 6:
        if (const Vector4* p = w.At<Vector4>(at + 1))
            *out = Point(Add(*p, off));
        break;
    default: break;
    }
    return 5;
}

void PlaceLookAt(Camera* c, const Words& m)
{
    Vector4 a = {1, 1, 1, 1}, b = {0, 0, 0, 1};
    // Word 1 is the field of view and the locations start at word 2. If the first takes five words
    // the second is at 7; if it takes one, at 3.
    const u32 at = 2 + GetLocation(c, m, 2, &a);
    GetLocation(c, m, at, &b);
    c->pos = a;
    Aim(c, b);
    SetFov(m.F(1));
}

// Circles the first location while looking at the second. Words 1 to 4 are field of view, radius,
// height and speed in radians per second. With centre (0, 0, 0), radius 10, height 4 and modeTime
// 0, the camera heads for (0, 4, 10).
void PlaceOrbit(Camera* c, const Words& m)
{
    Vector4 a = {1, 1, 1, 1}, b = {0, 0, 0, 1};
    const u32 at = 5 + GetLocation(c, m, 5, &a);
    GetLocation(c, m, at, &b);
    const f32 radius = m.F(2), height = m.F(3);
    c->modeTime += m.F(4) * Dt();
    const Vector4 w = {a.x + std::sin(c->modeTime) * radius, a.y + height, a.z + std::cos(c->modeTime) * radius, 1};
    const Vector4 back = Sub(b, w);
    // The march starts at the looked-at point and goes out to the wanted position, so an obstacle
    // between them holds the camera on the near side.
    GetTrimmedCameraPos(c, &b, &back, &c->trim, 1.0f);
    Aim(c, b);
    SetFov(m.F(1));
    if (!Port_GCAirCamera())
        return;
    Thing* v = VehicleOf(PlayerOf(c));
    if (!v || v->type != THING_CAR)
        return;
    const CarA* car = reinterpret_cast<const CarA*>(v);
    // With this option on, the orbit ends once the player's car is stuck or on the ground with its
    // up axis more than 60 degrees off vertical.
    if (v->axis(1).y < 0.5f && (car->stuckCounter > 0 || car->airTime <= 0))
        c->mode.v = DefaultMode();
}

void PlaceZoom(Camera* c, const Words& m)
{
    Vector4 a = {1, 1, 1, 1}, b = {0, 0, 0, 1};
    // This record has no field of view word, so locations start at word 1; the view angle comes
    // from the distance instead.
    const u32 at = 1 + GetLocation(c, m, 1, &a);
    GetLocation(c, m, at, &b);
    CameraZoomParams q{};
    q.zoom = 0.014f;
    Camera_UpdatePosition_Zoom_Generic(c, &q, &a, &b, 10.0f, 0.0f);
}

/** Circles the point c, `radius` out and `height` up, and looks at it. */
void Circle(Camera* c, const Vector4& centre, f32 radius, f32 height)
{
    const Vector4 w = {centre.x + std::sin(c->modeTime) * radius, centre.y + height,
                       centre.z + std::cos(c->modeTime) * radius, 1};
    const Vector4 back = Sub(centre, w);
    GetTrimmedCameraPos(c, &centre, &back, &c->trim, 1.0f);
    Aim(c, centre);
}

// Falls back in steps: no player gives a fixed view from the origin, no vehicle a slow circle
// round the last known place, and a vehicle without a usable entry its own camera matrix.
// Otherwise the entry's type decides.
void PlacePlayer(Camera* c, const Vector4& p0)
{
    Player* player = PlayerOf(c);
    if (!player) {
        c->right = {1, 0, 0, 0};
        c->up = {0, 1, 0, 0};
        c->dir = {0, 0, 1, 0};
        c->pos = {0, 0, 0, 1};
        SetFov(60.0f);
        FovScale();
        EmitterStep(c);
        return;
    }
    Thing* v = VehicleOf(player);
    if (!v) {
        // At 0.3 radians per second a full circle takes about 21 seconds.
        c->modeTime += 0.3f * Dt();
        Circle(c, Point(c->mtx.v[3]), 15.0f, 5.0f);
        SetFov(60.0f);
        return;
    }
    g_pNoRayCollideThing = v;
    CameraInfo info;
    CameraInfoPreset(&info);
    if (v->flags & kGoneFlags) {
        info.mtx = c->mtx;
    } else {
        ThingOp<ThingCameraFn>(v, THING_V_GET_CAMERA_ORIENTATION)(v, player->cameraIndex, &info);
        // Wraps an index stepped past the last camera: 5 with a count of 4 becomes 1. The info was
        // already filled with the old index, so a direct view shows the change on the next update.
        if (player->cameraIndex > info.cameraCount)
            player->cameraIndex = u8(player->cameraIndex - info.cameraCount);
        // Saved while the vehicle is valid; the branches for a missing or departing vehicle depend
        // on this copy.
        c->mtx = v->mtxRows;
    }
    const void* params = nullptr;
    const CameraSubMode* e = info.subMode ? Entry(info.subMode.v, v, &params) : nullptr;
    if (!e) {
        c->right = info.mtx.v[0];
        c->up = info.mtx.v[1];
        c->dir = info.mtx.v[2];
        c->pos = info.mtx.v[3];
        SetFov(info.fov);
        FovScale();
        EmitterStep(c);
        return;
    }
    switch (e->type) {
    case CAMERA_SUB_CHASE:
        Camera_UpdatePosition_Default(c, static_cast<const CameraChaseParams*>(params));
        FovScale();
        c->vel = v->vel;
        break;
    case CAMERA_SUB_ZOOM: {
        const Vector4 t = TargetPos(v);
        // The ray covers the full way from camera to target. If anything blocks it, the camera
        // jumps to the nav point nearest the target; with no such point it stays put.
        Vector4 look = Sub(t, c->pos);
        f32 lim = 1.0f;
        CollisionInfo hit{};
        if (RayHitsTerrainAndObjects(&c->pos, &look, &lim, &hit)) {
            const s32 i = NavHolder_FindIndexOfNearestNavPoint(&t.x, -1);
            if (const NavPoint* np = i >= 0 ? NavHolder_GetNavPoint(i) : nullptr)
                c->pos = Point(np->pos);
        }
        const Vector4 eye = c->pos;
        Camera_UpdatePosition_Zoom_Generic(c, static_cast<const CameraZoomParams*>(params), &eye, &t, v->radius, 0.0f);
        FovScale();
        // Replaces the zero velocity set by the zoom call with the distance moved since this
        // update began, including a jump to a nav point.
        c->vel = Sub(c->pos, p0);
        break;
    }
    case CAMERA_SUB_ORBIT: {
        const auto* o = static_cast<const CameraOrbitParams*>(params);
        c->modeTime += 2.0f * o->speed * Dt();
        Circle(c, TargetPos(v), o->radius, o->height);
        SetFov(o->fov);
        FovScale();
        c->vel = {0, 0, 0, 0};
        break;
    }
    case CAMERA_SUB_BONE: {
        const auto* b = static_cast<const CameraBoneParams*>(params);
        if (const Matrix4* m = BoneMatrix(BoneCar(v), b->bone)) {
            c->right = m->v[0];
            c->up = m->v[1];
            c->dir = m->v[2];
            Vector4 at = Point(b->offset);
            XformVec(m, &at, &c->pos);
            c->pos.w = 1.0f;
        }
        SetFov(60.0f);
        FovScale();
        c->vel = v->vel;
        break;
    }
    default: break;
    }
    EmitterStep(c);
}

} // namespace

// Places the camera by the first word of its mode record; a word that matches no mode leaves it
// where it stands. The old position is kept before anything moves, as the player's zoom camera
// derives its velocity from it.
void Camera_UpdatePosition(Camera* camera)
{
    Camera* c = camera;
    if (Player* p = PlayerOf(c))
        p->flags &= ~PLAYER_FLAG_CAMERA_VIEWS_CAR;
    const Vector4 p0 = c->pos;
    const Words m = ReadWords(c->mode.v);
    switch (m.W(0)) {
    case CAMERA_LOOK_AT:
        PlaceLookAt(c, m);
        EmitterStep(c);
        break;
    case CAMERA_ORBIT:
        PlaceOrbit(c, m);
        EmitterStep(c);
        break;
    case CAMERA_ZOOM:
        PlaceZoom(c, m);
        EmitterStep(c);
        break;
    case CAMERA_PLAYER: PlacePlayer(c, p0); break;
    default: EmitterStep(c); break;
    }
}

// Chase camera: a spring pulls the view direction toward the vehicle's travel and heading, while
// two separate up vectors drive tilt and roll. The camera is then set behind the target and, for
// cars, slid off obstacles.
void Camera_UpdatePosition_Default(Camera* camera, const CameraChaseParams* p)
{
    Camera* c = camera;
    Player* player = PlayerOf(c);
    Thing* v = VehicleOf(player);
    if (!v || !p)
        return;
    const f32 dt = Dt();
    CameraInfo info;
    CameraInfoPreset(&info);
    // Asked again rather than taken from PlacePlayer, so it already uses the wrapped camera index.
    ThingOp<ThingCameraFn>(v, THING_V_GET_CAMERA_ORIENTATION)(v, player->cameraIndex, &info);
    const Vector4 target = info.target;
    const Vector4 u = info.mtx.v[1];

    Vector4 tiltGoal = kWorldUp;
    if (info.lookAhead != 0.0f) {
        tiltGoal = u;
        // Nose down and tipped over: for 700 ms the heading is dropped from the look direction, so
        // the camera follows the motion rather than the tumbling body.
        if (v->axis(2).y < -0.4f && v->axis(1).y < 0.6f)
            c->flipTimer = 700;
    }
    f32 g = 1.0f;
    if (c->flipTimer > 0) {
        c->flipTimer -= g_iDeltaTimeMS;
        g = 0.0f;
    }
    // The small 0.1 share of the heading stays even while the timer runs. Parked with lookAhead 1,
    // the vector is about 350 long and the heading wins; parked with the timer running it is 0.1
    // long, fails the test below, and the old look direction stays.
    const Vector4 ahead = Mad(v->vel, v->axis(2), g * 350.0f * info.lookAhead + 0.1f);
    const f32 aheadSq = LenSq(ahead);
    if (aheadSq > 80.0f)
        c->lookDir = Scale(ahead, 1.0f / std::sqrt(aheadSq));
    SetFov(p->fov);

    Vector4 rollGoal = kWorldUp;
    const bool grounded = v->type != THING_CAR || reinterpret_cast<const CarA*>(v)->airTime == 0;
    // The view rolls with the vehicle only on the ground inside a camera volume. Vehicles that are
    // not cars always count as grounded.
    if (grounded && info.lookAhead != 0.0f && InCameraVolume(v->pos()))
        rollGoal = u;
    UpSpring(c->rollUp, c->rollUpVel, rollGoal, Dot(c->rollUp, u) < 0.0f, 5.5f, 3.0f);
    UpSpring(c->tiltUp, c->tiltUpVel, tiltGoal, false, 4.5f, 5.0f);

    const f32 kx = 2.0f * p->stiffness, ky = 2.0f * p->stiffness * p->verticalStiffness;
    // Acceleration is worked out first and position moves with the old velocity; changing the
    // order would alter how the spring feels.
    auto step = [&](f32 h) {
        const Vector4 d = Sub(c->lookDir, c->springPos);
        const Vector4 acc = {d.x * kx - p->damping * c->springVel.x, d.y * ky - p->damping * c->springVel.y,
                             d.z * kx - p->damping * c->springVel.z, 0.0f};
        c->springPos = Mad(c->springPos, c->springVel, h);
        c->springVel = Mad(c->springVel, acc, h);
    };
    f32 left = dt;
    // Long frames are cut into short steps, since a stiff spring can overshoot and diverge on a
    // large one. A frame of 0.05 runs 0.017 twice and then the remaining 0.016. The pass limit
    // bounds the work on a huge delta.
    for (u32 i = 0; left > 0.017f && i < 4096; i++, left -= 0.017f)
        step(0.017f);
    step(left);

    c->dir = Unit(Mad(c->springPos, c->tiltUp, -p->lookDrop));
    // With target (0, 0, 0), direction (0, 0, 1), distance 12, height 4 and an upright tilt, the
    // camera goes to (0, 4, -12).
    c->pos = Point(Mad(Mad(target, c->dir, -p->distance), c->tiltUp, p->height));
    if (v->type == THING_CAR) {
        GetTrimmedCameraPos2(&info.from, &c->pos, &c->trim);
        const Vector4 d = Unit(Sub(target, c->pos));
        // Sliding off an obstacle moves the camera without turning it, so the view is blended
        // toward the target: a trim of 0 keeps the chase direction, 0.25 turns a quarter of the
        // way.
        c->dir = Unit(Add(Scale(c->dir, 1.0f - c->trim), Scale(d, c->trim)));
    }
    // Roll comes from rollUp alone; tiltUp has already shaped the direction and position.
    c->right = Unit(Cross(c->rollUp, c->dir));
    c->up = Unit(Cross(c->dir, c->right));
}

void Camera_UpdatePosition_Zoom_Generic(Camera* camera, const CameraZoomParams* q, const Vector4* eye,
                                        const Vector4* target, f32 size, f32 shake)
{
    Camera* c = camera;
    c->modeTime += 0.2f * Dt();
    // Sways sideways along the right axis of the previous placement; a shake of 0 leaves the eye
    // where it is.
    const Vector4 e = Point(Mad(*eye, c->right, std::sin(c->modeTime) * shake));
    const Vector4 d = Sub(*target, e);
    const f32 l = Len(d);
    if (l > 0.0f) {
        c->dir = Scale(d, 1.0f / l);
        const Vector4 r = Cross(kWorldUp, c->dir);
        if (LenSq(r) > 0.0f)
            c->right = Unit(r);
        c->up = Unit(Cross(c->dir, c->right));
    }
    // Closer or larger targets widen the view. For size 20, zoom 0.05 and distance 40, atan2 gives
    // 0.785, so the angle is 0.785 * 400 * 0.05, about 15.7. The result is held between 6 and 150.
    const f32 fov = std::atan2(40.0f, l) * size * size * q->zoom;
    SetFov(fov >= 6.0f ? std::fmin(fov, 150.0f) : 6.0f);
    c->pos = e;
    c->vel = {0, 0, 0, 0};
}

// Has the same side effects as during placement: a car location excludes that car from rays and
// may reset the camera's mode.
s32 Camera_TriggerActionGetLocation(Camera* camera, const u32* location, Vector4* out)
{
    return s32(GetLocation(camera, ReadWords(Port_PtrToHandle(location)), 0, out));
}

// Marches from `from` against `dir`, sliding along whatever it meets, and puts the camera where it
// ends. `dist` counts lengths of `dir`, so 1 reaches exactly *from - *dir.
void GetTrimmedCameraPos(Camera* camera, const Vector4* from, const Vector4* dir, f32* trim, f32 dist)
{
    const f32 trimIn = *trim;
    Vector4 probe = Point(*from);
    Vector4 v = Neg(*dir);
    v.w = 0.0f;
    const f32 len = Len(v);
    f32 travelled = 0.0f, t;
    bool blocked = false;
    u32 passes = 0;
    do {
        t = dist - travelled;
        CollisionInfo hit{};
        s32 h = RayHitsTerrain_Aux3(&probe, &v, &t, &hit);
        // The terrain test has already shortened t, so an object counts only if it is nearer.
        h |= RayHitsObjects_CameraSpecial(&probe, &v, &t, &hit);
        probe = Point(Mad(probe, v, t));
        if (h) {
            const f32 d = Dot(hit.normal, v);
            // Removes the part of the direction that runs into the surface, leaving the slide
            // along it.
            v = Mad(v, hit.normal, -d);
            // The surface was met from behind, so the march gives up and takes the untrimmed
            // position.
            if (d > 0.0f) {
                probe = Point(Mad(*from, *dir, -dist));
                break;
            }
            // A head-on hit leaves almost nothing to slide along, so the camera is sent upward.
            // Restoring the length below keeps t in the same units from pass to pass.
            if (LenSq(v) < 0.1f)
                v.y += 1.0f;
            v = Scale(Unit(v), len);
            // The gap from the surface is last frame's trim. It grows by 3 per second while
            // blocked, reaching its 1.8 limit after 0.6 seconds, so the camera eases off the wall
            // instead of jumping.
            probe = Point(Mad(probe, hit.normal, trimIn));
            blocked = true;
        }
        travelled += t;
        if (++passes >= kMaxPasses && t >= 1e-7f && travelled < dist) {
            blocked = true;
            break;
        }
    } while (t >= 1e-7f && travelled < dist);
    *trim = blocked ? std::fmin(1.8f, *trim + 3.0f * Dt()) : 0.0f;
    camera->pos = probe;
}

// The chase camera's march, from *from to *to. Here trim rises and falls by 1 per second, so the
// camera also eases back once the way is clear, where GetTrimmedCameraPos drops to 0 at once.
void GetTrimmedCameraPos2(const Vector4* from, Vector4* to, f32* trim)
{
    const f32 dt = Dt();
    Vector4 probe = Point(*from);
    Vector4 v = Sub(*to, *from);
    const f32 len = Len(v);
    f32 travelled = 0.0f, t;
    bool blocked = false, slid = false;
    u32 passes = 0;
    do {
        t = 1.0f - travelled;
        CollisionInfo hit{};
        s32 h = RayHitsTerrain_Aux3(&probe, &v, &t, &hit);
        h |= RayHitsObjects_CameraSpecial(&probe, &v, &t, &hit);
        if (!slid && t == 0.0f) {
            // Starting inside an obstacle: step clear of it rather than stop.
            probe = Point(Mad(probe, v, t + 0.2f));
        } else {
            probe = Point(Mad(probe, v, t));
            if (h) {
                const f32 d = Dot(hit.normal, v);
                // A surface met from behind leaves both *to and *trim as the caller had them.
                if (d > 0.0f)
                    return;
                v = Mad(v, hit.normal, -d);
                const f32 l = Len(v);
                // A head-on hit stops at the surface instead of going upward, while trim still
                // grows.
                if (l < 0.01f) {
                    *to = probe;
                    *trim = std::fmin(1.8f, *trim + dt);
                    return;
                }
                v = Scale(v, len / l);
                probe = Point(Mad(probe, hit.normal, *trim));
                blocked = slid = true;
            }
        }
        travelled += t;
        if (++passes >= kMaxPasses && t >= 1e-6f && travelled < 1.0f) {
            blocked = true;
            break;
        }
    } while (t >= 1e-6f && travelled < 1.0f);
    *to = probe;
    *trim = blocked ? std::fmin(1.8f, *trim + dt) : std::fmax(0.0f, *trim - dt);
}

// Finds the nearest object along the segment and shortens *t to it, returning 1; with no nearer
// hit it returns 0 and leaves *t alone.
u8 RayHitsObjects_CameraSpecial(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info)
{
    const Vector4 end = Point(Mad(*start, *dir, *t));
    const Vector4 lo = {std::fmin(start->x, end.x), std::fmin(start->y, end.y), std::fmin(start->z, end.z), 1};
    const Vector4 hi = {std::fmax(start->x, end.x), std::fmax(start->y, end.y), std::fmax(start->z, end.z), 1};
    GridResult found[256];
    const u32 n = Grid_GetObjects(&lo, &hi, 4, found, 256);
    f32 best = *t;
    for (u32 i = 0; i < n; i++) {
        Thing* th = Port_Resolve<Thing>(found[i].id);
        if (!th || (th->flags & THING_FLAG_DEAD))
            continue;
        // Small box-shaped destructibles (crates, posts) do not push the camera.
        const auto* rec = DataSpan_At<ThingRecord>(DataSpan{}, reinterpret_cast<const Destructible*>(th)->record, 1);
        const auto* di = rec ? DataSpan_At<DestructibleInfo>(DataSpan_Of(rec), rec->info, 1) : nullptr;
        const Vector4* box = di && di->type == 0 ? DataSpan_At<Vector4>(DataSpan_Of(di), di->box, 2) : nullptr;
        // The footprint is width times depth: 8 by 9 is 72 and is passed through, while 10 by 10
        // is 100 and still blocks.
        if (box && (box[1].x - box[0].x) * (box[1].z - box[0].z) < 100.0f)
            continue;
        // A cheap sphere test drops most misses before the thing's own ray test is called.
        if (!SegmentVsSphere(start, &end, &th->pos(), th->radius))
            continue;
        // Passing the best distance so far and keeping only smaller results makes the nearest hit
        // win, whatever order the grid returns.
        const f32 h = ThingOp<ThingRayFn>(th, THING_V_COLLIDE_WITH_RAY)(th, start, dir, info, best);
        if (h < best)
            best = h;
    }
    if (!(best < *t))
        return 0;
    *t = best;
    return 1;
}
