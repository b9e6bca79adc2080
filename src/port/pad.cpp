// pad.cpp -- the console pad service on SDL gamepads, the keyboard and mouse
// steering services, and the unattended-input scripts that drive them.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <memory>

#include "pad_script.h"
#include "port_state.h"
#include "sdk_dvd.h"
#include "sdk_pad.h"
#include "vi_services.h"

namespace {
// The index is the port number and null marks a free port. OpenGamepad fills the slots;
// CloseGamepad closes the handle and clears its slot.
SDL_Gamepad* s_pads[4];
PADSamplingCallback s_samplingCallback;
bool s_sampling;
// Advanced once per Pad_PortSample call, this is the clock both scripts run on and the one that
// ages the mouse steering request.
u32 s_frame;
u32 s_keyRepeats;
// The scripted stick's direction, -1, 0 or 1 on each axis. PADRead writes it and PADClamp turns it
// into a full tilt, so the clamp has to follow the read.
int s_keyStickX, s_keyStickY;

int s_mouseWant;
// The frame of the last Port_MouseSteerWant call. Pad_PortMouseUpdate lets the request lapse when
// this grows old.
u32 s_mouseWantFrame;
int s_mouseCaptured;
// Relative motion summed over the events since the last Port_MouseSteerRead or the last capture
// change.
f32 s_mouseDX, s_mouseDY;
u32 s_mouseButtons;

PadAutoInput& AutoInput()
{
    // Built on the first call, so the environment is read then, and the script's position lasts
    // for the rest of the run.
    static PadAutoInput s_script(Port_Env("ZOLT_AUTOINPUT"));
    return s_script;
}

const char* MouseInjectText()
{
    // The pointer is also the switch for injecting: MouseInjecting asks only whether it is null.
    // The text is duplicated once and kept until the process ends.
    static const char* s_text = [] {
        const char* v = Port_Env("ZOLT_MOUSE_INJECT");
        return v ? SDL_strdup(v) : static_cast<char*>(nullptr);
    }();
    return s_text;
}

PadMouseInject& MouseInject()
{
    static PadMouseInject s_script(MouseInjectText());
    return s_script;
}

void OpenGamepad(SDL_JoystickID id)
{
    int free = -1;
    // Counting down leaves `free` at the lowest empty slot: with ports 0 and 2 taken it becomes 3,
    // then 1. The full scan comes before the open, so a pad reported by both PADInit and an added
    // event is opened once.
    for (int i = 3; i >= 0; i--) {
        if (s_pads[i] && SDL_GetGamepadID(s_pads[i]) == id)
            return;
        if (!s_pads[i])
            free = i;
    }
    if (free < 0)
        return;
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    if (!pad)
        return;
    s_pads[free] = pad;
    const char* name = SDL_GetGamepadName(pad);
    Port_Log("Controller %d: %s", free + 1, name ? name : "");
}

void CloseGamepad(SDL_JoystickID id)
{
    // The loop variable is a reference, so the null reaches the slot itself. The other pads keep
    // their ports.
    for (SDL_Gamepad*& pad : s_pads)
        if (pad && SDL_GetGamepadID(pad) == id) {
            SDL_CloseGamepad(pad);
            pad = nullptr;
        }
}

s8 StickX(s16 value)
{
    // Maps the axis to -100..99: 32767 gives 127 and then 99, while -32768 gives -128 and then
    // -100.
    const int v = value / 256;
    return s8(v * 100 / 128);
}

s8 StickY(s16 value)
{
    // SDL's Y axis grows downward, so the sign flips. The extra -1 keeps the result within a
    // signed byte's range: -32768 becomes 127 and then 99, and a centred stick's -1 truncates to
    // 0.
    const int v = value / 256;
    return s8((-v - 1) * 100 / 128);
}

// 32767 / 128 is 255, the full byte. Values from -127 to -1 truncate to 0 in the division, so just
// the lower ones need the test.
u8 Trigger(s16 value) { return value < -127 ? 0 : u8(value / 128); }

// Expects a record that PADRead has just cleared, because the button bits are ORed in.
void ReadGamepad(SDL_Gamepad* pad, PADStatus* s)
{
    struct Map {
        SDL_GamepadButton button;
        u16 bit;
    };
    static const Map kMap[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, PAD_BUTTON_A},          {SDL_GAMEPAD_BUTTON_EAST, PAD_BUTTON_B},
        {SDL_GAMEPAD_BUTTON_WEST, PAD_BUTTON_X},           {SDL_GAMEPAD_BUTTON_NORTH, PAD_BUTTON_Y},
        {SDL_GAMEPAD_BUTTON_START, PAD_BUTTON_START},      {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, PAD_TRIGGER_Z},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, PAD_BUTTON_UP},       {SDL_GAMEPAD_BUTTON_DPAD_DOWN, PAD_BUTTON_DOWN},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, PAD_BUTTON_LEFT},   {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, PAD_BUTTON_RIGHT},
    };
    for (const Map& m : kMap)
        if (SDL_GetGamepadButton(pad, m.button))
            s->button |= m.bit;
    s->stickX = StickX(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTX));
    s->stickY = StickY(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFTY));
    s->substickX = StickX(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTX));
    s->substickY = StickY(SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHTY));
    const s16 left = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER);
    const s16 right = SDL_GetGamepadAxis(pad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER);
    s->triggerLeft = Trigger(left);
    s->triggerRight = Trigger(right);
    // Both triggers click at the same raw value, 25728: divided by 128 it is 201 here, and the
    // right trigger's test below compares the raw value directly.
    if (s->triggerLeft > 200)
        s->button |= PAD_TRIGGER_L;
    if (right > 25727)
        s->button |= PAD_TRIGGER_R;
    s->analogA = (s->button & PAD_BUTTON_A) ? 0xFF : 0;
    s->analogB = (s->button & PAD_BUTTON_B) ? 0xFF : 0;
    s->err = PAD_ERR_NONE;
}

// Dead zone 15, then the stick's reach limited to an octagon of `limit` along
// the axes and `diagonal` on the diagonals, in integers as the console does.
void ClampStick(s8* px, s8* py, int limit, int diagonal)
{
    // Widened to int before negating, so -128 becomes 128 without overflow. The signs are read
    // again from the original bytes at the end, so those must stay untouched until then.
    int x = *px < 0 ? -*px : *px;
    int y = *py < 0 ? -*py : *py;
    x = x <= 15 ? 0 : x - 15;
    y = y <= 15 ? 0 : y - 15;
    if (x == 0 && y == 0) {
        *px = *py = 0;
        return;
    }
    const int a = diagonal * y;
    const int b = diagonal * x;
    // The larger axis is weighted by `diagonal` and the smaller by the rest of `limit`. With 72
    // and 40, a stick at (99, 0) is (84, 0) past the dead zone; its length 3360 exceeds 2880, so x
    // becomes 72. At (84, 84) the length is 6048 and both axes become 40.
    const int length = b >= a ? b + (limit - diagonal) * y : a + (limit - diagonal) * x;
    const int reach = limit * diagonal;
    if (length > reach) {
        x = x * reach / length;
        y = y * reach / length;
    }
    *px = s8(*px < 0 ? -x : x);
    *py = s8(*py < 0 ? -y : y);
}

// The output runs from 0 to 150: 31 gives 1, 180 gives 150, and anything higher stays at 150.
u8 ClampTrigger(u8 t) { return t <= 30 ? 0 : t <= 180 ? u8(t - 30) : 150; }

bool MouseInjecting() { return MouseInjectText() != nullptr; }

// While a mouse script runs, motion and buttons from a real mouse are ignored, so they can't
// disturb the scripted ones.
bool Marked(SDL_MouseID which) { return !MouseInjecting() || which == PAD_MOUSE_INJECT_ID; }

void PushMouseScript()
{
    // Takes one step of the script per call. The step is sent as SDL events carrying the inject
    // id, so it passes through the same handling in Pad_PortHandleEvent as a real mouse.
    const PadMouseInject::Step step = MouseInject().Next(s_frame);
    if (step.move) {
        SDL_Event e{};
        e.type = SDL_EVENT_MOUSE_MOTION;
        e.motion.which = PAD_MOUSE_INJECT_ID;
        e.motion.xrel = f32(step.dx);
        e.motion.yrel = f32(step.dy);
        SDL_PushEvent(&e);
    }
    // Just the buttons that changed send an event: one held for 30 frames gives one press and,
    // later, one release.
    for (u32 bit : {1u, 2u}) {
        if (!(step.changed & bit))
            continue;
        SDL_Event e{};
        e.type = (step.buttons & bit) ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        e.button.which = PAD_MOUSE_INJECT_ID;
        e.button.button = u8(bit == 1 ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT);
        e.button.down = (step.buttons & bit) != 0;
        SDL_PushEvent(&e);
    }
}
} // namespace

BOOL PADInit()
{
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    for (int i = 0; ids && i < count; i++)
        OpenGamepad(ids[i]);
    // The id array belongs to the caller, and SDL_free accepts the null of a failed query.
    SDL_free(ids);
    return TRUE;
}

u32 PADRead(PADStatus* status)
{
    // Port 0 is the top bit and port 1 is 0x40000000. The mask reports opened gamepads alone, not
    // ports answered for the keyboard or a script.
    u32 present = 0;
    for (int port = 0; port < 4; port++) {
        PADStatus* s = &status[port];
        *s = PADStatus{};
        if (s_pads[port]) {
            ReadGamepad(s_pads[port], s);
            present |= 0x80000000u >> port;
        } else {
            s->err = PAD_ERR_NO_CONTROLLER;
        }
    }
    // Port 0 answers without a gamepad as well; PADClamp would otherwise skip it and lose the
    // scripted stick.
    status[0].err = PAD_ERR_NONE;
    PadAutoInput& script = AutoInput();
    for (int port = 1; port < 4; port++)
        if (script.Ports() & (1u << port))
            status[port].err = PAD_ERR_NONE;
    // Runs after the gamepads are read, since it ORs its buttons into their records and overrides
    // port 0's stick.
    script.Apply(s_frame, g_portDiscReads, status, &s_keyStickX, &s_keyStickY, Port_DiscLastRead());
    return present;
}

void PADClamp(PADStatus* status)
{
    for (int port = 0; port < 4; port++) {
        PADStatus* s = &status[port];
        if (s->err != PAD_ERR_NONE)
            continue;
        ClampStick(&s->stickX, &s->stickY, 72, 40);
        // Set after the clamp, which would shorten the scripted axis whenever the other axis is
        // tilted too. The result is exactly 72 or -72.
        if (port == 0 && s_keyStickX)
            s->stickX = s8(s_keyStickX * 72);
        if (port == 0 && s_keyStickY)
            s->stickY = s8(s_keyStickY * 72);
        ClampStick(&s->substickX, &s->substickY, 59, 31);
        s->triggerLeft = ClampTrigger(s->triggerLeft);
        s->triggerRight = ClampTrigger(s->triggerRight);
    }
}

void PADControlMotor(s32 port, u32 command)
{
    if (port < 0 || port > 3 || !s_pads[port])
        return;
    // The rumble ends by itself after 1000 ms, so a longer one needs the command again. Any other
    // command stops it at once.
    if (command == PAD_MOTOR_RUMBLE)
        SDL_RumbleGamepad(s_pads[port], 0xC000, 0xC000, 1000);
    else
        SDL_RumbleGamepad(s_pads[port], 0, 0, 0);
}

PADSamplingCallback PADSetSamplingCallback(PADSamplingCallback callback)
{
    // The old callback is handed back so that a caller can restore it later.
    const PADSamplingCallback prev = s_samplingCallback;
    s_samplingCallback = callback;
    return prev;
}

BOOL PADReset(u32) { return TRUE; }

void Pad_PortSample()
{
    // Counted before the early return, so time moves on for the scripts and the mouse request even
    // with no callback set.
    s_frame++;
    // The flag keeps a callback that leads back here from being started inside itself.
    if (!s_samplingCallback || s_sampling)
        return;
    s_sampling = true;
    s_samplingCallback();
    s_sampling = false;
}

u32 SIProbe(s32 port)
{
    if (port < 0 || port > 3)
        return SI_ERROR_NO_RESPONSE;
    // Has to agree with PADRead, which clears the error on the same ports: port 0, those with a
    // gamepad and those a script names.
    if (port == 0 || s_pads[port] || (AutoInput().Ports() & (1u << port)))
        return SI_GC_CONTROLLER;
    return SI_ERROR_NO_RESPONSE;
}

void SIInit() {}
void SISetSamplingRate(u32) {}
s32 SIResetSteeringAsync(s32) { return -1; }
s32 SIReadSteering(s32, void*) { return -1; }
s32 SIControlSteering(s32, s32, s32) { return -1; }
void* SISetSteeringSamplingCallback(void*) { return nullptr; }

s32 LGOpen(s32, s32* handle)
{
    // The handle is set to -1 too, so a caller that looks at it rather than the result also sees
    // the failure.
    if (handle)
        *handle = -1;
    return -1;
}
s32 LGRead(LGPosition*) { return 0; }

void Pad_PortHandleEvent(const SDL_Event* e)
{
    switch (e->type) {
    case SDL_EVENT_MOUSE_MOTION:
        // Motion outside a capture is dropped, so it can't pile up and jerk the steering at the
        // next read.
        if (s_mouseCaptured && Marked(e->motion.which)) {
            s_mouseDX += e->motion.xrel;
            s_mouseDY += e->motion.yrel;
        }
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: {
        const u32 bit = e->button.button == SDL_BUTTON_LEFT ? 1u : e->button.button == SDL_BUTTON_RIGHT ? 2u : 0u;
        if (!bit || !Marked(e->button.which))
            break;
        // A press counts during a capture alone, but a release is taken at any time, so that no
        // button stays held.
        if (e->type == SDL_EVENT_MOUSE_BUTTON_UP)
            s_mouseButtons &= ~bit;
        else if (s_mouseCaptured)
            s_mouseButtons |= bit;
        break;
    }
    case SDL_EVENT_KEY_DOWN:
        // First presses are left to Port_KeyboardKeys, which reads the held state; here just the
        // system's key repeats are gathered.
        if (e->key.repeat) {
            switch (e->key.scancode) {
            case SDL_SCANCODE_RIGHT: s_keyRepeats |= PORT_REPEAT_RIGHT; break;
            case SDL_SCANCODE_LEFT: s_keyRepeats |= PORT_REPEAT_LEFT; break;
            case SDL_SCANCODE_DOWN: s_keyRepeats |= PORT_REPEAT_DOWN; break;
            case SDL_SCANCODE_UP: s_keyRepeats |= PORT_REPEAT_UP; break;
            default: break;
            }
        }
        break;
    case SDL_EVENT_GAMEPAD_ADDED: OpenGamepad(e->gdevice.which); break;
    case SDL_EVENT_GAMEPAD_REMOVED: CloseGamepad(e->gdevice.which); break;
    default: break;
    }
}

void Pad_PortMouseUpdate()
{
    SDL_Window* window = g_port.window;
    const bool injecting = MouseInjecting();
    // A request holds for two frames after it was made: one from frame 100 still counts at 102 and
    // lapses at 103. The unsigned difference stays right when the counter wraps. Window focus is
    // required of a real mouse but not of a script.
    const bool want = window && s_mouseWant && s_frame - s_mouseWantFrame <= 2 &&
                      (injecting || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS));
    if (want != (s_mouseCaptured != 0)) {
        s_mouseCaptured = want;
        if (!injecting) {
            SDL_SetHint(SDL_HINT_MOUSE_RELATIVE_SYSTEM_SCALE, "1");
            SDL_SetWindowRelativeMouseMode(window, want);
        }
        Port_Log("mouse steering: %s%s", want ? "captured" : "released", injecting ? " (test: not really)" : "");
        // Cleared on capture and on release, so motion and buttons from before the change don't
        // leak into the next read.
        s_mouseDX = s_mouseDY = 0;
        s_mouseButtons = 0;
    }
    // The script advances during a capture alone, so its frame counts are captured frames.
    if (s_mouseCaptured && injecting)
        PushMouseScript();
}

u32 Port_KeyboardKeys()
{
    int count = 0;
    const bool* k = SDL_GetKeyboardState(&count);
    // The length test covers every index used below, so those need no check of their own.
    if (!k || count < SDL_SCANCODE_COUNT)
        return 0;
    u32 bits = 0;
    const auto add = [&](bool held, u32 bit) {
        if (held)
            bits |= bit;
    };
    add(k[SDL_SCANCODE_UP], PORT_KEY_UP);
    add(k[SDL_SCANCODE_DOWN], PORT_KEY_DOWN);
    add(k[SDL_SCANCODE_LEFT], PORT_KEY_LEFT);
    add(k[SDL_SCANCODE_RIGHT], PORT_KEY_RIGHT);
    add(k[SDL_SCANCODE_RETURN] || k[SDL_SCANCODE_KP_ENTER], PORT_KEY_RETURN);
    add(k[SDL_SCANCODE_ESCAPE], PORT_KEY_ESCAPE);
    add(k[SDL_SCANCODE_SPACE], PORT_KEY_SPACE);
    add(k[SDL_SCANCODE_LCTRL] || k[SDL_SCANCODE_RCTRL], PORT_KEY_CONTROL);
    add(k[SDL_SCANCODE_LSHIFT] || k[SDL_SCANCODE_RSHIFT], PORT_KEY_SHIFT);
    add(k[SDL_SCANCODE_A], PORT_KEY_A);
    add(k[SDL_SCANCODE_D], PORT_KEY_D);
    add(k[SDL_SCANCODE_W], PORT_KEY_W);
    add(k[SDL_SCANCODE_S], PORT_KEY_S);
    add(k[SDL_SCANCODE_GRAVE], PORT_KEY_GRAVE);
    add(k[SDL_SCANCODE_X], PORT_KEY_X);
    return bits;
}

u32 Port_KeyboardRepeats()
{
    // Reading takes the bits: each repeat is reported to one caller, once.
    const u32 r = s_keyRepeats;
    s_keyRepeats = 0;
    return r;
}

s32 Port_MouseSteerOn()
{
    // Read once: -1 means the variable is unset and g_port decides on each call. Any nonzero
    // number forces steering on; 0, or text that is not a number, forces it off.
    static const int s_env = [] {
        const char* v = Port_Env("ZOLT_MOUSESTEER");
        return v ? (std::atoi(v) != 0 ? 1 : 0) : -1;
    }();
    return s_env >= 0 ? s_env : g_port.mouseSteer != 0;
}

void Port_MouseSteerWant(s32 racing)
{
    s_mouseWant = racing && Port_MouseSteerOn();
    // Has to be renewed at least every two frames, or Pad_PortMouseUpdate releases the mouse.
    s_mouseWantFrame = s_frame;
}

u32 Port_MouseSteerRead(f32* dx, f32* dy)
{
    *dx = s_mouseDX;
    *dy = s_mouseDY;
    // The motion is consumed, so a second read before new events gives zeros.
    s_mouseDX = s_mouseDY = 0;
    return s_mouseCaptured ? s_mouseButtons : 0;
}
