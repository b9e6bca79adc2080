// The shipped program holds no test code: the recorder of the components'
// reports, the test controls and the recording renderer live in the test
// programs only.
#include <gtest/gtest.h>

#include <string>

#include "test_env.h"

TEST(Product, TheGameHoldsNoTestCode)
{
    ASSERT_TRUE(TestEnv::HaveProgram("nm"));
    std::string symbols;
    ASSERT_EQ(TestEnv::Run("nm -C '" + TestEnv::BinDir() + "/game' 2>&1", &symbols), 0) << symbols;
    ASSERT_NE(symbols.find("Main_Loop"), std::string::npos) << "the symbols can be read";
    for (const char* name : {"StandIn_", "Recorder", "TestHook", "GXRec::", "TestEnv::", "testing::", "VIClock::",
                             "NetClock::", "OnlineFake::", "TunnelProgram::", "RenameFault::", "Port_SavesTestFailAfterTemp"})
        EXPECT_EQ(symbols.find(name), std::string::npos) << name;
}
