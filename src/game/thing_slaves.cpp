// thing_slaves.cpp -- things that belong to another thing and follow it:
// spawning them from slave triggers, moving and drawing them at their owner's
// pose, setting tag-239 slaves free, and the shared slave sets that are
// spawned once and drawn at every owner that names them.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "emitter.h"
#include "math3d.h"
#include "motion.h"
#include "sound_sequence.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

// Turns trigger records from pack data into things on a ThingList, then moves and draws them in
// their owner's frame. ThingManagerList_TriggerSlaves handles one trigger, and
// ThingManagerList_InitAllSlavesNow feeds it a whole list. Ordinary slaves keep a relative pose,
// which Composed swaps for the world pose during a MOVE or DRAW call. A shared set is spawned once
// into a holder, whose index is written into the set's first trigger, where drawing finds it.
// g_pSourcePlayer must be set before triggering, since several kinds of slave take their player or
// owner from it.
Player* g_pSourcePlayer;
// A key of 0 marks a free holder; otherwise it is the handle of the set whose slaves hang on the
// holder's list.
SharedSlaveHolder g_aSharedSlaveHolder[SHARED_SLAVE_HOLDERS];

namespace {

u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
Thing* T(u32 h) { return Port_Resolve<Thing>(h); }

// This type makes nothing: it releases slaves already on the list that have the same bone and tag.
constexpr u8 SLAVE_TRIGGER_RELEASE = 99;

// A trigger's data word names a record of the kind it makes: a pack word names
// pack data only, and one that names nothing makes nothing.
template <class R> R* DataOf(const SlaveTrigger* trigger)
{
    return const_cast<R*>(DataSpan_Word<R>(trigger, trigger->data));
}

Vector4 WithW(Vector4 v, f32 w)
{
    v.w = w;
    return v;
}
Quaternion AsQuat(const Vector4& v) { return Quaternion{v.x, v.y, v.z, v.w}; }

// The slave's quaternion and position composed with its owner's, as MOVE and
// DRAW see them; its record keeps the relative values.
struct Composed {
    Thing* slave;
    Quaternion quat;
    Vector4 pos;

    Composed(Thing* owner, Thing* s) : slave(s), quat(s->quat), pos(s->pos())
    {
        // The inputs are the owner's rotation and the saved copy, and the output goes into the
        // slave. From here until the destructor the slave carries its world pose.
        QuaternionMult(&owner->quat, &quat, &s->quat);
        if (s->type == u32(THING_RADAR_BLIP))
            RadarBlip_SlavePosYawOnly(&owner->mtxRows, &pos, &s->pos());
        else
            XformVec(&owner->mtxRows, &pos, &s->pos());
    }
    // Writes the relative pose back, so whatever the slave's own method did to its quaternion and
    // position is dropped. Without this the owner's pose would be applied again on every call.
    ~Composed()
    {
        slave->quat = quat;
        slave->pos() = pos;
    }
    // A copy would restore the slave a second time, possibly in the middle of a later call.
    Composed(const Composed&) = delete;
    Composed& operator=(const Composed&) = delete;
};

void DrawAt(Thing* owner, Thing* s)
{
    if (s->flags & (THING_FLAG_RELEASED | THING_FLAG_HIDDEN))
        return;
    // Must outlive the draw call: the slave returns to its relative pose when c goes out of scope.
    Composed c(owner, s);
    ThingOp<ThingDrawFn>(s, THING_V_DRAW)(s);
}

// The holder a shared set's own list names, or null: an index of 64 or more,
// or a holder that holds another set, names none.
SharedSlaveHolder* HolderOf(const SharedSlaves* set)
{
    if (!set || !set->active || !set->list.count)
        return nullptr;
    const SlaveTrigger* first = SlaveList_Triggers(&set->list);
    if (!first || first->holder >= SHARED_SLAVE_HOLDERS)
        return nullptr;
    SharedSlaveHolder* holder = &g_aSharedSlaveHolder[first->holder];
    // The index in the trigger can be stale. If a set remembers holder 3 but that holder now
    // belongs to another set, the keys differ and nothing is found.
    return holder->key == H(set) ? holder : nullptr;
}

void EmptyHolder(SharedSlaveHolder& holder)
{
    // Slaves are released and their slots returned while the holder still has its list. The key
    // goes last, because it is needed to reach the set.
    ThingManagerList_ReleaseAll(&holder.slaves);
    ThingManager_ReturnReleased(&holder.slaves);
    // The set may be spawned again (a restart, a reloaded pack): it must not
    // keep naming a holder that is now free or someone else's.
    if (SharedSlaves* set = Port_Resolve<SharedSlaves>(holder.key))
        set->active = 0;
    holder.key = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Spawning.

SlaveTrigger* SlaveList_Triggers(const SlaveList* list)
{
    // Callers take null as nothing to do. It can come back even with a nonzero count, when the
    // triggers do not lie inside the data block of the list.
    if (!list || !list->count)
        return nullptr;
    return const_cast<SlaveTrigger*>(DataSpan_At<SlaveTrigger>(DataSpan_Of(list), list->slaves, list->count));
}

// a is the position, b the rotation or, for tracers, the direction, and c the velocity; not every
// type uses all three. Only the low 8 bits of tag are kept.
void ThingManagerList_TriggerSlaves(ThingList* list, SlaveTrigger* trigger, Vector4* a, Vector4* b, Vector4* c, u32 tag)
{
    const u32 d = trigger->data;
    const u32 source = H(g_pSourcePlayer);
    const u8 bone = u8(trigger->id);
    Thing* made = nullptr;
    switch (trigger->type) {
    case 1: {
        const u32* script = DataOf<u32>(trigger);
        // A script that begins with a zero word is empty and makes no debris.
        if (!script || *script == 0)
            break;
        DebrisParams p{};
        p.pos = *a;
        p.quat = AsQuat(*b);
        p.vel = *c;
        p.angVel = g_zeroVector;
        p.debris = d;
        p.owner = source;
        made = ThingManager_VORDA_CreateSlave(THING_DEBRIS, &p, bone);
        break;
    }
    case 2: {
        if (!DataOf<EmitterDesc>(trigger))
            break;
        EmitterParams p{};
        p.pos = WithW(*a, 1.0f);
        p.quat = AsQuat(*b);
        p.vel = *c;
        p.emitter = d;
        p.owner = source;
        made = ThingManager_VORDA_CreateSlave(THING_EMITTER, &p, bone);
        break;
    }
    case 3: {
        if (!DataOf<SoundSeqInfo>(trigger))
            break;
        SoundSeqParams p{};
        p.pos = *a;
        p.seq = d;
        p.flag = 1;
        made = ThingManager_VORDA_CreateSlave(THING_SOUNDSEQ, &p, bone);
        break;
    }
    case 4: {
        // Racks take their place from the trigger itself and ignore a, b and c; they need no data
        // word either.
        Vector4 pos = WithW(trigger->pos, 1.0f);
        made = ThingManager_VORDA_CreateSlave(THING_RACK, &pos, bone);
        break;
    }
    case 5:
    case 6: {
        if (!d)
            break;
        // Coronas are not drawn in split screen.
        const AttachInfo* info = DataOf<AttachInfo>(trigger);
        // With more than one view, type 6 is made only if its info type is 0. Type 5 does not
        // depend on the view count.
        if (!info || (trigger->type == 6 && ViewManager_GetViewFormat() > 1 && info->type != 0))
            break;
        AttachParams p{};
        p.info.v = d;
        p.pos = trigger->pos;
        p.geometry = trigger->type == 5 ? 1 : 0;
        p.player = source;
        made = ThingManager_VORDA_CreateSlave(THING_ATTACH, &p, bone);
        break;
    }
    case 7: {
        if (!DataOf<u32>(trigger))
            break;
        TracerParams p{};
        p.pos = WithW(*a, 1.0f);
        // Copied as a plain direction, where types 1, 2 and 8 read b as a quaternion.
        p.dir = *b;
        p.vel = *c;
        p.def.v = d;
        p.time = 20;
        p.player = source;
        made = ThingManager_VORDA_CreateSlave(THING_TRACER, &p, bone);
        break;
    }
    case 8: {
        if (!DataOf<MotionAnim>(trigger))
            break;
        MotionParams p{};
        p.pos = *a;
        p.quat = AsQuat(*b);
        p.model.v = d;
        made = ThingManager_VORDA_CreateSlave(THING_MOTION, &p, bone);
        break;
    }
    case 9: {
        if (!DataOf<RadarBlipData>(trigger))
            break;
        RadarBlipParams p{};
        p.data.v = d;
        p.pos = *a;
        made = ThingManager_VORDA_CreateSlave(THING_RADAR_BLIP, &p, bone);
        break;
    }
    case SLAVE_TRIGGER_SHARED: {
        // The set's slaves go onto a holder's list, not onto this one, so made stays null.
        SharedSlaves_Start(DataOf<SharedSlaves>(trigger));
        break;
    }
    case SLAVE_TRIGGER_RELEASE:
        for (u32 h = list->head.v; h;) {
            Thing* t = T(h);
            // The next handle is read before the release, which may touch the links of t.
            h = t->next.v;
            if (t->slaveBone == bone && t->slaveTag == u8(tag))
                ThingOp<ThingReleaseFn>(t, THING_V_RELEASE)(t);
        }
        break;
    default:
        break;
    }
    // Nothing is appended for types that make no thing, for missing data, or when no slave could
    // be created.
    if (!made)
        return;
    made->slaveTag = u8(tag);
    ThingManagerList_Append(list, made);
}

void ThingManagerList_InitAllSlavesNow(ThingList* list, SlaveList* slaves, u8 tag)
{
    // Slaves from an earlier run with this tag go first, so that repeating the call does not
    // double them.
    ThingManagerList_ReleaseSlavesBySlaveType(list, tag);
    SlaveTrigger* triggers = SlaveList_Triggers(slaves);
    // The identity rotation: w 1 and the rest 0. Each slave starts at its trigger's own position,
    // relative to the owner.
    Vector4 unrotated{0.0f, 0.0f, 0.0f, 1.0f};
    Vector4 still = g_zeroVector;
    for (u32 i = 0; triggers && i < slaves->count; i++)
        ThingManagerList_TriggerSlaves(list, &triggers[i], &triggers[i].pos, &unrotated, &still, tag);
}

void Thing_InitAllSlavesNow(u32 thing, SlaveList* slaves, s32 tag)
{
    // A handle that resolves to nothing is ignored.
    if (Thing* t = T(thing))
        ThingManagerList_InitAllSlavesNow(&t->slaves, slaves, u8(tag));
}

void ThingManagerList_EmancipateSlaves(Matrix4* mtx, ThingList* list)
{
    for (u32 h = list->head.v; h;) {
        Thing* t = T(h);
        // Read before the thing changes lists: appending gives it new links, and the loop would
        // otherwise lose its place in the owner's list.
        h = t->next.v;
        if (t->slaveTag != SLAVE_TAG_EMANCIPATE)
            continue;
        ThingManagerList_Remove(list, t);
        Matrix4 world;
        // The relative matrix comes first and the owner's second, which gives the world matrix the
        // thing needs once nobody composes it any more. mtx must therefore be the owner's world
        // matrix.
        MultiplyMatrix(&t->mtxRows, mtx, &world);
        t->mtxRows = world;
        ThingManagerList_Append(&g_thingManager_VORDA.activeList, t);
        if (t->collisionType != THING_COLLIDE_NONE && Thing_IsKind(t, g_itemVTable)) {
            // Comes after the transform, since a grid entry made from the relative pose would be
            // in the wrong place.
            Thing_AddToGrid(t, 3);
            t->flags &= ~THING_FLAG_AT_REST;
        }
    }
}

// ---------------------------------------------------------------------------
// Moving and drawing.

void Thing_MoveSlaves(Thing* owner)
{
    // The owner is read again at every step: a slave's MOVE may release it.
    for (u32 h = owner->slaves.head.v; h && !(owner->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE));) {
        Thing* s = T(h);
        h = s->next.v;
        if (s->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE))
            continue;
        // Such a slave already holds a world pose and its own velocity, so neither is borrowed
        // from the owner.
        if (s->flags & THING_FLAG_WORLD_SPACE) {
            ThingOp<ThingMoveFn>(s, THING_V_MOVE)(s);
            continue;
        }
        // The slave borrows the owner's velocity for the length of its MOVE; its own value comes
        // back afterwards, and any change MOVE made to it is lost.
        const Vector4 vel = s->vel;
        s->vel = owner->vel;
        {
            // The inner block ends the composition before the loop goes on to the next slave.
            Composed c(owner, s);
            ThingOp<ThingMoveFn>(s, THING_V_MOVE)(s);
        }
        s->vel = vel;
    }
    // Released slaves are collected only after the walk, so no link is pulled out from under the
    // loop. This also runs when the owner was released halfway.
    ThingManager_ReturnReleased(&owner->slaves);
}

void Thing_DrawSlaves(Thing* owner)
{
    for (u32 h = owner->slaves.head.v; h;) {
        Thing* s = T(h);
        h = s->next.v;
        DrawAt(owner, s);
    }
}

void Thing_SetSlavePlayers(Thing* thing)
{
    // Reaches the direct slaves only; slaves of slaves keep their player.
    for (u32 h = thing->slaves.head.v; h;) {
        Thing* s = T(h);
        s->player = thing->player;
        h = s->next.v;
    }
}

void Thing_SlaveTransform(Thing* thing, Matrix4* mtx)
{
    Matrix4 world;
    MultiplyMatrix(&thing->mtxRows, mtx, &world);
    thing->mtxRows = world;
    // The quaternion is taken from the finished matrix so that the two describe the same rotation.
    SubMatrixToQuaternion(&thing->mtxRows, &thing->quat);
}

void Thing_SlaveTransformQuaternionOnly(Thing* thing, Matrix4* mtx)
{
    XformVec(mtx, &thing->pos(), &thing->pos());
    // The old quaternion is copied because the product is written over it. The outer rotation is
    // the first factor, as in Composed.
    Quaternion rot, old = thing->quat;
    SubMatrixToQuaternion(mtx, &rot);
    QuaternionMult(&rot, &old, &thing->quat);
}

// ---------------------------------------------------------------------------
// Shared sets.

void SharedSlaves_Start(SharedSlaves* set)
{
    if (!set || set->active)
        return;
    // Set before spawning: a set whose triggers lead back to itself would otherwise start itself
    // again without end.
    set->active = 1;
    // If every holder is taken this is SHARED_SLAVE_HOLDERS, which HolderOf refuses, so the set
    // draws nothing.
    const u8 holder = SharedSlaveHolder_Get(set);
    if (SlaveTrigger* first = SlaveList_Triggers(&set->list))
        first->holder = holder;
}

u8 SharedSlaveHolder_Get(SharedSlaves* set)
{
    WatchCall("SharedSlaveHolder_Get");
    const u32 key = H(set);
    // A zero key would match the first free holder in the search below.
    if (!key)
        return SHARED_SLAVE_HOLDERS;
    // A set that already has a holder gets the same one back, without spawning its slaves again.
    for (u32 i = 0; i < SHARED_SLAVE_HOLDERS; i++)
        if (g_aSharedSlaveHolder[i].key == key)
            return u8(i);
    for (u32 i = 0; i < SHARED_SLAVE_HOLDERS; i++) {
        SharedSlaveHolder& holder = g_aSharedSlaveHolder[i];
        if (holder.key)
            continue;
        // The holder is claimed before the slaves are made, because a trigger in the list may
        // start another shared set, which must not pick the same holder.
        holder.key = key;
        ThingManagerList_InitAllSlavesNow(&holder.slaves, &set->list, SLAVE_TAG_SHARED);
        return u8(i);
    }
    return SHARED_SLAVE_HOLDERS;
}

// Only forgets: no slave is released and no set has its active mark cleared.
// SharedSlaveHolder_Release does both.
void SharedSlaveHolder_ClearAll() { std::fill(std::begin(g_aSharedSlaveHolder), std::end(g_aSharedSlaveHolder), SharedSlaveHolder{}); }

void SharedSlaveHolder_Release()
{
    for (SharedSlaveHolder& holder : g_aSharedSlaveHolder)
        if (holder.key)
            EmptyHolder(holder);
}

void SharedSlaveHolder_ReleaseRange(u32 start, u32 end)
{
    // The range includes start but not end: for 0x1000 to 0x2000, a set at 0x1000 goes and one at
    // 0x2000 stays.
    for (SharedSlaveHolder& holder : g_aSharedSlaveHolder)
        if (holder.key && holder.key >= start && holder.key < end)
            EmptyHolder(holder);
}

void SharedSlaveHolder_MoveAll()
{
    for (SharedSlaveHolder& holder : g_aSharedSlaveHolder) {
        if (!holder.key)
            continue;
        for (u32 h = holder.slaves.head.v; h;) {
            Thing* s = T(h);
            h = s->next.v;
            // Shared slaves move once per call at their relative pose, however many owners draw
            // them, so no owner's pose or velocity is applied here.
            if (!(s->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE)))
                ThingOp<ThingMoveFn>(s, THING_V_MOVE)(s);
        }
        ThingManager_ReturnReleased(&holder.slaves);
    }
}

void Thing_DrawSharedSlaves(Thing* owner, SlaveList* slaves)
{
    // Drawn from world instances whose records come straight from pack data:
    // the list stays inside the block that holds it.
    const SlaveTrigger* triggers = SlaveList_Triggers(slaves);
    for (u32 i = 0; triggers && i < slaves->count; i++) {
        if (triggers[i].type != SLAVE_TRIGGER_SHARED)
            continue;
        SharedSlaveHolder* holder = HolderOf(DataSpan_Whole<SharedSlaves>(triggers[i].data));
        // With no holder the handle starts at 0 and the loop does not run.
        for (u32 h = holder ? holder->slaves.head.v : 0; h;) {
            Thing* s = T(h);
            h = s->next.v;
            // The same slave is drawn for one owner after another, which works because each draw
            // puts its relative pose back.
            DrawAt(owner, s);
        }
    }
}
