// data_gen.cpp -- the shared tables of handles, filled before main. The
// arena does not exist yet, so every handle here comes from the registry.
#include "data_gen.h"
#include "thing_ops.h"

ThingVTable g_carAVTable;
ThingVTable g_creatureVTable;
ThingVTable g_droneVTable;
ThingVTable g_emitterVTable;
ThingVTable g_eventSeqVTable;
ThingVTable g_podVTable;
ThingVTable g_projectileVTable;
ThingVTable g_soundSeqVTable;

AIEvent g_AI_AsyncProcess;

char stunt_msg_buffer[STUNT_MSG_SIZE];
char stunt_msg_buffer_second[STUNT_MSG_SIZE];
u32 g_stunt1localString;
u32 g_stuntLossString;
u32 g_stuntMessageLocalString;

u32 triggerLabelsArray[TRIGGER_TYPE_COUNT];

namespace {
using ThingOp = void (*)();

struct VTableRow {
    ThingOp car, creature, drone, emitter, eventSeq, pod, projectile, soundSeq;
};

// By slot; one column per kind, in the order of the tables above.
const VTableRow kVTables[THING_V_COUNT] = {
    {CarA_Init, Creature_Init, Drone_Init, Emitter_Init, EventSeq_Init, Pod_Init, Projectile_Init, SoundSeq_Init},
    {CarA_Release, Creature_Release, Thing_Release, Emitter_Release, EventSeq_Release, Pod_Release, Projectile_Release, SoundSeq_Release},
    {CarA_PreMove, Thing_PreMove, Drone_PreMove, Thing_PreMove, Thing_PreMove, Thing_PreMove, Projectile_PreMove, Thing_PreMove},
    {CarA_Move, Creature_Move, Thing_Move, Emitter_Move, EventSeq_Move, Pod_Move, Projectile_Move, SoundSeq_Move},
    {CarA_Draw, Creature_Draw, Destructible_Draw, Thing_Draw, Thing_Draw, Pod_Draw, Projectile_Draw, Thing_Draw},
    {CarA_GetMass, Creature_GetMass, Destructible_GetMass, Thing_GetMass, Thing_GetMass, Thing_GetMass, Projectile_GetMass, Thing_GetMass},
    {CarA_DynamicCollideImpact, Thing_DynamicCollideImpact, Drone_DynamicCollideImpact, Thing_DynamicCollideImpact, Thing_DynamicCollideImpact, Thing_DynamicCollideImpact, Projectile_DynamicCollideImpact, Thing_DynamicCollideImpact},
    {CarA_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo, Drone_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo, Thing_GetCameraOrientationInfo},
    {CarA_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo, Thing_GetInterfaceInfo},
    {Thing_SlaveTransform, Thing_SlaveTransform, Thing_SlaveTransform, Thing_SlaveTransformQuaternionOnly, Thing_SlaveTransformQuaternionOnly, Thing_SlaveTransform, Thing_SlaveTransform, Thing_SlaveTransformQuaternionOnly},
    {CarA_GetSurfaceScript, Thing_GetSurfaceScript, Destructible_GetSurfaceScript, Thing_GetSurfaceScript, Thing_GetSurfaceScript, Thing_GetSurfaceScript, Thing_GetSurfaceScript, Thing_GetSurfaceScript},
    {CarA_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint, Thing_GetNearestNavPoint},
    {CarA_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor, PhysicalObject_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor, Thing_GetInverseLocalInertiaTensor},
    {CarA_DynamicRotation, Thing_DynamicRotation, Drone_DynamicRotation, Thing_DynamicRotation, Thing_DynamicRotation, Thing_DynamicRotation, Thing_DynamicRotation, Thing_DynamicRotation},
    {CarA_CollideWithRay, Thing_CollideWithRay, Destructible_CollideWithRay, Thing_CollideWithRay, Thing_CollideWithRay, Thing_CollideWithRay, Thing_CollideWithRay, Thing_CollideWithRay},
    {CarA_GetTargetPos, Creature_GetTargetPos, Thing_GetTargetPos, Thing_GetTargetPos, Thing_GetTargetPos, Thing_GetTargetPos, Thing_GetTargetPos, Thing_GetTargetPos},
    {CarA_GetOrientedCollision, Thing_GetOrientedCollision, Destructible_GetOrientedCollision, Thing_GetOrientedCollision, Thing_GetOrientedCollision, Thing_GetOrientedCollision, Thing_GetOrientedCollision, Thing_GetOrientedCollision},
};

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

u32 H(const void* p)
{
    return Port_PtrToHandle(p);
}

u32 H(ThingOp fn)
{
    return Port_PtrToHandle(reinterpret_cast<const void*>(fn));
}
} // namespace

void DataGen_Fixups()
{
    g_AI_AsyncProcess.func = H(AI_AsyncProcess_80006C80);
    for (u32 slot = 0; slot < THING_V_COUNT; slot++) {
        const VTableRow& r = kVTables[slot];
        g_carAVTable[slot] = H(r.car);
        g_creatureVTable[slot] = H(r.creature);
        g_droneVTable[slot] = H(r.drone);
        g_emitterVTable[slot] = H(r.emitter);
        g_eventSeqVTable[slot] = H(r.eventSeq);
        g_podVTable[slot] = H(r.pod);
        g_projectileVTable[slot] = H(r.projectile);
        g_soundSeqVTable[slot] = H(r.soundSeq);
    }
    g_stunt1localString = H("spin");
    g_stuntLossString = H(stunt_msg_buffer);
    g_stuntMessageLocalString = H(stunt_msg_buffer_second);
    for (u32 i = 0; i < TRIGGER_TYPE_COUNT; i++)
        triggerLabelsArray[i] = H(kTriggerLabels[i]);
}

// Runs after the other kinds' table fillers and the game-information rows,
// which take lower constructor priorities.
__attribute__((constructor(60000))) static void DataGen_FixupsAtStart()
{
    DataGen_Fixups();
}
