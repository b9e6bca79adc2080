// The stand-ins of later components as the game runs them: with the watch
// closed they answer on their own and report to no one.
#include <gtest/gtest.h>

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
    EXPECT_TRUE(StandIn_Calls().empty());
}

} // namespace
