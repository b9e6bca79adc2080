// The synthetic level's volumes and navigation loop through the world loader
// and play: the fog and reverb round start tile 1 are set in the first frame
// and not again while the cameras stand still, and a route round the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "data_folder.h"
#include "game_settings.h"
#include "game_states.h"
#include "gfx.h"
#include "gx.h"
#include "gx_recorder.h"
#include "nav.h"
#include "standin_calls.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "testland_suite.h"
#include "volumes.h"
#include "world.h"

namespace {

class VolNavLevel : public TestlandSuite<VolNavLevel> {
public:
    static constexpr const char* kFolder = "volnavlevel";

protected:

    static int Calls(const std::string& prefix)
    {
        return int(std::count_if(StandIn_Calls().begin(), StandIn_Calls().end(),
                                 [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
};

TEST_F(VolNavLevel, FogAndReverbFollowTheCamerasAndARouteGoesRoundTheLoop)
{
    const Testland::Model model = Testland::Default();
    ASSERT_TRUE(Testland::StartDefaultPlay());

    // Two cameras stand at start tile 1, inside both spheres; the world's
    // frame hands each camera position to the reverb and then the fog.
    const Vector4 tile = World_GetTileCar(1)->pos;
    for (GfxWindow& w : g_window)
        w.cameraPos = tile;
    const u8 views = g_CurrentViews;
    g_CurrentViews = (1u << 1) | (1u << 2);
    for (int frame = 0; frame < 3; frame++) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        StandIn_Calls().clear();
        World_Render();
        const VolumeReverb& r = model.world.volumes[1].reverb;
        const std::string level = std::to_string(r.volume);
        EXPECT_EQ(Calls("SetReverb(0, " + level + ")"), frame == 0 ? 1 : 0);
        EXPECT_EQ(Calls("SetReverb(1, " + level + ")"), frame == 0 ? 1 : 0);
        EXPECT_EQ(Calls("Gfx_SetFog(" + std::to_string(model.world.volumes[0].fog.type) + ", "), frame == 0 ? 1 : 0);
        EXPECT_EQ(Calls("SetReverb") + Calls("Gfx_SetFog"), frame == 0 ? 3 : 0);
        if (frame == 0) {
            const auto& calls = StandIn_Calls();
            const auto first = [&](const char* prefix) {
                return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
            };
            EXPECT_LT(first("SetReverb"), first("Gfx_SetFog")) << "the reverb is set before the fog";
        }
    }
    g_CurrentViews = views;

    const u32 n = u32(model.world.navLoop.size());
    ASSERT_EQ(NavHolder_GetTotalNavPoints(), n);
    std::vector<u32> route(n + 1, 0xEEEEEEEEu);
    NavHolder_FillPointerArrayPath(NavHolder_FindPath(0, s32(n) - 1), route.data(), n + 1);
    for (u32 i = 0; i < n; i++)
        EXPECT_EQ(route[i], Port_PtrToHandle(NavHolder_GetNavPoint(s32(i)))) << "step " << i;
    EXPECT_EQ(route[n], 0u);
    const Vector4 nearLast = model.world.navLoop[n - 1];
    EXPECT_EQ(NavHolder_FindIndexOfNearestNavPoint(&nearLast.x, -1), s32(n) - 1);

    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
    EXPECT_EQ(NavHolder_GetTotalNavPoints(), 0u);
}

} // namespace
