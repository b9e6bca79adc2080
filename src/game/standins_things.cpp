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

s32 Drone_Init(Thing* thing, void* params) { return InitHead(thing, params); }
s32 Drone_PreMove(Thing*) { return 1; }
void Drone_DynamicCollideImpact(Thing*, CollisionInfo*, s32, f32) {}
void Drone_DynamicRotation(Thing*, f32) {}
void Drone_GetCameraOrientationInfo(Thing* thing, u32 index, CameraInfo* out) { Thing_GetCameraOrientationInfo(thing, index, out); }



s32 Pod_Init(Thing* thing, void* params) { return InitHead(thing, params); }
void Pod_Release(Thing* thing) { Thing_Release(thing); }
s32 Pod_Move(Thing*) { return 1; }
void Pod_Draw(Thing*) {}

// Until the kinds test their own records: the record each kind is made from.
namespace {
bool In(u32 h, u32 start, u32 end) { return h >= start && h < end; }
} // namespace
s8 Pod_Invalidate(Thing* t, u32 s, u32 e) { return In(reinterpret_cast<Pod*>(t)->info, s, e); }
