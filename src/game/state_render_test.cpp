// state_render_test.cpp -- state 6: a fixed scene of 80 parked cars and one
// circling car on a dirt ground, with a camera the pad orbits and zooms.
#include <cmath>

#include "components.h"
#include "math3d.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

// Builds a fixed scene once in Init and then moves and draws all of it on each heartbeat. A
// heartbeat runs the processes, turns pad keys into a camera angle and range, derives the camera
// from them, advances the cars, and draws ground, parked cars and the moving car in that order.
// The positions, angles and camera are globals shared between Init, the heartbeat and the helpers.
Camera* g_pCamera;
u32 pCar; // handle of the geometry
u16 g_dirt;
f32 g_cameraAngle;
// Distance from the orbit's centre in the ground plane. Init does not reset it, so a zoom survives
// leaving and entering the state again.
f32 g_cameraRange = 60;
f32 g_yaw;
// The 80 entries are the 8 rows of 10 filled in Init; the draw loop uses the same number.
Vector4 g_carPos[80];
f32 g_carRot[80];
Vector4 g_carCamPos;
Vector4 g_carDrivePos;

namespace {

constexpr f32 kTwoPi = 6.2831853f;
constexpr f32 kHalfPi = 1.5707963f;
constexpr f32 kGroundY = -20;
constexpr s32 KEY_LEFT = 2, KEY_RIGHT = 3, KEY_UP = 4, KEY_DOWN = 5;

// Brings an angle back into one turn: 0 - 0.075 becomes about 6.208.
f32 Wrap(f32 a)
{
    while (a >= kTwoPi)
        a -= kTwoPi;
    while (a < 0)
        a += kTwoPi;
    return a;
}

// Row-vector placement: rows 0-2 the axes turned by `heading` about y, row 3 the position.
Matrix4 Placement(const Vector4& pos, f32 heading)
{
    // Heading 0 gives the unit axes. At a quarter turn row 2 becomes (1, 0, 0), so the model's z
    // axis points along world x.
    const f32 s = std::sin(heading), c = std::cos(heading);
    Matrix4 m{};
    m.v[0] = {c, 0, -s, 0};
    m.v[1] = {0, 1, 0, 0};
    m.v[2] = {s, 0, c, 0};
    m.v[3] = {pos.x, pos.y, pos.z, 1};
    return m;
}

Vector4 Normalised(Vector4 v)
{
    const f32 len = MagnitudeVector(&v);
    // A vector of length zero is returned as it came, which avoids a division by zero.
    if (len > 0) {
        v.x /= len;
        v.y /= len;
        v.z /= len;
    }
    return v;
}

void PlaceCamera()
{
    Camera* cam = g_pCamera;
    if (!cam)
        return;
    // At angle 0 and range 60 the camera stands at (50, 0, 180) and looks at (50, -20, 120). The
    // direction is (0, -20, -60) before scaling, about (0, -0.32, -0.95) after it.
    cam->pos = {50 + g_cameraRange * std::sin(g_cameraAngle), 0, 120 + g_cameraRange * std::cos(g_cameraAngle), 1};
    cam->dir = Normalised({g_carCamPos.x - cam->pos.x, g_carCamPos.y - cam->pos.y, g_carCamPos.z - cam->pos.z, 0});
    // The right axis lies in the ground plane, so the view never rolls.
    cam->right = Normalised({-cam->dir.z, 0, cam->dir.x, 0});
    // The cross product of right and direction. Both are unit vectors at right angles, so the
    // result needs no scaling: in the case above it is about (0, 0.95, -0.32).
    cam->up = {cam->right.y * cam->dir.z - cam->right.z * cam->dir.y,
               cam->right.z * cam->dir.x - cam->right.x * cam->dir.z,
               cam->right.x * cam->dir.y - cam->right.y * cam->dir.x, 0};
}

void DrawGround()
{
    GDLGroupTriVtx* t = Gfx_Begin_GroupTriFlat(g_dirt, 0, 0);
    if (!t)
        return;
    const f32 x0 = -200, x1 = 200, z0 = -50, z1 = 350, st = 8;
    // Two triangles share the diagonal from (x0, z0) to (x1, z1). The fourth number of a corner is
    // its s coordinate; t sits in `tcoord` and grows with z. Eight texture units over 400 world
    // units make one per 50.
    const f32 corners[2][3][4] = {
        {{x0, kGroundY, z0, 0}, {x1, kGroundY, z0, st}, {x1, kGroundY, z1, st}},
        {{x0, kGroundY, z0, 0}, {x1, kGroundY, z1, st}, {x0, kGroundY, z1, 0}},
    };
    const f32 tcoord[2][3] = {{0, 0, st}, {0, st, st}};
    for (int i = 0; i < 2; i++) {
        GDLGroupTriVtx& v = t[i];
        v = {};
        v.r = v.g = v.b = v.a = 255;
        v.x0 = corners[i][0][0], v.y0 = corners[i][0][1], v.z0 = corners[i][0][2], v.s0 = corners[i][0][3];
        v.x1 = corners[i][1][0], v.y1 = corners[i][1][1], v.z1 = corners[i][1][2], v.t0 = tcoord[i][0];
        v.x2 = corners[i][2][0], v.y2 = corners[i][2][1], v.z2 = corners[i][2][2];
        v.s1 = corners[i][1][3], v.t1 = tcoord[i][1], v.s2 = corners[i][2][3], v.t2 = tcoord[i][2];
    }
    Gfx_End_GroupTri(2);
}

} // namespace

s32 StateRenderTest_Init(s32)
{
    Geometry_Init(1);
    Gfx_SetEnviroMapMode(1);
    CameraManager_Init();
    g_pCamera = CameraManager_GetNewCamera();
    CameraManager_Pause(1);
    Gfx_SetProjectionMatrix(90);
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    Gfx_SetWorldMatrix(nullptr);
    Gfx_StateTextureBlendMode(2);
    Geometry* car = Geometry_Get("car");
    pCar = car ? Port_PtrToHandle(car) : 0;

    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("Input", Input_Init, Input_Heartbeat, nullptr, 0);

    const s32 font = Gfx_FontManager_AddFont(u16(Gfx_LoadTexture("font36")), 1, 18, 18, 18.285f);
    Gfx_SetDebugFont(font);
    g_dirt = u16(Gfx_LoadTexture("dirt"));
    for (int row = 0; row < 8; row++) {
        for (int col = 0; col < 10; col++) {
            const int i = row * 10 + col;
            // The grid runs from x -25, z 60 at index 0 to x 110, z 165 at index 79.
            g_carPos[i] = {f32(15 * col - 25), kGroundY, f32(15 * row + 60), 1};
            g_carRot[i] = RandomNumberGenerator_GetRandomFloat(0, kTwoPi);
        }
    }
    // The camera's target is the parked car in row 4, column 5, index 45: 15 * 5 - 25 = 50 and 15
    // * 4 + 60 = 120.
    g_carCamPos = {50, -20, 120, 1};
    return 1;
}

s32 StateRenderTest_Heartbeat()
{
    ShowStats_StartFrame();
    ProcessManager_Heartbeat(0);
    if (Input_KeyDown(0, KEY_LEFT))
        g_cameraAngle = Wrap(g_cameraAngle - 0.075f);
    if (Input_KeyDown(0, KEY_RIGHT))
        g_cameraAngle = Wrap(g_cameraAngle + 0.075f);
    // Stopping at 1 keeps the camera off the orbit's centre, where the view would point straight
    // down and leave no right axis.
    if (Input_KeyDown(0, KEY_UP) && g_cameraRange > 1)
        g_cameraRange -= 1;
    if (Input_KeyDown(0, KEY_DOWN))
        g_cameraRange += 1;
    PlaceCamera();

    g_yaw += 0.01f;
    // A circle of radius 150 around x 0, z 150; at 0.01 a heartbeat one lap takes about 628
    // heartbeats.
    g_carDrivePos = {150 * std::sin(g_yaw), kGroundY, 150 + 150 * std::cos(g_yaw), 1};
    for (f32& rot : g_carRot) {
        rot += 0.02f;
        // One subtraction is enough, since an angle starts within one turn and grows by only 0.02.
        if (rot >= kTwoPi)
            rot -= kTwoPi;
    }

    Camera_PrepareForRender(g_pCamera);
    ShowStats_BeginScene();
    DrawGround();
    for (int i = 0; i < 80; i++) {
        const Matrix4 m = Placement(g_carPos[i], g_carRot[i]);
        Gfx_DrawGeometry(pCar, &m);
    }
    // The quarter turn lays the model's z axis along the path: at yaw 0 the car is at z 300 moving
    // towards +x, and heading pi/2 points that axis to +x.
    const Matrix4 driving = Placement(g_carDrivePos, g_yaw + kHalfPi);
    Gfx_DrawGeometry(pCar, &driving);
    ProcessManager_Render(1);
    ShowStats_EndScene();
    return 1;
}

s32 StateRenderTest_Shutdown(s32) { return 1; }
