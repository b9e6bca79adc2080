// sdk_pad.h -- console pads, the absent steering wheels, and the keyboard and
// mouse services the game's input reads beside them.
#pragma once

#include "port.h"

/** One console pad port as the game reads it; `err` 0 connected, -1 no controller. */
struct PADStatus {
    u16 button;
    s8 stickX;
    s8 stickY; // up positive
    s8 substickX;
    s8 substickY;
    u8 triggerLeft;
    u8 triggerRight;
    u8 analogA;
    u8 analogB;
    s8 err;
    u8 pad;
};
static_assert(sizeof(PADStatus) == 12);

constexpr u16 PAD_BUTTON_LEFT = 0x0001;
constexpr u16 PAD_BUTTON_RIGHT = 0x0002;
constexpr u16 PAD_BUTTON_DOWN = 0x0004;
constexpr u16 PAD_BUTTON_UP = 0x0008;
constexpr u16 PAD_TRIGGER_Z = 0x0010;
constexpr u16 PAD_TRIGGER_R = 0x0020;
constexpr u16 PAD_TRIGGER_L = 0x0040;
constexpr u16 PAD_BUTTON_A = 0x0100;
constexpr u16 PAD_BUTTON_B = 0x0200;
constexpr u16 PAD_BUTTON_X = 0x0400;
constexpr u16 PAD_BUTTON_Y = 0x0800;
constexpr u16 PAD_BUTTON_START = 0x1000;

constexpr s8 PAD_ERR_NONE = 0;
constexpr s8 PAD_ERR_NO_CONTROLLER = -1;

constexpr u32 SI_GC_CONTROLLER = 0x09000000;
constexpr u32 SI_GC_WIRELESS = 0x8B100000;
constexpr u32 SI_ERROR_NO_RESPONSE = 8;

constexpr u32 PAD_MOTOR_STOP = 0;
constexpr u32 PAD_MOTOR_RUMBLE = 1;

typedef void (*PADSamplingCallback)();

/** Opens every gamepad SDL knows at start-up into the four ports; TRUE. */
BOOL PADInit();
/** Fills the four records; bit (31 - port) set for every port holding a gamepad. */
u32 PADRead(PADStatus* status);
/** Dead zone and range limits on the sticks and triggers of every connected record. */
void PADClamp(PADStatus* status);
/** Command 1 rumbles the port's gamepad for up to a second; any other stops it. */
void PADControlMotor(s32 port, u32 command);
/** Stores the per-retrace callback; returns the previous one. */
PADSamplingCallback PADSetSamplingCallback(PADSamplingCallback callback);
BOOL PADReset(u32 mask);

/** The controller type at a port: SI_GC_CONTROLLER, or SI_ERROR_NO_RESPONSE. */
u32 SIProbe(s32 port);
void SIInit();
void SISetSamplingRate(u32 msec);
s32 SIResetSteeringAsync(s32 port);
s32 SIReadSteering(s32 port, void* status);
s32 SIControlSteering(s32 port, s32 command, s32 level);
void* SISetSteeringSamplingCallback(void* callback);

/** The steering-wheel record; wheels are never connected here. */
struct LGPosition {
    u16 button;
    s8 wheel;
    u8 accelerator;
    u8 brake;
    u8 triggerLeft;
    u8 triggerRight;
    s8 err;
};

/** The steering-wheel library: no wheel is ever opened or connected. */
class LGWheels {
public:
    LGWheels() {}
    void ReadAll() {}
    long IsOpened(long) { return 0; }
    long IsConnected(long) { return 0; }
    long PedalsConnected(long) { return 0; }
    void GenerateNonLinValues(long, unsigned char) {}
    void PlaySpringForce(long, signed char, unsigned char, short) {}
    void PlayDamperForce(long, unsigned char, short) {}
    void PlayConstantForce(long, short, unsigned short) {}
    void PlayFrontalCollisionForce(long, unsigned char) {}
    void PlayCarAirborne(long) {}
    void StopCarAirborne(long) {}
};
s32 LGOpen(s32 port, s32* handle);
s32 LGRead(LGPosition* position);

// Port_KeyboardKeys bits.
constexpr u32 PORT_KEY_UP = 1u << 0;
constexpr u32 PORT_KEY_DOWN = 1u << 1;
constexpr u32 PORT_KEY_LEFT = 1u << 2;
constexpr u32 PORT_KEY_RIGHT = 1u << 3;
constexpr u32 PORT_KEY_RETURN = 1u << 4;
constexpr u32 PORT_KEY_ESCAPE = 1u << 5;
constexpr u32 PORT_KEY_SPACE = 1u << 6;
constexpr u32 PORT_KEY_CONTROL = 1u << 7;
constexpr u32 PORT_KEY_SHIFT = 1u << 8;
constexpr u32 PORT_KEY_A = 1u << 9;
constexpr u32 PORT_KEY_D = 1u << 10;
constexpr u32 PORT_KEY_W = 1u << 11;
constexpr u32 PORT_KEY_S = 1u << 12;
constexpr u32 PORT_KEY_GRAVE = 1u << 13;
constexpr u32 PORT_KEY_X = 1u << 14;

// Port_KeyboardRepeats bits.
constexpr u32 PORT_REPEAT_UP = 1;
constexpr u32 PORT_REPEAT_DOWN = 2;
constexpr u32 PORT_REPEAT_LEFT = 4;
constexpr u32 PORT_REPEAT_RIGHT = 8;

/** The keys the game knows that are held now, as PORT_KEY_* bits. */
u32 Port_KeyboardKeys();
/** The arrow keys that auto-repeated since the last call (PORT_REPEAT_*); clears them. */
u32 Port_KeyboardRepeats();
/** Whether mouse steering is switched on (ZOLT_MOUSESTEER, else graphics.cfg). */
s32 Port_MouseSteerOn();
/** The game wants the mouse captured this frame when `racing` and steering is on. */
void Port_MouseSteerWant(s32 racing);
/** Hands out and clears the gathered motion; the mouse buttons (bit 0 left, 1 right) while captured, else 0. */
u32 Port_MouseSteerRead(f32* dx, f32* dy);

/** Mouse id that marks the events the mouse script pushes. */
constexpr u32 PAD_MOUSE_INJECT_ID = 32343;
