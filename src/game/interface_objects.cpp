// interface_objects.cpp -- the shared list of interface objects, the runs of
// it that open screens hold, and what an object shows: its state animation,
// its text, and the thing linked to it.
#include <cstring>

#include "data_span.h"
#include "interface_manager.h"
#include "sound_sequence.h"

// Screens hold consecutive runs of this list, each described by one record in g_objectAllocations.
// New runs are added at the top, at g_numInterfaceObjectsAllocated, so the runs in use stay in
// order of their start.
InterfaceObject g_MasterInterfaceObjectList[IFACE_MAX_OBJECTS];
IfaceObjectAlloc g_objectAllocations[IFACE_MAX_ALLOCS];
u32 g_numInterfaceObjectAllocations;
u32 g_numInterfaceObjectsAllocated;

namespace {

bool FreeOrEmpty(const IfaceObjectAlloc& a) { return a.free || a.count == 0; }

// Free runs take in the free and empty records after them, so that neighbours
// given back one by one can serve a larger request.
void MergeFreeRuns()
{
    // Absorbed records are blanked in place, not removed, so the records behind them keep their
    // index. Free 4, blank, free 3, used becomes free 7, blank, blank, used.
    const u32 n = g_numInterfaceObjectAllocations;
    for (u32 i = 0; i + 1 < n; i++) {
        IfaceObjectAlloc& a = g_objectAllocations[i];
        if (!a.free)
            continue;
        u32 j = i + 1;
        for (; j < n && FreeOrEmpty(g_objectAllocations[j]); j++) {
            a.count += g_objectAllocations[j].count;
            g_objectAllocations[j] = IfaceObjectAlloc{};
        }
        // Continues behind the records just absorbed; the loop's own step moves on to the one that
        // stopped the run.
        i = j - 1;
    }
}

InterfaceObject* HandOut(u32 start)
{
    InterfaceObject* first = &g_MasterInterfaceObjectList[start];
    // The key for giving the run back is its start in the master list, not the index of its
    // record.
    first->allocIndex = start;
    return first;
}

} // namespace

// Takes the first free run that is large enough, else a new run at the top, and returns null when
// neither fits. Apart from the first object's allocIndex the objects are not written, so they hold
// whatever their last user left.
InterfaceObject* InterfaceManager_GetInterfaceObjects(u32 num)
{
    MergeFreeRuns();
    const u32 n = g_numInterfaceObjectAllocations;
    for (u32 i = 0; i < n; i++) {
        IfaceObjectAlloc& a = g_objectAllocations[i];
        if (!a.free || a.count < num)
            continue;
        a.free = 0;
        // Splitting needs a record for the rest. After the merge a free or empty neighbour holds
        // no objects, so it can be overwritten: 4 taken from a free run of 10 at 20 leaves 6 free
        // at 24. If the next record is in use, the caller gets the whole run and the record keeps
        // the larger count.
        if (i + 1 < n && FreeOrEmpty(g_objectAllocations[i + 1])) {
            g_objectAllocations[i + 1] = IfaceObjectAlloc{a.start + num, a.count - num, 1};
            a.count = num;
        }
        return HandOut(a.start);
    }
    // The sums are made in 64 bits so that a huge num cannot wrap round and pass the limits.
    if (n >= IFACE_MAX_ALLOCS || u64(num) + n > 500 || u64(g_numInterfaceObjectsAllocated) + num > IFACE_MAX_OBJECTS)
        return nullptr;
    const u32 start = g_numInterfaceObjectsAllocated;
    g_objectAllocations[n] = IfaceObjectAlloc{start, num, 0};
    g_numInterfaceObjectAllocations = n + 1;
    g_numInterfaceObjectsAllocated += num;
    return HandOut(start);
}

// Gives back a run by its first object, the pointer InterfaceManager_GetInterfaceObjects returned.
// A run with others in use above it is only marked free; the topmost one also lowers the top of
// the list.
void InterfaceManager_ReturnInterfaceObjects(InterfaceObject* first)
{
    if (!first)
        return;
    const u32 start = first->allocIndex;
    // No run starts at this value, so giving the same run back twice finds nothing the second
    // time.
    first->allocIndex = u32(-1);
    u32 i = g_numInterfaceObjectAllocations;
    // Blanked records have start 0 and would match a run at the head of the list, so free and
    // empty ones are passed over.
    while (i > 0 && !(g_objectAllocations[i - 1].start == start && !FreeOrEmpty(g_objectAllocations[i - 1])))
        i--;
    if (i == 0)
        return;
    IfaceObjectAlloc& a = g_objectAllocations[i - 1];
    for (u32 k = i; k < g_numInterfaceObjectAllocations; k++)
        if (!FreeOrEmpty(g_objectAllocations[k])) {
            a.free = 1;
            return;
        }
    // The last run in use: it and the free runs about it leave the top.
    g_numInterfaceObjectsAllocated = a.start;
    for (u32 k = i - 1; k < g_numInterfaceObjectAllocations; k++)
        g_objectAllocations[k] = IfaceObjectAlloc{};
    g_numInterfaceObjectAllocations = i - 1;
    // Free runs now at the top go as well. With 0-3 in use, 4-9 free and 10-12 just returned, the
    // top drops to 10 and then to 4, leaving one record.
    while (g_numInterfaceObjectAllocations > 0) {
        IfaceObjectAlloc& below = g_objectAllocations[g_numInterfaceObjectAllocations - 1];
        if (!FreeOrEmpty(below))
            break;
        // An empty record has no start worth reading, so only a run with objects moves the top.
        if (below.count)
            g_numInterfaceObjectsAllocated = below.start;
        below = IfaceObjectAlloc{};
        g_numInterfaceObjectAllocations--;
    }
}

// ---------------------------------------------------------------------------
// Object states, texts, references and links.

namespace {

const IfaceObjectDef* Def(const InterfaceObject* obj) { return InterfaceManager_ObjectDef(obj); }

const IfaceRecord* RecordOf(const IfaceObjectDef* def)
{
    return def ? DataSpan_Word<IfaceRecord>(def, def->record) : nullptr;
}

const IfaceStateDef* States(const IfaceObjectDef* def)
{
    return def ? DataSpan_Word<IfaceStateDef>(def, def->states, def->numStates) : nullptr;
}

// The definition's first state record of each type is what a state change plays.
void RebuildStateIndex(const IfaceObjectDef* def)
{
    if (!def)
        return;
    // The index lives in the definition, so it is shared by the objects that use that definition.
    // SetObjectState rebuilds it before StateRecord reads it; -1 marks a type without a record.
    s32* index = const_cast<IfaceObjectDef*>(def)->stateIndex;
    for (u32 t = 0; t < 6; t++)
        index[t] = -1;
    if (const IfaceStateDef* states = States(def))
        for (u32 i = 0; i < def->numStates; i++)
            if (states[i].type < 6 && index[states[i].type] < 0)
                index[states[i].type] = s32(i);
}

const IfaceStateDef* StateRecord(const IfaceObjectDef* def, u32 state)
{
    if (!def || state >= 6 || def->stateIndex[state] < 0)
        return nullptr;
    const IfaceStateDef* states = States(def);
    // The index is checked against numStates again, since it is read back from the definition's
    // own memory.
    return states && u32(def->stateIndex[state]) < def->numStates ? &states[def->stateIndex[state]] : nullptr;
}

const IfaceEvent* Events(const IfaceRecord* record)
{
    return record ? DataSpan_Word<IfaceEvent>(record, record->events.events, record->events.count) : nullptr;
}

// A selectable object's record events wait for the first delay that is set.
void StartRecordTimer(InterfaceObject* obj, const IfaceRecord* record)
{
    if (!record) {
        obj->timer = 0;
        obj->animDone = 1;
        return;
    }
    obj->animDone = 0;
    obj->timer = 0;
    if (const IfaceEvent* events = Events(record))
        for (u32 i = 0; i < record->events.count && !obj->timer; i++)
            obj->timer = events[i].delay;
}

// Leaves obj->state alone, so an object can be in a state it has no record for and still be hidden
// by it.
void Hide(InterfaceObject* obj)
{
    obj->hidden = 1;
    obj->refresh = 0;
    obj->stateAnim = {};
}

// The text fields both text setters start from; a program string leaves the scale track running.
const IfaceText* ClearText(InterfaceObject* obj, bool resetScale)
{
    const IfaceText* text = DataSpan_Whole<IfaceText>(obj->data);
    const IfaceFont* font = text ? DataSpan_Word<IfaceFont>(text, text->font) : nullptr;
    obj->refresh = 1;
    obj->color.reset = obj->pos.reset = obj->textSize.reset = obj->textScale.reset = 1;
    if (resetScale)
        obj->scale.reset = 1;
    obj->textShown = 0;
    // A font with a type delay makes the text appear bit by bit: textShown stays 0 here and
    // ShowTyped does not raise it.
    obj->typeTimer = font ? font->typeDelay : 0;
    obj->text[0] = 0;
    obj->textLen = 0;
    obj->paragraph = 0;
    obj->string = {};
    obj->strings = {};
    return text;
}

// The length of the zero-terminated string at `p`, which must end inside the block holding it; -1 otherwise.
s32 ScriptStringLength(const char* p)
{
    const size_t room = DataSpan_Room(p, 0xFFFF);
    const size_t len = strnlen(p, room < 0xFFFF ? room : 0xFFFF);
    // A length equal to the room means no terminator was found. The second test keeps the result
    // within the 16 bits of textLen.
    return len < room && len < 0xFFFF ? s32(len) : -1;
}

// Needs typeTimer from ClearText and the new textLen, so it comes last in both setters.
void ShowTyped(InterfaceObject* obj)
{
    if (obj->typeTimer == 0)
        obj->textShown = obj->textLen;
}

} // namespace

const IfaceObjectDef* InterfaceManager_ObjectDef(const InterfaceObject* obj)
{
    return obj ? DataSpan_Whole<IfaceObjectDef>(obj->def) : nullptr;
}

const IfaceRecord* InterfaceManager_ObjectRecord(const InterfaceObject* obj) { return RecordOf(Def(obj)); }

// Enters a state: drops what the old state held, picks the new state's record and starts its
// animation, sound and actions. A missing record falls back from pressed to selected to normal to
// off, and off without a record hides the object. The inner call has then done the closing steps,
// so the outer one returns instead of breaking.
void InterfaceManager_SetObjectState(Interface* iface, InterfaceObject* obj, u32 state)
{
    if (!obj)
        return;
    obj->hidden = 0;
    obj->state = u8(state);
    const IfaceObjectDef* def = Def(obj);
    RebuildStateIndex(def);
    // -1 means that no sound is running. This stop and the release below happen for every state,
    // the hidden one included.
    if (obj->stateSound != -1) {
        SoundSequence_Stop(u32(obj->stateSound));
        obj->stateSound = -1;
    }
    if (obj->thing) {
        Thing_ReleaseOp(Port_Resolve<Thing>(obj->thing));
        obj->thing = 0;
        // With this cleared, the next draw of an effect or emitter object creates its thing anew.
        obj->thingCreated = 0;
    }
    const IfaceStateDef* rec = StateRecord(def, state);
    const IfaceRecord* record = RecordOf(def);
    const IfaceStateAnim* anim = rec ? DataSpan_Word<IfaceStateAnim>(rec, rec->anim) : nullptr;
    switch (state) {
    case IFACE_OBJ_HIDDEN:
        obj->hidden = 1;
        obj->animDone = 1;
        obj->refresh = 0;
        obj->timer = 0;
        obj->stateAnim = {};
        return;
    case IFACE_OBJ_NORMAL:
        if (!rec) {
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_OFF);
            // The object looks like the off state but still counts as normal for code that
            // compares obj->state.
            obj->state = IFACE_OBJ_NORMAL;
            return;
        }
        [[fallthrough]];
    case IFACE_OBJ_OFF:
    case IFACE_OBJ_LOADING_IN:
    case IFACE_OBJ_LOADING_OUT:
        if (!rec) {
            Hide(obj);
            return;
        }
        obj->stateAnim = anim ? rec->anim : H32<IfaceStateAnim>{};
        obj->timer = 0;
        obj->animDone = 1;
        break;
    case IFACE_OBJ_SELECTED:
        if (!rec) {
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_NORMAL);
            // The normal state has just set the timer to 0 and animDone to 1, so the wait for the
            // record's events is started again here.
            StartRecordTimer(obj, record);
            obj->refresh = 0;
            return;
        }
        obj->stateAnim = anim ? rec->anim : H32<IfaceStateAnim>{};
        StartRecordTimer(obj, record);
        break;
    case IFACE_OBJ_PRESSED:
        if (!rec) {
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_SELECTED);
            obj->refresh = 0;
            return;
        }
        obj->stateAnim = anim ? rec->anim : H32<IfaceStateAnim>{};
        if (iface) {
            iface->state = IFACE_PRESSED;
            // The screen stays pressed for as long as the state record says; iface may be null,
            // and then only the object changes.
            iface->timer = rec->value;
        }
        if (record) {
            const IfaceEvent* events = Events(record);
            obj->animDone = 0;
            // Unlike selection, a press takes the first event's delay even when it is 0.
            obj->timer = events && record->events.count ? events[0].delay : 0;
        } else {
            obj->timer = 0;
            obj->animDone = 1;
        }
        // A press with no duration has nothing to show, so the object disappears at once.
        if (iface && iface->timer == 0)
            obj->hidden = 1;
        break;
    default:
        break;
    }
    if (anim) {
        // The sound's number is kept so that the next state change can stop it.
        if (anim->sound)
            obj->stateSound = s32(SoundSequence_Play(anim->sound, nullptr));
        InterfaceManager_ExecuteActions(iface, &anim->actions);
    }
    InterfaceManager_RestartObject(obj);
    InterfaceManager_CheckConditions(iface, obj);
    InterfaceManager_MoveObject(iface, obj, nullptr, 0.0f);
}

// Shows a string of the script data through its cell, a word that holds the string's handle. The
// result is 0 only when there is no object or no ref. A cell or string that fails to resolve still
// gives 1, with the old text cleared and the cell kept in obj->strings.
s32 InterfaceManager_SetObjectText(InterfaceObject* obj, u32 ref)
{
    if (!obj || !ref)
        return 0;
    const IfaceText* text = ClearText(obj, true);
    obj->strings.v = ref;
    const u32* cell = DataSpan_Word<u32>(text, ref);
    const char* str = cell ? DataSpan_Word<char>(cell, *cell) : nullptr;
    const s32 len = str ? ScriptStringLength(str) : -1;
    if (len < 0)
        return 1;
    // The string is referred to in place, not copied into obj->text; DrawText takes this handle
    // first.
    obj->string.v = *cell;
    obj->textLen = u16(len);
    ShowTyped(obj);
    if (text && text->paragraph)
        obj->paragraph = 1;
    return 1;
}

// Copies the string into the object, cut to its buffer. str must not point into obj->text, as
// ClearText empties that before the copy. A null str just clears the text.
void InterfaceManager_SetObjectString(InterfaceObject* obj, const char* str)
{
    if (!obj)
        return;
    ClearText(obj, false);
    if (!str)
        return;
    const size_t len = strnlen(str, sizeof(obj->text) - 1);
    std::memcpy(obj->text, str, len);
    obj->text[len] = 0;
    obj->textLen = u16(len);
    ShowTyped(obj);
}

void InterfaceManager_SetObjectReference(Interface* iface, u32 id, u32 state)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject* obj = &objects[i];
        const IfaceRecord* record = RecordOf(Def(obj));
        if (!record || record->id != id) {
            // Set directly, without the sound stop, release and actions of SetObjectState.
            obj->state = IFACE_OBJ_OFF;
            obj->hidden = 1;
            continue;
        }
        // An object already in the state is left running rather than started over.
        if (obj->state == state)
            continue;
        InterfaceManager_SetObjectState(iface, obj, state);
        // The cell is passed by value, so it survives the clearing inside the setter, and the text
        // starts again from its beginning.
        if (obj->kind == IFACE_KIND_TEXT && obj->strings)
            InterfaceManager_SetObjectText(obj, obj->strings.v);
    }
}

void InterfaceManager_SetObjectReactive(Interface* iface, u32 onId, u32 offId)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject* obj = &objects[i];
        const IfaceObjectDef* def = Def(obj);
        const IfaceRecord* record = RecordOf(def);
        if (!def || !def->active || !obj->stateAnim || !record)
            continue;
        // Objects with onId go to normal and those with offId to selected. When both ids are
        // equal, normal wins.
        if (record->id == onId)
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_NORMAL);
        else if (record->id == offId)
            InterfaceManager_SetObjectState(iface, obj, IFACE_OBJ_SELECTED);
    }
}

void InterfaceManager_LinkThingToObject(s32 index, u32 id, Thing* thing)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(InterfaceManager_Slot(index), &n);
    for (u32 i = 0; i < n; i++) {
        const IfaceObjectDef* def = Def(&objects[i]);
        // There is no break, so several objects with the same link id all get the thing.
        // RenderObject then draws it through DrawLinked.
        if (def && def->linkId == id)
            objects[i].car = Port_PtrToHandle(thing);
    }
}
