// interface_actions.cpp -- the conditions that show or hide a screen's
// objects (or load its child screens in and out), and the action lists that
// change object states, code variables and screen variables.
#include "component_watch.h"
#include "data_span.h"
#include "game_settings.h"
#include "interface_manager.h"
#include "player.h"
#include "services.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "trigger.h"
#include "world.h"

namespace {

// Weighs an object's condition list against its screen's variables, the game settings and the
// owner's vehicle, then turns the verdict into the object's hidden flag or into a load state for a
// child screen. Loading a child in checks that child's objects too, so one check can run down a
// tree of screens. Action lists run front to back and write to the same variables the conditions
// read. A state change may lead back into the action runner, which is why all screens share one
// nesting counter.
constexpr u32 kTransmissionFlag = 0x80;
// Entry actions of a state may change states whose entry actions run in turn.
constexpr u32 kMaxNesting = 8;
// State changes started by StateAction that have not returned yet, across all screens.
u32 s_nesting;
bool s_nestingLogged;

const CarA* OwnerCar(const Interface* im)
{
    const Player* owner = im->owner.get();
    Thing* vehicle = owner ? Tac_LiveThing(owner->vehicle.v, THING_CAR) : nullptr;
    return vehicle ? reinterpret_cast<const CarA*>(vehicle) : nullptr;
}

// Looser than OwnerCar: a non-zero vehicle handle is enough, whatever it names.
bool OwnerHasVehicle(const Interface* im)
{
    const Player* owner = im->owner.get();
    return owner && owner->vehicle;
}

// Adds up the counts of the car's start slaves: records with 2, 0 and 4 give 6. A car without info
// or records gives 0.
s32 StartSlaveCount(const CarA* car)
{
    const CarAInfo* info = DataSpan_At<CarAInfo>(DataSpan{}, car->vehicleIface, 1);
    const CarAStartSlave* slaves =
        info && info->numStartSlaves ? DataSpan_Word<CarAStartSlave>(info, info->startSlaves, info->numStartSlaves)
                                     : nullptr;
    s64 sum = 0;
    for (u32 i = 0; slaves && i < info->numStartSlaves; i++)
        sum += slaves[i].count;
    return s32(sum);
}

// The operand is resolved through the screen first, so the settings receive a plain number; a
// missing operand counts as 0.
s32 CodeOperand(const Interface* im, const IfaceCodeVar* code, u32 id)
{
    const IfaceVarValue* arg = DataSpan_Word<IfaceVarValue>(code, code->arg);
    return s32(GameSettings_GetCodeVariable(s32(id), u32(InterfaceManager_VarValue(im, arg))));
}

// A condition whose operand record can't be resolved fails, while an unknown type holds.
bool Holds(const Interface* im, const IfaceCondition& c)
{
    switch (c.type) {
    case 0: return true;
    case 1: {
        const IfaceVarValue* v = DataSpan_Word<IfaceVarValue>(&c, c.data);
        if (!v)
            return false;
        // One extra hop when isVar is set: with value 2 and variable 2 holding 5, it is variable 5
        // that gets compared. An index past the screen's variables reads as 0.
        const u32 k = v->isVar ? u32(InterfaceManager_GetVar(im, v->value)) : v->value;
        return InterfaceManager_GetVar(im, k) == c.value;
    }
    case 2: {
        const IfaceCodeVar* code = DataSpan_Word<IfaceCodeVar>(&c, c.data);
        return code && CodeOperand(im, code, code->id) == c.value;
    }
    case 3: {
        const CarA* car = OwnerCar(im);
        return car && (car->transmissionFlags & kTransmissionFlag);
    }
    case 4: {
        const CarA* car = OwnerCar(im);
        return car && StartSlaveCount(car) == c.value;
    }
    // Also holds when the screen has no owner at all.
    case 5: return !OwnerHasVehicle(im);
    default: return true;
    }
}

// IFACE_ENDING stands for "out" here. Only a change of direction acts, so repeated checks with the
// same verdict don't restart the child's loading.
void SteerChild(Interface* iface, InterfaceObject* obj, bool shown)
{
    Interface* child = InterfaceManager_ChildOf(iface, obj);
    if (!child || GameSettings_GetGameType() == 1)
        return;
    if (shown) {
        if (child->state != IFACE_ENDING)
            return;
        InterfaceManager_SetLoadState(child, IFACE_LOADING);
        // Variables come before the conditions below, which compare against them.
        InterfaceManager_ReadVariables(child);
        u32 n = 0;
        InterfaceObject* objects = InterfaceManager_Objects(child, &n);
        for (u32 i = 0; i < n; i++)
            InterfaceManager_CheckConditions(child, &objects[i]);
    } else if (child->state != IFACE_ENDING) {
        InterfaceManager_SetLoadState(child, IFACE_ENDING);
    }
}

// States 0 to 3 go to the object's state machine, 4 shows it and 5 hides it. The object is an
// index into the running screen's own objects.
void StateAction(Interface* iface, const IfaceStateAction* a)
{
    u32 n = 0;
    InterfaceObject* objects = InterfaceManager_Objects(iface, &n);
    if (!a || a->object >= n || a->state > 5)
        return;
    InterfaceObject* obj = &objects[a->object];
    if (a->state == 4) {
        // An object already showing is left alone, so its key tracks keep running.
        if (obj->hidden) {
            obj->hidden = 0;
            InterfaceManager_RestartObject(obj);
        }
        return;
    }
    if (a->state == 5) {
        obj->hidden = 1;
        return;
    }
    // Eight changes may be in progress at once; a ninth finds the counter at 8 and is dropped.
    if (s_nesting >= kMaxNesting) {
        if (!s_nestingLogged)
            Port_Log("interface actions: state changes nest deeper than %u; the deeper ones are skipped", kMaxNesting);
        s_nestingLogged = true;
        return;
    }
    s_nesting++;
    InterfaceManager_SetObjectState(iface, obj, a->state);
    s_nesting--;
}

} // namespace

void InterfaceManager_CheckConditions(Interface* iface, InterfaceObject* obj)
{
    if (!iface || !obj || !obj->stateAnim)
        return;
    const IfaceObjectDef* def = InterfaceManager_ObjectDef(obj);
    const IfaceConditionList* list = def && def->conditions ? DataSpan_Word<IfaceConditionList>(def, def->conditions) : nullptr;
    if (!list)
        return;
    const IfaceCondition* conds = list->count ? DataSpan_Word<IfaceCondition>(list, list->conds, list->count) : nullptr;
    const u32 count = conds ? list->count : 0;
    // Types 0 and 1 need all conditions; the others need just one. With no conditions, "all" gives
    // true and "any" false, so an empty type 1 list shows the object and an empty type 0 list
    // hides it.
    const bool all = list->type <= 1;
    // All: the walk ends at the first condition that fails; any: at the first that holds.
    bool result = all;
    for (u32 i = 0; i < count; i++)
        if (Holds(iface, conds[i]) != all) {
            result = !all;
            break;
        }
    bool shown;
    switch (list->type) {
    case 0: shown = !result; break;
    case 1:
    case 2: shown = result; break;
    default: shown = !result; break;
    }
    if (obj->kind == IFACE_KIND_CHILD) {
        SteerChild(iface, obj, shown);
        return;
    }
    const u8 hidden = shown ? 0 : 1;
    // Tracks restart only when visibility flips; otherwise each check would put the animation back
    // to its start.
    if (obj->hidden != hidden) {
        obj->hidden = hidden;
        InterfaceManager_RestartObject(obj);
    }
}

void InterfaceManager_ExecuteActions(Interface* iface, const IfaceActionList* list)
{
    WatchCall("InterfaceManager_ExecuteActions", {s64(list ? list->count : 0)});
    if (!iface || !list || !list->count)
        return;
    const IfaceAction* actions = DataSpan_Word<IfaceAction>(list, list->actions, list->count);
    for (u32 i = 0; actions && i < list->count; i++) {
        const IfaceAction& a = actions[i];
        switch (a.type) {
        case 1: StateAction(iface, DataSpan_Word<IfaceStateAction>(&a, a.data)); break;
        case 2: {
            const IfaceCodeAction* c = DataSpan_Word<IfaceCodeAction>(&a, a.data);
            const IfaceCodeVar* code = c ? DataSpan_Word<IfaceCodeVar>(c, c->code) : nullptr;
            // Leaves the switch only; the remaining actions still run.
            if (!code)
                break;
            const s32 arg = InterfaceManager_VarValue(iface, DataSpan_Word<IfaceVarValue>(code, code->arg));
            const s32 v = InterfaceManager_VarValue(iface, DataSpan_Word<IfaceVarValue>(c, c->value));
            GameSettings_SetCodeVariable(s32(code->id), u32(arg), u32(v));
            break;
        }
        case 3: {
            const IfaceVarValue* v = DataSpan_Word<IfaceVarValue>(&a, a.data);
            // `var` is the target and value with isVar the source: var 3, value 1 and isVar set
            // copies variable 1 into variable 3. Later actions in the list see the new value.
            if (v && v->var < iface->numVars)
                iface->vars[v->var] = InterfaceManager_VarValue(iface, v);
            break;
        }
        default: break;
        }
    }
}

// Leaves texAnim and charAnim as they are, unlike the full reset in InterfaceManager_AddObject.
void InterfaceManager_RestartObject(InterfaceObject* obj)
{
    obj->color.reset = obj->scale.reset = obj->pos.reset = obj->rot.reset = 1;
    obj->uv.reset = obj->visible.reset = obj->textSize.reset = obj->textScale.reset = 1;
    obj->refresh = 1;
}
