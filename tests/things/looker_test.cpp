// The looker flown by a human pad, its host toggle and view, and motion
// things playing their models in the world.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "car_info_builder.h"
#include "components.h"
#include "math3d.h"
#include "motion.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"

namespace {

u32 H(const void* p) { return Port_PtrToHandle(p); }

// Leaves w out of the comparison, so two values that differ only there count as equal.
bool Near(const Vector4& a, const Vector4& b, f32 eps = 1e-3f)
{
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

// 80 degrees in radians, about 1.396.
constexpr f32 kMaxPitch = 80.0f * 3.14159265f / 180.0f;

class LookerTest : public ::testing::Test {
protected:
    // The looker comes last because its creation needs the heap, the grid and the thing manager in
    // place. The matrix cache is made only if there is none yet, so it is shared by the tests that
    // run in the same process.
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        if (!g_pMatrixCacheData)
            MatrixCache_Create();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        // New hands out this memory without running constructors, so the records in it count on
        // being zeroed here.
        memset(memory_, 0, sizeof memory_);
        used_ = 0;
        g_fDeltaTimeSec = 0.1f;
        TestPlayers::Reset();
        player_ = TestPlayers::Human(1);
        ASSERT_NE(player_, nullptr);
        looker_ = ThingManager_VORDA_CreateThing(THING_LOOKER, nullptr);
        ASSERT_NE(looker_, nullptr);
        // The looker is created without a player and takes its input through this handle.
        looker_->player.v = H(player_);
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        // The world a test sets up lives in memory_, which goes away with the fixture, so the
        // global handle must be dropped.
        g_worldData.world = {};
    }
    // Hands out the next piece of memory_, rounded up to 16 bytes so that the following record
    // stays aligned: 20 bytes take up 32. Nothing is given back singly; the records live until the
    // test ends.
    template <class R> R* New(u32 count = 1)
    {
        R* r = reinterpret_cast<R*>(memory_ + used_);
        used_ += u32((sizeof(R) * count + 15) & ~size_t(15));
        EXPECT_LE(used_, sizeof memory_);
        return r;
    }
    Looker* L() const { return reinterpret_cast<Looker*>(looker_); }
    // Puts the looker at the origin, facing along the axes, with no input. Angles, matrix and
    // position are set together because the tests compare all three with values worked out from
    // rest.
    void Reset()
    {
        L()->yaw = L()->pitch = 0;
        looker_->pos() = {0, 0, 0, 1};
        SetOrientation(&looker_->mtxRows, 0, 0, 0);
        Control_ClearControl(player_);
        player_->combo = 0;
        player_->flags = 0;
    }
    Thing* CarAt(const Vector4& pos)
    {
        // A copy, so that the shared test parameters stay as they are.
        CarAParams p = *TestEnv::TestCarParams(pos);
        return ThingManager_VORDA_CreateThing(THING_CAR, &p);
    }

    alignas(16) u8 memory_[4096];
    u32 used_ = 0;
    Player* player_ = nullptr;
    Thing* looker_ = nullptr;
};

TEST_F(LookerTest, StartsFreeWithItsRackAtTheFirstTileCar)
{
    EXPECT_TRUE(looker_->flags & THING_FLAG_DEAD);
    EXPECT_EQ(looker_->collisionType, THING_COLLIDE_RAY);
    EXPECT_EQ(L()->fov, 60.0f);
    EXPECT_EQ(L()->host.v, 0u);
    // The rack is created along with the looker, as a slave in its list, without the test asking
    // for it.
    const Thing* rack = looker_->slaves.head.get();
    ASSERT_NE(rack, nullptr);
    EXPECT_EQ(rack->type, u32(THING_RACK));
    EXPECT_EQ(rack->slaveTag, 0);

    World* world = New<World>();
    // Two tile cars at different places, so that taking the wrong one would show.
    TileCar* tiles = New<TileCar>(2);
    tiles[0].pos = {7, 8, 9, 1};
    tiles[1].pos = {1, 1, 1, 1};
    world->numTileCars = 2;
    world->tileCars = H32<TileCar>::From(tiles);
    g_worldData.world = H32<World>::From(world);
    // SetUp made the looker before there was a world, so it is initialised again to read the tile
    // cars.
    Looker_Init(looker_, nullptr);
    EXPECT_TRUE(Near(looker_->pos(), {7, 8, 9, 1}));
}

TEST_F(LookerTest, SticksCountOnlyBeyond32)
{
    const f32 dt = g_fDeltaTimeSec;
    struct Case {
        s8 x, y, x2, y2;
    };
    // Values on both sides of the limit in each direction. Beyond it the full value counts, with
    // nothing subtracted: 33 turns by -33 x 0.015 x 0.1 = -0.0495. The -128 is the lowest value
    // the type holds, and its negation fits only in a wider one.
    const Case cases[] = {{32, 0, 0, 0},  {33, 0, 0, 0},  {-32, 0, 0, 0}, {-33, 0, 0, 0}, {0, 32, 0, 0},
                          {0, -33, 0, 0}, {0, 0, 32, 0},  {0, 0, 33, 0},  {0, 0, -33, 0}, {0, 0, 0, -32},
                          {0, 0, 0, 33},  {-128, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.x) << " " << int(c.y) << " " << int(c.x2) << " " << int(c.y2));
        Reset();
        player_->stickX = c.x;
        player_->stickY = c.y;
        player_->stick2X = c.x2;
        player_->stick2Y = c.y2;
        EXPECT_EQ(Looker_PreMove(looker_), 1);
        // Both limits are exclusive, so 32 and -32 still count as rest.
        auto beyond = [](s8 v) { return v > 32 || v < -32; };
        EXPECT_FLOAT_EQ(L()->yaw, beyond(c.x) ? -c.x * 0.015f * dt : 0.0f);
        EXPECT_FLOAT_EQ(L()->pitch, beyond(c.y) ? -c.y * 0.015f * dt : 0.0f);
        // At rest the axes are x and z: the second stick slides along them.
        const f32 sx = beyond(c.x2) ? -c.x2 * 120.0f * dt * dt : 0.0f;
        // The time step enters twice, once for the speed gained and once for the way covered: a
        // stick at 33 moves 33 x 120 x 0.1 x 0.1 = 39.6. The x axis runs against its stick, the z
        // axis with it.
        const f32 sz = beyond(c.y2) ? c.y2 * 120.0f * dt * dt : 0.0f;
        EXPECT_TRUE(Near(looker_->pos(), {sx, 0, sz, 1}));
    }
}

TEST_F(LookerTest, PitchStaysWithin80Degrees)
{
    Reset();
    // With whole seconds a single call turns by 127 x 0.015 = 1.905, already past the limit of
    // about 1.396; the further calls check that the pitch does not creep on from there.
    g_fDeltaTimeSec = 1.0f;
    // A negative stick raises the pitch. The second pass starts from the upper limit, so it
    // crosses the whole range down to the lower one.
    for (s8 y : {s8(-127), s8(127)}) {
        player_->stickY = y;
        for (int i = 0; i < 100; i++)
            Looker_PreMove(looker_);
        EXPECT_FLOAT_EQ(L()->pitch, y < 0 ? kMaxPitch : -kMaxPitch);
        // The view is rebuilt from it: the forward axis never tips past the vertical.
        EXPECT_NEAR(std::fabs(looker_->axis(2).y), std::sin(kMaxPitch), 1e-3f);
    }
}

TEST_F(LookerTest, ButtonsPushAtButtonSpeed)
{
    const f32 dt = g_fDeltaTimeSec;
    // 11000 x 0.1 x 0.1 = 110 units in one frame from rest; the slow button brings that down to
    // 11.
    const f32 full = 11000.0f * dt * dt;
    struct Case {
        u8 key;
        bool spin, slow;
        Vector4 pos;
    };
    // Buttons 4 and 2 push forward and back along z, 5 and 3 along x. With button 0 held the push
    // is dropped altogether, and button 10 makes it a tenth.
    const Case cases[] = {
        {4, false, false, {0, 0, full, 1}},  {2, false, false, {0, 0, -full, 1}},
        {5, false, false, {full, 0, 0, 1}},  {3, false, false, {-full, 0, 0, 1}},
        {4, false, true, {0, 0, full / 10, 1}}, {4, true, false, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key) << " spin " << c.spin << " slow " << c.slow);
        // Returns to the origin first, so that the position shows this case's push alone.
        Reset();
        player_->down[c.key] = 255;
        player_->down[0] = c.spin ? 255 : 0;
        player_->down[10] = c.slow ? 255 : 0;
        Looker_PreMove(looker_);
        EXPECT_TRUE(Near(looker_->pos(), c.pos, 1e-2f));
    }
}

TEST_F(LookerTest, OnlyAHumanPlayerFliesIt)
{
    Reset();
    Player* computer = TestPlayers::Computer();
    ASSERT_NE(computer, nullptr);
    // These inputs are strong enough to turn and move the looker, so an unchanged pose can only
    // mean that the player was refused.
    computer->stickX = 100;
    computer->stick2Y = 100;
    computer->down[4] = 255;
    looker_->player.v = H(computer);
    EXPECT_EQ(Looker_PreMove(looker_), 0);
    // An empty player handle is answered with 0, the same as a computer player, whereas a human's
    // call is answered with 1.
    looker_->player = {};
    EXPECT_EQ(Looker_PreMove(looker_), 0);
    EXPECT_EQ(L()->yaw, 0.0f);
    EXPECT_TRUE(Near(looker_->pos(), {0, 0, 0, 1}));
}

TEST_F(LookerTest, Combo7TogglesTheHostAndIsConsumed)
{
    Reset();
    player_->combo = 7;
    Looker_PreMove(looker_);
    EXPECT_EQ(L()->host.v, 0u) << "nothing found: FindHost answers the looker itself";
    // The code is used up even when no host was found; otherwise the search would run again on the
    // next frame.
    EXPECT_EQ(player_->combo, 0);

    Thing* car = CarAt({0, 0, 10, 1}); // straight ahead along the third row
    player_->combo = 7;
    Looker_PreMove(looker_);
    EXPECT_EQ(L()->host.v, H(car));
    EXPECT_EQ(player_->combo, 0);
    player_->combo = 5;
    Looker_PreMove(looker_);
    EXPECT_EQ(L()->host.v, H(car)) << "other codes are the car's";
    // The car is still straight ahead, so this checks that a looker with a host lets it go instead
    // of finding the same one again.
    player_->combo = 7;
    Looker_PreMove(looker_);
    EXPECT_EQ(L()->host.v, 0u);
    EXPECT_EQ(player_->combo, 0);
}

TEST_F(LookerTest, TheHostedViewFollowsTheHost)
{
    Reset();
    looker_->pos() = {1, 2, 3, 1};
    CameraInfo info{};
    // Both fields start with values that must be gone afterwards, which shows that the call fills
    // them in and does not leave them to the caller.
    info.subMode.v = 99;
    info.unused80 = 5;
    Looker_GetCameraOrientationInfo(looker_, 0, &info);
    EXPECT_EQ(info.fov, 60.0f);
    EXPECT_EQ(info.subMode.v, 0u);
    EXPECT_EQ(info.unused80, 0);
    EXPECT_TRUE(Near(info.target, {1, 2, 3, 1}));
    // Without a host the camera sits at the looker and its target is the same point, so the
    // direction of view has to come from the matrix.
    EXPECT_TRUE(Near(info.from, {1, 2, 3, 1}));
    EXPECT_TRUE(Near(info.mtx.v[2], looker_->axis(2)));

    Thing* car = CarAt({0, 0, 10, 1});
    L()->host.v = H(car);
    // The car is moved and turned between the two calls, so a pose copied once when the host was
    // taken would fail on the second.
    for (f32 z : {10.0f, 30.0f}) {
        car->pos() = {4, 0, z, 1};
        SetOrientation(&car->mtxRows, 0, z * 0.01f, 0);
        car->vel = {0, 0, z, 0};
        Looker_GetCameraOrientationInfo(looker_, 0, &info);
        // Byte for byte and with the position row: the looker takes over the host's matrix as it
        // is.
        EXPECT_EQ(0, memcmp(&looker_->mtxRows, &car->mtxRows, sizeof(Matrix4)));
        EXPECT_TRUE(Near(looker_->vel, car->vel));
    }
    // A host released since it was taken is let go.
    Thing_ReleaseOp(car);
    // The hosted view left the looker at the car's last place, so it is moved away to tell its own
    // pose from the car's.
    looker_->pos() = {1, 2, 3, 1};
    Looker_GetCameraOrientationInfo(looker_, 0, &info);
    EXPECT_EQ(L()->host.v, 0u);
    EXPECT_TRUE(Near(info.from, {1, 2, 3, 1}));
}

TEST_F(LookerTest, MotionThingsPlayTheirModelsInTheWorld)
{
    MotionRange* loop = New<MotionRange>();
    *loop = {0, 10};
    AnimNode* nodes = New<AnimNode>(2);
    // The second bone sits 3 above the root, so in the world it is expected at the thing's
    // position plus {0, 3, 0}.
    nodes[0] = {{0, 0, 0, 1}, {0, 0, 0}, 1, 0, 1, 0};
    nodes[1] = {{0, 0, 0, 1}, {0, 3, 0}, 0, 0, 1, 0};
    CreatureSkeleton* skel = New<CreatureSkeleton>();
    skel->numBones = 2;
    skel->nodes = H32<AnimNode>::From(nodes);
    // One array serves two purposes: the first entry is the model's timed event, the second goes
    // into the slave list given at creation. Each list has a count of 1.
    SlaveTrigger* events = New<SlaveTrigger>(2);
    events[0].type = 4; // a rack: a plain kind made from the trigger's position
    events[0].time = 5;
    events[0].id = 1;
    events[1].type = 4;
    events[1].id = 0;
    MotionAnim* anim = New<MotionAnim>();
    anim->skeleton.v = H(skel);
    anim->fps = 10;
    anim->loopMode = MOTION_LOOP_WRAP;
    anim->phases[MOTION_LOOP].v = H(loop);
    anim->events = {1, H(events)};
    SlaveList* slaves = New<SlaveList>();
    *slaves = {1, H(&events[1])};

    MotionParams p{};
    p.pos = {10, 0, 0, 1};
    p.quat = {0, 0, 0, 1};
    p.model.v = H(anim);
    p.slaves.v = H(slaves);
    Thing* t = ThingManager_VORDA_CreateThing(THING_MOTION, &p);
    ASSERT_NE(t, nullptr);
    MotionState& state = reinterpret_cast<MotionThing*>(t)->state;
    ASSERT_NE(state.animMatrices.v, 0u);
    const Matrix4* bones = state.animMatrices.get();
    // The bones are in place right after creation, before the thing has been moved once.
    EXPECT_TRUE(Near(bones[1].v[3], {10, 3, 0, 1}));
    // The slave from the creation list is already there, under the same tag as the slaves made by
    // events.
    EXPECT_EQ(ThingManagerList_Get(&state.slaves, state.slaves.head.get()), 1);
    EXPECT_EQ(state.slaves.head.get()->slaveTag, MOTION_EVENT_TAG);

    // At 10 animation frames per second, 0.3 seconds make 3 frames per move.
    g_fDeltaTimeSec = 0.3f;
    ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t); // 0 -> 3
    ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t); // 3 -> 6: the event at 5 fires
    EXPECT_FLOAT_EQ(state.layer.time, 6.0f);
    u32 n = 0;
    for (u32 h = state.slaves.head.v; h; h = (Port_Resolve<Thing>(h)->next).v)
        n++;
    // The slave from creation and the one from the event at 5; the first move, from 0 to 3, adds
    // none.
    EXPECT_EQ(n, 2u);
    // The next move goes from 6 to 9, passing neither the event nor the loop's end, so what
    // changes in the bones comes from the new position.
    t->pos() = {20, 0, 0, 1};
    ThingOp<ThingMoveFn>(t, THING_V_MOVE)(t);
    EXPECT_TRUE(Near(bones[1].v[3], {20, 3, 0, 1})) << "the bones follow the thing";

    // The range must contain the model's own handle; one that begins just past it does not concern
    // this thing.
    EXPECT_TRUE(Motion_Invalidate(t, p.model.v, p.model.v + 1));
    EXPECT_FALSE(Motion_Invalidate(t, p.model.v + 1, p.model.v + 100));
    // Taken now, because the release sets the handle to 0.
    const u32 block = state.animMatrices.v;
    Thing_ReleaseOp(t);
    EXPECT_EQ(state.animMatrices.v, 0u);
    EXPECT_EQ(state.slaves.head.v, 0u);
    // The block is free again: the next state takes it.
    MotionState* next = New<MotionState>();
    // The same model needs a block of the same size, so the cache is asked for exactly what was
    // just given back.
    next->model = p.model;
    MotionState_Init(next, 0);
    EXPECT_EQ(next->animMatrices.v, block);
    // This state belongs to no thing, so nothing else would return its block.
    MotionState_Release(next);
}

} // namespace
