// A car's forces over a real floor: its fall, the sub-steps' flag and the
// force points whose rays look for the ground.
#include <gtest/gtest.h>

#include "car_info_builder.h"
#include "cara.h"
#include "collision_writer.h"
#include "components.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "world.h"

namespace {

class CarForces : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        const Vector4 lo{-500, -500, -500, 1}, hi{500, 500, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        g_iDeltaTimeMS = 16;
        g_fDeltaTimeSec = 0.016f;
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        g_iDeltaTimeMS = 0;
        g_fDeltaTimeSec = 0.0f;
    }
    static CarA* Make(const TestEnv::CarInfoBuilder& b, Vector4 pos)
    {
        CarAParams* p = TestEnv::TestCarParams(pos);
        p->info.v = b.Handle();
        return reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, p));
    }
    static void PreMove(CarA* car) { ThingOp<ThingPreMoveFn>(&car->base, THING_V_PRE_MOVE)(&car->base); }
};

// With no suspension the car falls freely: v_y = gravityScale x t.
TEST_F(CarForces, AFreeCarFallsUnderItsOwnGravity)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(4, TERRAIN_MODE_POLYS));
    TestEnv::CarInfoBuilder b;
    CarA* car = Make(b, Vector4{20, 1000, 20, 1});
    ASSERT_NE(car, nullptr);
    g_fDeltaTimeSec = 0.016667f;
    g_iDeltaTimeMS = 16;
    for (int i = 0; i < 60; i++)
        ThingManager_VORDA_Heartbeat();
    EXPECT_NEAR(car->base.vel.y, b.collider->gravityScale * 60 * 0.016667f, 1e-4f);
    EXPECT_NEAR(car->base.vel.x, 0.0f, 1e-6f);

    // The sub-steps' flag skips the summed forces but not the side push.
    car->base.vel = Vector4{};
    car->base.flags |= 0x10000;
    car->forwardAccel = 60.0f;
    PreMove(car);
    EXPECT_EQ(car->base.vel.y, 0.0f);
    EXPECT_NEAR(car->base.vel.x, 1.0f, 1e-6f);
}

TEST_F(CarForces, ForcePointsWithARayPushOnlyOverGround)
{
    CollisionWriter::Terrain floor(CollisionWriter::Flat(4, TERRAIN_MODE_POLYS));
    TestEnv::CarInfoBuilder b;
    CarAForcePoints* fp = b.block.New<CarAForcePoints>();
    CarAForcePoint* points = b.block.New<CarAForcePoint>();
    points->ray = 1;
    points->weight = 2.0f;
    points->pos = Vector4{0, 0, 0, 1};
    fp->count = 1;
    fp->points.v = TestEnv::RecordBlock::Handle(points);
    b.info->forcePoints.v = TestEnv::RecordBlock::Handle(fp);
    struct Case {
        f32 height;
        u8 grounded;
        f32 push; // down force beyond gravity
    };
    // Forward speed 5, weight 2, upright (k 1): 10 down when the point counts.
    const Case cases[] = {{3, 0, 10}, {10, 0, 0}, {10, 4, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " grounded " << int(c.grounded));
        CarA* car = Make(b, Vector4{20, c.height, 20, 1});
        ASSERT_NE(car, nullptr);
        // Undriven wheels long enough to reach the floor: grounded, without force.
        for (u32 i = 0; i < b.info->numWheels; i++)
            b.wheels[i].restLength = c.grounded ? 20.0f : 0.0f;
        car->base.vel = Vector4{0, 0, 5, 0};
        CarA_ComputeForces(car);
        EXPECT_EQ(car->numWheelsGrounded, c.grounded);
        EXPECT_NEAR(car->forceAccum.y, b.collider->gravityScale * b.collider->mass - c.push, 1e-4f);
        Thing_ReleaseOp(&car->base);
    }
}

} // namespace
