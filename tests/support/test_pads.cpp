// test_pads.cpp -- virtual gamepads that tests press by virtual key.
//
// Input_GetContollersPluggedIn is defined here as well as in the game: a test
// program that uses this file links this one (its object is pulled in first), so
// a test can pull a controller without the product carrying a switch for it.
#include "test_pads.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "input.h"
#include "vi_services.h"

namespace {
SDL_Joystick* s_joysticks[4];
u32 s_pluggedIn = 15;
std::vector<std::pair<u16, u16>> s_rumbles[4];

bool OnRumble(void* pad, Uint16 low, Uint16 high)
{
    s_rumbles[reinterpret_cast<intptr_t>(pad)].emplace_back(low, high);
    return true;
}

struct Change {
    s32 pad, key;
    bool down;
    bool tap; // let go at the retrace after
};
std::vector<Change> s_next;    // applied at the next retrace
std::vector<Change> s_after;   // taps let go at the retrace after

void Pump()
{
    SDL_UpdateJoysticks();
    SDL_Event e;
    while (SDL_PollEvent(&e))
        Pad_PortHandleEvent(&e);
}

void Apply(const Change& c)
{
    if (c.pad < 0 || c.pad > 3 || !s_joysticks[c.pad] || c.key < 0 || c.key >= INPUT_KEY_COUNT) {
        ADD_FAILURE() << "no pad " << c.pad << " or key " << c.key;
        return;
    }
    SDL_Joystick* j = s_joysticks[c.pad];
    const Sint16 axis = c.down ? 32767 : 0;
    switch (g_pKeyToDI[c.key]) {
    case PAD_BUTTON_A: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_SOUTH, c.down); break;
    case PAD_BUTTON_B: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_EAST, c.down); break;
    case PAD_BUTTON_X: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_WEST, c.down); break;
    case PAD_BUTTON_Y: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_NORTH, c.down); break;
    case PAD_BUTTON_START: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_START, c.down); break;
    case PAD_TRIGGER_Z: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, c.down); break;
    case PAD_BUTTON_UP: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_UP, c.down); break;
    case PAD_BUTTON_DOWN: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_DOWN, c.down); break;
    case PAD_BUTTON_LEFT: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_LEFT, c.down); break;
    case PAD_BUTTON_RIGHT: SDL_SetJoystickVirtualButton(j, SDL_GAMEPAD_BUTTON_DPAD_RIGHT, c.down); break;
    case PAD_TRIGGER_L: SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, axis); break;
    case PAD_TRIGGER_R: SDL_SetJoystickVirtualAxis(j, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, axis); break;
    default: ADD_FAILURE() << "virtual key " << c.key << " has no button"; break;
    }
}
} // namespace

u32 Input_GetContollersPluggedIn() { return s_pluggedIn; }

namespace TestPads {

void Attach()
{
    // Once any test of the program has started the video subsystem (a hidden
    // window of the recorder's), SDL drops pad input while no window has the
    // focus: the test's pads stand for pads held whatever window is in front.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    static bool s_done = false;
    if (!s_done) {
        s_done = true;
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
        for (intptr_t pad = 0; pad < 4; pad++) {
            SDL_VirtualJoystickDesc desc;
            SDL_INIT_INTERFACE(&desc);
            desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
            desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
            desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
            desc.name = "test pad";
            desc.Rumble = OnRumble;
            desc.userdata = reinterpret_cast<void*>(pad);
            const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
            ASSERT_NE(id, 0u) << SDL_GetError();
            s_joysticks[pad] = SDL_OpenJoystick(id);
            Pump(); // the pad takes the next port
        }
    }
    Input_Create();
    Reset();
}

void Press(s32 pad, s32 key) { s_next.push_back({pad, key, true, true}); }

void Hold(s32 pad, s32 key, bool down) { s_next.push_back({pad, key, down, false}); }

void Retrace()
{
    for (Change& c : s_after)
        Apply(c);
    s_after.clear();
    for (const Change& c : s_next) {
        Apply(c);
        if (c.tap)
            s_after.push_back({c.pad, c.key, false, false});
    }
    s_next.clear();
    Pump();
    Pad_PortSample();
}

void Reset()
{
    s_next.clear();
    s_after.clear();
    for (SDL_Joystick* j : s_joysticks) {
        if (!j)
            continue;
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; b++)
            SDL_SetJoystickVirtualButton(j, b, false);
        for (int a = 0; a < SDL_GAMEPAD_AXIS_COUNT; a++)
            SDL_SetJoystickVirtualAxis(j, a, 0);
    }
    Pump();
    Pad_PortSample();
    s_pluggedIn = 15;
    for (auto& r : s_rumbles)
        r.clear();
}

std::vector<std::pair<u16, u16>> Rumbles(s32 pad)
{
    if (pad < 0 || pad > 3)
        return {};
    return s_rumbles[pad];
}

void SetPluggedIn(u32 mask) { s_pluggedIn = mask; }

} // namespace TestPads
