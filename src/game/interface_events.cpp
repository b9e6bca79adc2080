// interface_events.cpp -- what a screen's event does when it fires: moving
// between screens, asking the owner, choices, progressions, movies, the
// memory card, volumes and code variables, followed by the event's variable
// changes; and the two world-script actions that open and end screens.
#include "component_watch.h"
#include "data_span.h"
#include "game_settings.h"
#include "game_states.h"
#include "interface_manager.h"
#include "port_state.h"
#include "services.h"
#include "sound_sequence.h"
#include "state.h"
#include "trigger.h"

namespace {

// Header ids of the two selection screens. ConfirmChoices and Choose treat these ids specially.
constexpr u16 kHeaderVehicleSelection = 2, kHeaderItemSelection = 3;
// Numbers of code variables. The two "enabled" ones are read with the picked value as second
// argument, while the choice, car and item ones take the player there.
constexpr s32 kCodeCarEnabled = 100, kCodeItemEnabled = 102, kCodeChoice = 201, kCodeCar = 203, kCodeItem = 204;
constexpr s32 kCodeMusicVolume = 207, kCodeSoundVolume = 208, kCodeDevice = 503;
// Choose stores this under kCodeChoice once a pick is accepted, and ConfirmChoices refuses a
// selection screen until it finds it there.
constexpr u32 kReady = 3;
// The unsigned form of -1, compared with msg.value to tell "no screen named" from 0, which means
// "stay".
constexpr u32 kNoValue = 0xFFFFFFFFu;
constexpr u32 kSaveNameLetters = 10;
constexpr s32 kSpaceLetter = 36;

// These numbers are matched against the type in the interface data, so renumbering one changes
// what existing screens do. A type not listed here still gets its variable changes, through the
// default case of Act.
enum : u8 {
    EVENT_GOTO = 1,
    EVENT_BACK = 2,
    EVENT_CONFIRM_CHOICES = 3,
    EVENT_OWNER_DECIDES = 4,
    EVENT_START_PROGRESSION = 6,
    EVENT_WIN_LEVEL = 7,
    EVENT_LOSE_LEVEL = 8,
    EVENT_QUIT_TO_TITLE = 9,
    EVENT_RESTART_LEVEL = 10,
    EVENT_ACTIONS = 11,
    EVENT_OWNER_BYTES = 13,
    EVENT_OWNER_BYTE = 14,
    EVENT_PROGRESSION = 15,
    EVENT_PLAY_MOVIE = 16,
    EVENT_CHOOSE = 17,
    EVENT_SET_DEVICE = 18,
    EVENT_SAVE_GAME = 19,
    EVENT_LOAD_GAME = 20,
    EVENT_SET_SAVE_NAME = 21,
    EVENT_MUSIC_VOLUME = 22,
    EVENT_SOUND_VOLUME = 23,
    EVENT_SAVE_SETTINGS = 24,
    EVENT_SYSTEM_RESET = 25,
    EVENT_RESET_CONTROLS = 26,
    EVENT_DISABLE_INPUT = 27,
    EVENT_FORMAT_CARD = 28,
    EVENT_DEMO_LOOP = 29,
    EVENT_RESUME_PROGRESSION = 30,
    EVENT_OPEN_INTERFACE = 31,
    EVENT_GOTO_PARENT = 32,
    EVENT_DELETE_SAVE = 33,
    EVENT_ADJUST_CODE_VARIABLE = 64,
};

// A zero handle gives null, so callers can pass an event's target without checking it first.
const InterfaceHeader* HeaderAt(u32 h) { return h ? DataSpan_Whole<InterfaceHeader>(h) : nullptr; }

// The result is never null: a screen that is no child, or whose parent index is out of range or
// names an empty slot, stands in for its own parent.
Interface* ParentOf(Interface* im)
{
    if (!im->isChild || im->parent >= IFACE_MAX_SLOTS || !g_interface[im->parent].count)
        return im;
    return &g_interface[im->parent];
}

// Everything a handler needs about one firing event. It is passed by const reference, but the
// screen and object behind the pointers can change or vanish whenever the owner is sent a message.
struct Event {
    Interface* im;
    InterfaceObject* obj;
    const IfaceEvent* event;
    const IfaceEventDef* def;
    u16 press;
    // Set when the object went into its pressed state. Handlers then just store the next screen,
    // and the pressed phase of LoadPhase starts the load-out when its timer runs out.
    bool pressed;
    u32 shown; // the header the slot showed when the event fired
};

// To be asked after each message to an owner, because the callback may have closed the screen or
// put another one into the slot.
bool Gone(const Event& ev) { return !InterfaceManager_Holds(ev.im, ev.shown); }

// The screen given here supplies index, selection and variables, while the event supplies id and
// press. The two differ when GoTo addresses the parent of the event's screen.
IfaceMsg Message(const Interface* im, const Event& ev, s32 type)
{
    IfaceMsg msg{};
    msg.index = im->index;
    msg.type = type;
    msg.id = ev.def->id;
    msg.arg = ev.press;
    msg.selId = InterfaceManager_SelectedId(im);
    msg.values = H32<s32>::From(im->vars);
    return msg;
}

// The event's variable changes, each followed by the conditions of its object.
s32 Changes(const Event& ev)
{
    // The result goes back through PlayEvent: 0 stops ProcessInput, which must not touch a screen
    // that is gone, and 1 lets it go on with the next event.
    if (Gone(ev))
        return 0;
    const IfaceEventDef* def = ev.def;
    const IfaceEventMod* mods = def->numMods ? DataSpan_Word<IfaceEventMod>(def, def->mods, def->numMods) : nullptr;
    for (u32 i = 0; mods && i < def->numMods; i++) {
        // A variable index from the data that the screen does not have is skipped, and the
        // remaining changes still apply.
        if (mods[i].var >= ev.im->numVars)
            continue;
        // The sum is formed in 64 bits, so 2147483647 plus 1 reaches SetVar as 2147483648 instead
        // of overflowing.
        InterfaceManager_SetVar(ev.im, mods[i].var, s64(ev.im->vars[mods[i].var]) + mods[i].delta);
        // Checked after each single change, so the object's conditions also see the values in
        // between. The object is null for an event fired by the screen's timeout.
        InterfaceManager_CheckConditions(ev.im, ev.obj);
    }
    return 1;
}

// Bit 0 of the flags cuts the load-out short. The timer is cleared after the state change, so any
// time set along with the new state is dropped and the next frame finds the load-out finished.
void StartLoadOut(Interface* im, u8 flags)
{
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    if (flags & 1)
        im->timer = 0;
}

// Runs a frame of length zero straight after the state change. With a timer of 0, LoadPhase
// completes the load-out inside this call, so the screen may be gone although 1 is returned;
// ProcessInput checks for that itself.
s32 EndAtOnce(Interface* im)
{
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    InterfaceManager_MoveInterface(im, 0.0f);
    return 1;
}

// The owner's answer names the next screen, ends this one, or leaves it.
s32 Decide(const Event& ev, const IfaceMsg& msg)
{
    if (!msg.handled && ev.def->sound)
        SoundSequence_Play(ev.def->sound, nullptr);
    if (msg.result == 4)
        return EndAtOnce(ev.im);
    // Zero keeps the current screen, and later events of the list may still fire.
    if (msg.value == 0)
        return 1;
    // Any other value is the handle of the next screen's header. Flags and handle have to be in
    // place before the load-out ends, because ChangeScreen reads both.
    ev.im->flags = ev.def->flags;
    ev.im->next.v = msg.value;
    if (!ev.pressed)
        StartLoadOut(ev.im, ev.im->flags);
    return 0;
}

// An owner's answer naming no screen (value -1): result 4 ends the screen at once, any other leads to `otherwise`.
s32 Answered(const Event& ev, const IfaceMsg& msg, s32 (*otherwise)(const Event&))
{
    if (Gone(ev))
        return 0;
    // Zero counts as an answer too and goes to Decide, so `otherwise` is reached just for -1.
    if (msg.value != kNoValue)
        return Decide(ev, msg);
    if (msg.result == 4)
        return EndAtOnce(ev.im);
    return otherwise(ev);
}

// Without a screen from the owner, the event's variable changes are applied and the screen stays.
s32 AfterProgressionMessage(const Event& ev, const IfaceMsg& msg) { return Answered(ev, msg, Changes); }

// Gives the value of one event argument, or 0 when the event has no argument table.
s32 VarArg(const Event& ev, u32 which)
{
    // The table holds offsets. Asking for which + 1 entries makes the span cover the entry read
    // next, and that entry is resolved against the table, not against the event.
    const u32* args = ev.def->args ? DataSpan_Word<u32>(ev.def, ev.def->args, which + 1) : nullptr;
    return args ? InterfaceManager_VarValue(ev.im, DataSpan_Word<IfaceVarValue>(args, args[which])) : 0;
}

// Argument 0 is the progression and argument 1 the level, the same order as for a loaded game.
void SetProgression(const Event& ev) { StateProgressionManager_SetProgressionID(VarArg(ev, 0), VarArg(ev, 1)); }

// The progression must already be set when this runs, as both callers in Act do. The state change
// is queued before the owner hears of it, so the answer decides about the screen and not about the
// change.
s32 StartProgression(const Event& ev)
{
    StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    IfaceMsg msg = Message(ev.im, ev, 6);
    InterfaceManager_Send(ev.im, &msg);
    return AfterProgressionMessage(ev, msg);
}

s32 GoTo(const Event& ev, bool toParent)
{
    // A child cannot change screens by itself. The event ends here before the owner is told, and 0
    // stops the rest of the list.
    if (ev.im->isChild && !toParent)
        return 0;
    Interface* t = toParent ? ParentOf(ev.im) : ev.im;
    const InterfaceHeader* target = HeaderAt(ev.def->target);
    IfaceMsg msg = Message(t, ev, 15);
    // 0xFFFF tells the owner that the event names no screen.
    msg.targetId = target ? target->id : 0xFFFF;
    InterfaceManager_Send(t, &msg);
    // Two slots can be involved: the callback may have closed the event's own screen or the parent
    // that is to move.
    if (Gone(ev) || !t->count)
        return 0;
    // Result 11 refuses the move, yet the variable changes still apply.
    if (msg.result == 11)
        return Changes(ev);
    if (ev.def->sound)
        SoundSequence_Play(ev.def->sound, nullptr);
    t->flags = ev.def->flags;
    t->next.v = Port_MenuEventTarget(ev.def->target);
    // Without a next screen there is nothing to load out for, so the event comes down to its
    // variable changes. When a move does start, 0 is returned and those changes are left out.
    if (!t->next)
        return Changes(ev);
    if (!ev.pressed)
        StartLoadOut(t, t->flags);
    return 0;
}

s32 Back(const Event& ev)
{
    Interface* h = ParentOf(ev.im);
    // A true answer ends the event before the owner gets a message or the history is touched.
    if (Port_OnlineBack(DataSpan_Whole<InterfaceHeader>(h->header)))
        return 0;
    IfaceMsg msg = Message(ev.im, ev, 15);
    // The history belongs to the parent when a child goes back. The owner is told the newest
    // entry, while the entry that opens is worked out by InterfaceManager_Backup_Key from the
    // event's id.
    const InterfaceHeader* last = h->historyCount ? HeaderAt(h->history[h->historyCount - 1]) : nullptr;
    msg.targetId = last ? last->id : 0xFFFF;
    InterfaceManager_Send(ev.im, &msg);
    if (Gone(ev))
        return 0;
    // Unlike in GoTo, a refusal here applies no variable changes; 1 just lets later events run.
    if (msg.result == 11)
        return 1;
    InterfaceManager_Backup_Key(ev.im, ev.event, ev.def->flags);
    return 0;
}

// An owner that names no screen sends the event on to Back, so it can then receive a second
// message, of type 15, for the same press.
s32 OwnerDecides(const Event& ev)
{
    IfaceMsg msg = Message(ev.im, ev, 0);
    InterfaceManager_Send(ev.im, &msg);
    return Answered(ev, msg, Back);
}

s32 ConfirmChoices(const Event& ev)
{
    Interface* im = ev.im;
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(im->header);
    const bool selection = header && (header->id == kHeaderVehicleSelection || header->id == kHeaderItemSelection);
    // On a selection screen the player must have made an accepted pick first, otherwise the
    // confirmation is swallowed.
    if (selection && GameSettings_GetCodeVariable(kCodeChoice, im->player) != kReady)
        return 0;
    if (im->isChild)
        return 0;
    IfaceMsg msg = Message(im, ev, 16);
    msg.targetId = 0xFFFF;
    InterfaceManager_Send(im, &msg);
    if (Gone(ev))
        return 0;
    if (msg.result == 11)
        return Changes(ev);
    if (Port_OnlineCarsChosen(im->index))
        return 0;
    // Confirming from the title screen starts the progression; in other states just the screen
    // changes.
    if (StateManager_CurrState() == STATE_TITLE_SCREEN)
        StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    // These are the slot's flags, not the event's. With bit 0 set the load-out ends without asking
    // the owner, otherwise OwnerDecides settles the next screen while the load-out is running.
    if (im->flags & 1) {
        im->timer = 0;
        return 0;
    }
    return OwnerDecides(ev);
}

s32 Choose(const Event& ev)
{
    Interface* im = ev.im;
    // Read before the message goes out, so a callback that changes variables does not alter the
    // pick.
    const s32 v = VarArg(ev, 0);
    IfaceMsg msg = Message(im, ev, 15);
    msg.targetId = 0xFFFF;
    InterfaceManager_Send(im, &msg);
    if (Gone(ev))
        return 0;
    if (msg.result == 11)
        return Changes(ev);
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(im->header);
    const u16 id = header ? header->id : 0;
    // A car or item that is not enabled leaves both the stored pick and the ready mark as they
    // were. The event's variable changes follow in either case.
    if (id == kHeaderVehicleSelection && GameSettings_GetCodeVariable(kCodeCarEnabled, u32(v))) {
        GameSettings_SetCodeVariable(kCodeCar, im->player, u32(v));
        // The ready mark is what ConfirmChoices demands and what AllReady counts on the title
        // screen.
        GameSettings_SetCodeVariable(kCodeChoice, im->player, kReady);
    } else if (id == kHeaderItemSelection && GameSettings_GetCodeVariable(kCodeItemEnabled, u32(v))) {
        GameSettings_SetCodeVariable(kCodeItem, im->player, u32(v));
        GameSettings_SetCodeVariable(kCodeChoice, im->player, kReady);
    }
    return Changes(ev);
}

// Keeps the code variable at index 0 within 0 to 100: 95 plus 10 is stored as 100, and 5 minus 10
// as 0.
void AddClamped(s32 code, s32 delta)
{
    // The stored value is read as signed, so a negative one clamps to 0 rather than counting as
    // huge, and the 64-bit sum cannot overflow.
    s64 v = s64(s32(GameSettings_GetCodeVariable(code, 0))) + delta;
    v = v < 0 ? 0 : v > 100 ? 100 : v;
    GameSettings_SetCodeVariable(code, 0, u32(v));
}

void SetSaveName(const Event& ev)
{
    s32 letters[kSaveNameLetters];
    for (u32 i = 0; i < kSaveNameLetters; i++) {
        // The event's id is the first of ten consecutive variables. With id 4 and 10 variables,
        // letters 0 to 5 come from variables 4 to 9 and the last four become spaces.
        const u32 k = u32(ev.def->id) + i;
        letters[i] = k < ev.im->numVars ? ev.im->vars[k] : kSpaceLetter;
    }
    GameSettings_SetSaveGameName(letters);
    g_bMemoryCardFKHack = 1;
}

// Sends the owner a message with a few bytes from the event. The answer is not looked at, and
// Changes finds out by itself whether the callback closed the screen. byteCount must fit msg.data.
s32 Owner(const Event& ev, s32 type, u32 byteCount)
{
    IfaceMsg msg = Message(ev.im, ev, type);
    const u8* bytes = ev.def->bytes ? DataSpan_Word<u8>(ev.def, ev.def->bytes, byteCount) : nullptr;
    for (u32 i = 0; bytes && i < byteCount; i++)
        msg.data[i] = bytes[i];
    InterfaceManager_Send(ev.im, &msg);
    return Changes(ev);
}

s32 PlayMovie(const Event& ev)
{
    IfaceMsg msg = Message(ev.im, ev, 17);
    // The owner learns which screen wants the movie from its header handle.
    msg.value = ev.im->header.v;
    InterfaceManager_Send(ev.im, &msg);
    if (Gone(ev))
        return 0;
    // The movie plays when the owner answers 4. The screen is released before the state change is
    // queued; any other answer leaves it open.
    if (msg.result == 4) {
        InterfaceManager_ReleaseInterface(ev.im->index);
        StateMovie_SetMovieToPlay(ev.def->movie);
        StateManager_QueueChange(STATE_MOVIE);
    }
    return Changes(ev);
}

// Returns 0 to stop the remaining events and the selection move of this frame, and 1 to let them
// go on. Cases that break out of the switch end with the variable changes.
s32 Act(const Event& ev)
{
    Interface* im = ev.im;
    const IfaceEventDef* def = ev.def;
    switch (def->type) {
    case EVENT_GOTO: return GoTo(ev, false);
    case EVENT_GOTO_PARENT: return GoTo(ev, true);
    case EVENT_BACK: return Back(ev);
    case EVENT_CONFIRM_CHOICES: return ConfirmChoices(ev);
    case EVENT_OWNER_DECIDES: return OwnerDecides(ev);
    case EVENT_START_PROGRESSION:
        SetProgression(ev);
        return StartProgression(ev);
    case EVENT_WIN_LEVEL:
    case EVENT_LOSE_LEVEL: {
        // The first word tells a win (4) from a loss (5), and the second passes on the event's id.
        // No variable changes follow.
        s32 end[2] = {def->type == EVENT_WIN_LEVEL ? 4 : 5, def->id};
        ActionEndLevel(end);
        return 1;
    }
    case EVENT_QUIT_TO_TITLE:
        InterfaceManager_ReleaseInterface(im->index);
        StateManager_QueueChange(STATE_TITLE_SCREEN);
        // The slot has just been released, so nothing after this event may use the screen.
        return 0;
    case EVENT_RESTART_LEVEL: {
        // Online the level cannot restart alone: the owner hears of it and decides.
        if (!Port_OnlineActive())
            StateProgressionManager_RestartCurrentLevel();
        // Sent whether or not the restart was made above, and the answer is handled as for
        // starting a progression.
        IfaceMsg msg = Message(im, ev, 10);
        InterfaceManager_Send(im, &msg);
        return AfterProgressionMessage(ev, msg);
    }
    case EVENT_ACTIONS:
        InterfaceManager_ExecuteActions(im, def->target ? DataSpan_Word<IfaceActionList>(def, def->target) : nullptr);
        return Changes(ev);
    case EVENT_OWNER_BYTES: return Owner(ev, 13, 3);
    case EVENT_OWNER_BYTE: return Owner(ev, 14, 1);
    case EVENT_PROGRESSION:
        SetProgression(ev);
        return Changes(ev);
    case EVENT_PLAY_MOVIE: return PlayMovie(ev);
    case EVENT_CHOOSE: return Choose(ev);
    case EVENT_SET_DEVICE: GameSettings_SetCodeVariable(kCodeDevice, 0, def->id); break;
    case EVENT_SAVE_GAME: GameSettings_SaveGame(); break;
    case EVENT_LOAD_GAME: GameSettings_LoadGame(); break;
    case EVENT_SET_SAVE_NAME: SetSaveName(ev); break;
    case EVENT_MUSIC_VOLUME: AddClamped(kCodeMusicVolume, def->delta); break;
    case EVENT_SOUND_VOLUME: AddClamped(kCodeSoundVolume, def->delta); break;
    case EVENT_SAVE_SETTINGS: GameSettings_SaveGeneralGameData(); break;
    case EVENT_SYSTEM_RESET: ForceIPLReset(); break;
    case EVENT_RESET_CONTROLS: GameSettings_ResetControllerConfig(1); break;
    case EVENT_DISABLE_INPUT:
        im->inputDisabled = 1;
        // Drops a pending request to turn input on again, which MoveInterface would otherwise
        // carry out at the start of its next frame.
        im->reenableInput = 0;
        break;
    case EVENT_FORMAT_CARD: GameSettings_FormatMemoryCard(); break;
    case EVENT_DEMO_LOOP:
        // A screen that is loading, pressed or already ending does not start the demo loop.
        if (im->state == IFACE_ACTIVE) {
            TitleScreen_RunDemoLoop();
            InterfaceManager_SetLoadState(im, IFACE_ENDING);
        }
        break;
    // Differs from starting a progression in its source: both numbers come from the loaded game
    // instead of the event's arguments.
    case EVENT_RESUME_PROGRESSION: {
        s32 progression = 0, level = 0;
        GameSettings_GetLoadedProgression(&progression, &level);
        StateProgressionManager_SetProgressionID(progression, level);
        return StartProgression(ev);
    }
    case EVENT_OPEN_INTERFACE:
        // Opens in addition to the current screen, with neither owner nor callback. A missing
        // header is passed over.
        if (const InterfaceHeader* h = HeaderAt(def->target))
            InterfaceManager_Create(const_cast<InterfaceHeader*>(h), nullptr, nullptr);
        break;
    case EVENT_DELETE_SAVE: GameSettings_DeleteGameFile(); break;
    // Here the event's id is itself the number of the code variable, which is held to 0 to 100
    // like the volumes.
    case EVENT_ADJUST_CODE_VARIABLE: AddClamped(def->id, def->delta); break;
    default: break;
    }
    return Changes(ev);
}

} // namespace

s32 InterfaceManager_PlayEvent(Interface* im, InterfaceObject* obj, const IfaceEvent* event, u16 press)
{
    // With no screen, event or definition there is nothing to do, and 1 lets the caller carry on.
    const IfaceEventDef* def = im && event ? DataSpan_Word<IfaceEventDef>(event, event->def) : nullptr;
    if (!def)
        return 1;
    // The header is noted before anything else is called, since Gone compares the slot with it
    // later.
    Event ev{im, obj, event, def, press, false, im->header.v};
    if (obj) {
        const IfaceObjectDef* odef = InterfaceManager_ObjectDef(obj);
        const IfaceRecord* record = InterfaceManager_ObjectRecord(obj);
        // An object without a record can still be pressed; a record can forbid it with noPress.
        if (odef && odef->pressable && (!record || !record->noPress)) {
            InterfaceManager_SetObjectState(im, obj, IFACE_OBJ_PRESSED);
            ev.pressed = true;
        }
    }
    if (def->sound)
        SoundSequence_Play(def->sound, nullptr);
    // Cleared before the handler runs, because Backup_Key sets it again for a real step back. A
    // leftover 1 would make ChangeScreen treat a forward move as a return.
    im->goBack = 0;
    return Act(ev);
}

s32 ActionInterfacePlay(u32* data)
{
    WatchCall("ActionInterfacePlay");
    // Null data or a zero handle opens nothing, and the action still reports 1.
    if (const InterfaceHeader* h = data ? HeaderAt(data[0]) : nullptr)
        InterfaceManager_Create(const_cast<InterfaceHeader*>(h), nullptr, nullptr);
    return 1;
}

s32 ActionEndInterface(u32* data)
{
    WatchCall("ActionEndInterface");
    if (!data)
        return 1;
    // The first word set to -1 ends every open screen. Otherwise the second word is the header to
    // end, and each slot showing it is ended.
    const bool all = s32(data[0]) == -1;
    bool shown = false;
    for (u32 i = 0; i < IFACE_MAX_SLOTS; i++) {
        Interface* im = &g_interface[i];
        if (!im->count || (!all && im->header.v != data[1]))
            continue;
        shown = true;
        InterfaceManager_SetLoadState(im, IFACE_ENDING);
    }
    // When no slot shows the wanted screen and the third word is set, its handle is kept in
    // g_pInterfaceToEnd instead of being dropped.
    if (!all && !shown && data[2])
        g_pInterfaceToEnd = data[1];
    return 1;
}
