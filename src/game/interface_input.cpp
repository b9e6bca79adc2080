// interface_input.cpp -- what the pads press for a screen: keys as the pads
// report them, and the sticks (with the held d-pad folded in) turned into
// direction presses that repeat while held.
#include "data_span.h"
#include "input.h"
#include "interface_manager.h"
#include "services.h"
#include "time_handler.h"

namespace {

constexpr s16 kRepeatMs = 250;
constexpr s32 kPush = 100;

// The repeat entry of a direction key (up 0, down 1, right 2, left 3), -1 for any other key.
s32 Direction(u8 key)
{
    switch (key) {
    case INPUT_KEY_UP: return 0;
    case INPUT_KEY_DOWN: return 1;
    case INPUT_KEY_RIGHT: return 2;
    case INPUT_KEY_LEFT: return 3;
    default: return -1;
    }
}

u32 Bit(s32 key) { return 1u << u32(key); }

void Port_MenuArmRepeat(Interface* im, s32 pad, s32 dir)
{
    im->dir[pad][dir].active = 1;
    im->dir[pad][dir].timer = kRepeatMs;
}

bool Pressed(s32 pad, u8 key) { return Input_KeyPress(pad, key) != 0; }

// Step 1 for one pad: a key press of this frame.
bool KeyPressed(Interface* im, s32 pad, u8 key)
{
    if (!Pressed(pad, key))
        return false;
    const s32 dir = Direction(key);
    if (dir >= 0)
        Port_MenuArmRepeat(im, pad, dir);
    return true;
}

// Step 2 for one pad: the stick pushed in a direction, once, then every repeat delay.
bool StickPressed(Interface* im, s32 pad, u8 key)
{
    const s32 dir = Direction(key);
    s16 x = 0, y = 0, cx = 0, cy = 0;
    const bool read = Port_MenuAnalog(pad, &x, &y, &cx, &cy) != 0;
    bool pushed = false;
    if (read) {
        switch (dir) {
        case 0: pushed = y > kPush; break;
        case 1: pushed = y < -kPush; break;
        case 2: pushed = x > kPush; break;
        default: pushed = x < -kPush; break;
        }
    }
    IfaceDirState& d = im->dir[pad][dir];
    // The delay runs once a frame however often the frame asks (a direction
    // is asked for the steps and again for every event testing it), and what
    // it decided holds for the rest of the frame.
    if (d.held < 0)
        return false;
    if (pushed && !d.active && !im->locked) {
        d.active = 1;
        d.held = 1;
        d.timer = kRepeatMs;
        return true;
    }
    if (d.held)
        return true;
    if (d.active)
        d.held = -1;
    const s32 left = s32(d.timer) - g_iDeltaTimeMS;
    if (left <= 0) {
        d.active = 0;
        d.timer = 0;
    } else {
        d.timer = s16(left);
    }
    return false;
}

} // namespace

s32 Port_MenuAnalog(s32 chan, s16* x, s16* y, s16* cx, s16* cy)
{
    const s32 read = Input_GetAnalog(chan, x, y, cx, cy);
    if (chan < 0 || chan > 3)
        return read;
    u32 held = g_VirtualPad[chan].keyDown;
    if (chan == 0)
        held &= ~Port_KeyboardArrowsHeld();
    if (read && !Port_OnlineMenuBlocked()) {
        if (held & Bit(INPUT_KEY_RIGHT))
            *x = 127;
        if (held & Bit(INPUT_KEY_LEFT))
            *x = -127;
        if (held & Bit(INPUT_KEY_UP))
            *y = 127;
        if (held & Bit(INPUT_KEY_DOWN))
            *y = -127;
    }
    return read;
}

u32 InterfaceManager_KeyPress(Interface* im, s32 pad, u8 key)
{
    if (!im || pad < -1 || pad > 3 || im->inputDisabled)
        return 0;
    const bool direction = Direction(key) >= 0;
    if (pad >= 0) {
        if (KeyPressed(im, pad, key))
            return 1u << u32(pad);
        return direction && StickPressed(im, pad, key) ? 1u << u32(pad) : 0;
    }
    u32 bits = 0;
    for (s32 p = 0; p < 4; p++)
        if (KeyPressed(im, p, key))
            bits |= 1u << u32(p);
    if (bits || !direction)
        return bits;
    for (s32 p = 0; p < 4; p++)
        if (StickPressed(im, p, key))
            bits |= 1u << u32(p);
    return bits;
}

namespace {

// An event a key fires: anything but none (0) and the screen's timeout.
bool Port_HasButtonEvents(const void* owner, const IfaceEventList& list)
{
    const IfaceEvent* events = DataSpan_Word<IfaceEvent>(owner, list.events, list.count);
    if (!events)
        return false;
    for (u32 i = 0; i < list.count; i++)
        if (events[i].type != 0 && events[i].type != IFACE_EVENT_TIMEOUT)
            return true;
    return false;
}

bool TakesInput(const Interface& im)
{
    if (!im.count || im.state != IFACE_ACTIVE || im.paused || im.hidden || im.isChild || im.input == -2 || im.owner)
        return false;
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(im.header);
    if (!header)
        return false;
    if (Port_HasButtonEvents(header, header->events))
        return true;
    const InterfaceObject* selected = im.selected.get();
    if (!selected || selected->hidden)
        return false;
    const IfaceRecord* record = InterfaceManager_ObjectRecord(selected);
    return record && Port_HasButtonEvents(record, record->events);
}

} // namespace

s32 Port_InterfaceTakingInput()
{
    for (const Interface& im : g_interface)
        if (TakesInput(im))
            return TRUE;
    return FALSE;
}
