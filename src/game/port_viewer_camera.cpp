// port_viewer_camera.cpp -- the viewer's one game camera: orbit and fly
// modes, the client's absolute and relative camera requests, its replayed
// input, the window's mouse, and the view extents that turn pixels into rays.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstring>

#include "camera.h"
#include "gfx.h"
#include "gx.h"
#include "port_services.h"
#include "port_viewer_local.h"

namespace {

ViewerState& s = g_viewer;

constexpr f32 kToDeg = 57.29578f;
constexpr f32 kToRad = 0.017453292f;
// Just short of a quarter turn (1.5708), about 88.8 degrees. Looking straight up or down would
// make the up vector in Viewer_PlaceCamera zero, and the right vector with it.
constexpr f32 kMaxPitch = 1.55f;

// The basis of the last placing: kept here as well, so that rays and fly
// moves work while no game camera is bound (tests, a failed start).
Vector4 s_pos, s_dir, s_up = {0, 1, 0, 0}, s_right = {-1, 0, 0, 0};

// What a key adds to the camera's motion, as seen by the viewer: "a" is one unit to the left, "e"
// one unit up.
struct FlyKey {
    const char* name;
    f32 fwd, right, up;
};
const FlyKey kFlyKeys[] = {{"w", 1, 0, 0},  {"s", -1, 0, 0}, {"a", 0, -1, 0},
                           {"d", 0, 1, 0},  {"e", 0, 0, 1},  {"q", 0, 0, -1}};

void Normalize(Vector4* v)
{
    const f32 m = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    // A zero vector stays as it is, since dividing by its length would fill it with NaN.
    if (m > 0) {
        v->x /= m;
        v->y /= m;
        v->z /= m;
    }
}

// A member that is a finite number; a value past double's range parses as an
// infinity and counts as absent, so one bad request can't leave the camera NaN.
bool Finite(const JsonNode* obj, const char* key, f32* out)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    // Tested before and after narrowing: 1e300 is finite as a double but becomes infinity as an
    // f32. On failure *out isn't touched, which FiniteOr relies on to keep its fallback.
    if (!n || n->type != JSON_NUMBER || !std::isfinite(n->number) || !std::isfinite(f32(n->number)))
        return false;
    *out = f32(n->number);
    return true;
}

f32 FiniteOr(const JsonNode* obj, const char* key, f32 fallback)
{
    f32 v = fallback;
    Finite(obj, key, &v);
    return v;
}

// An array of exactly `n` finite numbers.
bool Numbers(const JsonNode* obj, const char* key, f32* out, int n)
{
    const JsonNode* a = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    // The count is checked before the first write, so out needs room for exactly n values. A bad
    // element further on leaves out partly filled; callers use it only on true.
    if (!a || a->type != JSON_ARRAY || a->count != n)
        return false;
    int i = 0;
    for (const JsonNode* e = a->child; e; e = e->next, i++) {
        if (e->type != JSON_NUMBER || !std::isfinite(f32(e->number)))
            return false;
        out[i] = f32(e->number);
    }
    return i == n;
}

// Gives "" for a missing member or one of another type, so callers can compare the result without
// a null check.
const char* Text(const JsonNode* obj, const char* key)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    return n && n->type == JSON_STRING ? n->string : "";
}

int Bool(const JsonNode* obj, const char* key, int fallback)
{
    const JsonNode* n = obj && obj->type == JSON_OBJECT ? Json_Get(obj, key) : nullptr;
    return n && n->type == JSON_BOOL ? n->boolean : fallback;
}

// Where the orbit camera stands now, fly mode or not.
void MoveFlyToOrbit()
{
    if (!s.fly)
        return;
    // With fly off for a moment, Viewer_PlaceCamera works from target and distance, and the place
    // it finds becomes the fly position. Without this, aiming or framing in fly mode would change
    // only the target, which fly mode doesn't look at.
    s.fly = 0;
    Viewer_PlaceCamera();
    s.flyPos = s_pos;
    s.fly = 1;
}

// Looks down on a point 2 units above the place. At pitch 0.25 and distance 30 the eye stands
// sin(0.25) * 30, about 7.4 units, above that point.
void AimAt(const Vector4& place, f32 yaw)
{
    s.pitch = 0.25f;
    s.distance = 30;
    s.target = {place.x, place.y + 2, place.z, 0};
    s.yaw = yaw;
    MoveFlyToOrbit();
}

void FlyKeyMove(const FlyKey& k)
{
    Viewer_SetFly(1);
    s.spin = 0;
    // One press counts as a tenth of a second of flight: at speed 20 it moves the camera 2 units.
    Viewer_FlyMove(0, k.fwd, k.right, k.up, 0.1f);
}

int Key(const char* key, char* err)
{
    // Letters and names compare without case; "+", "=" and "-" are themselves.
    for (const FlyKey& k : kFlyKeys)
        if (SDL_strcasecmp(key, k.name) == 0) {
            FlyKeyMove(k);
            return 1;
        }
    auto is = [key](const char* name) { return SDL_strcasecmp(key, name) == 0; };
    if (is("g")) {
        Viewer_WorldLoaded();
    } else if (is("f")) {
        // Only a request, because the bounds to fit are known once the scene has been drawn.
        g_viewerFrameNext = 1;
    } else if (is("home") || is("r")) {
        s.spin = 0;
        s.yaw = 0.6f;
        s.pitch = 0.3f;
        g_viewerFrameNext = 1;
    } else if (is("space")) {
        s.spin = !s.spin;
    } else if (is("left")) {
        // The arrow keys turn by 15 degrees sideways and 10 degrees up or down. Pitch may leave
        // its range here; Viewer_PlaceCamera clamps it before use.
        s.yaw -= 0.2617994f;
    } else if (is("right")) {
        s.yaw += 0.2617994f;
    } else if (is("up")) {
        s.pitch += 0.17453292f;
    } else if (is("down")) {
        s.pitch -= 0.17453292f;
    } else if (is("plus") || strcmp(key, "+") == 0 || strcmp(key, "=") == 0) {
        // 0.8 and 1.25 are reciprocals, so one plus and one minus cancel out: 10 becomes 8 and
        // then 10 again.
        s.distance *= 0.8f;
    } else if (is("minus") || strcmp(key, "-") == 0) {
        s.distance *= 1.25f;
    } else {
        Viewer_Fail(err, "no key %.40s (f, home, r, space, left, right, up, down, plus, minus, w a s d q e, g)", key);
        return 0;
    }
    return 1;
}

void Wheel(f32 dy)
{
    if (s.fly)
        s.flySpeed *= std::pow(1.25f, dy);
    else
        s.distance *= std::pow(0.9f, dy);
}

// h is the height of the client's picture in pixels and must be at least 1, as Viewer_CmdInput
// ensures. Dividing by it makes a drag across the same share of the picture do the same at every
// size.
int Event(const JsonNode* ev, f32 h, char* err)
{
    const char* type = Text(ev, "type");
    if (strcmp(type, "drag") == 0) {
        const f32 dx = FiniteOr(ev, "dx", 0), dy = FiniteOr(ev, "dy", 0);
        const JsonNode* button = Json_Get(ev, "button");
        // A drag that names no button counts as a left drag; any button other than "left" pans.
        const bool left = !button || (button->type == JSON_STRING && strcmp(button->string, "left") == 0);
        if (!left || Bool(ev, "pan", 0)) {
            if (s.fly) {
                // With dt at 1, a drag over the full picture height moves the camera by twice its
                // fly speed. The signs send the camera against the pointer, so the scene follows
                // it.
                Viewer_FlyMove(0, 0, -dx * 2 / h, dy * 2 / h, 1);
            } else {
                int w = 0, fh = 0;
                GX_DrawEfbSize(&w, &fh);
                f32 tanX, tanY;
                Viewer_ViewExtents(w, fh, &tanX, &tanY);
                // World units per pixel at the target's distance. At distance 10 with tanY 0.5 the
                // view is 10 units high, so at 500 pixels each pixel is worth 0.02.
                const f32 k = s.distance * 2 * tanY / h;
                s.target.x -= std::cos(s.yaw) * dx * k;
                s.target.z += std::sin(s.yaw) * dx * k;
                s.target.y += std::cos(s.pitch) * dy * k;
            }
        } else {
            // A drag over the full height turns the orbit by 3 radians. In fly mode the camera
            // turns on the spot instead of circling the target, so the sign flips and the rate
            // halves: 100 pixels of 600 give 0.5 in orbit and -0.25 in fly.
            const f32 k = 3 / h * (s.fly ? -0.5f : 1.0f);
            s.spin = 0;
            s.pitch += k * dy;
            s.yaw -= k * dx;
        }
    } else if (strcmp(type, "wheel") == 0) {
        Wheel(FiniteOr(ev, "dy", 0));
    } else if (strcmp(type, "move") == 0) {
        Viewer_SetFly(1);
        Viewer_FlyMove(Bool(ev, "fast", 0), FiniteOr(ev, "forward", 0), FiniteOr(ev, "right", 0),
                       FiniteOr(ev, "up", 0), FiniteOr(ev, "dt", 0.016f));
    } else if (strcmp(type, "key") == 0) {
        return Key(Text(ev, "key"), err);
    } else {
        Viewer_Fail(err, "an input event is drag, wheel, move or key, not %.40s", type);
        return 0;
    }
    return 1;
}

} // namespace

// Turns yaw, pitch and distance into the position and basis that rays, moves and replies read.
// Other code may leave any value in those fields, since they are clamped here; it must call this
// before it uses s_pos, s_dir, s_up or s_right.
void Viewer_PlaceCamera()
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also ends
    // up at the limit. The distance test below does the same.
    if (!(s.pitch >= -kMaxPitch))
        s.pitch = -kMaxPitch;
    if (s.pitch > kMaxPitch)
        s.pitch = kMaxPitch;
    if (!(s.distance >= 0.05f))
        s.distance = 0.05f;
    const f32 c = std::cos(s.pitch);
    if (s.fly) {
        s_pos = s.flyPos;
        s_dir = {-std::sin(s.yaw) * c, -std::sin(s.pitch), -std::cos(s.yaw) * c, 0};
    } else {
        // A point on a sphere around the target. With yaw 0, pitch 0 and distance 12 around the
        // origin the eye is at (0, 0, 12) and looks along (0, 0, -1). The fly branch gives the
        // same direction for the same angles, so a mode change doesn't turn the view.
        s_pos = {s.target.x + s.distance * std::sin(s.yaw) * c, s.target.y + s.distance * std::sin(s.pitch),
                 s.target.z + s.distance * std::cos(s.yaw) * c, 0};
        s_dir = {s.target.x - s_pos.x, s.target.y - s_pos.y, s.target.z - s_pos.z, 0};
    }
    s_pos.w = 0;
    Normalize(&s_dir);
    // World up less its part along the view direction, which leaves it square to the view. Right
    // is then up cross direction: looking along (0, 0, -1) it is (-1, 0, 0).
    s_up = {-s_dir.x * s_dir.y, 1 - s_dir.y * s_dir.y, -s_dir.z * s_dir.y, 0};
    Normalize(&s_up);
    s_right = {s_up.y * s_dir.z - s_up.z * s_dir.y, s_up.z * s_dir.x - s_up.x * s_dir.z,
               s_up.x * s_dir.y - s_up.y * s_dir.x, 0};
    if (s.camera) {
        s.camera->pos = s_pos;
        s.camera->dir = s_dir;
        s.camera->up = s_up;
        s.camera->right = s_right;
    }
}

// Switching mode keeps the eye where it is. Entering copies the orbit position. Leaving puts the
// target s.distance ahead: from the origin looking along -z at distance 12 it lands at (0, 0,
// -12), and the orbit eye falls back on the origin. Asking for the current mode only stops the
// spin.
void Viewer_SetFly(int on)
{
    if (on && !s.fly) {
        Viewer_PlaceCamera();
        s.flyPos = s_pos;
        // The first flight takes its speed from the orbit distance, so it suits the size of what
        // is shown; a distance of 1 or less gives 20. A zero, negative or NaN speed is replaced
        // too.
        if (!(s.flySpeed > 0))
            s.flySpeed = s.distance > 1 ? s.distance : 20;
        s.fly = 1;
    } else if (!on && s.fly) {
        Viewer_PlaceCamera();
        s.target = {s.flyPos.x + s_dir.x * s.distance, s.flyPos.y + s_dir.y * s.distance,
                    s.flyPos.z + s_dir.z * s.distance, 0};
        s.fly = 0;
    }
    s.spin = 0;
}

// Forward follows the pitch, while up is along the world's y axis. Only s.flyPos moves, so the
// caller must be in fly mode for the view to change.
void Viewer_FlyMove(int fast, f32 fwd, f32 right, f32 up, f32 dt)
{
    const f32 step = dt * s.flySpeed * (fast ? 4.0f : 1.0f);
    Viewer_PlaceCamera();
    // The camera's right vector points to the viewer's left.
    s.flyPos.x += (s_dir.x * fwd - s_right.x * right) * step;
    s.flyPos.y += (s_dir.y * fwd - s_right.y * right) * step + up * step;
    s.flyPos.z += (s_dir.z * fwd - s_right.z * right) * step;
}

bool Viewer_MouseWatch(void*, SDL_Event* e)
{
    // Headless, the camera belongs to the client's requests alone. SDL ignores what an event watch
    // returns.
    if (Port_ViewerHeadless() || !e)
        return true;
    if (e->type == SDL_EVENT_MOUSE_MOTION && (e->motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK))) {
        const bool right = (e->motion.state & SDL_BUTTON_RMASK) != 0;
        if (right || (SDL_GetModState() & SDL_KMOD_SHIFT)) {
            // Panning scales with the distance, so near and far views feel alike: at distance 10,
            // 100 pixels move the target 1.5 units.
            const f32 k = 0.0015f * s.distance;
            s.target.x -= e->motion.xrel * k * std::cos(s.yaw);
            s.target.z += e->motion.xrel * k * std::sin(s.yaw);
            s.target.y += e->motion.yrel * k;
        } else {
            const f32 k = s.fly ? -0.004f : 0.008f;
            s.yaw -= e->motion.xrel * k;
            s.pitch += e->motion.yrel * k;
            s.spin = 0;
        }
    } else if (e->type == SDL_EVENT_MOUSE_WHEEL) {
        Wheel(e->wheel.y);
    }
    return true;
}

void Viewer_WriteCamera(JsonWriter* w)
{
    // Placed first, so the reply shows the clamped values in force.
    Viewer_PlaceCamera();
    Jw_BeginObject(w, "camera", 1);
    Jw_Float(w, "yaw", s.yaw * kToDeg);
    Jw_Float(w, "pitch", s.pitch * kToDeg);
    Jw_Float(w, "distance", s.distance);
    Jw_Float(w, "fov", s.fov);
    Jw_BeginArray(w, "target", 1);
    Jw_Float(w, nullptr, s.target.x);
    Jw_Float(w, nullptr, s.target.y);
    Jw_Float(w, nullptr, s.target.z);
    Jw_EndArray(w);
    Jw_Bool(w, "spin", s.spin);
    Jw_String(w, "mode", s.fly ? "fly" : "orbit");
    Jw_BeginArray(w, "pos", 1);
    Jw_Float(w, nullptr, s_pos.x);
    Jw_Float(w, nullptr, s_pos.y);
    Jw_Float(w, nullptr, s_pos.z);
    Jw_EndArray(w);
    Jw_Float(w, "speed", s.flySpeed);
    Jw_EndObject(w);
}

void Viewer_ViewExtents(int w, int h, f32* tanX, f32* tanY)
{
    f32 rwW = 640, rwH = 480;
    if (const GfxWindow* win = GetRenderWindow())
        if (win->width > 0 && win->height > 0) {
            rwW = f32(win->width);
            rwH = f32(win->height);
        }
    // For a 640 by 480 window and fov 60 the half angle is 60 * 1.0714285 * 0.75 / 2, about 24.1
    // degrees. That makes tanY about 0.448 and tanX about 0.597.
    const f32 t = std::tan(s.fov * 1.0714285f * rwH / rwW / 2 * kToRad);
    *tanY = t;
    *tanX = t * rwW / rwH;
    if (w < 1 || h < 1)
        return;
    // The game's 4:3 picture sits letterboxed in the frame buffer.
    int box[4];
    // Widens the extents from the picture to the whole buffer. A box 1440 wide in a buffer of 1920
    // raises tanX by a third, so pixels in the side bars give rays just outside the picture.
    GX_Letterbox(w, h, 4, 3, box);
    if (box[2] > 0 && box[3] > 0) {
        *tanY = t * f32(h) / f32(box[3]);
        *tanX = t * (rwW / rwH) * f32(w) / f32(box[2]);
    }
}

// Maps the pixel to -1 .. 1 with y turned upwards, then leans the view direction by the extents.
// The middle pixel gives s_dir itself. The right term is subtracted because s_right points to the
// viewer's left.
void Viewer_RayIn(int w, int h, f32 x, f32 y, Vector4* d)
{
    f32 tanX, tanY;
    Viewer_ViewExtents(w, h, &tanX, &tanY);
    Viewer_PlaceCamera();
    const f32 nx = w > 0 ? (2 * x / f32(w) - 1) * tanX : 0;
    const f32 ny = h > 0 ? (1 - 2 * y / f32(h)) * tanY : 0;
    *d = {s_dir.x - s_right.x * nx + s_up.x * ny, s_dir.y - s_right.y * nx + s_up.y * ny,
          s_dir.z - s_right.z * nx + s_up.z * ny, 0};
    Normalize(d);
}

void Viewer_ScreenRay(f32 x, f32 y, Vector4* d)
{
    int w = 0, h = 0;
    GX_DrawEfbSize(&w, &h);
    Viewer_RayIn(w, h, x, y, d);
}

// Fits the sphere around the box into the view cone: half diagonal 5 at fov 60 gives 5 / sin(30
// degrees) = 10. A box that is almost a point gets distance 10, and the angles stay as they are.
void Viewer_Frame(const Vector4* min, const Vector4* max)
{
    s.target = {(min->x + max->x) / 2, (min->y + max->y) / 2, (min->z + max->z) / 2, 0};
    const f32 dx = max->x - min->x, dy = max->y - min->y, dz = max->z - min->z;
    const f32 r = std::sqrt(dx * dx + dy * dy + dz * dz) / 2;
    s.distance = r > 0.01f ? r / std::sin(s.fov / 2 * kToRad) : 10;
    MoveFlyToOrbit();
}

void Viewer_WorldLoaded()
{
    g_viewerFrameNext = 0;
    s.spin = 0;
    Vector4 place;
    f32 yaw;
    // A world with a start point is shown from there; one without it is framed by its bounds on
    // the next drawn frame.
    if (ViewerWorld_Start(1, &place, &yaw)) {
        s.flySpeed = 60;
        s.pitch = 0.25f;
        s.distance = 30;
        s.target = {place.x, place.y + 2, place.z, 0};
        s.yaw = yaw;
    } else {
        g_viewerFrameNext = 1;
    }
    if (s.fly) {
        Viewer_PlaceCamera();
        s.flyPos = s_pos;
    }
}

int Viewer_CmdCamera(const JsonNode* req, JsonWriter* w, char*)
{
    f32 v;
    if (Finite(req, "yaw", &v))
        s.yaw = v * kToRad;
    if (Finite(req, "pitch", &v))
        s.pitch = v * kToRad;
    if (Finite(req, "distance", &v))
        s.distance = v;
    // A value outside 5 .. 150 becomes the default 60 rather than the nearest limit.
    if (Finite(req, "fov", &v))
        s.fov = v < 5 || v > 150 ? 60 : v;
    f32 xyz[3];
    if (Numbers(req, "target", xyz, 3))
        s.target = {xyz[0], xyz[1], xyz[2], 0};
    // A fit still waiting would overwrite the target and distance just set.
    g_viewerFrameNext = 0;
    // The mode comes after the angles, target and distance, because Viewer_SetFly computes the eye
    // from them. A string other than "fly" means orbit.
    if (const JsonNode* mode = Json_Get(req, "mode"); mode && mode->type == JSON_STRING)
        Viewer_SetFly(strcmp(mode->string, "fly") == 0);
    s.flySpeed = FiniteOr(req, "speed", s.flySpeed);
    if (Numbers(req, "pos", xyz, 3)) {
        // Entering fly mode writes s.flyPos, so the requested position has to be stored after it.
        Viewer_SetFly(1);
        s.flyPos = {xyz[0], xyz[1], xyz[2], 0};
    }
    // Read last, since Viewer_SetFly clears the spin and a value in the request must win.
    s.spin = Bool(req, "spin", s.spin);
    Viewer_WriteCamera(w);
    return 1;
}

// Relative changes: zoom 0.5 halves the distance, and pan is in shares of it, so pan [0.1, 0] at
// distance 20 moves the target 2 units to the viewer's right. Unlike Viewer_CmdCamera, a request
// without spin stops the spinning.
int Viewer_CmdOrbit(const JsonNode* req, JsonWriter* w, char*)
{
    s.yaw += FiniteOr(req, "dyaw", 0) * kToRad;
    s.pitch += FiniteOr(req, "dpitch", 0) * kToRad;
    s.distance *= FiniteOr(req, "zoom", 1);
    f32 pan[2];
    if (Numbers(req, "pan", pan, 2)) {
        const f32 k = pan[0] * s.distance;
        s.target.x += std::cos(s.yaw) * k;
        s.target.z -= std::sin(s.yaw) * k;
        s.target.y += pan[1] * s.distance;
    }
    s.spin = Bool(req, "spin", 0);
    Viewer_WriteCamera(w);
    return 1;
}

int Viewer_CmdInput(const JsonNode* req, JsonWriter* w, char* err)
{
    // Without a usable height, events are scaled by the frame buffer's, or by 480 if there is
    // none; Event divides by it.
    f32 h = FiniteOr(req, "height", 0);
    if (h < 1) {
        int fw = 0, fh = 0;
        GX_DrawEfbSize(&fw, &fh);
        h = fh >= 1 ? f32(fh) : 480;
    }
    const JsonNode* events = Json_Get(req, "events");
    int ok = 1;
    char one[VIEWER_ERR];
    // A bad event doesn't stop the ones after it, and good ones keep their effect. The reply
    // carries the last error, and the camera only when no event failed.
    for (const JsonNode* ev = events && events->type == JSON_ARRAY ? events->child : nullptr; ev; ev = ev->next)
        if (!Event(ev, h, one)) {
            ok = 0;
            memcpy(err, one, sizeof one);
        }
    if (ok)
        Viewer_WriteCamera(w);
    return ok;
}

int Viewer_CmdGoto(const JsonNode* req, JsonWriter* w, char* err)
{
    Vector4 place;
    f32 yaw;
    const JsonNode* nav = Json_Get(req, "nav");
    // A numeric nav wins over port, and a request with neither goes to port 1. The camera moves
    // only once a place has been found.
    if (nav && nav->type == JSON_NUMBER) {
        if (!ViewerWorld_NavPoint(Port_FloatToInt<s32>(nav->number), &place, &yaw)) {
            Viewer_Fail(err, "no world loaded, or no such nav point");
            return 0;
        }
    } else {
        const JsonNode* port = Json_Get(req, "port");
        const s32 p = port && port->type == JSON_NUMBER ? Port_FloatToInt<s32>(port->number) : 1;
        if (!ViewerWorld_Start(p, &place, &yaw)) {
            Viewer_Fail(err, "no world loaded, or it has no start");
            return 0;
        }
    }
    AimAt(place, yaw);
    Viewer_WriteCamera(w);
    return 1;
}

namespace {

// "select" and "focus": the pack, and the node when one is named, become what is shown.
int Select(const JsonNode* req, JsonWriter* w, char* err, bool focus)
{
    const JsonNode* node = Json_Get(req, "node");
    VPack* vp = nullptr;
    if (node && node->type != JSON_NULL) {
        VNode* nd = Viewer_NeedNode(req, &vp, err);
        if (!nd)
            return 0;
        s.shown = vp;
        SDL_strlcpy(s.selected, nd->id, sizeof s.selected);
        // The index is the node's position in the pack's array, so it only holds together with
        // s.shown, which is set in the same step.
        s.selectedIndex = s32(nd - vp->nodes);
    } else {
        vp = Viewer_NeedPack(req, err);
        if (!vp)
            return 0;
        s.shown = vp;
        s.selected[0] = 0;
        s.selectedIndex = -1;
    }
    if (focus) {
        if (ViewerWorld_Active() && s.selectedIndex >= 0 && vp->type == s32(DATAPACK_WORLD)) {
            const VNode& nd = vp->nodes[s.selectedIndex];
            Vector4 place;
            f32 radius;
            // In a loaded world the camera goes to the node's own place, at 3 * radius + 5: radius
            // 10 gives 35. If the node has no place the camera stays. Other packs are fitted when
            // next drawn.
            if (ViewerWorld_PlaceOf(nd.off, nd.size, &place, &radius)) {
                s.target = {place.x, place.y, place.z, 0};
                s.distance = 3 * radius + 5;
                MoveFlyToOrbit();
            }
        } else {
            g_viewerFrameNext = 1;
        }
    }
    if (s.selected[0])
        Jw_String(w, "selected", s.selected);
    else
        Viewer_WriteNull(w, "selected");
    return 1;
}

} // namespace

int Viewer_CmdSelect(const JsonNode* req, JsonWriter* w, char* err) { return Select(req, w, err, false); }
int Viewer_CmdFocus(const JsonNode* req, JsonWriter* w, char* err) { return Select(req, w, err, true); }

int Viewer_CmdBackground(const JsonNode* req, JsonWriter*, char* err)
{
    const JsonNode* c = Json_Get(req, "color");
    u8 rgb[3];
    int i = 0;
    for (const JsonNode* e = c && c->type == JSON_ARRAY && c->count == 3 ? c->child : nullptr; e; e = e->next, i++) {
        if (e->type != JSON_NUMBER || std::isnan(e->number))
            break;
        rgb[i] = Port_FloatToInt<u8>(e->number);
    }
    // Only three valid numbers bring i to 3; a wrong count, type or NaN stops short. The old
    // colour is kept until then, as the values wait in rgb.
    if (i != 3) {
        Viewer_Fail(err, "background takes color: [r, g, b], 0 .. 255");
        return 0;
    }
    s.background.r = rgb[0];
    s.background.g = rgb[1];
    s.background.b = rgb[2];
    return 1;
}
