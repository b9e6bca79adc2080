// standins_things.cpp -- the thing kinds' operations and what the thing
// manager's frame asks of the collision tests, slaves and views: each stands
// in under its real name, with its slot's signature, until it exists.
#include "cara.h"
#include "components.h"
#include "thing_manager.h"
#include "math3d.h"
#include "thing_ops.h"
#include "component_watch.h"
#include "time_handler.h"

namespace {
s32 InitHead(Thing* thing, void* params) { return Thing_Init(thing, params); }
} // namespace

f32 AICarScript_HealthScale(u32) { return 1.0f; }

s32 Creature_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Creature_Release(Thing* thing) { Thing_Release(thing); }
s32 Creature_Move(Thing*) { return 1; }
void Creature_Draw(Thing*) {}
f32 Creature_GetMass(Thing*) { return 1.0f; }
void Creature_GetTargetPos(Thing* thing, Quaternion* out) { Thing_GetTargetPos(thing, out); }
void Creature_MotionStateInit(Creature*, s32 state, bool, bool) { WatchCall("Creature_MotionStateInit", {state}); }

// Until the kinds test their own records: the record each kind is made from.
namespace {
bool In(u32 h, u32 start, u32 end) { return h >= start && h < end; }
} // namespace
s8 Creature_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<Creature*>(t)->info, s, e); }
