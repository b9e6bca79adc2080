// script_vehicles.cpp -- the script tests and actions that look at things:
// cars, creatures, items and movers in volumes, teleported and damaged cars,
// the first player's gear and air time, airboxes switched and cars teleported.
#include "component_watch.h"
#include "components.h"
#include "math3d.h"
#include "script_values.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "trigger.h"
#include "world.h"

namespace {

constexpr u32 kTacOff = 0, kTacOn = 1, kTacToggle = 2;
constexpr u32 kTacDamageLost = 42, kTacDamageBelow = 43;
constexpr f32 kStoppedSpeedSq = 50.0f;
constexpr u32 kMaxExtras = 8;

const World* LoadedWorld() { return g_worldData.world.get(); }

// Records keep their things' handles across frames, and the words are pack
// data until the game writes them: only a slot of the thing's pool in use is taken.
Thing* CarOf(const TileCar* tile)
{
    CarA* car = Tac_TileCar(tile);
    return car ? &car->base : nullptr;
}
Thing* MoverAt(u32 h)
{
    Thing* t = Tac_LiveThing(h, THING_PHYSICAL);
    return t ? t : Tac_LiveThing(h, THING_DESTRUCTIBLE);
}
Thing* VehicleOf(const Player* player)
{
    Thing* t = Tac_LiveThing(player->vehicle.v, THING_CAR);
    return t ? t : Tac_LiveThing(player->vehicle.v, THING_DRONE);
}

// The volume a block names, when it is one of the world's.
WorldVolume* VolumeAt(u32 h)
{
    const World* w = LoadedWorld();
    return w ? Script_Record<WorldVolume>(h, w->volumes.v, w->numVolumes) : nullptr;
}

QuadItem* QuadItemAt(u32 h)
{
    u32 numQuads = 0;
    const WorldQuad* quads = World_GetQuads(&numQuads);
    for (u32 q = 0; quads && q < numQuads; q++) {
        const QuadContents* c = World_Table<const QuadContents>(quads[q].contents, 1);
        if (QuadItem* item = c ? Script_Record<QuadItem>(h, c->items.v, c->numItems) : nullptr)
            return item;
    }
    return nullptr;
}

// How each volume test reaches the thing of one of its subject records.
enum class Subject { Car, Item, Path, Creature };

Thing* SubjectThing(Subject kind, u32 h)
{
    const World* w = LoadedWorld();
    if (!w)
        return nullptr;
    switch (kind) {
    case Subject::Car: return CarOf(Script_TileCar(h));
    case Subject::Path: {
        const TilePath* path = Script_Record<TilePath>(h, w->tilePaths.v, w->numTilePaths);
        return path ? MoverAt(path->thing.v) : nullptr;
    }
    case Subject::Creature: {
        const TileCreature* tile = Script_Record<TileCreature>(h, w->tileCreatures.v, w->numTileCreatures);
        return tile ? Tac_LiveThing(tile->creature.v, THING_CREATURE) : nullptr;
    }
    case Subject::Item: {
        const QuadItem* item = QuadItemAt(h);
        Thing* thing = item ? Tac_LiveThing(item->thing.v, THING_ITEM) : nullptr;
        // A carried item counts where the vehicle carrying it is.
        const Player* player = thing ? thing->player.get() : nullptr;
        Thing* vehicle = player ? VehicleOf(player) : nullptr;
        return vehicle ? vehicle : thing;
    }
    }
    return nullptr;
}

bool Inside(Thing* thing, WorldVolume* volume, bool stopped)
{
    f32 distSq = 0.0f;
    if (!IsPointWithinVolume(&thing->pos(), volume, &distSq))
        return false;
    const Vector4& v = thing->vel;
    return !stopped || v.x * v.x + v.y * v.y + v.z * v.z < kStoppedSpeedSq;
}

// The volume block: numVolumes, the volumes, the subject count, the subjects.
struct VolumeBlock {
    u32 numVolumes;
    const u32* volumes;
    u32 numSubjects;
    const u32* subjects;
};
VolumeBlock ReadVolumeBlock(const u32* p)
{
    return VolumeBlock{p[0], p + 1, p[1 + p[0]], p + 2 + p[0]};
}

// Whether a subject (or, for the airboxes, an online extra) is inside the volume.
bool AnyInside(u32* params, const VolumeBlock& b, WorldVolume* volume, Subject kind, bool stopped, bool extras)
{
    for (u32 s = 0; s < b.numSubjects; s++)
        if (Thing* thing = SubjectThing(kind, b.subjects[s]); thing && Inside(thing, volume, stopped))
            return true;
    return extras && TriggerPortExtraIn(params, b.numVolumes, volume, stopped ? 1 : 0);
}

// 1 when a subject is inside an enabled volume of the block.
s32 EnteredTest(u32* params, Subject kind, bool stopped, bool extras)
{
    if (!params)
        return 0;
    const VolumeBlock b = ReadVolumeBlock(params);
    for (u32 i = 0; i < b.numVolumes; i++) {
        WorldVolume* volume = VolumeAt(b.volumes[i]);
        if (volume && volume->enabled == 1 && AnyInside(params, b, volume, kind, stopped, extras))
            return 1;
    }
    return 0;
}

// The vehicle of the player the first camera follows, when it is a car.
CarA* FirstPlayerCar()
{
    const Camera* camera = CameraManager_FirstCamera();
    const Player* player = camera ? camera->player.get() : nullptr;
    Thing* vehicle = player ? VehicleOf(player) : nullptr;
    return vehicle && Thing_IsKind(vehicle, g_carAVTable) ? reinterpret_cast<CarA*>(vehicle) : nullptr;
}

s32 MaxHealth(const CarA* car)
{
    const CarACollider* c = Script_CarCollider(car);
    return c ? c->maxHealth : 0;
}

void Teleport(Thing* car, Teleporter* gate)
{
    if (gate->debris)
        Teleporter_SpawnDebris(gate);
    if (gate->flags & TELEPORTER_KEEP_VELOCITY) {
        // The velocity keeps its direction relative to the car's heading.
        Vector4 local = car->vel;
        InverseXformVecOrientation(&car->mtxRows, &car->vel, &local);
        XformVecOrientation(&gate->mtx, &local, &car->vel);
    } else if (Player* player = car->player.get();
               player && player->vehicle.v == Port_PtrToHandle(car)) {
        player->combo = 5;
    }
    car->mtxRows = gate->mtx;
    SubMatrixToQuaternion(&car->mtxRows, &car->quat);
    if (car->vtable)
        ThingOp<ThingMoveFn>(car, THING_V_MOVE)(car);
    car->flags |= THING_FLAG_IN_TELEPORTER;
    Teleporter_ResetCarNav(reinterpret_cast<CarA*>(car));
}

} // namespace

// ---------------------------------------------------------------------------
// Volume tests.

s32 TriggerAirboxEntered(u32* params) { return EnteredTest(params, Subject::Car, false, true); }
s32 TriggerAirboxStopIn(u32* params) { return EnteredTest(params, Subject::Car, true, true); }
s32 TriggerItemVolumeEntered(u32* params) { return EnteredTest(params, Subject::Item, false, false); }
s32 TriggerMovableVolumeEntered(u32* params) { return EnteredTest(params, Subject::Path, false, false); }
s32 TriggerCreatureVolumeEntered(u32* params) { return EnteredTest(params, Subject::Creature, false, false); }

s32 TriggerAirboxExited(u32* params)
{
    if (!params)
        return 0;
    const VolumeBlock b = ReadVolumeBlock(params);
    for (u32 i = 0; i < b.numVolumes; i++) {
        WorldVolume* volume = VolumeAt(b.volumes[i]);
        if (volume && volume->enabled == 1 && AnyInside(params, b, volume, Subject::Car, false, true))
            return 0;
    }
    return 1;
}

s32 TriggerPortExtraIn(u32* params, u32 numVolumes, WorldVolume* volume, s32 stopped)
{
    if (!params || !volume || volume->enabled != 1)
        return 0;
    TileCar* extras[kMaxExtras] = {};
    const u32 n = Port_OnlineListExtras(params + 2 + numVolumes, params[1 + numVolumes], extras);
    for (u32 i = 0; i < n && i < kMaxExtras; i++)
        if (Thing* car = CarOf(extras[i]); car && Inside(car, volume, stopped != 0))
            return 1;
    return 0;
}

s32 TriggerP2PActivated(u32* params)
{
    if (!params || !params[0])
        return 0;
    // The subjects are car start tiles, as in the other volume tests; the flag is their cars'.
    const VolumeBlock b = ReadVolumeBlock(params);
    for (u32 s = 0; s < b.numSubjects; s++)
        if (const Thing* car = CarOf(Script_TileCar(b.subjects[s])); car && (car->flags & THING_FLAG_IN_TELEPORTER))
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Car tests.

s32 TriggerVehicleDamage(u32* params)
{
    if (!params || !params[0])
        return 0;
    const u32 count = params[0];
    const u32 token = params[count + 1];
    const s32 amount = s32(params[count + 2]);
    u32* remembered = params + count + 3;
    s32 counted = 0;
    // Every car is visited, so that every remembered health stays up to date.
    for (u32 i = 0; i < count; i++) {
        const CarA* car = reinterpret_cast<const CarA*>(CarOf(Script_TileCar(params[1 + i])));
        if (!car)
            continue;
        const s32 h = car->base.health;
        if (token == kTacDamageLost) {
            if (s64(h) < s64(s32(remembered[i])) - amount)
                counted = 1;
            remembered[i] = u32(h);
        } else if (token == kTacDamageBelow) {
            // An amount of 0 names no fraction of the health: it never counts.
            if (amount != 0 && s64(h) < s64(MaxHealth(car)) / amount)
                counted = 1;
        }
    }
    return counted;
}

s32 TriggerPlayerVehicleGear(u32* params)
{
    const CarA* car = params ? FirstPlayerCar() : nullptr;
    return car && car->curveTableIdx == params[1] ? 1 : 0;
}

s32 TriggerPlayerVehicleInAir(u32* params)
{
    const CarA* car = params ? FirstPlayerCar() : nullptr;
    if (!car)
        return 0;
    if (params[2] == 0 && car->airTime >= s32(params[1])) {
        params[2] = 1;
        return 1;
    }
    if (params[2] == 1 && car->airTime == 0) {
        params[2] = 0;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Actions.

s32 ActionAirboxChangeMode(u32* data)
{
    WatchCall("ActionAirboxChangeMode");
    if (!data)
        return 0;
    const u32 mode = data[0];
    for (u32 i = 0; i < data[1]; i++) {
        WorldVolume* volume = VolumeAt(data[2 + i]);
        if (!volume)
            continue;
        if (mode == kTacOff)
            volume->enabled = 0;
        else if (mode == kTacToggle)
            volume->enabled = volume->enabled == 1 ? 0 : 1;
        else
            volume->enabled = kTacOn;
    }
    return 1;
}

s32 ActionVehicleTeleport(u32* data)
{
    const World* w = LoadedWorld();
    if (!data || !w)
        return 0;
    Teleporter* gate = Script_Record<Teleporter>(data[1], w->teleporters.v, w->numTeleporters);
    if (!gate)
        return 1;
    const u32 count = data[2];
    for (u32 i = 0; i < count; i++)
        if (Thing* car = CarOf(Script_TileCar(data[3 + i])))
            Teleport(car, gate);
    TileCar* extras[kMaxExtras] = {};
    const u32 n = Port_OnlineListExtras(data + 3, count, extras);
    for (u32 i = 0; i < n && i < kMaxExtras; i++)
        if (Thing* car = CarOf(extras[i]))
            Teleport(car, gate);
    return 1;
}
