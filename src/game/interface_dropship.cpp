// interface_dropship.cpp -- the interface manager's services to particular
// screens and to the world scripts: the drop-ship screen's child screens and
// camera object, the target arrow, the players' messages and the heads-up
// display mode.
#include "camera.h"
#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "interface_manager.h"
#include "nav.h"
#include "player.h"
#include "script_values.h"
#include "thing_manager.h"
#include "trigger.h"
#include "world.h"

// Gives scripts and the drop-ship screen control over interfaces, the target arrow, player
// messages and the heads-up display. The drop-ship calls find an interface by slot index, do
// nothing when the slot is empty, and then change its children, camera objects or load state;
// camera pulls and the ending also rewrite the id of the timeout event. The arrow keeps a handle
// to a position and caches the nearest nav point, a cache that is dropped when the target changes.
// An index of -1 means no nav point is known.
TargetArrow g_TargetArrow{{0}, {0}, {0}, {0}, -1, 0, 0};
// These hold the caller's pointers and not copies, so the text must stay alive for as long as a
// message may be read.
const char* g_playerMessage1;
const char* g_playerMessage2;
const char* g_playerMessage3;

namespace {

constexpr u8 kRoleCamera = 4;
constexpr u8 kRoleTurnTime = 5;
constexpr u16 kEndedId = 8, kPulledBackId = 9, kPulledForwardId = 10;
constexpr s32 kNavPointReuseMs = 300;

const IfaceObjectDef* DefOf(const InterfaceObject& o) { return InterfaceManager_ObjectDef(&o); }

// The drop-ship handler tells its moments apart by the id its timeout event reaches it with.
void SetTimeoutId(Interface* im, u16 id)
{
    const IfaceEvent* event = DataSpan_Whole<IfaceEvent>(im->timeoutEvent);
    // The id is written into the event's definition itself, so it stays in force until another
    // call replaces it.
    auto* def = const_cast<IfaceEventDef*>(event ? DataSpan_Word<IfaceEventDef>(event, event->def) : nullptr);
    if (def)
        def->id = id;
}

// The time of the object's first state record of `type`, or none.
bool StateValue(const IfaceObjectDef* def, u8 type, u32* value)
{
    // Zero records, or more than 256, count as having none; the caller's value is then left
    // untouched.
    const IfaceStateDef* states =
        def->numStates && def->numStates <= 256 ? DataSpan_Word<IfaceStateDef>(def, def->states, def->numStates) : nullptr;
    for (u32 i = 0; states && i < def->numStates; i++)
        if (states[i].type == type) {
            *value = states[i].value;
            return true;
        }
    return false;
}

// Every object is visited and the callback cannot stop the walk. The definition it receives may be
// null, so callbacks test it before use.
template <class Each> void ForEachObject(Interface* im, Each each)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(im, &n);
    for (u32 i = 0; i < n; i++)
        each(objects[i], DefOf(objects[i]));
}

void PullCamera(Interface* im, u8 state, u16 id)
{
    ForEachObject(im, [&](InterfaceObject& o, const IfaceObjectDef* def) {
        if (o.role != kRoleCamera)
            return;
        // The state doubles as the record type looked up below: pulling back uses
        // IFACE_OBJ_SELECTED, pulling forward IFACE_OBJ_PRESSED.
        InterfaceManager_SetObjectState(im, &o, state);
        if (state == IFACE_OBJ_PRESSED)
            o.hidden = 0;
        // The interface's timeout is taken from the camera's own state record, so a value of 1500
        // gives a timeout of 1500.0. Without such a record the old timeout stands.
        u32 value = 0;
        if (def && StateValue(def, state, &value))
            im->timeout = f32(value);
    });
    SetTimeoutId(im, id);
}

// A live thing of any pool that the word names, or null.
Thing* LiveThing(u32 h)
{
    // The word does not say which pool it belongs to, so each is tried in turn; a zero handle
    // skips the loop and gives null.
    for (u32 type = 0; h && type < THING_POOL_COUNT; type++)
        if (Thing* t = Tac_LiveThing(h, s32(type)))
            return t;
    return nullptr;
}

// The handle names the thing's own position, so a reader follows the thing as it moves without the
// target being set again.
u32 PositionOf(const Thing* t) { return t ? Port_PtrToHandle(&t->pos()) : 0; }

// Kept at file scope because the arrow stores a handle to it, which must outlive the call that
// sets it.
const Vector4 s_origin{0.0f, 0.0f, 0.0f, 1.0f};

} // namespace

s32 DropShip_IsChildInterfaceReady(s32 index)
{
    Interface* im = InterfaceManager_Slot(index);
    if (!im)
        return 0;
    // Readiness is assumed and then disproved, so a screen with no unpaused children is ready.
    s32 ready = 1;
    ForEachObject(im, [&](InterfaceObject& o, const IfaceObjectDef*) {
        const Interface* child = o.kind == IFACE_KIND_CHILD ? InterfaceManager_ChildOf(im, &o) : nullptr;
        if (!child || child->paused)
            return;
        // An ending child holds the screen up only while its timer is nonzero; with the timer at 0
        // it counts as done.
        if (child->state == IFACE_LOADING || (child->state == IFACE_ENDING && child->timer != 0))
            ready = 0;
    });
    return ready;
}

void DropShip_StartChildInterface(s32 index, s32 id)
{
    WatchCall("DropShip_StartChildInterface");
    Interface* im = InterfaceManager_Slot(index);
    if (!im)
        return;
    ForEachObject(im, [&](InterfaceObject& o, const IfaceObjectDef* def) {
        Interface* child = o.kind == IFACE_KIND_CHILD ? InterfaceManager_ChildOf(im, &o) : nullptr;
        if (!child)
            return;
        if (def && u32(def->id) == u32(id) && child->state != IFACE_LOADING) {
            child->paused = 0;
            InterfaceManager_SetLoadState(child, IFACE_LOADING);
        } else {
            // Children with other ids are parked: paused, so that the readiness check skips them,
            // and ACTIVE, so that a later start does not find them still LOADING.
            child->paused = 1;
            child->state = IFACE_ACTIVE;
        }
    });
}

void DropShip_EndChildInterface(s32 index, s32 id)
{
    WatchCall("DropShip_EndChildInterface");
    Interface* im = InterfaceManager_Slot(index);
    if (!im)
        return;
    ForEachObject(im, [&](InterfaceObject& o, const IfaceObjectDef* def) {
        Interface* child = o.kind == IFACE_KIND_CHILD ? InterfaceManager_ChildOf(im, &o) : nullptr;
        // A child already ending is left alone, so its ending does not begin again.
        if (child && def && u32(def->id) == u32(id) && child->state != IFACE_ENDING)
            InterfaceManager_SetLoadState(child, IFACE_ENDING);
    });
}

void DropShip_PullCameraBack(s32 index)
{
    WatchCall("DropShip_PullCameraBack");
    if (Interface* im = InterfaceManager_Slot(index))
        PullCamera(im, IFACE_OBJ_SELECTED, kPulledBackId);
}

void DropShip_PullCameraForward(s32 index)
{
    WatchCall("DropShip_PullCameraForward");
    Interface* im = InterfaceManager_Slot(index);
    if (!im)
        return;
    // The interface is set ACTIVE only after the camera has its new state, timeout and event id.
    PullCamera(im, IFACE_OBJ_PRESSED, kPulledForwardId);
    im->state = IFACE_ACTIVE;
}

f32 DropShip_GetLRTime(s32 index)
{
    Interface* im = InterfaceManager_Slot(index);
    f32 time = 0.0f;
    bool found = false;
    if (im)
        ForEachObject(im, [&](InterfaceObject& o, const IfaceObjectDef* def) {
            // The time is stored as the object's id: an id of 750 returns 750.0. The flag makes
            // the first match win, since the walk cannot be cut short; with no match the result is
            // 0.
            if (!found && o.role == kRoleTurnTime && def) {
                time = f32(def->id);
                found = true;
            }
        });
    return time;
}

void DropShip_EndInterface(s32 index)
{
    WatchCall("DropShip_EndInterface");
    Interface* im = InterfaceManager_Slot(index);
    if (!im)
        return;
    // Done before the state test, so the timeout event carries the ended id even when the
    // interface was already ending.
    SetTimeoutId(im, kEndedId);
    if (im->state == IFACE_ENDING)
        return;
    InterfaceManager_SetLoadState(im, IFACE_ENDING);
    // A move with zero elapsed time follows at once, so the new state is handled here and not left
    // for the next regular move.
    InterfaceManager_MoveInterface(im, 0.0f);
}

// ---------------------------------------------------------------------------
// The target arrow.

s32 ActionTargetArrowSetTarget(u32* data)
{
    WatchCall("ActionTargetArrowSetTarget");
    if (!data)
        return 0;
    // Cleared for every kind of target; only an item, kind 3, sets it again.
    g_TargetArrow.trackedThing = {};
    // An unknown kind, a bad record or a dead thing leaves this at 0, which takes the arrow's
    // position away. The call still returns 1; only null data returns 0.
    u32 position = 0;
    switch (data[0]) {
    case 1:
        if (const TileCar* tile = Script_TileCar(data[1]))
            position = PositionOf(Tac_LiveThing(tile->car.v, THING_CAR));
        break;
    case 2:
        if (const QuadInstance* in = Tac_Record<QuadInstance>(data[1]))
            position = PositionOf(LiveThing(in->thing.v));
        break;
    case 3:
        if (const QuadItem* item = Tac_Record<QuadItem>(data[1]))
            if (Thing* t = Tac_LiveThing(item->thing.v, THING_ITEM)) {
                g_TargetArrow.trackedThing = H32<Thing>::From(t);
                position = PositionOf(t);
            }
        break;
    case 4:
        if (const TilePath* path = Tac_Record<TilePath>(data[1])) {
            const Thing* t = LiveThing(path->thing.v);
            // A path that exists but has no live thing points at the origin; a path that cannot be
            // found gives no position at all.
            position = t ? PositionOf(t) : Port_PtrToHandle(&s_origin);
        }
        break;
    case 6:
        // Here the word is itself the handle of a vector, so it is stored as it stands once the
        // record is found.
        if (Tac_Record<Vector4>(data[1]))
            position = data[1];
        break;
    default: break;
    }
    // Setting the same target again keeps the cached nav point and the previous way point; only a
    // real change discards them.
    if (position != g_TargetArrow.position.v) {
        g_TargetArrow.position.v = position;
        g_TargetArrow.nearestNavPoint = -1;
        g_TargetArrow.prevWayPoint = {};
    }
    return 1;
}

s32 InterfaceManager_GetTargetArrowNearestNavPoint()
{
    // The cached index is returned only while it is known and its timer is above zero; otherwise
    // the search runs again.
    if (g_TargetArrow.nearestNavPoint != -1 && g_TargetArrow.navPointTimer > 0)
        return g_TargetArrow.nearestNavPoint;
    const Vector4* at = g_TargetArrow.position ? DataSpan_At<Vector4>(DataSpan{}, g_TargetArrow.position, 1) : nullptr;
    // Without a position there is nothing to search from: the last answer stands.
    if (!at)
        return g_TargetArrow.nearestNavPoint;
    // The last index goes into the search along with the position, and the timer then starts over
    // at 300.
    g_TargetArrow.nearestNavPoint = NavHolder_FindIndexOfNearestNavPoint(&at->x, g_TargetArrow.nearestNavPoint);
    g_TargetArrow.navPointTimer = kNavPointReuseMs;
    return g_TargetArrow.nearestNavPoint;
}

// Restores the starting values; with the index at -1, the next query that has a position must
// search.
void InterfaceManager_ClearTargetArrow() { g_TargetArrow = TargetArrow{{0}, {0}, {0}, {0}, -1, 0, 0}; }

// ---------------------------------------------------------------------------
// Player messages and the display mode.

void InterfaceManager_SetPlayerMessage(const char* text, u32 slot)
{
    WatchCall("InterfaceManager_SetPlayerMessage", {slot}, text);
    // Slots 0 to 2 pick the message; any other number changes nothing.
    switch (slot) {
    case 0: g_playerMessage1 = text; break;
    case 1: g_playerMessage2 = text; break;
    case 2: g_playerMessage3 = text; break;
    default: break;
    }
}

s32 ActionHUDChangeMode(u32* data)
{
    if (!data)
        return 0;
    WatchCall("ActionHUDChangeMode", {data[1]});
    // Players are reached through their cameras, so one without a camera keeps the display as it
    // is.
    for (u32 i = 0; i < CameraManager_GetNumCameras(); i++) {
        const Camera* camera = CameraManager_GetCameraByIndex(i);
        Player* player = camera ? camera->player.get() : nullptr;
        if (!player)
            continue;
        // Mode 1 brings the player's interface back; every other value releases it.
        if (data[1] == 1) {
            Player_RefreshInterface(player);
        } else {
            InterfaceManager_ReleaseInterface(player->interfaceIndex);
            // The index no longer names an interface of this player once it is released, so it is
            // set to -1.
            player->interfaceIndex = -1;
        }
    }
    return 1;
}
