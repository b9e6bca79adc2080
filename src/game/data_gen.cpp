// data_gen.cpp -- the shared tables of handles, filled before main. The
// arena does not exist yet, so every handle here comes from the registry.
#include <initializer_list>

#include "ai.h"
#include "data_gen.h"
#include "data_span.h"
#include "thing_manager.h"
#include "thing_ops.h"

// Before main, a constructor calls DataGen_Fixups, which fills one function table per kind of
// thing, the AI event's function, the stunt message cells and the trigger labels. All of them hold
// u32 handles made by H rather than raw pointers. Each thing table begins as a copy of the common
// defaults and then receives the kind's own functions, so a kind lists only what it changes. The
// cells are finally registered as data spans so that references to them can be resolved.
ThingVTable g_carAVTable;
ThingVTable g_creatureVTable;
ThingVTable g_droneVTable;
ThingVTable g_emitterVTable;
ThingVTable g_eventSeqVTable;
ThingVTable g_podVTable;
ThingVTable g_projectileVTable;
ThingVTable g_soundSeqVTable;
ThingVTable g_attachVTable;
ThingVTable g_attachGeometryVTable;
ThingVTable g_radarBlipVTable;
ThingVTable g_debrisVTable;
ThingVTable g_destructibleVTable;
ThingVTable g_itemVTable;
ThingVTable g_lookerVTable;
ThingVTable g_physicalObjectVTable;
ThingVTable g_moverVTable;
ThingVTable g_smartProjectileAVTable;
ThingVTable g_tracerVTable;
ThingVTable g_wildCardRackVTable;
ThingVTable g_motionVTable;

// Only func is filled in by DataGen_Fixups; the other fields keep their static initial values.
AIEvent g_AI_AsyncProcess;

// The message cells hold handles to these two buffers, so new text written into a buffer is seen
// through the same handle and the cell need not change.
char stunt_msg_buffer[STUNT_MSG_SIZE];
char stunt_msg_buffer_second[STUNT_MSG_SIZE];
u32 g_stunt1localString;
u32 g_stuntLossString;
u32 g_stuntMessageLocalString;

// Indexed by trigger type, in the same order as kTriggerLabels, with a handle in place of each
// pointer.
u32 triggerLabelsArray[TRIGGER_TYPE_COUNT];

namespace {

// One slot of a table: which slot, and the function (of that slot's signature) it holds.
struct SlotFn {
    ThingVSlot slot;
    const void* fn;
};
// Deduces the function's type and then erases it, so functions of different signatures can share
// one list. The compiler therefore cannot check that a function suits its slot: a wrong pairing
// still builds and would be called with the wrong arguments.
template <class F> SlotFn S(ThingVSlot slot, F* fn)
{
    return SlotFn{slot, reinterpret_cast<const void*>(fn)};
}

// The common defaults, slot by slot.
const void* const kDefaults[THING_V_COUNT] = {
    reinterpret_cast<const void*>(&Thing_Init),
    reinterpret_cast<const void*>(&Thing_Release),
    reinterpret_cast<const void*>(&Thing_PreMove),
    reinterpret_cast<const void*>(&Thing_Move),
    reinterpret_cast<const void*>(&Thing_Draw),
    reinterpret_cast<const void*>(&Thing_GetMass),
    reinterpret_cast<const void*>(&Thing_DynamicCollideImpact),
    reinterpret_cast<const void*>(&Thing_GetCameraOrientationInfo),
    reinterpret_cast<const void*>(&Thing_GetInterfaceInfo),
    reinterpret_cast<const void*>(&Thing_SlaveTransform),
    reinterpret_cast<const void*>(&Thing_GetSurfaceScript),
    reinterpret_cast<const void*>(&Thing_GetNearestNavPoint),
    reinterpret_cast<const void*>(&Thing_GetInverseLocalInertiaTensor),
    reinterpret_cast<const void*>(&Thing_DynamicRotation),
    reinterpret_cast<const void*>(&Thing_CollideWithRay),
    reinterpret_cast<const void*>(&Thing_GetTargetPos),
    reinterpret_cast<const void*>(&Thing_GetOrientedCollision),
};

// Takes data pointers and the erased functions of a SlotFn; string literals and char buffers also
// convert to this overload.
u32 H(const void* p)
{
    return Port_PtrToHandle(p);
}

// A separate overload is needed because a function pointer does not convert to const void* by
// itself.
u32 H(void (*fn)(void*))
{
    return Port_PtrToHandle(reinterpret_cast<const void*>(fn));
}

// Writes all slots from the defaults before applying the kind's own entries; the other order would
// wipe them out. If a slot is listed twice, the later entry wins. kDefaults is matched by
// position, so a new slot needs its default at the same place as in the enum, and a default left
// off the end would be a null pointer.
void Fill(ThingVTable& table, std::initializer_list<SlotFn> own)
{
    for (u32 slot = 0; slot < THING_V_COUNT; slot++)
        table[slot] = H(kDefaults[slot]);
    for (const SlotFn& s : own)
        table[s.slot] = H(s.fn);
}

// Several kinds borrow functions from another kind, so a change to a Destructible, PhysicalObject
// or Projectile function can reach things of other kinds. Check the lists here before altering
// one.
void FillThingTables()
{
    // Replaces every default except the slave transform, which stays Thing_SlaveTransform.
    Fill(g_carAVTable,
         {S(THING_V_INIT, CarA_Init), S(THING_V_RELEASE, CarA_Release), S(THING_V_PRE_MOVE, CarA_PreMove),
          S(THING_V_MOVE, CarA_Move), S(THING_V_DRAW, CarA_Draw), S(THING_V_GET_MASS, CarA_GetMass),
          S(THING_V_DYNAMIC_COLLIDE_IMPACT, CarA_DynamicCollideImpact),
          S(THING_V_GET_CAMERA_ORIENTATION, CarA_GetCameraOrientationInfo),
          S(THING_V_GET_INTERFACE_INFO, CarA_GetInterfaceInfo), S(THING_V_GET_SURFACE_SCRIPT, CarA_GetSurfaceScript),
          S(THING_V_GET_NEAREST_NAV_POINT, CarA_GetNearestNavPoint),
          S(THING_V_GET_INV_INERTIA_TENSOR, CarA_GetInverseLocalInertiaTensor),
          S(THING_V_DYNAMIC_ROTATION, CarA_DynamicRotation), S(THING_V_COLLIDE_WITH_RAY, CarA_CollideWithRay),
          S(THING_V_GET_TARGET_POS, CarA_GetTargetPos), S(THING_V_GET_ORIENTED_COLLISION, CarA_GetOrientedCollision)});
    // Pre-move and collision impact are not listed, so creatures use Thing_PreMove and
    // Thing_DynamicCollideImpact.
    Fill(g_creatureVTable, {S(THING_V_INIT, Creature_Init), S(THING_V_RELEASE, Creature_Release),
                            S(THING_V_MOVE, Creature_Move), S(THING_V_DRAW, Creature_Draw),
                            S(THING_V_GET_MASS, Creature_GetMass), S(THING_V_GET_TARGET_POS, Creature_GetTargetPos)});
    // Drones draw, weigh and collide with rays through the Destructible functions and take their
    // inertia tensor from PhysicalObject. Release and move are the common ones, not those of
    // Destructible.
    Fill(g_droneVTable,
         {S(THING_V_INIT, Drone_Init), S(THING_V_PRE_MOVE, Drone_PreMove), S(THING_V_DRAW, Destructible_Draw),
          S(THING_V_GET_MASS, Destructible_GetMass), S(THING_V_DYNAMIC_COLLIDE_IMPACT, Drone_DynamicCollideImpact),
          S(THING_V_GET_CAMERA_ORIENTATION, Drone_GetCameraOrientationInfo),
          S(THING_V_GET_SURFACE_SCRIPT, Destructible_GetSurfaceScript),
          S(THING_V_GET_INV_INERTIA_TENSOR, PhysicalObject_GetInverseLocalInertiaTensor),
          S(THING_V_DYNAMIC_ROTATION, Drone_DynamicRotation), S(THING_V_COLLIDE_WITH_RAY, Destructible_CollideWithRay),
          S(THING_V_GET_ORIENTED_COLLISION, Destructible_GetOrientedCollision)});
    // Emitters, event sequences, sound sequences and attached geometry all replace the default
    // slave transform with the quaternion-only one.
    Fill(g_emitterVTable, {S(THING_V_INIT, Emitter_Init), S(THING_V_RELEASE, Emitter_Release),
                           S(THING_V_MOVE, Emitter_Move), S(THING_V_SLAVE_TRANSFORM, Thing_SlaveTransformQuaternionOnly)});
    Fill(g_eventSeqVTable, {S(THING_V_INIT, EventSeq_Init), S(THING_V_RELEASE, EventSeq_Release),
                            S(THING_V_MOVE, EventSeq_Move), S(THING_V_SLAVE_TRANSFORM, Thing_SlaveTransformQuaternionOnly)});
    // Unlike the sequences, pods keep the default slave transform.
    Fill(g_podVTable, {S(THING_V_INIT, Pod_Init), S(THING_V_RELEASE, Pod_Release), S(THING_V_MOVE, Pod_Move),
                       S(THING_V_DRAW, Pod_Draw)});
    Fill(g_projectileVTable,
         {S(THING_V_INIT, Projectile_Init), S(THING_V_RELEASE, Projectile_Release),
          S(THING_V_PRE_MOVE, Projectile_PreMove), S(THING_V_MOVE, Projectile_Move), S(THING_V_DRAW, Projectile_Draw),
          S(THING_V_GET_MASS, Projectile_GetMass), S(THING_V_DYNAMIC_COLLIDE_IMPACT, Projectile_DynamicCollideImpact)});
    Fill(g_soundSeqVTable, {S(THING_V_INIT, SoundSeq_Init), S(THING_V_RELEASE, SoundSeq_Release),
                            S(THING_V_MOVE, SoundSeq_Move), S(THING_V_SLAVE_TRANSFORM, Thing_SlaveTransformQuaternionOnly)});
    // There is no release entry, so Thing_Release serves both this table and the attached geometry
    // below.
    Fill(g_attachVTable, {S(THING_V_INIT, AttachThing_Init), S(THING_V_MOVE, AttachThing_Move),
                          S(THING_V_DRAW, AttachThing_Draw), S(THING_V_SLAVE_TRANSFORM, AttachThing_SlaveTransform)});
    // Shares its initialiser with the plain attachment but moves, draws and follows its parent's
    // transform through different functions.
    Fill(g_attachGeometryVTable,
         {S(THING_V_INIT, AttachThing_Init), S(THING_V_MOVE, AttachGeometry_Move), S(THING_V_DRAW, AttachGeometry_Draw),
          S(THING_V_SLAVE_TRANSFORM, Thing_SlaveTransformQuaternionOnly)});
    // Has a slave transform of its own, and is released through the default.
    Fill(g_radarBlipVTable, {S(THING_V_INIT, RadarBlip_Init), S(THING_V_MOVE, RadarBlip_Move),
                             S(THING_V_DRAW, RadarBlip_Draw), S(THING_V_SLAVE_TRANSFORM, RadarBlip_SlaveTransform)});
    Fill(g_debrisVTable, {S(THING_V_INIT, Debris_Init), S(THING_V_MOVE, Debris_Move), S(THING_V_DRAW, Debris_Draw),
                          S(THING_V_GET_MASS, Debris_GetMass)});
    // The base from which drones, physical objects and movers borrow. Pre-move, inertia tensor and
    // dynamic rotation stay at the defaults here, and the kinds that need others name them in
    // their own lists.
    Fill(g_destructibleVTable,
         {S(THING_V_INIT, Destructible_Init), S(THING_V_RELEASE, Destructible_Release),
          S(THING_V_MOVE, Destructible_Move), S(THING_V_DRAW, Destructible_Draw),
          S(THING_V_GET_MASS, Destructible_GetMass),
          S(THING_V_DYNAMIC_COLLIDE_IMPACT, Destructible_DynamicCollideImpact),
          S(THING_V_GET_SURFACE_SCRIPT, Destructible_GetSurfaceScript),
          S(THING_V_COLLIDE_WITH_RAY, Destructible_CollideWithRay),
          S(THING_V_GET_TARGET_POS, Destructible_GetTargetPos),
          S(THING_V_GET_ORIENTED_COLLISION, Destructible_GetOrientedCollision)});
    // Besides the car, this is the one kind with its own nearest navigation point.
    Fill(g_itemVTable, {S(THING_V_INIT, Item_Init), S(THING_V_RELEASE, Item_Release), S(THING_V_PRE_MOVE, Item_PreMove),
                        S(THING_V_MOVE, Item_Move), S(THING_V_DRAW, Item_Draw),
                        S(THING_V_GET_NEAREST_NAV_POINT, Item_GetNearestNavPoint)});
    // No move entry: a looker's own work is in its pre-move, and Thing_Move fills the move slot.
    Fill(g_lookerVTable, {S(THING_V_INIT, Looker_Init), S(THING_V_PRE_MOVE, Looker_PreMove),
                          S(THING_V_DRAW, Looker_Draw),
                          S(THING_V_GET_CAMERA_ORIENTATION, Looker_GetCameraOrientationInfo)});
    // Destructible_GetTargetPos is not among the borrowed functions, so the target position comes
    // from Thing_GetTargetPos.
    Fill(g_physicalObjectVTable,
         {S(THING_V_INIT, PhysicalObject_Init), S(THING_V_RELEASE, Destructible_Release),
          S(THING_V_PRE_MOVE, PhysicalObject_PreMove), S(THING_V_MOVE, PhysicalObject_Move),
          S(THING_V_DRAW, Destructible_Draw), S(THING_V_GET_MASS, Destructible_GetMass),
          S(THING_V_DYNAMIC_COLLIDE_IMPACT, PhysicalObject_DynamicCollideImpact),
          S(THING_V_GET_SURFACE_SCRIPT, Destructible_GetSurfaceScript),
          S(THING_V_GET_INV_INERTIA_TENSOR, PhysicalObject_GetInverseLocalInertiaTensor),
          S(THING_V_DYNAMIC_ROTATION, PhysicalObject_DynamicRotation),
          S(THING_V_COLLIDE_WITH_RAY, PhysicalObject_CollideWithRay),
          S(THING_V_GET_ORIENTED_COLLISION, Destructible_GetOrientedCollision)});
    // A mover is made by the same initialiser as a physical object.
    Fill(g_moverVTable,
         {S(THING_V_INIT, PhysicalObject_Init), S(THING_V_RELEASE, Destructible_Release),
          S(THING_V_PRE_MOVE, Mover_PreMove), S(THING_V_MOVE, Destructible_Move), S(THING_V_DRAW, Destructible_Draw),
          S(THING_V_GET_MASS, Destructible_GetMass),
          S(THING_V_DYNAMIC_COLLIDE_IMPACT, Destructible_DynamicCollideImpact),
          S(THING_V_GET_SURFACE_SCRIPT, Destructible_GetSurfaceScript),
          S(THING_V_DYNAMIC_ROTATION, Mover_DynamicRotation), S(THING_V_COLLIDE_WITH_RAY, PhysicalObject_CollideWithRay),
          S(THING_V_GET_ORIENTED_COLLISION, Destructible_GetOrientedCollision)});
    // Shares initialiser, release, drawing and mass with the plain projectile; pre-move, move and
    // impact are what set it apart.
    Fill(g_smartProjectileAVTable,
         {S(THING_V_INIT, Projectile_Init), S(THING_V_RELEASE, Projectile_Release),
          S(THING_V_PRE_MOVE, SmartProjectileA_PreMove), S(THING_V_MOVE, SmartProjectileA_Move),
          S(THING_V_DRAW, Projectile_Draw), S(THING_V_GET_MASS, Projectile_GetMass),
          S(THING_V_DYNAMIC_COLLIDE_IMPACT, SmartProjectileA_DynamicCollideImpact)});
    // The draw slot holds Tracer_Render, the one draw function here whose name does not end in
    // Draw.
    Fill(g_tracerVTable, {S(THING_V_INIT, Tracer_Init), S(THING_V_RELEASE, Tracer_Release),
                          S(THING_V_MOVE, Tracer_Move), S(THING_V_DRAW, Tracer_Render)});
    Fill(g_wildCardRackVTable, {S(THING_V_INIT, WildCardRack_Init), S(THING_V_RELEASE, WildCardRack_Release),
                                S(THING_V_MOVE, WildCardRack_Move), S(THING_V_DRAW, WildCardRack_Draw)});
    Fill(g_motionVTable, {S(THING_V_INIT, Motion_Init), S(THING_V_RELEASE, Motion_Release),
                          S(THING_V_MOVE, Motion_Move), S(THING_V_DRAW, Motion_Draw)});
}
// The position of a text is its trigger type, so texts must be added or moved together with the
// enum. The array size comes from TRIGGER_TYPE_COUNT: too many texts fail to build, but too few
// leave null pointers at the end without an error. The spellings are program data and are kept as
// they are.
const char* const kTriggerLabels[TRIGGER_TYPE_COUNT] = {
    "Trigger True",
    "Trigger Airbox Entered",
    "Trigger Airbox Exited",
    "Trigger Airbox StopIn",
    "Trigger Desructible Killed",
    "Trigger Creature Killed",
    "Trigger Item Pickup",
    "Trigger Interface End",
    "Trigger Level Start",
    "Trigger Timer Value Check",
    "Trigger Moveable End",
    "Trigger Variable Value Check",
    "Trigger Vehicle Killed",
    "Trigger P2P Activated",
    "Trigger Creature Dropped Off",
    "Trigger Interface Pack End",
    "Trigger Vehicle Damage",
    "Trigger Player Vehicle Gear",
    "Trigger Player Vehicle InAir",
    "Trigger Item Volume Entered",
    "Trigger Code Variable Value Check",
    "Trigger Creature Picked Up",
    "Trigger Game Rounds Complete",
    "Trigger Game Round 'X' Complete",
    "Trigger Item Dropped",
    "Trigger Movable Volume Entered",
    "Trigger Sound Sequence Queue End",
    "Trigger Creature Volume Entered",
};

} // namespace

void DataGen_Fixups()
{
    // The argument is a function taking void*, so this picks the function overload of H.
    g_AI_AsyncProcess.func = H(AI_AsyncProcess_80006C80);
    FillThingTables();
    // This cell refers to a fixed literal, while the next two refer to writable buffers. Literals
    // and globals both last for the whole run, so their handles do not outlive what they point to.
    g_stunt1localString = H("spin");
    g_stuntLossString = H(stunt_msg_buffer);
    g_stuntMessageLocalString = H(stunt_msg_buffer_second);
    // The cars hand these cells to the heads-up display, whose screens lie in packs.
    for (const u32* cell : {&g_stunt1localString, &g_stuntLossString, &g_stuntMessageLocalString})
        DataSpan_AddBuilt(cell, sizeof *cell);
    // The labels are converted one by one because the array holds handles, not the char pointers
    // of kTriggerLabels.
    for (u32 i = 0; i < TRIGGER_TYPE_COUNT; i++)
        triggerLabelsArray[i] = H(kTriggerLabels[i]);
}

// Runs after the other kinds' table fillers and the game-information rows,
// which take lower constructor priorities.
__attribute__((constructor(60000))) static void DataGen_FixupsAtStart()
{
    // Lower priorities run first, and ordinary static constructors, which have no priority, run
    // after this one and can already use the tables. For the same reason the globals filled here
    // must not gain a dynamic initialiser: it would run later and overwrite the handles.
    DataGen_Fixups();
}
