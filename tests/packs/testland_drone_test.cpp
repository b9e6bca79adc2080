// The drone on the synthetic level's floor: made from the record at the data
// folder's root, it settles on its four points into driving, and a held
// block of stick input turns it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "components.h"
#include "data_pack.h"
#include "drone.h"
#include "game_heap.h"
#include "game_main.h"
#include "game_states.h"
#include "player.h"
#include "state.h"
#include "testland.h"
#include "testland_suite.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"

namespace {

class TestlandDrone : public TestlandSuite<TestlandDrone> {
public:
    static constexpr const char* kFolder = "testlanddrone";
};

TEST_F(TestlandDrone, ItSettlesIntoDrivingAndTurnsOnAHeldStick)
{
    ASSERT_TRUE(Testland::StartDefaultPlay());
    void* chunk = LoadDataChunkFile(Testland::kDroneRecord);
    ASSERT_NE(chunk, nullptr);
    u32 record;
    std::memcpy(&record, chunk, 4);

    // Beside tile 0, half a unit above the height its springs hold it at.
    const Vector4 tile = World_GetTileCar(0)->pos;
    DroneParams p{};
    p.pos = {tile.x + 20.0f, 4.0f - 2.0f + 0.48041f + 0.5f, tile.z, 1.0f};
    p.quat = {0, 0, 0, 1};
    p.info.v = record;
    Drone* drone = reinterpret_cast<Drone*>(ThingManager_VORDA_CreateThing(THING_DRONE, &p));
    ASSERT_NE(drone, nullptr);
    Thing* t = &drone->p.d.base;
    EXPECT_EQ(drone->animTime, Testland::kDroneAnimStart) << "the start time of the folder's key-frame file";

    g_fDeltaTimeSec = 1.0f / 60.0f;
    g_iDeltaTimeMS = g_iLastDeltaTimeMS = 16;
    int frames = 0;
    for (; frames < 600 && drone->state != DRONE_DRIVING; frames++) {
        ThingManager_VORDA_Heartbeat();
        ASSERT_GT(t->pos().y, 0.5f) << "never through the floor";
    }
    ASSERT_EQ(drone->state, DRONE_DRIVING) << "settled within 10 s";

    // A block of 45 frames with the stick held left: the drone turns and keeps all four points down.
    static Player driver;
    driver = {};
    t->player = H32<Player>::From(&driver);
    const Vector4 fwd0 = t->axis(2);
    for (int i = 0; i < 45; i++) {
        driver.stickX = -100;
        ThingManager_VORDA_Heartbeat();
    }
    const f32 turned = std::acos(std::fmin(1.0f, fwd0.x * t->axis(2).x + fwd0.y * t->axis(2).y + fwd0.z * t->axis(2).z));
    EXPECT_GT(turned, 0.2f) << "radians turned by the held stick";
    EXPECT_EQ(drone->numContacts, 4u);
    EXPECT_EQ(drone->state, DRONE_DRIVING);
    t->player = {};
    Thing_ReleaseOp(t);
    Deallocate(chunk);
    ASSERT_EQ(StateGamePlay_Shutdown(STATE_PROGRESSION_MANAGER), 1);
}

} // namespace
