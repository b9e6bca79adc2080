// The crate of the synthetic level: placed in the first quadrant it stands as
// a destructible, and one dropped 5 units above the floor comes to rest on it
// as a static destructible within 3 s of fixed-step game time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "components.h"
#include "data_folder.h"
#include "destructible.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "game_settings.h"
#include "game_states.h"
#include "gfx.h"
#include "gx.h"
#include "gx_recorder.h"
#include "state.h"
#include "test_env.h"
#include "testland.h"
#include "testland_suite.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

class TestlandCrate : public TestlandSuite<TestlandCrate> {
public:
    static constexpr const char* kFolder = "testlandcrate";
};

TEST_F(TestlandCrate, ADroppedCrateComesToRestAsAStaticDestructible)
{
    const Testland::Model model = Testland::Default();
    ASSERT_TRUE(Testland::StartDefaultPlay());
    g_CurrentViews = 1;
    g_window[0].cameraPos = World_GetTileCar(0)->pos;
    World_Render();

    // The placed crate: a box-shaped destructible standing where its instance says.
    u32 numQuads = 0;
    WorldQuad* quads = World_GetQuads(&numQuads);
    const QuadContents* c = Port_Resolve<QuadContents>(quads[0].contents);
    ASSERT_EQ(c->numInstances, 1u);
    const QuadInstance& placed = c->instances.get()[0];
    ASSERT_NE(placed.thing.v, 0u);
    const Thing* standing = placed.thing.get();
    EXPECT_EQ(standing->collisionType, THING_COLLIDE_OBOX);
    EXPECT_EQ(standing->type, u32(THING_DESTRUCTIBLE));
    EXPECT_TRUE(standing->flags & THING_FLAG_AT_REST);
    EXPECT_FLOAT_EQ(standing->pos().y, model.world.quads[0].instances[0].pos.y);

    // The same record dropped beside it, its underside 5 units above the floor.
    const f32 half = 0.5f;
    DestructibleParams p{};
    p.pos = {0.0f, 5.0f + half, -10.0f, 1.0f};
    p.quat = {0.0f, 0.0f, 0.0f, 1.0f};
    p.record.v = placed.record.v;
    p.moveType = DESTRUCTIBLE_PHYSICAL;
    Thing* crate = ThingManager_VORDA_CreateThing(THING_PHYSICAL, &p);
    ASSERT_NE(crate, nullptr);
    const u32 statics = [] {
        u32 n = 0;
        for (u32 i = 0; i < ThingManager_PoolSize(THING_DESTRUCTIBLE); i++)
            n += !(ThingManager_Slot(THING_DESTRUCTIBLE, i)->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED));
        return n;
    }();
    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_iDeltaTimeMS = 16;
    int frames = 0;
    // Settled, it is released and its slot goes back to the pool at the frame's end.
    while (!(crate->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)) && frames < 180) {
        ThingManager_VORDA_Heartbeat();
        frames++;
    }
    EXPECT_LT(frames, 180) << "at rest within 3 s";
    const Thing* rest = nullptr;
    u32 now = 0;
    for (u32 i = 0; i < ThingManager_PoolSize(THING_DESTRUCTIBLE); i++) {
        const Thing* t = ThingManager_Slot(THING_DESTRUCTIBLE, i);
        if (t->flags & (THING_FLAG_FREE | THING_FLAG_RELEASED))
            continue;
        now++;
        if (std::fabs(t->pos().x) < 0.01f)
            rest = t;
    }
    EXPECT_EQ(now, statics + 1);
    ASSERT_NE(rest, nullptr);
    EXPECT_TRUE(rest->flags & THING_FLAG_AT_REST);
    EXPECT_NEAR(rest->pos().y, half, 0.1f) << "on the floor";
    EXPECT_EQ(reinterpret_cast<const Destructible*>(rest)->record.v, placed.record.v);
    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
}

} // namespace
