// Keys typed into the focused game window reach pad 0 by the mode rules: the
// keyboard goes through the X server (xdotool) and SDL, as a person's would.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "game_states.h"
#include "input.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "state.h"
#include "test_env.h"
#include "vi_services.h"

namespace {

// Sends real key events through the X server to a small SDL window and checks which virtual keys
// pad 0 receives in each game mode. SetUp opens the window, waits until it has the keyboard focus
// and only then creates the state manager and input. A test sets the mode, and PressReturn sends
// the key, pumps events until the port has seen it and runs a heartbeat. Sending and seeing are
// separate steps, so each xdotool key command is followed by PumpUntil.
class KeyboardWindow : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        ASSERT_TRUE(TestEnv::HaveProgram("xdotool")) << "xdotool is part of the test set-up";
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        g_port.window = SDL_CreateWindow("input test", 320, 240, 0);
        ASSERT_NE(g_port.window, nullptr) << SDL_GetError();
        SDL_SyncWindow(g_port.window);
        // The property exists only under SDL's X11 driver; with another driver the default 0 comes
        // back and the next line stops the test.
        id_ = SDL_GetNumberProperty(SDL_GetWindowProperties(g_port.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
        ASSERT_NE(id_, 0) << "an X11 window";
        ASSERT_EQ(Xdo("windowfocus --sync " + std::to_string(id_)), 0);
        // SDL learns of the focus through an event, so the queue has to be pumped. Keys sent
        // earlier could go to another window.
        ASSERT_TRUE(PumpUntil([] { return (SDL_GetWindowFlags(g_port.window) & SDL_WINDOW_INPUT_FOCUS) != 0; }));
        StateManager_Create();
        Input_Create();
    }
    void TearDown() override
    {
        // A test that stops halfway would leave Return held in the X server, which outlives this
        // window.
        Xdo("keyup Return");
        PumpUntil([] { return !(Port_KeyboardKeys() & PORT_KEY_RETURN); });
        g_pauseState = 0;
        Input_Init();
        StateManager_Destroy();
        // SetUp may have stopped before the window was made.
        if (g_port.window)
            SDL_DestroyWindow(g_port.window);
        g_port.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static int Xdo(const std::string& args) { return TestEnv::Run("xdotool " + args); }

    // Events arrive when the X server has passed them on; a bound, not a time limit.
    template <class F> static bool PumpUntil(F done)
    {
        // At most 1000 rounds with pauses of 5 ms, about five seconds. Each round empties the
        // queue before it asks again.
        for (int i = 0; i < 1000; i++) {
            SDL_Event e;
            while (SDL_PollEvent(&e))
                Pad_PortHandleEvent(&e);
            if (done())
                return true;
            SDL_Delay(5);
        }
        return false;
    }

    // Return goes down, one input frame runs, Return comes up again.
    u32 PressReturn()
    {
        EXPECT_EQ(Xdo("keydown Return"), 0);
        EXPECT_TRUE(PumpUntil([] { return (Port_KeyboardKeys() & PORT_KEY_RETURN) != 0; }));
        Input_Heartbeat();
        // Read before the second heartbeat, which replaces the press bits with those of the
        // release frame.
        const u32 pressed = g_VirtualPad[0].keyPress;
        EXPECT_EQ(Xdo("keyup Return"), 0);
        EXPECT_TRUE(PumpUntil([] { return !(Port_KeyboardKeys() & PORT_KEY_RETURN); }));
        Input_Heartbeat();
        return pressed;
    }

    s64 id_ = 0;
};

TEST_F(KeyboardWindow, ReturnIsAAndStartOnTheTitleAndAInThePauseMenu)
{
    constexpr u32 A = 1u << INPUT_KEY_A, START = 1u << INPUT_KEY_START;
    struct Case {
        const char* what;
        s32 state;
        s32 paused;
        u32 press;
    };
    static const Case kCases[] = {
        {"title", STATE_TITLE_SCREEN, 0, A | START},
        {"pause menu", STATE_GAME_PLAY, 1, A},
        {"driving", STATE_GAME_PLAY, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The mode is written directly, so the rules are tested without running the states
        // themselves.
        g_pStateManager->current = c.state;
        g_pauseState = c.paused;
        EXPECT_EQ(PressReturn(), c.press);
        EXPECT_EQ(g_VirtualPad[0].keyDown & (A | START), 0u) << "let go again";
    }
}

} // namespace
