// player_heartbeat.cpp -- a player's frame after its controls: the camera
// choice, the car's route and the target arrow's way point, the respawn of a
// dead player's car, and the player's heads-up display.
#include <cmath>
#include <cstdio>
#include <vector>

#include "car_records.h"
#include "cara.h"
#include "component_watch.h"
#include "components.h"
#include "data_gen.h"
#include "game_settings.h"
#include "math3d.h"
#include "nav.h"
#include "script_values.h"
#include "thing_manager.h"
#include "time_handler.h"

using namespace CarRec;

namespace {

constexpr s32 CV_VERSUS_MODE = 301;
constexpr u32 PRESS_CAMERA = 1u << ACTION_CAMERA;
constexpr u32 kRespawnAfterMs = 2000;
// How far along the route, counted from the car, the arrow's way point should lie at least.
constexpr f32 kWayPointAhead = 300.0f;
// Seven points make at most six legs, so the walks over pairs of points stop at index 5.
constexpr u32 kRoute = 7;

// Mode 2 brings a car back at the farthest tile. Modes from 3 up use the death point and keep a
// route even without a target arrow.
s32 VersusMode() { return s32(GameSettings_GetCodeVariable(CV_VERSUS_MODE, 0)); }

f32 Dist(const Vector4& a, const Vector4& b)
{
    const Vector4 d = Sub(a, b);
    return std::sqrt(Dot(d, d));
}

/** Route point j, or null past the route's end. */
const NavPoint* RoutePoint(const CarA* car, u32 j) { return j < kRoute && car->path[j] ? Port_Resolve<NavPoint>(car->path[j]) : nullptr; }

/** The world's first way point that is not of type 1, each point looked at once; -1 when none. */
s32 FirstWayPoint()
{
    // The links may form a ring. With points 0 and 1 both of type 1 and linked to each other, the
    // walk comes back to 0, finds it marked and ends with -1. The size also bounds the index.
    std::vector<bool> seen(NavHolder_GetTotalNavPoints());
    for (s32 i = NavHolder_GetFirstWayPoint(); i >= 0 && u32(i) < seen.size() && !seen[u32(i)];) {
        const NavPoint* p = NavHolder_GetNavPoint(i);
        if (!p)
            break;
        if (p->type != 1)
            return i;
        seen[u32(i)] = true;
        i = p->nextWayPoint;
    }
    return -1;
}

/** A route from `start` to `goal` into the car's path; a route not found leaves the old one. */
void Reroute(CarA* car, s32 start, s32 goal)
{
    if (start == -1 || goal == -1)
        return;
    NavHolder_UseMainRouteOnly();
    NavPoint* found = NavHolder_FindPath(start, goal);
    if (!found)
        return;
    NavHolder_FillPointerArrayPath(found, car->path, kRoute);
    // A point met again ends the route: the walks below never go round.
    for (u32 j = 1; j < kRoute && car->path[j]; j++)
        for (u32 k = 0; k < j; k++)
            if (car->path[k] == car->path[j]) {
                // The zero is a gap at which RoutePoint answers null. With A, B, C, B, D the
                // fourth entry is cleared; D stays in the array, but the walks stop at the gap
                // before it.
                car->path[j] = 0;
                break;
            }
    // FollowArrow starts from this length and takes off each leg it walks past.
    car->pathLength = found->g;
}

// The timer is set again whether or not a route was found, so a failed search is not repeated
// every frame. Without nav points it just runs on down, and the first frame that has some searches
// at once.
void RerouteWhenDue(CarA* car, s32 goal)
{
    car->navTimer -= g_iDeltaTimeMS;
    if (car->navTimer > 0 || NavHolder_GetTotalNavPoints() == 0)
        return;
    Reroute(car, ThingOp<ThingNavPointFn>(&car->base, THING_V_GET_NEAREST_NAV_POINT)(&car->base), goal);
    car->navTimer = RandomAdd_s32(900, 100);
}

void SetWayPoint(u32 handle)
{
    // The old way point must be saved before the handle is overwritten below.
    g_TargetArrow.prevWayPoint = g_TargetArrow.wayPoint;
    g_TargetArrow.switchCount = 0;
    g_TargetArrow.wayPoint.v = handle;
}

/** The route to the arrow's target, the distance left, and for a human the arrow's way point ahead. */
void FollowArrow(CarA* car, bool human)
{
    RerouteWhenDue(car, InterfaceManager_GetTargetArrowNearestNavPoint());
    const Vector4& pos = car->base.pos();
    // The fallback wherever the route has a gap: the straight distance to the target, or 0 without
    // a target, and for a human no way point.
    const auto missing = [&] {
        const Vector4* target = g_TargetArrow.position.get();
        car->navDist = target ? Dist(pos, *target) : 0.0f;
        if (human)
            SetWayPoint(0);
    };
    // With a length of 900 and legs of 100 and 200 walked past, 600 is left; a car 50 away from
    // point 2 then has 650 to go.
    f32 rest = car->pathLength;
    u32 j = 0;
    for (; j < kRoute - 1; j++) {
        const NavPoint* a = RoutePoint(car, j);
        const NavPoint* b = RoutePoint(car, j + 1);
        if (!a || !b)
            return missing();
        // The first leg with a negative result is the one the car is on, and j stays at its start.
        // If none is negative, j ends at 6, the last point.
        if (LinearPointTest(&pos, &a->pos, &b->pos) < 0.0f)
            break;
        rest -= Dist(a->pos, b->pos);
    }
    const NavPoint* at = RoutePoint(car, j);
    if (!at)
        return missing();
    car->navDist = rest + Dist(pos, at->pos);
    // The arrow is shared by the whole game, so a computer player's car stops at its own distance.
    if (!human)
        return;

    // Adds up legs until the way point is at least kWayPointAhead off. Starting 120 from point j
    // with two legs of 100 gives 220, then 320, and the candidate is point j + 2.
    f32 d = Dist(pos, at->pos);
    u32 k = j;
    // Already far enough from point j, the car gets the next point without a walk. At j = 6 there
    // is no next point, the candidate is null and the way point is cleared.
    const NavPoint* candidate = RoutePoint(car, j + 1);
    while (k < kRoute - 1 && d < kWayPointAhead) {
        const NavPoint* a = RoutePoint(car, k);
        const NavPoint* b = RoutePoint(car, k + 1);
        if (!a || !b)
            return missing();
        d += Dist(a->pos, b->pos);
        candidate = b;
        k++;
    }
    if (!candidate)
        return missing();
    const u32 h = Port_PtrToHandle(candidate);
    // Set only on a change, because SetWayPoint also shifts the previous way point and restarts
    // the switch count.
    if (h != g_TargetArrow.wayPoint.v)
        SetWayPoint(h);
}

/** The tile of mode 1 farthest from every car in play (the first on a tie); null when there is none. */
TileCar* FarthestTile()
{
    void* cars[8];
    const s32 n = ThingManager_GetActiveCars(cars, 8);
    TileCar* best = nullptr;
    f32 bestD = -1.0f;
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++) {
        if (t->mode != 1)
            continue;
        // Larger than real distances, so with no car in play the first tile of mode 1 wins.
        // Distances stay squared, which keeps their order without a root. A tile whose cars are at
        // 400 and 2500 counts as 400 and loses to one with 900 and 1000.
        f32 nearest = 3.4e38f;
        for (s32 c = 0; c < n; c++) {
            const Vector4 d = Sub(static_cast<Thing*>(cars[c])->pos(), t->pos);
            nearest = std::fmin(nearest, Dot(d, d));
        }
        if (!best || nearest > bestD) {
            best = t;
            bestD = nearest;
        }
    }
    return best;
}

/** The car moved to the first of eight points round the spawn point where its box touches nothing. */
void PlaceClear(Thing* car, const Vector4& spawn)
{
    static constexpr f32 kRing[8][2] = {{0, -10}, {10, -10}, {10, 0}, {10, 10}, {0, 10}, {-10, 10}, {-10, 0}, {-10, -10}};
    // Moves the car and fetches its collision shape again, as the next test needs the shape for
    // the new place.
    const auto placeAt = [car](const Vector4& p) {
        car->flags |= THING_FLAG_MOVED;
        car->pos() = p;
        return ThingOp<ThingOrientedCollisionFn>(car, THING_V_GET_ORIENTED_COLLISION)(car);
    };
    void* box = placeAt(spawn);
    // The test below works on an oriented box; a car with another shape, or none, stays at the
    // spawn point.
    if (car->collisionType != THING_COLLIDE_OBOX || !box)
        return;
    // Pass 0 tests the spawn point itself and passes 1 to 8 test ring points 0 to 7. When pass 8
    // still hits something, the car goes back to the spawn point.
    for (u32 i = 0;; i++) {
        CollisionInfo hit{};
        if (!OBoxHitsTerrainAndObjectsZeroTime(static_cast<CollisionOBox*>(box), car, &hit))
            return;
        if (i == 8) {
            placeAt(spawn);
            return;
        }
        box = placeAt(Vector4{spawn.x + kRing[i][0], spawn.y, spawn.z + kRing[i][1], spawn.w});
    }
}

/** Where the car of a versus game comes back: at its death point, facing along its route. */
bool AtDeathPoint(Player* player, Vector4* pos, Quaternion* q)
{
    // Answers false unless the versus mode is 3 or more and a death point is recorded; Respawn
    // then takes a tile.
    const NavPoint* death = player->deathNavPoint != -1 ? NavHolder_GetNavPoint(player->deathNavPoint) : nullptr;
    if (VersusMode() < 3 || !death)
        return false;
    const NavPoint* toward = player->respawnNavPoint != -1 ? NavHolder_GetNavPoint(player->respawnNavPoint) : nullptr;
    Matrix4 m = g_identity;
    if (toward) {
        const auto unit = [](Vector4 v) {
            // A vector of length zero is returned as it is, which avoids a division by zero when
            // both points coincide.
            const f32 len = MagnitudeVector(&v);
            return len != 0.0f ? Mul(v, 1.0f / len) : v;
        };
        // Row 2 is the facing, row 0 is up crossed with it, and row 1 completes the set. A facing
        // of (0, 0, 1) gives (1, 0, 0) and (0, 1, 0), the identity that is also used when there is
        // no point to face.
        m.v[2] = unit(Sub(toward->pos, death->pos));
        m.v[0] = unit(Cross(Vector4{0, 1, 0, 0}, m.v[2]));
        m.v[1] = unit(Cross(m.v[2], m.v[0]));
    }
    // The points serve one respawn; a later one needs new points or falls back to a tile.
    player->deathNavPoint = player->respawnNavPoint = -1;
    *pos = death->pos;
    pos->y += 10.0f;
    pos->w = 1.0f;
    SubMatrixToQuaternion(&m, q);
    return true;
}

void Respawn(Player* player, TileCar* tile)
{
    // A tile without respawn ends the player's part in the game: the record leaves the active list
    // in the middle of its own heartbeat.
    if (tile->respawn == 0) {
        PlayerManager_RemovePlayer(player);
        return;
    }
    CarAParams p{};
    p.player = H32<Player>::From(player);
    p.info.v = tile->info.v;
    const bool atDeath = AtDeathPoint(player, &p.pos, &p.quat);
    if (!atDeath) {
        // Only position and rotation come from the farthest tile. The car's info, its item and the
        // link back stay with the player's own tile.
        const TileCar* spawn = VersusMode() == 2 ? FarthestTile() : tile;
        if (!spawn)
            spawn = tile;
        p.pos = Vector4{spawn->pos.x, spawn->pos.y + 10.0f, spawn->pos.z, 1.0f};
        Matrix4 m = g_identity;
        SetOrientation(&m, spawn->rotY, spawn->rotX, spawn->rotZ);
        SubMatrixToQuaternion(&m, &p.quat);
    }
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p);
    if (!car)
        return; // the pool is full: the next frame tries again
    if (atDeath)
        PlaceClear(car, p.pos);
    // Cleared only once the car exists. Until then the time stays above the limit, so a failed
    // creation can be tried again without a new wait.
    player->deadTime = 0;
    tile->car = H32<Thing>::From(car);
    Player_SetThing(player, car);
    car->trigger = Port_PtrToHandle(tile);
    const ItemRecord* item = tile->item ? DataSpan_Word<ItemRecord>(tile, tile->item) : nullptr;
    const WeaponInfo* weapon = item ? DataSpan_Word<WeaponInfo>(item, item->weapon) : nullptr;
    // The rack is emptied before the tile's item goes in. Only the low 16 bits of the ammo word
    // are passed on: 0x00020005 gives 5.
    if (Thing* rack = item ? FirstSlave(Car(car)->motionState, THING_RACK) : nullptr) {
        WildCardRack_JettisonAll(rack);
        WildCardRack_Add(rack, const_cast<ItemRecord*>(item), weapon ? s32(u32(weapon->ammo) & 0xFFFFu) : 0);
    }
}

} // namespace

// The index is searched for once and then kept. While it is not -1 it is returned without looking
// at where the car is now, so it can belong to an earlier position.
s32 CarA_GetNearestNavPoint(Thing* thing)
{
    CarA* car = Car(thing);
    if (car->navPointIndex != -1)
        return car->navPointIndex;
    car->navPointIndex = NavHolder_FindIndexOfNearestNavPoint(&thing->pos().x, -1);
    car->navUpdateTimer = RandomAdd_s32(300, 100);
    return car->navPointIndex;
}

s8 Player_Heartbeat(Player* player)
{
    if (player->buttonsHeld & PRESS_CAMERA) {
        player->cameraIndex++;
        // Kept outside the record, so that the next human player in the same slot starts with this
        // camera.
        PlayerManager_RememberCameraIndex(player);
    }
    if (Thing* vehicle = ThingAt(player->vehicle.v)) {
        const bool car = vehicle->type == u32(THING_CAR) && Thing_IsKind(vehicle, g_carAVTable);
        // An arrow target takes precedence. Without one, modes from 3 up still keep a route,
        // towards the first suitable way point.
        if (car && g_TargetArrow.position)
            FollowArrow(Car(vehicle), Player_IsHuman(player) != 0);
        else if (car && VersusMode() >= 3)
            RerouteWhenDue(Car(vehicle), FirstWayPoint());
        return 1;
    }
    // Reached only without a vehicle, so this counts the time since the vehicle was lost.
    player->deadTime += u32(g_iDeltaTimeMS);
    TileCar* tile = Script_TileCar(player->tileCar);
    // All of these must hold in the same frame: the wait is over, fire is pressed, and the player
    // last had a car whose aiScripts were set. The time goes on counting while any of them is
    // missing.
    if (player->deadTime > kRespawnAfterMs && !(player->flags & PLAYER_FLAG_LOCKED) && !g_bWaitingForRoundReset &&
        player->buttonFire && player->aiScripts && player->type == u32(THING_CAR) && tile)
        Respawn(player, tile);
    return 1;
}

void Player_RefreshInterface(Player* player)
{
    WatchCall("Player_RefreshInterface");
    Thing* vehicle = ThingAt(player->vehicle.v);
    // Only a player with the camera flag has a display built for it.
    if (!vehicle || !(player->flags & PLAYER_FLAG_CAMERA))
        return;
    player->flags |= PLAYER_FLAG_HUD_REBUILD;
    InterfaceHudInfo info{};
    ThingOp<ThingHudFn>(vehicle, THING_V_GET_INTERFACE_INFO)(vehicle, &info);
    InterfaceManager_ReleaseInterface(player->interfaceIndex);
    // Reset before the layout is looked up, so a vehicle without one leaves the player with no
    // display.
    player->interfaceIndex = -1;
    if (const InterfaceHeader* layout = DataSpan_At<InterfaceHeader>(DataSpan{}, info.layout, 1)) {
        player->interfaceIndex = InterfaceManager_Create(const_cast<InterfaceHeader*>(layout), player, nullptr);
        InterfaceManager_SetOffset(player->interfaceIndex, f32(info.x), f32(info.y));
        // The new display has no score text yet, so the next Player_GetInterfaceInfo has to print
        // it.
        player->scoreDirty = 1;
    }
    player->flags &= ~PLAYER_FLAG_HUD_REBUILD;
}

void Player_ReleaseInterface(Player* player)
{
    if (player->interfaceIndex != -1)
        InterfaceManager_ReleaseInterface(player->interfaceIndex);
}

void Player_GetInterfaceInfo(Player* player, InterfaceHudInfo* info)
{
    if (Thing* vehicle = ThingAt(player->vehicle.v)) {
        // State 0 means a vehicle is there, 1 that it has just been lost and 2 that there is none.
        // State 1 is given once, because reading it clears thingLost.
        info->state[0] = 0;
        ThingOp<ThingHudFn>(vehicle, THING_V_GET_INTERFACE_INFO)(vehicle, info);
    } else {
        info->state[0] = 2;
        if (player->thingLost) {
            info->state[0] = 1;
            player->thingLost = 0;
        }
    }
    // The text is written only after a change; at other times the caller's buffer is left as it
    // was.
    if (player->scoreDirty) {
        // Eight characters hold seven digits: a larger score shows its first seven.
        std::snprintf(info->text, sizeof info->text, "%d", int(player->stuntPoints));
        player->scoreDirty = 0;
    }
}
