// interface_slots.cpp -- what the game asks of an open screen by its slot
// number: its load state (with the objects and child screens that follow it),
// pad, owner callbacks, pause, offset, and how many screens are open. A slot
// number outside the 18, or one whose screen is gone, is ignored.
#include "component_watch.h"
#include "data_span.h"
#include "interface_manager.h"
#include "sound_sequence.h"

// Calls that take a slot number turn it into a screen through InterfaceManager_Slot, then write
// that one screen or hand it to a recursive helper that walks its objects and descends into child
// screens. The walks share two checks: InterfaceManager_Objects keeps the run inside the master
// object list, and InterfaceManager_ChildOf accepts a child only if it names the walked screen as
// its parent. Load state goes parent first, because a synced child reads its state back from its
// parent's slot.
u16 g_radarTextureIndex;

namespace {

// Children name their parent's slot, so a chain can be no longer than the slots.
constexpr u32 kMaxDepth = IFACE_MAX_SLOTS;

void SetInput(Interface* im, s32 input, u32 depth)
{
    im->input = input;
    im->hasInput = 1;
    // The fields are written before the depth test, so the deepest screen still gets its pad. The
    // limit also ends the walk if parent links form a loop.
    if (depth >= kMaxDepth)
        return;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++) {
        const IfaceObjectDef* def = InterfaceManager_ObjectDef(&objects[i]);
        // A child object of role 3 is passed over, so its screen and those reached through it keep
        // the pad they had.
        if (!def || (def->type != IFACE_DEF_CHILD && def->type != IFACE_DEF_CHILD_SYNC) || def->role == 3)
            continue;
        if (Interface* child = InterfaceManager_ChildOf(im, &objects[i]))
            SetInput(child, input, depth + 1);
    }
}

void Pause(Interface* im, u32 pause, u32 depth)
{
    im->paused = u8(pause);
    if (depth >= kMaxDepth)
        return;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    // Children are picked by the object's own kind here, not by definition type, and no role is
    // exempt.
    for (u32 i = 0; i < n; i++)
        if (objects[i].kind == IFACE_KIND_CHILD)
            if (Interface* child = InterfaceManager_ChildOf(im, &objects[i]))
                Pause(child, pause, depth + 1);
}

void SetLoadState(Interface* iface, u32 state, u32 depth)
{
    // A synced child ignores the state asked for and takes its parent's. If it already has that
    // state it returns with its timer and sound untouched, whereas an unsynced screen set to its
    // current state starts both again.
    if (iface->isChild && iface->syncParent && iface->parent < IFACE_MAX_SLOTS) {
        state = g_interface[iface->parent].state;
        if (state == iface->state)
            return;
    }
    iface->timer = 0;
    // -1 means no sequence is held; the old state's sound must stop before its number is
    // overwritten below.
    if (iface->stateSeq != -1) {
        SoundSequence_Stop(u32(iface->stateSeq));
        iface->stateSeq = -1;
    }
    u32 objectState;
    H32<SoundSeqInfo> sound;
    // Without a header the change still goes through, with a zero timer and no sound.
    const InterfaceHeader* header = DataSpan_Whole<InterfaceHeader>(iface->header);
    switch (state) {
    case IFACE_LOADING:
        objectState = IFACE_OBJ_LOADING_IN;
        iface->timer = header ? header->loadInTime : 0;
        sound = header ? header->loadInSound : H32<SoundSeqInfo>{};
        break;
    case IFACE_ENDING:
        objectState = IFACE_OBJ_LOADING_OUT;
        iface->timer = header ? header->loadOutTime : 0;
        sound = header ? header->loadOutSound : H32<SoundSeqInfo>{};
        break;
    case IFACE_ACTIVE:
        objectState = IFACE_OBJ_NORMAL;
        sound = header ? header->activeSound : H32<SoundSeqInfo>{};
        break;
    default:
        return;
    }
    // Must be stored before the loop: a synced child compares itself with this field and would
    // otherwise see the old state and return.
    iface->state = state;
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    for (u32 i = 0; i < n; i++) {
        InterfaceObject& obj = objects[i];
        InterfaceManager_SetObjectState(iface, &obj, objectState);
        if (obj.kind != IFACE_KIND_CHILD)
            continue;
        if (Interface* child = InterfaceManager_ChildOf(iface, &obj)) {
            if (child->syncParent && depth < kMaxDepth)
                SetLoadState(child, state, depth + 1);
            // Visibility follows the parent's object even for children that don't sync their
            // state.
            child->hidden = obj.hidden;
        }
    }
    // Comes after the loop, once each object has been given its normal state.
    if (state == IFACE_ACTIVE)
        if (const IfaceRecord* record = InterfaceManager_ObjectRecord(iface->selected.get()))
            InterfaceManager_SetObjectReactive(iface, 0, record->id);
    if (sound)
        iface->stateSeq = s32(SoundSequence_Play(sound.v, nullptr));
}

} // namespace

Interface* InterfaceManager_Slot(s32 index)
{
    // A nonzero object count is what marks a slot as open; the range tests come first so that the
    // array is never read outside its bounds.
    if (index < 0 || index >= s32(IFACE_MAX_SLOTS) || !g_interface[index].count)
        return nullptr;
    return &g_interface[index];
}

InterfaceObject* InterfaceManager_Objects(const Interface* im, u32* count)
{
    *count = 0;
    if (!im || !im->count || !im->objects)
        return nullptr;
    InterfaceObject* first = im->objects.get();
    // The start is turned into an index so the count can be cut at the list's end: a run of 10
    // starting 3 before the end yields 3.
    const ptrdiff_t at = first - g_MasterInterfaceObjectList;
    if (at < 0 || at >= ptrdiff_t(IFACE_MAX_OBJECTS))
        return nullptr;
    *count = im->count < IFACE_MAX_OBJECTS - u32(at) ? im->count : IFACE_MAX_OBJECTS - u32(at);
    return first;
}

Interface* InterfaceManager_ChildOf(const Interface* im, const InterfaceObject* obj)
{
    Interface* child = InterfaceManager_Slot(obj->child);
    // The object holds only a slot number, so a slot since taken by a screen with another parent
    // is refused here.
    if (!child || child == im || !child->isChild || child->parent != im->index)
        return nullptr;
    return child;
}

void InterfaceManager_SetLoadState(Interface* iface, u32 state)
{
    if (iface && iface->count)
        SetLoadState(iface, state, 0);
}

void InterfaceManager_EndInterface(s32 index)
{
    WatchCall("InterfaceManager_EndInterface");
    // This begins the load-out and leaves the slot's count alone, so the screen still counts as
    // open afterwards.
    InterfaceManager_SetLoadState(InterfaceManager_Slot(index), IFACE_ENDING);
}

u32 InterfaceManager_GetTotalActiveInterfaces()
{
    u32 n = 0;
    // Child screens and those still loading or ending are counted too.
    for (const Interface& im : g_interface)
        n += im.count != 0;
    return n;
}

void InterfaceManager_PauseAllInterface(s32 paused)
{
    WatchCall("InterfaceManager_PauseAllInterface");
    // No descent is needed, as children occupy slots of the same array; empty slots are written as
    // well.
    for (Interface& im : g_interface)
        im.paused = u8(paused);
}

void InterfaceManager_PauseInterface(s32 paused, s32 index)
{
    WatchCall("InterfaceManager_PauseInterface");
    if (Interface* im = InterfaceManager_Slot(index))
        Pause(im, u32(paused), 0);
}

void InterfaceManager_SetInput(s32 index, s32 input)
{
    WatchCall("InterfaceManager_SetInput");
    if (Interface* im = InterfaceManager_Slot(index))
        SetInput(im, input, 0);
}

void InterfaceManager_SetCallBackRoutine(s32 index, IfaceCallback owner)
{
    WatchCall("InterfaceManager_SetCallBackRoutine");
    if (Interface* im = InterfaceManager_Slot(index))
        im->callback = FnHandle(owner);
}

void InterfaceManager_SetInfoCallBackRoutine(s32 index, IfaceInfoCallback info)
{
    WatchCall("InterfaceManager_SetInfoCallBackRoutine");
    if (Interface* im = InterfaceManager_Slot(index))
        im->infoCallback = FnHandle(info);
}

void InterfaceManager_SetRadarBlip(u16 blip)
{
    WatchCall("InterfaceManager_SetRadarBlip");
    g_radarTextureIndex = blip;
}

void InterfaceManager_SetOffset(s32 index, f32 x, f32 y)
{
    if (Interface* im = InterfaceManager_Slot(index)) {
        im->offset.x = x;
        im->offset.y = y;
        // Set even for an offset of 0, 0; child screens are not touched.
        im->hasOffset = 1;
    }
}
