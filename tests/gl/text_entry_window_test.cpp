// Text entry for the address field, the clipboard and online.cfg.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "port_hud.h"
#include "test_env.h"

namespace {

// Feeds made-up SDL events and clipboard text to the port's text entry, and checks the online
// address it loads and saves. Type and Key hand their events straight to Port_TextHandleEvent, so
// no window or event queue takes part. Entry edits the buffer given to Port_TextInputStart, which
// the tests read directly. The last two tests share online.cfg in the preference folder, so each
// first puts that file into a known state.
class TextEntry : public ::testing::Test {
protected:
    // SDL's clipboard belongs to the video subsystem, which the paste test needs.
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError(); }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    // Runs even when an ASSERT ends a test early, so entry does not stay active on a local buffer
    // that is gone.
    void TearDown() override { Port_TextInputStop(); }

    static void Type(const char* text)
    {
        SDL_Event e{};
        e.type = SDL_EVENT_TEXT_INPUT;
        e.text.text = text;
        Port_TextHandleEvent(&e);
    }
    static void Key(SDL_Keycode key, SDL_Keymod mod = SDL_KMOD_NONE)
    {
        SDL_Event e{};
        e.type = SDL_EVENT_KEY_DOWN;
        e.key.key = key;
        e.key.mod = mod;
        Port_TextHandleEvent(&e);
    }

    static std::string CfgPath()
    {
        char* pref = Port_PrefPath();
        // The name is appended directly, so the path must end in a separator. The string holds its
        // own copy before SDL_free.
        std::string p = std::string(pref) + "online.cfg";
        SDL_free(pref);
        return p;
    }
};

TEST_F(TextEntry, TypingKeepsAddressCharactersWithinTheCapacity)
{
    char buf[4] = "";
    Port_TextInputStart(buf, sizeof buf);
    Type("a @b");
    EXPECT_STREQ(buf, "ab");
    // One place is left: c takes it, and [ is dropped for lack of room, not because it is refused.
    Type("c[d");
    EXPECT_STREQ(buf, "abc") << "capacity 4 takes three characters";
    for (int i = 0; i < 5; i++)
        Key(SDLK_BACKSPACE);
    EXPECT_STREQ(buf, "") << "backspace on an empty buffer does nothing";
    Type("]:9");
    EXPECT_STREQ(buf, "]:9");

    Port_TextInputStop();
    Type("x");
    // The buffer is full, so if entry were still active, x would be dropped and this would remove
    // the 9.
    Key(SDLK_BACKSPACE);
    EXPECT_STREQ(buf, "]:9") << "no entry after stop";
    Port_TextInputStop(); // a second stop is harmless
}

TEST_F(TextEntry, PastingReplacesTheBufferWithTheAllowedCharacters)
{
    char buf[64] = "";
    EXPECT_FALSE(Port_TextInputPaste()) << "no entry active";
    Port_TextInputStart(buf, sizeof buf);
    Type("old");
    Port_TextCopy("my host.example:7777 !");
    EXPECT_TRUE(Port_TextInputPaste());
    EXPECT_STREQ(buf, "myhost.example:7777");

    Port_TextCopy("[::1]:80");
    Key(SDLK_V); // without a modifier it is not a paste
    EXPECT_STREQ(buf, "myhost.example:7777");
    Key(SDLK_V, SDL_KMOD_LCTRL);
    EXPECT_STREQ(buf, "[::1]:80");
}

TEST_F(TextEntry, OnlineAddressIsRememberedInOnlineCfg)
{
    // The variable would win over the file, as the next test shows.
    unsetenv("ZOLT_ONLINE_ADDRESS");
    std::remove(CfgPath().c_str());
    char buf[64] = "stale";
    Port_LoadOnlineAddress(buf, sizeof buf);
    EXPECT_STREQ(buf, "") << "no file: empty";

    const char line[] = "race.example.org:4400\nnext line";
    ASSERT_TRUE(TestEnv::WriteFile(CfgPath(), line, sizeof line - 1));
    Port_LoadOnlineAddress(buf, sizeof buf);
    EXPECT_STREQ(buf, "race.example.org:4400");
    // Four characters and the terminator.
    char small[5];
    Port_LoadOnlineAddress(small, sizeof small);
    EXPECT_STREQ(small, "race");

    Port_SaveOnlineAddress("10.0.0.7:4400");
    const std::vector<uint8_t> saved = TestEnv::ReadFile(CfgPath());
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "10.0.0.7:4400") << "one line, no line end";
}

TEST_F(TextEntry, AddressFromTheEnvironmentLeavesOnlineCfgAlone)
{
    // The switch is read once per run, so it is tried in a child.
    ASSERT_TRUE(TestEnv::WriteFile(CfgPath(), "file.example", 12));
    // The child reports through its exit code, since its own expectations would not reach the
    // parent.
    EXPECT_EXIT(
        {
            // Filtered as online.cfg is: the address ends at the space, before the quote.
            setenv("ZOLT_ONLINE_ADDRESS", "env.host:80 \"x\"", 1);
            char buf[64];
            char small[6];
            Port_LoadOnlineAddress(buf, sizeof buf);
            Port_LoadOnlineAddress(small, sizeof small);
            Port_SaveOnlineAddress("other");
            const std::vector<uint8_t> kept = TestEnv::ReadFile(CfgPath());
            const bool ok = std::strcmp(buf, "env.host:80") == 0 && std::strcmp(small, "env.h") == 0 &&
                            std::string(kept.begin(), kept.end()) == "file.example";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
