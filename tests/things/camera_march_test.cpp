// A camera's trimming march against scripted terrain: a corner that keeps
// answering ever closer hits ends after a bounded number of passes.
#include <gtest/gtest.h>

#include <cmath>

#include "camera.h"
#include "collision_script.h"
#include "components.h"
#include "test_arena.h"
#include "time_handler.h"

TEST(CameraMarch, ACornerEndsInSixteenPasses)
{
    TestEnv::EnsureGameHeap();
    g_fDeltaTimeSec = 0.016f;
    int passes = 0;
    // Every ray meets one of the corner's two slopes halfway along what is
    // left: without a bound the march would creep on until its steps vanish.
    CollisionScript::SetTerrain([&](Thing*, f32* t, CollisionInfo* hit) {
        *t *= 0.5f;
        hit->normal = {-0.6f, passes++ % 2 ? -0.8f : 0.8f, 0.0f, 0.0f};
        return 1;
    });
    Camera camera{};
    camera.trim = 0.5f;
    const Vector4 from = {0, 0, 0, 1}, dir = {-10, 0, 0, 0};
    GetTrimmedCameraPos(&camera, &from, &dir, &camera.trim, 1.0f);
    CollisionScript::Clear();
    EXPECT_EQ(passes, 16);
    EXPECT_FLOAT_EQ(camera.trim, 0.5f + 3.0f * 0.016f) << "counted as blocked";
    EXPECT_TRUE(std::isfinite(camera.pos.x) && std::isfinite(camera.pos.y));
    EXPECT_GT(camera.pos.x, 0.0f);
}
