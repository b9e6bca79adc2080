// interface_render.cpp -- the interface process's drawing: every open screen
// queued into the frame's 2-D list in the render list's order, each object by
// its kind, with heads-up objects moved outward on views wider than 4:3.
// Temporary changes to objects are undone after each draw, never copied.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cara.h"
#include "component_watch.h"
#include "data_span.h"
#include "fonts.h"
#include "game_settings.h"
#include "geometry.h"
#include "gfx.h"
#include "interface_manager.h"
#include "math3d.h"
#include "player.h"
#include "state.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "world.h"

// The blips' animation count, 0 to 15, shared by every radar drawn. Four counts share one picture.
u8 g_radarBlip;

namespace {

constexpr u8 kRoleFollowSelected = 3, kRoleCamera = 4, kRoleRadar = 7, kRoleMap = 30, kRoleArrow = 31;
// The middle band of the 640-unit layout, 0.3 to 0.7 of its width. What lies wholly outside it
// moves with the edge of a wide view.
constexpr f32 kHudLeft = 192.0f, kHudRight = 448.0f;
constexpr f32 kDegToRad = 0.017453292f;
constexpr u32 kMaxChildDepth = 8;   // child screens of child screens: a loop ends here
constexpr u32 kMaxLayoutDepth = 10; // anchor and parent chains
// Caps on counts read from data, so that a bad count cannot make a loop run long.
constexpr u32 kMaxKeys = 256, kMaxStateRecords = 64;
constexpr f32 kRadarRing = 47.0f, kRadarScale = 0.05f, kBlipSize = 8.0f;
constexpr u32 kMaxPolyPoints = 1024;

InterfaceObject* ObjectAt(u32 h) { return h ? Port_Resolve<InterfaceObject>(h) : nullptr; }
const IfaceStateAnim* StateAnimOf(const InterfaceObject* o)
{
    return o->stateAnim ? DataSpan_Whole<IfaceStateAnim>(o->stateAnim) : nullptr;
}
const IfaceObjAnim* BaseAnimOf(const IfaceObjectDef* def)
{
    return def && def->anim ? DataSpan_Word<IfaceObjAnim>(def, def->anim) : nullptr;
}
// Null for an empty track or keys that do not resolve. The count is capped, so loops over the
// result must use KeyCount and not t.count.
const KeyScale* Keys(const void* owner, const KeyTrack& t)
{
    const u32 n = t.count < kMaxKeys ? t.count : kMaxKeys;
    return n ? DataSpan_Word<KeyScale>(owner, t.keys, n) : nullptr;
}
u32 KeyCount(const KeyTrack& t) { return t.count < kMaxKeys ? t.count : kMaxKeys; }

void Add(Vector4& a, const Vector4& b)
{
    a.x += b.x;
    a.y += b.y;
    a.z += b.z;
}

bool InPlay() { return StateManager_CurrState() == STATE_GAME_PLAY; }

f32 Widening()
{
    f32 wx = 1.0f, wy = 1.0f;
    Port_ViewWiden(&wx, &wy);
    // Only widening counts; a view that is not wider than the layout gives 1 and leaves objects
    // where they are.
    return wx > 1.0f ? wx : 1.0f;
}

const Thing* VehicleOf(const Interface* im)
{
    const Player* owner = im->owner.get();
    return owner ? owner->vehicle.get() : nullptr;
}

// The first role-4 object of the screen: its position and rotation offset the 3-D objects.
const InterfaceObject* CameraObject(const Interface* im)
{
    u32 n = 0;
    const InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++)
        if (objects[i].role == kRoleCamera)
            return &objects[i];
    return nullptr;
}

// The orientation of rotation `deg` (degrees) plus the camera object's.
void Orientation(Matrix4* m, const Vector4& deg, const InterfaceObject* cam)
{
    Vector4 r = deg;
    if (cam)
        Add(r, cam->rot.v);
    // The camera object's angles are added axis by axis, still in degrees, before the conversion.
    SetOrientation(m, r.x * kDegToRad, r.y * kDegToRad, r.z * kDegToRad);
}

// The camera position less the camera object's position.
Vector4 CameraOrigin(const InterfaceObject* cam)
{
    Vector4 p{};
    Gfx_GetCameraPosition(&p);
    if (cam) {
        p.x -= cam->pos.v.x;
        p.y -= cam->pos.v.y;
        p.z -= cam->pos.v.z;
    }
    return p;
}

void Corner(GDL2DVtx& v, f32 x, f32 y, f32 z, f32 s, f32 t, const u8* rgba)
{
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = 1.0f;
    v.s = s;
    v.t = t;
    v.color = GXColor{rgba[0], rgba[1], rgba[2], rgba[3]};
}

// ---------------------------------------------------------------------------
// Where heads-up objects sit on a wide view.

struct Extent {
    f32 lo = 0.0f, hi = 0.0f;
    u32 count = 0;
    void Take(f32 x)
    {
        if (count == 0 || x < lo)
            lo = x;
        if (count == 0 || x > hi)
            hi = x;
        count++;
    }
};

// The x range a screen without owner spans: every position it can take.
Extent ScreenExtent(const Interface* im)
{
    Extent e;
    u32 n = 0;
    const InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        const InterfaceObject& o = objects[i];
        // A child screen is drawn with a pass of its own and settles its own side.
        if (o.kind == IFACE_KIND_CHILD)
            continue;
        if (o.anchor) {
            e.Take(Port_HudLayoutX(&o, 0));
            continue;
        }
        const InterfaceObject* parent = ObjectAt(o.parent.v);
        // Keys of an object with a parent are relative to it, so the parent's layout x is added to
        // each.
        const f32 base = parent ? Port_HudLayoutX(parent, 0) : 0.0f;
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(&o);
        u32 seen = 0;
        if (const IfaceObjAnim* anim = BaseAnimOf(def))
            if (const KeyScale* k = Keys(anim, anim->pos))
                for (u32 j = 0; j < KeyCount(anim->pos); j++, seen++)
                    e.Take(k[j].v.x + base);
        // Without a definition this is the cap, but sd is then null and the loop does not run.
        const u32 states = def && def->numStates < kMaxStateRecords ? def->numStates : kMaxStateRecords;
        const IfaceStateDef* sd = def && def->states ? DataSpan_Word<IfaceStateDef>(def, def->states, states) : nullptr;
        for (u32 s = 0; sd && s < states; s++) {
            const IfaceStateAnim* sa = sd[s].anim ? DataSpan_Word<IfaceStateAnim>(&sd[s], sd[s].anim) : nullptr;
            if (const KeyScale* k = sa ? Keys(sa, sa->pos) : nullptr)
                for (u32 j = 0; j < KeyCount(sa->pos); j++, seen++)
                    e.Take(k[j].v.x + base);
        }
        // With no keys at all, the current position is the only one known.
        if (seen == 0)
            e.Take(o.pos.v.x + base);
    }
    return e;
}

// -1 shift left, 1 right, 0 stay.
s32 Side(const Extent& e)
{
    if (e.count == 0)
        return 0;
    if (e.hi < kHudLeft)
        return -1;
    if (e.lo > kHudRight)
        return 1;
    return 0;
}

s32 SideOf(f32 x) { return x < kHudLeft ? -1 : x > kHudRight ? 1 : 0; }

bool IsPicture(const InterfaceObject& o) { return o.kind == IFACE_KIND_IMAGE || o.kind == IFACE_KIND_ANIM_IMAGE; }

// The wide-view change of one object for this draw; `screenSide` is the
// whole screen's decision when it has no owner.
void Widen(const Interface* im, InterfaceObject& o, const IfaceObjectDef* def, bool hasParent, f32 wx, s32 screenSide)
{
    const bool play = InPlay();
    Vector4& s = o.scale.v;
    Vector4& p = o.pos.v;
    if (IsPicture(o)) {
        const bool strip = !hasParent && s.x >= 639.0f;
        // A full-width strip is stretched about the centre, x 320. At wx 1.5 a width of 640
        // becomes 960 and an x of 0 becomes -160. Outside play only strips up to 120 high count,
        // which keeps full-screen pictures out.
        if (strip && (play || s.y <= 120.0f)) {
            s.x *= wx;
            p.x = (p.x - 320.0f) * wx + 320.0f;
            return;
        }
        if (!play) {
            const bool corner = def && (def->anchorX == 1.0f || def->anchorX == -1.0f) &&
                                (def->anchorY == 1.0f || def->anchorY == -1.0f);
            // Pictures anchored by a corner at the screen centre are the quarters of a full-screen
            // one. Both sides grow by the same factor, so the proportions hold and the quarters
            // still meet in the middle.
            if (corner && p.x == 320.0f && p.y == 240.0f && s.x >= 319.0f && s.y >= 239.0f) {
                const f32 k = wx < 1.75f ? wx : 1.75f;
                s.x *= k;
                s.y *= k;
            }
            return;
        }
    }
    if (!play || o.kind == IFACE_KIND_CHILD || o.role == kRoleArrow)
        return;
    // A screen with an owner decides object by object, one without moves as a whole so that its
    // parts stay together.
    const s32 side = im->owner ? SideOf(Port_HudLayoutX(&o, 0)) : screenSide;
    // Half of the added width: at wx 1.5 an object on the right moves from 500 to 660.
    p.x += f32(side) * (wx - 1.0f) * 320.0f;
}

// ---------------------------------------------------------------------------
// The kinds.

void DrawText(InterfaceObject& o, const IfaceObjectDef* def)
{
    const IfaceText* text = DataSpan_Whole<IfaceText>(o.data);
    if (!text)
        return;
    // A script string goes first; obj->text is used when SetObjectString has cleared the handle.
    const char* src = o.string ? o.string.get() : o.text;
    if (!src)
        return;
    const bool whole = o.paragraph || o.textShown >= o.textLen;
    if (!whole && o.textShown == 0)
        return;
    char buf[512];
    // Longer texts are cut to 511 characters, leaving room for the terminator.
    size_t n = strnlen(src, sizeof buf - 1);
    if (!whole && o.textShown < n)
        n = o.textShown;
    std::memcpy(buf, src, n);
    buf[n] = '\0';

    const u8* c = o.color.color;
    Gfx_SetTextColor(c[0], c[1], c[2], c[3]);
    const f32 spacing = o.textSize.v.x;
    const f32 ax = def ? def->anchorX : 0.0f, ay = def ? def->anchorY : 0.0f;
    const f32 scale[2] = {o.scale.v.x, o.scale.v.y};
    if (o.paragraph) {
        const f32 hw = f32(text->width) / 2, hh = f32(text->height) / 2;
        // The anchor says which point of the box lies on the position: -1 its left or top edge, 0
        // its centre, 1 its right or bottom edge.
        const f32 x = o.pos.v.x - hw - ax * hw, y = o.pos.v.y - hh - ay * hh;
        Gfx_FontManager_PrintParagraph(buf, o.textShown, o.fontId, text->blend, text->align, text->scaled ? scale : nullptr,
                                       x, y, spacing, f32(text->width), f32(text->height), text->lineSpacing);
        return;
    }
    f32 w = 0.0f, h = 0.0f;
    // Only the shown part is measured, so a centred line being typed stays centred as it grows.
    Gfx_FontManager_GetPrintRect(buf, o.fontId, &w, &h, spacing);
    f32 hw = w / 2, hh = h / 2;
    if (text->scaled) {
        hw *= scale[0];
        hh *= scale[1];
    }
    const f32 x = o.pos.v.x - hw - ax * hw, y = o.pos.v.y - hh - ay * hh;
    if (text->scaled)
        Gfx_FontManager_PrintScale(buf, o.fontId, scale, text->blend, x, y, spacing);
    else
        Gfx_FontManager_Print(buf, o.fontId, text->blend, x, y, spacing);
}

// Draws four lines from the position. The rotation, the scale and two pairs of the texture
// coordinates serve as plain offsets to their ends.
void DrawVectors(const InterfaceObject& o)
{
    const GXColor c{o.color.color[0], o.color.color[1], o.color.color[2], o.color.color[3]};
    const f32* uv = o.uv.key.uv;
    const Vector4 dirs[4] = {o.rot.v, o.scale.v, {uv[0], uv[1], 0, 0}, {uv[6], uv[7], 0, 0}};
    for (const Vector4& d : dirs) {
        Vector4 end = o.pos.v;
        Add(end, d);
        Gfx_Add2DFXLine(&o.pos.v, &end, &c, &c, 5);
    }
}

// Draws an open chain of lines: n points give n - 1 lines and a single point draws nothing.
// Nothing joins the last point to the first.
void DrawPoly(const InterfaceObject& o)
{
    const IfacePoly* poly = DataSpan_Whole<IfacePoly>(o.data);
    if (!poly || poly->count == 0 || poly->count > kMaxPolyPoints)
        return;
    const IfacePolyPoint* pts = DataSpan_Word<IfacePolyPoint>(poly, poly->points, poly->count);
    if (!pts)
        return;
    f32 s = 0.0f, c = 1.0f;
    const bool turn = o.rot.v.x != 0.0f;
    if (turn)
        SinCos(&s, &c, o.rot.v.x);
    // The turn is about the first point after scaling, not about the object's position.
    const f32 x0 = pts[0].x * o.scale.v.x, y0 = pts[0].y * o.scale.v.y;
    Vector4 prev{};
    GXColor prevColor{};
    for (u32 i = 0; i < poly->count; i++) {
        f32 x = pts[i].x * o.scale.v.x, y = pts[i].y * o.scale.v.y;
        if (turn) {
            const f32 dx = x - x0, dy = y - y0;
            x = x0 + dx * c - dy * s;
            y = y0 + dx * s + dy * c;
        }
        const Vector4 p{o.pos.v.x + x, o.pos.v.y + y, o.pos.v.z, 1.0f};
        GXColor col;
        // Runs through r, g, b and a by index, which relies on the four bytes lying in that order.
        // Each is the mean of the point's and the object's value: 200 and 100 give 150.
        u8* ch = &col.r;
        for (u32 k = 0; k < 4; k++)
            ch[k] = u8((u32(pts[i].rgba[k]) + o.color.color[k]) / 2);
        if (i > 0)
            Gfx_Add2DFXLine(&prev, &p, &prevColor, &col, poly->type);
        prev = p;
        prevColor = col;
    }
}

// A model matrix in front of the camera: scale (position in its last row),
// then the orientation, then the camera's frame.
void DrawModel(const InterfaceObject& o, const InterfaceObject* cam)
{
    Vector4 origin{}, right{}, up{}, at{};
    Gfx_GetCameraPosition(&origin);
    Gfx_GetCameraVector(&right, &up, &at);
    Matrix4 s = g_identity;
    s.v[0].x = o.scale.v.x;
    s.v[1].y = o.scale.v.y;
    s.v[2].z = o.scale.v.z;
    // As the position sits in the scale matrix, the orientation turns it as well: rotating the
    // object also swings it about the origin of the camera's frame.
    s.v[3] = Vector4{o.pos.v.x, o.pos.v.y, o.pos.v.z, 1.0f};
    Matrix4 r;
    Orientation(&r, o.rot.v, cam);
    Matrix4 frame = g_identity;
    frame.v[0] = right;
    frame.v[1] = up;
    frame.v[2] = at;
    // The rows are directions, so their w must be 0 for the matrix to stay affine.
    frame.v[0].w = frame.v[1].w = frame.v[2].w = 0.0f;
    const Vector4 c = cam ? cam->pos.v : Vector4{};
    // The camera object's position is taken off along the camera's own axes. CameraOrigin takes it
    // off along the world's axes instead.
    frame.v[3] = Vector4{origin.x - (c.x * right.x + c.y * up.x + c.z * at.x),
                         origin.y - (c.x * right.y + c.y * up.y + c.z * at.y),
                         origin.z - (c.x * right.z + c.y * up.z + c.z * at.z), 1.0f};
    Matrix4 sr, m;
    MultiplyMatrix(&s, &r, &sr);
    MultiplyMatrix(&sr, &frame, &m);
    Gfx_DrawGeometry(o.geom, &m);
}

// Draws the arrow that points at the current target. It places and turns the model by itself,
// using only the x and z of the object's position and none of its rotation or scale.
void DrawArrow(const InterfaceObject& o)
{
    const TargetArrow& a = g_TargetArrow;
    if (!a.position || GameSettings_GetCodeVariable(408, 0) != 0)
        return;
    // A way point, when there is one, is aimed at before the target itself.
    const Vector4* target = Port_Resolve<Vector4>((a.wayPoint ? a.wayPoint : a.position).v);
    if (!target)
        return;
    Vector4 aim = *target;
    // After a change of way point the aim glides over 18 draws: the first is 0.05 of the way, the
    // eighteenth 0.9, and the next aims at the target in full. The steps count draws, not time.
    if (a.prevWayPoint && a.switchCount < 18) {
        const Vector4* prev = a.prevWayPoint.get();
        g_TargetArrow.switchCount++;
        const f32 k = f32(g_TargetArrow.switchCount) / 20.0f;
        aim.x = prev->x + (aim.x - prev->x) * k;
        aim.y = prev->y + (aim.y - prev->y) * k;
        aim.z = prev->z + (aim.z - prev->z) * k;
    }
    Vector4 cam{}, right{}, up{}, at{};
    Gfx_GetCameraPosition(&cam);
    Gfx_GetCameraVector(&right, &up, &at);
    f32 s = 0.0f, c = 1.0f;
    SinCos(&s, &c, Gfx_GetProjectionMatrix() / 2);
    const f32 x = o.pos.v.x, z = o.pos.v.z;
    const f32 sz = s * z, root = 225.0f - sz * sz;
    // The three parts place the arrow relative to the camera. The root is held at 0, so a large z
    // cannot give the square root a negative value.
    const f32 along = 0.1f * std::sqrt(root > 0.0f ? root : 0.0f), lift = 0.11f * sz, side = -0.1f * x;
    Vector4 p{cam.x + right.x * along + up.x * lift + at.x * side, cam.y + right.y * along + up.y * lift + at.y * side,
              cam.z + right.z * along + up.z * lift + at.z * side, 1.0f};
    f32 dx = aim.x - p.x, dz = aim.z - p.z;
    const f32 len = std::sqrt(dx * dx + dz * dz);
    // Only the level direction matters. A target straight above or below has no direction, and the
    // arrow then points along +z instead of dividing by 0.
    if (len > 0.0f) {
        dx /= len;
        dz /= len;
    } else {
        dz = 1.0f;
    }
    Matrix4 m = g_identity;
    // A turn about the vertical axis with everything scaled to a tenth. With dx 0 and dz 1 it is
    // the identity times 0.1.
    m.v[0] = Vector4{dz * 0.1f, 0.0f, -dx * 0.1f, 0.0f};
    m.v[1] = Vector4{0.0f, 0.1f, 0.0f, 0.0f};
    m.v[2] = Vector4{dx * 0.1f, 0.0f, dz * 0.1f, 0.0f};
    m.v[3] = p;
    Gfx_DrawGeometry(o.geom, &m);
}

// The debris is created on the first draw and then moved to the object's position on every later
// one.
void DrawEffect(InterfaceObject& o)
{
    if (!o.thingCreated) {
        DebrisParams p{};
        p.pos = o.pos.v;
        p.quat.w = 1.0f;
        p.debris = o.data;
        o.thing = Port_PtrToHandle(ThingManager_VORDA_CreateThing(THING_DEBRIS, &p));
        // Marks the attempt, not its success: a creation that gave nothing is not tried again
        // until the flag is cleared by a state change or by the object turning invisible.
        o.thingCreated = 1;
    }
    if (Thing* t = Port_Resolve<Thing>(o.thing))
        t->pos() = Vector4{o.pos.v.x, o.pos.v.y, o.pos.v.z, 1.0f};
}

void DrawEmitter(InterfaceObject& o, const InterfaceObject* cam)
{
    if (!o.thingCreated) {
        EmitterParams p{};
        p.quat.w = 1.0f;
        p.emitter = o.data;
        o.thing = Port_PtrToHandle(ThingManager_VORDA_CreateThing(THING_EMITTER, &p));
        o.thingCreated = 1;
    }
    Thing* t = Port_Resolve<Thing>(o.thing);
    if (!t)
        return;
    Matrix4 r;
    Orientation(&r, o.rot.v, cam);
    Vector4 turned{};
    // The emitter sits in the world: its offset is turned by the orientation and then added to the
    // camera's place. DrawEffect uses the object's position as it stands.
    XformVecOrientation(&r, &o.pos.v, &turned);
    Vector4 p = CameraOrigin(cam);
    Add(p, turned);
    p.w = 1.0f;
    t->pos() = p;
}

// A thing linked to the object (the menu cars), shown as a model in front of the camera.
void DrawLinked(InterfaceObject& o, const InterfaceObject* parent, const InterfaceObject* cam)
{
    Thing* t = Port_Resolve<Thing>(o.car);
    if (!t)
        return;
    Vector4 p = CameraOrigin(cam);
    if (t->type == u32(THING_CAR)) {
        const CarA* car = reinterpret_cast<const CarA*>(t);
        if (const CarAInfo* info = DataSpan_Whole<CarAInfo>(car->vehicleIface)) {
            // Turned exactly half round about z, the model needs its view offset the other way.
            const f32 k = (o.rot.v.z == 180.0f || o.rot.v.z == -180.0f) ? -1.0f : 1.0f;
            p.x += k * info->viewOffset[0];
            p.y += k * info->viewOffset[1];
            p.z += k * info->viewOffset[2];
        }
    }
    // With a parent, only the parent's position counts; the object's own is not used.
    Add(p, parent ? parent->pos.v : o.pos.v);
    p.w = 1.0f;
    Matrix4 r;
    Orientation(&r, o.rot.v, cam);
    // The quaternion is taken before the scale goes in, since it can hold a rotation only. The
    // position row is written after the scaling so that it stays unscaled.
    SubMatrixToQuaternion(&r, &t->quat);
    ScaleMatrix(&r, &o.scale.v);
    r.v[3] = p;
    t->mtxRows = r;
    t->flags |= THING_FLAG_MOVED;
    if (t->type == u32(THING_CAR))
        CarA_DrawReflection(reinterpret_cast<CarA*>(t));
    else
        ThingOp<ThingDrawFn>(t, THING_V_DRAW)(t);
}

void RenderInterface(Interface* im, u32 depth);

// What a screen's draw decides once for all its objects.
struct DrawPass {
    u32 depth = 0;
    f32 wx = 1.0f;
    s32 screenSide = 0; // a screen without owner moves as a whole
    const InterfaceObject* cam = nullptr;
};

DrawPass PassOf(const Interface* im, u32 depth)
{
    DrawPass p;
    p.depth = depth;
    p.wx = Widening();
    p.cam = CameraObject(im);
    // The range needs a walk over all keys, so it is found once for each pass and only when a side
    // can matter.
    if (p.wx > 1.0f && !im->owner && InPlay())
        p.screenSide = Side(ScreenExtent(im));
    return p;
}

void RenderObject(Interface* iface, u32 index, const DrawPass& pass);

} // namespace

void InterfaceManager_DrawObject_Standard_Image(InterfaceObject* obj)
{
    const InterfaceObject& o = *obj;
    if (o.texture == 0xFFFF)
        return;
    const IfaceObjectDef* def = InterfaceManager_ObjectDef(obj);
    const f32 ax = def ? def->anchorX : 0.0f, ay = def ? def->anchorY : 0.0f;
    const f32 w = o.scale.v.x, h = o.scale.v.y;
    // The distance from the left and top edges to the point that lies on the position: at width
    // 100, anchor -1 gives 0, 0 gives 50 and 1 gives 100. The picture also turns about this point.
    const f32 gx = w / 2 + ax * w / 2, gy = h / 2 + ay * h / 2;
    f32 xy[4][2] = {{-gx, -gy}, {w - gx, -gy}, {w - gx, h - gy}, {-gx, h - gy}};
    if (o.rot.v.x != 0.0f) {
        f32 s, c;
        SinCos(&s, &c, o.rot.v.x);
        for (auto& p : xy) {
            const f32 x = p[0], y = p[1];
            p[0] = x * c - y * s;
            p[1] = x * s + y * c;
        }
    }
    const f32* uv = o.uv.key.uv;
    const f32 st[4][2] = {{uv[0], uv[7]}, {uv[6], uv[7]}, {uv[6], uv[1]}, {uv[0], uv[1]}};
    GDLRect back;
    // A non-zero z sends the picture to the back list. It is built in a local rectangle and handed
    // over at the end, while a front one is filled where it lies in the list.
    const bool behind = o.pos.v.z != 0.0f;
    GDLRect* r = behind ? &back : Gfx_Add2DRectangle();
    for (u32 i = 0; i < 4; i++)
        Corner(r->v[i], o.pos.v.x + xy[i][0], o.pos.v.y + xy[i][1], o.pos.v.z, st[i][0], st[i][1], o.color.color);
    r->tex = o.texture;
    r->blendMode = o.blendMode;
    r->window = 0;
    if (behind)
        Gfx_Add2DRectangleBack(r);
}

void InterfaceManager_DrawObject_Standard_Geometry(InterfaceObject* object, Interface* iface)
{
    if (!object->geom)
        return;
    if (object->role == kRoleArrow)
        DrawArrow(*object);
    else
        DrawModel(*object, CameraObject(iface));
}

// Draws the map turned so that the car's heading points up, with the car at the centre. Only the
// texture coordinates turn; the square on screen stays upright.
void InterfaceManager_DrawMap(InterfaceObject* obj, Interface* iface)
{
    const Thing* car = VehicleOf(iface);
    const WorldGameData* data = World_GetGameData();
    // The scales are divisors below, so a map without them is not drawn.
    if (!car || !data || !data->mapTexture || data->mapScaleX == 0.0f || data->mapScaleZ == 0.0f)
        return;
    const Vector4& at = car->pos();
    const Vector4& fwd = car->mtxRows.v[2];
    // The v coordinate runs against the world's z, hence the minus.
    const f32 cu = data->mapOffsetX + at.x / data->mapScaleX, cv = data->mapOffsetZ - at.z / data->mapScaleZ;
    f32 s, c;
    // The added angle is three quarters of pi and leads from the heading to a corner of the
    // square. Heading along +x gives both upper corners the same u, about 0.71 of hw ahead of the
    // car.
    SinCosRad(&s, &c, std::atan2(fwd.z, fwd.x) + 2.3561945f);
    // These reach from the centre to a corner, so the part shown is about 1.41 times hw across,
    // not 2.
    const f32 hw = data->mapHalfW, hh = data->mapHalfH;
    const f32 st[4][2] = {{cu - hw * c, cv + hh * s}, {cu + hw * s, cv + hh * c}, {cu + hw * c, cv - hh * s},
                          {cu - hw * s, cv - hh * c}};
    // Here the position is the map's corner; the anchor is not used as it is for pictures.
    const Vector4& p = obj->pos.v;
    const f32 x1 = p.x + obj->scale.v.x, y1 = p.y + obj->scale.v.y;
    const f32 xy[4][2] = {{p.x, p.y}, {x1, p.y}, {x1, y1}, {p.x, y1}};
    GDLRect* r = Gfx_Add2DRectangle();
    for (u32 i = 0; i < 4; i++)
        Corner(r->v[i], xy[i][0], xy[i][1], 0.0f, st[i][0], st[i][1], obj->color.color);
    r->tex = u16(data->mapTexture & 0xFFFF);
    r->blendMode = 2;
    r->window = 0;

    // The car's mark at the centre.
    static const u8 kWhite[4] = {255, 255, 255, 255};
    const f32 mx = (p.x + x1) / 2, my = (p.y + y1) / 2;
    const f32 mark[4][2] = {{mx - 1, my - 1}, {mx + 1, my - 1}, {mx + 1, my + 1}, {mx - 1, my + 1}};
    GDLRect* m = Gfx_Add2DRectangle();
    for (u32 i = 0; i < 4; i++)
        Corner(m->v[i], mark[i][0], mark[i][1], 0.0f, 0.0f, 0.0f, kWhite);
    m->tex = 0xFFFF;
    m->blendMode = 2;
    m->window = 0;
}

void InterfaceManager_DrawRadarBlips(const Vector4* centre, Interface* iface)
{
    // Counted before the early exits, so the animation goes on while there is nothing to show and
    // stands still while the screen is paused.
    if (!iface->paused)
        g_radarBlip = g_radarBlip >= 15 ? 0 : u8(g_radarBlip + 1);
    // Counts 0-3 give 0, 4-7 give 0.25 and so on: four pictures side by side in the texture.
    const f32 u0 = f32(g_radarBlip / 4) * 0.25f;
    void* targets[8];
    const Thing* car = VehicleOf(iface);
    // The targets only decide whether there is anything to show; the blips themselves come from
    // the pool below.
    if (!car || GetAllTargets(targets) == 0)
        return;
    const Vector4& fwd = car->mtxRows.v[2];
    f32 s, c;
    SinCosRad(&s, &c, std::atan2(fwd.z, fwd.x));
    // Half a turn more, so that what lies ahead is drawn above the centre. Heading along +x, a
    // blip 200 ahead becomes 10 after scaling and lands 10 less in y.
    s = -s;
    c = -c;
    const u32 n = ThingManager_PoolSize(THING_RADAR_BLIP);
    for (u32 i = 0; i < n; i++) {
        const Thing* t = ThingManager_Slot(THING_RADAR_BLIP, i);
        if (!t || (t->flags & THING_FLAG_FREE))
            continue;
        const RadarBlipData* data = DataSpan_Whole<RadarBlipData>(reinterpret_cast<const RadarBlip*>(t)->data);
        const GXColor* colour = data ? DataSpan_Word<GXColor>(data, data->radarColor) : nullptr;
        if (!colour)
            continue;
        u8 rgba[4] = {colour->r, colour->g, colour->b, colour->a};
        f32 dx = (t->pos().x - car->pos().x) * kRadarScale, dz = (t->pos().z - car->pos().z) * kRadarScale;
        const f32 len = std::sqrt(dx * dx + dz * dz);
        // Beyond 940 world units a blip is held on the ring and keeps only its red and alpha. The
        // length is above 0 here, so the division holds.
        if (len > kRadarRing) {
            dx *= kRadarRing / len;
            dz *= kRadarRing / len;
            rgba[1] = rgba[2] = 0;
        }
        const f32 x = centre->x + s * dx - c * dz, y = centre->y + s * dz + c * dx, h = kBlipSize / 2;
        const f32 xy[4][2] = {{x - h, y - h}, {x + h, y - h}, {x + h, y + h}, {x - h, y + h}};
        const f32 st[4][2] = {{u0, 0.5f}, {u0 + 0.25f, 0.5f}, {u0 + 0.25f, 0.75f}, {u0, 0.75f}};
        GDLRect* r = Gfx_Add2DRectangle();
        for (u32 k = 0; k < 4; k++)
            Corner(r->v[k], xy[k][0], xy[k][1], 0.0f, st[k][0], st[k][1], rgba);
        r->tex = u16(data->radarTexture & 0xFFFF);
        r->blendMode = 2;
        r->window = 0;
    }
}

// Draws one object with a pass worked out just for it. The screen's offset and the following of
// the selected object are added only by RenderInterface.
void InterfaceManager_RenderObject(Interface* iface, u32 index) { RenderObject(iface, index, PassOf(iface, 0)); }

namespace {

// Draws one object after adding its anchor, its parent and the wide-view change. Invisible objects
// draw nothing but are made ready to start afresh.
void RenderObject(Interface* iface, u32 index, const DrawPass& pass)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    if (index >= n)
        return;
    InterfaceObject& o = objects[index];
    // A visibility track still waiting for its reset has no value to go by, so the object waits as
    // well.
    if (o.hidden || iface->hidden || o.visible.reset)
        return;
    if (!o.visible.value) {
        // An effect is only forgotten, while an emitter is released. Either is created again when
        // the object next draws.
        if (o.kind == IFACE_KIND_FX) {
            o.thingCreated = 0;
            o.thing = 0;
        } else if (o.kind == IFACE_KIND_THING && o.thing) {
            Thing_ReleaseOp(Port_Resolve<Thing>(o.thing));
            o.thing = 0;
            o.thingCreated = 0;
        }
        // The tracks start over from the beginning once the object is visible again, and a child
        // screen goes back to loading.
        o.pos.reset = o.rot.reset = o.scale.reset = o.color.reset = o.uv.reset = 1;
        if (o.kind == IFACE_KIND_ANIM_IMAGE)
            o.texAnim.reset = 1;
        if (o.kind == IFACE_KIND_CHILD)
            if (Interface* child = InterfaceManager_ChildOf(iface, &o))
                InterfaceManager_SetLoadState(child, IFACE_LOADING);
        return;
    }

    if (const InterfaceObject* anchor = ObjectAt(o.anchor.v)) {
        const IfaceStateAnim* sa = StateAnimOf(&o);
        // The anchor gives position and rotation separately, and each only when the object's state
        // animation has no keys for it.
        if (!sa || sa->pos.count == 0)
            o.pos.v = anchor->pos.v;
        if (!sa || sa->rot.count == 0)
            o.rot.v = anchor->rot.v;
    }
    // Taken after the anchor copy, so the copy outlasts this draw's restore. From here on nothing
    // may return before the values are put back below, or the parent's share would pile up with
    // every draw.
    const Vector4 pos = o.pos.v, rot = o.rot.v, scale = o.scale.v;
    const InterfaceObject* parent = ObjectAt(o.parent.v);
    if (parent) {
        Add(o.pos.v, parent->pos.v);
        Add(o.rot.v, parent->rot.v);
        // The parent's scale is added like the rest, not multiplied.
        Add(o.scale.v, parent->scale.v);
    }
    const IfaceObjectDef* def = InterfaceManager_ObjectDef(&o);
    // Comes after the parent so that it judges the final size and position.
    if (pass.wx > 1.0f)
        Widen(iface, o, def, parent != nullptr, pass.wx, pass.screenSide);

    const InterfaceObject* cam = pass.cam;
    // A linked thing is drawn as well as the object's own kind, not in place of it.
    if (o.car)
        DrawLinked(o, parent, cam);
    // The map and radar roles override the kind, and the camera role draws nothing: its object
    // only shifts the others.
    if (o.role == kRoleMap) {
        InterfaceManager_DrawMap(&o, iface);
    } else if (o.role == kRoleRadar) {
        if (VehicleOf(iface))
            InterfaceManager_DrawRadarBlips(&o.pos.v, iface);
    } else if (o.role != kRoleCamera) {
        switch (o.kind) {
        case IFACE_KIND_IMAGE:
        case IFACE_KIND_ANIM_IMAGE: InterfaceManager_DrawObject_Standard_Image(&o); break;
        case IFACE_KIND_GEOMETRY:
            if (o.geom) {
                if (o.role == kRoleArrow)
                    DrawArrow(o);
                else
                    DrawModel(o, cam);
            }
            break;
        case IFACE_KIND_FX: DrawEffect(o); break;
        case IFACE_KIND_THING: DrawEmitter(o, cam); break;
        case IFACE_KIND_TEXT: DrawText(o, def); break;
        case IFACE_KIND_DEBUG_VECTORS: DrawVectors(o); break;
        case IFACE_KIND_POLY: DrawPoly(o); break;
        case IFACE_KIND_CHILD:
            // A screen cannot be its own child, and a longer ring of children ends at the depth
            // limit.
            if (Interface* child = InterfaceManager_ChildOf(iface, &o); child && child != iface && pass.depth < kMaxChildDepth)
                RenderInterface(child, pass.depth + 1);
            break;
        default: break; // dialogs, debug text, lines and boxes draw nothing here
        }
    }
    o.pos.v = pos;
    o.rot.v = rot;
    o.scale.v = scale;
}

// The x the selected text's width moves a role-3 object by.
f32 FollowTextWidth(const InterfaceObject& sel, const IfaceObjectDef* def)
{
    const IfaceObjectDef* selDef = InterfaceManager_ObjectDef(&sel);
    if (!selDef || selDef->type != IFACE_DEF_TEXT || !def || def->anchorX == 0.0f)
        return 0.0f;
    const IfaceText* text = DataSpan_Whole<IfaceText>(sel.data);
    if (!text || text->listMode != 0)
        return 0.0f;
    const IfaceFont* font = text->font ? DataSpan_Word<IfaceFont>(text, text->font) : nullptr;
    if (!font)
        return 0.0f;
    const KeyScale* size = Keys(font, font->size);
    const f32 w = size ? f32(Port_FloatToInt<s32>(size[0].v.x)) : 0.0f;
    const char* shown = sel.string ? sel.string.get() : sel.text;
    const f32 n = shown ? f32(strnlen(shown, 512)) : 0.0f;
    const f32 s = text->scaled ? sel.textScale.v.x : 1.0f;
    // Ten characters of size 8 with a charWidth of 4 give 120 at scale 1.
    const f32 width = n * (w + f32(font->charWidth)) * s;
    const f32 ax = def->anchorX;
    // An anchor on an edge needs no move. For a width of 120, -0.5 moves the object 30 to the left
    // and 0.5 moves it 30 to the right.
    return ax <= 0.0f ? width * -(0.5f * ax + 0.5f) : width * (0.5f - 0.5f * ax);
}

void RenderInterface(Interface* im, u32 depth)
{
    // A paused child is not drawn at all, whereas a paused screen of its own still is.
    if (im->isChild && im->paused)
        return;
    const DrawPass pass = PassOf(im, depth);
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject& o = objects[i];
        // Put back before the next object is drawn. A later object that has this one as parent
        // then adds a position without the offset, and the offset counts once.
        const Vector4 pos = o.pos.v;
        if (im->hasOffset)
            Add(o.pos.v, im->offset);
        bool draw = true;
        if (o.role == kRoleFollowSelected) {
            if (const InterfaceObject* sel = ObjectAt(im->selected.v)) {
                // A follower disappears with the selected object. With nothing selected, only
                // child screens in this role are drawn, at their own position.
                draw = !sel->hidden;
                Add(o.pos.v, sel->pos.v);
                o.pos.v.x += FollowTextWidth(*sel, InterfaceManager_ObjectDef(&o));
            } else {
                draw = o.kind == IFACE_KIND_CHILD;
            }
        }
        if (draw)
            RenderObject(im, i, pass);
        o.pos.v = pos;
    }
}

} // namespace

void InterfaceManager_RenderInterface(Interface* iface) { RenderInterface(iface, 0); }

void InterfaceManager_Render()
{
    const u32 n = g_numInterfacesToRender < IFACE_MAX_SLOTS ? g_numInterfacesToRender : IFACE_MAX_SLOTS;
    for (u32 i = 0; i < n; i++) {
        const u32 slot = g_interfaceRenderOrder[i];
        if (slot >= IFACE_MAX_SLOTS)
            continue;
        Interface* im = &g_interface[slot];
        // Child screens are drawn through the object that holds them. Drawing them here too would
        // show them twice.
        if (!im->count || im->isChild || (im->state == IFACE_ENDING && im->timer == 0))
            continue;
        RenderInterface(im, 0);
    }
}

// ---------------------------------------------------------------------------
// Layout x and the heads-up log.

f32 Port_HudLayoutX(const InterfaceObject* obj, s32 depth)
{
    const InterfaceObject* cur = obj;
    // Links already followed count on through the recursion, so a ring of anchors and parents ends
    // after ten.
    u32 count = depth < 0 ? 1 : u32(depth) + 1;
    while (const InterfaceObject* a = ObjectAt(cur->anchor.v)) {
        if (count >= kMaxLayoutDepth)
            return cur->pos.v.x;
        cur = a;
        count++;
    }
    f32 x = cur->pos.v.x;
    // Without position keys the current position stands in.
    if (const IfaceObjAnim* anim = BaseAnimOf(InterfaceManager_ObjectDef(cur)))
        if (const KeyScale* k = Keys(anim, anim->pos))
            x = k[0].v.x;
    if (const InterfaceObject* parent = ObjectAt(cur->parent.v); parent && count < kMaxLayoutDepth)
        x += Port_HudLayoutX(parent, s32(count));
    return x;
}

namespace {

bool HudLogOn()
{
    // Read once on first use, so a later change of the variable has no effect. Unset, empty or
    // beginning with '0' means off.
    static const int on = [] {
        const char* v = Port_Env("ZOLT_HUDLOG");
        return v && *v && *v != '0' ? 1 : 0;
    }();
    return on != 0;
}

} // namespace

// Logs the objects of a screen without owner and the side its range falls on, to show why it moved
// or stayed. Outside play and for screens with an owner it does nothing.
void Port_HudLog(s32 index, const char* what)
{
    if (!HudLogOn() || !InPlay())
        return;
    const Interface* im = InterfaceManager_Slot(index);
    if (!im || im->owner)
        return;
    u32 n = 0;
    const InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    if (n == 0)
        return;
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(im->header);
    char line[1500];
    size_t len = size_t(std::snprintf(line, sizeof line, "hudlog: no-owner interface%s, header id %u (%p), %u objects:",
                                      what ? what : "", header ? u32(header->id) : 0u,
                                      static_cast<const void*>(header), n));
    // Stops while there is still some room. A heading too long for the buffer gives a length above
    // the limit, so the loop is then not entered.
    for (u32 i = 0; i < n && len < 1460; i++) {
        const InterfaceObject& o = objects[i];
        if (o.kind == IFACE_KIND_CHILD)
            continue;
        int w = std::snprintf(line + len, sizeof line - len, " %u:k%u/r%u@%.0f", i, u32(o.kind), u32(o.role),
                              f64(Port_HudLayoutX(&o, 0)));
        // snprintf returns the length it wanted, not what it wrote, so the sum is held inside the
        // buffer. A failed call leaves the length as it was.
        len = w > 0 ? std::min(sizeof line - 1, len + size_t(w)) : len;
        if (o.kind == IFACE_KIND_TEXT && o.string && len < sizeof line - 1) {
            w = std::snprintf(line + len, sizeof line - len, " \"%.16s\"", o.string.get());
            len = w > 0 ? std::min(sizeof line - 1, len + size_t(w)) : len;
        }
    }
    const Extent e = ScreenExtent(im);
    // The same tests as in Side. "centre" and "MIXED" both stay put there: the first lies wholly
    // in the middle band, the second reaches across one of its edges.
    const char* cls = e.count == 0         ? "empty"
                      : e.hi < kHudLeft    ? "left"
                      : e.lo > kHudRight   ? "right"
                      : e.lo >= kHudLeft && e.hi <= kHudRight ? "centre"
                                           : "MIXED";
    Port_Log("%s -> %s", line, cls);
}
