// motion_state.cpp -- the playing instance of an animated model inside its
// owner: the phase machine, bone matrices from a matrix-cache block, the
// model's timed events, slave lists by tag, and the slaves kept at their
// bones while they move and are drawn. Arrays the model names are read only
// inside the heap block that holds the model.
#include <cmath>
#include <cstring>

#include "data_span.h"
#include "geometry.h"
#include "math3d.h"
#include "motion.h"
#include "thing_manager.h"
#include "time_handler.h"

// Plays one animated model for its owner. MotionState_Init chooses the starting phase and gets a
// block of bone matrices. A heartbeat then moves the layer's time on, spawns slaves for the events
// that time passed, and moves the slave list. Sampling copies the rest pose, applies the keys at
// the layer's time and turns them into the matrices that slaves and drawing use, so a pose has to
// be built before either can follow the bones. Read checks the model again on each use, and
// playing and drawing stop quietly when it fails.
Matrix4 g_aMatStack[ANIM_MAX_BONES];

namespace {

Thing* T(u32 h) { return Port_Resolve<Thing>(h); }

void LogAtRest(const char* why)
{
    // One flag serves all reasons, so after the first message a model refused for another reason
    // is not logged.
    static bool logged;
    if (!logged) {
        logged = true;
        Port_Log("motion: a model that %s stays at rest", why);
    }
}

/** A model with everything the state reads of it checked once. */
struct Model {
    const MotionAnim* anim = nullptr;
    DataSpan span;
    const AnimNode* nodes = nullptr;
    u32 numBones = 0;

    // Null for an index past the three phases or a range outside the model's block. After a
    // successful Read, a phase for which Has is true can be dereferenced without a test.
    const MotionRange* Phase(u32 i) const
    {
        return i < 3 ? DataSpan_At<MotionRange>(span, anim->phases[i], 1) : nullptr;
    }
    bool Has(u32 i) const
    {
        // An index other than intro or loop is answered as the outro.
        return i == MOTION_INTRO ? anim->hasIntro != 0 : i == MOTION_LOOP ? anim->loopMode != 0 : anim->hasOutro != 0;
    }
    // A zero count gives null just like a bad handle, so callers test the pointer before they walk
    // the array.
    template <class E> const E* Array(u32 h, u32 count) const { return count ? DataSpan_At<E>(span, h, count) : nullptr; }
};

/** The model at `handle`, or false (with the reason) when it cannot be played. */
bool Read(u32 handle, Model* m, const char** why = nullptr)
{
    const char* reason = nullptr;
    // A zero handle leaves *why unwritten. MotionState_Init returns on a null model before it
    // calls Read, so the reason it logs has been set.
    if (!handle)
        return false;
    m->anim = Port_Resolve<const MotionAnim>(handle);
    m->span = DataSpan_Of(m->anim);
    const CreatureSkeleton* skeleton = nullptr;
    // The order of this chain matters: the model's own fields are read only once it is known to
    // lie in its block, and the skeleton's only once it has been found. The bone limit keeps the
    // fixed arrays of ANIM_MAX_BONES keys large enough.
    if (!DataSpan_Holds(m->span, m->anim, sizeof(MotionAnim)))
        reason = "lies outside its block";
    else if (!(skeleton = DataSpan_At<CreatureSkeleton>(m->span, m->anim->skeleton, 1)))
        reason = "has no skeleton";
    else if (skeleton->numBones > ANIM_MAX_BONES)
        reason = "has over 64 bones";
    else if (skeleton->numBones && !(m->nodes = DataSpan_At<AnimNode>(m->span, skeleton->nodes, skeleton->numBones)))
        reason = "has no rest pose";
    else if (!m->Has(MOTION_INTRO) && !m->Has(MOTION_LOOP) && !m->Has(MOTION_OUTRO))
        reason = "has no phase";
    // Skipped when a reason is already set, because Has and Phase read fields of the model.
    for (u32 i = 0; !reason && i < 3; i++)
        if (m->Has(i) && !m->Phase(i))
            reason = "lacks a phase range";
    if (why)
        *why = reason;
    if (reason)
        return false;
    // The skeleton cannot be null here, since that case has set a reason.
    m->numBones = skeleton->numBones;
    return true;
}

/** The state's bone matrices and how many of them the model may use; null without a block. */
Matrix4* Bones(const MotionState* ms, const Model& m, u32* count)
{
    // The count is not written on this path, so callers start it at zero.
    if (!ms->animMatrices)
        return nullptr;
    *count = m.numBones < ms->numMatrices ? m.numBones : ms->numMatrices;
    return ms->animMatrices.get();
}

bool IsIdentity(const Matrix4* m)
{
    // Elements 0, 5, 10 and 15 are the diagonal. The comparison is exact, so a matrix that is only
    // nearly the identity is still multiplied in.
    for (int i = 0; i < 16; i++)
        if (m->m[i] != (i % 5 == 0 ? 1.0f : 0.0f))
            return false;
    return true;
}

/** The owner's matrix, or null when none is given or it is the identity. */
const Matrix4* Owner(const Matrix4* m) { return m && !IsIdentity(m) ? m : nullptr; }

/**
 * Runs `f` with the slave placed at its bone (times `owner` when given) and
 * puts its own pose back afterwards; a slave past the state's bones is left.
 */
template <class F> void AtBone(Thing* s, const Matrix4* bones, u32 count, const Matrix4* owner, F&& f)
{
    if (!bones || s->slaveBone >= count)
        return;
    Matrix4 at = bones[s->slaveBone];
    // The bone comes first in the product and the owner second; DrawParts uses the same order,
    // which keeps slaves and rigid parts together.
    if (owner)
        MultiplyMatrix(&bones[s->slaveBone], owner, &at);
    // Only the rotation and the matrix are saved. Anything else that f changes in the slave stays
    // changed, which is why MoveSlaves restores the velocity itself.
    const Quaternion quat = s->quat;
    const Matrix4 mtx = s->mtxRows;
    ThingOp<ThingSlaveTransformFn>(s, THING_V_SLAVE_TRANSFORM)(s, &at);
    f();
    s->quat = quat;
    s->mtxRows = mtx;
}

void SampleKeys(MotionState* ms, const Model& m, AnimBone* keys)
{
    // The rest pose goes in first, so each bone has a value before the keys are applied. The copy
    // steps by sizeof(AnimBone), so AnimNode must keep the same size and layout. With no bones,
    // nodes may be null and the copy is skipped.
    if (m.numBones)
        memcpy(keys, m.nodes, m.numBones * sizeof(AnimBone));
    AnimExtractKeyFrame(DataSpan_At<Anim>(m.span, m.anim->keys, 1), ms->layer.time, keys, s32(m.numBones));
    // The sampled pose is used whole, with no mixing by the blend value, so the blend is marked as
    // finished.
    ms->layer.blend = 1.0f;
}

void WorldMatrices(const Quaternion* quat, const Vector4* pos, const AnimBone* keys, Matrix4* bones, u32 count)
{
    TEST_AnimTraverseHeirarchyToMatricesWorld(quat, pos, 0.0f, keys, count, bones);
}

void Spawn(MotionState* ms, const SlaveTrigger* trigger, Vector4* vel, u8 tag)
{
    // The identity rotation, with w last.
    Vector4 unrotated{0.0f, 0.0f, 0.0f, 1.0f};
    Vector4 still = g_zeroVector;
    auto* t = const_cast<SlaveTrigger*>(trigger);
    // The tag is what MotionState_ReleaseSlavesByType later uses to pick out these slaves.
    ThingManagerList_TriggerSlaves(&ms->slaves, t, &t->pos, &unrotated, vel ? vel : &still, tag);
}

void FireEvents(MotionState* ms, const SlaveTrigger* triggers, u32 count, Vector4* vel)
{
    const MotionLayer& l = ms->layer;
    for (u32 i = 0; triggers && i < count; i++) {
        const f32 t = triggers[i].time;
        // The window is half open, so an event on the border of two steps fires in one of them
        // only. Going from 10 to 12 fires times from 10 up to but not including 12. The raw time
        // is used because the layer's time may be clamped: with an end of 30, a step from 29 to 31
        // still fires an event at 30.
        const bool passed = l.reverse ? (l.rawTime <= t && t < l.prevTime) : (l.prevTime <= t && t < l.rawTime);
        if (passed)
            Spawn(ms, &triggers[i], vel, MOTION_EVENT_TAG);
    }
}

void FireModelEvents(MotionState* ms, const Model& m, Vector4* vel)
{
    const SlaveList& events = m.anim->events;
    FireEvents(ms, m.Array<SlaveTrigger>(events.slaves.v, events.count), events.count, vel);
}

void MoveSlaves(MotionState* ms, const Matrix4* bones, u32 count, const Matrix4* owner, Vector4* vel)
{
    // The next link is read before the slave runs, so the walk does not depend on what the move
    // does to the list. Released slaves are only skipped here and are returned after the walk.
    for (u32 h = ms->slaves.head.v; h;) {
        Thing* s = T(h);
        h = s->next.v;
        if (s->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE))
            continue;
        // World-space slaves move by their own pose and velocity, so they keep moving even when
        // there are no bone matrices. The others are not moved without a bone.
        if (s->flags & THING_FLAG_WORLD_SPACE) {
            ThingOp<ThingMoveFn>(s, THING_V_MOVE)(s);
            continue;
        }
        AtBone(s, bones, count, owner, [&] {
            // For the length of the move the slave carries the owner's velocity, or zero when none
            // is given. Its own is put back so that it does not pick up the owner's for good.
            const Vector4 ownVel = s->vel;
            s->vel = vel ? *vel : g_zeroVector;
            ThingOp<ThingMoveFn>(s, THING_V_MOVE)(s);
            Thing_MoveSlaves(s);
            s->vel = ownVel;
        });
    }
    ThingManager_ReturnReleased(&ms->slaves);
}

void DrawSlaves(MotionState* ms, const Matrix4* matrix, bool coronasOnly)
{
    Model m;
    // An empty list returns before the model is checked.
    if (!ms->slaves.head || !Read(ms->layer.anim.v, &m))
        return;
    u32 count = 0;
    const Matrix4* bones = Bones(ms, m, &count);
    const Matrix4* owner = Owner(matrix);
    for (u32 h = ms->slaves.head.v; h;) {
        Thing* s = T(h);
        h = s->next.v;
        if (s->flags & (THING_FLAG_RELEASED | THING_FLAG_HIDDEN))
            continue;
        if (coronasOnly && !Thing_IsKind(s, g_attachVTable))
            continue;
        AtBone(s, bones, count, owner, [s] {
            ThingOp<ThingDrawFn>(s, THING_V_DRAW)(s);
            Thing_DrawSlaves(s);
        });
    }
}

/**
 * Skinned geometries with `bones`, rigid parts at their bones (times `owner`
 * when given). Rigid matrices are copied for the scene when they are built
 * here or when `bones` is only lent for this drawing.
 */
void DrawParts(const Model& m, const Matrix4* bones, u32 count, const Matrix4* owner, bool lent)
{
    const MotionAnim* a = m.anim;
    // Zero handles in the geometry list are empty entries and are passed over.
    if (const u32* geoms = m.Array<u32>(a->geoms.v, a->numGeoms))
        for (u32 i = 0; i < a->numGeoms; i++)
            if (geoms[i])
                Gfx_DrawAnimGeometryAux(Port_Resolve<const Geometry>(geoms[i]), bones, count, owner);
    const MotionPart* parts = m.Array<MotionPart>(a->rigid.v, a->numRigid);
    for (u32 i = 0; parts && i < a->numRigid; i++) {
        const MotionPart& p = parts[i];
        // The index comes from the model and may lie past the matrices that exist.
        if (p.mtxIndex >= count)
            continue;
        if (owner) {
            Matrix4 at;
            MultiplyMatrix(&bones[p.mtxIndex], owner, &at);
            Gfx_DrawGeometry(p.geom.v, &at);
        } else if (lent) {
            Gfx_DrawGeometry(p.geom.v, &bones[p.mtxIndex]);
        } else {
            // These matrices lie in the state's own block, which outlasts this call, so no copy is
            // made.
            Gfx_DrawGeometry_MatrixNotCached(p.geom.v, &bones[p.mtxIndex]);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Starting, advancing, ending.

void MotionState_Init(MotionState* ms, s32 reset)
{
    ms->mode = 0;
    ms->loops = 0;
    ms->reverse = 0;
    // Without a model only the counters above are reset; the layer, the matrices and the slaves
    // stay as they were.
    if (!ms->model)
        return;
    Model m;
    const char* why = nullptr;
    if (!Read(ms->model.v, &m, &why)) {
        LogAtRest(why);
        // An empty layer names no model, so the heartbeats and drawing return at once. Slaves
        // spawned by the former model's events go too.
        ms->layer = MotionLayer{};
        MotionState_ReleaseSlavesByType(ms, MOTION_EVENT_TAG);
        return;
    }
    // The first phase present, in playing order. Read refuses a model with none, so the last
    // choice is a real outro and the range below is not null.
    const u32 first = m.Has(MOTION_INTRO) ? MOTION_INTRO : m.Has(MOTION_LOOP) ? MOTION_LOOP : MOTION_OUTRO;
    ms->mode = u8(first);
    ms->time = m.Phase(first)->start;

    MotionLayer& l = ms->layer;
    // A reset starts the blend at 0, and the heartbeats raise it by one per second up to 1.
    l.blend = reset ? 0.0f : 1.0f;
    l.anim = ms->model;
    l.phase = ms->mode;
    l.loops = ms->loops;
    l.reverse = ms->reverse;
    l.time = ms->time;
    // Equal times make an empty event window, so nothing fires before the first step.
    l.prevTime = l.rawTime = l.time;
    l.done = 0;

    // The block only grows: one of 40 is kept for a model of 25 bones and replaced for one of 50.
    // A new block is not filled here, so a pose must be built before it is used.
    if (ms->numMatrices < m.numBones) {
        if (ms->animMatrices)
            MatrixCache_Free(ms->animMatrices.v);
        ms->animMatrices.v = MatrixCache_Get(m.numBones, ms);
        ms->numMatrices = u8(m.numBones);
    }
    MotionState_ReleaseSlavesByType(ms, MOTION_EVENT_TAG);
}

void MotionState_Release(MotionState* ms)
{
    if (ms->animMatrices) {
        // Slaves set free stay where their own bones put them.
        const Matrix4* bones = ms->animMatrices.get();
        // This must run before the block is freed, because the bones are read from it. The bound
        // is the block's own size, so it works even if the model can no longer be read.
        for (u32 h = ms->slaves.head.v; h;) {
            Thing* s = T(h);
            h = s->next.v;
            if (s->slaveTag != SLAVE_TAG_EMANCIPATE || s->slaveBone >= ms->numMatrices)
                continue;
            // Emancipating takes one matrix for a whole list, so each slave goes through a list of
            // its own with its own bone.
            ThingList one{};
            ThingManagerList_Remove(&ms->slaves, s);
            ThingManagerList_Append(&one, s);
            Matrix4 bone = bones[s->slaveBone];
            ThingManagerList_EmancipateSlaves(&bone, &one);
        }
        MatrixCache_Free(ms->animMatrices.v);
    }
    // Cleared so that a second release frees nothing twice and a later MotionState_Init gets a new
    // block.
    ms->animMatrices = {};
    ms->numMatrices = 0;
    ThingManagerList_ReleaseAll(&ms->slaves);
    ThingManager_ReturnReleased(&ms->slaves);
}

void Motion_BlendHeartbeat_FPS(MotionLayer* layer, s32 mode, const MotionAnim*, f32 fps)
{
    Model m;
    if (!Read(layer->anim.v, &m))
        return;
    MotionLayer& l = *layer;
    // Time is counted in key frames: 30 fps and a delta of 0.02 seconds give a step of 0.6.
    const f32 step = fps * g_fDeltaTimeSec;
    const f32 t0 = l.time;
    l.done = 0;
    const MotionRange* r = m.Phase(l.phase);
    const MotionAnim* a = m.anim;
    // Only a ping-pong loop may run backwards; in any other phase a set reverse flag holds the
    // time still.
    const bool frozen = l.reverse && !(l.phase == MOTION_LOOP && a->loopMode == MOTION_LOOP_PINGPONG);
    if (!r || frozen) {
        l.prevTime = t0;
        l.rawTime = 0.0f;
        return;
    }
    l.prevTime = t0;

    if (l.phase != MOTION_LOOP) {
        const f32 t = t0 + step;
        l.rawTime = t;
        // Landing exactly on the end still belongs to this phase.
        if (!(t > r->end)) {
            l.time = t;
            return;
        }
        // The overshoot is carried into the next phase so that no time is lost: with an end of 30
        // and a loop start of 40, reaching 30.4 continues at 40.4.
        const f32 over = t - r->end;
        l.reverse = 0;
        l.time = r->end;
        if (l.phase == MOTION_OUTRO) {
            l.done = 1;
            return;
        }
        // The mode limits how far the model may go: 1 lets it enter the loop, 2 the outro as well.
        // If neither follows, the time rests at the end and done stays 0.
        if (m.Has(MOTION_LOOP) && mode >= 1) {
            l.phase = MOTION_LOOP;
            l.time = m.Phase(MOTION_LOOP)->start + over;
        } else if (m.Has(MOTION_OUTRO) && mode >= 2) {
            l.phase = MOTION_OUTRO;
            l.time = m.Phase(MOTION_OUTRO)->start + over;
        }
        return;
    }

    f32 over = 0.0f;
    switch (a->loopMode) {
    case MOTION_LOOP_WRAP: {
        const f32 t = t0 + step;
        l.rawTime = t;
        if (t > r->end) {
            over = t - r->end;
            // True only when the limit had been reached before this pass, as when a finished model
            // without an outro is still being advanced; it then rests at the end. Otherwise the
            // time returns exactly to the start, so the next event window begins there.
            const bool counted = a->maxLoops && l.loops >= a->maxLoops;
            l.time = counted ? r->end : r->start;
            l.loops++;
        } else {
            l.time = t;
        }
        break;
    }
    case MOTION_LOOP_PINGPONG:
        if (!l.reverse) {
            const f32 t = t0 + step;
            l.rawTime = t;
            if (t > r->end) {
                l.reverse = 1;
                // The overshoot is reflected: an end of 30 and a time of 30.5 give 29.5.
                l.time = 2.0f * r->end - t;
            } else {
                l.time = t;
            }
        } else {
            const f32 t = t0 - step;
            l.rawTime = t;
            if (t < r->start) {
                over = r->start - t;
                // Must be cleared before the loop can hand over to an outro, which would otherwise
                // be held still. A loop is counted here, after a full trip there and back.
                l.reverse = 0;
                l.time = r->start;
                l.loops++;
            } else {
                l.time = t;
            }
        }
        break;
    default: {
        const f32 t = t0 + step;
        l.rawTime = t;
        if (t > r->end) {
            over = t - r->end;
            // The time stays at the end, so each later step forward overruns again and counts one
            // more loop.
            l.time = r->end;
            l.loops++;
        } else {
            l.time = t;
        }
        break;
    }
    }
    // A limit of 0 means endless: the loop then never sets done or moves to the outro by itself.
    if (!a->maxLoops || l.loops < a->maxLoops)
        return;
    // Held at the limit so the counter does not climb while a finished model is still advanced.
    l.loops = a->maxLoops;
    if (m.Has(MOTION_OUTRO) && mode >= 2) {
        l.phase = MOTION_OUTRO;
        l.time = m.Phase(MOTION_OUTRO)->start + over;
    } else {
        l.time = r->end;
        l.done = 1;
    }
}

void MotionState_Heartbeat(MotionState* ms, const Matrix4* matrix, Vector4* vel)
{
    Model m;
    if (!Read(ms->layer.anim.v, &m))
        return;
    ms->layer.blend = std::fmin(1.0f, ms->layer.blend + g_fDeltaTimeSec);
    Motion_BlendHeartbeat_FPS(&ms->layer, 2, m.anim, m.anim->fps);
    // Without a matrix only the time advances. The owner can then build the pose and call
    // Motion_HeartbeatB2 for the events and slaves.
    if (!matrix)
        return;
    FireModelEvents(ms, m, vel);
    MotionState_MoveSlaves(ms, matrix, vel);
}

void Motion_HeartbeatB2(MotionState* ms, Vector4* vel)
{
    Model m;
    if (!Read(ms->layer.anim.v, &m))
        return;
    // The window is the one left by the last advance, so a second call without a new advance would
    // fire the same events again.
    FireModelEvents(ms, m, vel);
    MotionState_MoveSlaves(ms, nullptr, vel);
}

void WildcardState_Heartbeat(WildCardSlot* slot, const Matrix4* matrix, Vector4* vel)
{
    MotionState* ms = &slot->motion;
    Model m;
    if (!Read(ms->layer.anim.v, &m))
        return;
    MotionLayer& l = ms->layer;
    l.blend = std::fmin(1.0f, l.blend + g_fDeltaTimeSec);
    Motion_BlendHeartbeat_FPS(&l, 2, m.anim, m.anim->fps);

    const ItemRecord* item = slot->item.get();
    // Null when the slot has no item or the weapon data lies outside the item's block. With 2
    // rounds left and 3 needed per shot, the outro is moved straight to its end.
    const WeaponInfo* weapon = item ? DataSpan_At<WeaponInfo>(DataSpan_Of(item), item->weapon, 1) : nullptr;
    // A negative count is unlimited ammunition: as an unsigned number it is never short.
    if (weapon && l.phase == MOTION_OUTRO && u32(s32(slot->ammo)) < weapon->ammoPerShot)
        l.time = m.Phase(MOTION_OUTRO)->end;

    u32 count = 0;
    if (Matrix4* bones = Bones(ms, m, &count); bones && matrix) {
        AnimBone keys[ANIM_MAX_BONES];
        SampleKeys(ms, m, keys);
        if (weapon && (weapon->aimMode == 1 || weapon->aimMode == 2) && weapon->aimBone < m.numBones) {
            // A quaternion holds half the angle: an angle of 1 with a scale of 0.5 gives 0.25 here
            // and turns the bone by 0.5 radians about x. This is done on the keys, before the
            // matrices are built from them.
            const f32 h = 0.5f * slot->angle * slot->scale;
            const Quaternion q{std::sin(h), 0.0f, 0.0f, std::cos(h)};
            Quaternion turned;
            QuaternionMult(&q, &keys[weapon->aimBone].rot, &turned);
            keys[weapon->aimBone].rot = turned;
        }
        Quaternion base;
        SubMatrixToQuaternion(matrix, &base);
        WorldMatrices(&base, &matrix->v[3], keys, bones, count);
    }
    FireModelEvents(ms, m, vel);
    // The owner's matrix is already in the bones, so passing it again would place the slaves by it
    // twice.
    MotionState_MoveSlaves(ms, nullptr, vel);
}

// ---------------------------------------------------------------------------
// Sampling and matrices.

void MotionState_ExtractBlendedKeyFrame(MotionState* ms, AnimBone* keyFrame)
{
    Model m;
    // The caller's array needs room for all the model's bones, at most ANIM_MAX_BONES; it is left
    // untouched when the model cannot be read.
    if (Read(ms->layer.anim.v, &m))
        SampleKeys(ms, m, keyFrame);
}

void MotionState_BuildMatricesWorld(const Quaternion* quat, const Vector4* pos, MotionState* ms)
{
    Model m;
    if (!ms->animMatrices || !Read(ms->layer.anim.v, &m))
        return;
    u32 count = 0;
    Matrix4* bones = Bones(ms, m, &count);
    AnimBone keys[ANIM_MAX_BONES];
    // Keys are sampled for the whole skeleton, while matrices are written only as far as the block
    // reaches.
    SampleKeys(ms, m, keys);
    WorldMatrices(quat, pos, keys, bones, count);
}

// ---------------------------------------------------------------------------
// Drawing.

void MotionState_Draw(MotionState* ms)
{
    Model m;
    if (!ms->animMatrices || !Read(ms->layer.anim.v, &m))
        return;
    u32 count = 0;
    const Matrix4* bones = Bones(ms, m, &count);
    // The bones are taken as world matrices, so no owner is applied.
    DrawParts(m, bones, count, nullptr, false);
    MotionState_DrawSlaves(ms, nullptr);
}

void MotionState_Draw2(MotionState* ms, const Matrix4* matrix, Matrix4* buffer)
{
    Model m;
    if (!matrix || !Read(ms->layer.anim.v, &m))
        return;
    u32 count = 0;
    // With a block of its own, the state's bones are taken relative to the matrix given here,
    // which is multiplied in for parts and slaves alike.
    if (const Matrix4* bones = Bones(ms, m, &count)) {
        DrawParts(m, bones, count, matrix, false);
        MotionState_DrawSlaves(ms, matrix);
        return;
    }
    if (!buffer)
        return;
    // No block of its own: the pose is built in the caller's buffer for this drawing only.
    AnimBone keys[ANIM_MAX_BONES];
    SampleKeys(ms, m, keys);
    Quaternion base;
    SubMatrixToQuaternion(matrix, &base);
    // The matrix is the root of this pose, so DrawParts gets no owner. The buffer must hold a
    // matrix for each bone of the model, and slaves are not drawn on this path.
    WorldMatrices(&base, &matrix->v[3], keys, buffer, m.numBones);
    DrawParts(m, buffer, m.numBones, nullptr, true);
}

void MotionState_DrawSlaves(MotionState* ms, const Matrix4* matrix) { DrawSlaves(ms, matrix, false); }

void MotionState_DrawSlavesAttachCoronaOnly(MotionState* ms, const Matrix4* matrix) { DrawSlaves(ms, matrix, true); }

// ---------------------------------------------------------------------------
// Slaves.

void MotionState_MoveSlaves(MotionState* ms, const Matrix4* matrix, Vector4* vel)
{
    Model m;
    const Matrix4* bones = nullptr;
    u32 count = 0;
    // If the model cannot be read there are no bones, but world-space slaves still move and
    // released ones are still returned.
    if (Read(ms->layer.anim.v, &m))
        bones = Bones(ms, m, &count);
    MoveSlaves(ms, bones, count, Owner(matrix), vel);
}

void MotionState_BlendTriggerEvents(MotionState* ms, SlaveList* events, Vector4* vel)
{
    if (!events)
        return;
    const SlaveTrigger* triggers = SlaveList_Triggers(events);
    // The list comes from the caller, but its times are measured against this state's layer, like
    // the model's own events.
    FireEvents(ms, triggers, events->count, vel);
}

void MotionState_InitAllSlavesNow(MotionState* ms, SlaveList* list, u8 tag)
{
    // Slaves with this tag are released first, so calling again replaces the set instead of
    // doubling it. The triggers' times are ignored.
    MotionState_ReleaseSlavesByType(ms, tag);
    const SlaveTrigger* triggers = SlaveList_Triggers(list);
    for (u32 i = 0; triggers && i < list->count; i++)
        Spawn(ms, &triggers[i], nullptr, tag);
}

void MotionState_InitSlavesTimed(MotionState* ms, SlaveList* list, u8 tag, f32 timeMs)
{
    const SlaveTrigger* triggers = SlaveList_Triggers(list);
    if (!triggers)
        return;
    // Here the times are milliseconds, not key frames. With a time of 100 and a delta of 16,
    // triggers from 100 up to but not including 116 spawn, so a caller that advances by the same
    // delta meets each one once.
    const f32 end = timeMs + g_fDeltaTimeMS;
    for (u32 i = 0; triggers && i < list->count; i++)
        if (triggers[i].time >= timeMs && triggers[i].time < end)
            Spawn(ms, &triggers[i], nullptr, tag);
}

void MotionState_ReleaseSlavesByType(MotionState* ms, u8 tag) { ThingManagerList_ReleaseSlavesBySlaveType(&ms->slaves, tag); }
