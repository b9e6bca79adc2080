// The test programs' own folders: the preference folder a person's environment
// names is never the one a test program uses (card, settings and data-search
// tests delete what they find there), and a test process leaves no folder behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// The value of the child's line "key: value".
std::string Said(const std::string& out, const std::string& key)
{
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 2, key + ": ") == 0)
            return line.substr(key.size() + 2);
    return std::string();
}

bool Inside(const std::string& path, const std::string& folder)
{
    return !folder.empty() && path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Run as its own program by the test below: does to its preference folder
// what the card and settings tests do, and says where its folders were.
TEST(TestFoldersChild, DISABLED_ClearThePreferenceFolder)
{
    const char* pref = getenv("ZOLT_PREF_DIR");
    ASSERT_NE(pref, nullptr);
    printf("pref: %s\nroot: %s\n", pref, TestEnv::Root().c_str());
    std::error_code ec;
    fs::remove_all(std::string(pref) + "/memcardA", ec);
    fs::remove(std::string(pref) + "/graphics.cfg", ec);
    ASSERT_TRUE(TestEnv::WriteFile(std::string(pref) + "/graphics.cfg", "test", 4));
    fflush(stdout);
}

TEST(TestFolders, AnInheritedPreferenceFolderIsNeverUsed)
{
    const std::string person = TestEnv::MakeTempDir("person");
    ASSERT_FALSE(person.empty());
    fs::create_directories(person + "/memcardA");
    ASSERT_TRUE(TestEnv::WriteFile(person + "/memcardA/save", "saved", 5));
    ASSERT_TRUE(TestEnv::WriteFile(person + "/graphics.cfg", "mine", 4));

    std::string out;
    const int status = TestEnv::Run("ZOLT_PREF_DIR='" + person + "' '" + TestEnv::SelfPath() +
                                        "' --gtest_also_run_disabled_tests"
                                        " --gtest_filter=TestFoldersChild.DISABLED_ClearThePreferenceFolder 2>&1",
                                    &out);
    ASSERT_EQ(status, 0) << out;
    const std::string pref = Said(out, "pref"), root = Said(out, "root");
    EXPECT_NE(pref, person) << out;
    EXPECT_TRUE(Inside(pref, root)) << out;
    EXPECT_NE(root, TestEnv::Root()) << "a program run by hand makes its own folders, whatever it inherits";
    EXPECT_FALSE(fs::exists(root)) << "the program's folders go when it ends";

    EXPECT_EQ(TestEnv::ReadFile(person + "/memcardA/save"), std::vector<uint8_t>({'s', 'a', 'v', 'e', 'd'}));
    EXPECT_EQ(TestEnv::ReadFile(person + "/graphics.cfg"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
}

TEST(TestFolders, EveryFolderLiesInTheProcessesOwn)
{
    const char* pref = getenv("ZOLT_PREF_DIR");
    ASSERT_NE(pref, nullptr);
    EXPECT_TRUE(Inside(pref, TestEnv::Root()));
    EXPECT_TRUE(fs::is_directory(pref));
    EXPECT_TRUE(Inside(TestEnv::MakeTempDir("any"), TestEnv::Root()));
}

TEST(TestFoldersDeathTest, ADeathTestsChildMakesItsFoldersInTheParents)
{
    // The child ends without running its exit handlers; its folders go with
    // ours, and its preference folder is its own.
    const std::string root = TestEnv::Root(), pref = getenv("ZOLT_PREF_DIR");
    EXPECT_EXIT(
        {
            fprintf(stderr, "root=%s pref=%s\n", TestEnv::Root().c_str(), getenv("ZOLT_PREF_DIR"));
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("root=" + root + "/child-"),
                         ::testing::Not(::testing::HasSubstr("pref=" + pref + "\n"))));
}

} // namespace
