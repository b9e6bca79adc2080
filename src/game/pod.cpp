// pod.cpp -- the drop pod: an animated container on a car that plays its
// model, holds its outro, and on release throws the creatures it carries from
// spawn volumes out at its drop point, scoring each drop for the car's player.
#include "pod.h"

#include <cmath>
#include <cstring>

#include "ai.h"
#include "cara.h"
#include "collision_vec.h"
#include "component_watch.h"
#include "creature.h"
#include "components.h"
#include "data_span.h"
#include "geometry.h"
#include "math3d.h"
#include "motion.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "trigger.h"

namespace {

Pod* P(Thing* t) { return reinterpret_cast<Pod*>(t); }

constexpr u32 kDropCounters = 8;
constexpr s32 kThrownState = 15;
// Drop types 0 to 6 count their counter down, type 7 counts up, and higher types touch no counter.
constexpr u8 kCountUpType = 7;

// The w of 1 going in makes the thing's position count, not just its rotation. It is set to 1
// again on the way out.
Vector4 ToWorld(const Thing* t, const Vector4& local)
{
    Vector4 in{local.x, local.y, local.z, 1.0f}, out;
    XformVec(&t->mtxRows, &in, &out);
    out.w = 1.0f;
    return out;
}

// The phase word is resolved against the model that holds it; null means the model lacks that
// phase.
const MotionRange* Phase(const MotionAnim* m, u32 i) { return DataSpan_Word<MotionRange>(m, m->phases[i]); }

// A creature whose mind is a creature player that came from a spawn volume.
bool IsVolumeCreature(const Thing* t)
{
    if (!Thing_IsKind(t, g_creatureVTable) || !t->player)
        return false;
    const Player* player = t->player.get();
    // Must come before the cast below: only a record with this init is an AICreature, and on
    // another one the volume would be read from foreign memory.
    if (player->init != FnHandle(AI_Creature_Init))
        return false;
    return reinterpret_cast<const AICreature*>(player)->volume != 0;
}

// Adds in 64 bits and stops at the ends of the range: 2147483647 plus 1 stays 2147483647.
s32 SaturatingAdd(s32 a, s32 b)
{
    const s64 sum = s64(a) + s64(b);
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : s32(sum);
}

// Pays out the creature's drop-off values: word 3 goes to the player's points and word 0 to the
// vehicle's health. Without an owner, a vehicle or all four words nothing is changed.
void Score(Pod* pod, Creature* c)
{
    Player* owner = pod->base.player.get();
    Thing* vehicle = owner ? owner->vehicle.get() : nullptr;
    const CreatureInfo* info = Creature_Info(c);
    const s32* dropOff = info ? DataSpan_Word<s32>(info, info->dropOff, 4) : nullptr;
    if (!vehicle || !dropOff)
        return;
    owner->scoreDirty = 1;
    // Worked out in 64 bits and then held between 0 and the cap, so 100 points with a drop worth
    // -300 leave 0 and do not wrap to a huge number.
    const s64 points = s64(owner->stuntPoints) + dropOff[3];
    owner->stuntPoints = u32(points < 0 ? 0 : points > POD_MAX_DROP_POINTS ? POD_MAX_DROP_POINTS : points);
    if (info->dropType <= kCountUpType) {
        u16& counter = owner->counters[info->dropType % kDropCounters];
        if (info->dropType == kCountUpType) {
            if (counter < UINT16_MAX)
                counter++;
        } else if (counter) {
            // Stops at zero, so drops beyond the starting 30 do not wrap the counter round to
            // 65535.
            counter--;
        }
        owner->countersChanged = 1;
    }
    vehicle->health = SaturatingAdd(vehicle->health, dropOff[0]);
}

void ReleaseCarried(Pod* pod)
{
    // A drop runs trigger actions, which may release or move other slaves:
    // the walk starts again from the head after each drop, which has left the list.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (u32 h = pod->motion.slaves.head.v; h;) {
            Thing* t = Port_Resolve<Thing>(h);
            h = t->next.v;
            // Slaves already released or free are passed over, as is anything that is not a
            // creature from a spawn volume; those stay on the pod.
            if (!(t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)) && IsVolumeCreature(t)) {
                Pod_DropCreature(pod, reinterpret_cast<Creature*>(t));
                dropped = true;
                break;
            }
        }
    }
    // The request is used up, so the next Pod_Move does not walk the slaves again unless it is set
    // anew.
    pod->base.flags &= ~POD_FLAG_RELEASE;
}

// Works on the layer after the motion heartbeat has moved it on. While the hold flag is set and
// playing is not allowed, the time is put back to the loop's end each move, so the outro gets no
// further. An outro already at its end goes back to the start of the intro.
void HoldOutro(Pod* pod)
{
    MotionLayer& layer = pod->motion.layer;
    const u32 flags = pod->base.flags;
    if (!(flags & POD_FLAG_HOLD_OUTRO) || (flags & POD_FLAG_PLAY_OUTRO) || layer.phase != MOTION_OUTRO)
        return;
    const MotionAnim* m = DataSpan_Whole<MotionAnim>(pod->motion.model);
    const MotionRange* intro = m ? Phase(m, MOTION_INTRO) : nullptr;
    const MotionRange* loop = m ? Phase(m, MOTION_LOOP) : nullptr;
    const MotionRange* outro = m ? Phase(m, MOTION_OUTRO) : nullptr;
    if (outro && layer.time == outro->end) {
        if (intro) {
            layer.phase = u8(MOTION_INTRO);
            layer.time = intro->start;
        }
    } else if (loop) {
        layer.time = loop->end;
    }
}

} // namespace

// Null when the handle names no whole record, so callers must check.
const PodInfo* Pod_Info(const Pod* pod) { return DataSpan_Whole<PodInfo>(pod->info); }

s32 Pod_Init(Thing* thing, void* params)
{
    Pod* pod = P(thing);
    Thing_Init(thing, nullptr);
    const auto* init = static_cast<const PodParams*>(params);
    pod->info = init ? init->info : H32<PodInfo>{};
    pod->partMask = 0;
    pod->count = 0;
    if (init)
        thing->pos() = {init->pos.x, init->pos.y, init->pos.z, 1.0f};
    const PodInfo* info = Pod_Info(pod);
    // The model word is pack data: a word naming no whole model in the pack plays nothing.
    pod->motion.model = info && DataSpan_Word<MotionAnim>(info, info->model) ? info->model : H32<MotionAnim>{};
    // The slot's last pod may have left its model in the layer: a pod without one plays nothing.
    pod->motion.layer = MotionLayer{};
    // Model and layer must be in place by now, as the motion state is set up from this record.
    MotionState_Init(&pod->motion, 0);
    MotionState_BuildMatricesWorld(&thing->quat, &thing->pos(), &pod->motion);
    return 1;
}

void Pod_Release(Thing* thing)
{
    MotionState_Release(&P(thing)->motion);
    Thing_Release(thing);
}

s32 Pod_Move(Thing* thing)
{
    Pod* pod = P(thing);
    // The pod's own position serves as the model origin when there is no info.
    Vector4 origin = thing->pos();
    if (const PodInfo* info = Pod_Info(pod)) {
        // Worked out anew on each move, so both points follow the pod. They have to be ready
        // before ReleaseCarried, which throws creatures from one towards the other.
        pod->dropPoint = ToWorld(thing, info->dropPoint);
        pod->target = ToWorld(thing, info->target);
        origin = ToWorld(thing, info->modelOrigin);
    }
    MotionState_BuildMatricesWorld(&thing->quat, &origin, &pod->motion);
    MotionState_Heartbeat(&pod->motion, &g_identity, &thing->vel);
    HoldOutro(pod);
    if (thing->flags & POD_FLAG_RELEASE)
        ReleaseCarried(pod);
    return 1;
}

void Pod_DropCreature(Pod* pod, Creature* c)
{
    Thing* t = &c->base;
    c->timeScale = 1.0f;
    // Both lists use the thing's own links, so it has to leave the pod's slaves before it joins
    // the active things.
    ThingManagerList_Remove(&pod->motion.slaves, t);
    ThingManagerList_Append(&g_thingManager_VORDA.activeList, t);
    t->pos() = {pod->dropPoint.x, pod->dropPoint.y, pod->dropPoint.z, 1.0f};
    Thing_AddToGrid(t, 6);
    c->stepTimer = -1;
    c->stepPos = t->pos();
    c->stepPos.y -= 1.0f;

    // The throw goes level from the pod towards its target. A target straight along +x gives d =
    // (1, 0, 0), a heading of a quarter turn and a velocity of (15, 10, 0).
    Vector4 d = cv::Sub(pod->target, pod->base.pos());
    d.y = 0.0f;
    d = cv::Unit(d);
    c->heading = std::atan2(d.x, d.z);
    f32 s, co;
    // A quaternion takes the sine and cosine of half the angle; with x and z at 0 it turns about
    // the upright axis.
    SinCosRad(&s, &co, c->heading * 0.5f);
    t->quat = Quaternion{0.0f, s, 0.0f, co};
    // Saved and written back, so the conversion into the thing's matrix cannot change its
    // position.
    const Vector4 pos = t->pos();
    QuaternionToSubMatrix(&t->quat, &t->mtxRows);
    t->pos() = pos;
    MotionState_BuildMatricesWorld(&t->quat, &t->pos(), &c->motion);

    t->flags &= ~CREATURE_FLAG_ONE_SHOT;
    t->vel = {15.0f * d.x, 10.0f, 15.0f * d.z, 0.0f};
    c->turnRate = 0.0f;
    Creature_MotionStateInit(c, kThrownState, false, false);
    t->flags |= THING_FLAG_NO_OBJECT_HITS;

    Score(pod, c);
    // A pod without a player still drops its creature; the trigger is then told of no vehicle.
    Player* owner = pod->base.player.get();
    Trigger_CreatureDroppedOff(owner ? owner->vehicle.get() : nullptr, c);
    if (t->trigger)
        if (auto* tile = const_cast<TileCreature*>(DataSpan_Whole<TileCreature>(t->trigger))) {
            const f32 zero = 0.0f;
            // Copies the bits of 0.0f into the tile's field without a conversion to the field's
            // own type.
            std::memcpy(&tile->spawnable, &zero, sizeof zero);
        }
    // Creatures can be dropped while the count is already 0, and it must not go below that.
    if (pod->count)
        pod->count--;
    // With this flag gone, HoldOutro can hold the outro again after the drop.
    pod->base.flags &= ~POD_FLAG_PLAY_OUTRO;
}

void Pod_Draw(Thing* thing)
{
    Pod* pod = P(thing);
    MotionState& ms = pod->motion;
    if (!ms.animMatrices) {
        // Without bone matrices of its own the parts have nothing to stand on: they are not drawn.
        MotionState_Draw2(&ms, &thing->mtxRows, nullptr);
        return;
    }
    MotionState_Draw(&ms);
    const MotionAnim* model = DataSpan_Whole<MotionAnim>(ms.model);
    const Matrix4* bones = DataSpan_At<Matrix4>(DataSpan{}, ms.animMatrices, ms.numMatrices);
    // The parts are drawn only when both the whole model and all numMatrices bones can be
    // resolved; the motion state itself has been drawn by then.
    if (model && bones)
        CarParts_Draw(model, pod->partMask, UINT32_MAX, bones, ms.numMatrices,
                      [](u32 geom, const Matrix4& m, bool) { Gfx_DrawGeometry(geom, &m); });
}

// Tells whether the pod's info lies in the given range, with the end left out: for 100 to 200, a
// handle of 100 is inside and 200 is not.
s8 Pod_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 h = P(thing)->info.v;
    return h >= start && h < end;
}
