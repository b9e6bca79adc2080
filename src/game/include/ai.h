// ai.h -- the head shared by every computer player, its creation parameters,
// and the one queue of deferred work through which computer players spread
// their expensive thinking over frames.
#pragma once

#include "data_gen.h"
#include "player.h"

struct CreatureNode;

/** The head of every computer player: a player record up to its `prev` link, then its own fields. */
struct AIPlayer {
    u8 head[offsetof(Player, next) + 8]; // the fields of Player up to and including `prev`: see AsPlayer
    AIEvent heartbeat;   // the player's periodic deferred work; `data` is the player
    u32 heartbeatTimer;  // ms until `heartbeat` is queued; 0 not counting
    s8 reset;            // 1 asks the kind's reader to reset the player first
    u8 state;            // the kind's life state; non-zero in play
    u8 pad0E[2];
    u8 gap[offsetof(Player, aiScript) - offsetof(Player, next) - 8 - sizeof(AIEvent) - 8];
    u32 script;          // the kind's behaviour data: read as Player.aiScript

    Player* AsPlayer() { return reinterpret_cast<Player*>(this); }
};
static_assert(offsetof(AIPlayer, heartbeat) == 184 && offsetof(AIPlayer, heartbeatTimer) == 200);
static_assert(offsetof(AIPlayer, reset) == 204 && offsetof(AIPlayer, state) == 205);
static_assert(offsetof(AIPlayer, script) == offsetof(Player, aiScript) && sizeof(AIPlayer) == 276);

/** The record of the creature's mind. */
struct AICreature {
    AIPlayer ai;
    H32<AICreature> next; // the next creature player in a circular list
    u32 volume;     // 1 + the index of the spawn volume it came from; 0 for a tile creature
    s32 volumeNode; // the node it spawned at; -1 for a tile creature
    H32<CreatureNode> node; // the one it walks to
    u32 nearestCar; // 1 + the slot of the near-car table that last came within reach; 0 none
    u8 wanderTime;  // 0: a new wandering choice is due
    u8 run;         // 1: hold the run key
    u8 pad[2];
    f32 speed;      // walking speed factor; negative walks backwards
    f32 heading;    // the wandering heading, radians

    Player* AsPlayer() { return ai.AsPlayer(); }
};
static_assert(offsetof(AICreature, next) == sizeof(AIPlayer) && offsetof(AICreature, heading) == sizeof(AIPlayer) + 28);

/** What PlayerManager_NewAIPlayer hands the kind's init. */
struct AIPlayerParams {
    u32 script;  // an AICarScript for a car; null for the creature's mind
    f32 nearSq;  // a dynamic car's tile's squared near and far distances
    f32 farSq;
    u8 dynamic;  // a car that a dynamic tile spawns
    u8 kind;     // AI_KIND_*
    u8 pad[2];
};
static_assert(sizeof(AIPlayerParams) == 16 && offsetof(AIPlayerParams, kind) == 13);
constexpr u8 AI_KIND_CAR = 0;
constexpr u8 AI_KIND_CREATURE = 1;

typedef void (*AIEventFn)(void* data);

/** ms during which computer cars hold their fire at a round's start. */
extern u32 g_attackDelay;
/** Creature spawn volumes found; -1 not counted yet. */
extern s32 g_volumeTotal;
extern u32 g_aiHoldIndex;
/** The queue's first and last entries; both null when it is empty. */
extern AIEvent* gs_pAsyncEventHead;
extern AIEvent* gs_pAsyncEventTail;

void AI_Create();
void AI_Init(Player* player);
void AI_Reset(Player* player);
/** Counts a ms timer down by the frame time, holding at 0; answers the new value. */
u32 AI_UpdateTimer(u32* timer);
/** The signed horizontal angle from a thing's forward axis to a point, -pi to pi. */
f32 AI_AngleToTarget(Thing* thing, const Vector4* target);
/** Whether `angle` lies within `range` of `center` (degrees); centre and range 0, or range 180, pass all. */
bool AI_CheckAngleInRange(f32 angle, f32 center, f32 range);
/** Queues the entry at the tail unless it is queued already. */
void AI_AddEvent(AIEvent* event);
/** Runs the first queued entry; false when the queue was empty. */
bool AI_ProcessEvent();
/** Takes every queued entry that lies within `size` bytes at `owner` out of the queue. */
void AI_RemoveEventsWithin(const void* owner, size_t size);
/** The common first step of a computer player's reader; false: it does nothing this frame. */
bool AI_Heartbeat(Player* player);
void AI_AsyncHeartbeat(Player* player);
/** The world-wide deferred work, queued once per frame. */
void AI_AsyncProcess_80006C80(void* data);

// Of the computer players' kinds.
s8 AI_Car_Heartbeat(Player* player);
void AI_Car_Init(Player* player, const AIPlayerParams* params);
void AI_Car_AsyncProcess();
s8 AI_Creature_Heartbeat(Player* player);
void AI_Creature_Init(Player* player, const AIPlayerParams* params);
void AI_Creature_AsyncProcess();

// The computer-driven car's record and its behaviour scripts.
#include "ai_car.h"
