// The viewer's camera: where the camera stands for given angles, the clamps,
// fly mode and its speed, relative moves, replayed input, rays through
// pixels of letterboxed frames, framing a box, and the requests that need a
// world while none is loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gfx.h"
#include "port_viewer_local.h"

namespace {

constexpr f32 kPi = 3.14159265f;

// Owns doc and frees it on destruction, so it is passed by pointer; a copy would free the same
// tree a second time.
struct Reply {
    bool ok;
    std::string error;
    JsonNode* doc = nullptr; // the members, parsed
    ~Reply() { Json_Free(doc); }
    // The fallback is NAN because it fails both EXPECT_EQ and EXPECT_NEAR, so a default that comes
    // through cannot pass as a real value.
    f32 Cam(const char* key) const { return f32(Json_GetNumber(Json_Get(doc, "camera"), key, NAN)); }
    f32 CamAt(const char* key, int i) const
    {
        const JsonNode* n = Json_At(Json_Get(Json_Get(doc, "camera"), key), i);
        return n ? f32(n->number) : NAN;
    }
    std::string Mode() const { return Json_GetString(Json_Get(doc, "camera"), "mode", ""); }
};

// Runs one command the way a request would reach it: text to JSON, the command, then its written
// members back to JSON. It returns void because ASSERT_NE needs that, so results go out through r.
void Ask(int (*cmd)(const JsonNode*, JsonWriter*, char*), const std::string& request, Reply* r)
{
    JsonNode* req = Json_Parse(request.data(), request.size(), nullptr, 0);
    ASSERT_NE(req, nullptr) << request;
    JsonWriter w;
    Jw_Init(&w);
    // The command writes bare members; the object opened here and closed after it makes the buffer
    // one parseable document.
    Jw_BeginObject(&w, nullptr, 1);
    char err[VIEWER_ERR] = "";
    r->ok = cmd(req, &w, err) != 0;
    Jw_EndObject(&w);
    // Clears the text on success so a reused Reply does not keep the message of an earlier
    // failure.
    r->error = r->ok ? "" : err;
    // A Reply may be passed to Ask several times, as go is in the last test, so the previous tree
    // is released before the pointer is overwritten.
    Json_Free(r->doc);
    // Must come before Jw_Free, since it reads the writer's buffer.
    r->doc = Json_Parse(w.buf, w.len, nullptr, 0);
    Jw_Free(&w);
    Json_Free(req);
}

// The viewer state is global and outlives each test, so SetUp puts the fields below back to known
// values. The background colour is not among them; a test that reads it has to set it first.
class ViewerCamera : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_viewer.camera = nullptr;
        // Angles are held in radians but requests and replies use degrees: 0.6 is about 34.4
        // degrees. The field of view is in degrees in both places.
        g_viewer.yaw = 0.6f;
        g_viewer.pitch = 0.3f;
        g_viewer.distance = 12;
        g_viewer.fov = 60;
        g_viewer.target = {};
        g_viewer.fly = 0;
        g_viewer.flyPos = {};
        // Zero stands for a speed not yet chosen; the first entry into fly mode then derives one
        // from the distance.
        g_viewer.flySpeed = 0;
        g_viewer.spin = 0;
        g_viewer.shown = nullptr;
        g_viewer.selected[0] = 0;
        g_viewer.selectedIndex = -1;
        g_viewerFrameNext = 0;
        // The game's own 640 x 480 render window.
        window_ = *GetRenderWindow();
        // Set after the copy is taken, so TearDown writes back the saved values and not these.
        GetRenderWindow()->width = 640;
        GetRenderWindow()->height = 480;
    }
    void TearDown() override { *GetRenderWindow() = window_; }

    GfxWindow window_;
};

// Evaluates v three times, so pass a plain variable or field. The loop wrapper makes it a single
// statement.
#define EXPECT_VEC(v, X, Y, Z)                                                                                        \
    do {                                                                                                              \
        EXPECT_NEAR((v).x, (X), 1e-4);                                                                                \
        EXPECT_NEAR((v).y, (Y), 1e-4);                                                                                \
        EXPECT_NEAR((v).z, (Z), 1e-4);                                                                                \
    } while (0)

// Orbit positions for chosen angles: y up, yaw 0 on the +z side, positive
// pitch above; the reply shows clamped values at once and degrees on the wire.
TEST_F(ViewerCamera, CameraRequestPlacesTheOrbitCamera)
{
    struct Case {
        const char* request;
        f32 x, y, z;     // the camera's position
        f32 pitchDeg;    // as answered
        f32 distance;
    };
    // The cases share one viewer and depend on their order. The third names no target and keeps
    // the origin set by the second; the last expects the distance 0.05 left by the fifth. Worked
    // example: pitch 30 at distance 2 gives y = 2 * sin 30 = 1 and z = 2 * cos 30 = 1.732. Pitch
    // stops at 1.55 radians, about 88.8 degrees, short of straight up, and distance stops at 0.05.
    const Case cases[] = {
        {R"({"yaw": 0, "pitch": 0, "distance": 10, "target": [1, 2, 3]})", 1, 2, 13, 0, 10},
        {R"({"yaw": 90, "pitch": 0, "distance": 10, "target": [0, 0, 0]})", 10, 0, 0, 0, 10},
        {R"({"yaw": 0, "pitch": 30, "distance": 2})", 0, 1, std::sqrt(3.0f), 30, 2},
        {R"({"yaw": 0, "pitch": 120, "distance": 1})", 0, std::sin(1.55f), std::cos(1.55f), 1.55f * 57.29578f, 1},
        {R"({"yaw": 0, "pitch": -120, "distance": 0.01})", 0, -0.05f * std::sin(1.55f), 0.05f * std::cos(1.55f),
         -1.55f * 57.29578f, 0.05f},
        // An infinity (1e999) is no number: the value in force stays.
        {R"({"yaw": 1e999, "pitch": 0, "distance": -1e999, "target": [0, 1e999, 0]})", 0, 0, 0.05f, 0, 0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Reply r;
        Ask(Viewer_CmdCamera, c.request, &r);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_NEAR(r.CamAt("pos", 0), c.x, 1e-4);
        EXPECT_NEAR(r.CamAt("pos", 1), c.y, 1e-4);
        EXPECT_NEAR(r.CamAt("pos", 2), c.z, 1e-4);
        EXPECT_NEAR(r.Cam("pitch"), c.pitchDeg, 1e-3);
        EXPECT_NEAR(r.Cam("distance"), c.distance, 1e-6);
        EXPECT_EQ(r.Mode(), "orbit");
    }
    // The table never compares yaw, so the stored value is checked here after the infinite one was
    // sent.
    EXPECT_TRUE(std::isfinite(g_viewer.yaw));

    // The basis: looking at the target, up without a sideways lean, the
    // right vector to the viewer's left.
    Vector4 d;
    // The last case left yaw and pitch at 0, so the camera stands on +z and the ray through the
    // middle pixel runs along -z.
    Viewer_RayIn(640, 480, 320, 240, &d);
    EXPECT_VEC(d, 0, 0, -1);
}

TEST_F(ViewerCamera, FovModeAndPos)
{
    // Values outside 5 to 150 are ignored, not clamped. The two refused ones come first, while 60
    // is still in force; after the 150 case, 151 would leave 150 instead.
    const struct {
        f32 fov, want;
    } fovs[] = {{4, 60}, {151, 60}, {5, 5}, {150, 150}, {90, 90}};
    for (const auto& f : fovs) {
        Reply r;
        Ask(Viewer_CmdCamera, "{\"fov\": " + std::to_string(f.fov) + "}", &r);
        EXPECT_EQ(r.Cam("fov"), f.want) << f.fov;
    }

    // Both are set beforehand so that the zeros expected below can only come from the request.
    g_viewerFrameNext = 1;
    g_viewer.spin = 1;
    Reply r;
    Ask(Viewer_CmdCamera, R"({"mode": "orbit", "pos": [4, 5, 6], "speed": 7})", &r);
    EXPECT_EQ(r.Mode(), "fly") << "pos enters fly mode after mode is applied";
    EXPECT_EQ(r.CamAt("pos", 0), 4);
    EXPECT_EQ(r.CamAt("pos", 2), 6);
    EXPECT_EQ(r.Cam("speed"), 7);
    EXPECT_EQ(g_viewerFrameNext, 0) << "a pending frame-to-fit is cancelled";
    EXPECT_EQ(g_viewer.spin, 0);

    Reply back;
    // An unknown mode name counts as orbit. The camera still stands at the pos of the request
    // before.
    Ask(Viewer_CmdCamera, R"({"mode": "anything", "spin": true})", &back);
    EXPECT_EQ(back.Mode(), "orbit");
    EXPECT_EQ(g_viewer.spin, 1);
    // Leaving fly mode keeps the view: the target lies ahead at the distance.
    EXPECT_NEAR(back.CamAt("pos", 0), 4, 1e-4);
    EXPECT_NEAR(back.CamAt("pos", 1), 5, 1e-4);
    EXPECT_NEAR(back.CamAt("pos", 2), 6, 1e-4);
}

TEST_F(ViewerCamera, FlySpeedOnFirstEntry)
{
    // Distance 0.5 gives speed 20 and 50 gives 50. The 20 is no general minimum: elsewhere in
    // these tests distances 10 and 12 give speeds 10 and 12.
    for (const auto& c : {std::pair{0.5f, 20.0f}, std::pair{50.0f, 50.0f}}) {
        // Puts fly and flySpeed back to 0, without which the second pair would not be a first
        // entry.
        SetUp();
        g_viewer.distance = c.first;
        Reply r;
        Ask(Viewer_CmdCamera, R"({"mode": "fly"})", &r);
        EXPECT_EQ(r.Cam("speed"), c.second) << c.first;
    }
    g_viewer.flySpeed = 3;
    Viewer_SetFly(0);
    Viewer_SetFly(1);
    EXPECT_EQ(g_viewer.flySpeed, 3) << "set once";
}

TEST_F(ViewerCamera, OrbitZoomPanAndSpin)
{
    g_viewer.yaw = 0;
    g_viewer.spin = 1;
    Reply r;
    // Zoom multiplies the distance first, 12 * 2 = 24, and the pan then uses the result: 1 * 24
    // along x. Panning before zooming would give 12.
    Ask(Viewer_CmdOrbit, R"({"zoom": 2, "pan": [1, 0]})", &r);
    EXPECT_EQ(r.Cam("distance"), 24);
    EXPECT_VEC(g_viewer.target, 24, 0, 0); // sideways in the view by the zoomed distance
    EXPECT_EQ(g_viewer.spin, 0) << "an orbit without spin stops it";

    g_viewer.yaw = kPi / 2;
    g_viewer.target = {};
    Reply up;
    // Steps are in degrees and add to the current angles: 90 - 90 = 0 for yaw, about 17.2 + 10 for
    // pitch. The distance is still 24, so half a unit of pan is 12. It goes straight along y
    // although the view is pitched.
    Ask(Viewer_CmdOrbit, R"({"dyaw": -90, "dpitch": 10, "pan": [0, 0.5], "spin": true})", &up);
    EXPECT_NEAR(up.Cam("yaw"), 0, 1e-3);
    EXPECT_NEAR(up.Cam("pitch"), 0.3f * 57.29578f + 10, 1e-3);
    EXPECT_VEC(g_viewer.target, 0, 12, 0);
    EXPECT_EQ(g_viewer.spin, 1);
}

// Keys by name without case, except "+", "=" and "-"; a bad event among good
// ones: the good ones apply and the bad one's message is the answer.
TEST_F(ViewerCamera, InputReplay)
{
    g_viewer.yaw = 0;
    g_viewer.pitch = 0;
    g_viewer.distance = 10;
    Reply r;
    // The first key enters fly mode at the orbit position, z = 10, with speed 10 taken from the
    // distance. Each press moves 0.1 * speed = 1, so z ends at 8.
    Ask(Viewer_CmdInput, R"({"events": [{"type": "key", "key": "W"}, {"type": "key", "key": "w"}]})", &r);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.Mode(), "fly");
    EXPECT_EQ(r.Cam("speed"), 10);
    EXPECT_NEAR(r.CamAt("pos", 2), 10 - 2 * 0.1f * 10, 1e-4) << "two steps forward along -z";

    Reply home;
    g_viewer.spin = 1;
    // Home restores the angles but keeps distance and fly mode. Each plus then multiplies the
    // distance by 0.8: 10, 8, 6.4.
    Ask(Viewer_CmdInput, R"({"events": [{"type": "key", "key": "HOME"}, {"type": "key", "key": "+"},
        {"type": "key", "key": "PLUS"}, {"type": "key", "key": "space"}]})",
        &home);
    ASSERT_TRUE(home.ok) << home.error;
    EXPECT_NEAR(home.Cam("yaw"), 0.6f * 57.29578f, 1e-3);
    EXPECT_NEAR(g_viewer.distance, 10 * 0.8f * 0.8f, 1e-4);
    EXPECT_EQ(g_viewer.spin, 1) << "home stopped it, space started it";
    EXPECT_EQ(g_viewerFrameNext, 1);

    const f32 before = g_viewer.distance;
    Reply bad;
    // Two events fail here, "_" and tap, and the later message replaces the earlier. Only Minus
    // changes the distance, 6.4 * 1.25 = 8, which undoes one plus. The left key turns by 15
    // degrees.
    Ask(Viewer_CmdInput, R"({"events": [{"type": "key", "key": "Minus"}, {"type": "key", "key": "_"},
        {"type": "wheel", "dy": 1}, {"type": "tap"}, {"type": "key", "key": "left"}]})",
        &bad);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "an input event is drag, wheel, move or key, not tap") << "the last failure";
    EXPECT_NEAR(g_viewer.flySpeed, 10 * 1.25f, 1e-4) << "the wheel changes the fly speed in fly mode";
    EXPECT_NEAR(g_viewer.distance, before * 1.25f, 1e-4);
    EXPECT_NEAR(g_viewer.yaw, 0.6f - 0.2617994f, 1e-5) << "events after the bad one still apply";

    Reply key;
    Ask(Viewer_CmdInput, R"({"events": [{"type": "key", "key": "x"}]})", &key);
    EXPECT_EQ(key.error, "no key x (f, home, r, space, left, right, up, down, plus, minus, w a s d q e, g)");
}

TEST_F(ViewerCamera, InputDragAndMove)
{
    g_viewer.yaw = 0;
    g_viewer.pitch = 0;
    Reply r;
    Ask(Viewer_CmdInput, R"({"height": 300, "events": [{"type": "drag", "dx": -100, "dy": 50}]})", &r);
    // At this height a pixel is worth 0.01 radian: dx -100 raises yaw by 1, dy 50 raises pitch by
    // 0.5.
    EXPECT_NEAR(g_viewer.yaw, 1.0f, 1e-5);
    EXPECT_NEAR(g_viewer.pitch, 0.5f, 1e-5);

    g_viewer.yaw = 0;
    g_viewer.pitch = 0;
    Reply pan;
    Ask(Viewer_CmdInput, R"({"height": 480, "events": [{"type": "drag", "dx": 48, "button": "right"}]})", &pan);
    f32 tanX, tanY;
    Viewer_ViewExtents(0, 0, &tanX, &tanY);
    // The view spans 2 * distance * tanY at the target. A drag of 48 pixels out of 480 is a tenth
    // of that, and the target moves against the drag.
    EXPECT_NEAR(g_viewer.target.x, -48 * 12 * 2 * tanY / 480, 1e-4) << "the target follows the picture";

    Reply move;
    // Each axis gets the full 12 * 4 * 0.5 = 24; moving right and up together is not scaled down
    // to one step's length.
    Ask(Viewer_CmdInput, R"({"events": [{"type": "move", "right": 1, "up": 1, "fast": true, "dt": 0.5}]})", &move);
    EXPECT_EQ(move.Mode(), "fly");
    // Speed 12 from the distance; fast is four times; right is the viewer's right (+x at yaw 0).
    EXPECT_NEAR(g_viewer.flyPos.x, g_viewer.target.x + 24, 1e-3);
    EXPECT_NEAR(g_viewer.flyPos.y, 24, 1e-3);
}

// The centre ray is the view direction; corner rays follow the letterboxed
// 4:3 picture's extents.
TEST_F(ViewerCamera, RaysThroughLetterboxedFrames)
{
    g_viewer.yaw = 0;
    g_viewer.pitch = 0;
    // The angle is scaled by height over width in degrees, before the tangent is taken: 60 *
    // 1.0714285 * 0.75 / 2 is about 24.1 degrees, so t is about 0.447.
    const f32 t = std::tan(60 * 1.0714285f * 480 / 640 / 2 * kPi / 180);
    // A frame wider than 4:3 keeps tanY and widens tanX. A taller one keeps tanX: 400 x 600 holds
    // a 400 x 300 picture, so with the bars tanY becomes t * 600 / 300 = 2t.
    const struct {
        int w, h;
        f32 tanX, tanY;
    } frames[] = {{640, 480, t * 4 / 3, t}, {1280, 720, t * 16 / 9, t}, {400, 600, t * 4 / 3, t * 600 / 300}};
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        f32 tanX, tanY;
        Viewer_ViewExtents(f.w, f.h, &tanX, &tanY);
        EXPECT_NEAR(tanX, f.tanX, 1e-4);
        EXPECT_NEAR(tanY, f.tanY, 1e-4);
        Vector4 d;
        Viewer_RayIn(f.w, f.h, f.w / 2.0f, f.h / 2.0f, &d);
        EXPECT_VEC(d, 0, 0, -1);
        Viewer_RayIn(f.w, f.h, 0, 0, &d);
        const f32 n = std::sqrt(f.tanX * f.tanX + f.tanY * f.tanY + 1);
        // Pixel 0, 0 is the top left, hence negative x and positive y. Dividing by n gives the ray
        // unit length.
        EXPECT_VEC(d, -f.tanX / n, f.tanY / n, -1 / n);
        Viewer_RayIn(f.w, f.h, f32(f.w), f32(f.h), &d);
        EXPECT_VEC(d, f.tanX / n, -f.tanY / n, -1 / n);
    }
}

TEST_F(ViewerCamera, FrameABox)
{
    const Vector4 lo = {0, 0, 0, 0}, hi = {1, 1, 1, 0};
    Viewer_Frame(&lo, &hi);
    EXPECT_VEC(g_viewer.target, 0.5f, 0.5f, 0.5f);
    // The distance is the box diagonal. A box without size, as below, has diagonal 0 and gets 10
    // instead.
    EXPECT_NEAR(g_viewer.distance, std::sqrt(3.0f), 1e-4);
    const Vector4 dot = {2, 2, 2, 0};
    g_viewer.fly = 1;
    Viewer_Frame(&dot, &dot);
    EXPECT_EQ(g_viewer.distance, 10);
    Viewer_PlaceCamera();
    // The flag is cleared directly because leaving fly mode by request would move the target. The
    // empty orbit request then reports the plain orbit place, x = 2 + 10 * cos 0.3 * sin 0.6,
    // about 7.39, to compare with flyPos.
    g_viewer.fly = 0;
    Reply r;
    Ask(Viewer_CmdOrbit, "{}", &r);
    EXPECT_NEAR(g_viewer.flyPos.x, r.CamAt("pos", 0), 1e-4) << "in fly mode the camera moves to the orbit place";
    EXPECT_NEAR(g_viewer.flyPos.z, r.CamAt("pos", 2), 1e-4);
}

TEST_F(ViewerCamera, BackgroundWorldlessRequests)
{
    Reply r;
    // Channels are clamped to 0 .. 255 and fractions are cut off, not rounded: 12.7 becomes 12.
    Ask(Viewer_CmdBackground, R"({"color": [300, -5, 12.7]})", &r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(g_viewer.background.r, 255);
    EXPECT_EQ(g_viewer.background.g, 0);
    EXPECT_EQ(g_viewer.background.b, 12);
    for (const char* bad : {R"({"color": [1, 2]})", R"({"color": [1, 2, "3"]})", R"({})", R"({"color": [1, 2, 3, 4]})"}) {
        Reply b;
        Ask(Viewer_CmdBackground, bad, &b);
        EXPECT_EQ(b.error, "background takes color: [r, g, b], 0 .. 255") << bad;
    }
    // The refused requests, one of which began with valid numbers, left the colour as it was.
    EXPECT_EQ(g_viewer.background.b, 12);

    // These answers hold only while no earlier test in the process has left a world or pack
    // loaded.
    Reply go;
    Ask(Viewer_CmdGoto, R"({"port": 2})", &go);
    EXPECT_EQ(go.error, "no world loaded, or it has no start");
    Ask(Viewer_CmdGoto, R"({"nav": 3})", &go);
    EXPECT_EQ(go.error, "no world loaded, or no such nav point");
    Ask(Viewer_CmdFocus, R"({})", &go);
    EXPECT_EQ(go.error, "no pack is loaded");
    Ask(Viewer_CmdSelect, R"({"node": "x", "pack": "a/b"})", &go);
    EXPECT_EQ(go.error, "pack a/b is not loaded");

    // "g" without a world frames the scene at the next drawn frame.
    Ask(Viewer_CmdInput, R"({"events": [{"type": "key", "key": "G"}]})", &go);
    EXPECT_TRUE(go.ok);
    EXPECT_EQ(g_viewerFrameNext, 1);
}

} // namespace
