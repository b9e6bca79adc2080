// data_gen.h -- globals shared by the game's components whose tables of
// handles are filled before main.
#pragma once

#include <cstddef>

#include "port.h"

/** Slots of a thing kind's operation table. */
enum ThingVSlot {
    THING_V_INIT,
    THING_V_RELEASE,
    THING_V_PRE_MOVE,
    THING_V_MOVE,
    THING_V_DRAW,
    THING_V_GET_MASS,
    THING_V_DYNAMIC_COLLIDE_IMPACT,
    THING_V_GET_CAMERA_ORIENTATION,
    THING_V_GET_INTERFACE_INFO,
    THING_V_SLAVE_TRANSFORM,
    THING_V_GET_SURFACE_SCRIPT,
    THING_V_GET_NEAREST_NAV_POINT,
    THING_V_GET_INV_INERTIA_TENSOR,
    THING_V_DYNAMIC_ROTATION,
    THING_V_COLLIDE_WITH_RAY,
    THING_V_GET_TARGET_POS,
    THING_V_GET_ORIENTED_COLLISION,
    THING_V_COUNT
};

/** One handle per slot. */
typedef u32 ThingVTable[THING_V_COUNT];

extern ThingVTable g_carAVTable;
extern ThingVTable g_creatureVTable;
extern ThingVTable g_droneVTable;
extern ThingVTable g_emitterVTable;
extern ThingVTable g_eventSeqVTable;
extern ThingVTable g_podVTable;
extern ThingVTable g_projectileVTable;
extern ThingVTable g_soundSeqVTable;
// The tables of the kinds that once had start-up fillers of their own, and the
// alternates an INIT installs in place of its pool's table.
extern ThingVTable g_attachVTable, g_attachGeometryVTable, g_radarBlipVTable, g_debrisVTable;
extern ThingVTable g_destructibleVTable, g_itemVTable, g_lookerVTable, g_physicalObjectVTable, g_moverVTable;
extern ThingVTable g_smartProjectileAVTable, g_tracerVTable, g_wildCardRackVTable, g_motionVTable;

/** An entry of the computer players' queue of deferred work, embedded in its owner. */
struct AIEvent {
    u32 data;   // handed to func; may be 0
    u32 func;   // handle of a void (void* data); the fix-ups fill the global entry's
    H32<AIEvent> next; // the next queued entry; 0 at the tail
    s8 queued;  // 1 while in the queue
    u8 pad[3];
};
static_assert(sizeof(AIEvent) == 16 && offsetof(AIEvent, func) == 4 && offsetof(AIEvent, queued) == 12);
extern AIEvent g_AI_AsyncProcess;

constexpr u32 STUNT_MSG_SIZE = 64;
extern char stunt_msg_buffer[STUNT_MSG_SIZE];
extern char stunt_msg_buffer_second[STUNT_MSG_SIZE];
extern u32 g_stunt1localString;
extern u32 g_stuntLossString;
extern u32 g_stuntMessageLocalString;

constexpr u32 TRIGGER_TYPE_COUNT = 28;
/** Text handles of the trigger types' names, by trigger type. */
extern u32 triggerLabelsArray[TRIGGER_TYPE_COUNT];

/** Fills the tables above with handles; runs once before main. */
void DataGen_Fixups();
