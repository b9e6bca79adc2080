// attach_thing.cpp -- decorations that hang on other things as slaves:
// billboard sprites and coronas (with a visibility cone, depth fade and
// occlusion), small spinning models, and radar blips with a health bar.
#include <cmath>
#include <cstring>

#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "game_states.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "state.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

constexpr u32 ATTACH_FLAG_OUTSIDE_CONE = 0x10;
constexpr u32 ATTACH_FLAG_OCCLUDED = 0x20;
constexpr u32 ATTACH_FLAG_STILL = 0x4000; // no track has two keys: nothing to advance
constexpr u8 ATTACH_SPRITE = 0, ATTACH_CORONA = 1;
// Time in milliseconds between two occlusion rays of a corona. The answer is kept in
// ATTACH_FLAG_OCCLUDED in between, so a corona can lag up to this long behind what covers it.
constexpr s32 kOcclusionMs = 100;
constexpr f32 kDegToRad = 0.017453292f;
constexpr s32 CODE_VARIABLE_OWN_BLIP_HIDDEN = 408;
constexpr s32 STATE_PLAY = 5;

AttachThing* A(Thing* t) { return reinterpret_cast<AttachThing*>(t); }
RadarBlip* B(Thing* t) { return reinterpret_cast<RadarBlip*>(t); }

// Definitions are pack words. A definition is checked whole when its thing
// starts (its record, tracks and parts in one block); one that fails is not
// kept, so later reads only resolve.
template <class T> const T* Part(u32 h, size_t count = 1) { return DataSpan_At<T>(DataSpan{}, h, count); }
template <class T> const T* Part(H32<T> h, size_t count = 1) { return Part<T>(h.v, count); }
const AttachInfo* InfoOf(const AttachThing* a) { return Part<AttachInfo>(a->info); }
const RadarBlipData* DataOf(const RadarBlip* b) { return Part<RadarBlipData>(b->data); }

// True when the handle is zero, so an optional part may be left out, and also when it resolves
// inside the span. It is false just for a handle that is set but does not resolve there.
template <class T> bool Absent(const DataSpan& span, u32 h, size_t count = 1)
{
    return !h || DataSpan_At<T>(span, h, count);
}
template <class T> bool Absent(const DataSpan& span, H32<T> h, size_t count = 1) { return Absent<T>(span, h.v, count); }

// The record and its three key tracks have to hold. Range, cone and spin are optional and are
// tested with Absent, which is why their users test the resolved pointer again before reading it.
bool WholeInfo(const AttachInfo* info)
{
    const DataSpan span = DataSpan_Of(info);
    return info && DataSpan_Holds(span, info, sizeof *info) && KeyTrack_Holds<KeyColor>(span, info->colorKeys) &&
           KeyTrack_Holds<KeyScale>(span, info->scaleKeys) && KeyTrack_Holds<KeyScale>(span, info->scale2Keys) &&
           Absent<f32>(span, info->range, 2) && Absent<AttachCone>(span, info->cone) &&
           Absent<AttachSpin>(span, info->spin);
}

// Unlike the optional parts of an AttachInfo, the colour is required here: RadarBlip_Draw
// dereferences it without a test of its own.
bool WholeData(const RadarBlipData* d)
{
    const DataSpan span = DataSpan_Of(d);
    return d && DataSpan_Holds(span, d, sizeof *d) && DataSpan_At<GXColor>(span, d->color, 1);
}

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void SetW(Vector4& v, f32 w) { v.w = w; }

} // namespace

// ---------------------------------------------------------------------------
// Attached effects and geometry.

s32 AttachThing_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    AttachThing* a = A(thing);
    const auto* p = static_cast<const AttachParams*>(params);
    if (p) {
        thing->player.v = p->player;
        thing->pos() = p->pos;
        SetW(thing->pos(), 1.0f);
    }
    // A missing or rejected definition leaves a zero handle. The thing still starts and returns 1,
    // and its move and draw methods then do nothing because InfoOf gives them null.
    a->info = p && WholeInfo(Part<AttachInfo>(p->info)) ? p->info : H32<AttachInfo>{};
    std::memset(&a->scale, 0, sizeof a->scale);
    std::memset(&a->scale2, 0, sizeof a->scale2);
    std::memset(&a->color, 0, sizeof a->color);
    a->scale.reset = a->scale2.reset = a->color.reset = 1;
    a->minDot = 0.0f;
    a->spin = 0.0f;

    const AttachInfo* info = InfoOf(a);
    // The turning speed is drawn once per thing, so copies of one definition spin at different
    // rates. AttachGeometry_Move reads it as degrees per second.
    if (const AttachSpin* spin = info ? Part<AttachSpin>(info->spin) : nullptr)
        a->spin = RandomAdd(spin->speedBase, spin->speedRange);
    // A track with fewer than two keys has nothing to blend between. AttachThing_Move leaves early
    // on this flag, but AttachGeometry_Move does not look at it, since a model may have to spin
    // even when its tracks stand still.
    if (!info || (info->colorKeys.count < 2 && info->scaleKeys.count < 2 && info->scale2Keys.count < 2))
        thing->flags |= ATTACH_FLAG_STILL;
    // The cone's angle is stored as a cosine so that the test in AttachThing_SlaveTransform is a
    // plain dot product: 60 degrees gives 0.5, and 0 degrees gives 1, the axis alone.
    if (info && info->directional == 1)
        if (const AttachCone* cone = Part<AttachCone>(info->cone))
            a->minDot = std::cos(cone->angle * kDegToRad);
    // Sampling the tracks with zero elapsed time gives colour and scale their starting values. A
    // thing flagged still keeps these for good, as its move never samples again.
    if (info) {
        ExtractColorKey(&info->colorKeys, &a->color, 0.0f);
        ExtractScaleKey(&info->scaleKeys, &a->scale, 0.0f);
        ExtractScaleKey(&info->scale2Keys, &a->scale2, 0.0f);
    }
    // The dead flag is also one of those that Blast_Action skips, so explosions neither damage nor
    // push these decorations.
    thing->flags |= THING_FLAG_DEAD | THING_FLAG_WORLD_SPACE;
    a->timer = kOcclusionMs;
    a->fade = 1.0f;
    thing->vel = Vector4{0.0f, 0.0f, 1.0f, 0.0f};
    // One init serves both kinds. The geometry parameter picks the table, and with it whether the
    // thing moves and draws as a spinning model or as a sprite or corona.
    thing->vtable = H32<u32>::From(p && p->geometry ? g_attachGeometryVTable : g_attachVTable);
    return 1;
}

s32 AttachThing_Move(Thing* thing)
{
    AttachThing* a = A(thing);
    const AttachInfo* info = InfoOf(a);
    if ((thing->flags & ATTACH_FLAG_STILL) || !info)
        return 1;
    const f32 dt = g_fDeltaTimeMS;
    ExtractColorKey(&info->colorKeys, &a->color, dt);
    ExtractScaleKey(&info->scaleKeys, &a->scale, dt);
    ExtractScaleKey(&info->scale2Keys, &a->scale2, dt);
    return 1;
}

// On entry the position is relative to the master, on return it is in world space. It has to be
// local again before the next call, or the matrix would be applied twice.
void AttachThing_SlaveTransform(Thing* thing, Matrix4* mtx)
{
    AttachThing* a = A(thing);
    // Copied first because the transform writes its result over the position it reads.
    const Vector4 local = thing->pos();
    XformVec(mtx, &local, &thing->pos());
    const AttachInfo* info = InfoOf(a);
    // Without its cone a directional effect is seen from everywhere.
    const AttachCone* cone = info && info->directional == 1 ? Part<AttachCone>(info->cone) : nullptr;
    if (!cone)
        return;
    // Cleared before each test, so an effect the camera has left comes back as soon as the camera
    // is inside the cone again.
    thing->flags &= ~ATTACH_FLAG_OUTSIDE_CONE;
    Vector4 camera;
    Gfx_GetCameraPosition(&camera);
    const Vector4& at = thing->pos();
    Vector4 d{at.x - camera.x, at.y - camera.y, at.z - camera.z, 0.0f};
    const f32 len = std::sqrt(Dot3(d, d));
    // With the camera exactly on the effect the direction stays zero instead of being divided by
    // zero. The dot product is then 0, which lies outside a cone narrower than 90 degrees.
    if (len > 0.0f) {
        d.x /= len;
        d.y /= len;
        d.z /= len;
    }
    Vector4 axis;
    XformVecOrientation(mtx, &cone->dir, &axis);
    // The vector d runs from camera to effect, so the sign is turned to measure how directly the
    // effect faces the camera: 1 is head on. With a 60 degree cone the limit is 0.5, and a value
    // of 0.75 gives a fade of (0.75 - 0.5) / 0.5 = 0.5.
    const f32 seen = -Dot3(axis, d);
    // Written as a negated comparison so that a NaN counts as outside the cone.
    if (!(seen >= a->minDot)) {
        thing->flags |= ATTACH_FLAG_OUTSIDE_CONE;
        return;
    }
    // A cone of angle 0 shows on its axis only, at full brightness.
    a->fade = a->minDot < 1.0f ? (seen - a->minDot) / (1.0f - a->minDot) : 1.0f;
}

void AttachThing_DrawCorona(Thing* thing)
{
    AttachThing* a = A(thing);
    // There are no coronas in split screen.
    if (ViewManager_GetViewFormat() >= 2) {
        Thing_Release(thing);
        return;
    }
    const AttachInfo* info = InfoOf(a);
    // The two floats are the depth where fading starts and the depth where the corona vanishes. A
    // corona without them is not drawn.
    const f32* range = info ? Part<f32>(info->range, 2) : nullptr;
    if (!range)
        return;
    const f32 near = range[0], far = range[1];
    Vector4 screen;
    Gfx_TransformVector(&thing->pos().x, &screen.x);
    const f32 w = screen.w;
    // The transformed w serves as depth. A point behind the camera or past the far range leaves
    // before the timer runs, so no rays are spent on coronas that cannot show.
    if (!(w >= 0.0f && w <= far))
        return;
    // The timer starts full, so the first ray comes after more than 100 ms of being in range.
    // Until then the corona counts as not occluded unless the flag was already set.
    a->timer -= g_iDeltaTimeMS;
    if (a->timer < 0) {
        a->timer = kOcclusionMs;
        Vector4 camera;
        Gfx_GetCameraPosition(&camera);
        const Vector4& at = thing->pos();
        Vector4 dir{at.x - camera.x, at.y - camera.y, at.z - camera.z, 0.0f};
        f32 t = 1.0f;
        CollisionInfo hit{};
        if (RayHitsTerrainAndObjects(&camera, &dir, &t, &hit))
            thing->flags |= ATTACH_FLAG_OCCLUDED;
        else
            thing->flags &= ~ATTACH_FLAG_OCCLUDED;
    }
    if (thing->flags & ATTACH_FLAG_OCCLUDED)
        return;
    // Cone fade and depth fade multiply. With near 10 and far 50, a depth of 20 keeps 1 - 10 / 40
    // = 0.75 of the cone's brightness.
    f32 b = a->fade;
    // Equal ranges do not fade: the corona is whole up to its maximum depth.
    if (w > near && far > near)
        b *= 1.0f - (w - near) / (far - near);
    const u8* c = a->color.color;
    // The fade darkens red, green and blue and leaves alpha as the colour track gave it.
    const GXColor color{Port_FloatToInt<u8>(c[0] * b), Port_FloatToInt<u8>(c[1] * b), Port_FloatToInt<u8>(c[2] * b), c[3]};
    Gfx_AddCorona(&screen, u16(info->visual & 0xFFFF), &color, info->blend, a->scale.v.x, a->scale2.v.x);
}

void AttachThing_Draw(Thing* thing)
{
    AttachThing* a = A(thing);
    if (thing->flags & ATTACH_FLAG_OUTSIDE_CONE)
        return;
    const AttachInfo* info = InfoOf(a);
    if (!info)
        return;
    // The position is already in world space after the slave transform, so no further world matrix
    // may apply.
    Gfx_SetWorldMatrix(nullptr);
    if (info->type == ATTACH_SPRITE) {
        GDLSprite* s = Gfx_AddBillBoardSprite(u16(info->visual & 0xFFFF));
        const Vector4& at = thing->pos();
        // The sprite takes its size in the fourth component of its position, and its rotation from
        // the second scale track. A corona passes that same track on as a second scale value.
        s->pos = Vector4{at.x, at.y, at.z, a->scale.v.x};
        s->rot = a->scale2.v.x;
        s->r = a->color.color[0];
        s->g = a->color.color[1];
        s->b = a->color.color[2];
        s->a = a->color.color[3];
        s->blendMode = info->blend;
    } else if (info->type == ATTACH_CORONA) {
        AttachThing_DrawCorona(thing);
    }
}

s32 AttachGeometry_Move(Thing* thing)
{
    AttachThing* a = A(thing);
    const AttachInfo* info = InfoOf(a);
    if (!info)
        return 1;
    const f32 dt = g_fDeltaTimeMS;
    ExtractColorKey(&info->colorKeys, &a->color, dt);
    ExtractScaleKey(&info->scaleKeys, &a->scale, dt);
    if (const AttachSpin* spin = Part<AttachSpin>(info->spin)) {
        Quaternion step, turned;
        // Scaled by the seconds of this frame, so the turn does not depend on frame rate: 90
        // degrees per second over a 1/60 second frame is 1.5 degrees.
        GenerateQuaternion(&spin->axis, &step, kDegToRad * a->spin * g_fDeltaTimeSec);
        QuaternionMult(&step, &thing->quat, &turned);
        thing->quat = turned;
    }
    return 1;
}

void AttachGeometry_Draw(Thing* thing)
{
    AttachThing* a = A(thing);
    const AttachInfo* info = InfoOf(a);
    // The model is a pack word too: draw only what names a whole record.
    if (!info || !DataSpan_Word<Geometry>(info, info->visual))
        return;
    // The base colour is switched on just for a model with colour keys, and switched off after the
    // draw so that the tint does not carry over to whatever is drawn next.
    const bool tinted = info->colorKeys.count != 0;
    if (tinted) {
        Gfx_SetBaseColor(reinterpret_cast<const GXColor*>(a->color.color));
        Gfx_EnableState(GFX_STATE_BASE_COLOR);
    }
    a->scale.v.w = 1.0f;
    Gfx_DrawGeometry_QuaternionScalePos(info->visual, &thing->quat, &a->scale.v, &thing->pos());
    Gfx_DisableState(GFX_STATE_BASE_COLOR);
}

// Tells whether the definition lies in the handle range from start up to but not including end, so
// a definition starting exactly at end is not affected.
s8 AttachThing_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 info = A(thing)->info.v;
    return info >= start && info < end;
}

// ---------------------------------------------------------------------------
// Radar blips.

s32 RadarBlip_Init(Thing* thing, void* params)
{
    Thing_Init(thing, nullptr);
    RadarBlip* b = B(thing);
    const auto* p = static_cast<const RadarBlipParams*>(params);
    if (p) {
        thing->pos() = p->pos;
        SetW(thing->pos(), 1.0f);
    }
    b->data = p && WholeData(Part<RadarBlipData>(p->data)) ? p->data : H32<RadarBlipData>{};
    b->health = 1.0f;
    b->lastPos = thing->pos();
    // A blip without a valid definition, or whose definition asks for no sprite, starts hidden.
    const RadarBlipData* d = DataOf(b);
    if (!d || !d->showSprite)
        thing->flags |= THING_FLAG_HIDDEN;
    return 1;
}

s32 RadarBlip_Move(Thing* thing)
{
    B(thing)->lastPos = thing->pos();
    return 1;
}

// Places the offset using the master's heading alone, so a blip stays level above a car that
// pitches or rolls. The height is added unrotated.
void RadarBlip_SlavePosYawOnly(Matrix4* mtx, Vector4* local, Vector4* out)
{
    const f32 fx = mtx->v[2].x, fz = mtx->v[2].z;
    const f32 len = std::sqrt(fx * fx + fz * fz);
    f32 s = 0.0f, c = 1.0f;
    // When the forward axis points almost straight up or down it has no usable heading, and the
    // blip falls back to no yaw instead of dividing by nearly zero.
    if (len >= 0.0001f) {
        s = fx / len;
        c = fz / len;
    }
    // RadarBlip_SlaveTransform passes the same vector as input and output, so the input is copied
    // before the output is written.
    const Vector4 l = *local;
    const Vector4& at = mtx->v[3];
    *out = Vector4{c * l.x + s * l.z + at.x, l.y + at.y, s * l.x + c * l.z + at.z, 1.0f};
}

// The position follows the yaw alone, while the orientation takes the master's full rotation. As
// with the other slaves, both are local on entry and world on return.
void RadarBlip_SlaveTransform(Thing* thing, Matrix4* mtx)
{
    RadarBlip_SlavePosYawOnly(mtx, &thing->pos(), &thing->pos());
    Quaternion rot, local = thing->quat;
    SubMatrixToQuaternion(mtx, &rot);
    QuaternionMult(&rot, &local, &thing->quat);
}

namespace {

void BarRect(f32 x0, f32 x1, f32 y0, f32 y1, f32 z, GXColor color)
{
    GDLRect* r = Gfx_Add2DRectangleRenderWindow();
    const f32 xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (u32 i = 0; i < 4; i++)
        r->v[i] = GDL2DVtx{xs[i], ys[i], z, 1.0f, 0.0f, 0.0f, color};
    r->tex = 0xFFFF;
    r->blendMode = 0;
}

void DrawBlipInWindow(const RadarBlip* b, const RadarBlipData& d, GXColor color, s32 window, Vector4 p)
{
    // The window has to be chosen first, because the projection and the visibility test below
    // depend on it.
    Gfx_SetRenderWindow(window);
    Gfx_SetWorldMatrix(nullptr);
    Vector4 s;
    Gfx_TransformVector(&p.x, &s.x);
    if (s.w <= 10.0f || !isInWindow(&s.x))
        return;
    // Blips fade as they come near. An alpha of 200 at depth 150 becomes 200 * 100 / 200 = 100,
    // and the sprite itself is dropped at depth 50, where this reaches zero.
    if (s.w < 250.0f)
        color.a = u8(s32(f32(color.a) * (s.w - 50.0f) / 200.0f));
    if (d.showSprite && s.w > 50.0f) {
        const Vector4 at{s.x, s.y - d.height, s.z, s.w};
        Gfx_Add2DSprite(&at, u16(d.texture & 0xFFFF), &color, 5, d.size, 3.14159265f);
    }
    if (d.showBar && g_pauseState == 0) {
        // A full bar is 24 units wide, so a health of 0.5 fills 12. Values above 1 are cut to the
        // full width.
        f32 bar = b->health * 24.0f;
        if (bar > 24.0f)
            bar = 24.0f;
        // Less than one unit of health shows as empty: 0.04 gives 0.96 and so 0. The negated test
        // also sends a NaN to 0.
        if (!(bar >= 1.0f))
            bar = 0.0f;
        const f32 left = s.x - 12.0f;
        // Green runs from the left edge and red takes over where it ends, so the two rectangles
        // together cover the same 24 units at any health.
        BarRect(left, left + bar, s.y - 23.0f, s.y - 18.0f, s.z, GXColor{0, 255, 0, color.a});
        BarRect(left + bar, s.x + 12.0f, s.y - 23.0f, s.y - 18.0f, s.z, GXColor{255, 0, 0, 255});
    }
}

} // namespace

void RadarBlip_Draw(Thing* thing)
{
    RadarBlip* b = B(thing);
    const RadarBlipData* d = DataOf(b);
    if (!d)
        return;
    const GXColor* c = Part<GXColor>(d->color);
    Vector4 p = thing->pos();
    // The views are a bit mask, so 1 means window 0 alone.
    if (g_CurrentViews == 1) {
        // One view: a human's own blip would sit on its own car.
        if (Player* player = thing->player.get(); player && !Port_OnlineIsRemote(player) &&
                                                                   (Player_IsHuman(player) ||
                                                                    GameSettings_GetCodeVariable(CODE_VARIABLE_OWN_BLIP_HIDDEN, 0)))
            return;
        if (StateManager_CurrState() != STATE_PLAY)
            return;
        p.y += 6.0f;
        DrawBlipInWindow(b, *d, *c, 0, p);
        return;
    }
    // With more views, the blip is drawn once for each window whose bit is set, own car included,
    // since the other players need to see it.
    p.y += 3.0f;
    for (s32 window = 0; window < 5; window++)
        if (g_CurrentViews & (1u << window))
            DrawBlipInWindow(b, *d, *c, window, p);
}
