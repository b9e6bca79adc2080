// projectile.cpp -- shots: launch (damage, life, scatter, recoil on the
// shooter, guidance), flight (spin, gravity, thrust, speed cap, proximity
// fuse, trail effects, key-framed scale and colour), impact by collide mode
// (burst with an effect and a bullet hole, nudge, pass through, stick) and
// drawing. The homing kind shares all but its steering (smart_projectile.cpp).
#include <cmath>
#include <cstdint>
#include <cstring>

#include "components.h"
#include "data_span.h"
#include "event_seq.h"
#include "geometry.h"
#include "gfx.h"
#include "marks.h"
#include "math3d.h"
#include "player.h"
#include "projectile_local.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "weapons.h"

namespace {

// Set at launch and taken off again when the colour track would leave the shot's colour alone. The
// geometry branch of the draw reads it to decide whether to switch the base colour on.
constexpr u32 PROJ_FLAG_TINTED = 0x4000;
constexpr u32 PROJ_FLAG_NO_REACTION = 0x200040;
// Counted within one move, since Projectile_MoveBase sets the counter back to zero.
constexpr u32 MAX_BOUNCES = 8;
constexpr u32 MAX_TRAIL_EFFECTS = 64; // a frame
constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kPi = 3.14159265f;

Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
// Pack intervals and damages are any s32: sums are held at the ends of the range.
s32 SatAdd(s32 a, s64 b)
{
    // The sum is made in 64 bits, so it cannot wrap before it is clamped: 2147483647 plus 1 stays
    // 2147483647. Callers that subtract widen the value before negating it, because the lowest s32
    // has no positive s32 counterpart.
    const s64 v = s64(a) + b;
    return s32(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 Scaled(const Vector4& v, f32 k) { return Vector4{v.x * k, v.y * k, v.z * k, 0.0f}; }

// Ammunition of the key tracks: a track whose keys leave the info's pack is no track.
KeyTrack Track(const ProjectileInfo* info, const KeyTrack& t, bool color)
{
    // The bounds depend on the key type, so the caller must say which kind of track it hands over.
    // A rejected track comes back with a count of zero, which Tints reads as no tint.
    const DataSpan span = DataSpan_Of(info);
    const bool holds = color ? KeyTrack_Holds<KeyColor>(span, t) : KeyTrack_Holds<KeyScale>(span, t);
    return holds ? t : KeyTrack{};
}

// Whether the colour track tints the shot: any track but none, or one white key.
bool Tints(const ProjectileInfo* info)
{
    const KeyTrack t = Track(info, info->colorKeys, true);
    if (t.count == 0)
        return false;
    if (t.count > 1)
        return true;
    const KeyColor* k = DataSpan_Word<KeyColor>(info, t.keys);
    // Alpha plays no part here: a single key of 255, 255, 255 counts as white whatever its fourth
    // byte holds.
    return !(k && k->c[0] == 255 && k->c[1] == 255 && k->c[2] == 255);
}

// Draws the spacing between two trail effects. The same two words are read as integers in mode 1,
// where MoveBase counts milliseconds, and as floats in mode 2, where it counts distance flown.
// Other modes, or spacing data that cannot be reached, keep the value passed in.
f32 TrailStep(const ProjectileInfo* info, f32 was)
{
    const u32* words = DataSpan_Word<u32>(info, info->trailSpacing, 2);
    if (!words)
        return was;
    if (info->trailMode == 1)
        return RandomAdd(f32(words[0]), f32(words[1]));
    if (info->trailMode == 2) {
        f32 f[2];
        // Copying the bits reads them as floats without breaking the aliasing rules.
        memcpy(f, words, sizeof(f));
        return RandomAdd(f[0], f[1]);
    }
    return was;
}

// Turns the shot off its launch direction and gives it a spin, from twelve floats in degrees:
// three pairs for the deviation, then three pairs for the spin. Only the quaternion is changed, so
// the caller has to rebuild the matrix afterwards.
void Scatter(ThingSlotProjectile* p, const ProjectileInfo* info)
{
    Thing& t = p->base;
    const f32* s = DataSpan_Word<f32>(info, info->spread, 12);
    if (!s) {
        // Without spread data the shot keeps its exact heading and PreMove skips the spin.
        p->spinSpeed = 0.0f;
        return;
    }
    const Vector4 a{RandomDirVar(s[0], s[1]) * kDegToRad, RandomDirVar(s[2], s[3]) * kDegToRad,
                    RandomDirVar(s[4], s[5]) * kDegToRad, 0.0f};
    Quaternion q, turned;
    GenerateQuaternionXYZ(&a, &q);
    QuaternionMult(&q, &t.quat, &turned);
    t.quat = turned;
    const Vector4 spin{RandomAdd(s[6], s[7]) * kDegToRad, RandomAdd(s[8], s[9]) * kDegToRad,
                       RandomAdd(s[10], s[11]) * kDegToRad, 0.0f};
    Quaternion sq;
    GenerateQuaternionXYZ(&spin, &sq);
    f32 angle = 0.0f;
    GenerateSpinAngleFromQuaternion(&sq, &p->spinAxis, &angle);
    // The drawn rotation is what the shot covers in a tenth of a second. A draw of 36 degrees
    // about one axis is 0.628 radians, so the speed becomes 6.28 radians a second, about one full
    // turn. An angle that is not finite means no spin.
    p->spinSpeed = std::isfinite(angle) ? 10.0f * angle : 0.0f;
}

// Sets the thing flags that go with the collide mode chosen in the info. Modes 0, 1 and 6 also
// enter the collision grid as dynamic things; modes 3, 4 and 5 get flags alone, and other values
// leave the shot as it was.
void EnterCollision(Thing& t, u8 mode)
{
    switch (mode) {
    case 0:
    case 1:
    case 6:
        t.flags = (t.flags & ~THING_FLAG_DEAD) | THING_FLAG_DYNAMIC;
        Thing_AddToGrid(&t, 1);
        break;
    case 3:
        t.flags |= 0x20004;
        break;
    case 4:
        t.flags |= 0x4;
        break;
    case 5:
        t.flags |= 0x20006;
        break;
    default:
        break;
    }
}

f32 MassOf(Thing* t)
{
    // Zero stands for an unusable mass, so callers need one test before they divide.
    const f32 m = ThingOp<ThingGetMassFn>(t, THING_V_GET_MASS)(t);
    return std::isfinite(m) && m != 0.0f ? m : 0.0f;
}

// Pushes the shooter back as if the shot had struck it at the muzzle. It needs the shot's
// velocity, matrix, damage, info and operation table in place, because the shot's mass is fetched
// through that table.
void Recoil(ThingSlotProjectile* p, Thing* shooter, f32 recoil)
{
    Thing& t = p->base;
    const f32 ms = MassOf(shooter), mp = MassOf(&t);
    // A mass that is no mass gives no term.
    if (ms == 0.0f || mp == 0.0f)
        return;
    const Vector4 n = t.axis(2);
    const f32 v = Dot(n, t.vel);
    const f32 m = 1.0f / ms + 1.0f / mp;
    CollisionInfo hit{};
    hit.pos = t.pos();
    hit.normal = n;
    hit.thingA = H32<Thing>::From(shooter);
    const Vector4 r = Sub(t.pos(), shooter->pos());
    const Vector4 rn = Cross3(r, n);
    Vector4 local, inertia{}, w;
    // The inverse inertia is given per axis of the shooter, so the lever arm crossed with the nose
    // goes into the shooter's space, is scaled there, and comes back to world space.
    InverseXformVecOrientation(&shooter->mtxRows, &rn, &local);
    ThingOp<ThingInertiaFn>(shooter, THING_V_GET_INV_INERTIA_TENSOR)(shooter, &inertia);
    local = Vector4{local.x * inertia.x, local.y * inertia.y, local.z * inertia.z, 0.0f};
    XformVecOrientation(&shooter->mtxRows, &local, &w);
    const Vector4 tq = Cross3(w, r);
    const SurfaceMaterial* surface = ThingOp<ThingSurfaceFn>(shooter, THING_V_GET_SURFACE_SCRIPT)(shooter);
    const f32 e = (surface ? surface : &g_defaultSurfaceScript)->restitution;
    const f32 denom = Dot(Vector4{tq.x + n.x, tq.y + n.y, tq.z + n.z, 0.0f}, n) + m;
    // Written as a negated comparison so that a NaN is turned away along with zero and negative
    // values.
    if (!(denom > 0.0f) || !std::isfinite(denom))
        return;
    const f32 j = (e + 1.0f) * v * recoil / denom;
    if (!std::isfinite(j))
        return;
    // The contact normal is the shot's nose, so for a shot flying forwards the negative impulse
    // points backwards.
    ThingOp<ThingImpactFn>(shooter, THING_V_DYNAMIC_COLLIDE_IMPACT)(shooter, &hit, 0, -j);
    // The shot's damage is credited to the owner here, at launch, and the sum is clamped.
    if (Player* owner = shooter->player.get())
        owner->damageDealt = SatAdd(owner->damageDealt, t.damage);
}

// Picks the nearest car in a narrow cone ahead of the shot and pitches the shot towards it once.
// The target handle is zero when no car qualifies.
void AimAtLaunch(ThingSlotProjectile* p, Thing* shooter)
{
    Thing& t = p->base;
    void* cars[32];
    const s32 n = ThingManager_GetActiveCars(cars, 32);
    Thing* best = nullptr;
    // Distances here are squared: this start value admits cars out to about 316 units, and the
    // lower bound of 80 leaves out those nearer than about 8.9.
    f32 bestDist = 99999.9f;
    for (s32 i = 0; i < n; i++) {
        Thing* c = static_cast<Thing*>(cars[i]);
        if (c == shooter || c == &t)
            continue;
        const Vector4 d = Sub(c->pos(), t.pos());
        const f32 dist = Dot(d, d);
        if (!(dist >= 80.0f))
            continue;
        Vector4 local;
        InverseXformVec(&t.mtxRows, &c->pos(), &local);
        // The car must be at least one unit ahead and within 0.1745 radians, 10 degrees, of the
        // nose. For a car 100 units ahead that allows about 17.6 units to the side. The negated
        // tests also drop NaN results.
        if (!(local.z >= 1.0f) || !(ArcTan(std::sqrt(local.x * local.x + local.y * local.y), local.z) <= 0.17453292f))
            continue;
        if (dist < bestDist) {
            bestDist = dist;
            best = c;
        }
    }
    p->target.v = best ? Port_PtrToHandle(best) : 0;
    if (best) {
        const Vector4 at = Projectile_TargetPoint(best);
        Projectile_YAim(&t, &at);
    }
}

// The rotation that turns the nose onto n, about nose x n (the right axis when
// they nearly agree); a half turn about up when they nearly oppose.
Quaternion TurnToSurface(const Thing& t, const Vector4& n, f32 opposite, f32 angle2)
{
    // The nose comes from the matrix, not the quaternion, so the matrix must be up to date when
    // this is called.
    const Vector4& nose = t.mtxRows.v[2];
    const f32 d = Dot(n, nose);
    static const Vector4 kUp{0.0f, 1.0f, 0.0f, 0.0f};
    Quaternion q;
    // The cross product of opposed directions is close to zero and gives no usable axis, hence the
    // fixed one.
    if (d < opposite) {
        GenerateQuaternion(&kUp, &q, kPi);
        return q;
    }
    Vector4 axis = d > 0.99f ? t.mtxRows.v[0] : Cross3(nose, n);
    Normalise3(axis);
    // angle2 works as a switch. Zero gives the plain angle between nose and normal: a dot product
    // of 0.5 gives 60 degrees. Anything else gives twice that angle's distance from 90 degrees, so
    // the same 0.5 gives minus 60 degrees and a grazing shot, with a dot product of 0, is not
    // turned.
    const f32 angle = angle2 == 0.0f ? std::acos(ClampUnit(d)) : d > 0.97f ? -kPi : (std::acos(ClampUnit(d)) - kPi / 2) * 2.0f;
    GenerateQuaternion(&axis, &q, angle);
    return q;
}

Quaternion EffectOrientation(const Thing& t, const Vector4& n, u8 orient)
{
    if (orient != 1 && orient != 2)
        return t.quat; // 0, and values without a meaning, keep the shot's orientation
    const Quaternion r = TurnToSurface(t, n, -0.97f, orient == 2 ? 1.0f : 0.0f);
    Quaternion q;
    QuaternionMult(&r, &t.quat, &q);
    return q;
}

void LeaveHole(ThingSlotProjectile* p, const ProjectileInfo* info, const CollisionInfo* hit, const Vector4& n)
{
    const SurfaceMaterial* mat = DataSpan_Whole<SurfaceMaterial>(hit->material);
    // No mark is left when the material cannot be read, when its second reserved value is set, or
    // when the low 16 bits of the texture are zero.
    if (!mat || mat->reserved[1] != 0 || !(info->holeTexture & 0xFFFF))
        return;
    const Thing& t = p->base;
    const Quaternion r = TurnToSurface(t, n, -0.985f, 0.0f);
    Quaternion q;
    QuaternionMult(&r, &t.quat, &q);
    Matrix4 m{};
    QuaternionToSubMatrix(&q, &m);
    // The mark stands half a unit off the surface along the contact normal.
    m.v[3] = Vector4{hit->pos.x + hit->normal.x * 0.5f, hit->pos.y + hit->normal.y * 0.5f,
                     hit->pos.z + hit->normal.z * 0.5f, 1.0f};
    const GXColor* c = DataSpan_Word<GXColor>(info, info->holeColor);
    const GXColor color = c ? *c : GXColor{255, 255, 255, 255};
    BulletHole_AddSegment(&m, u16(info->holeTexture & 0xFFFF), color,
                          RandomAdd_s32(info->holeLifeBase, info->holeLifeRange),
                          RandomAdd(info->holeSizeBase, info->holeSizeRange));
}

// Ends the shot on impact. On another thing the effect becomes a slave of that thing and moves
// with it; on anything else it plays in the world, half a unit out along the normal, and a bullet
// hole may follow.
void Burst(ThingSlotProjectile* p, const ProjectileInfo* info, const CollisionInfo* hit, Thing* other, const Vector4& n)
{
    Thing& t = p->base;
    if (info->impactFx) {
        const Quaternion q = EffectOrientation(t, n, info->impactOrient);
        if (other)
            Projectile_AttachEffect(other, info->impactFx, t.pos(), q, t.player.v, SLAVE_TAG_EMANCIPATE);
        else
            Projectile_Effect(info->impactFx, Vector4{t.pos().x + n.x * 0.5f, t.pos().y + n.y * 0.5f,
                                                      t.pos().z + n.z * 0.5f, 1.0f},
                              q, Vector4{}, t.player.v);
    }
    t.vel = Vector4{};
    // The hole is placed from the shot's matrix and quaternion, so this comes before the release.
    if (!other)
        LeaveHole(p, info, hit, n);
    Thing_ReleaseOp(&t);
    t.flags |= THING_FLAG_DEAD;
}

// Fixes the shot where it hit. Against the world it stops and is excused from its pre-move step,
// which would otherwise add gravity and thrust again. Against a thing it becomes a slave of that
// thing, with its place and orientation rewritten relative to it.
void Stick(ThingSlotProjectile* p, Thing* other)
{
    Thing& t = p->base;
    t.vel = Vector4{};
    if (!other) {
        t.flags |= THING_FLAG_NO_PRE_MOVE;
        return;
    }
    ThingList& active = g_thingManager_VORDA.activeList;
    // Only a shot of the active list can move onto another's slaves.
    if (t.flags & THING_FLAG_SLAVE || !ThingManagerList_Get(&active, &t))
        return;
    Matrix4 o = other->mtxRows;
    // For a pure rotation the transpose is the inverse, so the product below gives the shot's axes
    // as seen from the other thing.
    TransposeSubMatrix(&o);
    Matrix4 rel;
    MultiplySubMatrix(&t.mtxRows, &o, &rel);
    Vector4 local;
    // The world position has to be converted before the shot's own matrix is overwritten.
    InverseXformVec(&other->mtxRows, &t.pos(), &local);
    t.mtxRows.v[0] = rel.v[0];
    t.mtxRows.v[1] = rel.v[1];
    t.mtxRows.v[2] = rel.v[2];
    t.pos() = Vector4{local.x, local.y, local.z, 1.0f};
    SubMatrixToQuaternion(&t.mtxRows, &t.quat);
    // The grid entry was made for a free-flying shot. The handle is cleared with it so that
    // nothing later follows it to a freed object.
    Grid_FreeObject(t.gridObject.get());
    t.gridObject = {};
    t.slaveTag = SLAVE_TAG_EMANCIPATE;
    t.flags |= THING_FLAG_SLAVE;
    // The shot leaves the active list before it joins the slaves, so it is never held by both.
    ThingManagerList_Remove(&active, &t);
    ThingManagerList_Append(&other->slaves, &t);
}

} // namespace

// ---------------------------------------------------------------------------
// Shared with the homing kind.

Vector4 Cross3(const Vector4& a, const Vector4& b)
{
    return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

void Normalise3(Vector4& v)
{
    const f32 sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // A zero vector, or one whose squared length is not finite, is left as it is; callers cannot
    // count on unit length in those cases.
    if (sq != 0.0f && std::isfinite(sq)) {
        const f32 inv = 1.0f / std::sqrt(sq);
        v.x *= inv, v.y *= inv, v.z *= inv;
    }
}

// Rounding can take the dot product of two unit vectors slightly past 1, where acos gives NaN. A
// NaN passed in comes out unchanged.
f32 ClampUnit(f32 v) { return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v; }

Vector4 Projectile_TargetPoint(Thing* t)
{
    Quaternion q{};
    // The operation writes its point into the x, y and z of a quaternion; w is replaced by 1 to
    // make a position.
    ThingOp<ThingTargetFn>(t, THING_V_GET_TARGET_POS)(t, &q);
    return Vector4{q.x, q.y, q.z, 1.0f};
}

void Projectile_Effect(u32 script, const Vector4& pos, const Quaternion& quat, const Vector4& vel, u32 owner)
{
    EventSeq_Play(script, pos, quat, vel, owner);
}

// Hangs an effect on a host. The contact point is given in world space and converted here, because
// the slave is placed relative to its host. If no slave can be created, the effect is dropped
// without notice.
void Projectile_AttachEffect(Thing* host, u32 script, const Vector4& worldPos, const Quaternion& quat, u32 owner, u8 tag)
{
    DebrisParams d{};
    Vector4 local;
    InverseXformVec(&host->mtxRows, &worldPos, &local);
    d.pos = Vector4{local.x, local.y, local.z, 1.0f};
    d.quat = quat;
    d.debris = script;
    d.owner = owner;
    if (Thing* fx = ThingManager_VORDA_CreateSlave(THING_DEBRIS, &d, 255)) {
        fx->slaveTag = tag;
        ThingManagerList_Append(&host->slaves, fx);
    }
}

// Applies a rotation and rebuilds the matrix at once, so that code reading the nose straight
// afterwards, such as the thrust in PreMove, sees the new heading. Both calls in this file pass
// true, with axes given in the shot's own space.
void Projectile_Turn(Thing* t, const Quaternion& by, bool after)
{
    Quaternion q;
    if (after)
        QuaternionMult(&t->quat, &by, &q);
    else
        QuaternionMult(&by, &t->quat, &q);
    t->quat = q;
    QuaternionToSubMatrix(&t->quat, &t->mtxRows);
}

const ProjectileInfo* Projectile_Info(const ThingSlotProjectile* proj)
{
    // The info is looked up anew in each operation, not kept as a pointer. Callers must handle
    // null, which they treat as a shot without data.
    return DataSpan_Whole<ProjectileInfo>(proj->info);
}

const SmartProjParams* Projectile_Smart(const ProjectileInfo* info)
{
    return info ? DataSpan_Word<SmartProjParams>(info, info->smart) : nullptr;
}

// ---------------------------------------------------------------------------
// The kind's operations.

s32 Projectile_Init(Thing* thing, void* params)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    Thing_Init(thing, nullptr);
    thing->vtable = H32<u32>::From(g_projectileVTable);
    p->target = {};
    p->turnX = p->turnY = p->turnZ = 0.0f;
    // Minus one means no light, so Release can pass the handle on whether or not a light was made.
    p->light = -1;
    p->bounces = 0;
    const ProjectileParams* pp = static_cast<const ProjectileParams*>(params);
    Player* player = pp ? pp->player.get() : nullptr;
    Thing* shooter = player ? player->vehicle.get() : nullptr;
    p->info = pp ? pp->info : H32<ProjectileInfo>{};
    const ProjectileInfo* info = Projectile_Info(p);
    if (pp) {
        thing->pos() = Vector4{pp->pos.x, pp->pos.y, pp->pos.z, 1.0f};
        thing->quat = pp->quat;
        thing->vel = pp->vel;
        p->gravity = pp->gravity;
        thing->player = pp->player;
    }
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    if (!info) {
        // Nothing to fly by: gone at its first move.
        p->life = -1;
        p->spinSpeed = 0.0f;
        p->trailStep = 0.0f;
        p->keyRate = 1.0f;
        return 1;
    }
    thing->damage = RandomAdd_s32(info->damageBase, info->damageRange);
    p->life = RandomAdd_s32(info->lifeBase, info->lifeRange);
    p->keyRate = 1.0f;
    // Fits the key tracks to the life drawn. A base of 1000 and a drawn life of 1250 give 0.8, so
    // keys laid out over 1000 ms stretch over the whole 1250. A zero life is left out to avoid
    // dividing by it.
    if (info->lifeBase && info->lifeRange && p->life != 0)
        p->keyRate = f32(info->lifeBase) / f32(p->life);
    p->lensFlare = LensFlare_Add(info->lensFlare, thing, nullptr);
    Scatter(p, info);
    const KeyTrack colors = Track(info, info->colorKeys, true), scales = Track(info, info->scaleKeys, false);
    p->color = KeyColorState{};
    p->color.reset = 1;
    p->scale = KeyScaleState{};
    p->scale.reset = 1;
    // A step of zero with reset set takes the tracks' starting values before any time has passed.
    ExtractColorKey(&colors, &p->color, 0.0f);
    ExtractScaleKey(&scales, &p->scale, 0.0f);
    p->proximityTimer = 0;
    thing->flags |= PROJ_FLAG_TINTED;
    if (!Tints(info))
        thing->flags &= ~PROJ_FLAG_TINTED;
    p->trailStep = TrailStep(info, p->trailStep);
    p->trailDist = 0.0f;
    // Scatter has changed the quaternion, and the recoil and aiming below read the nose from the
    // matrix.
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    if (info->light)
        p->light = LightHolder_Add(info->light, &thing->pos(), thing);
    thing->collisionType = THING_COLLIDE_RAY;
    EnterCollision(*thing, info->collideMode);
    // The recoil needs a vehicle to push; a shot fired without a player or without a vehicle has
    // none.
    if (shooter && info->recoil != 0.0f)
        Recoil(p, shooter, info->recoil);
    if (info->guidance == 3) {
        AimAtLaunch(p, shooter);
    } else if (info->guidance == 1 || info->guidance == 2) {
        // Homing needs its parameters: without them the shot flies unguided.
        if (const SmartProjParams* smart = Projectile_Smart(info)) {
            p->timer = smart->delay;
            // The operation table is switched before the first search for a target, so from here
            // on the homing kind's operations handle the shot.
            thing->vtable = H32<u32>::From(g_smartProjectileAVTable);
            SmartProjectileA_AquireTarget(thing);
        }
    }
    Thing_InitAllSlavesNow(Port_PtrToHandle(thing), const_cast<SlaveList*>(&info->slaves), 255);
    return 1;
}

void Projectile_Release(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    LensFlare_Delete(p->lensFlare);
    // Both handles are reset after deletion, so a second release does not name an entry that may
    // by then belong to something else.
    p->lensFlare = -1;
    Thing_Release(thing);
    LightHolder_Delete(p->light);
    p->light = -1;
    thing->vtable = H32<u32>::From(g_projectileVTable);
}

// Updates heading and velocity before the move. The spin comes first so that thrust follows the
// turned nose, and the speed cap comes after gravity and thrust so that it covers both. The fuse
// is last because it may release the shot.
s32 Projectile_PreMove(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    const f32 dt = g_fDeltaTimeSec;
    if (p->spinSpeed != 0.0f) {
        Quaternion spin;
        GenerateQuaternion(&p->spinAxis, &spin, p->spinSpeed * dt);
        Projectile_Turn(thing, spin, true);
    }
    thing->vel.y += p->gravity * dt;
    if (!info)
        return 1;
    if (info->thrust != 0.0f) {
        const Vector4& nose = thing->axis(2);
        thing->vel.x += nose.x * info->thrust * dt;
        thing->vel.y += nose.y * info->thrust * dt;
        thing->vel.z += nose.z * info->thrust * dt;
    }
    const f32 sq = Dot(thing->vel, thing->vel);
    if (sq > info->maxSpeed * info->maxSpeed) {
        // At a speed of 125 and a limit of 100 the factor is 0.8, which keeps the direction. A
        // limit of zero brings the shot to a stop.
        const f32 k = info->maxSpeed / std::sqrt(sq);
        thing->vel.x *= k, thing->vel.y *= k, thing->vel.z *= k;
    }
    if (info->proximityRadius != 0.0f)
        Projectile_ProximityDetection(thing);
    return 1;
}

// Bursts the shot beside the first car found in reach, in list order and not by distance. The
// thing reported as the shot's source is passed over.
void Projectile_ProximityDetection(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    if (!info)
        return;
    // The timer must drop below zero before cars are checked, and the interval is added to what is
    // left. With 16 ms frames and an interval of 100 it goes from 0 to -16, checks, restarts at 84
    // and checks again six frames later. Carrying the overshoot keeps the average rate right, and
    // an interval of zero checks every frame.
    p->proximityTimer = SatAdd(p->proximityTimer, -s64(g_iDeltaTimeMS));
    if (p->proximityTimer >= 0)
        return;
    void* cars[16];
    const s32 n = ThingManager_GetActiveCars(cars, 16);
    const u32 source = Thing_GetSource(thing);
    for (s32 i = 0; i < n; i++) {
        Thing* car = static_cast<Thing*>(cars[i]);
        if (Port_PtrToHandle(car) == source)
            continue;
        const Vector4 d = Sub(car->pos(), thing->pos());
        // The car's own radius is added: a fuse of 5 and a car of radius 3 meet when the squared
        // distance is under 64.
        const f32 reach = info->proximityRadius + car->radius;
        if (!(reach * reach > Dot(d, d)))
            continue;
        if (info->impactFx) {
            if (info->proximityAttach)
                Projectile_AttachEffect(car, info->impactFx, thing->pos(), thing->quat, thing->player.v, 0);
            else
                Projectile_Effect(info->impactFx, thing->pos(), Quaternion{0.0f, 0.0f, 0.0f, 1.0f}, thing->vel,
                                  thing->player.v);
        }
        thing->vel = Vector4{};
        Thing_ReleaseOp(thing);
        // Returning from here leaves the timer alone, as the shot is finished, and keeps it from
        // bursting on a second car.
        thing->flags |= THING_FLAG_DEAD;
        return;
    }
    p->proximityTimer = SatAdd(p->proximityTimer, info->proximityInterval);
}

// Runs the shot's life, trail and key tracks for one move. Life is tested before it is reduced, so
// the end comes on the move after it goes negative: 30 ms at 16 ms a frame goes to 14, then -2,
// and the third move releases the shot.
void Projectile_MoveBase(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    p->bounces = 0;
    if (p->life < 0) {
        if (info && info->expireFx)
            Projectile_Effect(info->expireFx, thing->pos(), thing->quat, thing->vel, thing->player.v);
        Thing_ReleaseOp(thing);
        return;
    }
    p->life = SatAdd(p->life, -s64(g_iDeltaTimeMS));
    if (!info)
        return;
    const f32 dt = g_fDeltaTimeSec;
    if (info->trailMode == 1)
        p->trailDist += dt * 1000.0f;
    else if (info->trailMode == 2)
        p->trailDist += std::sqrt(Dot(thing->vel, thing->vel)) * dt;
    // A step that is no distance would never end the loop.
    if (info->trailMode && p->trailDist >= 0.0f && p->trailStep > 0.0f && std::isfinite(p->trailStep)) {
        Vector4 at = thing->pos();
        u32 made = 0;
        while (p->trailDist > p->trailStep) {
            // After a long frame or with a tiny spacing, the effects stop at the limit. The
            // remainder keeps the distance left over below one step, so the backlog is not carried
            // into the next frame.
            if (made++ == MAX_TRAIL_EFFECTS) {
                p->trailDist = std::fmod(p->trailDist, p->trailStep);
                break;
            }
            Projectile_Effect(info->trailFx, at, thing->quat, thing->vel, thing->player.v);
            // What is left after the loop carries over: 120 gathered with a step of 50 makes two
            // effects and leaves 20.
            p->trailDist -= p->trailStep;
            at.x -= thing->vel.x * p->trailStep;
            at.y -= thing->vel.y * p->trailStep;
            at.z -= thing->vel.z * p->trailStep;
        }
    }
    const KeyTrack colors = Track(info, info->colorKeys, true), scales = Track(info, info->scaleKeys, false);
    const f32 step = p->keyRate * g_fDeltaTimeMS;
    ExtractColorKey(&colors, &p->color, step);
    ExtractScaleKey(&scales, &p->scale, step);
}

s32 Projectile_Move(Thing* thing)
{
    Projectile_MoveBase(thing);
    // The base move may just have ended the shot, and a released thing must not be tested against
    // the force boxes.
    if (!(thing->flags & THING_FLAG_RELEASED))
        Thing_CollideWithForceBoxes(thing);
    return 1;
}

void Projectile_Draw(Thing* thing)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    const ProjectileInfo* info = Projectile_Info(p);
    if (!info || info->draw != 1)
        return;
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    // The scale goes into a copy. The thing's own matrix has to stay a pure rotation, since aiming
    // and sticking rely on it.
    Matrix4 m = thing->mtxRows;
    const f32 k[3] = {p->scale.v.x, p->scale.v.y, p->scale.v.z};
    for (u32 r = 0; r < 3; r++)
        m.v[r] = Vector4{m.v[r].x * k[r], m.v[r].y * k[r], m.v[r].z * k[r], m.v[r].w};
    if (info->drawMode == 0) {
        if (!DataSpan_Word<Geometry>(info, info->geometry))
            return;
        const bool tinted = thing->flags & PROJ_FLAG_TINTED;
        if (tinted) {
            Gfx_SetBaseColor(reinterpret_cast<const GXColor*>(p->color.color));
            Gfx_EnableState(GFX_STATE_BASE_COLOR);
        }
        Gfx_DrawGeometry(info->geometry, &m);
        // The state is switched off again so that the tint does not carry over to whatever is
        // drawn next.
        if (tinted)
            Gfx_DisableState(GFX_STATE_BASE_COLOR);
    } else if (info->drawMode == 1) {
        const u8* sprite = DataSpan_Word<u8>(info, info->sprite);
        if (!sprite)
            return;
        GDLSprite* s = Gfx_AddBillBoardSprite(0);
        const Vector4& at = thing->pos();
        // The fourth component carries the sprite's size, taken from the x scale alone.
        s->pos = Vector4{at.x, at.y, at.z, p->scale.v.x};
        s->rot = 360.0f;
        // Sprites take the track's colour and alpha directly, without regard to the tint flag.
        s->r = p->color.color[0];
        s->g = p->color.color[1];
        s->b = p->color.color[2];
        s->a = p->color.color[3];
        s->blendMode = *sprite;
    }
}

// Pitches the shot about its own right axis towards a point, keeping its speed. It does nothing
// when the point lies 15 degrees or more above or below the nose. A point 1 up and 10 ahead is
// about 5.7 degrees off, so it is followed.
void Projectile_YAim(Thing* thing, const Vector4* point)
{
    Vector4 local;
    InverseXformVec(&thing->mtxRows, point, &local);
    const f32 a = ArcTan(local.y, local.z);
    if (!(std::fabs(a) < 0.2617994f))
        return;
    const f32 speed = std::sqrt(Dot(thing->vel, thing->vel));
    static const Vector4 kX{1.0f, 0.0f, 0.0f, 0.0f};
    Quaternion q;
    GenerateQuaternion(&kX, &q, -a);
    Projectile_Turn(thing, q, true);
    // The velocity is laid along the new nose, so any sideways drift is lost while the speed stays
    // the same.
    thing->vel = Scaled(thing->axis(2), speed);
}

f32 Projectile_GetMass(Thing* thing)
{
    const ProjectileInfo* info = Projectile_Info(AsProjectile(thing));
    return info ? info->mass : 0.0f;
}

// Takes the damage off the shot's health, changes its velocity by the impulse, then lets the
// collide mode decide its fate. Without a contact record only the health changes.
void Projectile_DynamicCollideImpact(Thing* thing, CollisionInfo* hit, s32 damage, f32 impulse)
{
    thing->health = SatAdd(thing->health, -s64(damage));
    if (!hit)
        return;
    const ProjectileInfo* info = Projectile_Info(AsProjectile(thing));
    const f32 mass = info ? info->mass : 0.0f;
    if (mass != 0.0f && std::isfinite(mass)) {
        // An impulse of 50 on a mass of 2 adds 25 along the normal. With no usable mass the
        // velocity stays, but the reaction below still follows.
        const f32 k = impulse / mass;
        if (std::isfinite(k)) {
            thing->vel.x += hit->normal.x * k;
            thing->vel.y += hit->normal.y * k;
            thing->vel.z += hit->normal.z * k;
        }
    }
    Projectile_DynamicCollisionCorrection(thing, hit);
}

s32 Projectile_DynamicCollisionCorrection(Thing* thing, CollisionInfo* hit)
{
    ThingSlotProjectile* p = AsProjectile(thing);
    // Either of the two bits in the mask is enough to suppress the reaction.
    if ((thing->flags & PROJ_FLAG_NO_REACTION) || !hit)
        return 0;
    // The ninth contact within one move marks the shot as stuck instead of reacting again.
    if (++p->bounces > MAX_BOUNCES) {
        thing->flags |= THING_FLAG_STUCK;
        return 0;
    }
    const ProjectileInfo* info = Projectile_Info(p);
    if (!info)
        return 0;
    const u32 self = Port_PtrToHandle(thing);
    // The contact names two things in either order. The normal is flipped when the shot is the
    // second, so that the reactions below get it from the shot's side.
    const bool isA = hit->thingA.v == self;
    Thing* other = Port_Resolve<Thing>((isA ? hit->thingB : hit->thingA).v);
    const Vector4 n = isA ? hit->normal : Scaled(hit->normal, -1.0f);
    switch (info->collideMode) {
    case 0:
    case 3:
        Burst(p, info, hit, other, n);
        break;
    case 1:
    case 4:
        // The small shift along the normal moves the shot off the surface it touched; its velocity
        // is not changed here.
        thing->pos().x += n.x * 0.02f;
        thing->pos().y += n.y * 0.02f;
        thing->pos().z += n.z * 0.02f;
        break;
    case 6:
        Stick(p, other);
        break;
    // Other modes, 2 and 5 among them, have no reaction, and the shot flies on.
    default:
        break;
    }
    return 0;
}

s8 Projectile_Invalidate(Thing* thing, u32 start, u32 end)
{
    const u32 info = AsProjectile(thing)->info.v;
    // Tells whether the shot's info lies in a range of handles that includes start and excludes
    // end. The shot itself is not changed, so acting on the answer is left to the caller.
    return info >= start && info < end ? 1 : 0;
}
