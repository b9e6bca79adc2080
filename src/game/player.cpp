// player.cpp -- the player record: its resets, its name and pad, its bond to
// a vehicle, the built-in control layouts, and the human player's heartbeat.
#include <cstring>

#include "ai.h"
#include "component_watch.h"
#include "components.h"
#include "input.h"
#include "player.h"
#include "thing_kinds.h"
#include "thing_manager.h"

// Row 0 names the action each column binds; rows 1 to 8 are layouts 0 to 7.
const KeyBinding g_keyBinding[KEY_LAYOUTS + 1] = {
    {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
    {1, 0, {10, 11, 9, 7, 8, 6, 4, 5, 3, 2, 12, 13, 1, 15}},
    {4, 0, {10, 11, 6, 7, 8, 9, 255, 5, 3, 2, 12, 13, 1, 15}},
    {3, 0, {8, 7, 10, 12, 11, 13, 4, 5, 3, 2, 9, 6, 1, 15}},
    {0, 0, {11, 10, 6, 7, 8, 9, 4, 5, 3, 2, 13, 12, 1, 14}},
    {1, 2, {11, 10, 6, 7, 8, 9, 255, 255, 3, 2, 13, 12, 1, 255}},
    {1, 2, {8, 7, 10, 12, 11, 13, 255, 255, 3, 2, 9, 6, 1, 255}},
    {0, 0, {8, 7, 10, 12, 11, 13, 255, 5, 3, 2, 9, 6, 1, 14}},
    {3, 0, {10, 11, 9, 6, 8, 7, 4, 5, 3, 2, 12, 13, 1, 15}},
};

namespace {

// The starting value of counters 0 to 6, which creature drops count down towards zero. Counter 7
// counts up, so Player_Init starts it at 0 instead.
constexpr u16 kCounterStart = 30;

// A null pointer becomes handle 0, the value that every link here reads as "none".
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// The bindings are turned round: the table lists a key for each column, the record holds a key for
// each action. Row 0 runs 0 to 13 in order, so with layout 0 action 0 gets key 10 and action 12
// gets key 1.
void Bind(Player* player, const KeyBinding& binding)
{
    // Cleared first, so an action that no column names ends up unbound instead of keeping the key
    // of the former layout.
    memset(player->keys, KEY_UNBOUND, sizeof player->keys);
    player->stickMode = player->substickMode = 0;
    const KeyBinding& actions = g_keyBinding[0];
    for (u32 c = 0; c < PLAYER_ACTIONS; c++)
        player->keys[actions.keys[c]] = binding.keys[c];
    player->stickMode = binding.stickMode;
    player->substickMode = binding.substickMode;
}

} // namespace

// Clears the inputs and nothing else: bindings, device and the bond to a vehicle stay.
void Control_ClearControl(Player* control)
{
    control->stickX = control->stickY = control->stick2X = control->stick2Y = 0;
    control->aiHeading = control->aiSpeed = 0.0f;
    control->buttonsHeld = 0;
    memset(control->down, 0, sizeof control->down);
}

void Player_Init(Player* player, const AIPlayerParams*)
{
    Control_ClearControl(player);
    // -1 stands for no heads-up display; Player_ReleaseInterface skips it.
    player->interfaceIndex = -1;
    player->flags = 0;
    player->name[0] = '\0';
    player->cameraIndex = 0;
    player->aiScripts = 0;
    player->deadTime = 0;
    player->kills = 0;
    player->stuntPoints = 0;
    player->damageDealt = 0;
    for (u32 i = 0; i < 7; i++)
        player->counters[i] = kCounterStart;
    player->counters[7] = 0;
    player->countersChanged = 0;
    // Makes the next Player_GetInterfaceInfo print the score, although it is still 0.
    player->scoreDirty = 1;
    // -1 is "no point": AtDeathPoint then refuses, and the car comes back at a tile.
    player->deathNavPoint = player->respawnNavPoint = -1;
}

void PlayerHuman_Init(Player* player, const AIPlayerParams* params)
{
    Player_Init(player, params);
    player->device = 0;
    PlayerHuman_SetDefaultControls(player, 0);
    // The handle points into this same record, so it holds good only while the record stays at its
    // address.
    player->stuntScoreText.v = H(player->stuntScoreBuf);
}

s8 Player_NULL(Player*) { return 0; }

// What makes a player human is the control reader that SetKind stored, not the pool the record
// lies in, so the online records count too. The reader's handle is worked out once.
s8 Player_IsHuman(const Player* player)
{
    static const u32 human = FnHandle(Player_DefaultControlReader);
    return player && player->controlReader == human ? 1 : 0;
}

void Player_SetName(Player* player, s32 port, const char* name)
{
    WatchCall("Player_SetName", name);
    // Longer names are cut to what the record holds.
    size_t n = name ? strnlen(name, sizeof player->name - 1) : 0;
    // memcpy must not be given a null source even for zero bytes, hence the empty string.
    memcpy(player->name, name ? name : "", n);
    player->name[n] = '\0';
    player->port = port;
    if (Player_IsHuman(player))
        player->device = Input_GetPlayerDevice(port);
}

// Ties both ends: the player holds the thing's handle and the thing the player's. A null thing
// clears the player's end alone; Player_DetachThingDeath clears both.
void Player_SetThing(Player* player, Thing* thing)
{
    WatchCall("Player_SetThing");
    player->vehicle.v = H(thing);
    if (!thing)
        return;
    thing->player.v = H(player);
    player->type = thing->type;
    if (Thing_IsKind(thing, g_carAVTable)) {
        CarA* car = reinterpret_cast<CarA*>(thing);
        // Player_Heartbeat respawns a car only while this is non-zero, and it outlives the car it
        // was taken from.
        player->aiScripts = car->vehicleIface.v;
        CarA_SetSlavePlayers(car);
        if (!Player_IsHuman(player))
            AI_Car_Reset(player);
    } else if (Thing_IsKind(thing, g_creatureVTable)) {
        player->aiScripts = reinterpret_cast<Creature*>(thing)->info.v;
    }
    Thing_SetSlavePlayers(thing);
    // Comes after the vehicle link is set, because the refresh finds the vehicle through the
    // player.
    Player_RefreshInterface(player);
}

// The type and aiScripts stay, since the respawn in Player_Heartbeat asks for both. thingLost is
// used up by the next Player_GetInterfaceInfo that finds no vehicle.
void Player_DetachThingDeath(Player* player)
{
    Thing* former = player->vehicle.get();
    player->vehicle = {};
    player->thingLost = 1;
    if (former)
        former->player = {};
}

void PlayerHuman_SetDefaultControls(Player* player, s32 layout)
{
    WatchCall("PlayerHuman_SetDefaultControls");
    if (layout < 0 || layout >= s32(KEY_LAYOUTS)) {
        // Saved settings reach here unchecked: a stray number must not read past the table.
        static bool s_told;
        if (!s_told)
            Port_Log("player: control layout %d is not one of 0 to 7; the bindings stay", layout);
        s_told = true;
        return;
    }
    // Row 0 holds the actions, so layout 0 is row 1 and layout 7 is row 8.
    Bind(player, g_keyBinding[layout + 1]);
}

void PlayerHuman_SetControlBinding(Player* player, const KeyBinding* binding)
{
    WatchCall("PlayerHuman_SetControlBinding");
    if (binding)
        Bind(player, *binding);
}

// Force feedback is set only for a vehicle that is present and not dead. The common heartbeat runs
// either way, because the wait for a respawn is counted there.
s8 PlayerHuman_Heartbeat(Player* player)
{
    const Thing* vehicle = player->vehicle.get();
    if (vehicle && !(vehicle->flags & THING_FLAG_DEAD)) {
        s8 active = 0;
        u8 rumble = 0;
        f32 force = 0.0f;
        ForceFeedback_GetForce(&vehicle->pos(), &active, &rumble, &force);
        Input_SetAlternativeForceFeedback(player->device, active, f32(rumble), force);
    }
    return Player_Heartbeat(player);
}

// The reader's answer is reduced to 0 or 1. The manager runs this for the whole active list before
// any heartbeat.
s8 Player_InputHeartbeat(Player* player)
{
    return FnFromHandle<s8(Player*)>(player->controlReader)(player) ? 1 : 0;
}
