// input.h -- the four virtual pads: virtual keys held, pressed and released,
// analog values, the keyboard and mouse merged into pad 0, and rumble.
#pragma once

#include "common.h"
#include "sdk_pad.h"

struct Player;

constexpr s32 INPUT_KEY_COUNT = 20;
constexpr s32 INPUT_KEY_NONE = 255;
constexpr s32 INPUT_KEY_START = 0;
constexpr s32 INPUT_KEY_LEFT = 2;
constexpr s32 INPUT_KEY_RIGHT = 3;
constexpr s32 INPUT_KEY_UP = 4;
constexpr s32 INPUT_KEY_DOWN = 5;
constexpr s32 INPUT_KEY_B = 6;
constexpr s32 INPUT_KEY_X = 7;
constexpr s32 INPUT_KEY_Y = 8;
constexpr s32 INPUT_KEY_A = 9;
constexpr s32 INPUT_KEY_L = 11;
constexpr s32 INPUT_KEY_Z = 12;
constexpr s32 INPUT_KEY_R = 13;
constexpr s32 INPUT_KEY_STICK_X = 16;
constexpr s32 INPUT_KEY_STICK_Y = 17;
constexpr s32 INPUT_KEY_SUBSTICK_X = 18;
constexpr s32 INPUT_KEY_SUBSTICK_Y = 19;

struct VirtualPad {
    u8 claimed;              // a player took this pad
    s8 forceFeedbackActive;  // rumble allowed
    u8 pad[2];
    u32 keyDown;             // bit per virtual key: held now
    u32 keyPress;            // went down this frame
    u32 keyRelease;          // went up
    u8 keyValue[32];         // value while down; 16..19 the signed stick values
};
static_assert(sizeof(VirtualPad) == 48);

struct RumbleStatus {
    s32 duration; // milliseconds left; -1 none
    s32 active;
};

extern VirtualPad g_VirtualPad[4];
/** Per virtual key the console button it stands for; 0 none. */
extern u16 g_pKeyToDI[INPUT_KEY_COUNT];
/** The latest clamped pad records, written once per retrace. */
extern PADStatus ngcPad[4];
extern RumbleStatus rumbleStatus[4];
/** While non-zero the pads are not polled. */
extern s32 g_StopInput;

s32 Input_Create();
void Input_Init();
void Input_Destroy();
void Input_Heartbeat();
/** Player 1 to 4 claims pad player - 1; any other number the first unclaimed pad; -2 when none is left. */
s32 Input_GetPlayerDevice(s32 player);
/** The key's value while it is down on `pad` (-1: the first pad holding it), else 0. */
s32 Input_KeyDown(s32 pad, s32 key);
/** 1 when the virtual key went down this frame on pad `pad` (-1: any pad). */
s32 Input_KeyPress(s32 pad, s32 key);
/** The pad's four stick values; any output may be null. */
s32 Input_GetAnalog(s32 pad, s16* stickX, s16* stickY, s16* substickX, s16* substickY);
void Input_SetForceFeedback(s32 pad, s32 kind, f32 a, f32 b);
void Input_SetForceFeedbackActive(s32 pad, s32 on);
void Input_SetAlternativeForceFeedback(s32 pad, s32 kind, f32 a, f32 b);
void Input_ForceFeedbackPause(s32 paused);
/** Which controller ports count as plugged in: a bit per port. */
u32 Input_GetContollersPluggedIn();

void Wheel_PlaySpringForce(s32 port, s8 offset, u8 saturation, s16 coefficient);
void Wheel_PlayDamperForce(s32 port, s16 coefficient);
void Wheel_PlayConstantForce(s32 port, s16 magnitude);
void Wheel_PlayFrontalCollisionForce(s32 port, u8 magnitude);
void Wheel_PlayCarAirborne(s32 port);
void Wheel_StopCarAirborne(s32 port);
void Wheel_PlayAllAirborne();
s32 Wheel_IsConnected(s32 port);

/** What one merge of the keyboard and mouse into pad 0 reads. */
struct InputKeyboardFrame {
    u32 keys = 0;        // PORT_KEY_* held now
    u32 repeats = 0;     // PORT_REPEAT_* since the last merge
    bool inPlay = false; // game state 5
    bool driving = false; // in play, not paused, no interface taking pad input
    bool mouseSteer = false; // mouse steering on while racing
    u32 mouseButtons = 0; // bit 0 left, bit 1 right
    f32 mouseDX = 0, mouseDY = 0;
    f32 frameSeconds = 0;
    bool menuBlocked = false; // the online session blocks menus
    bool pressA = false;      // the online session asks for A
};
/** Merges one frame into `pad`; `previous` is what the last merge held; answers the virtual keys held now. */
u32 Input_MergeKeyboard(VirtualPad* pad, const InputKeyboardFrame& frame, u32 previous);
/** Merges the keyboard and the mouse into pad 0. */
void Port_KeyboardSlots(s32 pad);
/** Sets `down` for every held key's action and the press bits of those not in `previous`; answers `keys`. */
u32 Input_KeyboardActions(Player* player, u32 keys, u32 previous);
/** Steering and pitch from W, S and the side arrows. */
void Input_KeyboardSteer(Player* player, u32 keys);
/** Keyboard actions into the control block of a player on device 0 while driving. */
void Port_KeyboardActions(Player* player);
/** Keyboard steering into the control block of a player on device 0 while driving. */
void Port_KeyboardSteer(Player* player);
/** The arrow-key virtual bits (mask 0x3C) the keyboard held at the last merge. */
u32 Port_KeyboardArrowsHeld();
