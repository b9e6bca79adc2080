// Mouse steering on a real window: the capture follows the game's request
// frame by frame and the window's focus, and motion and buttons count only
// while captured.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>

#include "log_capture.h"
#include "port_state.h"
#include "sdk_pad.h"
#include "test_env.h"
#include "vi_services.h"

namespace {

// Hands the event straight to the pad code instead of queueing it, so the amounts are exact and
// the real pointer plays no part.
void Motion(f32 dx, f32 dy)
{
    SDL_Event e{};
    e.type = SDL_EVENT_MOUSE_MOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    Pad_PortHandleEvent(&e);
}

void Button(u8 button, bool down)
{
    SDL_Event e{};
    e.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
    e.button.button = button;
    e.button.down = down;
    Pad_PortHandleEvent(&e);
}

TEST(MouseSteering, CapturedWhileWantedWithinTwoFramesAndFocused)
{
    ASSERT_TRUE(TestEnv::HaveProgram("xdotool")) << "xdotool is part of the test set-up";
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
    g_port.window = SDL_CreateWindow("mouse test", 320, 240, 0);
    ASSERT_NE(g_port.window, nullptr) << SDL_GetError();
    SDL_SyncWindow(g_port.window);
    // The window's X11 number is what xdotool needs to address it.
    const s64 id = SDL_GetNumberProperty(SDL_GetWindowProperties(g_port.window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
    ASSERT_EQ(TestEnv::Run("xdotool windowfocus --sync " + std::to_string(id)), 0);
    bool focused = false;
    // The focus flag changes only as events are processed, so this pumps and waits, for about five
    // seconds at most.
    for (int i = 0; i < 1000 && !focused; i++) {
        SDL_PumpEvents();
        focused = (SDL_GetWindowFlags(g_port.window) & SDL_WINDOW_INPUT_FOCUS) != 0;
        if (!focused)
            SDL_Delay(5);
    }
    ASSERT_TRUE(focused);
    g_port.mouseSteer = 1;
    TestEnv::LogCapture log;
    f32 dx = 0, dy = 0;

    // This motion must be dropped at once. If it were kept, it would turn up in the first read
    // after the capture.
    Motion(50, 50);
    Pad_PortMouseUpdate();
    EXPECT_EQ(Port_MouseSteerRead(&dx, &dy), 0u);
    EXPECT_EQ(dx, 0.0f) << "motion before a capture counts for nothing";

    Port_MouseSteerWant(0);
    Pad_PortMouseUpdate();
    EXPECT_EQ(log.Count("mouse steering: "), 0) << "not racing: not wanted";

    // The request alone captures nothing; the update that follows acts on it, so the two calls are
    // needed in this order.
    Port_MouseSteerWant(1);
    Pad_PortMouseUpdate();
    EXPECT_EQ(log.Count("mouse steering: captured"), 1);
    Motion(3, -2);
    Motion(4, 0);
    Button(SDL_BUTTON_LEFT, true);
    Button(SDL_BUTTON_MIDDLE, true);
    // Motion adds up between reads: 3 + 4 = 7 and -2 + 0 = -2. The middle button is down as well,
    // yet only the left one's bit is reported.
    EXPECT_EQ(Port_MouseSteerRead(&dx, &dy), 1u);
    EXPECT_EQ(dx, 7.0f);
    EXPECT_EQ(dy, -2.0f);
    // Buttons are a state and stay set across reads, while motion is handed out once.
    EXPECT_EQ(Port_MouseSteerRead(&dx, &dy), 1u);
    EXPECT_EQ(dx, 0.0f) << "read once, then cleared";

    // The request was made at this frame; two retraces later it still holds, three later not.
    for (int frame = 1; frame <= 3; frame++) {
        // Each sample stands for one retrace. No new request is made in the loop, so the old one
        // ages until the third pass releases the mouse.
        Pad_PortSample();
        Pad_PortMouseUpdate();
        EXPECT_EQ(log.Count("mouse steering: released"), frame == 3 ? 1 : 0) << frame;
    }
    Motion(5, 5);
    // No button-up was sent, so the left button would still count here if the release did not hide
    // it.
    EXPECT_EQ(Port_MouseSteerRead(&dx, &dy), 0u) << "released: no buttons";
    EXPECT_EQ(dx, 0.0f);

    // Steering switched off in the settings: a racing request captures nothing.
    g_port.mouseSteer = 0;
    Port_MouseSteerWant(1);
    Pad_PortMouseUpdate();
    // The count includes the capture from earlier in the test, so 1 means that no second one
    // happened.
    EXPECT_EQ(log.Count("mouse steering: captured"), 1);

    g_port.mouseSteer = 0;
    SDL_DestroyWindow(g_port.window);
    // Cleared along with the window, since the state is shared by the whole process and would
    // otherwise point at a destroyed window.
    g_port.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
