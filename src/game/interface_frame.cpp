// interface_frame.cpp -- the frame of every open screen: its timeout, its
// load phases, the change to the next screen with the history of screens, its
// owner's heads-up values, timed record events, variables, direction steps,
// key events and selection moves.
#include <cstring>

#include "component_watch.h"
#include "data_span.h"
#include "game_settings.h"
#include "game_states.h"
#include "input.h"
#include "interface_manager.h"
#include "player.h"
#include "sound_sequence.h"
#include "state.h"
#include "thing.h"
#include "time_handler.h"

namespace {

// Must match the history arrays of Interface, because ChangeScreen copies them whole using the
// size of its own arrays.
constexpr u32 kHistory = 12;
// The press value for events fired by a timeout or an object's timer; the owner sees it in
// msg.arg.
constexpr u16 kTimedPress = 65535;
constexpr u16 kHeaderTitle = 8, kHeaderVehicleSelection = 2, kHeaderItemSelection = 3;
constexpr s32 kCodeChoice = 201, kCodeAutoPress = 408, kCodeRead = 502;
// Values of kCodeChoice: a player still choosing blocks the all-ready event, and a ready one
// counts towards it.
constexpr u32 kChoosing = 2, kReady = 3;
constexpr u8 kEventAllReady = 31;
// Up, down, left, right: the order steps, navigation and the move messages use.
constexpr u8 kDirKeys[4] = {INPUT_KEY_UP, INPUT_KEY_DOWN, INPUT_KEY_LEFT, INPUT_KEY_RIGHT};

const InterfaceHeader* HeaderOf(const Interface* im) { return DataSpan_Whole<InterfaceHeader>(im->header); }
InterfaceObject* Selected(const Interface* im) { return im->selected.get(); }

// The whole frame milliseconds that a timer still above the frame time loses.
void Lose(u32* timer)
{
    // A negative frame time counts as zero, and the result stops at 0 instead of wrapping: 40 less
    // 16 leaves 24.
    const u32 ms = g_iDeltaTimeMS > 0 ? u32(g_iDeltaTimeMS) : 0;
    *timer = *timer > ms ? *timer - ms : 0;
}

// Null for a missing or empty list, which is why the loops over events test the pointer as part of
// their condition.
const IfaceEvent* EventsOf(const IfaceEventList* list)
{
    return list && list->count ? DataSpan_Word<IfaceEvent>(list, list->events, list->count) : nullptr;
}

// The virtual key an event type tests; INPUT_KEY_NONE for the types no key fires.
s32 EventKey(u8 type)
{
    // Several event types may share a key, as 1 and 3 do. The all-ready type has no entry, since
    // ProcessInput handles it before asking for a key.
    switch (type) {
    case 1:
    case 3: return INPUT_KEY_B;
    case 2: return INPUT_KEY_X;
    case 4: return INPUT_KEY_A;
    case 5: return INPUT_KEY_Z;
    case 6: return INPUT_KEY_R;
    case 7: return 15;
    case 10: return 10;
    case 11: return INPUT_KEY_L;
    case 12: return 14;
    case 13: return INPUT_KEY_LEFT;
    case 14: return INPUT_KEY_RIGHT;
    case 15: return INPUT_KEY_UP;
    case 16: return INPUT_KEY_DOWN;
    case 20: return 1;
    case 21: return INPUT_KEY_START;
    default: return INPUT_KEY_NONE;
    }
}

// The active object whose record has id `id` (never 0).
InterfaceObject* ActiveWithId(Interface* im, u32 id)
{
    // Zero marks "no link" and "no id", so looking it up finds nothing instead of the first record
    // without an id.
    if (id == 0)
        return nullptr;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(&objects[i]);
        const IfaceRecord* r = def && def->active ? InterfaceManager_ObjectRecord(&objects[i]) : nullptr;
        // Hidden objects are found as well. Navigate depends on this to pass through them.
        if (r && r->id == id)
            return &objects[i];
    }
    return nullptr;
}

const IfaceStep* StepsOf(const IfaceRecord* r)
{
    return r && r->numSteps ? DataSpan_Word<IfaceStep>(r, r->steps, r->numSteps) : nullptr;
}

// Keeps conditions up to date in frames that return early because of the input delay.
void CheckAll(Interface* im)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++)
        InterfaceManager_CheckConditions(im, &objects[i]);
}

void ReleaseToTitle()
{
    InterfaceManager_ReleaseAllInterfaces();
    StateManager_QueueChange(STATE_TITLE_SCREEN);
}

// The selected object is hidden: the visible active one with the lowest record id takes over.
void RepairSelection(Interface* im)
{
    InterfaceObject* sel = Selected(im);
    // A visible selection, or none at all, is left alone.
    if (!sel || !sel->hidden)
        return;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    InterfaceObject* best = nullptr;
    u32 bestId = 0;
    for (u32 i = 0; i < n; i++) {
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(&objects[i]);
        const IfaceRecord* r = def && def->active ? InterfaceManager_ObjectRecord(&objects[i]) : nullptr;
        // With visible ids 7, 3 and 5 the object with id 3 is chosen. Records with id 0 do not
        // take part.
        if (r && r->id && !objects[i].hidden && (!best || r->id < bestId)) {
            best = &objects[i];
            bestId = r->id;
        }
    }
    // With no visible candidate the hidden selection stays, and the next active frame tries again.
    if (!best)
        return;
    // The old id has to be read before the selection is replaced, because SetObjectReactive needs
    // both. The owner gets no move message for this.
    const u32 old = InterfaceManager_SelectedId(im);
    im->selected = H32<InterfaceObject>::From(best);
    InterfaceManager_SetObjectReactive(im, old, bestId);
}

// The steps of the selected object for the first pressed direction.
void Steps(Interface* im, const bool pressed[4])
{
    const IfaceRecord* r = InterfaceManager_ObjectRecord(Selected(im));
    const IfaceStep* steps = StepsOf(r);
    s32 d = 0;
    // With up and left pressed together, up is used and left has no effect on the steps.
    while (d < 4 && !pressed[d])
        d++;
    if (!steps || d == 4)
        return;
    bool changed = false;
    for (u32 i = 0; i < r->numSteps; i++) {
        const IfaceStep& s = steps[i];
        if (s.var >= im->numVars)
            continue;
        const s32 before = im->vars[s.var];
        // A step either sets the variable to val or adds val to it: from 3, a val of -1 gives -1
        // when set is true and 2 when it is not.
        InterfaceManager_SetVar(im, s.var, s.set[d] ? s64(s.val[d]) : s64(before) + s.val[d]);
        // Compares what was stored, not what was asked for, so a step that SetVar leaves without
        // effect does not cause a refresh.
        changed |= im->vars[s.var] != before;
    }
    if (changed)
        InterfaceManager_RefreshVariables(im, false, kCodeRead);
}

// Moves the selection by the first pressed direction the selected record leads on by.
void Navigate(Interface* im, const bool pressed[4])
{
    const IfaceRecord* from = InterfaceManager_ObjectRecord(Selected(im));
    if (!from)
        return;
    s32 d = 0;
    // Unlike in Steps, a pressed direction without a link is passed over: with up and left pressed
    // and no link upwards, the selection moves left.
    while (d < 4 && !(pressed[d] && from->next[d]))
        d++;
    if (d == 4)
        return;
    const u32 start = from->next[d];
    u32 target = start;
    // Hidden objects pass the move on; each record id is visited once, so a
    // ring of hidden objects ends the search.
    u32 seen[8] = {};
    // One bit for each of 256 ids: id 37 is bit 5 of word 1. Ids must stay below 256 for the index
    // to fit.
    for (;;) {
        InterfaceObject* to = ActiveWithId(im, target);
        // A link to an id that no active object has also ends the search, with the selection
        // unchanged.
        if (!to || (seen[target >> 5] >> (target & 31) & 1))
            return;
        seen[target >> 5] |= 1u << (target & 31);
        const IfaceRecord* r = InterfaceManager_ObjectRecord(to);
        if (!to->hidden)
            break;
        // A hidden object that is passed still has its steps added for this direction. These
        // changes stand even if the search then finds no visible object.
        if (const IfaceStep* steps = StepsOf(r))
            for (u32 i = 0; i < r->numSteps; i++)
                if (steps[i].var < im->numVars)
                    InterfaceManager_SetVar(im, steps[i].var, s64(im->vars[steps[i].var]) + steps[i].val[d]);
        target = r->next[d];
        if (target == start)
            return;
    }
    if (from->id == 0)
        return;
    const InterfaceHeader* header = HeaderOf(im);
    if (header && header->moveSound)
        SoundSequence_Play(header->moveSound.v, nullptr);
    // Remembered because the callback may close or replace the screen while it answers.
    const u32 shown = im->header.v;
    if (im->callback) {
        IfaceMsg msg{};
        msg.index = im->index;
        msg.type = 0;
        // The owner gets 10001 for up, 10002 for down, 10003 for left and 10004 for right.
        msg.id = 10001 + d;
        msg.selId = u16(target);
        // Preset to yes, so an owner that ignores the message lets the move happen. The move sound
        // has already been started by then.
        msg.accept = 1;
        InterfaceManager_Send(im, &msg);
        if (!msg.accept || !InterfaceManager_Holds(im, shown))
            return;
    }
    // Looked up again after the callback instead of reusing the earlier pointer, since the
    // screen's objects may have changed.
    InterfaceObject* to = ActiveWithId(im, target);
    if (!to)
        return;
    im->selected = H32<InterfaceObject>::From(to);
    InterfaceManager_SetObjectReactive(im, from->id, target);
}

// The load-out ended with a next screen: it opens in another slot with this one's history.
void ChangeScreen(Interface* im)
{
    // Everything the next screen needs is copied out first, because releasing the slot below ends
    // this screen's hold on it.
    const u8 flags = im->flags, historyCount = im->historyCount, goBack = im->goBack;
    const s32 input = im->input;
    const u32 left = im->header.v, next = im->next.v;
    const u8 selId = InterfaceManager_SelectedId(im);
    u32 history[kHistory];
    u8 historyIds[kHistory];
    memcpy(history, im->history, sizeof history);
    memcpy(historyIds, im->historyIds, sizeof historyIds);
    Player* owner = im->owner.get();
    const IfaceCallback callback = im->callback ? FnFromHandle<void(IfaceMsg*)>(im->callback) : nullptr;

    const InterfaceHeader* nextHeader = DataSpan_Whole<InterfaceHeader>(next);
    // The flag is cleared when the next screen names no music or the same pack name and id as the
    // current one. It covers the release and the creation below and is set back to 1 afterwards.
    if (g_curMusicPackName[0] && nextHeader) {
        const IfaceMusic* music = DataSpan_Word<IfaceMusic>(nextHeader, nextHeader->music);
        const char* name = music ? DataSpan_Word<char>(music, music->name) : nullptr;
        if (!name || !*name ||
            (strncmp(name, g_curMusicPackName, sizeof g_curMusicPackName) == 0 && music->id == g_curMusicPackID))
            g_bUnloadMusicPack = 0;
    }
    const u32 slot = im->index;
    InterfaceManager_ReleaseInterface(s32(slot));
    // Marks the released slot as taken while the next screen is created, so that screen gets a
    // different slot. The mark is removed right after.
    im->count = 1;
    // A record of the slots in use before the creation, needed to recognise a screen that a
    // callback opened in the meantime.
    bool used[IFACE_MAX_SLOTS];
    for (u32 k = 0; k < IFACE_MAX_SLOTS; k++)
        used[k] = g_interface[k].count != 0;
    s32 opened = nextHeader ? InterfaceManager_Create(const_cast<InterfaceHeader*>(nextHeader), owner, callback) : -1;
    im->count = 0;
    g_bUnloadMusicPack = 1;
    if (opened < 0) {
        // A screen that cannot be opened would leave no screen and no way
        // on: the screen being left opens again where it was. An owner that
        // closed the new screen as it opened may have opened another one,
        // which then stays.
        for (u32 k = 0; k < IFACE_MAX_SLOTS; k++)
            if (k != slot && !used[k] && g_interface[k].count)
                return;
        const InterfaceHeader* was = DataSpan_Whole<InterfaceHeader>(left);
        if (nextHeader)
            Port_Log("interface: screen id %u could not be opened, screen id %u stays\n", nextHeader->id,
                     was ? was->id : 0u);
        else
            Port_Log("interface: screen 0x%08X could not be opened, screen id %u stays\n", next, was ? was->id : 0u);
        // The old slot is free again by now. The screen is rebuilt with its former owner and
        // callback, then gets back its input, selection and history.
        opened = was ? InterfaceManager_Create(const_cast<InterfaceHeader*>(was), owner, callback) : -1;
        if (opened < 0)
            return;
        Interface* ni = &g_interface[opened];
        if (!ni->hasInput)
            InterfaceManager_SetInput(opened, input);
        if (InterfaceObject* chosen = ActiveWithId(ni, selId))
            ni->selected = H32<InterfaceObject>::From(chosen);
        memcpy(ni->history, history, sizeof history);
        memcpy(ni->historyIds, historyIds, sizeof historyIds);
        ni->historyCount = historyCount < kHistory ? historyCount : u8(kHistory);
        return;
    }
    Interface* ni = &g_interface[opened];
    // The input carries over unless the new screen already got one when it was created.
    if (!ni->hasInput)
        InterfaceManager_SetInput(opened, input);
    u32 count = historyCount < kHistory ? historyCount : kHistory;
    if (goBack) {
        // Backup_Key has already lowered the count to the index of the entry being opened, so
        // historyIds at that index is what was selected there. Going back one step from 3 entries
        // opens entry 2 and reads id 2 of the list.
        InterfaceObject* chosen = ActiveWithId(ni, count < kHistory ? historyIds[count] : 0);
        if (chosen)
            ni->selected = H32<InterfaceObject>::From(chosen);
        const u8 id = InterfaceManager_SelectedId(ni);
        // Variables that mirror the selection were filled before it was restored, so they are set
        // to the restored id here.
        for (u32 k = 0; k < ni->numVars; k++)
            if (const IfaceVar* v = InterfaceManager_VarDef(ni, k); v && v->type == IFACE_VAR_SELECTED)
                ni->vars[k] = id;
    } else {
        // A screen being left that is already in the history cuts the list at its old place and is
        // added again with its current selection. Leaving B with history A, B, C gives A, B, so
        // loops do not pile up entries.
        for (u32 j = 0; j < count; j++)
            if (history[j] == left) {
                count = j;
                break;
            }
        // A thirteenth step forgets the oldest screen.
        if (count == kHistory) {
            memmove(history, history + 1, (kHistory - 1) * sizeof history[0]);
            memmove(historyIds, historyIds + 1, kHistory - 1);
            count--;
        }
        history[count] = left;
        historyIds[count] = selId;
        count++;
    }
    memcpy(ni->history, history, sizeof history);
    memcpy(ni->historyIds, historyIds, sizeof historyIds);
    ni->historyCount = u8(count);
    // Bit 1 makes the new screen active at once, which skips the loading branch of LoadPhase and
    // its message of type 4.
    if (flags & 2)
        InterfaceManager_SetLoadState(ni, IFACE_ACTIVE);
}

// The load phases of step 3; false when the slot's frame ends here.
bool LoadPhase(Interface* im, f32 dt)
{
    switch (im->state) {
    case IFACE_ENDING:
        // A timer above the frame time is counted down, and the rest of the frame still runs so
        // the screen keeps moving.
        if (f32(im->timer) > dt) {
            Lose(&im->timer);
            return true;
        }
        im->timer = 0;
        // Reset to -1 so the sound is stopped once. A finished child comes through here in each of
        // its frames.
        if (im->stateSeq != -1) {
            SoundSequence_Stop(u32(im->stateSeq));
            im->stateSeq = -1;
        }
        if (im->next) {
            ChangeScreen(im);
            return false;
        }
        // A child without a next screen is not released here; it stays in the ending state and its
        // frame goes on.
        if (im->isChild)
            return true;
        InterfaceManager_ReleaseInterface(im->index);
        return false;
    case IFACE_PRESSED:
        if (f32(im->timer) > dt) {
            Lose(&im->timer);
            return true;
        }
        // The press is over, so the object goes back to selected before the screen either returns
        // to active or starts to leave.
        if (InterfaceObject* sel = Selected(im))
            InterfaceManager_SetObjectState(im, sel, IFACE_OBJ_SELECTED);
        if (!im->next) {
            InterfaceManager_SetLoadState(im, IFACE_ACTIVE);
            return true;
        }
        InterfaceManager_SetLoadState(im, IFACE_ENDING);
        // With the timer at 0 the next frame finds the load-out finished. Returning false keeps
        // the rest of this frame from running.
        if (im->flags & 1) {
            im->timer = 0;
            return false;
        }
        return true;
    case IFACE_LOADING: {
        if (f32(im->timer) > dt) {
            Lose(&im->timer);
            return true;
        }
        im->timer = 0;
        InterfaceManager_SetLoadState(im, IFACE_ACTIVE);
        IfaceMsg msg{};
        msg.index = im->index;
        msg.type = 4;
        // The screen is already active when its owner hears of it, and the callback may close it.
        // The frame goes on just if the same screen is still there.
        const u32 shown = im->header.v;
        InterfaceManager_Send(im, &msg);
        return InterfaceManager_Holds(im, shown);
    }
    default: return true;
    }
}

// The players choosing on the title screen's selection children: the press
// value for the all-ready event, 0 when it does not fire this frame.
u32 AllReady(Interface* im, const IfaceEvent* e)
{
    // On other screens this event does not fire.
    const InterfaceHeader* header = HeaderOf(im);
    if (!header || header->id != kHeaderTitle)
        return 0;
    const IfaceEventDef* def = DataSpan_Word<IfaceEventDef>(e, e->def);
    const InterfaceHeader* target = def && def->target ? DataSpan_Whole<InterfaceHeader>(def->target) : nullptr;
    u32 ready = 0, present = 0, readyCount = 0;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        Interface* c = objects[i].kind == IFACE_KIND_CHILD ? InterfaceManager_ChildOf(im, &objects[i]) : nullptr;
        const InterfaceHeader* ch = c ? HeaderOf(c) : nullptr;
        if (!ch || (ch->id != kHeaderVehicleSelection && ch->id != kHeaderItemSelection))
            continue;
        const u32 choice = GameSettings_GetCodeVariable(kCodeChoice, c->player);
        // One player who is still choosing holds everybody back.
        if (choice == kChoosing)
            return 0;
        present++;
        if (choice != kReady)
            continue;
        const u32 before = ready;
        // The mask has 32 bits, so a player number outside 1 to 32 adds no bit but still counts as
        // ready.
        if (c->player >= 1 && c->player <= 32)
            ready |= 1u << (c->player - 1);
        readyCount++;
        if (c->callback) {
            IfaceMsg msg{};
            msg.index = c->index;
            msg.type = 15;
            msg.id = def ? def->id : 0;
            // The owner gets the mask from before this player was added. With players 1 and 3
            // ready, the first message carries 0, the second 1, and the final mask is 5.
            msg.arg = u16(before);
            msg.selId = InterfaceManager_SelectedId(im);
            msg.targetId = target ? target->id : 0xFFFF;
            msg.values = H32<s32>::From(c->vars);
            InterfaceManager_Send(c, &msg);
            // Any ready child's owner can call the event off for this frame with result 11.
            if (msg.result == 11)
                return 0;
        }
    }
    // A single selection child is enough on its own, while with two or more at least two must be
    // ready. Two children with one ready give 0.
    return present <= 1 || readyCount >= 2 ? ready : 0;
}

void MoveTargetArrow()
{
    if (g_TargetArrow.navPointTimer > 0)
        g_TargetArrow.navPointTimer -= g_iDeltaTimeMS;
    Thing* tracked = g_TargetArrow.trackedThing.get();
    // With nothing tracked, the arrow keeps its last position.
    if (!tracked)
        return;
    const Player* player = tracked->player.get();
    const Thing* vehicle = player ? player->vehicle.get() : nullptr;
    // A player in a vehicle is marked at the vehicle. The position refers to the matrix row
    // itself, not to a copy of its numbers.
    const Thing* at = vehicle ? vehicle : tracked;
    g_TargetArrow.position = H32<Vector4>::From(&at->mtxRows.v[3]);
}

} // namespace

void InterfaceManager_Heartbeat()
{
    Port_StartHeartbeat();
    for (u32 i = 0; i < IFACE_MAX_SLOTS; i++) {
        Interface* im = &g_interface[i];
        // Paused and hidden screens get no message and no frame, so their timers stand still.
        if (!im->count || im->paused || im->hidden)
            continue;
        if (im->callback) {
            const InterfaceHeader* header = HeaderOf(im);
            IfaceMsg msg{};
            msg.index = s32(i);
            msg.type = 12;
            msg.id = header ? header->id : 0;
            InterfaceManager_Send(im, &msg);
        }
        // Tested again because the owner may have closed the screen while answering.
        if (im->count)
            InterfaceManager_MoveInterface(im, g_fDeltaTimeMS);
    }
    MoveTargetArrow();
}

// Runs one frame in a fixed order: timeout, load phase, object timers, then input. Each part may
// call an owner that closes the screen, so the slot is compared with `shown` before it is used
// again. EndAtOnce calls this with a dt of 0.
void InterfaceManager_MoveInterface(Interface* im, f32 dt)
{
    if (!im || !im->count)
        return;
    const u32 shown = im->header.v;
    if (im->reenableInput) {
        im->reenableInput = 0;
        im->inputDisabled = 0;
    }
    // Zero means no timeout. It is cleared before the event plays, so the event fires once and may
    // set a new timeout itself.
    if (im->timeout != 0.0f) {
        if (im->timeout > dt) {
            im->timeout -= dt;
        } else {
            im->timeout = 0.0f;
            if (const IfaceEvent* e = im->timeoutEvent.get())
                InterfaceManager_PlayEvent(im, nullptr, e, kTimedPress);
            if (!InterfaceManager_Holds(im, shown))
                return;
        }
    }
    if (!LoadPhase(im, dt) || !InterfaceManager_Holds(im, shown))
        return;

    InterfaceHudInfo info{};
    // The owning player fills in the values. A screen without one may use its info callback, and
    // with neither the objects get the initial values.
    info.index = im->index;
    if (Player* owner = im->owner.get())
        Player_GetInterfaceInfo(owner, &info);
    else if (im->infoCallback)
        FnFromHandle<void(InterfaceHudInfo*)>(im->infoCallback)(&info);

    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject* obj = &objects[i];
        const IfaceRecord* record = InterfaceManager_ObjectRecord(obj);
        if (!obj->hidden && record) {
            if (f32(obj->timer) > dt) {
                Lose(&obj->timer);
            } else if (!obj->animDone) {
                obj->timer = 0;
                // Stays set when no event has a delay, so the list is not searched again in each
                // frame.
                obj->animDone = 1;
                const IfaceEvent* events = EventsOf(&record->events);
                for (u32 k = 0; events && k < record->events.count; k++) {
                    if (!events[k].delay)
                        continue;
                    InterfaceManager_PlayEvent(im, obj, &events[k], kTimedPress);
                    if (!InterfaceManager_Holds(im, shown))
                        return;
                    obj->timer = events[k].delay;
                    obj->animDone = 0;
                    break;
                }
            }
        }
        InterfaceManager_MoveObject(im, obj, &info, dt);
        if (!InterfaceManager_Holds(im, shown))
            return;
    }
    // Pressed and ending screens still move their objects but take no input.
    if (im->state != IFACE_LOADING && im->state != IFACE_ACTIVE)
        return;
    if (im->inputDelay > 0.0f) {
        if (im->inputDelay > dt) {
            im->inputDelay -= f32(g_iDeltaTimeMS);
            // Conditions are still checked while the delay runs, although no key is read.
            CheckAll(im);
            return;
        }
        im->inputDelay = 0.0f;
    }
    // A loading screen can use up its input delay but takes input only once it is active.
    if (im->state != IFACE_ACTIVE)
        return;

    // Comes before the keys are read, so steps and moves start from a visible object when there is
    // one.
    RepairSelection(im);
    InterfaceManager_RefreshVariables(im, Port_OnlineInterfacePaging(HeaderOf(im)) != 0, 0);
    bool pressed[4] = {};
    // Read once and shared by Steps and Navigate, so both see the same directions. An input of -2
    // takes no keys.
    if (im->input != -2 && !im->inputDisabled)
        for (u32 d = 0; d < 4; d++)
            pressed[d] = InterfaceManager_KeyPress(im, im->input, kDirKeys[d]) != 0;
    im->locked = 1;
    Steps(im, pressed);
    objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        const u8 wasHidden = objects[i].hidden;
        InterfaceManager_CheckConditions(im, &objects[i]);
        // Its earlier move in this frame took place while it was still hidden, so it is moved
        // again now that it shows.
        if (wasHidden && !objects[i].hidden)
            InterfaceManager_MoveObject(im, &objects[i], &info, dt);
    }

    const InterfaceHeader* header = HeaderOf(im);
    // The screen's own events come before those of the selected object. An event returning 0 stops
    // both the object's events and the selection move.
    bool go = !header || InterfaceManager_ProcessInput(im, nullptr, &header->events) != 0;
    if (!InterfaceManager_Holds(im, shown))
        return;
    // An event of the screen may have started a press or a load-out, and then the object's events
    // are not tried.
    if (go && im->state == IFACE_ACTIVE)
        if (InterfaceObject* sel = Selected(im))
            if (const IfaceRecord* r = InterfaceManager_ObjectRecord(sel)) {
                go = InterfaceManager_ProcessInput(im, sel, &r->events) != 0;
                if (!InterfaceManager_Holds(im, shown))
                    return;
            }
    im->locked = 0;
    for (auto& pad : im->dir)
        for (IfaceDirState& d : pad)
            d.held = 0;
    // Comes last, so a press that an event used up does not also move the selection.
    if (go)
        Navigate(im, pressed);
}

// Returns 1 when the caller may go on and 0 when an event ended the input or the screen is gone. A
// hidden object has no events to offer, which counts as going on.
s32 InterfaceManager_ProcessInput(Interface* im, InterfaceObject* obj, const IfaceEventList* list)
{
    if (obj && obj->hidden)
        return 1;
    const IfaceEvent* events = EventsOf(list);
    const u32 shown = im->header.v;
    for (u32 i = 0; events && i < list->count; i++) {
        const IfaceEvent* e = &events[i];
        u32 press = 0;
        if (e->type == kEventAllReady) {
            // The mask of ready players stands in for the key press and reaches the owner as
            // msg.arg.
            press = AllReady(im, e);
        } else if (e->type == IFACE_EVENT_A && StateManager_CurrState() == STATE_GAME_PLAY &&
                   GameSettings_GetCodeVariable(kCodeAutoPress, 0) != 0) {
            // During game play this setting fires the event without a key, even when the screen's
            // input is disabled.
            press = 1;
        } else {
            const s32 key = EventKey(e->type);
            // Tested for each event, so one that disables input also silences the key events after
            // it in the same list.
            if (key == INPUT_KEY_NONE || im->input == -2 || im->inputDisabled)
                continue;
            press = InterfaceManager_KeyPress(im, im->input, u8(key));
        }
        if (!press)
            continue;
        // Several events may answer the same key. They play in list order until one returns 0.
        if (!InterfaceManager_PlayEvent(im, obj, e, u16(press)) || !InterfaceManager_Holds(im, shown))
            return 0;
    }
    return 1;
}

void InterfaceManager_Backup_Key(Interface* im, const IfaceEvent* event, u8 flags)
{
    // A child has no step back of its own: the parent's history is used and the parent changes
    // screens.
    if (im->isChild && im->parent < IFACE_MAX_SLOTS && g_interface[im->parent].count)
        im = &g_interface[im->parent];
    s32 n = im->historyCount;
    if (event) {
        const IfaceEventDef* def = DataSpan_Word<IfaceEventDef>(event, event->def);
        // The id counts the steps, and 0 acts like 1. With 4 entries and id 3, n becomes 2, so
        // entry 1 opens and one entry stays in the history.
        if (def && def->id)
            n = n + 1 - s32(def->id);
        // Going back past the oldest entry closes all screens and returns to the title.
        if (n <= 0) {
            ReleaseToTitle();
            return;
        }
        im->flags = 0;
        if (def && def->sound)
            SoundSequence_Play(def->sound, nullptr);
    } else if (n <= 0) {
        ReleaseToTitle();
        return;
    }
    // Keeps the index below inside the twelve entries.
    if (n > s32(kHistory))
        n = kHistory;
    im->goBack = 1;
    im->next.v = im->history[n - 1];
    // The new count is also the index of the entry being opened, which ChangeScreen uses to find
    // the object that was selected there.
    im->historyCount = u8(n - 1);
    im->flags = flags;
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    // Has to follow the state change, as in StartLoadOut, so the shortened timer is the one that
    // counts.
    if (flags & 1)
        im->timer = 0;
}
