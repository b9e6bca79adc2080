// Console pads on SDL virtual gamepads: ports, sticks, the clamp, rumble, and
// the timed-press script.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "pad_script.h"
#include "sdk_pad.h"
#include "vi_services.h"

namespace {

// Brings SDL's joystick state up to date and hands every queued event to the port code, so
// arrivals and removals have taken effect when it returns.
void Pump()
{
    SDL_UpdateJoysticks();
    SDL_Event e;
    while (SDL_PollEvent(&e))
        Pad_PortHandleEvent(&e);
}

struct Rumble {
    u16 low, high;
};
// Filled by OnRumble in call order. SetUp empties it, so indexes start at 0 in each test of the
// fixture.
std::vector<Rumble> g_rumbles;

// Returning true tells SDL that the device accepted the rumble.
bool OnRumble(void*, Uint16 low, Uint16 high)
{
    g_rumbles.push_back({low, high});
    return true;
}

class Pads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError(); }
    void SetUp() override { g_rumbles.clear(); }
    // Handles are closed before their devices are detached. The final pump delivers the removals
    // to the port code, otherwise the next test would start with occupied ports.
    void TearDown() override
    {
        for (SDL_Joystick* j : joysticks_)
            SDL_CloseJoystick(j);
        for (SDL_JoystickID id : ids_)
            SDL_DetachVirtualJoystick(id);
        Pump();
    }

    // Creates a virtual gamepad, opens the test's own handle to it and pumps, so the port code has
    // seen the new device before the caller goes on. The handle is what the tests use to set
    // buttons and axes.
    SDL_Joystick* Attach(const char* name)
    {
        SDL_VirtualJoystickDesc desc;
        // Clears the description and fills in its version, so it must come before the other fields
        // are set.
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        // Declaring the full set of gamepad axes and buttons lets the tests use the SDL_GAMEPAD_
        // constants directly as virtual axis and button indexes.
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = name;
        desc.Rumble = OnRumble;
        const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        ids_.push_back(id);
        SDL_Joystick* j = SDL_OpenJoystick(id);
        joysticks_.push_back(j);
        Pump();
        return j;
    }
    void Detach(size_t i)
    {
        SDL_CloseJoystick(joysticks_[i]);
        SDL_DetachVirtualJoystick(ids_[i]);
        // Both lists lose the same index and so stay parallel. Later entries move down: after
        // Detach(1) the pad that was at 2 is at 1.
        joysticks_.erase(joysticks_.begin() + ptrdiff_t(i));
        ids_.erase(ids_.begin() + ptrdiff_t(i));
        Pump();
    }
    static u32 Read(PADStatus* s)
    {
        // Values set on a virtual joystick reach SDL's state only at the next joystick update, so
        // reading without the pump would return the old ones.
        Pump();
        return PADRead(s);
    }

    std::vector<SDL_JoystickID> ids_;
    std::vector<SDL_Joystick*> joysticks_;
};

TEST_F(Pads, PortsFillInOrderAndAFreedPortIsTakenAgain)
{
    PADStatus s[4];
    // The returned mask covers real gamepads only: it is 0 here even though port 0 reports no
    // error.
    EXPECT_EQ(Read(s), 0u);
    EXPECT_EQ(s[0].err, 0) << "port 0 always has a controller, so a keyboard alone plays";
    for (int port = 1; port < 4; port++)
        EXPECT_EQ(s[port].err, -1) << port;
    EXPECT_EQ(SIProbe(0), SI_GC_CONTROLLER);
    EXPECT_EQ(SIProbe(1), SI_ERROR_NO_RESPONSE);

    TestEnv::LogCapture log;
    const char* names[] = {"pad one", "pad two", "pad three", "pad four", "pad five"};
    for (const char* n : names)
        Attach(n);
    EXPECT_EQ(log.Count("Controller "), 4) << "a fifth gamepad is not opened";
    EXPECT_EQ(log.Count("Controller 4: pad four"), 1);
    // Port n owns the bit 0x80000000 >> n, so four pads give 0xF0000000. Without port 1 the top
    // digit is binary 1011, which is 0xB.
    EXPECT_EQ(Read(s), 0xF0000000u);

    // The third pad holds a button while the second one goes. If the ports were packed together
    // after a removal, the A would show up on port 1 instead of 2.
    SDL_SetJoystickVirtualButton(joysticks_[2], SDL_GAMEPAD_BUTTON_SOUTH, true);
    Detach(1);
    EXPECT_EQ(Read(s), 0xB0000000u) << "only the removed pad's port empties";
    EXPECT_EQ(s[1].err, -1);
    EXPECT_EQ(s[2].button, PAD_BUTTON_A) << "the others keep their ports";
    EXPECT_EQ(SIProbe(1), SI_ERROR_NO_RESPONSE);

    log.Clear();
    Attach("pad six");
    EXPECT_EQ(log.Count("Controller 2: pad six"), 1) << "a new pad takes the freed port";
    EXPECT_EQ(Read(s), 0xF0000000u);
    for (s32 port : {-1, 4, 100})
        EXPECT_EQ(SIProbe(port), SI_ERROR_NO_RESPONSE) << port;
}

TEST_F(Pads, ButtonsSticksAndTriggersReadAsTheConsoleRecord)
{
    SDL_Joystick* j = Attach("pad");
    struct Case {
        s16 axis;
        s8 x, y;
    };
    // v = value / 256; X = v * 100 / 128, Y = (-v - 1) * 100 / 128, truncating.
    static const Case kAxes[] = {{-32768, -100, 99}, {0, 0, 0}, {32767, 99, -100}, {-255, 0, 0}, {-256, 0, 0}};
    PADStatus s[4];
    // For -32768, v is -128: X is -100 and Y is 127 * 100 / 128 = 99. For 32767, v is 127: X is 99
    // and Y is -100. Both -255 and -256 end at 0, the first because v is already 0, the second
    // because -100 / 128 truncates to 0.
    for (const Case& c : kAxes) {
        SCOPED_TRACE(c.axis);
        for (int axis : {SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, SDL_GAMEPAD_AXIS_RIGHTX,
                         SDL_GAMEPAD_AXIS_RIGHTY})
            SDL_SetJoystickVirtualAxis(j, axis, c.axis);
        Read(s);
        EXPECT_EQ(s[0].stickX, c.x);
        EXPECT_EQ(s[0].stickY, c.y);
        EXPECT_EQ(s[0].substickX, c.x);
        EXPECT_EQ(s[0].substickY, c.y);
    }

    struct ButtonCase {
        SDL_GamepadButton button;
        u16 bit;
    };
    // The bits are compared for equality, so a button that also sets a second bit fails. The left
    // shoulder has no counterpart and must leave the field at 0.
    static const ButtonCase kButtons[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, PAD_BUTTON_A},        {SDL_GAMEPAD_BUTTON_EAST, PAD_BUTTON_B},
        {SDL_GAMEPAD_BUTTON_WEST, PAD_BUTTON_X},         {SDL_GAMEPAD_BUTTON_NORTH, PAD_BUTTON_Y},
        {SDL_GAMEPAD_BUTTON_START, PAD_BUTTON_START},    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, PAD_TRIGGER_Z},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, PAD_BUTTON_UP},     {SDL_GAMEPAD_BUTTON_DPAD_DOWN, PAD_BUTTON_DOWN},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, PAD_BUTTON_LEFT}, {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, PAD_BUTTON_RIGHT},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0},
    };
    for (const ButtonCase& c : kButtons) {
        SCOPED_TRACE(c.button);
        SDL_SetJoystickVirtualButton(j, c.button, true);
        Read(s);
        EXPECT_EQ(s[0].button, c.bit);
        EXPECT_EQ(s[0].analogA, c.bit == PAD_BUTTON_A ? 0xFF : 0);
        EXPECT_EQ(s[0].analogB, c.bit == PAD_BUTTON_B ? 0xFF : 0);
        // Released again so that the next case sees its own button alone.
        SDL_SetJoystickVirtualButton(j, c.button, false);
    }

    // Full triggers press L and R; SDL reports triggers as 0..32767.
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 32767);
    SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 32767);
    Read(s);
    EXPECT_EQ(s[0].triggerLeft, 255);
    EXPECT_EQ(s[0].triggerRight, 255);
    EXPECT_EQ(s[0].button & (PAD_TRIGGER_L | PAD_TRIGGER_R), PAD_TRIGGER_L | PAD_TRIGGER_R);
}

TEST(PadClamp, SticksAndTriggers)
{
    struct Case {
        const char* what;
        s8 x, y;     // main stick in
        s8 cx, cy;   // main stick out
        s8 sx, sy;   // sub-stick in
        s8 csx, csy; // sub-stick out
    };
    // 15 is taken off each axis first, then the rest is limited to an octagon. The main stick
    // reaches 72 along an axis and 40, 40 on the diagonal, the sub-stick 59 and 31, 31. So 99
    // becomes 84 and then 72, while 50 becomes 35 and stays.
    static const Case kCases[] = {
        {"centre", 0, 0, 0, 0, 0, 0, 0, 0},
        {"15 is inside the dead zone", 15, -15, 0, 0, 15, -15, 0, 0},
        {"16 is one past it", 16, -16, 1, -1, 16, -16, 1, -1},
        {"full axis", 99, 0, 72, 0, -100, 0, -59, 0},
        {"full axis, the other one", 0, -100, 0, -72, 0, 99, 0, 59},
        {"full diagonal", 99, 99, 40, 40, -99, 99, -31, 31},
        {"half way inside the octagon", 50, 0, 35, 0, 50, 0, 35, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        PADStatus s[4] = {};
        for (int port = 1; port < 4; port++)
            s[port].err = -1;
        // Port 1 is a working controller and port 2 gets the same input with an error set, so a
        // difference between them can only come from the error check.
        s[1] = {0, c.x, c.y, c.sx, c.sy, 0, 0, 0, 0, 0, 0};
        s[2] = s[1];
        s[2].err = -1;
        PADClamp(s);
        EXPECT_EQ(s[1].stickX, c.cx);
        EXPECT_EQ(s[1].stickY, c.cy);
        EXPECT_EQ(s[1].substickX, c.csx);
        EXPECT_EQ(s[1].substickY, c.csy);
        EXPECT_EQ(s[2].stickX, c.x) << "a port without a controller is left alone";
    }

    // 30 is subtracted and the input is capped at 180, so 31 gives 1 and both 180 and 255 give
    // 150. Anything up to 30 reads as 0.
    static const u8 kTriggers[][2] = {{0, 0}, {30, 0}, {31, 1}, {180, 150}, {181, 150}, {255, 150}};
    for (const auto& t : kTriggers) {
        SCOPED_TRACE(int(t[0]));
        PADStatus s[4] = {};
        s[0].triggerLeft = s[0].triggerRight = t[0];
        PADClamp(s);
        EXPECT_EQ(s[0].triggerLeft, t[1]);
        EXPECT_EQ(s[0].triggerRight, t[1]);
    }
}

TEST_F(Pads, RumbleRunsOnlyOnPortsWithAGamepad)
{
    Attach("pad");
    PADControlMotor(0, PAD_MOTOR_RUMBLE);
    PADControlMotor(0, PAD_MOTOR_STOP);
    // Below the range, in range but empty, and past the end: none of the three may reach the
    // device, so only the start and stop on port 0 are recorded.
    for (s32 port : {-1, 1, 4})
        PADControlMotor(port, PAD_MOTOR_RUMBLE);
    SDL_UpdateJoysticks();
    ASSERT_EQ(g_rumbles.size(), 2u);
    EXPECT_EQ(g_rumbles[0].low, 0xC000);
    EXPECT_EQ(g_rumbles[0].high, 0xC000);
    EXPECT_EQ(g_rumbles[1].low, 0);
    EXPECT_EQ(g_rumbles[1].high, 0);
}

TEST(PadSampling, TheCallbackRunsOncePerRetraceAndNeverInsideItself)
{
    // The variables are static because a lambda converts to a plain function pointer only if it
    // captures nothing. The counter is reset by hand since it outlives a repeated run of the test.
    static int s_calls;
    s_calls = 0;
    static PADSamplingCallback s_self;
    s_self = [] {
        s_calls++;
        Pad_PortSample(); // a retrace from inside the callback does not run it again
    };
    const PADSamplingCallback before = PADSetSamplingCallback(s_self);
    Pad_PortSample();
    Pad_PortSample();
    EXPECT_EQ(s_calls, 2);
    // Puts the earlier callback back, and the returned value proves that the test's own one was
    // installed until now.
    EXPECT_EQ(PADSetSamplingCallback(before), s_self);
}

// Runs the script over frames 1..last with the given frames' disc reads;
// returns, per frame, the buttons of ports 0 and 1 as "port:bits".
std::vector<std::string> RunScript(PadAutoInput& script, u32 last, const std::vector<u32>& discReadFrames,
                                   std::vector<int>* stickY = nullptr)
{
    std::vector<std::string> out(last + 1);
    // Starting away from 0 shows that the script reacts to changes of the counter, not to its
    // value.
    u32 reads = 100;
    for (u32 frame = 1; frame <= last; frame++) {
        for (u32 f : discReadFrames)
            reads += f == frame;
        // A fresh record each frame, so the buttons found afterwards are those the script put in
        // during this frame.
        PADStatus s[4] = {};
        int sx = 0, sy = 0;
        script.Apply(frame, reads, s, &sx, &sy);
        // One entry is appended per frame starting with frame 1, so index i holds frame i + 1,
        // unlike the returned list, which is indexed by the frame itself.
        if (stickY)
            stickY->push_back(sy);
        // A port without buttons adds nothing, so an idle frame is an empty string; A on port 1
        // gives "1:256 ".
        for (int port = 0; port < 4; port++)
            if (s[port].button)
                out[frame] += std::to_string(port) + ":" + std::to_string(s[port].button) + " ";
    }
    return out;
}

TEST(AutoInput, TimedPressesQuietFramesAndScriptPorts)
{
    struct Case {
        const char* what;
        std::vector<u32> discReads;
        u32 firstA; // first frame of A on port 1
    };
    // START is held on frames 30 to 34. The count of 20 quiet frames then runs over 35 to 54 and A
    // goes down on the last of them. A read at 40 restarts it at 41, which gives 60.
    static const Case kCases[] = {
        {"quiet from the end of the press", {}, 54},
        {"a disc read restarts the count", {40}, 60},
        {"a read during the press changes nothing", {32}, 54},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TestEnv::LogCapture log;
        // The digit after the name counts ports from 1, so "a2" is port 1. Without a "*" length a
        // press lasts 10 frames.
        PadAutoInput script("30:start*5,+20:a2");
        EXPECT_EQ(script.Ports(), 0b10u) << "port 1 is connected from the start";
        const std::vector<std::string> got = RunScript(script, 120, c.discReads);
        for (u32 frame = 1; frame <= 120; frame++) {
            std::string want;
            if (frame >= 30 && frame <= 34)
                want = "0:4096 ";
            else if (frame >= c.firstA && frame < c.firstA + 10)
                want = "1:256 ";
            EXPECT_EQ(got[frame], want) << "frame " << frame;
        }
        EXPECT_EQ(log.Count("autoinput: start at frame 30 for 5 frames"), 1);
        EXPECT_EQ(log.Count("autoinput: a2 at frame " + std::to_string(c.firstA) + " for 10 frames"), 1);
    }
}

TEST(AutoInput, ABadEntryEndsTheScript)
{
    // Each string breaks the grammar in its own way, such as a missing time, name or length, a
    // capital letter, an overlong name or a wrong separator.
    static const char* kBad[] = {"zz", "5:A", "5:a*", "5:a*x", "5", "+:a", "5:abcdefghijklmnopq", "5:a;6:b"};
    for (const char* bad : kBad) {
        SCOPED_TRACE(bad);
        TestEnv::LogCapture log;
        // The entry before the bad one still runs, on frames 3 and 4. The good one after it is
        // lost too, which is why the log line quotes the text from the bad entry to the end.
        const std::string text = std::string("3:b*2,") + bad + ",20:a";
        PadAutoInput script(text.c_str());
        const std::vector<std::string> got = RunScript(script, 40, {});
        EXPECT_EQ(got[3], "0:512 ");
        EXPECT_EQ(got[4], "0:512 ");
        for (u32 frame = 5; frame <= 40; frame++)
            EXPECT_EQ(got[frame], "") << frame;
        EXPECT_EQ(log.Count("ZOLT_AUTOINPUT: can't parse \"" + std::string(bad) + ",20:a\""), 1);
    }
}

// A press that waits for quiet frames while the game keeps reading says so
// once, with the wait, its longest quiet run and the file last read; one that
// fires in time, or waits for a frame number, says nothing.
TEST(AutoInput, APressThatCannotFireSaysWhyOnce)
{
    struct Case {
        const char* what;
        const char* script;
        u32 readsEvery; // a disc read in every frame that this divides, up to frame `readsUntil`
        u32 readsUntil;
        u32 firstA;       // 0: never pressed
        const char* line; // the line logged, null none
    };
    // The B press covers frames 5 and 6, so the wait begins at 7 and the line is due at 627. Reads
    // that stop after frame 600 let A go down at 620, just ahead of it.
    static const Case kCases[] = {
        {"read every frame", "5:b*2,+20:a", 1, 2000, 0,
         "autoinput: \"+20:a\" has waited 620 frames for 20 frames without disc reads (the longest quiet run: 0): "
         "the game keeps reading the disc, last cars/racer.qgc"},
        {"every third frame", "5:b*2,+20:a", 3, 2000, 0,
         "autoinput: \"+20:a\" has waited 620 frames for 20 frames without disc reads (the longest quiet run: 2): "
         "the game keeps reading the disc, last cars/racer.qgc"},
        {"a long count waits twice its own", "5:b*2,+700:a", 1, 2000, 0,
         "autoinput: \"+700:a\" has waited 1400 frames for 700 frames without disc reads"},
        {"the reads stop in time", "5:b*2,+20:a", 1, 600, 620, nullptr},
        {"a frame number is no wait for quiet", "5:b*2,1900:a", 1, 2000, 1900, nullptr},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TestEnv::LogCapture log;
        PadAutoInput script(c.script);
        u32 reads = 0, firstA = 0, loggedAt = 0;
        for (u32 frame = 1; frame <= 2000; frame++) {
            reads += frame <= c.readsUntil && frame % c.readsEvery == 0;
            PADStatus st[4] = {};
            int sx = 0, sy = 0;
            script.Apply(frame, reads, st, &sx, &sy, "cars/racer.qgc");
            if (!firstA && (st[0].button & PAD_BUTTON_A))
                firstA = frame;
            // Checked after every frame to catch the first one in which the line is present.
            if (!loggedAt && log.Count("has waited"))
                loggedAt = frame;
        }
        EXPECT_EQ(firstA, c.firstA);
        EXPECT_EQ(log.Count("has waited"), c.line ? 1 : 0) << "once a press";
        if (c.line) {
            EXPECT_EQ(log.Count(c.line), 1);
            // 7 + 620 = 627 for the short waits and 7 + 1400 = 1407 for the one of 700 frames.
            EXPECT_EQ(loggedAt, 7u + (std::string(c.script).find("700") != std::string::npos ? 1400u : 620u));
        }
    }
}

TEST(AutoInput, ScriptedStickAndPortNames)
{
    PadAutoInput script("2:sup*2,4:sdown*1,6:x4,20:y1");
    EXPECT_EQ(script.Ports(), 0b1000u) << "only digits 2 to 4 after a letter name ports";
    std::vector<int> stickY;
    const std::vector<std::string> got = RunScript(script, 30, {}, &stickY);
    // Index 1 is frame 2: the stick is up on frames 2 and 3, down on frame 4 and back at 0 on
    // frame 5.
    EXPECT_EQ(stickY[1], 1);
    EXPECT_EQ(stickY[2], 1);
    EXPECT_EQ(stickY[3], -1);
    EXPECT_EQ(stickY[4], 0);
    EXPECT_EQ(got[6], "3:1024 ");
    EXPECT_EQ(got[20], "") << "\"y1\" names no button and no port";

    // A null script is allowed and connects no ports.
    PadAutoInput empty(nullptr);
    EXPECT_EQ(empty.Ports(), 0u);
}

TEST(MouseInject, EntriesPushMotionAndButtonChanges)
{
    TestEnv::LogCapture log;
    PadMouseInject script("5,-3,l*2;0,0,lr;0,0,-;7,0,r;bad;1,1,-");
    struct Want {
        bool move;
        int dx, dy;
        u32 buttons, changed;
    };
    // Left is bit 1 and right is bit 2; "changed" is the difference from the previous frame. Going
    // from "lr" to "-" gives buttons 0 and changed 3. After the last good entry the held right
    // button is released once, then nothing more happens.
    static const Want kWant[] = {
        {true, 5, -3, 1, 1}, {true, 5, -3, 1, 0}, {false, 0, 0, 3, 2}, {false, 0, 0, 0, 3},
        {true, 7, 0, 2, 2},  {false, 0, 0, 0, 2}, {false, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(kWant); i++) {
        SCOPED_TRACE(i);
        // Frames are asked for in order from 0, since each step's changes depend on the buttons of
        // the step before.
        const PadMouseInject::Step s = script.Next(u32(i));
        EXPECT_EQ(s.move, kWant[i].move);
        EXPECT_EQ(s.dx, kWant[i].dx);
        EXPECT_EQ(s.dy, kWant[i].dy);
        EXPECT_EQ(s.buttons, kWant[i].buttons);
        EXPECT_EQ(s.changed, kWant[i].changed);
    }
    EXPECT_EQ(log.Count("mouse inject: 5,-3 l for 2 frames (frame 0)"), 1);
    // The unreadable entry ends the script, so the "1,1,-" behind it never produces motion.
    EXPECT_EQ(log.Count("ZOLT_MOUSE_INJECT: can't parse \"bad;1,1,-\""), 1);
}

} // namespace
