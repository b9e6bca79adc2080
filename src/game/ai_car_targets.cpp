// ai_car_targets.cpp -- what a computer car goes for: the target search of
// each state within a distance and angle window its parent narrows, the
// choice among candidates, the scan for objects in the way, and the weapon
// job that picks a rack slot, switches to it and fires.
#include <cstring>
#include <vector>

#include "ai_car_local.h"
#include "components.h"
#include "game_settings.h"
#include "thing_ops.h"

using namespace AICarLocal;

namespace {

// The target search works level by level: it narrows a state's window by what the level before
// committed, keeps the slot's present target if that still counts, and otherwise gathers
// candidates, chooses one and commits it. The committed distance and angles in the AICar are the
// limits for the next level, so a parent must be resolved before its child. The scan stores an
// obstacle there too, which the weapon job prefers to the chosen target in the lower versus modes.
// The weapon job acts by setting player buttons and re-arming its own timer, while
// Port_AICarAttack puts a given enemy in the target's place.
constexpr u32 kMaxCandidates = 128;
// A squared distance, compared with DistSq results: 400 is a reach of 20 units.
constexpr f32 kSpinReachSq = 400.0f;
// Degrees to either side of a right angle, so a target at 77.5 to 102.5 counts as beside the car.
constexpr f32 kSpinWindow = 12.5f;
// Share of the collider's maxHealth, scaled again by the script's healthScale, below which the
// weapon job turns to items of type 1 and 6.
constexpr f32 kLowHealthShare = 0.3f;
constexpr u32 kSwitchHold = 3000;
constexpr f32 kIdleReloadMs = 300.0f;
constexpr u32 PRESS_SPIN = 1u << ACTION_STUNT_SPIN;
constexpr u32 PRESS_SPIN2 = 1u << ACTION_STUNT_SPIN2;
constexpr u32 PRESS_SWITCH = 1u << ACTION_SWITCH;
constexpr u32 PRESS_FIRE = 1u << ACTION_FIRE;

AICar* Ai(Player* player) { return AICar_Of(player); }

// A search window: squared distances, then the center and half width of an angle range in degrees.
// A pair that is 0 in both fields means no limit of its own.
struct Window {
    f32 minSq, maxSq, c, r;
};

struct Candidate {
    u32 handle;
    f32 distSq;
    f32 angle;
};

struct Candidates {
    Candidate c[kMaxCandidates];
    u32 n = 0;
    void Add(u32 h, f32 d, f32 a)
    {
        // Candidates past the 128th are dropped without notice, so on a large level the choice is
        // made among the first ones found.
        if (n < kMaxCandidates)
            c[n++] = Candidate{h, d, a};
    }
};

bool IsItem(const Thing* t) { return t && Thing_IsKind(t, g_itemVTable); }
// An unchecked cast: callers that start from a bare handle test IsItem first.
ItemThing* AsItem(Thing* t) { return reinterpret_cast<ItemThing*>(t); }
const ItemRecord* RecordOf(ItemThing* item) { return DataSpan_Whole<ItemRecord>(item->record); }

// An item of type 7 held by a player with a vehicle counts at that vehicle.
Thing* Holder(ItemThing* item)
{
    const ItemRecord* r = RecordOf(item);
    if (!r || r->type != 7 || !item->base.player)
        return nullptr;
    Player* p = item->base.player.get();
    return p ? ThingAt(p->vehicle.v) : nullptr;
}
// Meant for an item that Holder has accepted; without a player it gives false.
bool HolderHuman(ItemThing* item)
{
    Player* p = item->base.player.get();
    return p && Player_IsHuman(p);
}

bool ItemFits(u8 stateType, u8 itemType)
{
    switch (stateType) {
    case AI_STATE_ITEM: return true;
    case AI_STATE_ITEM_1_6: return itemType == 1 || itemType == 6;
    case AI_STATE_ITEM_2: return itemType == 2;
    case AI_STATE_WEAPON: return itemType == 3;
    case AI_STATE_ITEM_7: return itemType == 7;
    case AI_STATE_ITEM_6: return itemType == 6;
    default: return false;
    }
}
bool ItemType(u8 t)
{
    return t == AI_STATE_ITEM || t == AI_STATE_ITEM_1_6 || t == AI_STATE_ITEM_2 || t == AI_STATE_WEAPON ||
           t == AI_STATE_ITEM_7 || t == AI_STATE_ITEM_6;
}
bool CarType(u8 t) { return t == AI_STATE_HUMAN_CAR || t == AI_STATE_NO_CAR || t == AI_STATE_ANY_CAR; }

// Corrects by one turn at most, which is enough for sums lying between -360 and 720.
f32 Wrap360(f32 v) { return v >= 360.0f ? v - 360.0f : v < 0.0f ? v + 360.0f : v; }

// Builds the window for one level. Level 0 uses the state's own values; deeper levels read the
// four fields Commit last wrote, so calling them out of order would narrow against the wrong
// parent.
Window WindowFor(AICar* ai, const AIStateInfo* info, u32 level)
{
    Window w{info->minDist * info->minDist, info->maxDist * info->maxDist, info->center, info->range};
    if (level == 0)
        return w;
    if (ai->targetDistSq != 0.0f || ai->minDistSq != 0.0f) {
        // A child with no window of its own takes its parent's target as the limit.
        w.maxSq = (w.maxSq == 0.0f && w.minSq == 0.0f) ? ai->targetDistSq
                  : ai->targetDistSq < w.maxSq      ? ai->targetDistSq
                                                    : w.maxSq;
        // The larger minimum wins, just as the smaller maximum does. If the minimum ends up above
        // the maximum, InDistance accepts nothing.
        w.minSq = ai->minDistSq > w.minSq ? ai->minDistSq : w.minSq;
    }
    if (w.c == 0.0f && w.r == 0.0f) {
        w.c = ai->center;
        w.r = ai->range;
    } else if (ai->center != 0.0f || ai->range != 0.0f) {
        // Edges are wrapped to 0..360 before comparing. A parent of 0 +/- 30 has edges 330 and 30,
        // a child of 20 +/- 30 has 350 and 50; the smaller high is 30 and the larger low is 350.
        const f32 ph = Wrap360(ai->center + ai->range), pl = Wrap360(ai->center - ai->range);
        const f32 oh = Wrap360(w.c + w.r), ol = Wrap360(w.c - w.r);
        const f32 high = ph < oh ? ph : oh;
        f32 low = pl > ol ? pl : ol;
        // A low edge above the high one means the range crosses 0. In the example 350 becomes -10,
        // giving a half width of 20 around a center of 10.
        if (low > high)
            low -= 360.0f;
        w.r = (high - low) / 2.0f;
        w.c = low + w.r;
    }
    return w;
}

// Both ends are inclusive. A nonzero minimum with a maximum of 0 is not open-ended: no distance
// satisfies it.
bool InDistance(const Window& w, f32 dsq) { return (w.minSq == 0.0f && w.maxSq == 0.0f) || (w.minSq <= dsq && dsq <= w.maxSq); }

// The squared distance and angle of p when it lies in both windows.
bool Passes(Thing* car, const Window& w, const Vector4& p, f32* dsq, f32* angle)
{
    *dsq = DistSq(p, car->pos());
    // The angle is worked out only once the distance fits, so *angle holds a value only if this
    // test passed.
    if (!InDistance(w, *dsq))
        return false;
    *angle = AI_AngleToTarget(car, &p) * kRadToDeg;
    return AI_CheckAngleInRange(*angle, w.c, w.r);
}

// Gone must come first, since the limits check is handed the thing itself. Subtypes other than
// these two accept each car that still exists.
bool CarAllowed(Player* player, const AIStateInfo* info, Thing* t)
{
    if (Gone(t) || info->subtype == AI_SUBTYPE_NO_CARS)
        return false;
    if (info->subtype == AI_SUBTYPE_LIMITS)
        return AI_Car_PassesLimits(player, DataSpan_Word<AITargetLimits>(info, info->stats), t);
    return true;
}

// Where an item target lies, or null when it no longer counts.
const Vector4* ItemPos(ItemThing* item)
{
    // A held item is a target only while its holder is human, and then at the vehicle's position.
    // An item without such a holder counts where it lies.
    if (Thing* holder = Holder(item))
        return HolderHuman(item) ? &holder->pos() : nullptr;
    return &item->base.pos();
}

// Makes a target current. Just one of targetThing and targetNav is set and the other cleared, so
// readers can tell the kind of target by which one is nonzero.
void Commit(AICar* ai, const AIStateInfo* info, u32 target, f32 dsq, const Window& w)
{
    if (info->type == AI_STATE_NAV || info->type == AI_STATE_RACE_LINE) {
        ai->targetNav.v = target;
        ai->targetThing = 0;
    } else {
        Thing* t = ThingAt(target);
        // The car goes for the holder's vehicle, but the slot keeps the item's own handle. Keep
        // can then check the item again and notice a change of holder.
        if ((info->type == AI_STATE_ITEM || info->type == AI_STATE_ITEM_7) && IsItem(t))
            if (Thing* holder = Holder(AsItem(t)))
                t = holder;
        ai->targetThing = H(t);
        ai->targetNav = {};
    }
    // The next level's WindowFor reads these as its parent's limits.
    ai->targetDistSq = dsq;
    ai->minDistSq = w.minSq;
    ai->center = w.c;
    ai->range = w.r;
}

// Checks whether the slot's last target still counts, and if so commits it again with a fresh
// distance, because both cars may have moved since. False sends the caller on to a new search.
bool Keep(Player* player, AIStateSlot* slot, const AIStateInfo* info, const Window& w, Thing* car)
{
    AICar* ai = Ai(player);
    if (!slot->target)
        return false;
    f32 dsq = 0.0f, angle = 0.0f;
    if (CarType(info->type)) {
        Thing* t = ThingAt(slot->target);
        if (!CarAllowed(player, info, t) || !Passes(car, w, t->pos(), &dsq, &angle))
            return false;
    } else if (info->type == AI_STATE_NAV) {
        const NavPoint* n = NavAt(slot->target);
        if (!n || !n->enabled)
            return false;
        // Nav points are not held to the window once chosen. One is given up when the car comes
        // inside its radius, unless the state holds its targets: with radius 10, at a squared
        // distance below 100.
        dsq = DistSq(n->pos, car->pos());
        if (!info->holdTarget && dsq < n->radius * n->radius)
            return false;
    } else if (info->type == AI_STATE_RACE_LINE) {
        const NavPoint* way = NavHolder_GetNavPoint(ai->wayPoint);
        if (!way)
            return false;
        // The race line follows ai->wayPoint, not the stored handle, so the slot moves along as
        // the way point advances.
        slot->target = H(way);
        dsq = DistSq(way->pos, car->pos());
    } else if (ItemType(info->type)) {
        Thing* t = ThingAt(slot->target);
        if (!IsItem(t) || Gone(t))
            return false;
        const Vector4* p = ItemPos(AsItem(t));
        if (!p || !Passes(car, w, *p, &dsq, &angle))
            return false;
    } else {
        return false;
    }
    // A holding state keeps its target only while the timer runs; at 0 a new search is due. States
    // that don't hold ignore the timer here.
    if (info->holdTarget && slot->retargetTimer == 0)
        return false;
    Commit(ai, info, slot->target, dsq, w);
    return true;
}

void SearchCars(Player* player, const AIStateInfo* info, const Window& w, Thing* car, Candidates& out)
{
    void* cars[8];
    const s32 n = ThingManager_GetActiveCars(cars, 8);
    for (s32 i = 0; i < n; i++) {
        Thing* t = static_cast<Thing*>(cars[i]);
        // The car must skip itself: at distance 0 it would otherwise win any nearest-first choice.
        if (t == car || !CarAllowed(player, info, t))
            continue;
        if (info->type == AI_STATE_HUMAN_CAR) {
            Player* p = t->player.get();
            if (!p || !Player_IsHuman(p))
                continue;
        }
        f32 dsq, angle;
        if (Passes(car, w, t->pos(), &dsq, &angle))
            out.Add(H(t), dsq, angle);
    }
}

void SearchItems(const AIStateInfo* info, const Window& w, Thing* car, Candidates& out)
{
    void* items[96];
    const s32 n = ThingManager_GetActiveItems(items, 96);
    for (s32 i = 0; i < n; i++) {
        ItemThing* item = static_cast<ItemThing*>(items[i]);
        const ItemRecord* r = RecordOf(item);
        // A zero aiPickup, or any value but 1, hides the item from computer cars whatever its
        // type.
        if (item->aiPickup != 1 || !r || !ItemFits(info->type, r->type))
            continue;
        // Null for an item held by a player who isn't human, which drops it from the search.
        const Vector4* p = ItemPos(item);
        f32 dsq, angle;
        if (p && Passes(car, w, *p, &dsq, &angle))
            out.Add(H(item), dsq, angle);
    }
}

void SearchNav(const Window& w, Thing* car, Candidates& out)
{
    const u32 total = NavHolder_GetTotalNavPoints();
    for (u32 i = 0; i < total; i++) {
        const NavPoint* p = NavHolder_GetNavPoint(s32(i));
        // Each enabled point is rolled against its chance on each search, so two searches from the
        // same spot can differ. The roll precedes the window test, so points out of reach use up a
        // draw as well.
        if (!p || !p->enabled || !(RandomAdd_s32(0, 100) < s32(p->chance)))
            continue;
        f32 dsq, angle;
        if (Passes(car, w, p->pos, &dsq, &angle))
            out.Add(H(p), dsq, angle);
    }
}

// Along the chain of way points from the first; each point once, so a closed
// line ends where it began.
void SearchRaceLine(const Window& w, Thing* car, Candidates& out)
{
    const u32 total = NavHolder_GetTotalNavPoints();
    static std::vector<u8> seen; // kept between walks: the walk allocates only when the level grows
    seen.assign(total, 0);
    for (s32 i = NavHolder_GetFirstWayPoint(); i >= 0 && u32(i) < total && !seen[u32(i)];) {
        const NavPoint* p = NavHolder_GetNavPoint(i);
        // A disabled point ends the walk instead of being skipped, so nothing beyond it can be
        // chosen.
        if (!p || !p->enabled)
            break;
        seen[u32(i)] = 1;
        f32 dsq, angle;
        if (Passes(car, w, p->pos, &dsq, &angle))
            out.Add(H(p), dsq, angle);
        // Only a point of type 1 has a successor to follow; on another type nextWayPoint is not
        // read.
        if (p->type != 1 || p->nextWayPoint == -1)
            break;
        i = p->nextWayPoint;
    }
}

// Null for anything but an item of type 3 with weapon data.
const WeaponInfo* ItemWeapon(u32 itemThing)
{
    Thing* t = ThingAt(itemThing);
    const ItemRecord* r = IsItem(t) ? RecordOf(AsItem(t)) : nullptr;
    return r && r->type == 3 ? WeaponOf(r) : nullptr;
}

// For the states that gather types 1, 2 and 6, ItemWeapon gives null throughout, so the result is
// candidate 0.
s32 ChooseWeapon(Player* player, const Candidates& c)
{
    const AICarScript* script = AI_Car_Script(player);
    const u8 preferred = script ? script->preferredWeapon : 0;
    s32 best = -1;
    for (u32 i = 1; i < c.n; i++) {
        const WeaponInfo* w = ItemWeapon(c.c[i].handle);
        if (w && w->priority == preferred && (best < 0 || c.c[i].distSq < c.c[u32(best)].distSq))
            best = s32(i);
    }
    if (best >= 0)
        return best;
    // Without a preferred match, the lowest priority number wins and a tie goes to the nearer
    // item. Priorities 4, 2, 2 at squared distances 100, 900, 400 move fb from 0 to 1 to 2.
    u32 fb = 0;
    for (u32 i = 1; i < c.n; i++) {
        const WeaponInfo* w = ItemWeapon(c.c[i].handle);
        const WeaponInfo* f = ItemWeapon(c.c[fb].handle);
        if (!w)
            continue;
        if (!f || w->priority < f->priority || (w->priority == f->priority && c.c[i].distSq < c.c[fb].distSq))
            fb = i;
    }
    return s32(fb);
}

// Takes the last candidate as the destination and returns the first candidate met on the path that
// leads there. No path, or none of them on it, gives -1 and the search fails. It needs at least
// one candidate, as c.n - 1 would wrap at 0.
s32 ChooseOnRoute(Thing* car, const Candidates& c)
{
    NavPoint* last = NavAt(c.c[c.n - 1].handle);
    NavPoint* p = last ? NavHolder_FindPath(NearestNav(car), last->index) : nullptr;
    // The guard caps the walk at the number of nav points, so a loop in the parent links can't
    // hang it.
    for (u32 guard = 0; p && guard < NavHolder_GetTotalNavPoints(); guard++) {
        for (u32 i = 0; i < c.n; i++)
            if (c.c[i].handle == H(p))
                return s32(i);
        p = NavAt(p->parent.v);
    }
    return -1;
}

// Returns an index into c, or -1 when a route search finds nothing. The caller must pass at least
// one candidate.
s32 Choose(Player* player, const AIStateInfo* info, Thing* car, const Candidates& c)
{
    // A lone candidate is taken in each sort mode, even the route mode, without looking for a
    // path.
    if (c.n == 1)
        return 0;
    const bool line = info->type == AI_STATE_RACE_LINE;
    switch (info->sortMode) {
    case 0:
    case 1: {
        if (line)
            return info->sortMode == 0 ? 0 : s32(c.n - 1);
        u32 best = 0;
        // Mode 0 takes the nearest and mode 1 the farthest; equal distances keep the earlier one.
        // Squared distances 900, 100, 400 give index 1 and index 0.
        for (u32 i = 1; i < c.n; i++)
            if (info->sortMode == 0 ? c.c[i].distSq < c.c[best].distSq : c.c[i].distSq > c.c[best].distSq)
                best = i;
        return s32(best);
    }
    case 2: {
        const s32 k = RandomAdd_s32(0, s32(c.n) - 1);
        // Holds the draw inside the list, since the result is used as an array index.
        return k < 0 ? 0 : k >= s32(c.n) ? s32(c.n) - 1 : k;
    }
    case 3:
        if (info->type == AI_STATE_ITEM_1_6 || info->type == AI_STATE_ITEM_2 || info->type == AI_STATE_WEAPON)
            return ChooseWeapon(player, c);
        if (line)
            return ChooseOnRoute(car, c);
        {
            u32 best = 0;
            for (u32 i = 1; i < c.n; i++)
                if (c.c[i].distSq < c.c[best].distSq)
                    best = i;
            return s32(best);
        }
    default:
        return 0;
    }
}

// The name an item record shows first.
bool NamedBooster(const ItemRecord* r)
{
    static const char kName[] = "Jet Boosters";
    const u32* cell = r->names ? DataSpan_Word<u32>(r, r->names) : nullptr;
    const char* text = cell ? DataSpan_Word<char>(cell, *cell, sizeof kName) : nullptr;
    // The size includes the closing zero, so a longer name that merely begins the same way doesn't
    // match.
    return text && std::memcmp(text, kName, sizeof kName) == 0;
}

// Up to versus mode 2 the shot goes to the obstacle first, then to a targeted car, then to an item
// of type 2; a nav target gives null. Above that the AI's own target is ignored for the nearest
// other car, and in mode 4 only human players' cars count.
Thing* WeaponTarget(AICar* ai, Thing* car)
{
    const u32 versus = GameSettings_GetCodeVariable(CV_VERSUS_MODE, 0);
    if (versus <= 2) {
        if (Thing* o = ThingAt(ai->obstacle.v))
            return o;
        Thing* t = ThingAt(ai->targetThing);
        if (t && Thing_IsKind(t, g_carAVTable))
            return t;
        if (IsItem(t)) {
            const ItemRecord* r = RecordOf(AsItem(t));
            if (r && r->type == 2)
                return t;
        }
        return nullptr;
    }
    void* cars[8];
    const s32 n = ThingManager_GetActiveCars(cars, 8);
    Thing* best = nullptr;
    f32 bestSq = 1e10f;
    for (s32 i = 0; i < n; i++) {
        Thing* t = static_cast<Thing*>(cars[i]);
        if (t == car || Gone(t))
            continue;
        if (versus == 4) {
            Player* p = t->player.get();
            if (!p || !Player_IsHuman(p))
                continue;
        }
        const f32 d = DistSq(t->pos(), car->pos());
        if (d < bestSq) {
            best = t;
            bestSq = d;
        }
    }
    return best;
}

// Takes plain distance, unlike the squared values of the target windows. Both limits at 0 mean the
// weapon has no range limit.
bool InRange(const WeaponInfo* w, f32 dist)
{
    return (w->minRange == 0.0f && w->maxRange == 0.0f) || (w->minRange <= dist && dist <= w->maxRange);
}

bool InAim(const WeaponInfo* w, f32 dist, f32 a)
{
    if (w->nearAngle == 0.0f && w->farAngle == 0.0f)
        return true;
    const f32 span = w->maxRange - w->minRange;
    // The allowed angle changes evenly from nearAngle to farAngle. With ranges 10 to 50 and angles
    // 30 to 10, a target at 30 gets 30 + (-20 * 20 / 40) = 20 degrees. InRange is checked first,
    // which keeps the result between the two; a zero span would divide by zero, so it uses
    // nearAngle.
    const f32 width = span != 0.0f ? w->nearAngle + (w->farAngle - w->nearAngle) * (dist - w->minRange) / span
                                   : w->nearAngle;
    return AI_CheckAngleInRange(a, w->aimAngle, width);
}

} // namespace

// Finds the target for one slot of the state chain and returns false when nothing qualifies. In
// that case the target and window fields in the AICar stay as they were.
bool AI_Car_DetermineTarget(Player* player, AIStateSlot* slot, u32 level)
{
    AICar* ai = Ai(player);
    const AIStateInfo* info = AI_Car_SlotInfo(slot);
    Thing* car = VehicleOf(player);
    if (!info || !car)
        return false;
    const Window w = WindowFor(ai, info, level);
    // A kept target requires that this slot is already the active one at its level; the bound on
    // level guards the array index.
    if (level < AI_CAR_CHAIN && ai->active[level] == H(slot) && Keep(player, slot, info, w, car))
        return true;
    Candidates c;
    switch (info->type) {
    case AI_STATE_HUMAN_CAR:
    case AI_STATE_ANY_CAR: SearchCars(player, info, w, car, c); break;
    case AI_STATE_NAV: SearchNav(w, car, c); break;
    case AI_STATE_RACE_LINE:
        // At -1 there is no race-line search at all, while -2 asks for one and takes its way point
        // from the result below.
        if (ai->wayPoint != -1)
            SearchRaceLine(w, car, c);
        break;
    default:
        if (ItemType(info->type))
            SearchItems(info, w, car, c);
        break;
    }
    if (!c.n)
        return false;
    const s32 k = Choose(player, info, car, c);
    if (k < 0)
        return false;
    const Candidate& chosen = c.c[u32(k)];
    if (info->type == AI_STATE_RACE_LINE && ai->wayPoint == -2)
        ai->wayPoint = NavAt(chosen.handle)->index;
    Commit(ai, info, chosen.handle, chosen.distSq, w);
    // The timer starts only with a new choice. Keep doesn't restart it, so a held target does run
    // out.
    slot->retargetTimer = info->retargetTime;
    slot->target = chosen.handle;
    return true;
}

void AI_Car_AsyncScanDestructibles(Player* player)
{
    AICar* ai = Ai(player);
    Thing* car = VehicleOf(player);
    // Every way out re-arms the scan: one that found nothing to look along must not end the scans.
    ai->scanTimer = TimerOf(RandomAdd_s32(400, 400));
    if (!car)
        return;
    // Cleared before the early return below, so a car with nothing to aim along doesn't go on
    // shooting at an old obstacle.
    ai->obstacle = {};
    Vector4 aim;
    // The next path point comes before the final target: what matters is an object on the way the
    // car is about to drive.
    if (const NavPoint* p = AI_Car_PathPoint(ai))
        aim = p->pos;
    else if (Thing* t = ThingAt(ai->targetThing))
        aim = t->pos();
    else
        return;
    Vector4 from = car->pos();
    f32 t = 1.0f;
    ai->obstacle.v = RayHitsObjects_GetObject(&from, &aim, &t, 1, 0);
}

// Sets buttons for a side spin, a weapon switch or a shot, then sets the time to the next
// decision. The spin is separate from the rack choice, so one call may press both.
void AI_Car_WeaponAsyncHeartbeat_80008210(Player* player)
{
    AICar* ai = Ai(player);
    CarA* car = AI_Car_Vehicle(player);
    if (!car)
        return;
    WildCardRack* rack = RackOf(car);
    const AICarScript* script = AI_Car_Script(player);
    // Scales a base time by a random factor from the script, or by 1 without one: 500 ms at a
    // factor of 1.2 gives 600.
    const auto reload = [script](f32 base) {
        return TimerOfF(base * (script ? RandomAdd(script->reloadScale[0], script->reloadScale[1]) : 1.0f));
    };
    // A car without a rack makes no weapon decision.
    if (!rack) {
        ai->weaponTimer = reload(kIdleReloadMs);
        return;
    }
    Thing* target = WeaponTarget(ai, &car->base);
    const WeaponInfo* named = nullptr;
    s32 use = -1;
    if (target) {
        const f32 dsq = DistSq(target->pos(), car->base.pos());
        const f32 dist = std::sqrt(dsq);
        const f32 a = AI_AngleToTarget(&car->base, &target->pos()) * kRadToDeg;
        if (car->driveMode == 1 && g_attackDelay == 0 && dsq < kSpinReachSq) {
            // Near +90 degrees presses one spin and near -90 the other. At 80 the difference is
            // 10, inside the 12.5 window.
            if (std::fabs(a - 90.0f) <= kSpinWindow) {
                player->buttonsHeld |= PRESS_SPIN;
                player->button10 = 255;
            } else if (std::fabs(a + 90.0f) <= kSpinWindow) {
                player->buttonsHeld |= PRESS_SPIN2;
                player->button1A = 255;
            }
        }
        const CarACollider* col = ColliderOf(car);
        const f32 healthScale = script ? script->healthScale : 1.0f;
        // With maxHealth 1000 and a scale of 1, health below 300 is low. Without a collider the
        // car never counts as low.
        const bool low = col && f32(car->base.health) < f32(col->maxHealth) * healthScale * kLowHealthShare;
        const u8 preferred = script ? script->preferredWeapon : 0;
        s32 choice = -1, fallback = -1;
        for (u32 i = 0; i < 12; i++) {
            const WildCardSlot& s = rack->slots[i];
            const ItemRecord* r = s.item ? ItemOf(s.item.v) : nullptr;
            const WeaponInfo* w = WeaponOf(r);
            // Both sides are widened to s64 so that signed and unsigned counts compare by value. A
            // slot that can't pay for one shot is passed over.
            if (!w || s64(s.ammo) < s64(w->ammoPerShot))
                continue;
            // With low health the first usable item of type 1 ends the loop and overrules anything
            // chosen before; otherwise the type is left unused.
            if (r->type == 1) {
                if (low) {
                    choice = s32(i);
                    break;
                }
                continue;
            }
            if (r->type == 6) {
                // Overrules a weapon found earlier, and a later slot of this type replaces it in
                // turn. Two zero ranges are no free pass here, unlike in InRange.
                if (low && w->minRange <= dist && dist <= w->maxRange)
                    choice = fallback = s32(i);
                continue;
            }
            // The weapon is settled, but the loop runs on because a later item of type 1 or 6 may
            // still overrule it.
            if (choice >= 0)
                continue;
            const bool isPreferred = w->priority == preferred;
            // A weapon that isn't preferred must beat the fallback with a lower priority number; a
            // tie keeps the earlier slot. With preferred 5 and usable priorities 3, 2, 5, fallback
            // goes 0, 1, 2 and slot 2 becomes the choice.
            if (fallback >= 0 && !isPreferred) {
                const WeaponInfo* f = WeaponOf(ItemOf(rack->slots[u32(fallback)].item.v));
                if (f && !(w->priority < f->priority))
                    continue;
            }
            if (!InRange(w, dist) || !InAim(w, dist, a))
                continue;
            fallback = s32(i);
            if (isPreferred)
                choice = s32(i);
        }
        use = choice >= 0 ? choice : fallback;
    }
    // Keeps the index within the 12 slots.
    const u32 cur = rack->cur % 12;
    if (use >= 0 && u32(use) != cur) {
        // One switch press per 3000 ms at most. The press names no slot, so later calls compare
        // the rack's current slot with the wanted one again.
        if (ai->weaponSwitchTimer == 0) {
            player->buttonsHeld |= PRESS_SWITCH;
            player->buttonSwitch = 255;
            ai->weaponSwitchTimer = kSwitchHold;
        }
        named = WeaponOf(ItemOf(rack->slots[u32(use)].item.v));
    } else {
        const WildCardSlot& s = rack->slots[cur];
        const ItemRecord* r = s.item ? ItemOf(s.item.v) : nullptr;
        named = WeaponOf(r);
        // Here use is either the current slot or -1, and -1 never fires. While g_attackDelay is
        // nonzero, an item of type 3 other than the named booster fires only if the draw comes up
        // 0.
        if (use >= 0 && r &&
            (g_attackDelay == 0 || RandomAdd_s32(0, 50) == 0 || r->type != 3 || NamedBooster(r))) {
            player->buttonsHeld |= PRESS_FIRE;
            player->buttonFire = 255;
        }
    }
    u32 next = named ? reload(f32(named->reloadTime)) : 0;
    // Port_AICarAttack raises the weapon event only when a nonzero timer runs out, so with both
    // times at 0 the idle time is used to keep decisions coming.
    if (!named || (next == 0 && ai->weaponTimer == 0))
        next = reload(kIdleReloadMs);
    ai->weaponTimer = next;
}

// Turns the car on an enemy at once, outside the state search. A car already targeting another car
// is left alone, as is a call without an enemy.
void Port_AICarAttack(Player* player, Thing* enemy, AIStateSlot* fallback)
{
    AICar* ai = Ai(player);
    Thing* current = ThingAt(ai->targetThing);
    if ((current && Thing_IsKind(current, g_carAVTable)) || !enemy)
        return;
    // Must be read before the target is replaced below, or the enemy itself would make the car
    // look busy.
    const bool idle = !ai->current || (!ai->targetThing && !ai->targetNav);
    Control_ClearControl(player);
    ai->targetThing = H(enemy);
    ai->targetNav = {};
    ai->obstacle = {};
    // The stored route led to the old target, so it is emptied along with the index before
    // steering starts.
    for (u32& p : ai->path)
        p = 0;
    ai->pathIndex = AI_CAR_PATH;
    const u32 saved = ai->current;
    // Steering runs with the fallback slot as the current state if there is none; the real value
    // is put back afterwards, so the chain is left unchanged.
    if (!ai->current)
        ai->current = H(fallback);
    if (!AI_Car_CheckIfStuck(player))
        AI_Car_SeekPoint(player);
    ai->current = saved;
    // A car that had no state or target gets its weapon timers advanced here, and the event is
    // queued when the weapon timer runs out.
    if (idle) {
        AI_UpdateTimer(&ai->weaponSwitchTimer);
        if (ai->weaponTimer && !AI_UpdateTimer(&ai->weaponTimer))
            AI_AddEvent(&ai->weaponEvent);
    }
}
