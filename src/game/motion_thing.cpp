// motion_thing.cpp -- animated scenery: a thing that owns a motion state,
// plays its model, fires its events and keeps its slaves on their bones.
#include "components.h"
#include "math3d.h"
#include "motion.h"
#include "thing_manager.h"
#include "thing_ops.h"

namespace {
MotionThing* M(Thing* t) { return reinterpret_cast<MotionThing*>(t); }

Matrix4 Identity()
{
    Matrix4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}
const Matrix4 kIdentity = Identity();
} // namespace

s32 Motion_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    const auto* p = static_cast<const MotionParams*>(params);
    if (!p)
        return 1;
    MotionState& state = M(thing)->state;
    thing->quat = p->quat;
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->pos() = {p->pos.x, p->pos.y, p->pos.z, 1.0f};
    state.model = p->model;
    state.layer.blend = 0.0f;
    MotionState_Init(&state, 0);
    MotionState_BuildMatricesWorld(&thing->quat, &thing->pos(), &state);
    if (p->slaves)
        MotionState_InitAllSlavesNow(&state, p->slaves.get(), MOTION_EVENT_TAG);
    return 1;
}

s32 Motion_Move(Thing* thing)
{
    MotionState& state = M(thing)->state;
    MotionState_BuildMatricesWorld(&thing->quat, &thing->pos(), &state);
    // The bones are world matrices already: the identity fires the events and
    // moves the slaves at them without placing them by the thing a second time.
    MotionState_Heartbeat(&state, &kIdentity, &thing->vel);
    return 1;
}

void Motion_Draw(Thing* thing)
{
    MotionState& state = M(thing)->state;
    if (state.animMatrices)
        MotionState_Draw(&state);
    else
        MotionState_Draw2(&state, &thing->mtxRows, g_aMatStack);
}

void Motion_Release(Thing* thing)
{
    MotionState_Release(&M(thing)->state);
    Thing_Release(thing);
}

s8 Motion_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 model = M(thing)->state.model.v;
    return model >= start && model < end;
}
