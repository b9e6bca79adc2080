// ai_car_drive.cpp -- how a computer car gets to its target: routes over the
// nav points, the steer point, stick, throttle and brake, the stuck
// recovery, the rubber band that keeps it near the players, and the dynamic
// cars that come and go around the cameras.
#include <algorithm>
#include <vector>

#include "ai_car_local.h"
#include "camera.h"
#include "car_drive_local.h"
#include "component_watch.h"
#include "components.h"
#include "game_settings.h"
#include "thing_ops.h"
#include "trigger.h"

using namespace AICarLocal;

namespace {

constexpr u32 kReplanIndex = 30;
constexpr f32 kAimTolerance = 5.0f;
constexpr f32 kSteerGain = -6.0f;
// Names ending in Sq hold squares, to be compared with squared lengths without a root: this one is
// a speed of 40.
constexpr f32 kSlowSq = 1600.0f;
// This is -127 / pi, so an angle of half a turn asks for full stick; a positive angle steers
// negative.
constexpr f32 kStickPerRad = -40.425358f;
constexpr f32 kSpeedBand = 0.1f;
constexpr f32 kCrawlSq = 100.0f;
constexpr f32 kLeadPullSq = 400.0f;
constexpr f32 kModel1Offset = 15.0f;
constexpr f32 kTicksPerMs = 0.06f;
constexpr s32 kCarStuckLimit = 600;
constexpr s32 kLowSpeedRest = 500;
constexpr s32 kStillTicks = 9;
constexpr f32 kBandDist = 750.0f;
constexpr s32 kTurboMs = 10000;

AICar* Ai(Player* player) { return AICar_Of(player); }

// Which tile the next call examines, and the tiles of this level that spawned
// once and may not again (no `respawn`).
u32 s_tileCursor;
std::vector<u32> s_spentTiles;

f32 Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : v > hi ? hi : v; }

s16 Saturate(f32 v) { return s16(Port_FloatToInt<s32>(Clamp(v, -127.0f, 127.0f))); }

// Picks the script for difficulty d. The tile's own entry for d wins, then the info's entry for d,
// then the info's entry 0. When entry 0 is empty, the first filled one of 1 to 3 is taken whatever
// d is. A difficulty outside 0 to 3 skips the tile's scripts, and 0 comes back when nothing is
// filled.
u32 Script3(const TileCar* tile, const CarAInfo* info, s32 d)
{
    const auto firstOf = [info]() -> u32 {
        for (u32 i = 1; i < 4; i++)
            if (info->aiScripts[i])
                return info->aiScripts[i].v;
        return 0;
    };
    if (d == 0) {
        if (tile->scripts[0])
            return tile->scripts[0].v;
        return info->aiScripts[0].v ? info->aiScripts[0].v : firstOf();
    }
    if (d >= 1 && d <= 3) {
        if (tile->scripts[d])
            return tile->scripts[d].v;
        if (info->aiScripts[0])
            return info->aiScripts[d].v ? info->aiScripts[d].v : info->aiScripts[0].v;
        return firstOf();
    }
    return info->aiScripts[0].v ? info->aiScripts[0].v : firstOf();
}

// The squared distance from `pos` to the nearest active camera; `none` without one.
f32 NearestCameraSq(const Vector4& pos, f32 none)
{
    f32 best = none;
    bool any = false;
    for (u32 i = 0; i < CameraManager_GetActiveCameras(); i++)
        if (const Camera* c = CameraManager_GetCameraByIndex(i)) {
            const f32 d = DistSq(c->pos, pos);
            if (!any || d < best)
                best = d;
            any = true;
        }
    return best;
}

bool Spent(const TileCar* tile)
{
    for (u32 h : s_spentTiles)
        if (h == H(tile))
            return true;
    return false;
}

void SpawnDynamic(TileCar* tile, const CarAInfo* info)
{
    Player* player = TileCar_NewAIPlayer(tile, Script3(tile, info, GameSettings_GetDifficulty()));
    if (!player)
        return;
    player->tileCar = H(tile);
    CarAParams cp{};
    TileCar_CarParams(tile, &cp);
    cp.player.v = H(player);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &cp);
    if (!car) {
        // The player had to exist first because the car's parameters name it, so a failed car must
        // take the player away again.
        PlayerManager_RemovePlayer(player);
        return;
    }
    tile->car = H32<Thing>::From(car);
    car->trigger = H(tile);
    Player_SetName(player, -1, "Dynamic AI");
    Player_SetThing(player, car);
    player->aiScripts = tile->info.v;
    const ItemRecord* item = tile->item ? DataSpan_Word<ItemRecord>(tile, tile->item) : nullptr;
    if (item)
        if (WildCardRack* rack = RackOf(reinterpret_cast<CarA*>(car))) {
            const WeaponInfo* w = WeaponOf(item);
            // The rack is emptied first, so the car carries the tile's item in place of what it
            // was created with.
            WildCardRack_JettisonAll(&rack->base);
            WildCardRack_Add(&rack->base, const_cast<ItemRecord*>(item), w ? w->ammo : 0);
        }
    // The words follow the layout of a script action: the mode, a count of one, then the handle of
    // this tile.
    u32 list[3] = {tile->mode, 1, H(tile)};
    ActionVehicleChangeMode(list);
}

// Whether every camera (the first slot always among them) is at `farSq` or beyond.
bool AllCamerasFar(const Vector4& pos, f32 farSq)
{
    if (DistSq(CameraManager_FirstCamera()->pos, pos) < farSq)
        return false;
    for (u32 i = 0; i < CameraManager_GetActiveCameras(); i++)
        if (const Camera* c = CameraManager_GetCameraByIndex(i); c && DistSq(c->pos, pos) < farSq)
            return false;
    return true;
}

// Takes a dynamic car and its player out of the game with the trigger system paused. The earlier
// pause state is put back at the end rather than simply resumed, so a pause already in force
// survives.
void RemoveDynamic(Player* player, Thing* car)
{
    const u8 paused = Trigger_IsTACSystemPaused();
    Trigger_PauseTACSystem(1);
    // Read before the player is removed, since the handle lives in the player's record.
    TileCar* tile = player->tileCar ? Port_Resolve<TileCar>(player->tileCar) : nullptr;
    CarA_Release(car);
    // The record's queued work leaves with it; the tile forgets the car in every
    // case, and a tile that may not respawn is marked spent for this level.
    PlayerManager_RemovePlayer(player);
    if (tile) {
        tile->car = {};
        if (!tile->respawn && !Spent(tile))
            s_spentTiles.push_back(H(tile));
    }
    Trigger_PauseTACSystem(s8(paused));
}

// The state of the current slot, or null.
const AIStateInfo* CurrentInfo(AICar* ai)
{
    return ai->current ? AI_Car_SlotInfo(Port_Resolve<AIStateSlot>(ai->current)) : nullptr;
}

bool NavType(const AIStateInfo* info) { return info && (info->type == AI_STATE_NAV || info->type == AI_STATE_RACE_LINE); }

// Plans again from the nav point nearest to the car, towards the current slot's nav point in a nav
// or race line state and otherwise towards the one nearest to the target thing. With no target to
// be found, the old path stays as it is.
void ReplanFromHere(Player* player)
{
    AICar* ai = Ai(player);
    Thing* car = VehicleOf(player);
    const s32 from = NearestNav(car);
    if (NavType(CurrentInfo(ai))) {
        if (const NavPoint* n = NavAt(Port_Resolve<AIStateSlot>(ai->current)->target))
            AI_Car_PrepareNavPath(player, from, n->index);
    } else if (Thing* t = ThingAt(ai->targetThing)) {
        AI_Car_PrepareNavPath(player, from, NearestNav(t));
    }
}

void AdvanceWayPoint(AICar* ai)
{
    ai->wayPoint = NextWayPoint(NavHolder_GetNavPoint(ai->wayPoint));
}

void Route(Player* player, CarA* car)
{
    AICar* ai = Ai(player);
    const s32 from = NearestNav(&car->base);
    const AIStateInfo* info = CurrentInfo(ai);
    if (NavType(info)) {
        const NavPoint* n = NavAt(Port_Resolve<AIStateSlot>(ai->current)->target);
        // The path is kept while it still has a point and time on its timer; running out of either
        // causes a new plan.
        if (n && !(AI_Car_PathPoint(ai) && ai->pathTimer))
            AI_Car_PrepareNavPath(player, from, n->index);
        return;
    }
    Thing* t = ThingAt(ai->targetThing);
    if (Gone(t))
        return;
    const s32 dest = NearestNav(t);
    // The target is one link away, so the path is switched off: with the index at AI_CAR_PATH
    // there is no path point, and AI_Car_SeekPoint chases the target itself. The way point has to
    // be moved on here, because no path points are being cleared meanwhile.
    if (NavHolder_IsLinked(from, dest)) {
        ai->pathIndex = AI_CAR_PATH;
        if (const NavPoint* w = NavHolder_GetNavPoint(ai->wayPoint))
            if (DistSq(car->base.pos(), w->pos) < w->radius * w->radius)
                AdvanceWayPoint(ai);
        return;
    }
    const bool isCar = Thing_IsKind(t, g_carAVTable);
    // A target car can drive off, so its path is also dropped when its nearest nav point changes;
    // for other targets the timer alone decides.
    if (AI_Car_PathPoint(ai) && ai->pathTimer && (!isCar || dest == ai->pathDest))
        return;
    AI_Car_PrepareNavPath(player, from, dest);
}

// Turns the car to its goal at once instead of steering it there, preferring the path point, then
// the target thing, then the target nav point. The matrix is rebuilt from the quaternion because
// the heading is read from its rows. Leaving state 1 for 2 keeps the next heartbeat from turning
// the car again.
void TurnToGoal(AICar* ai, CarA* car)
{
    f32 angle = 0.0f;
    if (const NavPoint* p = AI_Car_PathPoint(ai))
        angle = AI_AngleToTarget(&car->base, &p->pos);
    else if (Thing* t = ThingAt(ai->targetThing))
        angle = AI_AngleToTarget(&car->base, &t->pos());
    else if (const NavPoint* n = NavAt(ai->targetNav.v))
        angle = AI_AngleToTarget(&car->base, &n->pos);
    static const Vector4 kUp{0.0f, 1.0f, 0.0f, 0.0f};
    Quaternion q, turned;
    GenerateQuaternion(&kUp, &q, angle);
    QuaternionMult(&q, &car->base.quat, &turned);
    car->base.quat = turned;
    QuaternionToSubMatrix(&car->base.quat, &car->base.mtxRows);
    ai->base.state = 2;
}

Player* ReferencePlayer(const Vector4& pos)
{
    Player* best = nullptr;
    f32 bestSq = 0.0f;
    for (u32 i = 0; i < CameraManager_GetActiveCameras(); i++) {
        const Camera* c = CameraManager_GetCameraByIndex(i);
        Player* p = c ? c->player.get() : nullptr;
        if (!p || !p->vehicle || p->type != u32(THING_CAR))
            continue;
        const f32 d = DistSq(c->pos, pos);
        if (!best || d < bestSq) {
            best = p;
            bestSq = d;
        }
    }
    return best;
}

bool HasRaceLineState(AICar* ai)
{
    for (u32 l = 0; l < AI_CAR_CHAIN && ai->active[l]; l++) {
        const AIStateInfo* info = AI_Car_SlotInfo(Port_Resolve<AIStateSlot>(ai->active[l]));
        if (info && info->type == AI_STATE_RACE_LINE)
            return true;
    }
    return false;
}

// Refills the weapons and sets the speed limit from the gap in navDist to the reference player's
// car. At script speed 100, a gap of +375 gives k = 0.5, a limit of 150 and turbo; a gap of -375
// gives about 83 with the 0.333 share, or 90 with 0.2. Without a reference car or a race line
// state k is 0, so the limit is the script speed and turbo is off.
void RubberBand(Player* player, CarA* car)
{
    AICar* ai = Ai(player);
    if (WildCardRack* rack = RackOf(car))
        for (WildCardSlot& s : rack->slots) {
            const ItemRecord* item = s.item ? ItemOf(s.item.v) : nullptr;
            const WeaponInfo* w = item && item->type == 3 ? WeaponOf(item) : nullptr;
            // The clamp keeps a larger maximum from wrapping to a negative count in the 16-bit
            // field.
            if (w)
                s.ammo = s16(std::clamp<s32>(w->maxAmmo, -32768, 32767));
        }
    const AICarScript* script = AI_Car_Script(player);
    const f32 speed = script ? script->speed : 0.0f;
    f32 k = 0.0f;
    Player* ref = ReferencePlayer(car->base.pos());
    CarA* refCar = ref ? reinterpret_cast<CarA*>(ThingAt(ref->vehicle.v)) : nullptr;
    if (refCar && HasRaceLineState(ai))
        k = Clamp((car->navDist - refCar->navDist) / kBandDist, -1.0f, 1.0f);
    if (k > 0.0f) {
        ai->speedLimit = speed * (1.0f + k);
        car->turboTime = kTurboMs;
        car->transmissionFlags |= car_drive::TF_TURBO;
        return;
    }
    const f32 share = GameSettings_GetCodeVariable(CV_VERSUS_MODE, 0) <= 2 ? 0.333f : 0.2f;
    ai->speedLimit = speed + k * speed * share;
    car->turboTime = 0;
    car->transmissionFlags &= ~car_drive::TF_TURBO;
}

Vector4 Sub(const Vector4& a, const Vector4& b) { return Vector4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vector4 AddScaled(const Vector4& a, const Vector4& d, f32 s)
{
    return Vector4{a.x + d.x * s, a.y + d.y * s, a.z + d.z * s, a.w};
}

// The point beside P at half the car's distance that lets the car pass P already turning towards N.
Vector4 SteerPointFor(const Vector4& c, const NavPoint* p, const NavPoint* n)
{
    // Without a next point there is no turn to prepare, so the aim is halfway along the straight
    // line to P.
    if (!n)
        return AddScaled(p->pos, Sub(c, p->pos), 0.5f);
    const Vector4 a = Sub(c, p->pos), b = Sub(n->pos, p->pos);
    const f32 la = std::sqrt(LenSq(a)), lb = std::sqrt(LenSq(b));
    if (la == 0.0f || lb == 0.0f)
        return p->pos;
    // Both terms swap lengths, so s points away from the side to steer to. With P at the origin,
    // the car at z = -100 and N at x = 100, s is (100, 0, 100) and the result about (-35, 0, -35):
    // the car swings out before turning in. With N straight ahead the result is the halfway point.
    const Vector4 s{b.x * (la / lb) - a.x * (lb / la), b.y * (la / lb) - a.y * (lb / la),
                    b.z * (la / lb) - a.z * (lb / la), 0.0f};
    const f32 ls = std::sqrt(LenSq(s));
    // The sum vanishes when N lies in the car's own direction at the same distance, and there is
    // nothing to normalize.
    if (!(ls > 0.0f))
        return p->pos;
    return AddScaled(p->pos, s, -(la / 2.0f) / ls);
}

// Takes the part of the rotation about the car's own up axis, so pitching and rolling do not count
// as turning.
f32 YawRate(CarA* car)
{
    Vector4 w{};
    CarA_GetAngularVelocity(car, &w);
    const Vector4& up = car->base.mtxRows.v[1];
    return w.x * up.x + w.y * up.y + w.z * up.z;
}

} // namespace

void AI_Car_NewLevel()
{
    s_tileCursor = 0;
    // The handles name tiles of the level just left and could match other tiles in the new one.
    s_spentTiles.clear();
}

// Null when the index is past the array, which is how Route switches the path off.
NavPoint* AI_Car_PathPoint(AICar* ai)
{
    return ai->pathIndex < AI_CAR_PATH ? NavAt(ai->path[ai->pathIndex]) : nullptr;
}

// Looks at one tile per call and starts over after the last, which spreads the search for places
// to spawn over many calls.
void AI_Car_AsyncProcess()
{
    TileCar* tile = World_GetTileCar(s_tileCursor);
    if (!tile) {
        s_tileCursor = 0;
        tile = World_GetTileCar(0);
        if (!tile)
            return;
    }
    s_tileCursor++;
    const CarAInfo* info = tile->info ? DataSpan_Word<CarAInfo>(tile, tile->info) : nullptr;
    if (!info || tile->car || tile->port <= 4 || !tile->dynamic || !tile->mode || Spent(tile))
        return;
    const f32 nearSq = tile->nearDist * tile->nearDist, farSq = tile->farDist * tile->farDist;
    // Without a camera the distance comes out as farSq, which fails the test below, so nothing
    // spawns.
    const f32 d = NearestCameraSq(tile->pos, farSq);
    if (nearSq < d && d < farSq)
        SpawnDynamic(tile, info);
}

void AI_Car_AsyncHeartbeat(Player* player)
{
    Thing* vehicle = VehicleOf(player);
    if (vehicle && !Thing_IsKind(vehicle, g_carAVTable))
        return;
    // Sets the default wait first; the active slots below can then shorten it but not lengthen it.
    // In the other order the default would overwrite their times.
    AI_AsyncHeartbeat(player);
    AICar* ai = Ai(player);
    if (ai->base.reset || !vehicle) {
        player->buttonFire = 255;
        return;
    }
    CarA* car = reinterpret_cast<CarA*>(vehicle);
    if (ai->base.state != 3 && AllCamerasFar(vehicle->pos(), ai->farSq)) {
        RemoveDynamic(player, vehicle);
        // The player's record has been removed, so nothing below may touch it.
        return;
    }
    if (!ai->current)
        return;
    for (u32 l = 0; l < AI_CAR_CHAIN && ai->active[l]; l++)
        if (const AIStateInfo* info = AI_Car_SlotInfo(Port_Resolve<AIStateSlot>(ai->active[l]))) {
            const u32 t = TimerOf(RandomAdd_s32(info->heartbeat[0], info->heartbeat[1]));
            if (t < ai->base.heartbeatTimer)
                ai->base.heartbeatTimer = t;
        }
    // Routing comes before the turn because TurnToGoal prefers the path point chosen here.
    Route(player, car);
    if (!ai->targetThing && !ai->targetNav)
        return;
    if (ai->base.state == 1)
        TurnToGoal(ai, car);
    if (car->driveMode == 1 && GameSettings_GetCodeVariable(CV_DEMO_MODE, 0) == 0)
        RubberBand(player, car);
}

// Replaces the path with one from nav point `from` to `dest`. The old path is wiped before the
// search, so a failed search leaves no route at all. On success the first point gets its timer,
// then the points the car has already passed are dropped.
bool AI_Car_PrepareNavPath(Player* player, s32 from, s32 dest)
{
    AICar* ai = Ai(player);
    for (u32& p : ai->path)
        p = 0;
    ai->pathIndex = 0;
    NavPoint* found = NavHolder_FindPath(from, dest);
    if (!found) {
        ai->pathDest = -1;
        return false;
    }
    NavHolder_FillPointerArrayPath(found, ai->path, AI_CAR_PATH);
    ai->pathDest = dest;
    AI_Car_ClearedNavPoint_800087C8(player, true);
    Thing* car = VehicleOf(player);
    // A leg is skipped while the test of the car against it is not negative. The loop needs a
    // following point, so the walk itself does not step past the end of the route.
    while (car && ai->pathIndex <= kReplanIndex && ai->path[ai->pathIndex] && ai->path[ai->pathIndex + 1]) {
        const u32 before = ai->pathIndex;
        if (!(LinearPointTest(&car->pos(), &NavAt(ai->path[before])->pos, &NavAt(ai->path[before + 1])->pos) >= 0.0f))
            break;
        AI_Car_ClearedNavPoint_800087C8(player, false);
        // A replan inside the step starts the walk over; it must not go round for ever.
        if (ai->pathIndex <= before)
            break;
    }
    return true;
}

// Gives the path point its time limit, after first stepping to the next one unless `initial` is
// set. A new path uses `initial` so that its first point is not skipped.
void AI_Car_ClearedNavPoint_800087C8(Player* player, bool initial)
{
    AICar* ai = Ai(player);
    if (!initial) {
        const NavPoint* way = NavHolder_GetNavPoint(ai->wayPoint);
        // The way point moves on just when it is the very point being cleared, which keeps it in
        // step with the path.
        if (way && ai->pathIndex < AI_CAR_PATH && ai->path[ai->pathIndex] == H(way))
            AdvanceWayPoint(ai);
        ai->pathIndex++;
        // Long routes are driven in stretches: near the end of the array a new path is made from
        // where the car is now. That resets the index to 0 and calls back into this function with
        // `initial` set.
        if (ai->current && ai->pathIndex >= kReplanIndex)
            ReplanFromHere(player);
        if (ai->pathIndex > AI_CAR_PATH - 1)
            return;
    }
    if (const NavPoint* p = AI_Car_PathPoint(ai)) {
        const AICarScript* script = AI_Car_Script(player);
        f32 speed = p->speed;
        if (script && script->speed < speed)
            speed = script->speed;
        // Slower stretches get more time. A nav speed of 160 with a script speed of 120 counts as
        // 120 and gives 4500 ms. Speed 0 stands for no limit, so it gets the shortest time.
        ai->pathTimer = speed > 150.0f || speed == 0.0f ? 3000 : speed > 100.0f ? 4500 : 6000;
    }
}

// Chooses the point to steer at: an obstacle first, then the path, then the target thing. With
// none of them the car brakes and forgets its target nav point.
void AI_Car_SeekPoint(Player* player)
{
    AICar* ai = Ai(player);
    Thing* car = VehicleOf(player);
    if (!car)
        return;
    f32 speed = 0.0f;
    if (ai->obstacle) {
        AI_Car_LeadTarget(player);
    } else if (const NavPoint* p = AI_Car_PathPoint(ai)) {
        const NavPoint* n = ai->pathIndex + 1 < AI_CAR_PATH ? NavAt(ai->path[ai->pathIndex + 1]) : nullptr;
        ai->steerPoint = SteerPointFor(car->pos(), p, n);
        speed = p->speed;
    } else if (ai->targetThing) {
        AI_Car_LeadTarget(player);
    } else {
        player->brake = 255;
        if (AI_Car_DriveModel(player) == 1)
            player->throttle = 255;
        ai->targetNav = {};
        return;
    }
    // This is the point the approach braking measures to, apart from the steer point. The target
    // thing comes first, so a car on a path slows for its target and not at each nav point on the
    // way.
    Vector4 at{};
    if (Thing* t = ThingAt(ai->targetThing))
        at = t->pos();
    else if (const NavPoint* p = AI_Car_PathPoint(ai))
        at = p->pos;
    else if (Thing* o = ThingAt(ai->obstacle.v))
        at = o->pos();
    AI_Car_DriveToTarget(player, &at, speed);
}

void AI_Car_LeadTarget(Player* player)
{
    AICar* ai = Ai(player);
    Thing* car = VehicleOf(player);
    Thing* t = ai->obstacle ? ThingAt(ai->obstacle.v) : ThingAt(ai->targetThing);
    if (!car || !t)
        return;
    const f32 ownSq = LenSq(car->vel);
    // A car at rest cannot lead: it aims at the target itself.
    if (LenSq(t->vel) < 1.0f || !(ownSq > 0.0f)) {
        ai->steerPoint = t->pos();
    } else {
        const f32 dsq = DistSq(car->pos(), t->pos());
        // Guesses the meeting time in two steps. At speed 50 with the target 100 ahead and leaving
        // at 25, the first guess is 2 s and puts it at 150; that distance scales the time to 3 s,
        // so the aim is 175.
        const f32 time = std::sqrt(dsq / ownSq);
        const Vector4 p1 = AddScaled(t->pos(), t->vel, time);
        const f32 t2 = dsq > 0.0f ? time * std::sqrt(DistSq(p1, car->pos()) / dsq) : 0.0f;
        ai->steerPoint = AddScaled(t->pos(), t->vel, t2);
        if (AI_Car_DriveModel(player) == 1) {
            const Vector4& row0 = t->mtxRows.v[0];
            const Vector4 toPoint = Sub(ai->steerPoint, car->pos());
            const Vector4& own0 = car->mtxRows.v[0];
            const f32 side = own0.x * toPoint.x + own0.y * toPoint.y + own0.z * toPoint.z;
            // With both cars facing alike, this moves the aim to the chasing car's side of the
            // target, so it comes alongside.
            ai->steerPoint = AddScaled(ai->steerPoint, row0, side >= 0.0f ? -kModel1Offset : kModel1Offset);
        }
    }
    // Halving the distance keeps the direction but shortens the arrival time that
    // AI_Car_DriveToTarget works out, which makes it steer harder.
    if (DistSq(ai->steerPoint, car->pos()) > kLeadPullSq) {
        const Vector4& c = car->pos();
        ai->steerPoint = Vector4{(ai->steerPoint.x + c.x) * 0.5f, (ai->steerPoint.y + c.y) * 0.5f,
                                 (ai->steerPoint.z + c.z) * 0.5f, ai->steerPoint.w};
    }
}

// Steers at ai->steerPoint, while `target` serves just for the approach distance. `speed` is a
// further limit, with 0 for none. The controls are written at the end, after the approach, the
// speed band and the crawl rule have each had their say.
void AI_Car_DriveToTarget(Player* player, const Vector4* target, f32 speed)
{
    AICar* ai = Ai(player);
    CarA* car = AI_Car_Vehicle(player);
    if (!car)
        return;
    Thing* t = &car->base;
    const f32 vsq = LenSq(t->vel);
    const f32 dsq = DistSq(t->pos(), ai->steerPoint);
    const f32 rad = AI_AngleToTarget(t, &ai->steerPoint);
    const f32 a = rad * kRadToDeg;
    const f32 absA = std::fabs(a);
    bool brake = false, handbrake = false;
    if (absA <= kAimTolerance || vsq == 0.0f) {
        ai->steer = Saturate(a * kSteerGain);
    } else if (vsq < kSlowSq && absA >= 100.0f && absA <= 125.0f && dsq < 900.0f) {
        // The point is close but behind the car's side, so a recovery is started. The positive
        // timer makes AI_Car_CheckIfStuck take over on the next call, and the stored heading lets
        // it measure how far the car has turned.
        ai->stuckTimer = car->driveMode == 1 ? 80 : 120;
        ai->steer = a < 0.0f ? -127 : 127;
        ai->stuckForward = t->mtxRows.v[2];
        brake = true;
    } else if (vsq > kSlowSq && absA >= 45.0f && dsq < 5625.0f) {
        // Fast and close with a wide angle: full lock towards the point, with brake and handbrake
        // to tighten the turn.
        ai->steer = a < 0.0f ? 127 : -127;
        brake = handbrake = true;
    } else {
        const f32 ta = std::sqrt(dsq / vsq);
        const f32 w = YawRate(car);
        f32 r = w != 0.0f ? rad / w : rad / 1e-8f;
        // Turning the wrong way gives a negative time; it is made positive so that it counts as a
        // long turn.
        if (r < 0.0f)
            r = 3.0f * std::fabs(w != 0.0f ? w : 1e-8f) - r;
        if (ai->steer == 0 || (ai->steer < 0) != (a < 0.0f))
            ai->steer = Saturate(rad * kStickPerRad);
        const f32 full = a > 0.0f ? -127.0f : 127.0f;
        // The time the turn needs over the time left to the point. Above 1 the stick is multiplied
        // by it: -40 becomes -80 at 2, while at 4 it would pass 127, so full lock and the
        // handbrake are used.
        const f32 q = ta > 0.0f ? r / ta : 0.0f;
        if (q <= 1.0f) {
            ai->steer = Saturate(f32(ai->steer) + (full - f32(ai->steer)) * q);
        } else {
            const f32 x = f32(ai->steer) * q;
            if (std::fabs(x) < 127.0f) {
                ai->steer = Saturate(x);
            } else {
                ai->steer = s16(full);
                handbrake = true;
            }
        }
    }
    // Approach: full brake inside `approachNear`, full throttle beyond `approachFar`.
    const AIStateInfo* info = CurrentInfo(ai);
    const f32 n = info ? info->approachNear : 0.0f, f = info ? info->approachFar : 0.0f;
    // Below the midpoint the car brakes, above it the throttle opens, and both are 0 at the
    // midpoint itself. With near 10 and far 50, distance 20 gives about half brake and 40 about
    // half throttle. Without a state all three are 0 and the throttle stays full.
    const f32 m = n + (f - n) / 2.0f;
    const f32 dist = std::sqrt(DistSq(t->pos(), *target));
    f32 brakeV = 0.0f, throttleV = 0.0f;
    if (!brake && dist < m) {
        brakeV = m > n ? Clamp(255.0f - f32(Port_FloatToInt<s32>((dist - n) / (m - n) * 255.0f)), 0.0f, 255.0f) : 255.0f;
    } else if (brake) {
        brakeV = 255.0f;
    } else {
        throttleV = 255.0f;
        if (dist < f)
            throttleV = f > m ? Clamp((dist - m) / (f - m) * 255.0f, 0.0f, 255.0f) : 255.0f;
    }
    u8 brakeOut = ControlOf(brakeV), throttleOut = ControlOf(throttleV);
    // The speed band.
    f32 limit = ai->speedLimit;
    // The lower of the two limits holds, and 0 on either side means that side sets none.
    if (speed != 0.0f && (limit == 0.0f || speed < limit))
        limit = speed;
    // With a limit of 100, the throttle is capped from full down to 0 between 90 and 100, and the
    // brake rises to full between 100 and 110. Neither step weakens a brake already asked for.
    if (limit > 0.0f) {
        const f32 v = std::sqrt(vsq);
        if (brakeOut != 255 && v > limit) {
            const u8 b = ControlOf(Clamp((v - limit) / (kSpeedBand * limit) * 255.0f, 0.0f, 255.0f));
            brakeOut = b > brakeOut ? b : brakeOut;
            throttleOut = 0;
        } else if (v > (1.0f - kSpeedBand) * limit && throttleOut) {
            const f32 over = f32(Port_FloatToInt<s32>((v - (1.0f - kSpeedBand) * limit) / (kSpeedBand * limit) * 255.0f));
            const u8 cap = ControlOf(Clamp(255.0f - over, 0.0f, 255.0f));
            throttleOut = cap < throttleOut ? cap : throttleOut;
        }
    }
    // Overrides the approach and the band, so a car that has almost stopped does not stay held by
    // its own brake.
    if (vsq < kCrawlSq || car->gradeOrReverse < 0.0f) {
        throttleOut = 255;
        brakeOut = 0;
    }
    ai->steer = Saturate(ai->steer);
    player->stickX = s8(ai->steer);
    if (throttleOut)
        player->throttle = throttleOut;
    else if (brakeOut)
        player->brake = brakeOut;
    if (handbrake)
        player->button15 = 255;
}

// Returns true when it has taken the controls, and the caller must then not steer. A positive
// stuckTimer is a recovery under way, a negative one a rest in which no new recovery starts, and 0
// means watching for a standstill. It counts 60 ticks to the second, so 120 is 2 s.
bool AI_Car_CheckIfStuck(Player* player)
{
    AICar* ai = Ai(player);
    CarA* car = AI_Car_Vehicle(player);
    if (!car)
        return false;
    if (car->stuckCounter > kCarStuckLimit) {
        player->stickX = 127;
        return true;
    }
    ai->stuckAcc += kTicksPerMs * f32(FrameMs());
    const s32 ticks = Port_FloatToInt<s32>(ai->stuckAcc);
    // The fraction is carried over, because a frame of 16 ms is 0.96 tick and rounding each one
    // alone would make the timers drift.
    ai->stuckAcc -= f32(ticks);
    const Vector4& pos = car->base.pos();
    if (ai->stuckTimer == 0) {
        if (car->lowSpeedFlag >= kLowSpeedRest) {
            ai->stillFrames = 0;
            ai->lastPos = pos;
            return false;
        }
        // The allowed movement grows with the frame's length: about 0.7 units in a 60th of a
        // second and 1.4 in a 30th, so the test means the same speed at either rate.
        const f32 frames = f32(FrameMs()) * 60.0f / 1000.0f;
        if (DistSq(pos, ai->lastPos) < 0.5f * frames * frames) {
            ai->stillFrames += ticks;
            if (ai->stillFrames > kStillTicks) {
                ai->stuckTimer = 120;
                ai->steer = AI_AngleToTarget(&car->base, &ai->steerPoint) < 0.0f ? -127 : 127;
                ai->stuckForward = car->base.mtxRows.v[2];
            }
        } else {
            ai->stillFrames = 0;
        }
        ai->lastPos = pos;
        if (ai->stuckTimer == 0)
            return false;
    }
    // The rest counts up and stops at exactly 0, since passing it would start a recovery.
    if (ai->stuckTimer < 0) {
        ai->stuckTimer = ai->stuckTimer + ticks > 0 ? 0 : ai->stuckTimer + ticks;
        return false;
    }
    player->stickX = s8(Saturate(ai->steer));
    ai->stuckTimer -= ticks;
    if (ai->stuckTimer <= 0)
        ai->stuckTimer = -120;
    const Vector4& fwd = car->base.mtxRows.v[2];
    const f32 c = Clamp(fwd.x * ai->stuckForward.x + fwd.y * ai->stuckForward.y + fwd.z * ai->stuckForward.z, -1.0f, 1.0f);
    const f32 turned = std::acos(c) * kRadToDeg;
    // Drive mode 1 recovers on the brake and ends early after turning 30 degrees; the others hold
    // button14 and need 45, followed by a longer rest of 3 s.
    if (car->driveMode == 1) {
        player->brake = 255;
        if (turned >= 30.0f)
            ai->stuckTimer = -120;
    } else {
        player->button14 = 255;
        if (turned >= 45.0f)
            ai->stuckTimer = -180;
    }
    return true;
}

void Port_AICarFollowPath(Player* player)
{
    AICar* ai = Ai(player);
    Thing* car = VehicleOf(player);
    if (!car)
        return;
    // Clears all path points in reach in one call. Clearing can replan and start again at index 0
    // with points still in reach, so the number of rounds is bounded.
    for (u32 guard = 0; guard < 2 * AI_CAR_PATH; guard++) {
        const NavPoint* p = AI_Car_PathPoint(ai);
        if (!p || !(DistSq(car->pos(), p->pos) < p->radius * p->radius))
            break;
        AI_Car_ClearedNavPoint_800087C8(player, false);
    }
    if (!AI_Car_CheckIfStuck(player))
        AI_Car_SeekPoint(player);
}
