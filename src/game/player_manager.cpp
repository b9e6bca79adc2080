// player_manager.cpp -- every player record of the game in fixed pools, on
// an active and a free list, and the "Player" process: the control readers,
// the attack delay, the computer players' queue and the heartbeats, before
// anything moves.
#include "ai.h"
#include "autopilot.h"
#include "component_watch.h"
#include "components.h"
#include "player.h"
#include "services.h"
#include "time_handler.h"
#include "world.h"

namespace {

// Ten records that are never allocated or freed, only moved between two lists linked by handles. A
// record is on one list at a time, and on neither between TakeFree and PlayerManager_Push.
struct PlayerPools {
    Player humans[4];
    AICar cars[4];
    AICreature creatures[1];
    Player nulls[1];
    u32 active; // handle of the first record of each list
    u32 free;
};

PlayerPools g_playerManager;
// These lie outside the pools, so HumanSlot answers -1 for them and their camera choice is not
// remembered.
Player s_portOnlineHumans[4];
// Outlives the records' resets: Player_Init sets the camera to 0, and PlayerManager_NewHumanPlayer
// then restores it from here.
u8 s_humanCameraIndex[4];

u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
Player* At(u32 h) { return h ? Port_Resolve<Player>(h) : nullptr; }

// The handles also serve as the record's kind. The reader tells a human, and the init function
// tells a computer car from a creature when a free record is sought. Player_Init leaves them
// alone.
void SetKind(Player* p, PlayerFn reader, PlayerInitFn init, PlayerFn heartbeat)
{
    p->controlReader = FnHandle(reader);
    p->init = FnHandle(init);
    p->heartbeat = FnHandle(heartbeat);
}

void RunInit(Player* p, const AIPlayerParams* params) { FnFromHandle<void(Player*, const AIPlayerParams*)>(p->init)(p, params); }

bool OnList(u32 head, const Player* p)
{
    for (Player* q = At(head); q; q = At(q->next.v))
        if (q == p)
            return true;
    return false;
}

// The queue entries a record holds lie inside it: they leave with it.
void DropQueuedEvents(const Player* p)
{
    const u8* lo = reinterpret_cast<const u8*>(p);
    // The larger AI records begin with the player part, so a plain Player size would miss entries
    // lying behind it. The pool that the address falls in gives the true size.
    size_t size = sizeof(Player);
    const u8* cars = reinterpret_cast<const u8*>(g_playerManager.cars);
    const u8* creatures = reinterpret_cast<const u8*>(g_playerManager.creatures);
    if (lo >= cars && lo < cars + sizeof g_playerManager.cars)
        size = sizeof(AICar);
    else if (lo >= creatures && lo < creatures + sizeof g_playerManager.creatures)
        size = sizeof(AICreature);
    AI_RemoveEventsWithin(lo, size);
}

// Moves the record from the active list to the free list.
void Retire(Player* p)
{
    // The record must leave the active list before the push, which overwrites both of its links.
    PlayerManager_Unlink(&g_playerManager.active, p);
    DropQueuedEvents(p);
    PlayerManager_Push(&g_playerManager.free, p);
}

// Takes the first free record that the test accepts. It comes back on no list, so the caller has
// to push it onto the active one or it is lost to the game.
Player* TakeFree(bool (*wanted)(const Player*, u32), u32 arg)
{
    for (Player* p = At(g_playerManager.free); p; p = At(p->next.v))
        if (wanted(p, arg)) {
            PlayerManager_Unlink(&g_playerManager.free, p);
            return p;
        }
    return nullptr;
}

// Every active record back to the free list, its heads-up display closed.
void ReleaseAll()
{
    // Takes the head anew each time, since the push at the end of the body redirects the record's
    // next link into the free list.
    while (Player* p = At(g_playerManager.active)) {
        PlayerManager_Unlink(&g_playerManager.active, p);
        DropQueuedEvents(p);
        Player_ReleaseInterface(p);
        PlayerManager_Push(&g_playerManager.free, p);
    }
}

s32 HumanSlot(const Player* p)
{
    for (s32 i = 0; i < 4; i++)
        if (p == &g_playerManager.humans[i])
            return i;
    return -1;
}

} // namespace

// Puts the record at the front, so a list runs from newest to oldest. The record must not be on a
// list already, as its links are overwritten.
void PlayerManager_Push(u32* head, Player* player)
{
    player->next.v = *head;
    player->prev = {};
    if (Player* first = At(*head))
        first->prev.v = H(player);
    *head = H(player);
}

// A record without a predecessor is taken to be the head. One that is on no list has two empty
// links and would set the head to 0, emptying the whole list, so callers must be sure of
// membership.
void PlayerManager_Unlink(u32* head, Player* player)
{
    if (Player* prev = At(player->prev.v))
        prev->next = player->next;
    else
        *head = player->next.v;
    if (Player* next = At(player->next.v))
        next->prev = player->prev;
    player->next = player->prev = {};
}

void PlayerManager_Create() { WatchCall("PlayerManager_Create"); }
void PlayerManager_Destroy() { Port_AutopilotRelease(); }
void PlayerManager_Render_DEBUG() {}

void PlayerManager_Init()
{
    WatchCall("PlayerManager_Init");
    PlayerPools& m = g_playerManager;
    m.active = m.free = 0;
    // Later pushes come to the front, so right after this set-up the four pool humans are handed
    // out before the online ones.
    if (Port_OnlineActive())
        for (Player& p : s_portOnlineHumans) {
            SetKind(&p, Player_DefaultControlReader, PlayerHuman_Init, PlayerHuman_Heartbeat);
            PlayerManager_Push(&m.free, &p);
        }
    for (Player& p : m.humans) {
        SetKind(&p, Player_DefaultControlReader, PlayerHuman_Init, PlayerHuman_Heartbeat);
        PlayerManager_Push(&m.free, &p);
    }
    for (AICar& c : m.cars) {
        SetKind(c.base.AsPlayer(), AI_Car_Heartbeat, AI_Car_Init, Player_Heartbeat);
        PlayerManager_Push(&m.free, c.base.AsPlayer());
    }
    SetKind(m.creatures[0].ai.AsPlayer(), AI_Creature_Heartbeat, AI_Creature_Init, Player_Heartbeat);
    PlayerManager_Push(&m.free, m.creatures[0].ai.AsPlayer());
    SetKind(&m.nulls[0], Player_NULL, Player_Init, Player_NULL);
    PlayerManager_Push(&m.free, &m.nulls[0]);
    g_aiHoldIndex = 0;
    AI_Create();
    ForceFeedback_Init();
    ReleaseAll();
}

void PlayerManager_Release()
{
    WatchCall("PlayerManager_Release");
    ReleaseAll();
    Port_AutopilotRelease();
}

Player* PlayerManager_NewHumanPlayer()
{
    WatchCall("PlayerManager_NewHumanPlayer");
    Player* p = TakeFree([](const Player* q, u32) { return Player_IsHuman(q) != 0; }, 0);
    if (!p)
        return nullptr;
    // The init must run before the camera is restored, because it sets the index to 0.
    RunInit(p, nullptr);
    if (const s32 slot = HumanSlot(p); slot >= 0)
        p->cameraIndex = s_humanCameraIndex[slot];
    PlayerManager_Push(&g_playerManager.active, p);
    return p;
}

Player* PlayerManager_NewAIPlayer(AIPlayerParams* params)
{
    WatchCall("PlayerManager_NewAIPlayer");
    if (!params)
        return nullptr;
    // The init function chosen here is both the search key for a free record and what is then run
    // on it. With four car records, a fifth car gets null.
    PlayerInitFn init = params->kind == AI_KIND_CAR        ? AI_Car_Init
                        : params->kind == AI_KIND_CREATURE ? AI_Creature_Init
                                                           : nullptr;
    if (!init)
        return nullptr;
    Player* p = TakeFree([](const Player* q, u32 h) { return q->init == h; }, FnHandle(init));
    if (!p)
        return nullptr;
    RunInit(p, params);
    PlayerManager_Push(&g_playerManager.active, p);
    return p;
}

s32 PlayerManager_RemovePlayer(Player* player)
{
    WatchCall("PlayerManager_RemovePlayer");
    // The membership walk protects the list: unlinking a record that is already free would damage
    // the active one.
    if (!player || !OnList(g_playerManager.active, player))
        return 0;
    Retire(player);
    return 1;
}

u8 PlayerManager_PlayerCount()
{
    u8 n = 0;
    for (Player* p = At(g_playerManager.active); p; p = At(p->next.v))
        n++;
    return n;
}

u8 PlayerManager_PlayerHumanCount()
{
    u8 n = 0;
    // Player_IsHuman answers 0 or 1, so its result can be added directly.
    for (Player* p = At(g_playerManager.active); p; p = At(p->next.v))
        n += u8(Player_IsHuman(p));
    return n;
}

// Index 0 is the newest player: after A, B and C are added it gives C. Past the end the answer is
// null.
Player* PlayerManager_GetPlayerByIndex(u32 index)
{
    // Only the low 8 bits count, so index 256 is the same as 0.
    u8 left = u8(index);
    Player* p = At(g_playerManager.active);
    while (p && left--)
        p = At(p->next.v);
    return p;
}

Player* PlayerManager_GetHumanPlayerByIndex(u32 index)
{
    // The index goes down only at a human, since the right-hand side is not evaluated for others;
    // computer players in between do not shift the count.
    for (Player* p = At(g_playerManager.active); p; p = At(p->next.v))
        if (Player_IsHuman(p) && index-- == 0)
            return p;
    return nullptr;
}

// Until the flag is set again, Player_RefreshInterface leaves these players' displays as they are.
void PlayerManager_ClearAllCameraFlags_PRIVATE()
{
    for (Player* p = At(g_playerManager.active); p; p = At(p->next.v))
        p->flags &= ~PLAYER_FLAG_CAMERA;
}

void PlayerManager_RememberCameraIndex(Player* player)
{
    if (const s32 slot = HumanSlot(player); slot >= 0)
        s_humanCameraIndex[slot] = player->cameraIndex;
}

void PlayerManager_Heartbeat()
{
    // All readers run before the first AI event and the first heartbeat, so both work with this
    // frame's controls for every player.
    for (Player* p = At(g_playerManager.active); p; p = At(p->next.v))
        Player_InputHeartbeat(p);
    AI_UpdateTimer(&g_attackDelay);
    if (g_worldData.world) {
        // The entry is one shared object and must not be queued a second time while it still
        // waits.
        if (!g_AI_AsyncProcess.queued)
            AI_AddEvent(&g_AI_AsyncProcess);
        while (AI_ProcessEvent()) {
        }
        Port_AutopilotAfterAIEvents();
    }
    // A heartbeat may take its own player off the list: the next is taken first.
    for (Player* p = At(g_playerManager.active); p;) {
        // Respawn can remove the player, and the record's next link then leads into the free list;
        // read after the call, it would send this walk through free records.
        Player* next = At(p->next.v);
        FnFromHandle<s8(Player*)>(p->heartbeat)(p);
        p = next;
    }
}
