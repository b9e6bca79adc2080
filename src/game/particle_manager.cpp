// particle_manager.cpp -- geometry and sprite particles: a per-frame budget,
// three rings of geometry particles and one of sprites, a coarse physics step
// whose interval grows with the distance to the nearest camera, terrain hits,
// and an event sequence when a particle dies.
#include "particles.h"

#include <cmath>
#include <cstring>

#include "collision.h"
#include "component_watch.h"
#include "components.h"
#include "event_seq.h"
#include "game_states.h"
#include "geometry.h"
#include "gfx.h"
#include "math3d.h"
#include "sound_sequence.h"
#include "thing_manager.h"
#include "time_handler.h"

// Holds the particle pools as fixed rings. Creation takes the slot at a ring's next index and
// overwrites whatever is there, so a full ring loses an older particle without its death effect.
// The dead flag alone decides whether Heartbeat moves a slot and Render draws it.
ParticleManager g_particleManager;
// Counts requests, granted or not, since the last reset; Init and the end of Render set it to 0.
u32 g_numParticlesCreatedThisFrame;

namespace {

// Non-colliding geometry particles alternate between groups 2 and 1.
u32 s_which;

// Beyond this squared camera distance a particle takes its coarse step at the longest interval.
constexpr f32 kFarDistSq = 1000000.0f;
// This is also where the ramp in CoarseInterval ends: at distance 1000, 999 / 999 * 700 is 700, so
// there is no jump at the limit.
constexpr s32 kFarIntervalMS = 700;
constexpr f32 kDegToRad = 0.017453292f;

// Budget: the highest priority allowed up to each request count.
struct BudgetStep {
    u32 upTo;
    u8 maxPriority;
};
// The first row that fits wins, so the rows must stay in rising order. Request 12 passes over the
// row for 11 and gets {21, 8}. From request 102 on no row fits and nothing is allowed.
constexpr BudgetStep kBudget[] = {{11, 255}, {21, 8}, {31, 6}, {41, 4}, {51, 2}, {101, 1}};

// The share of its life a particle starts with spent: 0 to 1 (NaN none).
f32 Age(f32 age) { return age > 0.0f ? (age < 1.0f ? age : 1.0f) : 0.0f; }

// a - b held to the s32 range: a step of an absurd speed cannot wrap a life round.
s32 Minus(s32 a, s32 b)
{
    const s64 v = s64(a) - s64(b);
    return v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFFLL - 1 ? s32(0x80000000u) : s32(v);
}

// Without the cut a count above the s32 range would turn negative in the cast.
s32 Count(u32 n) { return s32(n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n); }

// A random index below n (n > 0): the table's float may round up to n itself.
u32 RandomIndex(u32 n)
{
    const s32 k = RandomAdd_s32(0, Count(n));
    return k <= 0 ? 0 : u32(k) >= n ? n - 1 : u32(k);
}

// Frame counts past what the one-byte frame number can name are cut to it.
u32 FrameCount(u32 numFrames) { return numFrames > 256 ? 256 : numFrames; }

// A track with no keys never writes its output: untinted white, unit scale.
void ResetColor(KeyColorState* s)
{
    std::memset(s, 0, sizeof *s);
    for (u32 i = 0; i < 4; i++) {
        s->value[i] = 255.0f;
        s->color[i] = 255;
    }
    s->reset = 1;
}
void ResetScale(KeyScaleState* s)
{
    std::memset(s, 0, sizeof *s);
    s->v = {1.0f, 1.0f, 1.0f, 1.0f};
    s->reset = 1;
}
void ResetF32(KeyF32State* s)
{
    std::memset(s, 0, sizeof *s);
    s->value = 1.0f;
    s->reset = 1;
}

// Whether the colour keys change the particle's colour at all.
u8 Tinted(const KeyTrack& keys)
{
    // Several keys count as a tint without being read. A single key counts unless its red, green
    // and blue are all 255; its alpha is not looked at, and a key that does not resolve means no
    // tint.
    if (keys.count == 0)
        return 0;
    if (keys.count > 1)
        return 1;
    const KeyColor* k = DataSpan_At<KeyColor>(DataSpan{}, keys.keys, 1);
    return k && !(k->c[0] == 255 && k->c[1] == 255 && k->c[2] == 255) ? 1 : 0;
}

// Stretches the key tracks, laid out for lifeBase, over the life actually drawn. With lifeBase
// 1000 and a life of 1250 the rate is 0.8, and 1250 ms of life then advance the keys by 1000. A
// zero in any of the three inputs gives the plain rate 1.
f32 KeyRate(const ParticleInfo& info, s32 life)
{
    return info.lifeRange != 0 && info.lifeBase != 0 && life != 0 ? f32(info.lifeBase) / f32(life) : 1.0f;
}

// A particle's description comes from pack words: its info, the info's
// anim, the anim's frames and key tracks and the info's death effects. A
// description is taken only when all of it lies in the info's heap block;
// afterwards each frame reads it through the checking form, and a particle
// whose description no longer resolves dies without its death effect.
template <class Anim> const Anim* AnimOf(const ParticleInfo* info)
{
    return info ? DataSpan_At<Anim>(DataSpan{}, info->anim, 1) : nullptr;
}
template <class Anim> const u32* FramesOf(const Anim& anim)
{
    return DataSpan_At<u32>(DataSpan{}, anim.frames, FrameCount(anim.numFrames));
}
const ParticleInfo* InfoOf(u32 h) { return DataSpan_At<ParticleInfo>(DataSpan{}, h, 1); }

const KeyTrack& SizeKeys(const ParticleGXAnim& a) { return a.scaleKeys; }
const KeyTrack& SizeKeys(const ParticleSpriteAnim& a) { return a.sizeKeys; }
// Geometry has scale keys and sprites have single-float keys, so the size track must be checked
// with the key type that belongs to the anim.
template <class Anim> using SizeKeyOf = std::conditional_t<std::is_same_v<Anim, ParticleGXAnim>, KeyScale, KeyF32>;

// Checks each part against the one block that holds the info, and returns null if any part reaches
// outside it. The creators call this before they take a slot.
template <class Anim> const Anim* Described(const ParticleInfo* info)
{
    const DataSpan span = DataSpan_Of(info);
    if (!DataSpan_Holds(span, info, sizeof(ParticleInfo)))
        return nullptr;
    const Anim* anim = DataSpan_At<Anim>(span, info->anim, 1);
    if (!anim)
        return nullptr;
    const u32 frames = FrameCount(anim->numFrames);
    // No frames, or no frame list, passes here; the creators handle that case by leaving the slot
    // dead.
    if (frames && anim->frames && !DataSpan_At<u32>(span, anim->frames, frames))
        return nullptr;
    if (!KeyTrack_Holds<KeyColor>(span, info->colorKeys) || !KeyTrack_Holds<SizeKeyOf<Anim>>(span, SizeKeys(*anim)))
        return nullptr;
    if (info->numDeathFx && !DataSpan_At<u32>(span, info->deathFx, info->numDeathFx))
        return nullptr;
    return anim;
}

// One frame's time through an animated particle's frames.
template <class P> void StepFrames(P& p, u8 animated, s32 frameTime, u32 numFrames, s32 dt)
{
    // The call that finds the timer below zero reloads it and changes the frame without
    // subtracting dt. With frameTime 100 and dt 40 the timer runs 100, 60, 20, -20 and the fourth
    // call moves on, so short frames last longer than their nominal time.
    if (!animated)
        return;
    if (p.frameTimer < 0) {
        p.frameTimer = frameTime;
        const u32 n = FrameCount(numFrames);
        // The sum is made in 32 bits, so frame 255 of 256 wraps to 0 through the comparison and
        // not through the byte.
        p.frame = u8(u32(p.frame) + 1 >= n ? 0 : p.frame + 1);
    } else {
        p.frameTimer = Minus(p.frameTimer, dt);
    }
}

// The dead flag is set even when the info no longer resolves; in that case just the effect is left
// out.
void Die(ParticleGX& p)
{
    if (const ParticleInfo* info = InfoOf(p.info.v))
        Particle_StartDeathEffect(info->numDeathFx, info->deathFx.v, &p.pos, &p.quat, &p.vel);
    p.flags |= PARTICLE_DEAD;
}

// ---------------------------------------------------------------------------
// Creation.

void CreateParticleGX(const Vector4* pos, const Vector4* vel, const Vector4* accel, Quaternion* quat,
                      const ParticleInfo* info, f32 speed, f32 age)
{
    const s32 life = RandomAdd_s32(info->lifeBase, info->lifeRange);
    const ParticleGXAnim* anim = Described<ParticleGXAnim>(info);
    if (!anim)
        return;
    u32 group = 0;
    // Group 0 takes the anims with either low collide bit set. For the others the counter starts
    // at 0, so the first goes to group 2 and the next to group 1.
    if (!(anim->collide & 3)) {
        group = (s_which & 1) ? 1 : 2;
        s_which++;
    }
    ParticleGroup& g = g_particleManager.groups[group];
    ParticleGX& p = g.particles[g.next];
    g.next = g.next + 1 >= PARTICLES_PER_GROUP ? 0 : g.next + 1;

    // The slot is taken either way; without a frame to draw it stays dead.
    p.flags = PARTICLE_AT_REST | PARTICLE_DEAD;
    const u32 numFrames = FrameCount(anim->numFrames);
    const u32* frames = FramesOf(*anim);
    if (!numFrames || !frames)
        return;
    if (anim->animated) {
        p.frame = 0;
        p.frameTimer = anim->frameTime;
    } else {
        // The frame timer keeps its old value here, which does no harm because StepFrames returns
        // before reading it when the anim is not animated.
        p.frame = u8(RandomIndex(numFrames));
    }
    p.geometry = frames[p.frame];
    // An empty entry in the frame list also leaves the slot dead.
    if (!p.geometry)
        return;

    p.speed = speed;
    p.pos = *pos;
    p.vel = *vel;
    p.accel = *accel;
    p.info = H32<ParticleInfo>::From(info);
    p.scaleMul = 1.0f;
    // One frame's worth of timer and a zero macro velocity hold the particle still for its first
    // frame. The first coarse step then starts by copying macroPos back into pos, so macroPos must
    // begin equal to pos.
    p.timer = g_iDeltaTimeMS;
    p.macroVel = {0.0f, 0.0f, 0.0f, 0.0f};
    p.macroPos = p.pos;
    // An age of 0.25 on a life of 2000 counts 500 ms as spent and leaves 1500. The keys below are
    // wound forward by the same 500.
    const s32 spent = Port_FloatToInt<s32>(Age(age) * f32(life));
    p.life = life - spent;
    p.rate = KeyRate(*info, life);

    ResetColor(&p.color);
    ExtractColorKey(&info->colorKeys, &p.color, f32(spent));
    ResetScale(&p.scale);
    ExtractScaleKey(&anim->scaleKeys, &p.scale, f32(spent));
    p.size = RandomAdd(anim->sizeBase, anim->sizeRange);
    p.tinted = Tinted(info->colorKeys);

    // Replaces the dead mark from above, which brings the slot to life. A collide value of 0 sets
    // neither flag, 1 tests the terrain, and 2 or more also bounces.
    p.flags = u8((anim->collide != 0 ? PARTICLE_TESTS_TERRAIN : 0) | (anim->collide >= 2 ? PARTICLE_BOUNCES : 0));
    p.bounce = anim->collide == PARTICLE_COLLIDE_STICKS ? 0.0f : 0.75f;

    // The quaternion is both input and output. Orient 0 reads the caller's, 1 ignores it, and
    // other values write the identity back through it, so the caller must always pass one it can
    // see changed.
    if (anim->orient == 0) {
        p.quat = *quat;
    } else if (anim->orient == 1) {
        RandomNumberGenerator_GetRandomQuaternion(&p.quat);
    } else {
        p.quat = {0.0f, 0.0f, 0.0f, 1.0f};
        *quat = p.quat;
    }

    if (anim->spinBase == 0.0f && anim->spinRange == 0.0f) {
        p.spin = 0.0f;
        p.axis = {1.0f, 0.0f, 0.0f, 0.0f};
        return;
    }
    switch (anim->spinAxis) {
    case 0: RandomNumberGenerator_GetRandomVector(&p.axis); break;
    case 1: p.axis = {1.0f, 0.0f, 0.0f, 0.0f}; break;
    case 2: p.axis = {0.0f, 1.0f, 0.0f, 0.0f}; break;
    case 3: p.axis = {0.0f, 0.0f, 1.0f, 0.0f}; break;
    default: break;
    }
    // The factor 0.1 here and the 0.01 in MicroStep together turn milliseconds into seconds, so
    // the anim gives degrees per second. For 90 at speed 1, the spin is 0.157, and 1000 ms turn it
    // by 0.157 * 1000 * 0.01 = 1.57 radians, a quarter turn.
    p.spin = RandomAdd(anim->spinBase, anim->spinRange) * kDegToRad * 0.1f;
}

void CreateParticleSprite(const Vector4* pos, const Vector4* vel, const Vector4* accel, const ParticleInfo* info,
                          f32 speed, f32 age)
{
    const ParticleSpriteAnim* anim = Described<ParticleSpriteAnim>(info);
    if (!anim)
        return;
    ParticleManager& m = g_particleManager;
    ParticleSprite& s = m.sprites[m.spriteNext];
    // The ring moves on before the frame check, so a sprite without frames still uses up a slot,
    // which stays dead.
    m.spriteNext = m.spriteNext + 1 >= PARTICLE_SPRITES ? 0 : m.spriteNext + 1;

    s.flags = PARTICLE_AT_REST | PARTICLE_DEAD;
    const u32 numFrames = FrameCount(anim->numFrames);
    if (!numFrames || !FramesOf(*anim))
        return;
    s.pos = *pos;
    s.vel = *vel;
    s.accel = *accel;
    s.info = H32<ParticleInfo>::From(info);
    if (anim->animated) {
        s.frame = 0;
        s.frameTimer = anim->frameTime;
    } else {
        s.frame = u8(RandomIndex(numFrames));
    }
    const s32 life = RandomAdd_s32(info->lifeBase, info->lifeRange);
    s.life = life;
    s.stepRemainder = 0.0f;
    s.speed = speed;
    s.rate = KeyRate(*info, life);
    s.blend = anim->blend;
    const f32 spent = f32(Port_FloatToInt<s32>(Age(age) * f32(life)));
    ResetColor(&s.color);
    ExtractColorKey(&info->colorKeys, &s.color, spent);
    ResetF32(&s.size);
    ExtractF32Key(&anim->sizeKeys, &s.size, spent);
    s.sizeMul = RandomAdd(anim->sizeBase, anim->sizeRange);
    s.rot = RandomDirVar(anim->rotBase, anim->rotRange);
    s.rotSpeed = RandomAdd(anim->rotSpeedBase, anim->rotSpeedRange);
    s.tinted = Tinted(info->colorKeys);
    // Cleared last, once the fields are filled; until here the slot counts as dead.
    s.flags = 0;
}

// ---------------------------------------------------------------------------
// Motion.

void MicroStep(ParticleGX& p, f32 dt)
{
    // Runs each frame between coarse steps and follows the straight course that MacroStep laid
    // down. It tests no terrain, since MacroStep has already done so for the whole interval.
    AccumulateVector(&p.macroVel, &p.pos, &p.pos, dt);
    if (p.spin == 0.0f)
        return;
    Quaternion turn;
    GenerateQuaternion(&p.axis, &turn, p.spin * p.speed * dt * 0.01f);
    QuaternionMult(&p.quat, &turn, &p.quat);
}

// Where the particle lies at the end of a rest: no motion, no spin.
void ComeToRest(ParticleGX& p, const ParticleGXAnim& anim)
{
    p.vel = {0.0f, 0.0f, 0.0f, 0.0f};
    p.spin = 0.0f;
    p.flags |= PARTICLE_AT_REST;
    if (anim.collide == PARTICLE_COLLIDE_STICKS) {
        p.accel.x = 0.0f;
        p.accel.y = 0.0f;
    }
}

// Advances one particle by the whole interval that MoveGX has just put in its timer: age and keys
// first, then velocity, then one terrain ray over the path. The result is not a new pos but
// macroPos and macroVel, which MicroStep follows in the frames after.
void MacroStep(ParticleGX& p)
{
    const s32 t = p.timer;
    const f32 tf = f32(t);
    // Life is tested before it is reduced, so death waits for the next coarse step. With 500 ms
    // left and an interval of 700 it falls to -200 here, and the particle dies when that interval
    // is over.
    if (p.life < 0) {
        Die(p);
        return;
    }
    const ParticleInfo* info = InfoOf(p.info.v);
    const ParticleGXAnim* anim = AnimOf<ParticleGXAnim>(info);
    if (!anim) {
        p.flags |= PARTICLE_DEAD;
        return;
    }
    p.life -= t;
    StepFrames(p, anim->animated, anim->frameTime, anim->numFrames, t);
    ExtractColorKey(&info->colorKeys, &p.color, p.rate * tf);
    ExtractScaleKey(&anim->scaleKeys, &p.scale, tf * p.rate);
    // Leaving here keeps macroVel at the zero set on creation and macroPos at the starting point.
    // Such a particle ages, changes colour and may spin, but stays where it is.
    if (anim->collide & PARTICLE_COLLIDE_STAYS)
        return;

    // Velocity takes the acceleration first and the new velocity then gives the end point;
    // swapping the two would change the path.
    AccumulateVector(&p.accel, &p.vel, &p.vel, tf);
    Vector4 end;
    AccumulateVector(&p.vel, &p.pos, &end, tf);
    end.w = 1.0f;
    if (p.flags & PARTICLE_TESTS_TERRAIN) {
        f32 hitT = 1.0f;
        CollisionInfo hit{};
        if (RayHitsTerrain(&p.pos, &end, &hitT, &hit)) {
            // hitT is the share of the step travelled before the hit, so this puts the particle at
            // the point of contact.
            AccumulateVector(&p.vel, &p.pos, &p.pos, tf * hitT);
            if (anim->collide == PARTICLE_COLLIDE_DIES) {
                Die(p);
                return;
            }
            if (anim->collide != PARTICLE_COLLIDE_STICKS) {
                const Vector4& n = hit.normal;
                // Mirrors the velocity about the surface and damps it. Falling at (0, -2, 0) onto
                // normal (0, 1, 0) gives k = -4, and y becomes (-2 + 4) * 0.75 = 1.5.
                const f32 k = 2.0f * (p.vel.x * n.x + p.vel.y * n.y + p.vel.z * n.z);
                p.vel.x = (p.vel.x - n.x * k) * p.bounce;
                p.vel.y = (p.vel.y - n.y * k) * p.bounce;
                p.vel.z = (p.vel.z - n.z * k) * p.bounce;
                // What is left of the step is spent on the new course, starting from the contact
                // point.
                AccumulateVector(&p.vel, &p.pos, &end, (1.0f - hitT) * tf);
                // For a unit normal k is twice the closing speed, so the sound needs an impact
                // faster than about 0.022 units per ms. Without the threshold a particle trembling
                // on the ground would keep sounding.
                if (anim->bounceSound && k * k > 0.002f)
                    SoundSequence_Play(anim->bounceSound, &p.pos);
            }
            const f32 speedSq = p.vel.x * p.vel.x + p.vel.y * p.vel.y + p.vel.z * p.vel.z;
            if (!(p.flags & PARTICLE_BOUNCES) || speedSq < 0.0001f || anim->collide == PARTICLE_COLLIDE_STICKS) {
                // At rest the step ends where the particle hit, not where its old course led.
                ComeToRest(p, *anim);
                end = p.pos;
            } else if (p.vel.x * p.vel.x + p.vel.z * p.vel.z > 0.00002f) {
                if (p.bounce < 0.7f)
                    p.spin *= p.bounce + 0.3f;
                // A particle that still travels sideways tumbles about a fresh axis after the
                // bounce; one that moves almost straight up or down stops spinning instead.
                RandomNumberGenerator_GetRandomVector(&p.axis);
            } else {
                p.spin = 0.0f;
            }
        }
    }
    p.macroPos = end;
    // The average velocity from pos to the end point is what MicroStep uses. After a hit pos is
    // already the contact point, so the stretch before the impact is jumped and not drawn. The
    // timer can be 0 when the frame time is 0, and the division must be avoided then.
    if (t > 0) {
        p.macroVel = {(end.x - p.pos.x) / tf, (end.y - p.pos.y) / tf, (end.z - p.pos.z) / tf, 0.0f};
    } else {
        p.pos = end;
        p.macroVel = {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// Distance sets the interval: at 500 units, 499 / 999 * 700 is about 350 ms. Closer than one unit
// the result drops to zero or below, which MoveGX lifts to the frame time.
s32 CoarseInterval(const Vector4& pos)
{
    f32 d2 = Gfx_GetMinCameraDistSquared(&pos);
    // Four times the square means twice the distance, so these view formats reach the long
    // intervals at half the range.
    if (ViewManager_GetViewFormat() > 1)
        d2 *= 4.0f;
    // Written as a negation so that a distance that is not a number also takes the longest
    // interval.
    if (!(d2 <= kFarDistSq))
        return kFarIntervalMS;
    return Port_FloatToInt<s32>((Sqrt(d2) - 1.0f) / 999.0f * 700.0f);
}

void MoveGX(ParticleGX& p)
{
    const s32 dt = g_iDeltaTimeMS;
    if (p.timer <= 0) {
        // The small steps seldom add up to the interval: 50 ms in frames of 16 takes four steps,
        // 64 ms in all. Snapping to the computed end removes the overshoot before the next coarse
        // step builds on it.
        p.pos = p.macroPos;
        const s32 interval = CoarseInterval(p.pos);
        p.timer = interval > dt ? interval : dt;
        MacroStep(p);
        if (p.flags & PARTICLE_DEAD)
            return;
    }
    MicroStep(p, g_fDeltaTimeMS);
    p.timer -= dt;
}

// Ages and animates a sprite each frame, without coarse steps. Its position is changed by the
// second sprite loop in Heartbeat.
void MoveSprite(ParticleSprite& s)
{
    // The speed scales ageing, frames, keys and rotation; Heartbeat moves the sprite by the plain
    // frame time.
    const f32 step = s.speed * g_fDeltaTimeMS;
    const ParticleInfo* info = InfoOf(s.info.v);
    const ParticleSpriteAnim* anim = AnimOf<ParticleSpriteAnim>(info);
    if (!anim) {
        s.flags |= PARTICLE_DEAD;
        return;
    }
    if (s.life < 0) {
        static const Quaternion kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};
        Particle_StartDeathEffect(info->numDeathFx, info->deathFx.v, &s.pos, &kIdentity, &s.vel);
        s.flags |= PARTICLE_DEAD;
        return;
    }
    // Life counts whole milliseconds, so the fraction is carried over. A step of 10.4 with 0.8
    // left over gives 11.2: life loses 11 and 0.2 waits for the next frame.
    const f32 e = step + s.stepRemainder;
    const s32 whole = Port_FloatToInt<s32>(e);
    s.life = Minus(s.life, whole);
    s.stepRemainder = e - f32(whole);
    StepFrames(s, anim->animated, anim->frameTime, anim->numFrames, whole);
    ExtractColorKey(&info->colorKeys, &s.color, step * s.rate);
    ExtractF32Key(&anim->sizeKeys, &s.size, step * s.rate);
    if (s.rotSpeed != 0.0f)
        s.rot += s.rotSpeed * g_fDeltaTimeSec * s.speed;
}

bool Alive(u8 flags) { return !(flags & PARTICLE_DEAD); }

// A live particle's entry of its anim's frame list; null when there is none to draw.
template <class Anim, class P> const u32* CurrentFrame(const P& p)
{
    if (!Alive(p.flags))
        return nullptr;
    const Anim* anim = AnimOf<Anim>(InfoOf(p.info.v));
    const u32* frames = anim ? FramesOf(*anim) : nullptr;
    return frames && p.frame < FrameCount(anim->numFrames) ? frames + p.frame : nullptr;
}

} // namespace

// One script is drawn at random from the list, so a particle with several death effects starts one
// of them.
void Particle_StartDeathEffect(u32 count, u32 fx, const Vector4* pos, const Quaternion* quat, const Vector4* vel)
{
    if (count == 0 || !fx)
        return;
    const u32* scripts = DataSpan_At<u32>(DataSpan{}, fx, count);
    EventSeq_Play(scripts ? scripts[RandomIndex(count)] : 0, *pos, *quat, *vel);
}

// Marking the slots dead is enough, because creation fills in a slot before it clears that mark.
void ParticleManager_Init()
{
    ParticleManager& m = g_particleManager;
    for (ParticleGroup& g : m.groups) {
        for (ParticleGX& p : g.particles)
            p.flags |= PARTICLE_AT_REST | PARTICLE_DEAD;
        g.next = 0;
    }
    for (ParticleSprite& s : m.sprites)
        s.flags |= PARTICLE_AT_REST | PARTICLE_DEAD;
    m.spriteNext = 0;
    g_numParticlesCreatedThisFrame = 0;
}

// Asking is what counts: a refused request or a null info uses up budget too. The 25th request
// falls in the row {31, 6} and passes with a priority of 6 or less, so low numbers are the
// important ones.
s32 ParticleManager_CanCreatureParticle(const ParticleInfo* info)
{
    const u32 n = ++g_numParticlesCreatedThisFrame;
    s32 allowed = 0;
    for (const BudgetStep& step : kBudget)
        if (info && n <= step.upTo) {
            allowed = info->priority <= step.maxPriority ? 1 : 0;
            break;
        }
    return allowed;
}

// Does not consult the budget itself; a caller that wants the limit must ask
// ParticleManager_CanCreatureParticle first.
void CreateParticle(const Vector4* pos, const Vector4* vel, const Vector4* accel, Quaternion* quat,
                    const ParticleInfo* info, f32 speed, f32 age)
{
    if (!info)
        return;
    WatchCall("CreateParticle", {s64(Port_PtrToHandle(info))});
    switch (info->type) {
    case PARTICLE_TYPE_GEOMETRY: CreateParticleGX(pos, vel, accel, quat, info, speed, age); break;
    case PARTICLE_TYPE_SPRITE: CreateParticleSprite(pos, vel, accel, info, speed, age); break;
    // The type was read through ParticleInfo, so a line's record must keep its type in the same
    // place.
    case PARTICLE_TYPE_LINE: LineManager_Add(reinterpret_cast<const LineInfo*>(info), pos, vel, accel); break;
    default: break;
    }
}

void ParticleManager_Heartbeat()
{
    if (g_bFreezeWorld)
        return;
    ParticleManager& m = g_particleManager;
    for (ParticleGroup& g : m.groups)
        for (ParticleGX& p : g.particles)
            if (Alive(p.flags))
                MoveGX(p);
    for (ParticleSprite& s : m.sprites)
        if (Alive(s.flags))
            MoveSprite(s);
    // Runs after MoveSprite, so a sprite that died just now is no longer moved.
    for (ParticleSprite& s : m.sprites) {
        if (!Alive(s.flags))
            continue;
        AccumulateVector(&s.accel, &s.vel, &s.vel, g_fDeltaTimeMS);
        AccumulateVector(&s.vel, &s.pos, &s.pos, g_fDeltaTimeMS);
    }
}

void ParticleManager_Render()
{
    ParticleManager& m = g_particleManager;
    for (ParticleGroup& g : m.groups)
        for (ParticleGX& p : g.particles) {
            const u32* frame = CurrentFrame<ParticleGXAnim>(p);
            if (!frame || !*frame)
                continue;
            p.geometry = *frame;
            if (p.tinted) {
                // Base colour is renderer state. It is switched off again after the draw, or the
                // following untinted geometry would take this particle's colour.
                Gfx_SetBaseColor(reinterpret_cast<const GXColor*>(p.color.color));
                Gfx_EnableState(GFX_STATE_BASE_COLOR);
            }
            const f32 s = p.scaleMul * p.size;
            const Vector4 scale = {p.scale.v.x * s, p.scale.v.y * s, p.scale.v.z * s, 0.0f};
            Vector4 at = {p.pos.x, p.pos.y, p.pos.z, 1.0f};
            Gfx_DrawGeometry_QuaternionScalePos(p.geometry, &p.quat, &scale, &at);
            if (p.tinted)
                Gfx_DisableState(GFX_STATE_BASE_COLOR);
        }
    for (ParticleSprite& s : m.sprites) {
        const u32* frame = CurrentFrame<ParticleSpriteAnim>(s);
        if (!frame)
            continue;
        GDLSprite* b = Gfx_AddBillBoardSprite(u16(*frame & 0xFFFF));
        b->blendMode = s.blend;
        b->r = s.color.color[0];
        b->g = s.color.color[1];
        b->b = s.color.color[2];
        b->a = s.color.color[3];
        // Reverses the sense of rotation: a stored 90 is drawn as 270.
        b->rot = 360.0f - s.rot;
        // The fourth component carries the size of the billboard.
        b->pos = {s.pos.x, s.pos.y, s.pos.z, s.size.value * s.sizeMul};
    }
    // Reset here and not in Heartbeat, which returns early while the world is frozen.
    g_numParticlesCreatedThisFrame = 0;
}
