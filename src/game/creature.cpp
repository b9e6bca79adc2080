// creature.cpp -- the creature thing of pool 7: a skeleton-driven body that
// its player's controls put into motion states, moved in motion steps that
// grow with the distance to the nearest camera (a terrain sweep and the
// animation at each step, the frames between only sliding the body), that
// loses parts when hurt and lies dead for a while before it goes.
#include <cmath>

#include "creature.h"
#include "components.h"
#include "car_drive.h"
#include "data_span.h"
#include "gfx.h"
#include "math3d.h"
#include "motion.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "frame_time_scope.h"
#include "time_handler.h"
#include "component_watch.h"

namespace {

// Moves a creature in two rhythms. When stepTimer runs out, Creature_Move starts a macro step: the
// controls choose a motion state, Sweep works out where the body will be at the end of the step,
// Turn sets the heading, and the animation and bones advance. Until the next one,
// Creature_MicroStep slides body and bones towards that place at stepVel. The one-shot flag links
// the parts: while it is set, new motion states are refused, and the macro step clears it once the
// animation reports done. Creature_Init has to store the info record before it asks for the first
// state.
constexpr f32 kGravity = 60.0f;
// Distance the body is lifted off a surface after a contact, so that the next ray does not start
// inside it.
constexpr f32 kSkin = 0.03f;
constexpr f32 kRadius = 11.0f;
constexpr u32 kMaxSweeps = 8;
// Least upward part of a contact normal that counts as ground: slopes up to about 72 degrees from
// level.
constexpr f32 kGroundY = 0.3f;
constexpr f32 kTurnPerSec = 10.0f;
constexpr f32 kMaxTurnRate = 5.0f;
constexpr s8 kStickDead = 32;
constexpr u32 kMaxGibNodes = 64;
constexpr f32 kPi = 3.14159265358979f;

// Valid only for a Thing that is the base at the start of a Creature.
Creature* C(Thing* t) { return reinterpret_cast<Creature*>(t); }

struct StateEntry {
    s32 entry;
    // A one-shot state sets the flag that blocks other states until its animation is done.
    bool oneShot;
};
// Motion state -> entry of `anims`; states without a row play entry 0.
StateEntry StateTable(s32 state)
{
    switch (state) {
    case 1: return {1, false};
    case 2: return {2, false};
    case 4: return {5, false};
    case 5: return {6, false};
    case 6: return {7, false};
    case 7: return {8, true};
    case 8: return {9, true};
    case 9: return {10, false};
    case 10: return {16, true};
    case 11: return {22, true};
    case 14: return {14, true};
    case 15: return {15, true};
    default: return {0, false};
    }
}

// Gives null for a missing record as well as for an empty list, so callers need a single test.
const CreatureAnimEntry* Entries(const CreatureInfo* info, u32 list, u32 count)
{
    return info && count ? DataSpan_Word<CreatureAnimEntry>(info, list, count) : nullptr;
}

const MotionAnim* Model(u32 h) { return DataSpan_Whole<MotionAnim>(h); }

// An entry whose model word names no model of the pack counts as missing.
bool HasModel(const CreatureAnimEntry& e) { return e.model && DataSpan_Word<MotionAnim>(&e, e.model); }

Player* PlayerOf(const Creature* c) { return c->base.player.get(); }

// Such a player steers through aiHeading and aiSpeed; the others turn by stickX.
bool FollowsMind(const Player* p) { return p && (p->flags & PLAYER_FLAG_CREATURE_MIND); }

// The caller owns the flag, so one flag shared by all creatures lets only the first record be
// named in the log.
void LogOnce(bool& logged, const char* what, u32 info)
{
    if (logged)
        return;
    logged = true;
    Port_Log("creature: %s (record %08x)\n", what, info);
}
bool s_loggedNoStand = false;

// Turns an amount along the body's own axes into a world vector: row 0 is forward, row 2 sideways.
Vector4 Along(const Thing& t, f32 forward, f32 side)
{
    const Vector4& r0 = t.mtxRows.v[0];
    const Vector4& r2 = t.mtxRows.v[2];
    return {r0.x * forward + r2.x * side, r0.y * forward + r2.y * side, r0.z * forward + r2.z * side, 0.0f};
}

// Brings an angle into -pi to pi; a NaN or infinite one becomes 0 so it cannot stay in the
// heading. For differences this picks the short way round: from 3.0 to -3.0 is -6.0, which becomes
// about +0.28.
f32 WrapPi(f32 a)
{
    if (!std::isfinite(a))
        return 0.0f;
    a = std::fmod(a, 2.0f * kPi);
    if (a > kPi)
        a -= 2.0f * kPi;
    else if (a < -kPi)
        a += 2.0f * kPi;
    return a;
}

// Computes the end of the step without moving the thing: the result goes to stepPos and stepVel,
// while velocity and ground contact are updated at once.
void Sweep(Creature* c, f32 dt)
{
    Thing& t = c->base;
    Vector4 p = t.pos();
    // With the flag set the body passes through everything, and onGround keeps its last value.
    if (!(t.flags & CREATURE_FLAG_NO_SWEEP)) {
        c->onGround = 0;
        f32 left = dt;
        // Each contact uses up part of the step's time and the rest goes on along the surface.
        // After eight contacts the remaining time is dropped, so a body wedged in a corner stops
        // there.
        for (u32 i = 0; i < kMaxSweeps && left > 0.0f; i++) {
            f32 hitT = left;
            CollisionInfo hit{};
            // The ray's direction is the velocity, so hitT is in seconds: it goes in as the time
            // left and comes back as the time of contact.
            if (!RayHitsTerrainAndObjects(&p, &t.vel, &hitT, &hit)) {
                p = {p.x + t.vel.x * left, p.y + t.vel.y * left, p.z + t.vel.z * left, 1.0f};
                break;
            }
            // Written as a negation so that NaN ends up as 0 too.
            if (!(hitT >= 0.0f))
                hitT = 0.0f;
            p = {p.x + t.vel.x * hitT, p.y + t.vel.y * hitT, p.z + t.vel.z * hitT, 1.0f};
            left -= hitT;
            const Vector4 n = hit.normal;
            const f32 vn = t.vel.x * n.x + t.vel.y * n.y + t.vel.z * n.z;
            // Takes away only the part of the velocity along the normal. Falling at (3, -10, 0) on
            // level ground gives vn = -10 and leaves (3, 0, 0), a slide.
            t.vel = {t.vel.x - vn * n.x, t.vel.y - vn * n.y, t.vel.z - vn * n.z, t.vel.w};
            p = {p.x + n.x * c->skin, p.y + n.y * c->skin, p.z + n.z * c->skin, 1.0f};
            if (n.y > kGroundY) {
                c->onGround = 1;
                c->groundNormal = n;
            }
        }
    } else {
        p = {p.x + t.vel.x * dt, p.y + t.vel.y * dt, p.z + t.vel.z * dt, 1.0f};
    }
    c->stepPos = p;
    // stepTimer is in milliseconds and stepVel in units per second: 0.5 units over 50 ms gives 0.5
    // * 20 = 10. The timer must therefore be set before the sweep.
    const f32 perMs = c->stepTimer > 0 ? 1000.0f / f32(c->stepTimer) : 0.0f;
    const Vector4& from = t.pos();
    c->stepVel = {(p.x - from.x) * perMs, (p.y - from.y) * perMs, (p.z - from.z) * perMs, 0.0f};
    // A second look for ground when the sweep met none: the ray starts 10 above the old position
    // and runs 10.5 down, so ground up to 0.5 below still counts. Without it a body held just off
    // the floor by the skin would count as falling. The slope limit is not applied here.
    if (!(t.flags & CREATURE_FLAG_NO_SWEEP) && !c->onGround) {
        Vector4 above{from.x, from.y + 10.0f, from.z, 1.0f};
        Vector4 down{0.0f, -10.5f, 0.0f, 0.0f};
        f32 hitT = 1.0f;
        CollisionInfo hit{};
        if (RayHitsTerrainAndObjects(&above, &down, &hitT, &hit)) {
            c->onGround = 1;
            c->groundNormal = hit.normal;
        }
    }
}

void Turn(Creature* c, const Player* player, f32 dt, s32 frameMs)
{
    Thing& t = c->base;
    if (FollowsMind(player) && t.health >= 0 && !(t.flags & CREATURE_FLAG_ONE_SHOT)) {
        // Turns the short way by at most 10 radians a second: in a step of 0.05 s a difference of
        // 0.8 is cut to 0.5, and a smaller one than that is met exactly.
        const f32 diff = WrapPi(player->aiHeading - c->heading);
        const f32 most = kTurnPerSec * dt;
        c->heading = std::fabs(diff) <= most ? c->heading + diff : c->heading + (diff > 0.0f ? most : -most);
    } else {
        const s8 x = player ? player->stickX : 0;
        if (x > kStickDead || x < -kStickDead) {
            // Measured from the edge of the dead zone, so turning starts gently: a stick at 100
            // pushes with 68, one at 33 with 1.
            const f32 push = f32(x > 0 ? x - kStickDead : x + kStickDead);
            c->turnRate += -0.3f * dt * push;
            c->turnRate = std::fmax(-kMaxTurnRate, std::fmin(kMaxTurnRate, c->turnRate));
        }
        // Only ground contact slows the spin; in the air the turn rate carries on.
        if (c->onGround)
            c->turnRate *= GetDampFactor(8, u32(frameMs > 0 ? frameMs : 0));
        c->heading += c->turnRate * dt;
    }
    c->heading = WrapPi(c->heading);
    // A turn about the y axis alone, built from half the angle. Rotation and matrix are replaced
    // at each macro step, so heading is the value to change; a tilt written to the quaternion
    // would be lost.
    const f32 h = c->heading * 0.5f;
    t.quat = Quaternion{0.0f, std::sin(h), 0.0f, std::cos(h)};
    QuaternionToSubMatrix(&t.quat, &t.mtxRows);
}

} // namespace

const CreatureInfo* Creature_Info(const Creature* creature) { return DataSpan_Whole<CreatureInfo>(creature->info); }

s32 Creature_Init(Thing* thing, void* params)
{
    Thing_Init(thing, params);
    Creature* c = C(thing);
    const auto* p = static_cast<const CreatureInit*>(params);
    // Without parameters only the base part has been set up.
    if (!p)
        return 1;
    c->info = p->info;
    thing->player = p->player;
    thing->pos() = Vector4{p->pos.x, p->pos.y, p->pos.z, 1.0f};
    c->stepPos = thing->pos();
    c->stepVel = Vector4{};
    c->gibbedBones = 0;
    c->deathAnim = 0;
    c->mass = RandomAdd(0.002f, 0.001f);
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    thing->radius = kRadius;
    thing->collisionType = 0;
    c->heading = p->heading;
    c->turnRate = 0.0f;
    c->deadTime = 0;
    const CreatureInfo* info = Creature_Info(c);
    // Without a record health is 0, which still counts as alive: death starts below 0.
    thing->health = info ? info->health : 0;
    c->motion = MotionState{};
    c->prevAnim = 0;
    c->prevAnimWeight = 0.0f;
    // Matches no state, so the first request cannot be taken for one already playing.
    c->animState = -1;
    Creature_MotionStateInit(c, 0, false, false);
    c->onGround = 0;
    c->skin = kSkin;
    // Makes the first Creature_Move run a macro step at once. That step begins by copying stepPos
    // into the position, which is why stepPos was set above.
    c->stepTimer = -1;
    c->timeScale = 1.0f;
    c->blendRate = 2.0f;
    Thing_AddToGrid(thing, GRID_LAYER_CREATURES);
    MotionState_BuildMatricesWorld(&thing->quat, &thing->pos(), &c->motion);
    return 1;
}

void Creature_Release(Thing* thing)
{
    MotionState_Release(&C(thing)->motion);
    Thing_Release(thing);
}

// With reset, asking for the state that already plays only clears its loop count, so a held stick
// does not restart the motion. keepTime carries the animation time into the new state, as when
// button14 switches between states 1 and 2.
void Creature_MotionStateInit(Creature* c, s32 state, bool reset, bool keepTime)
{
    MotionLayer& layer = c->motion.layer;
    if (reset && state == c->animState && layer.phase != MOTION_OUTRO) {
        layer.loops = 0;
        return;
    }
    // A running one-shot is not interrupted, and the request is dropped, not queued. Death goes
    // through Creature_MotionStateInitDeath, which has no such test.
    if (c->base.flags & CREATURE_FLAG_ONE_SHOT)
        return;
    c->base.flags &= ~CREATURE_FLAG_DYING;
    const CreatureInfo* info = Creature_Info(c);
    const u32 count = info ? info->numAnims : 0;
    const CreatureAnimEntry* anims = Entries(info, info ? info->anims.v : 0, count);
    StateEntry e = StateTable(state);
    // A state whose entry or model is missing falls back to entry 0 and is stored as state 0. The
    // unsigned comparison would also turn away a negative index.
    if (!anims || u32(e.entry) >= count || !HasModel(anims[e.entry])) {
        e = {0, false};
        state = 0;
    }
    if (e.oneShot)
        c->base.flags |= CREATURE_FLAG_ONE_SHOT;
    const CreatureAnimEntry* entry = anims && count ? &anims[e.entry] : nullptr;
    const u32 model = entry && HasModel(*entry) ? entry->model.v : 0;
    if (!model)
        LogOnce(s_loggedNoStand, "has no standing animation and stands unanimated", c->info.v);
    // Remembers the outgoing model at full weight, so that the macro step can ease the playing
    // speed from the old rate to the new one.
    if (c->motion.model.v != model) {
        c->prevAnim = c->motion.model.v;
        c->prevAnimWeight = 1.0f;
    }
    // Read before MotionState_Init so that keepTime can put it back afterwards.
    const f32 time = layer.time;
    c->motion.model.v = model;
    if (!reset)
        layer.blend = 0.0f;
    MotionState_Init(&c->motion, reset ? 1 : 0);
    // An empty layer names no animation, and the macro step then skips all its animation work.
    if (!model)
        layer = MotionLayer{};
    c->animState = state;
    c->animIndex = e.entry;
    c->animEntry = Port_PtrToHandle(entry);
    if (keepTime && model)
        layer.time = time;
}

void Creature_MotionStateInitDeath(Creature* c)
{
    WatchCall("Creature_MotionStateInitDeath");
    // deadTime starts to grow in the first move after health drops below 0; from then on the death
    // motion cannot be chosen again.
    if (c->deadTime)
        return;
    const CreatureInfo* info = Creature_Info(c);
    // Without a death list the current motion goes on, and the tile keeps its link to the
    // creature.
    if (!info || !info->deathAnims)
        return;
    const CreatureAnimEntry* deaths = Entries(info, info->deathAnims.v, info->numDeathAnims);
    const CreatureAnimEntry* entry = nullptr;
    // deathAnim is an index set beforehand. One that is out of range or has no model falls back to
    // the standing entry, stored as state 0.
    if (deaths && c->deathAnim < info->numDeathAnims && HasModel(deaths[c->deathAnim])) {
        entry = &deaths[c->deathAnim];
        c->animState = CREATURE_STATE_DEATH;
        c->animIndex = s32(c->deathAnim);
    } else {
        const CreatureAnimEntry* anims = Entries(info, info->anims.v, info->numAnims);
        entry = anims ? &anims[0] : nullptr;
        c->animState = 0;
        c->animIndex = 0;
    }
    c->prevAnim = c->motion.model.v;
    c->prevAnimWeight = 1.0f;
    c->motion.model = entry && HasModel(*entry) ? entry->model : H32<MotionAnim>{};
    MotionState_Init(&c->motion, 0);
    if (!c->motion.model)
        c->motion.layer = MotionLayer{};
    c->animEntry = Port_PtrToHandle(entry);
    c->base.flags |= CREATURE_FLAG_DYING;
    // The trigger tile lets go of the creature here, before the body itself is released.
    if (TileCreature* tile = Port_Resolve<TileCreature>(c->base.trigger))
        tile->creature = {};
    c->deathAnim = 0;
}

void Creature_InterpretControls(Creature* c)
{
    Thing& t = c->base;
    if (t.health < 0)
        return;
    // In the air the creature changes to state 4, unless state 7 is still playing, and blends
    // faster. Returning here also leaves a pending combo for a later step.
    if (!c->onGround) {
        if (c->animState != 4 && c->animState != 7)
            Creature_MotionStateInit(c, 4, true, false);
        c->blendRate = 5.0f;
        return;
    }
    // States 4 and 10 hold until their outro has played to its end; an animation without an outro
    // is left at once.
    if (c->animState == 4 || c->animState == 10) {
        const MotionAnim* anim = Model(c->motion.layer.anim.v);
        const MotionRange* outro = anim ? DataSpan_Word<MotionRange>(anim, anim->phases[MOTION_OUTRO]) : nullptr;
        if (outro && c->motion.layer.time < outro->end)
            return;
    }
    Player* player = PlayerOf(c);
    // An all-zero player stands in when there is none, so the tests below end in state 0.
    const Player none{};
    const Player& p = player ? *player : none;
    // The order is the priority: fire wins over button1A, and both win over the stick.
    if (p.buttonFire)
        Creature_MotionStateInit(c, 7, true, false);
    else if (p.button1A)
        Creature_MotionStateInit(c, 9, true, false);
    else if (p.stickY > kStickDead)
        Creature_MotionStateInit(c, p.button14 ? 2 : 1, true, true);
    else if (p.stickY < -kStickDead)
        Creature_MotionStateInit(c, 5, true, true);
    else if (p.stickX > kStickDead)
        Creature_MotionStateInit(c, 6, true, true);
    else
        Creature_MotionStateInit(c, 0, true, true);
    // Runs after the chain above so that a combo can replace its choice. The value is cleared even
    // when a running one-shot refuses the state, so such a combo is lost.
    if (player) {
        if (player->combo == 17) {
            Creature_MotionStateInit(c, 14, false, false);
            c->turnRate = 0.0f;
        } else if (player->combo == 18) {
            Creature_MotionStateInit(c, 15, false, false);
        } else if (player->combo == 3) {
            Creature_PartialGibb(c, 2);
        }
        player->combo = 0;
    }
    c->blendRate = 2.0f;
}

void Creature_MacroStep(Creature* c, s32, s32 frameMs, f32 dt)
{
    if (c->timeScale < 1.0f)
        return;
    const FrameTimeScope saved;
    // The motion calls below get no dt, so the elapsed time has to be that of the whole step and
    // not of one frame.
    TimeHandler_SetTimeElapsedSec_f32(dt);
    Creature_InterpretControls(c);
    Thing& t = c->base;
    const Player* player = PlayerOf(c);
    // Scales both travel and animation rate, so that the legs keep pace with the ground covered.
    const f32 speed = FollowsMind(player) ? player->aiSpeed : 1.0f;
    MotionLayer& layer = c->motion.layer;
    const MotionAnim* anim = Model(layer.anim.v);
    const CreatureAnimEntry* entry = Port_Resolve<CreatureAnimEntry>(c->animEntry);
    const f32 fps = anim ? anim->fps : 0.0f;
    // For entries without an impulse the velocity is set, not added, while the time lies in the
    // window. The distances are per animation frame: 0.5 forward at 30 fps gives 15 units a
    // second.
    if (anim && entry && !entry->impulse && entry->start <= layer.time && layer.time < entry->end) {
        const Vector4 d = Along(t, entry->forward, entry->side);
        t.vel.x = d.x * fps * speed;
        t.vel.z = d.z * fps * speed;
    }
    // Applied before the sweep, also on the ground, so that a standing body is pressed down and
    // finds its contact again.
    t.vel.y -= kGravity * dt;
    Sweep(c, dt);
    Turn(c, player, dt, frameMs);

    if (anim) {
        // b grows by blendRate a second, so a rate of 2 takes half a second. With dt 0.1, a new
        // blend and an old weight of 1, b is 0.2 and w is 0.2 / 1.2, about 0.17; going from 20 to
        // 30 fps then plays at about 21.7.
        const f32 b = std::fmin(1.0f, c->blendRate * dt + layer.blend);
        const f32 w = c->prevAnimWeight + b > 0.0f ? b / (c->prevAnimWeight + b) : 1.0f;
        const MotionAnim* prev = Model(c->prevAnim);
        const f32 prevFps = prev ? prev->fps : fps;
        const f32 rate = (prevFps + (fps - prevFps) * w) * speed;
        Motion_BlendHeartbeat_FPS(&layer, 2, anim, rate);
        if (layer.done)
            t.flags &= ~CREATURE_FLAG_ONE_SHOT;
        layer.blend = b;
        c->prevAnimWeight = 1.0f - b;
        Motion_HeartbeatB2(&c->motion, &t.vel);
        if (entry && entry->impulse) {
            // True only in the step that crosses the start time, so the push is given once. lift
            // is added as it stands, without fps or speed.
            if (layer.prevTime < entry->start && layer.rawTime >= entry->start) {
                const Vector4 d = Along(t, entry->forward, entry->side);
                t.vel.x += d.x * fps * speed;
                t.vel.y += d.y * fps * speed + entry->lift;
                t.vel.z += d.z * fps * speed;
            }
            // On the ground, sideways motion stops once the window is over; in the air the loop
            // count is held at 0.
            if (c->onGround && layer.rawTime > entry->end)
                t.vel.x = t.vel.z = 0.0f;
            else if (!c->onGround)
                layer.loops = 0;
        }
    } else if (t.flags & CREATURE_FLAG_ONE_SHOT) {
        t.flags &= ~CREATURE_FLAG_ONE_SHOT; // nothing plays that could report done
    }

    MotionState_BuildMatricesWorld(&t.quat, &t.pos(), &c->motion);
    Matrix4* bones = c->motion.animMatrices.get();
    // The matrices were just rebuilt, so lost bones must be flattened again at each macro step.
    // Zeroing three rows shrinks the part to a point and keeps its position in row 3. gibbedBones
    // has a bit for the first 32 bones only.
    for (u32 i = 0; bones && i < c->motion.numMatrices && i < 32; i++)
        if (c->gibbedBones & (1u << i))
            for (u32 r = 0; r < 3; r++)
                bones[i].v[r] = Vector4{0.0f, 0.0f, 0.0f, 0.0f};
    Thing_PassiveTargeting(&t);
}

// Shifts body and bones by the same amount, without a ray or new animation. Only the position row
// of each bone changes.
void Creature_MicroStep(Creature* c, f32 dt)
{
    Thing& t = c->base;
    const Vector4 d{c->stepVel.x * dt, c->stepVel.y * dt, c->stepVel.z * dt, 0.0f};
    t.pos() = Vector4{t.pos().x + d.x, t.pos().y + d.y, t.pos().z + d.z, 1.0f};
    Matrix4* bones = c->motion.animMatrices.get();
    for (u32 i = 0; bones && i < c->motion.numMatrices; i++) {
        Vector4& at = bones[i].v[3];
        at = Vector4{at.x + d.x, at.y + d.y, at.z + d.z, at.w};
    }
    t.flags &= ~CREATURE_FLAG_DRAWN;
}

s32 Creature_Move(Thing* thing)
{
    Creature* c = C(thing);
    if (c->timeScale < 1.0f)
        return 1;
    const s32 frameMs = g_iDeltaTimeMS;
    if (c->stepTimer <= 0) {
        // Snapping to the swept position removes any rounding left by the slides before it.
        thing->pos() = c->stepPos;
        const f32 step = Thing_MacroStepLength(thing->pos(), frameMs, &c->stepTimer);
        Creature_MacroStep(c, 0, frameMs, step * 0.001f);
    }
    // The last slide is cut to the time left: with 10 ms on the timer and a 16 ms frame it covers
    // 10 ms and so ends at stepPos. The timer then stands at -6 and the next frame starts a new
    // step.
    Creature_MicroStep(c, f32(c->stepTimer < frameMs ? c->stepTimer : frameMs) * 0.001f);
    c->stepTimer -= frameMs;
    if (thing->health < 0) {
        c->deadTime += frameMs;
        if (c->motion.layer.phase == MOTION_OUTRO)
            thing->flags &= ~CREATURE_FLAG_DYING;
        if (c->deadTime >= CREATURE_DEAD_MS) {
            // The thing is given up here; the 0 tells the caller, and nothing may touch it
            // afterwards.
            Creature_Release(thing);
            return 0;
        }
    }
    return 1;
}

void Creature_Draw(Thing* thing)
{
    Creature* c = C(thing);
    // Movement needs a timeScale of at least 1 but drawing only one above 0, so a creature at 0.5
    // stands still and stays visible.
    if (!(c->timeScale > 0.0f))
        return;
    if (c->motion.animMatrices)
        MotionState_Draw(&c->motion);
    thing->flags |= CREATURE_FLAG_DRAWN;
}

f32 Creature_GetMass(Thing* thing) { return C(thing)->mass; }

// Aims 4 units above the position; the quaternion only carries a point.
void Creature_GetTargetPos(Thing* thing, Quaternion* out)
{
    const Vector4& p = thing->pos();
    *out = Quaternion{p.x, p.y + 4.0f, p.z, 1.0f};
}

void Creature_PartialGibb(Creature* c, s32 count)
{
    const CreatureInfo* info = Creature_Info(c);
    const DamagePartList* list = info ? DataSpan_Word<DamagePartList>(info, info->damageParts) : nullptr;
    if (!list)
        return;
    const DamagePart* parts = list->count ? DataSpan_Word<DamagePart>(list, list->parts, list->count) : nullptr;
    const MotionAnim* anim = Model(c->motion.model.v);
    const CreatureSkeleton* skel = anim ? DataSpan_Word<CreatureSkeleton>(anim, anim->skeleton) : nullptr;
    const u32 n = skel ? skel->numBones : 0;
    // Random nodes are drawn from 2 to the count - 2: smaller skeletons have none to draw.
    if (n < 3 || n > kMaxGibNodes)
        return;
    const AnimNode* src = DataSpan_Word<AnimNode>(skel, skel->nodes, n);
    if (!src)
        return;
    // Branches are blown on a copy, since the skeleton record belongs to the shared data. This
    // creature's own losses are entered first, and before keeps them apart from new ones.
    AnimNode nodes[kMaxGibNodes];
    bool before[kMaxGibNodes] = {};
    for (u32 i = 0; i < n; i++) {
        nodes[i] = src[i];
        nodes[i].flags &= ~ANIM_NODE_BLOWN;
        if (i < 32 && (c->gibbedBones & (1u << i)))
            nodes[i].flags |= ANIM_NODE_BLOWN;
        before[i] = nodes[i].flags & ANIM_NODE_BLOWN;
    }
    s64 blown = 0;
    for (u32 tries = 0; tries < kMaxGibNodes; tries++) {
        s32 r = RandomAdd_s32(2, s32(n) - 2);
        // With three nodes the range runs from 2 down to 1; a draw outside the nodes is replaced
        // by the last one.
        if (r < 2 || r >= s32(n))
            r = s32(n) - 1;
        // The remaining node count is passed along so that the branch walk has the end of the
        // array as its limit.
        blown += AnimNodes_BlowBranch(&nodes[r], n - u32(r));
        if (s64(n) + blown >= count)
            break;
    }
    Matrix4* bones = c->motion.animMatrices.get();
    for (u32 i = 0; i < n && i < 32; i++) {
        if (before[i] || !(nodes[i].flags & ANIM_NODE_BLOWN) || !bones || i >= c->motion.numMatrices)
            continue;
        const DamagePart* part = nullptr;
        for (u32 k = 0; parts && k < list->count && !part; k++)
            if (parts[k].bone == i)
                part = &parts[k];
        // A bone without an unspawned part is skipped before its bit is set, so it stays on the
        // body.
        if (!part || part->spawned)
            continue;
        const Matrix4& m = bones[i];
        Vector4 pos = m.v[3];
        const Vector4* off = part->useOffset ? DataSpan_Word<Vector4>(part, part->offset) : nullptr;
        // Carries the offset from the bone's axes into the world and adds the bone's position.
        if (off)
            pos = Vector4{m.v[0].x * off->x + m.v[1].x * off->y + m.v[2].x * off->z + m.v[3].x,
                          m.v[0].y * off->x + m.v[1].y * off->y + m.v[2].y * off->z + m.v[3].y,
                          m.v[0].z * off->x + m.v[1].z * off->y + m.v[2].z * off->z + m.v[3].z, 1.0f};
        // The bone disappears when the next macro step reads this bit.
        c->gibbedBones |= 1u << i;
        Vector4 dir;
        RandomNumberGenerator_GetRandomVector(&dir);
        const f32 speed = RandomNumberGenerator_GetRandomFloat(3.0f, 20.0f);
        const Vector4& v = c->base.vel;
        // The debris keeps the creature's own velocity, with a random kick of 3 to 20 added.
        const Vector4 vel{v.x + dir.x * speed, v.y + dir.y * speed, v.z + dir.z * speed, 0.0f};
        Quaternion q;
        SubMatrixToQuaternion(&m, &q);
        const Vector4* slavePos = part->slavePos ? DataSpan_Word<Vector4>(part, part->slavePos) : nullptr;
        Debris_FlyOff(pos, q, vel, DebrisFlyOff{part->debris, part->geom, part->slaveInfo, slavePos});
    }
}

s8 Creature_ProcessItemPickup(Creature* creature, ItemThing* item)
{
    WatchCall("Creature_ProcessItemPickup", {s64(Port_PtrToHandle(item))});
    return Thing_TakeWeaponItem(&creature->base, item);
}

// Tells whether the info handle lies in the range; start is inside it and end is not.
s8 Creature_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 info = C(thing)->info.v;
    return info >= start && info < end;
}
