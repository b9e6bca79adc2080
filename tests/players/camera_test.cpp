// The cameras: the manager's hand-outs and modes, what each view hands the
// renderer and its listener, the trigger cameras and the player camera
// chasing a car on the sample level.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "audio.h"
#include "camera.h"
#include "car_info_builder.h"
#include "collision_writer.h"
#include "gfx.h"
#include "gfx_config.h"
#include "level_arena.h"
#include "players_fixture.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "volumes.h"
#include "world.h"

namespace {

// Drives the camera manager and single cameras by hand, in 16 ms frames, and checks the resulting
// pose, field of view and mode record. CameraCar builds the car data; the fixture's Follow spawns
// a car from it, gives it to a player and attaches a camera. A test then alters the car and calls
// Camera_UpdatePosition once per frame it needs. No test steps the car itself, so its motion is
// whatever the test writes. Cameras hold modes as handles to records, so a record must outlive its
// use, and the managers are global state that the fixture resets around each test.
u32 H(const void* p) { return Port_PtrToHandle(p); }
// Gives the bit pattern of a float, because a mode record is an array of 32-bit words in which
// some words are read as floats. memcpy avoids the aliasing trouble of a pointer cast.
u32 F(f32 f)
{
    u32 w;
    memcpy(&w, &f, sizeof w);
    return w;
}
f32 Len(const Vector4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

/** A car record whose single-view list holds chase entries (and whatever a test adds). */
struct CameraCar {
    // Each entry starts out pointing at the same chase record, so a change through `chase` shows
    // in the whole list. The engine record takes the count first and the handle second, and the
    // count must match the allocated length.
    explicit CameraCar(u32 entries = 1)
    {
        chase = car.block.New<CameraChaseParams>();
        *chase = {70.0f, 8.0f, 3.0f, 4.0f, 4.0f, 0.0f, 1.0f};
        list = car.block.New<CameraSubMode>(entries);
        for (u32 i = 0; i < entries; i++)
            list[i].params = H(chase);
        car.engine->cameras[0] = entries;
        car.engine->cameras[1] = H(list);
    }
    // Owns the block that `chase` and `list` point into, so a CameraCar must live as long as the
    // car and camera that use it.
    TestEnv::CarInfoBuilder car;
    CameraChaseParams* chase;
    CameraSubMode* list;
};

class Cameras : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        ThingManager_VORDA_Init();
        CameraManager_Init();
        // The frame step exists twice, in milliseconds and in seconds, and the two must agree: the
        // flip guard is checked against the first, the moving car is advanced by the second.
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeSec = 0.016f;
        Gfx_SetRenderWindow(0);
        g_window[0].width = 640;
        g_window[0].height = 480;
        // 50 is the neutral setting, with a factor of 1; the table in the field-of-view test shows
        // 0.75 at 0 and 1.25 at 100.
        Port_GfxSet(PORT_GFX_FOV, 50);
    }
    void TearDown() override
    {
        CameraManager_Init();
        CameraManager_FirstCamera()->player = {};
        ThingManager_VORDA_Release();
        terrain_.reset();
        // Goes before `level_`, whose arena holds the volumes the manager was started on.
        VolumeManager_Release();
        level_.reset();
        Port_GfxSet(PORT_GFX_FOV, 50);
        PlayersTest::TearDown();
    }

    /** A camera following a fresh human player that drives a car of `rec` at `pos`. */
    Camera* Follow(const CameraCar& rec, Vector4 pos)
    {
        player_ = TestPlayers::Human(1);
        CarAParams p = *TestEnv::TestCarParams(pos, H(player_));
        // The car keeps working from this record, so `rec` has to outlive it.
        p.info.v = rec.car.Handle();
        car_ = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, &p));
        EXPECT_NE(car_, nullptr);
        Player_SetThing(player_, &car_->base);
        // Level ground and full look-ahead are the starting state. A test that wants other values
        // must write them after Follow, since Follow sets these fields on each call.
        car_->groundNormal = {0, 1, 0, 0};
        car_->groundedScale = 1.0f;
        Camera* c = CameraManager_GetNewCamera();
        Camera_SetPlayer(c, player_);
        return c;
    }
    /** Turns the car to face along `nose` (horizontal). */
    void Face(Vector4 nose)
    {
        Matrix4& m = car_->base.mtxRows;
        m.v[2] = nose;
        m.v[1] = {0, 1, 0, 0};
        // The side axis is up x nose: a nose of (0, 0, 1) gives (1, 0, 0), and (-1, 0, 0) gives
        // (0, 0, 1). Nothing is normalized here, so `nose` must have length 1.
        m.v[0] = {nose.z, 0, -nose.x, 0};
    }
    void Sample() { terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(TERRAIN_MODE_POLYS)); }

    Player* player_ = nullptr;
    CarA* car_ = nullptr;
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    std::unique_ptr<TestEnv::LevelArena> level_;
};

// Asks five times: the fifth request gets null and the count stays at four. After a fresh Init the
// same slots are handed out again in the same order, which is why the old pointer got[1] can be
// compared; index 2 is null then because only two cameras are out.
TEST_F(Cameras, HandedOutInOrderUpToFour)
{
    Camera* got[5];
    for (Camera*& c : got)
        c = CameraManager_GetNewCamera();
    EXPECT_EQ(got[4], nullptr);
    EXPECT_EQ(CameraManager_GetActiveCameras(), 4u);
    EXPECT_EQ(got[0], CameraManager_FirstCamera());
    EXPECT_EQ(got[3]->flipTimer, -1);
    EXPECT_EQ(got[3]->lookDir.z, 10.0f);
    EXPECT_EQ(got[3]->mode.get()[0], CAMERA_PLAYER);
    CameraManager_Init();
    CameraManager_GetNewCamera();
    CameraManager_GetNewCamera();
    EXPECT_EQ(CameraManager_GetCameraByIndex(1), got[1]);
    EXPECT_EQ(CameraManager_GetCameraByIndex(2), nullptr);
}

TEST_F(Cameras, GlobalModeByFirstWord)
{
    static u32 rec[4] = {0, CAMERA_ZOOM, 0, 0};
    struct Case {
        u32 first;
        u32 expect[3]; // 0 untouched, 1 the rest of the record, 2 the record itself
    };
    // A first word of 0 addresses all cameras and n addresses the nth alone, so 2 reaches index 1;
    // the mode is then the record from its second word on. A first word that is itself a mode type
    // gives the whole record to all of them.
    static const Case kCases[] = {{0, {1, 1, 1}}, {2, {0, 1, 0}}, {1, {1, 0, 0}}, {CAMERA_PLAYER, {2, 2, 2}},
                                  {CAMERA_LOOK_AT, {2, 2, 2}}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.first);
        CameraManager_Init();
        for (int i = 0; i < 3; i++) {
            Camera* c = CameraManager_GetNewCamera();
            c->modeTime = 5.0f;
        }
        rec[0] = k.first;
        CameraManager_SetCameraGlobalMode(rec);
        for (u32 i = 0; i < 3; i++) {
            const Camera* c = CameraManager_GetCameraByIndex(i);
            // An untouched camera still has the default record that Init and the hand-out leave it
            // with. Only a camera that was given a mode has its running time set back to 0.
            const u32 want = k.expect[i] == 0 ? H(g_triggerAction_params_default) : H(rec + (k.expect[i] == 1 ? 1 : 0));
            EXPECT_EQ(c->mode.v, want) << "camera " << i;
            EXPECT_EQ(c->modeTime, k.expect[i] ? 0.0f : 5.0f);
        }
    }
    // Back to the players: modes go, the running time stays.
    CameraManager_GetCameraByIndex(1)->modeTime = 5.0f;
    CameraManager_ReturnAllToPlayer();
    EXPECT_EQ(CameraManager_GetCameraByIndex(0)->mode.v, H(g_triggerAction_params_default));
    EXPECT_EQ(CameraManager_GetCameraByIndex(1)->modeTime, 5.0f);
}

TEST_F(Cameras, EachWindowFeedsItsListenerAlsoWhilePaused)
{
    // Windows 0 and 1 share listener 0, and from there on the listener is the window less one.
    static const struct {
        s32 window;
        u32 listener;
    } kCases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}};
    Camera* c = CameraManager_GetNewCamera();
    // While paused the camera keeps the hand-written pose, so the values can be compared exactly.
    CameraManager_Pause(1);
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.window);
        c->pos = {f32(k.window) * 10.0f + 1.0f, 2, 3, 1};
        c->vel = {0, 0, f32(k.window) + 1.0f, 0};
        c->dir = {1, 0, 0, 0};
        c->right = {0, 0, -1, 0};
        c->up = {0, 1, 0, 0};
        // Wiped each time, because windows 0 and 1 write to the same listener and leftovers from
        // the first could pass for the second.
        memset(&g_listener[k.listener], 0, sizeof g_listener[0]);
        Gfx_SetRenderWindow(k.window);
        Camera_PrepareForRender(c);
        EXPECT_EQ(g_listener[k.listener].pos.x, c->pos.x) << "the paused camera did not move";
        EXPECT_EQ(g_listener[k.listener].vel.z, c->vel.z);
        // The translation row holds minus the dot product of axis and position. With dir = (1, 0,
        // 0) that is -pos.x, so window 2 with pos.x = 21 gives -21.
        EXPECT_FLOAT_EQ(g_listener[k.listener].mtx.v[3].z, -(c->dir.x * c->pos.x));
        Vector4 pos;
        Gfx_GetCameraPosition(&pos);
        EXPECT_EQ(pos.x, c->pos.x) << "the renderer has the basis";
    }
    Gfx_SetRenderWindow(0);
}

TEST_F(Cameras, FieldOfViewScaleOnlyOnThePlayerCamera)
{
    static u32 lookAt[] = {CAMERA_LOOK_AT, F(40.0f), 0, 0};
    struct Case {
        u32 setting;
        const u32* mode;
        bool player, vehicle;
        f32 fov;
    };
    const Case kCases[] = {
        {100, g_triggerAction_params_default, false, false, 75.0f},  // no player: 60 x 1.25
        {0, g_triggerAction_params_default, false, false, 45.0f},    // 60 x 0.75
        {100, g_triggerAction_params_default, true, false, 60.0f},   // the idle orbit is not scaled
        {100, lookAt, false, false, 40.0f},                          // trigger modes are not scaled
        {50, g_triggerAction_params_default, false, false, 60.0f},
    };
    Camera* c = CameraManager_GetNewCamera();
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.setting);
        Port_GfxSet(PORT_GFX_FOV, k.setting);
        // A player without a car puts the camera into its idle orbit; a handle of 0 leaves the
        // camera without a player.
        c->player.v = k.player ? H(TestPlayers::Human(2)) : 0;
        c->mode = H32<u32>::From(k.mode);
        Camera_UpdatePosition(c);
        // Despite its name, the getter is compared with a field of view in degrees.
        EXPECT_FLOAT_EQ(Gfx_GetProjectionMatrix(), k.fov);
        if (k.player)
            PlayerManager_RemovePlayer(c->player.get());
    }
    // A chase camera's own field of view is capped at 150 when scaled.
    CameraCar rec;
    // 140 x 1.25 would be 175, so the cap decides the result.
    rec.chase->fov = 140.0f;
    Port_GfxSet(PORT_GFX_FOV, 100);
    Camera* chase = Follow(rec, {10, 1, 10, 1});
    Camera_UpdatePosition(chase);
    EXPECT_FLOAT_EQ(Gfx_GetProjectionMatrix(), 150.0f);
}

// Indices count from 1 here. With two entries, 3 becomes 1, but 5 becomes 3, which is still past
// the count: one update subtracts the count once and does not take a remainder.
TEST_F(Cameras, CameraIndexPastTheCountWrapsDownOnce)
{
    CameraCar rec(2);
    Camera* c = Follow(rec, {10, 1, 10, 1});
    static const struct {
        u8 index, after;
    } kCases[] = {{1, 1}, {2, 2}, {3, 1}, {5, 3}};
    for (const auto& k : kCases) {
        player_->cameraIndex = k.index;
        Camera_UpdatePosition(c);
        EXPECT_EQ(player_->cameraIndex, k.after) << "from " << int(k.index);
    }
}

TEST_F(Cameras, ChaseCameraTrailsTheCarAfterTwoSeconds)
{
    Sample();
    CameraCar rec;
    Camera* c = Follow(rec, {10, 1, 2, 1});
    car_->base.vel = {0, 0, 5, 0};
    // 125 frames of 16 ms are two seconds, in which the car covers 10 units, 0.08 per frame. The
    // camera eases into place, so distance and height are only required to be within a tenth of
    // the record's values.
    for (int f = 0; f < 125; f++) {
        car_->base.pos().z += 5.0f * g_fDeltaTimeSec;
        Camera_UpdatePosition(c);
    }
    const Vector4& car = car_->base.pos();
    const f32 behind = car.z - c->pos.z, above = c->pos.y - car.y;
    EXPECT_NEAR(behind, rec.chase->distance, rec.chase->distance * 0.1f);
    EXPECT_NEAR(above, rec.chase->height, rec.chase->height * 0.1f);
    EXPECT_NEAR(c->pos.x, car.x, 0.01f);
    EXPECT_GT(c->dir.z, 0.9f) << "looking along the car";
    EXPECT_FLOAT_EQ(Len(c->right), 1.0f);
    // The camera reports the car's velocity as its own, and a trim of 0 shows that nothing
    // shortened the view.
    EXPECT_EQ(c->vel.z, 5.0f);
    EXPECT_EQ(c->trim, 0.0f);
}

TEST_F(Cameras, LookDirectionFollowsOnlyAboveEightyForSpeedSquared)
{
    CameraCar rec;
    for (f32 sq : {79.0f, 81.0f}) {
        SCOPED_TRACE(sq);
        CameraManager_Init();
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        Camera* c = Follow(rec, {10, 1, 10, 1});
        car_->groundedScale = 0.0f; // no look-ahead: v = vel + nose x 0.1
        // The velocity lies along x and the nose term of 0.1 along z, so their squares add up: (sq
        // - 0.01) + 0.01 = sq. That puts the two runs just below and just above 80.
        car_->base.vel = {std::sqrt(sq - 0.01f), 0, 0, 0};
        Camera_UpdatePosition(c);
        // A z of 10 is the preset from the hand-out, so it marks a direction that was not written;
        // a written one has length 1.
        if (sq < 80.0f)
            EXPECT_EQ(c->lookDir.z, 10.0f);
        else
            EXPECT_NEAR(Len(c->lookDir), 1.0f, 1e-5f);
    }
}

TEST_F(Cameras, FlipGuardHoldsTheLookAheadFor700ms)
{
    CameraCar rec;
    Camera* c = Follow(rec, {10, 1, 10, 1});
    // Nose down and upside down for one frame.
    Matrix4& m = car_->base.mtxRows;
    m.v[2] = {0, -1, 0, 0};
    m.v[1] = {0, 0, -1, 0};
    m.v[0] = {1, 0, 0, 0};
    Camera_UpdatePosition(c);
    // The frame that sees the flip starts the timer at 700 and already takes its own 16 ms off.
    EXPECT_EQ(c->flipTimer, 700 - 16);
    Face({1, 0, 0, 0});
    int frames = 1;
    // After 43 frames 12 ms are left; the 44th uses them up. The limit of 100 keeps a guard that
    // does not expire from hanging the test.
    while (c->lookDir.z == 10.0f && frames < 100) {
        Camera_UpdatePosition(c);
        frames++;
    }
    // 44 frames of 16 ms hold it; the 45th looks ahead again.
    EXPECT_EQ(frames, 45);
    EXPECT_NEAR(c->lookDir.x, 1.0f, 1e-5f);
}

TEST_F(Cameras, ChaseCameraRollsWithTheGroundOnlyInACameraVolume)
{
    // A camera volume round (10, 1, 10); the car stands on ground tilted about its nose.
    level_ = std::make_unique<TestEnv::LevelArena>();
    TestEnv::VolumeSpec volume;
    volume.type = VOLUME_CAMERA;
    volume.center = {10, 1, 10, 1};
    volume.radiusSq = 100.0f;
    TestEnv::VolumeGridSpec grid;
    grid.origin[0] = grid.origin[1] = grid.origin[2] = -500.0f;
    // One cell from -500 to 500 takes in both car positions, so the volume's own radius of 10
    // tells them apart: the car at z = 40 is 30 away.
    grid.cellSize[0] = grid.cellSize[1] = grid.cellSize[2] = 1000.0f;
    grid.volumes = {volume};
    TestEnv::AddVolumes(*level_, grid);
    level_->Install();
    VolumeManager_Initialize();
    // A unit normal leaning 30 degrees towards x, across a nose along z. Full roll gives the side
    // axis a y of about 0.5 in size, hence the 0.4 below.
    const Vector4 ground = {0.5f, 0.8660254f, 0, 0};
    static const struct {
        const char* what;
        Vector4 at;
        s32 airTime;
        f32 lookAhead;
        bool rolls;
    } kCases[] = {
        {"in the volume", {10, 1, 10, 1}, 0, 1.0f, true},
        {"outside it", {10, 1, 40, 1}, 0, 1.0f, false},
        {"in the air", {10, 1, 10, 1}, 5, 1.0f, false},
        {"without look-ahead", {10, 1, 10, 1}, 0, 0.0f, false},
    };
    CameraCar rec;
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.what);
        CameraManager_Init();
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        Camera* c = Follow(rec, k.at);
        Face({0, 0, 1, 0});
        // Written after Follow, which has just set level ground and full look-ahead. Each case
        // other than the first breaks one condition: place, ground contact or look-ahead.
        car_->groundNormal = ground;
        car_->groundedScale = k.lookAhead;
        car_->airTime = k.airTime;
        for (int f = 0; f < 120; f++)
            Camera_UpdatePosition(c);
        if (k.rolls) {
            EXPECT_GT(c->rollUp.x * ground.x + c->rollUp.y * ground.y, 0.99f);
            EXPECT_GT(std::fabs(c->right.y), 0.4f) << "the view's side axis tilts with the ground";
        } else {
            EXPECT_EQ(c->rollUp.x, 0.0f);
            EXPECT_EQ(c->rollUp.y, 1.0f);
            EXPECT_NEAR(c->right.y, 0.0f, 1e-5f);
        }
        EXPECT_NEAR(Len(c->rollUp), 1.0f, 1e-4f);
    }
}

TEST_F(Cameras, TrimmingNeverEntersTheWall)
{
    Sample();
    CameraCar rec;
    Camera* c = Follow(rec, {32, 1, 20, 1});
    Face({-1, 0, 0, 0}); // the chase position lies behind the wall at x = 35
    f32 farthest = 0.0f, trim = 0.0f;
    for (int f = 0; f < 180; f++) {
        Camera_UpdatePosition(c);
        // Keeps the extremes over all frames, so a single frame beyond the wall fails the test
        // even if the camera ends up in front of it. A trim above 0 proves that the wall was
        // really in the way.
        farthest = std::fmax(farthest, c->pos.x);
        trim = std::fmax(trim, c->trim);
    }
    EXPECT_LE(farthest, 35.0f);
    EXPECT_GT(trim, 0.0f);
    EXPECT_LE(trim, 1.8f);
}

TEST_F(Cameras, TriggerZoomEndsAtSixDegrees)
{
    static Vector4 target = {0, 0, 500, 1};
    for (u32 kind : {0u, 6u}) {
        SCOPED_TRACE(kind);
        // Kind 0 keeps the presets (1, 1, 1) and (0, 0, 0); kind 6 reads a point.
        static u32 rec[12];
        rec[0] = CAMERA_ZOOM;
        rec[1] = 0;
        rec[2] = kind;
        rec[3] = H(&target);
        // With these three words at 0 the first update already shows the final field of view.
        rec[4] = rec[5] = rec[6] = F(0.0f);
        Camera* c = CameraManager_GetNewCamera();
        c->mode = H32<u32>::From(rec);
        Camera_UpdatePosition(c);
        EXPECT_FLOAT_EQ(Gfx_GetProjectionMatrix(), 6.0f);
        EXPECT_EQ(c->pos.x, 1.0f);
        // The aim minus the eye at (1, 1, 1): kind 0 looks at the origin, giving (-1, -1, -1), and
        // kind 6 at the target, giving (-1, -1, 499). Only the direction counts, so z is divided
        // by the length.
        const Vector4 want = kind ? Vector4{-1, -1, 499, 0} : Vector4{-1, -1, -1, 0};
        EXPECT_NEAR(c->dir.z, want.z / Len(want), 1e-5f);
        EXPECT_EQ(c->vel.z, 0.0f);
    }
}

TEST_F(Cameras, LookAtATileCarUntilItGoes)
{
    CameraCar rec;
    Camera* c = Follow(rec, {10, 1, 10, 1});
    static TileCar tile;
    tile = TileCar{};
    tile.car.v = Port_PtrToHandle(car_);
    static u32 look[12];
    look[0] = CAMERA_LOOK_AT;
    look[1] = F(50.0f);
    look[2] = 1; // location A: 5 words on the tile's car
    look[3] = H(&tile);
    look[4] = F(0.0f);
    look[5] = F(4.0f);
    look[6] = F(-10.0f);
    look[7] = 0; // location B: the preset origin
    c->mode = H32<u32>::From(look);
    Camera_UpdatePosition(c);
    // The offset (0, 4, -10) is added to the car at (10, 1, 10), which puts the eye at (10, 5, 0).
    EXPECT_EQ(c->pos.y, 5.0f);
    EXPECT_EQ(c->pos.z, 0.0f);
    EXPECT_TRUE(player_->flags & PLAYER_FLAG_CAMERA_VIEWS_CAR);
    EXPECT_FLOAT_EQ(Gfx_GetProjectionMatrix(), 50.0f);
    EXPECT_EQ(c->mode.v, H(look));
    // Released, the player camera takes over; a tile without a car does the same.
    car_->base.flags |= THING_FLAG_RELEASED;
    Camera_UpdatePosition(c);
    EXPECT_EQ(c->mode.v, H(g_triggerAction_params_default));
    // The car counts as present again, so the second fallback can only come from the tile's empty
    // handle. The mode must be set anew, as the first fallback replaced it.
    car_->base.flags &= ~THING_FLAG_RELEASED;
    tile.car = {};
    c->mode = H32<u32>::From(look);
    Camera_UpdatePosition(c);
    EXPECT_EQ(c->mode.v, H(g_triggerAction_params_default));
    EXPECT_FALSE(player_->flags & PLAYER_FLAG_CAMERA_VIEWS_CAR);
}

// A level that grows the world's start tiles moves them into a block of its
// own and points the pack's words there: a look-at camera whose record lies
// in the pack still finds the tile's car in that other block (not the
// preset eye one unit over the ground, looking down at it).
TEST_F(Cameras, LookAtATileCarInAnotherHeapBlock)
{
    TestEnv::EnsureGameHeap();
    CameraCar rec;
    Camera* c = Follow(rec, {10, 1, 10, 1});
    // The record and the tile get separate blocks, so the handle inside the record has to lead out
    // of the block it is stored in.
    TestEnv::RecordBlock pack(4096, true), level(4096, true);
    TileCar* tile = level.New<TileCar>();
    tile->car.v = H(car_);
    u32* look = pack.New<u32>(12);
    const u32 words[] = {CAMERA_LOOK_AT, F(50.0f), 1, H(tile), F(0.0f), F(4.0f), F(-10.0f), 0};
    memcpy(look, words, sizeof words);
    c->mode = H32<u32>::From(look);
    Camera_UpdatePosition(c);
    EXPECT_EQ(c->pos.x, 10.0f);
    EXPECT_EQ(c->pos.y, 5.0f);
    EXPECT_EQ(c->pos.z, 0.0f);
    EXPECT_EQ(c->mode.v, H(look));
    EXPECT_TRUE(player_->flags & PLAYER_FLAG_CAMERA_VIEWS_CAR);
    // Both blocks are locals and are freed when the body ends, before TearDown runs its own Init;
    // until then the camera would hold a handle into freed memory.
    CameraManager_Init(); // before the blocks go
}

TEST_F(Cameras, AZeroAimKeepsThePreviousAxes)
{
    static u32 look[4] = {CAMERA_LOOK_AT, 0, 0, 5}; // A the preset, B the camera's own position
    Camera* c = CameraManager_GetNewCamera();
    // This is also the preset eye, so eye and aim coincide and the view direction has length 0.
    // Normalizing it would divide by zero and spread NaN through the axes.
    c->pos = {1, 1, 1, 1};
    c->dir = {0, 0, 1, 0};
    look[1] = F(60.0f);
    c->mode = H32<u32>::From(look);
    Camera_UpdatePosition(c);
    EXPECT_EQ(c->dir.z, 1.0f);
    EXPECT_EQ(c->right.x, 1.0f);
    EXPECT_FALSE(std::isnan(c->up.y));
}

} // namespace
