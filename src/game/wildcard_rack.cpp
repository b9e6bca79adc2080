// wildcard_rack.cpp -- the weapon rack of a car or creature: up to twelve
// picked-up weapons, the selected one fired, switched, opened and aimed for
// its owner each frame. Shots are not made here: the weapon's fire animation
// spawns them from its loop phase's events.
#include <algorithm>
#include <cmath>

#include "component_watch.h"
#include "components.h"
#include "data_span.h"
#include "game_settings.h"
#include "math3d.h"
#include "motion.h"
#include "player.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"
#include "weapons.h"

namespace {

// Runs the selected weapon from WildCardRack_Move, in the order fire, switch, open, aim and
// animation step. WildCardRack_Add tops up a weapon already in the rack or puts a new one in
// through Place, and WildCardRack_Jettison empties a slot and selects another. Slots carry their
// own ammo, aim angle, opening scale and motion layer, while the selected index and the target
// belong to the rack. The scale ties these paths together: 0 starts a weapon opening, firing needs
// more than 0.6, and 1 is fully open.
constexpr u32 RACK_SLOTS = 12;
constexpr u32 RACK_FLAG_ONE_WEAPON = 0x10;
constexpr u32 RACK_FLAG_NO_FIRE = 0x200000;
constexpr u32 SWITCH_PRESS = 1u << ACTION_SWITCH;
constexpr f32 kPi = 3.14159265f;
constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 AIM_TURN_RATE = 0.9f; // rad/s

WildCardRack* AsRack(Thing* t) { return reinterpret_cast<WildCardRack*>(t); }

const ItemRecord* ItemOf(u32 item) { return DataSpan_Whole<ItemRecord>(item); }

// The weapon of an item record, null when the record names none.
const WeaponInfo* WeaponOf(const ItemRecord* item) { return item ? DataSpan_Word<WeaponInfo>(item, item->weapon) : nullptr; }

// The weapon a slot's item gave it.
const WeaponInfo* WildCardSlot_Weapon(u32 item) { return WeaponOf(ItemOf(item)); }

// An item whose animation could not be used leaves a slot with no model, and such a slot counts as
// empty and may be filled again.
bool Holds(const WildCardSlot& s) { return s.item && s.motion.model; }

const MotionAnim* Anim(u32 h) { return DataSpan_Whole<MotionAnim>(h); }

const MotionRange* Phase(const MotionAnim* a, u32 phase)
{
    return a && phase < 3 ? DataSpan_Word<MotionRange>(a, a->phases[phase]) : nullptr;
}

// The animation the fire layer plays; the slot's model when the layer has none yet.
const MotionAnim* LayerAnim(const WildCardSlot& s) { return Anim((s.motion.layer.anim ? s.motion.layer.anim : s.motion.model).v); }

// Ammo is stored in 16 bits, so sums are made in 64 and held at the limits; a plain cast would
// turn -32769 into 32767.
s16 ClampAmmo(s64 v) { return s16(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The heartbeat holds the outro of a weapon that is short the same way: a
// negative count never is.
bool HasShot(const WildCardSlot& s, const WeaponInfo* w) { return u32(s32(s.ammo)) >= w->ammoPerShot; }

// Without a loop range the phase still changes but the time stays where it was.
void ToLoopEnd(WildCardSlot& s, const MotionAnim* a)
{
    s.motion.layer.phase = MOTION_LOOP;
    if (const MotionRange* loop = Phase(a, MOTION_LOOP))
        s.motion.layer.time = loop->end;
}

f32 Clamp(f32 v, f32 limit) { return v < -limit ? -limit : v > limit ? limit : v; }

Vector4 TargetPoint(Thing* t)
{
    // The quaternion serves only as four floats for the call to fill; w is then set to 1 to make a
    // point.
    Quaternion q{};
    ThingOp<ThingTargetFn>(t, THING_V_GET_TARGET_POS)(t, &q);
    return Vector4{q.x, q.y, q.z, 1.0f};
}

void Fire(WildCardSlot& s, const Player* owner)
{
    const WeaponInfo* w = WildCardSlot_Weapon(s.item.v);
    const MotionAnim* a = LayerAnim(s);
    if (!w || !a || !Holds(s) || !(s.scale > 0.6f) || !owner->buttonFire)
        return;
    MotionLayer& l = s.motion.layer;
    // A weapon with an outro may fire once it has reached that phase. One without must have its
    // loop count above 1, and each shot puts the count back to 0, which spaces the shots out.
    const bool ready = a->hasOutro ? l.phase == MOTION_OUTRO : l.loops > 1;
    const bool cheat = GameSettings_IsCheatEnabled(0) != 0;
    if (!ready || !(cheat || HasShot(s, w)))
        return;
    l.loops = 0;
    // The cheat refills to the maximum instead of spending. A negative count keeps falling with
    // each shot but stops at -32768, so it never turns positive.
    s.ammo = cheat ? ClampAmmo(w->maxAmmo) : ClampAmmo(s64(s.ammo) - s64(w->ammoPerShot));
    ToLoopEnd(s, a);
}

void Switch(WildCardRack* rack)
{
    const u32 s = rack->cur % RACK_SLOTS;
    const WildCardSlot& from = rack->slots[s];
    if (from.motion.model) {
        const MotionAnim* a = LayerAnim(from);
        const MotionRange* loop = Phase(a, MOTION_LOOP);
        // A firing weapon cannot be put away until its outro, or until its layer is more than
        // `fps` frames past the loop's start.
        if (a && loop && from.motion.layer.phase != MOTION_OUTRO && !(from.motion.layer.time > loop->start + a->fps))
            return;
    }
    u32 cur = s + 1;
    // Looks through the slots after the current one and wraps round: from slot 10 with models in
    // 10 and 2 it tries 11, 0, 1 and then 2. When only the current slot has a model the search
    // comes back to it, and the weapon does not reopen.
    while (cur <= 24 && !rack->slots[cur % RACK_SLOTS].motion.model)
        cur++;
    cur %= RACK_SLOTS;
    rack->cur = u8(cur);
    if (cur != s)
        rack->slots[cur].scale = 0.0f;
}

// Aim mode 2's choice: the live car ahead within 45 degrees and in sight with the smallest |x y z| in the rack's frame.
Thing* ChooseTarget(WildCardRack* rack, const Player* owner)
{
    void* cars[8];
    const s32 n = GetAllTargets(cars);
    const u32 own = owner ? owner->vehicle.v : 0;
    Thing* best = nullptr;
    f32 bestScore = 999999.9f;
    for (s32 i = 0; i < n && i < 8; i++) {
        Thing* c = static_cast<Thing*>(cars[i]);
        if (c == &rack->base || Port_PtrToHandle(c) == own)
            continue;
        Vector4 p = TargetPoint(c), local;
        InverseXformVec(&rack->base.mtxRows, &p, &local);
        // The depth is tested first, so the division never meets zero. The 45 degrees apply to the
        // sideways angle only; height is not limited here.
        if (!(local.z >= 1.0f) || !(std::fabs(local.x / local.z) <= 1.0f))
            continue;
        f32 t = 1.0f;
        CollisionInfo hit{};
        Vector4 from = rack->base.pos();
        if (RayHitsTerrain(&from, &p, &t, &hit))
            continue;
        // A point straight ahead in x or y scores 0 at any distance: (0, 2, 80) beats (3, 1, 10),
        // which scores 30. Equal scores keep the earlier car.
        const f32 score = std::fabs(local.x * local.y * local.z);
        if (score < bestScore) {
            bestScore = score;
            best = c;
        }
    }
    return best;
}

void AimAuto(WildCardRack* rack, WildCardSlot& s, const WeaponInfo* w, const Player* owner)
{
    // Choosing casts rays against the terrain, so it happens only when the timer fires; in
    // between, the stored target is followed.
    if (Timer_Interrupt300()) {
        Thing* t = ChooseTarget(rack, owner);
        rack->target.v = t ? Port_PtrToHandle(t) : 0;
    }
    f32 wanted = 0.0f;
    if (Thing* t = rack->target.get()) {
        // Takes the rack's orientation but measures from the aim bone's position, so the pitch is
        // right for where the weapon sits.
        Matrix4 frame = rack->base.mtxRows;
        const Matrix4* bones = s.motion.animMatrices.get();
        // An aim bone past the model's bones aims from the rack itself.
        if (bones && w->aimBone < s.motion.numMatrices)
            frame.v[3] = bones[w->aimBone].v[3];
        Vector4 p = TargetPoint(t), local;
        InverseXformVec(&frame, &p, &local);
        wanted = -ArcTan(local.y, local.z);
    }
    // At 60 frames a second a step is 0.015 radians. A smaller difference is taken whole, which
    // keeps the weapon from swinging back and forth around its goal. With no target the goal is 0.
    const f32 step = AIM_TURN_RATE * g_fDeltaTimeSec;
    if (std::fabs(wanted - s.angle) < step)
        s.angle = wanted;
    else
        s.angle += wanted > s.angle ? step : -step;
    s.angle = Clamp(s.angle, w->aimLimit * kDegToRad);
}

void Normalise(Vector4& v)
{
    const f32 sq = v.x * v.x + v.y * v.y + v.z * v.z;
    // A zero vector is left as it is, avoiding a division by zero.
    if (sq != 0.0f) {
        const f32 inv = 1.0f / std::sqrt(sq);
        v.x *= inv, v.y *= inv, v.z *= inv;
    }
}

Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return Vector4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

void AimTrack(WildCardRack* rack)
{
    Thing* t = rack->target.get();
    if (!t)
        return;
    // A target that is dead or being freed is dropped before its position is asked for.
    if (t->health < 0 || (t->flags & THING_FLAG_FREE)) {
        rack->target = {};
        return;
    }
    Thing& r = rack->base;
    const Vector4 p = TargetPoint(t);
    // Builds a frame whose z points at the target, using the current up axis to get x and then the
    // two to get a true y. Lengths do not matter until the three are normalised.
    Vector4 z{p.x - r.pos().x, p.y - r.pos().y, p.z - r.pos().z, 0.0f};
    Vector4 x = Cross(r.axis(1), z);
    Vector4 y = Cross(z, x);
    Normalise(x), Normalise(y), Normalise(z);
    r.axis(0) = x, r.axis(1) = y, r.axis(2) = z;
    // Draw and the opening turn rebuild the matrix from the quaternion, so without this the new
    // direction would be lost.
    SubMatrixToQuaternion(&r.mtxRows, &r.quat);
}

void Aim(WildCardRack* rack, WildCardSlot& s, const Player* owner)
{
    const WeaponInfo* w = WildCardSlot_Weapon(s.item.v);
    if (!w)
        return;
    switch (w->aimMode) {
    case 1:
        if (owner && owner->stickY) {
            // The stick value acts as degrees per second: 90 held for a sixtieth of a second turns
            // the weapon 1.5 degrees. The angle itself is kept in radians.
            s.angle += f32(owner->stickY) * g_fDeltaTimeSec * kPi / 180.0f;
            s.angle = Clamp(s.angle, w->aimLimit * kDegToRad);
        }
        break;
    case 2:
        AimAuto(rack, s, w, owner);
        break;
    case 3:
        AimTrack(rack);
        break;
    default:
        break;
    }
}

bool CarriesItem(const Player* owner)
{
    Thing* v = owner ? owner->vehicle.get() : nullptr;
    // The cast below holds only for cars, so a creature's rack never counts as carrying an item.
    if (!v || !Thing_IsKind(v, g_carAVTable))
        return false;
    CarA* car = reinterpret_cast<CarA*>(v);
    return ThingManagerList_GetByType(&car->motionState.slaves, THING_ITEM) != nullptr;
}

void TopUp(WildCardSlot& s, const WeaponInfo* w, s32 count)
{
    // Checked before the new ammo is added, since afterwards an empty weapon could no longer be
    // told apart.
    if (s.ammo == 0)
        ToLoopEnd(s, LayerAnim(s));
    // Holds the total to the weapon's maximum: 45 plus 20 with a limit of 50 gives 50.
    s.ammo = ClampAmmo(std::min<s64>(s64(s.ammo) + count, w->maxAmmo));
}

void Place(WildCardRack* rack, u32 k, ItemRecord* item, const WeaponInfo* w, s32 count)
{
    WildCardSlot& s = rack->slots[k];
    s.ammo = ClampAmmo(std::min<s64>(count, w->maxAmmo));
    // A weapon's animation must be a whole record of its pack: anything else is no model.
    s.motion.model.v = DataSpan_Word<MotionAnim>(w, w->anim) ? w->anim.v : 0;
    s.item = H32<ItemRecord>::From(item);
    s.motion.layer.blend = 0.0f;
    MotionState_Init(&s.motion, 0);
    const MotionAnim* a = Anim(s.motion.model.v);
    // Without a model the slot keeps the item, but the rack goes on using the weapon it had
    // selected.
    if (!a)
        return;
    // A weapon with an outro starts there and so can fire as soon as it has opened far enough.
    // Others start at the loop's end with a count of 1, one short of what Fire asks for.
    if (a->hasOutro) {
        s.motion.layer.phase = MOTION_OUTRO;
        if (const MotionRange* outro = Phase(a, MOTION_OUTRO))
            s.motion.layer.time = outro->start;
    } else if (const MotionRange* loop = Phase(a, MOTION_LOOP)) {
        s.motion.layer.time = loop->end;
    }
    s.motion.layer.loops = 1;
    s.scale = 0.0f;
    s.angle = 0.0f;
    rack->cur = u8(k);
}

} // namespace

s32 WildCardRack_Init(Thing* thing, void* pos)
{
    Thing_Init(thing, nullptr);
    if (pos)
        thing->pos() = *static_cast<const Vector4*>(pos);
    WildCardRack* rack = AsRack(thing);
    for (WildCardSlot& s : rack->slots) {
        s.motion.model = {};
        s.motion.layer = MotionLayer{};
        s.ammo = 0;
        s.angle = 0.0f;
        s.item = {};
    }
    rack->cur = 0;
    rack->target = {};
    return 1;
}

void WildCardRack_Release(Thing* thing)
{
    // The motion states are released while the rack still exists, before its Thing part goes.
    for (WildCardSlot& s : AsRack(thing)->slots)
        MotionState_Release(&s.motion);
    Thing_Release(thing);
}

s32 WildCardRack_Move(Thing* thing)
{
    WildCardRack* rack = AsRack(thing);
    const Player* owner = thing->player.get();
    // While the owner's car carries an item the whole rack stands still: no firing, switching,
    // aiming or animation.
    if (CarriesItem(owner))
        return 1;
    rack->cur %= RACK_SLOTS;
    if (owner && !(thing->flags & RACK_FLAG_NO_FIRE)) {
        Fire(rack->slots[rack->cur], owner);
        if (owner->buttonsHeld & SWITCH_PRESS)
            Switch(rack);
    }
    // Read only now, because Switch may have selected another slot.
    WildCardSlot& s = rack->slots[rack->cur];
    if (s.item) {
        // Opens in a sixth of a second whatever the frame rate, and passes the 0.6 that firing
        // needs after a tenth.
        s.scale = std::fmin(1.0f, s.scale + 6.0f * g_fDeltaTimeSec);
        Aim(rack, s, owner);
    }
    if (s.motion.model && s.scale < 1.0f) {
        // Opening: upside down at 0, upright at 1.
        static const Vector4 kX{1.0f, 0.0f, 0.0f, 0.0f};
        Quaternion q, turned;
        // Half open gives a quarter turn back about x. Only the matrix is turned, just before the
        // heartbeat reads it; the rack's own quaternion is unchanged.
        GenerateQuaternion(&kX, &q, (s.scale - 1.0f) * kPi);
        QuaternionMult(&thing->quat, &q, &turned);
        QuaternionToSubMatrix(&turned, &thing->mtxRows);
    }
    // A slot without a model is skipped: its layer may still name a jettisoned weapon's unloaded animation.
    if (s.motion.model)
        WildcardState_Heartbeat(&s, &thing->mtxRows, &thing->vel);
    return 1;
}

void WildCardRack_Draw(Thing* thing)
{
    WildCardRack* rack = AsRack(thing);
    WildCardSlot& s = rack->slots[rack->cur % RACK_SLOTS];
    if (!s.motion.model)
        return;
    // Move may have left the opening turn in the matrix, so the plain orientation is put back
    // before drawing.
    QuaternionToSubMatrix(&thing->quat, &thing->mtxRows);
    if (s.scale >= 1.0f) {
        MotionState_Draw(&s.motion);
        return;
    }
    // Scaled by `scale` about the rack's position.
    const Vector4& p = thing->pos();
    const f32 k = s.scale;
    Matrix4 m = thing->mtxRows;
    // Only the three axis rows are scaled. The position row stays whole, or the weapon would slide
    // toward the world origin as it shrinks.
    for (u32 r = 0; r < 3; r++)
        m.v[r].x *= k, m.v[r].y *= k, m.v[r].z *= k;
    m.v[3] = p;
    static Matrix4 buffer[ANIM_MAX_BONES];
    MotionState_Draw2(&s.motion, &m, buffer);
}

void WildCardRack_Add(Thing* thing, ItemRecord* item, s32 count)
{
    WatchCall("WildCardRack_Add");
    WatchFact("rack item", count, item ? Port_PtrToHandle(item) : 0);
    // The item must be a whole record: callers pass pack records.
    const WeaponInfo* w = item ? WeaponOf(ItemOf(Port_PtrToHandle(item))) : nullptr;
    if (!thing || !w)
        return;
    WildCardRack* rack = AsRack(thing);
    rack->cur %= RACK_SLOTS;
    // A rack limited to one weapon adds ammo when the weapon is the same and otherwise throws out
    // the old one before placing the new.
    if (thing->flags & RACK_FLAG_ONE_WEAPON) {
        WildCardSlot& s = rack->slots[rack->cur];
        if (s.item && WildCardSlot_Weapon(s.item.v) == w) {
            TopUp(s, w, count);
            return;
        }
        if (s.item)
            WildCardRack_Jettison(thing, rack->cur);
        Place(rack, rack->cur, item, w, count);
        return;
    }
    for (u32 k = 0; k < RACK_SLOTS; k++) {
        WildCardSlot& s = rack->slots[k];
        // Weapons are compared, not item records, so two different items that give the same weapon
        // share one slot.
        if (s.item && WildCardSlot_Weapon(s.item.v) == w) {
            TopUp(s, w, count);
            // A weapon that was already selected stays open; one brought forward by the pickup
            // opens again.
            if (k != rack->cur)
                s.scale = 0.0f;
            rack->cur = u8(k);
            return;
        }
    }
    u32 k = rack->cur;
    // Slots fill from the highest number down. If none is empty, k keeps the selected slot and its
    // weapon is replaced.
    for (u32 i = RACK_SLOTS; i-- > 0;)
        if (!Holds(rack->slots[i])) {
            k = i;
            break;
        }
    Place(rack, k, item, w, count);
}

void WildCardRack_Jettison(Thing* thing, u8 slot)
{
    WildCardRack* rack = AsRack(thing);
    if (slot >= RACK_SLOTS)
        return;
    WildCardSlot& s = rack->slots[slot];
    if (s.motion.model) {
        s.item = {};
        s.motion.model = {};
    }
    // Runs to the end without stopping, so the highest slot still holding a weapon becomes the
    // selected one. With none left the index stays, and Move and Draw find no model there.
    for (u32 k = 0; k < RACK_SLOTS; k++)
        if (Holds(rack->slots[k])) {
            rack->slots[k].scale = 0.0f;
            rack->cur = u8(k);
        }
}

void WildCardRack_JettisonAll(Thing* rack)
{
    WatchCall("WildCardRack_JettisonAll");
    if (!rack)
        return;
    for (u32 k = 0; k < RACK_SLOTS; k++)
        WildCardRack_Jettison(rack, u8(k));
}

// Tells whether a slot's item record lies in the range from `start` up to but not including `end`;
// nothing is changed in the rack.
s8 WildCardRack_Invalidate(Thing* thing, u32 start, u32 end)
{
    for (const WildCardSlot& s : AsRack(thing)->slots)
        if (s.item.v >= start && s.item.v < end)
            return 1;
    return 0;
}

s32 TriggerItemPickup(u32* data)
{
    if (!data)
        return 0;
    // The data is a count and its items followed by a second count and its tiles: with two items
    // the tile count is data[3] and the tiles begin at data[4].
    const u32 n = data[0];
    const u32 m = data[1 + n];
    const u32* items = data + 1;
    const u32* tiles = data + 2 + n;
    for (u32 i = 0; i < n; i++) {
        const QuadItem* qi = Tac_Record<QuadItem>(items[i]);
        if (!qi)
            continue;
        const ItemRecord* record = Tac_Record<ItemRecord>(qi->record.v);
        for (u32 j = 0; j < m; j++) {
            CarA* car = Tac_TileCar(Tac_Record<TileCar>(tiles[j]));
            if (!car)
                continue;
            // Returns 1 as soon as one car on one of the tiles has the spawned item itself; a car
            // without a rack can still satisfy this test.
            if (Thing* spawned = Tac_LiveThing(qi->thing.v, THING_ITEM); spawned && Thing_HasThing(&car->base, spawned))
                return 1;
            Thing* r = ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK);
            if (!r || !record)
                continue;
            for (const WildCardSlot& s : AsRack(r)->slots) {
                const ItemRecord* held = s.item ? ItemOf(s.item.v) : nullptr;
                // A racked weapon also counts when it came from another item record, as long as
                // both records name the same weapon.
                if (held && held->weapon.v == record->weapon.v)
                    return 1;
            }
        }
    }
    return 0;
}
