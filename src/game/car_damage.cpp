// car_damage.cpp -- what happens to a car beyond its motion: damage and
// broken parts, its death, an item knocked loose in a crash, the player's
// combo requests and the items it picks up.
#include <cmath>
#include <cstdio>

#include "car_records.h"
#include "cara.h"
#include "event_seq.h"
#include "collision.h"
#include "component_watch.h"
#include "data_gen.h"
#include "game_settings.h"
#include "grid.h"
#include "math3d.h"
#include "script_values.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "trigger.h"

using namespace CarRec;

namespace {

// Handles a car's damage, death, carried item, combos and pickups. A hit enters at
// CarA_TakeCollisionDamage, which first breaks parts near the contact and then takes health in
// fixed steps; dying is a separate call, made by the impact code once health is used up. Carry and
// CarA_KnockItemLoose are opposites that move an item between the world's active list and the
// car's slave list, along with its grid entry and flags, so a change to one usually needs its
// counterpart in the other.
constexpr s32 kDamageStep = 30;
constexpr s32 kMaxTurbo = 30000;
constexpr u32 kMaxStuntPoints = 99999;
constexpr s32 CHEAT_INVULNERABLE = 6;
constexpr u32 THING_FLAG_LEFT_BEHIND = 0x1;
constexpr u32 THING_FLAG_CARRIED = 0x8;
// Contains the carried bit 0x8, so clearing this mask also ends the state that Carry set.
constexpr u32 ITEM_FLAGS_LOOSENED = 0x4000A;
constexpr u32 RACK_FLAGS_CARRYING = 0x400200;

// 150 health out of 600 gives 25. maxHealth must not be zero, and the result goes negative once
// health does.
f32 HealthPercent(const CarA* car)
{
    return f32(car->base.health) * 100.0f / f32(Collider(car)->maxHealth);
}

// Reads the set from its count field onward as a SlaveList, so the two layouts have to agree. An
// index past the end gives null.
SlaveList* SetOf(const CarASlaveSet* sets, u32 count, u32 i)
{
    return sets && i < count ? reinterpret_cast<SlaveList*>(const_cast<u32*>(&sets[i].count)) : nullptr;
}

// Null for a car without matrices or for an index out of range, so callers have to test the result
// before using it.
Matrix4* Bone(CarA* car, u32 index)
{
    Matrix4* bones = car->motionState.animMatrices.get();
    return bones && index < car->motionState.numMatrices ? &bones[index] : nullptr;
}


/** A broken part flies off with its break effect and its emitter. */
void FlyOff(CarA* car, const CarPart& part, const Vector4& point, const Matrix4& bone)
{
    // The random speed comes on top of the car's own velocity, so the part scatters around the
    // moving car.
    const f32 speed = RandomNumberGenerator_GetRandomFloat(40.0f, 80.0f);
    Vector4 dir;
    RandomNumberGenerator_GetRandomVector(&dir);
    Vector4 vel = car->base.vel;
    Add(vel, dir, speed);
    Quaternion q;
    SubMatrixToQuaternion(&bone, &q);
    const Vector4* at = part.slavePos ? DataSpan_Word<Vector4>(&part, part.slavePos) : nullptr;
    Debris_FlyOff(point, q, vel, DebrisFlyOff{part.debris, part.geom, part.slaveInfo, at});
}

/** The item a dead car's tile leaves behind, with its spawn effect. */
void LeaveItem(CarA* car)
{
    // Only a car whose trigger leads to a tile with an item2 leaves something behind.
    const TileCar* tile = Script_TileCar(car->base.trigger);
    const ItemRecord* rec = tile && tile->item2 ? DataSpan_Word<ItemRecord>(tile, tile->item2) : nullptr;
    if (!rec)
        return;
    ItemParams p{};
    p.quat = Quaternion{0, 0, 0, 1};
    p.pos = car->base.pos();
    p.pos.y += rec->height;
    p.record.v = tile->item2.v;
    Thing* item = ThingManager_VORDA_CreateThing(THING_ITEM, &p);
    if (!item)
        return;
    item->flags |= THING_FLAG_LEFT_BEHIND;
    EventSeq_Play(rec->spawnDebris, car->base.pos(), Quaternion{0, 0, 0, 1}, Vector4{0, 0, 0, 0});
}

/** The stunt moves of combos 9 to 16: lift, then spin, in the car's axes. */
struct StuntMove {
    Vector4 linear, angular;
};
// Indexed by combo minus 9, so the order is fixed and all eight rows are needed. Combo 12 takes
// row 3, a lift of 85 with a spin of -2 about z; the last two rows spin without lift.
constexpr StuntMove kStuntMoves[8] = {
    {{0, 57, 0, 0}, {5.8f, 0, 0, 0}},   {{0, 57, 0, 0}, {-5.5f, 0, 0, 0}},
    {{0, 85, 0, 0}, {0, 0, 2, 0}},      {{0, 85, 0, 0}, {0, 0, -2, 0}},
    {{0, 67, 0, 0}, {-5.056695f, 0, -5.287513f, 0}}, {{0, 65, 0, 0}, {5.056695f, 0, 5.287513f, 0}},
    {{0, 0, 0, 0}, {0, -7, 0, 0}},      {{0, 0, 0, 0}, {0, 7, 0, 0}},
};

/** Type 7: the item rides on the car above its rack until it is knocked loose. */
s8 Carry(CarA* car, ItemThing* item, const ItemRecord* def)
{
    // A car carries one item at a time and needs a rack; otherwise the item is left untouched in
    // the world.
    Thing* rack = FirstSlave(car->motionState, THING_RACK);
    if (FirstSlave(car->motionState, THING_ITEM) || !rack)
        return 0;
    Thing* t = &item->base;
    // The item leaves the active list before it joins the car's slaves, so that it never belongs
    // to both.
    ThingManagerList_Remove(&g_thingManager_VORDA.activeList, t);
    ThingManagerList_Append(&car->motionState.slaves, t);
    t->slaveTag = SLAVE_TAG_EMANCIPATE;
    t->slaveBone = rack->slaveBone;
    t->quat = Quaternion{0, 0, 0, 1};
    QuaternionToSubMatrix(&t->quat, &t->mtxRows);
    const Vector4& r = rack->pos();
    // Position and rotation are relative to the car from here on; CarA_KnockItemLoose multiplies
    // by the car's matrix to get back to world space.
    t->pos() = Vector4{r.x, r.y + def->height + Engine(car)->itemHeight, r.z, 1.0f};
    t->vel = Vector4{0, 0, 0, 0};
    // A carried item has no grid entry. The handle is cleared so that nothing reaches the freed
    // object, and knocking the item loose adds it again.
    if (GridObject* g = t->gridObject.get())
        Grid_FreeObject(g);
    t->gridObject = {};
    t->player = car->base.player;
    t->trigger = item->spawner.v;
    rack->flags |= RACK_FLAGS_CARRYING;
    t->flags |= THING_FLAG_CARRIED;
    return 1;
}

/** Type 11 for a human player: score, turbo and ammunition. */
void Points(CarA* car, Player* player, u32 value)
{
    player->scoreDirty = 1;
    // The total saturates: 99990 points plus 20 gives 99999.
    player->stuntPoints = player->stuntPoints + value > kMaxStuntPoints ? kMaxStuntPoints : player->stuntPoints + value;
    std::snprintf(stunt_msg_buffer, STUNT_MSG_SIZE, "Points +%d", int(value));
    car->stuntPopup = Port_PtrToHandle(&g_stuntLossString);
    const CarAInfo* info = Info(car);
    const CarAStuntInfo* stunt = info->stunt ? DataSpan_Word<CarAStuntInfo>(info, info->stunt) : nullptr;
    // Summed in 64 bits so that a large award is capped at kMaxTurbo and does not wrap to a
    // negative time.
    const s64 turbo = s64(car->turboTime) + (stunt ? Port_FloatToInt<s32>(f64(value) * stunt->turboPerPoint) : 0);
    car->turboTime = s32(turbo > kMaxTurbo ? kMaxTurbo : turbo < INT32_MIN ? INT32_MIN : turbo);

    auto* rack = reinterpret_cast<WildCardRack*>(FirstSlave(car->motionState, THING_RACK));
    if (!rack)
        return;
    const auto weaponOf = [](const WildCardSlot& s) -> const WeaponInfo* {
        const ItemRecord* rec = At<ItemRecord>(s.item);
        return rec ? At<WeaponInfo>(rec->weapon.v) : nullptr;
    };
    // Has to run before ammunition is added: it picks the slots that are still below their
    // maximum, and the loop after it may fill them up. Those slots have their animation moved to
    // the outro, or to the end of the loop when there is none.
    for (WildCardSlot& s : rack->slots) {
        const WeaponInfo* w = s.item ? weaponOf(s) : nullptr;
        if (!w || s.ammo >= s16(w->maxAmmo))
            continue;
        const MotionAnim* anim = At<MotionAnim>(w->anim.v);
        MotionLayer& layer = s.motion.layer;
        if (anim && anim->hasOutro) {
            const MotionRange* outro = At<MotionRange>(anim->phases[MOTION_OUTRO]);
            layer.phase = u8(MOTION_OUTRO);
            if (outro)
                layer.time = outro->start;
        } else if (const MotionRange* loop = anim ? At<MotionRange>(anim->phases[MOTION_LOOP]) : nullptr) {
            layer.time = loop->end;
        }
        layer.loops = 1;
    }
    for (WildCardSlot& s : rack->slots) {
        const WeaponInfo* w = s.item ? weaponOf(s) : nullptr;
        if (!w)
            continue;
        const s64 ammo = s64(s.ammo) + value;
        // The counter is 16 bits wide, so the cap is never above 32767 whatever the record says.
        // With 90 rounds, a maximum of 100 and a value of 50, the slot ends at 100.
        const s64 cap = w->maxAmmo < 32767 ? w->maxAmmo : 32767;
        s.ammo = s16(ammo > cap ? cap : ammo);
    }
    if (rack->cur < 12)
        rack->slots[rack->cur].scale = 1.0f;
}

} // namespace

// Parts break only when the hit is strong enough, by level or by an impulse above 70, and the
// car's health is already at or below damagePercent. The caller has not yet subtracted this hit,
// so the percentage is the one from before it.
void CarA_ProcessDamageSystem(CarA* car, const Vector4* hitPos, s32 level, f32 impulse)
{
    const CarAInfo* info = Info(car);
    if (!hitPos || (level < info->damageLevel && std::fabs(impulse) <= 70.0f) ||
        HealthPercent(car) > f32(info->damagePercent))
        return;
    const MotionAnim* model = Model(car);
    const CarPartList* list = model && model->parts ? At<CarPartList>(model->parts) : nullptr;
    if (!list)
        return;
    const CarPart* parts = At<CarPart>(list->parts.v, list->count);
    for (u32 j = 0; parts && j < list->count && j < CAR_MAX_PARTS; j++) {
        const CarPart& part = parts[j];
        const Matrix4* bone = Bone(car, part.mtxIndex);
        // A set bit means the part is already gone, so each part breaks once until combo 2 clears
        // the mask.
        if ((car->partVisMask & (1u << j)) || !bone)
            continue;
        Vector4 point = bone->v[3];
        if (part.xform)
            if (const Vector4* off = part.offset ? DataSpan_Word<Vector4>(&part, part.offset) : nullptr)
                XformVec(bone, off, &point);
        const Vector4 d = Sub(point, *hitPos);
        // The limit is squared: only parts within 5 units of the contact break.
        if (!(Dot(d, d) < 25.0f))
            continue;
        // Parts with other flags are just marked as gone, with no flying piece.
        if (part.flags == 0)
            FlyOff(car, part, point, *bone);
        car->partVisMask |= 1u << j;
    }
}

void CarA_UpdateDamageSlaves(CarA* car)
{
    const CarAInfo* info = Info(car);
    const f32 p = HealthPercent(car);
    // The set is rebuilt from nothing on each call, so entries that no longer apply disappear and
    // none is started twice. At 40 percent health, entries with thresholds 75 and 50 start and one
    // with 25 does not.
    MotionState_ReleaseSlavesByType(&car->motionState, 2);
    const CarASlaveSet* set = CarA_SlaveSet(info, 2);
    auto* entries = set ? const_cast<CarASlave*>(At<CarASlave>(set->slaves, set->count)) : nullptr;
    for (u32 i = 0; entries && i < set->count; i++) {
        if (!(entries[i].threshold > p))
            continue;
        // The entry is read as a SlaveTrigger, so both structures must keep the same layout.
        auto* trigger = reinterpret_cast<SlaveTrigger*>(&entries[i]);
        Vector4 identity{0, 0, 0, 1}, still{0, 0, 0, 0};
        ThingManagerList_TriggerSlaves(&car->motionState.slaves, trigger, &trigger->pos, &identity, &still, 2);
    }
}

void CarA_TakeCollisionDamage(CarA* car, CollisionInfo* collision, s32 level, f32 impulse)
{
    Thing* thing = &car->base;
    CarA_ProcessDamageSystem(car, &collision->pos, level, impulse);
    s64 accum = s64(car->damageAccum) + level;
    // Small hits add up without touching health until the sum exceeds 30; exactly 30 still waits.
    if (accum <= kDamageStep) {
        car->damageAccum = s32(accum);
        return;
    }
    // Whole steps at once: an outsized level must not loop for each 30.
    const s64 steps = (accum - 1) / kDamageStep;
    car->damageAccum = s32(accum - steps * kDamageStep);
    Player* player = PlayerOf(thing);
    // For a remote player's car the accumulator still advances, but health is not lowered here.
    if (!(player && Port_OnlineIsRemote(player))) {
        const s64 health = s64(thing->health) - steps * kDamageStep;
        thing->health = s32(health < INT32_MIN ? INT32_MIN : health);
    }
    // Refills after the subtraction, so the impact code's health check that follows sees a full
    // car.
    if (GameSettings_IsCheatEnabled(CHEAT_INVULNERABLE) && player && Player_IsHuman(player))
        thing->health = Collider(car)->maxHealth;
    if (Info(car)->numSlaves > 2)
        CarA_UpdateDamageSlaves(car);
}

void CarA_KnockItemLoose(CarA* car, f32 impulse)
{
    // The comparison is negated, so a hit exactly at the limit, or one that is not a number,
    // leaves the item in place.
    if (!(std::fabs(impulse) > Engine(car)->itemDropImpact))
        return;
    Thing* item = FirstSlave(car->motionState, THING_ITEM);
    if (!item)
        return;
    if (Thing* rack = FirstSlave(car->motionState, THING_RACK))
        rack->flags &= ~RACK_FLAGS_CARRYING;
    const Matrix4* bone = Bone(car, item->slaveBone);
    Vector4 point = item->pos();
    if (bone)
        XformVec(bone, &item->pos(), &point);
    Vector4 from = car->base.pos();
    f32 t = 1.0f;
    CollisionInfo hit{};
    if (RayHitsTerrain(&from, &point, &t, &hit))
        return;
    // The trigger is told while the item is still among the car's slaves.
    Trigger_ItemDropped(car, reinterpret_cast<ItemThing*>(item));
    ThingManagerList_Remove(&car->motionState.slaves, item);
    Matrix4 world;
    // While carried, the item's matrix is relative to the car; it has to become a world matrix
    // before the item rejoins the active list. A temporary holds the product because the item's
    // matrix is also an input.
    MultiplyMatrix(&item->mtxRows, &car->base.mtxRows, &world);
    item->mtxRows = world;
    ThingManagerList_Append(&g_thingManager_VORDA.activeList, item);
    item->flags &= ~ITEM_FLAGS_LOOSENED;
    reinterpret_cast<ItemThing*>(item)->pickupDelay = 1000;
    item->vel = car->base.vel;
    // The item keeps the car's velocity and gets an extra 30 upwards, so it hops off instead of
    // stopping dead.
    item->vel.y += 30.0f;
    if (item->collisionType != THING_COLLIDE_NONE && Thing_IsKind(item, g_itemVTable))
        Thing_AddToGrid(item, 3);
}

// collision may be null, in which case there is no other thing and nobody gets the kill.
void CarA_Die(CarA* car, CollisionInfo* collision)
{
    Thing* thing = &car->base;
    const CarAInfo* info = Info(car);
    LeaveItem(car);
    Thing* other = nullptr;
    // The contact does not say which side this car is on, so the other thing is whichever of the
    // two is not the car. Against plain terrain thingB is empty and there is no killer.
    if (collision)
        other = (collision->thingA.get() == thing ? collision->thingB : collision->thingA).get();
    Player* player = PlayerOf(thing);
    Player* killer = other ? PlayerOf(other) : nullptr;
    if (player) {
        if (killer && Player_IsHuman(killer))
            player->flags |= PLAYER_FLAG_HIT_BY_HUMAN;
        else
            player->flags &= ~PLAYER_FLAG_HIT_BY_HUMAN;
    }
    if (!(player && Player_IsHuman(player)))
        EventSeq_Play(info->explosionThing, thing->pos(), thing->quat, Vector4{0, 0, 0, 0}, thing->player.v);
    Thing_ProcessEndEvent(thing, const_cast<CarACollider*>(Collider(car)), collision, &car->localAxis);
    // Port_OnlineCarKilled is asked only when both sides have a player; when it returns true, the
    // local count is left alone.
    if (killer && !(player && Port_OnlineCarKilled(player, killer)))
        killer->kills++;
    // Comes last because the steps above still read the car's position, trigger and collider.
    CarA_Release(thing);
}

// The request is used up by every path, so one combo acts once. Combos 2, 3, 5 and 6 also work in
// the air, since they are handled before the airTime test; 9 to 16 are dropped there.
void CarA_ExecuteCombo(CarA* car)
{
    Player* player = PlayerOf(&car->base);
    if (!player)
        return;
    const u8 c = player->combo;
    switch (c) {
    case 2:
        car->partVisMask = 0;
        car->base.health = Collider(car)->maxHealth;
        break;
    case 3:
        // Cleared by hand because this case returns early, before the shared reset at the end.
        player->combo = 0;
        Thing_ProcessEndEvent(&car->base, const_cast<CarACollider*>(Collider(car)), nullptr, &car->localAxis);
        CarA_Release(&car->base);
        return;
    case 5:
        car->curveTableIdx = 1;
        car->gradeOrReverse = 0.0f;
        car->base.vel = Vector4{0, 0, 0, car->base.vel.w};
        car->rpm = 0.0f;
        break;
    case 6:
        car->turboTime = kMaxTurbo;
        break;
    default:
        break;
    }
    if (car->airTime != 0) {
        player->combo = 0;
        return;
    }
    if (c >= 9 && c <= 16) {
        const StuntMove& m = kStuntMoves[c - 9];
        CarA_StuntImpulse(car, &m.linear, &m.angular);
        if (c >= 15)
            car->stuntPopup = Port_PtrToHandle(&g_stunt1localString);
    }
    player->combo = 0;
}

// Returns 1 when the car took the item and 0 when it stays where it is or Port_OnlinePickup has
// dealt with it.
s8 CarA_ProcessItemPickup(CarA* car, ItemThing* item)
{
    WatchCall("CarA_ProcessItemPickup", {s64(Port_PtrToHandle(item))});
    if (Port_OnlinePickup(car, item))
        return 0;
    Trigger_ItemPickedUp(car, item);
    const ItemRecord* def = At<ItemRecord>(item->record);
    if (!def)
        return 0;
    car->pickupId = def->names;
    Player* player = PlayerOf(&car->base);
    const bool human = player && Player_IsHuman(player);
    s8 taken = 0;
    switch (def->type) {
    case 1:
    case 2:
    case 3:
    case 6:
        if (Thing* rack = FirstSlave(car->motionState, THING_RACK)) {
            WildCardRack_Add(rack, const_cast<ItemRecord*>(def), item->ammo);
            taken = 1;
        }
        break;
    case 7:
        // Returns directly, because a carried item lives on and must not reach the release below.
        return Carry(car, item, def);
    case 8: {
        const CarAInfo* info = Info(car);
        const auto* sets = At<CarASlaveSet>(info->pickupSlaves.v, info->numPickupSlaves);
        // A value beyond the list starts no slaves, but the item is still used up.
        if (SlaveList* set = SetOf(sets, info->numPickupSlaves, def->value))
            MotionState_InitAllSlavesNow(&car->motionState, set, u8(def->value));
        taken = 1;
        break;
    }
    case 9:
        car->pickupCount++;
        taken = 1;
        break;
    case 10:
        taken = human ? 1 : 0;
        break;
    case 11:
        if (human)
            Points(car, player, def->value);
        // A computer-driven player uses the item up without scoring; a car with no player leaves
        // it.
        taken = player ? 1 : 0;
        break;
    default: // 0, 4 and 5 stay where they lie; unknown types too
        break;
    }
    if (taken) {
        // The spawner is fetched before the release, because its handle is stored in the item. Its
        // timer then starts from the respawn value.
        QuadItem* spawner = item->spawner.get();
        Item_Release(&item->base);
        if (spawner)
            spawner->timer = spawner->respawn;
    }
    return taken;
}
