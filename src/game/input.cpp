// input.cpp -- game input: the console pads become four virtual pads once per
// frame, the keyboard and mouse join pad 0, and rumble runs on timers.
#include "input.h"

#include <cmath>
#include <new>

#include "components.h"
#include "game_settings.h"
#include "game_states.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"

// State flows one way each frame. PadSamplingCallback keeps ngcPad fresh, Poll turns changes since
// s_ngcPadLast into queued button bits, ApplyQueues maps those through g_pKeyToDI onto these pads,
// and Port_KeyboardSlots then lays the keyboard and mouse over one pad. Input_KeyDown,
// Input_KeyPress and Input_GetAnalog just read the result. Input_Create must run first, since it
// fills the key map and registers the sampling callback.
VirtualPad g_VirtualPad[4];
// Maps a virtual key index to a PAD button mask. Zero means no pad button drives that key, and
// ApplyQueues skips it.
u16 g_pKeyToDI[INPUT_KEY_COUNT];
PADStatus ngcPad[4];
RumbleStatus rumbleStatus[4];
s32 g_StopInput;

namespace {
constexpr s32 CV_DEMO_MODE = 408;
// Bits 2 to 5, the slots that the table in Input_Create gives to left, right, up and down on the
// D-pad.
constexpr u32 ARROW_KEYS = 0x3Cu;
constexpr s32 QUEUE_SIZE = 16; // one entry per button bit, so no change is ever dropped

PADStatus s_ngcPadLast[4];
u16 s_padDownKeys[4][QUEUE_SIZE];
u16 s_padUpKeys[4][QUEUE_SIZE];
s32 g_padDownPos[4];
s32 g_padUpPos[4];

// Static storage for the single LGWheels object, built by placement new in Input_Create. The block
// must stay at least as large and as strictly aligned as LGWheels needs.
alignas(8) u8 s_wheelBlock[5168];
LGWheels* wheels;

u32 s_keyboardHeld;   // virtual keys the keyboard held at the last merge
u32 s_arrowsHeld;
u32 s_actionKeysHeld; // keyboard keys behind the actions at the last call

bool ValidPad(s32 pad) { return pad >= 0 && pad < 4; }
bool ValidKey(s32 key) { return key >= 0 && key < INPUT_KEY_COUNT; }
u32 Bit(s32 key) { return 1u << key; }

void CopyRecords(const PADStatus* status)
{
    // A port whose read ended in err -3 keeps its previous record, so one failed transfer does not
    // look to Poll like every button being released.
    for (int port = 0; port < 4; port++)
        if (status[port].err != -3)
            ngcPad[port] = status[port];
}

void PadSamplingCallback()
{
    PADStatus status[4];
    PADRead(status);
    PADClamp(status);
    CopyRecords(status);
}

// Scales a clamped stick value and stores the signed result as a byte: 72 becomes 121, and -72
// becomes -121, held as 135. Input_GetAnalog casts back through s8 to recover the sign. The input
// must already have gone through PADClamp, because a value above 75 would wrap past 127.
u8 Analog(s8 value) { return u8(s8(s32(f32(value) * 1.6891892f))); }

// Compares each port's newest record with the one from the last call and queues the differences.
// It leaves keyDown and keyPress of a connected pad alone; ApplyQueues changes those.
void Poll()
{
    u32 reset = 0;
    for (int port = 0; port < 4; port++) {
        VirtualPad& v = g_VirtualPad[port];
        const u32 type = SIProbe(port);
        if (type == SI_GC_CONTROLLER || type == SI_GC_WIRELESS) {
            const PADStatus& cur = ngcPad[port];
            PADStatus& last = s_ngcPadLast[port];
            if (cur.err == PAD_ERR_NO_CONTROLLER) {
                last.err = PAD_ERR_NO_CONTROLLER;
                // PADReset takes one bit per port, counted from the top: port 0 is 0x80000000 and
                // port 2 is 0x20000000.
                reset |= 0x80000000u >> port;
            } else {
                const u16 released = u16(last.button & ~cur.button);
                const u16 pressed = u16(cur.button & ~last.button);
                // Must follow the two edge masks, which need the old buttons. With last.button
                // 0x0100 and cur.button 0x0200, released is 0x0100 and pressed is 0x0200.
                last = cur;
                v.keyValue[INPUT_KEY_STICK_X] = Analog(cur.stickX);
                v.keyValue[INPUT_KEY_STICK_Y] = Analog(cur.stickY);
                v.keyValue[INPUT_KEY_SUBSTICK_X] = Analog(cur.substickX);
                v.keyValue[INPUT_KEY_SUBSTICK_Y] = Analog(cur.substickY);
                for (u32 bit = 0; bit < 16; bit++) {
                    if ((pressed >> bit & 1) && g_padDownPos[port] < QUEUE_SIZE)
                        s_padDownKeys[port][g_padDownPos[port]++] = u16(1u << bit);
                }
                for (u32 bit = 0; bit < 16; bit++) {
                    if ((released >> bit & 1) && g_padUpPos[port] < QUEUE_SIZE)
                        s_padUpKeys[port][g_padUpPos[port]++] = u16(1u << bit);
                }
            }
        } else {
            // With no standard pad on the port there is no record to compare, so held keys are
            // dropped here instead of through the release queue.
            v.keyDown = v.keyPress = v.keyRelease = 0;
            for (s32 k = INPUT_KEY_STICK_X; k <= INPUT_KEY_SUBSTICK_Y; k++)
                v.keyValue[k] = 0;
            reset |= 0x80000000u >> port;
        }
        // Input_KeyDown returns keyValue for a held key, so these entries must be non-zero for a
        // held button to read as down.
        for (s32 k = 0; k < 16; k++)
            v.keyValue[k] = 255;
    }
    // Ports gathered in the loop are reset together, then read again. The new records are picked
    // up by the next Poll, not this one.
    if (reset) {
        PADReset(reset);
        PADStatus status[4];
        PADRead(status);
        PADClamp(status);
        CopyRecords(status);
    }
}

// Turns queued button bits into virtual key state and empties both queues. One button may drive
// several virtual keys, so the inner loop runs through the whole map without stopping at a match.
void ApplyQueues(s32 port)
{
    VirtualPad& v = g_VirtualPad[port];
    // A press lasts one heartbeat, so the old ones go before the queue is applied, even when Poll
    // was skipped.
    v.keyPress = 0;
    for (s32 i = 0; i < g_padDownPos[port]; i++)
        for (s32 k = 0; k < INPUT_KEY_COUNT; k++)
            if (g_pKeyToDI[k] && g_pKeyToDI[k] == s_padDownKeys[port][i]) {
                v.keyDown |= Bit(k);
                v.keyPress |= Bit(k);
            }
    for (s32 i = 0; i < g_padUpPos[port]; i++)
        for (s32 k = 0; k < INPUT_KEY_COUNT; k++)
            if (g_pKeyToDI[k] && g_pKeyToDI[k] == s_padUpKeys[port][i]) {
                v.keyRelease |= Bit(k);
                v.keyDown &= ~Bit(k);
            }
    g_padDownPos[port] = g_padUpPos[port] = 0;
}

bool InPlay() { return g_pStateManager && StateManager_CurrState() == STATE_GAME_PLAY; }

// The keyboard drives the car only in play, unpaused, with no interface taking pad input.
bool Driving() { return InPlay() && !g_pauseState && !Port_InterfaceTakingInput(); }

bool MouseRacing()
{
    return Driving() && GameSettings_GetCodeVariable(CV_DEMO_MODE, 0) == 0 && g_playbackStatus != 2;
}
} // namespace

s32 Input_Create()
{
    static const u16 kKeys[INPUT_KEY_COUNT] = {
        PAD_BUTTON_START, 0, PAD_BUTTON_LEFT, PAD_BUTTON_RIGHT, PAD_BUTTON_UP, PAD_BUTTON_DOWN, PAD_BUTTON_B,
        PAD_BUTTON_X, PAD_BUTTON_Y, PAD_BUTTON_A, 0, PAD_TRIGGER_L, PAD_TRIGGER_Z, PAD_TRIGGER_R, 0, 0, 0, 0, 0, 0,
    };
    for (s32 k = 0; k < INPUT_KEY_COUNT; k++)
        g_pKeyToDI[k] = kKeys[k];
    Input_Init();
    SISetSamplingRate(1);
    // A repeated call reuses the existing object instead of constructing a second one over it.
    if (!wheels)
        wheels = new (s_wheelBlock) LGWheels();
    wheels->GenerateNonLinValues(0, 80);
    for (long w = 1; w < 4; w++)
        wheels->GenerateNonLinValues(w, 100);
    PADSetSamplingCallback(PadSamplingCallback);
    GBAConnectivityInit();
    return TRUE;
}

void Input_Init()
{
    for (s32 port = 0; port < 4; port++) {
        g_VirtualPad[port] = VirtualPad{};
        // Has to come after the whole-struct reset above, which would overwrite it.
        g_VirtualPad[port].forceFeedbackActive = 1;
        g_padDownPos[port] = g_padUpPos[port] = 0;
        rumbleStatus[port] = RumbleStatus{-1, 0};
        // The pads' down bits were just cleared, so a button still held must
        // come through as a fresh press rather than as no change.
        s_ngcPadLast[port] = PADStatus{};
        s_ngcPadLast[port].err = PAD_ERR_NONE;
    }
    g_StopInput = 0;
}

// Rumble timers run out only in Input_Heartbeat, so a motor still on when heartbeats cease has to
// be stopped here.
void Input_Destroy()
{
    for (s32 port = 0; port < 4; port++)
        PADControlMotor(port, PAD_MOTOR_STOP);
}

void Input_Heartbeat()
{
    // While g_StopInput is set, pad buttons keep their last state, but the keyboard and the rumble
    // timers go on. A button let go meanwhile is noticed at the next Poll, which still compares
    // against the older record.
    if (!g_StopInput) {
        GBAConnectivityLoop();
        Poll();
    }
    for (s32 port = 0; port < 4; port++)
        ApplyQueues(port);
    // Must follow ApplyQueues, which clears keyPress and would wipe out keyboard presses merged
    // earlier.
    Port_KeyboardSlots(0);
    // Online, only pad 0 keeps its buttons. This repeats each heartbeat because ApplyQueues may
    // have just set new ones.
    if (Port_OnlineActive())
        for (s32 port = 1; port < 4; port++)
            g_VirtualPad[port].keyDown = g_VirtualPad[port].keyPress = 0;
    for (s32 port = 0; port < 4; port++) {
        RumbleStatus& r = rumbleStatus[port];
        if (!r.active)
            continue;
        // The test comes before the subtraction, so the motor stops on the heartbeat after the
        // time goes below zero. With 32 ms and 16 ms frames the duration runs 32, 16, 0, -16, and
        // the fourth heartbeat stops it.
        if (r.duration < 0) {
            PADControlMotor(port, PAD_MOTOR_STOP);
            r.active = 0;
        } else {
            r.duration -= g_iDeltaTimeMS;
        }
    }
}

// Players 1 to 4 get their own pad even if it is already claimed; any other number takes the first
// unclaimed one. When none is left the result is -2, not -1, because -1 means "any pad" to the
// query functions while -2 fails ValidPad and reads as no input.
s32 Input_GetPlayerDevice(s32 player)
{
    if (player >= 1 && player <= 4) {
        g_VirtualPad[player - 1].claimed = 1;
        return player - 1;
    }
    for (s32 pad = 0; pad < 4; pad++)
        if (!g_VirtualPad[pad].claimed) {
            g_VirtualPad[pad].claimed = 1;
            return pad;
        }
    return -2;
}

// Returns the key's stored value, not a plain TRUE. Pad -1 yields the value from the
// lowest-numbered pad holding the key.
s32 Input_KeyDown(s32 pad, s32 key)
{
    // Also guards Bit, since shifting by a negative or too large count is undefined.
    if (!ValidKey(key))
        return 0;
    if (pad == -1) {
        for (const VirtualPad& v : g_VirtualPad)
            if (v.keyDown & Bit(key))
                return v.keyValue[key];
        return 0;
    }
    if (!ValidPad(pad))
        return 0;
    const VirtualPad& v = g_VirtualPad[pad];
    return (v.keyDown & Bit(key)) ? v.keyValue[key] : 0;
}

s32 Input_KeyPress(s32 pad, s32 key)
{
    if (!ValidKey(key))
        return FALSE;
    if (pad == -1) {
        for (const VirtualPad& v : g_VirtualPad)
            if (v.keyPress & Bit(key))
                return TRUE;
        return FALSE;
    }
    if (!ValidPad(pad))
        return FALSE;
    return (g_VirtualPad[pad].keyPress & Bit(key)) ? TRUE : FALSE;
}

s32 Input_GetAnalog(s32 pad, s16* stickX, s16* stickY, s16* substickX, s16* substickY)
{
    // Pad -1 has no caller; it reads the first pad whose stick is off centre.
    s32 from = pad;
    if (pad == -1) {
        from = 0;
        for (s32 p = 0; p < 4; p++)
            if (g_VirtualPad[p].keyValue[INPUT_KEY_STICK_X] || g_VirtualPad[p].keyValue[INPUT_KEY_STICK_Y]) {
                from = p;
                break;
            }
    }
    // An invalid pad leaves these at zero, so the caller gets a centred stick and still a TRUE
    // result.
    s16 values[4] = {};
    if (ValidPad(from))
        for (s32 i = 0; i < 4; i++)
            values[i] = s16(s8(g_VirtualPad[from].keyValue[INPUT_KEY_STICK_X + i]));
    if (stickX)
        *stickX = values[0];
    if (stickY)
        *stickY = values[1];
    if (substickX)
        *substickX = values[2];
    if (substickY)
        *substickY = values[3];
    return TRUE;
}

// Starts the motor for 32 * a * b milliseconds, so 1 and 10 give 320 ms. A new call replaces the
// time left instead of adding to it.
void Input_SetForceFeedback(s32 pad, s32, f32 a, f32 b)
{
    if (!ValidPad(pad) || !g_VirtualPad[pad].forceFeedbackActive)
        return;
    const f64 ms = 32.0 * f64(a) * f64(b);
    // Rejects NaN, infinity and negative products before the conversion to an integer.
    if (!std::isfinite(ms) || ms < 0)
        return;
    PADControlMotor(pad, PAD_MOTOR_RUMBLE);
    rumbleStatus[pad].duration = Port_FloatToInt<s32>(ms);
    rumbleStatus[pad].active = 1;
}

// Switching off only blocks later requests; a rumble already running ends by its timer.
void Input_SetForceFeedbackActive(s32 pad, s32 on)
{
    if (ValidPad(pad))
        g_VirtualPad[pad].forceFeedbackActive = s8(on);
}

void Input_SetAlternativeForceFeedback(s32, s32, f32, f32) {}
void Input_ForceFeedbackPause(s32) {}
void Wheel_PlayAllAirborne() {}

// Like the wheel calls below, does nothing until Input_Create has built the wheels object and the
// port is open.
void Wheel_PlaySpringForce(s32 port, s8 offset, u8 saturation, s16 coefficient)
{
    if (wheels && wheels->IsOpened(port))
        wheels->PlaySpringForce(port, offset, saturation, coefficient);
}
void Wheel_PlayDamperForce(s32 port, s16 coefficient)
{
    if (wheels && wheels->IsOpened(port))
        wheels->PlayDamperForce(port, 0, coefficient);
}
void Wheel_PlayConstantForce(s32 port, s16 magnitude)
{
    if (wheels && wheels->IsOpened(port))
        wheels->PlayConstantForce(port, magnitude, 0);
}
void Wheel_PlayFrontalCollisionForce(s32 port, u8 magnitude)
{
    if (wheels && wheels->IsOpened(port))
        wheels->PlayFrontalCollisionForce(port, magnitude);
}
void Wheel_PlayCarAirborne(s32 port)
{
    if (wheels && wheels->IsOpened(port))
        wheels->PlayCarAirborne(port);
}
void Wheel_StopCarAirborne(s32 port)
{
    if (wheels && wheels->IsOpened(port))
        wheels->StopCarAirborne(port);
}
s32 Wheel_IsConnected(s32 port) { return wheels && wheels->IsConnected(port) ? TRUE : FALSE; }

// Merges one frame of keyboard and mouse into a pad that may already hold button state. The return
// value is the set of keys this source holds, and must come back as previous on the next call,
// since presses and releases are found by comparing the two.
u32 Input_MergeKeyboard(VirtualPad* pad, const InputKeyboardFrame& f, u32 previous)
{
    u32 held = 0;
    s32 mouseX = 0, mouseY = 0;
    const auto hold = [&](u32 key, s32 virtualKey) {
        if (f.keys & key)
            held |= Bit(virtualKey);
    };
    if (!f.driving) {
        hold(PORT_KEY_UP, INPUT_KEY_UP);
        hold(PORT_KEY_DOWN, INPUT_KEY_DOWN);
        hold(PORT_KEY_LEFT, INPUT_KEY_LEFT);
        hold(PORT_KEY_RIGHT, INPUT_KEY_RIGHT);
        hold(PORT_KEY_RETURN, INPUT_KEY_A);
        // During play, Return counts as A alone, so one keystroke in a pause menu does not also
        // register as START.
        if (!f.inPlay)
            hold(PORT_KEY_RETURN, INPUT_KEY_START);
        hold(PORT_KEY_ESCAPE, INPUT_KEY_B);
        hold(PORT_KEY_X, INPUT_KEY_X);
    } else {
        // Arrows, return and space reach the car through the keyboard actions instead.
        hold(PORT_KEY_ESCAPE, INPUT_KEY_START);
        if (f.mouseSteer) {
            if (f.mouseButtons & 1)
                held |= Bit(INPUT_KEY_A);
            if (f.mouseButtons & 2)
                held |= Bit(INPUT_KEY_X);
            // The threshold scales with frame time to make it a speed: at 60 frames a second it is
            // about 4 units, so a move of 6 gives full deflection and a move of 2 leaves the stick
            // alone.
            const f32 limit = 240.0f * f.frameSeconds;
            if (f.mouseDX > limit)
                mouseX = 101;
            else if (f.mouseDX < -limit)
                mouseX = -101;
            // The vertical axis is flipped: negative mouse movement pushes the stick up.
            if (f.mouseDY < -limit)
                mouseY = 101;
            else if (f.mouseDY > limit)
                mouseY = -101;
        }
    }

    u32 repeated = 0;
    if (f.repeats & PORT_REPEAT_UP)
        repeated |= Bit(INPUT_KEY_UP);
    if (f.repeats & PORT_REPEAT_DOWN)
        repeated |= Bit(INPUT_KEY_DOWN);
    if (f.repeats & PORT_REPEAT_LEFT)
        repeated |= Bit(INPUT_KEY_LEFT);
    if (f.repeats & PORT_REPEAT_RIGHT)
        repeated |= Bit(INPUT_KEY_RIGHT);
    // Drops repeats for keys not held now, which includes the arrows while driving, as they are
    // not mapped then.
    repeated &= held;

    // Clearing held makes earlier keys count as released below, and a key still down when the
    // block ends arrives as a new press. Pad presses from this frame are dropped too.
    if (f.menuBlocked) {
        pad->keyPress = 0;
        repeated = 0;
        held = 0;
    }
    // Comes after the block above so that this A press gets through a blocked menu.
    if (f.pressA)
        held |= Bit(INPUT_KEY_A);

    pad->keyRelease |= previous & ~held;
    pad->keyPress |= repeated | (held & ~previous);
    // Removes only what the keyboard has just let go of and keeps the pad's other keys. With
    // previous 0110, held 0100 and keyDown 1110, the released bit is 0010 and keyDown becomes
    // 1100.
    pad->keyDown = (pad->keyDown & ~(previous & ~held)) | held;
    for (s32 k = 0; k < INPUT_KEY_COUNT; k++)
        if (held & Bit(k))
            pad->keyValue[k] = 255;
    if (mouseX)
        pad->keyValue[INPUT_KEY_STICK_X] = u8(s8(mouseX));
    if (mouseY)
        pad->keyValue[INPUT_KEY_STICK_Y] = u8(s8(mouseY));
    return held;
}

// Gathers the frame's keyboard and mouse state for Input_MergeKeyboard. s_keyboardHeld is one mask
// shared by all calls, so it describes the right pad only while the same pad is passed each time.
void Port_KeyboardSlots(s32 pad)
{
    if (!ValidPad(pad))
        return;
    const bool racing = MouseRacing();
    // Told on every call, including when false, so that the request is withdrawn as soon as racing
    // ends.
    Port_MouseSteerWant(racing);
    InputKeyboardFrame f;
    f.keys = Port_KeyboardKeys();
    f.repeats = Port_KeyboardRepeats();
    f.inPlay = InPlay();
    f.driving = Driving();
    f.mouseSteer = f.driving && racing && Port_MouseSteerOn();
    if (f.mouseSteer)
        f.mouseButtons = Port_MouseSteerRead(&f.mouseDX, &f.mouseDY);
    f.frameSeconds = g_fDeltaTimeSec;
    f.menuBlocked = Port_OnlineMenuBlocked() != 0;
    f.pressA = Port_OnlinePressA() != 0;
    s_keyboardHeld = Input_MergeKeyboard(&g_VirtualPad[pad], f, s_keyboardHeld);
    s_arrowsHeld = s_keyboardHeld & ARROW_KEYS;
}

u32 Port_KeyboardArrowsHeld() { return s_arrowsHeld; }

// Writes held keys straight into the player's actions. Values in down are refreshed on every call,
// while the buttonsHeld bit is set only on the call where the key first appears: Space held for
// three calls writes down[11] three times but sets bit 11 once. Nothing is cleared here.
u32 Input_KeyboardActions(Player* player, u32 keys, u32 previous)
{
    struct Action {
        u32 key;
        s32 action;
    };
    static const Action kActions[] = {
        {PORT_KEY_UP, 2},      {PORT_KEY_DOWN, 3},   {PORT_KEY_LEFT, 9}, {PORT_KEY_RIGHT, 8},
        {PORT_KEY_CONTROL, 1}, {PORT_KEY_SPACE, 11}, {PORT_KEY_A, 0},    {PORT_KEY_D, 10},
        {PORT_KEY_W, 6},       {PORT_KEY_S, 7},      {PORT_KEY_GRAVE, 12}, {PORT_KEY_SHIFT, 5},
    };
    for (const Action& a : kActions) {
        if (!(keys & a.key))
            continue;
        player->down[a.action] = 255;
        if (!(previous & a.key))
            player->buttonsHeld |= 1u << a.action;
    }
    return keys;
}

// Overrides an axis only when one of its keys is down, so otherwise the stick value already in the
// player stands.
void Input_KeyboardSteer(Player* player, u32 keys)
{
    // Later keys win: W, S, left, right.
    if (keys & PORT_KEY_W)
        player->stickY = 127;
    if (keys & PORT_KEY_S)
        player->stickY = -127;
    if (keys & PORT_KEY_LEFT)
        player->stickX = -127;
    if (keys & PORT_KEY_RIGHT)
        player->stickX = 127;
}

void Port_KeyboardActions(Player* player)
{
    if (!player || player->device != 0 || !Driving()) {
        // Forgetting the held keys makes one kept down through a pause count as a fresh press when
        // driving resumes.
        s_actionKeysHeld = 0;
        return;
    }
    s_actionKeysHeld = Input_KeyboardActions(player, Port_KeyboardKeys(), s_actionKeysHeld);
}

// Needs no memory of earlier keys, unlike Port_KeyboardActions, because steering depends only on
// what is down now.
void Port_KeyboardSteer(Player* player)
{
    if (player && player->device == 0 && Driving())
        Input_KeyboardSteer(player, Port_KeyboardKeys());
}
