// The stand-ins of later components as the game runs them: with the watch
// closed they answer on their own and report to no one.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "component_watch.h"
#include "components.h"
#include "pack_hooks.h"
#include "runtime_fixture.h"
#include "services.h"
#include "standin_calls.h"

namespace {

class ClosedWatch : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        StandIn_Reset();
        saved_ = g_componentWatch;
        g_componentWatch = nullptr;
    }
    void TearDown() override { g_componentWatch = saved_; }

    const ComponentWatch* saved_ = nullptr;
};

TEST_F(ClosedWatch, StandInsAnswerAloneAndReportNothing)
{
    EXPECT_EQ(Port_OnlineActive(), 0);
    SetMusicGVol(3);
    const u16 sound = CreateSFX(nullptr);
    EXPECT_NE(sound, 0);
    DestroySFX(sound);
    EXPECT_TRUE(StandIn_Calls().empty());
}

// A session makes and destroys far more sounds than it holds at once: a
// destroyed sound gives its room back, and a full room refuses until one goes.
TEST_F(ClosedWatch, DestroyedSoundsGiveTheirRoomBack)
{
    for (int i = 0; i < 1000; i++) {
        const u16 id = CreateSFX(nullptr);
        ASSERT_NE(id, 0) << "sound " << i;
        DestroySFX(id);
    }
    std::vector<u16> held;
    for (u16 id; (id = CreateSFX(nullptr)) != 0 && held.size() < 1000;)
        held.push_back(id);
    ASSERT_FALSE(held.empty());
    EXPECT_LE(held.size(), 254u);
    EXPECT_EQ(CreateSFX(nullptr), 0) << "the room is full";
    std::vector<u16> sorted = held;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "numbers held at once differ";
    DestroySFX(held.back());
    held.back() = CreateSFX(nullptr);
    EXPECT_NE(held.back(), 0);
    for (u16 id : held)
        DestroySFX(id);
}

} // namespace
