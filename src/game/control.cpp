// control.cpp -- the control readers: the human player's pad and keyboard
// reader with the online, autopilot, lock and playback paths in front of it,
// the computer players' recording hook, the combo recogniser with its
// developer combos, and the script action that locks and unlocks controls.
#include <cstdlib>
#include <iterator>

#include "component_watch.h"
#include "components.h"
#include "game_settings.h"
#include "game_states.h"
#include "input.h"
#include "player.h"
#include "script_values.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

// Fills a player's stick, pedal and button fields, one call at a time. The human reader clears
// them, then lets remote control, the online menu, the autopilot, the lock and playback each end
// the call before the device is read. After that keys, main stick and second stick are merged in
// that order, with the combo check between keys and sticks. The computer reader plays back or
// records sticks that were set before it runs. Both share one element stream whose calls name no
// player, so playback has to read players in the order they were recorded.
constexpr u32 kComboEntries = 16;
constexpr s32 kFlickMin = 40;
constexpr u32 kMaxExtras = 8;

constexpr u32 Bit(u32 action) { return 1u << action; }

// A pedal from a stick pulled back: full brake at -128, none at rest.
u8 PulledBrake(s32 y) { return y < 0 ? u8(2 * (-y - 1)) : 0; }

void MainStick(Player* p, s32 x, s32 y)
{
    // Modes 5 and 6 treat the stick as a button, and the timer keeps a held stick from pressing it
    // on every call.
    const bool tick = Timer_Interrupt300() != 0;
    switch (p->stickMode) {
    case 1:
        p->stickX = s8(x);
        p->stickY = s8(y);
        break;
    // Forward 100 gives throttle 200, back 100 gives brake 2 * 99 = 198. The position has to stay
    // within -128 to 127, since 2 * 128 would wrap to 0 in a byte.
    case 2:
    case 3:
        p->stickX = s8(x);
        p->stickY = s8(y);
        // A stick at rest leaves both pedals to the keys.
        if (y > 0)
            p->throttle = u8(2 * y);
        else if (y < 0)
            p->brake = PulledBrake(y);
        break;
    // Only pulling back acts on a pedal here; a push forward leaves the throttle as it was.
    case 4:
        p->stickX = s8(x);
        p->stickY = s8(y);
        if (y < 0)
            p->brake = PulledBrake(y);
        break;
    case 5:
        if (tick && y > 0)
            p->control1C = 255;
        break;
    case 6:
        if (tick && x > 0)
            p->buttonSwitch = 255;
        break;
    default:
        break;
    }
}

// The second stick never overrides a pedal that is already pressed.
void SubStick(Player* p, s32 x, s32 y)
{
    // MainStick has already run, so its pedal value also counts as pressed and wins over this one.
    const auto throttle = [p](s32 v) {
        if (!p->throttle)
            p->throttle = u8(2 * v);
    };
    const auto brake = [p](s32 v) {
        if (!p->brake)
            p->brake = PulledBrake(v);
    };
    // Either axis is enough, and the limit itself does not count: 41 is a flick, 40 is not.
    const bool flick = Timer_Interrupt300() && (abs(x) > kFlickMin || abs(y) > kFlickMin);
    switch (p->substickMode) {
    case 1:
        p->stickX = s8(x);
        break;
    case 2:
        p->stickY = s8(y);
        if (y >= 0)
            throttle(y);
        else
            brake(y);
        break;
    case 3:
        p->stickX = s8(x);
        p->stickY = s8(y);
        if (y > 0)
            throttle(y);
        else
            brake(y);
        break;
    case 4:
        p->stickX = s8(x);
        if (y < 0)
            brake(y);
        break;
    case 5:
        if (flick) {
            p->buttonsHeld |= Bit(ACTION_CAMERA);
            p->control1C = 255;
        }
        break;
    // The reader's combo check comes before the sticks, so this switch press adds no combo entry
    // in the same call.
    case 6:
        if (flick) {
            p->buttonsHeld |= Bit(ACTION_SWITCH);
            p->buttonSwitch = 255;
        }
        break;
    default:
        break;
    }
}

// A human element: the main stick sign-extended over bits 0-15, the second stick in bits 16-23.
s32 HumanElement(s8 main, s8 second) { return s32(u32(u16(s16(main))) | u32(u8(second)) << 16); }

// Stores two elements, horizontal first, and PlayBackHuman must take them in that order. Pedals
// and buttons are not part of the record.
void RecordHuman(const Player* p)
{
    Playback_PutElement(HumanElement(p->stickX, p->stick2X));
    Playback_PutElement(HumanElement(p->stickY, p->stick2Y));
}

// Undoes HumanElement: with main -2 and second 5 the element is 0x5FFFE, whose low byte FE gives
// -2 and whose third byte gives 5.
void PlayBackHuman(Player* p)
{
    const s32 h = Playback_GetElement();
    const s32 v = Playback_GetElement();
    p->stickX = s8(h & 0xFF);
    p->stick2X = s8((h >> 16) & 0xFF);
    p->stickY = s8(v & 0xFF);
    p->stick2Y = s8((v >> 16) & 0xFF);
}

// The presses after the switch key's own, entered while it is held.
struct Combo {
    // Each value is compared with the whole mask of one call, so two buttons pressed in the same
    // call form one entry that matches neither.
    u32 presses[3];
    void (*effect)(Player* p);
};
// The value 3 set in combo here is what Creature_InterpretControls answers by blowing off parts.
const Combo kDeveloperCombos[] = {
    {{Bit(ACTION_UP), Bit(ACTION_UP), Bit(ACTION_FIRE)}, [](Player* p) { p->combo = 7; }},
    {{Bit(ACTION_DOWN), Bit(ACTION_DOWN), Bit(ACTION_FIRE)}, [](Player* p) { p->combo = 3; }},
    {{Bit(ACTION_LEFT), Bit(ACTION_LEFT), Bit(ACTION_FIRE)}, [](Player*) { TimeHandler_SetSlowMotion(); }},
    {{Bit(ACTION_RIGHT), Bit(ACTION_RIGHT), Bit(ACTION_FIRE)}, [](Player*) { CameraManager_ReturnAllToPlayer(); }},
    {{Bit(ACTION_UP), Bit(ACTION_DOWN), Bit(ACTION_FIRE)}, [](Player*) { g_bFreezeWorld = g_bFreezeWorld ? 0 : 1; }},
};
const u32 kDeveloperSequence[] = {Bit(ACTION_DOWN), Bit(ACTION_UP),   Bit(ACTION_RIGHT),
                                  Bit(ACTION_LEFT), Bit(ACTION_FIRE), Bit(ACTION_FIRE)};

// Compares from entry 1 on. The caller checks the count first, so no entry left from an earlier
// hold is taken for a new one.
bool Holds(const Player* p, const u32* presses, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (p->comboInputs[1 + i] != presses[i])
            return false;
    return true;
}

// The lock is a flag, not a counter: one unlock undoes any number of locks. For a human it also
// stops force feedback, and the unlock brings back the saved setting; a port without settings
// keeps feedback as the lock left it.
void LockOrUnlock(Player* p, bool lock)
{
    const s32 human = Player_IsHuman(p);
    if (lock) {
        if (human)
            Input_SetForceFeedbackActive(p->device, 0);
        p->flags |= PLAYER_FLAG_LOCKED;
    } else {
        // Saved settings exist for ports 1 to 4 only.
        if (human)
            if (const ControllerSettings* settings = GameSettings_GetControllerSettings(p->port))
                Input_SetForceFeedbackActive(p->device, settings->forceFeedback);
        p->flags &= ~PLAYER_FLAG_LOCKED;
    }
    Port_LevelControl(lock ? 1 : 0, human);
}

void ChangeControl(TileCar* tile, bool lock)
{
    const Thing* car = tile ? Tac_Thing(tile->car.v, THING_CAR) : nullptr;
    if (Player* p = car ? car->player.get() : nullptr)
        LockOrUnlock(p, lock);
}

} // namespace

s8 Player_DefaultControlReader(Player* p)
{
    // Clearing first means that an early return, such as the one for an open online menu, leaves
    // neutral controls and not those of the last call.
    Control_ClearControl(p);
    if (Port_OnlineIsRemote(p)) {
        Port_OnlineRemoteControl(p);
        return 1;
    }
    if (Port_OnlineMenuOpen())
        return 1;
    if (Port_AutopilotDrive(p))
        return 1;
    // A locked call holds both pedals down and neither reads nor stores an element, so a recording
    // stays in step only if locks fall on the same calls in playback.
    if (p->flags & PLAYER_FLAG_LOCKED) {
        p->throttle = 255;
        p->brake = 255;
        const Thing* vehicle = p->vehicle.get();
        // Row 1 is the vehicle's up axis; a negative y means it lies on its roof, and the stick is
        // then held fully left.
        if (vehicle && vehicle->mtxRows.v[1].y < 0.0f)
            p->stickX = -128;
        return 1;
    }
    if (g_playbackStatus == PLAYBACK_PLAYING) {
        PlayBackHuman(p);
        return 1;
    }

    Control_ClearControl(p);
    for (u32 n = 0; n < PLAYER_ACTIONS; n++) {
        p->down[n] = u8(Input_KeyDown(p->device, p->keys[n]));
        if (Input_KeyPress(p->device, p->keys[n]))
            p->buttonsHeld |= Bit(n);
    }
    Port_KeyboardActions(p);

    // Entries gather only while the switch is held, and letting go restarts the count. Switch, up,
    // up, fire leaves a count of 4, which is what a developer combo needs.
    if (p->buttonSwitch) {
        if (p->buttonsHeld) {
            p->comboInputs[p->comboCount % kComboEntries] = p->buttonsHeld;
            // The sixteenth press brings the count back to 0, so the index stays inside the array.
            p->comboCount = (p->comboCount + 1) % kComboEntries;
            PlayerHuman_EvaluateCombo(p);
        }
    } else {
        p->comboCount = 0;
    }

    // Without a wheel a pressed throttle is full. This has to come before the sticks, or their
    // partial values would be raised to 255 too.
    if (!Wheel_IsConnected(p->device) && p->throttle)
        p->throttle = 255;

    s16 x = 0, y = 0, x2 = 0, y2 = 0;
    Input_GetAnalog(p->device, &x, &y, &x2, &y2);
    MainStick(p, x, y);
    SubStick(p, x2, y2);

    // Each direction overrides the ones before it.
    if (p->down[ACTION_UP])
        p->stickY = 127;
    if (p->down[ACTION_DOWN])
        p->stickY = -127;
    if (p->down[ACTION_LEFT])
        p->stickX = -127;
    if (p->down[ACTION_RIGHT])
        p->stickX = 127;
    Port_KeyboardSteer(p);
    CarA_PortMode2Reverse(p);

    // Recorded last, so that the elements hold the sticks after the keys have overridden them.
    if (g_playbackStatus == PLAYBACK_RECORDING)
        RecordHuman(p);
    return 1;
}

s8 Player_AIControlReader(Player* p)
{
    // Unlike the human reader this returns 0 when locked and leaves the controls untouched.
    if (p->flags & PLAYER_FLAG_LOCKED)
        return 0;
    if (g_playbackStatus == PLAYBACK_PLAYING) {
        p->stickX = s8(Playback_GetElement() & 0xFF);
        p->stickY = s8(Playback_GetElement() & 0xFF);
        p->stick2X = p->stick2Y = 0;
    } else if (g_playbackStatus == PLAYBACK_RECORDING) {
        // A negative main value borrows from the upper half: -2 with 5 gives 0x4FFFE, not 0x5FFFE.
        // Playback here takes only the low byte, which is still -2.
        Playback_PutElement(s32(p->stickX) + 65536 * s32(p->stick2X));
        Playback_PutElement(s32(p->stickY) + 65536 * s32(p->stick2Y));
    }
    return 1;
}

void PlayerHuman_EvaluateCombo(Player* p)
{
    // Entry 0 is the switch key's own press.
    if (p->flags & PLAYER_FLAG_DEVELOPER) {
        if (p->comboCount != 4)
            return;
        for (const Combo& c : kDeveloperCombos)
            if (Holds(p, c.presses, 3)) {
                c.effect(p);
                return;
            }
        return;
    }
    constexpr u32 n = u32(std::size(kDeveloperSequence));
    // The count is 7 at this point, so the switch key normally has to be released before a
    // developer combo can reach its count of 4.
    if (p->comboCount == n + 1 && Holds(p, kDeveloperSequence, n))
        p->flags |= PLAYER_FLAG_DEVELOPER;
}

s32 ActionVehicleChangeControl(u32* data)
{
    WatchCall("ActionVehicleChangeControl");
    if (!data)
        return 1;
    // Any action other than the lock one unlocks.
    const bool lock = data[0] == TAC_LOCK_CONTROL;
    const u32 count = data[2];
    // The tile handles start at data[3], and the count in data[2] has to match them. A tile
    // without a car, or a car without a player, is passed over.
    for (u32 i = 0; i < count; i++)
        ChangeControl(Script_TileCar(data[3 + i]), lock);
    TileCar* extras[kMaxExtras] = {};
    const u32 n = Port_OnlineListExtras(data + 3, count, extras);
    // Bounded by the array as well as by n, so a longer list is cut at eight.
    for (u32 i = 0; i < n && i < kMaxExtras; i++)
        ChangeControl(extras[i], lock);
    return 1;
}
