// action.cpp -- the queue of fired actions with their delays, the table of
// handlers by action type, and the handlers that belong to no other component.
#include <cstring>

#include "audio.h"
#include "component_watch.h"
#include "components.h"
#include "data_gen.h"
#include "emitter.h"
#include "file_streaming.h"
#include "game_main.h"
#include "game_states.h"
#include "sound_sequence.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "trigger.h"
#include "world.h"

namespace {

TriggerAction* s_queue[ACTION_QUEUE_SIZE];
// The scope each entry was queued in (its trigger's pack); unscoped entries were queued outside any trigger's run.
TacScope s_queueScopes[ACTION_QUEUE_SIZE];
bool s_queueScoped[ACTION_QUEUE_SIZE];

// Handlers whose own forms take other argument types: each gets the words
// as its component reads them, and none is reached with no words at all.
s32 EndLevel(u32* d) { return d ? ActionEndLevel(reinterpret_cast<s32*>(d)) : 0; }
s32 PauseGame(u32* d) { return d ? ActionPauseGame(reinterpret_cast<s32*>(d)) : 0; }
s32 PlayInterfacePack(u32* d) { return d ? ActionPlayInterfacePack(d) : 0; }
s32 EndInterfacePack(u32* d) { return d ? ActionEndInterfacePack(d) : 0; }
s32 MusicChange(u32* d) { return d ? ActionMusicChange(d) : 0; }
s32 MusicSetSong(u32*) { return ActionMusicSetSong(); }
s32 HUDChangeMode(u32* d) { return d ? ActionHUDChangeMode(d) : 0; }
s32 DestructibleChangeMode(u32* d) { return ActionDestructibleChangeMode(d); }
s32 FXPointChangeMode(u32* d) { return ActionFXPointChangeMode(d); }

const ActionFn s_handlers[ACTION_NUM_TYPES] = {
    ActionAirboxChangeMode,
    ActionCameraSetTargets,
    DestructibleChangeMode,
    FXPointChangeMode,
    ActionInterfacePlay,
    ActionItemChangeMode,
    EndLevel,
    ActionTimerChangeValue,
    ActionTimerChangeMode,
    ActionMoveableChangeMode,
    MusicChange,
    MusicSetSong,
    ActionNavPointChangeMode,
    PauseGame,
    ActionSpeakerChangeMode,
    ActionTargetArrowSetTarget,
    ActionVariableChangeValue,
    ActionVehicleChangeMode,
    ActionVehicleAISetNamedPath,
    ActionVertexColorSeqChangeMode,
    ActionPrintDebugString,
    ActionVehicleTeleport,
    ActionVehicleChangeControl,
    ActionSetPlayerVehicle,
    ActionVehicleRemoveItem,
    ActionVehicleRemoveCreature,
    ActionVariableChangeMode,
    ActionLoadInterfacePack,
    PlayInterfacePack,
    ActionUnloadInterfacePack,
    EndInterfacePack,
    ActionEndInterface,
    HUDChangeMode,
    ActionScriptLightChangeMode,
    ActionCodeVariableModifyValue,
    ActionMissionObjChangeMode,
    ActionPauseTACSystem,
    ActionSwapAIScript,
    ActionResetGameRound,
    ActionRoundComplete,
    ActionVehicleGiveItem,
    ActionSetPlayerOrder,
    ActionPlaySoundSequence,
    ActionCreatureChangeMode,
};

// Types past the table are reported once each, so a broken script cannot flood the log.
u32 s_unknown[32];
u32 s_numUnknown;

void ReportUnknown(u32 type)
{
    for (u32 i = 0; i < s_numUnknown; i++)
        if (s_unknown[i] == type)
            return;
    if (s_numUnknown < 32)
        s_unknown[s_numUnknown++] = type;
    Port_Log("action: action of unknown type %u dropped unrun", type);
}

/** The list of `count` handles at word `at` of the data, run over `each`. */
template <class T, class Each> void ForEachListed(const u32* data, u32 at, Each each)
{
    for (u32 i = 0; i < data[at]; i++)
        if (T* r = Tac_Record<T>(data[at + 1 + i]))
            each(r);
}

} // namespace

void Action_Create() { Action_Init(); }

s32 Action_Init()
{
    std::memset(s_queue, 0, sizeof s_queue);
    return 0;
}

void Action_Destroy() {}

void Action_ReleaseAllActions()
{
    WatchCall("Action_ReleaseAllActions");
    std::memset(s_queue, 0, sizeof s_queue);
}

TriggerAction* Action_Entry(u32 i) { return i < ACTION_QUEUE_SIZE ? s_queue[i] : nullptr; }

ActionFn Action_Handler(u32 type) { return type < ACTION_NUM_TYPES ? s_handlers[type] : nullptr; }

s32 Action_AddAction(TriggerAction* action)
{
    // Used up stays used up: a count of 0 never wraps round to unlimited.
    if (action->count == 0)
        return 0;
    u32 i = 0;
    while (i < ACTION_QUEUE_SIZE && s_queue[i])
        i++;
    if (i == ACTION_QUEUE_SIZE) {
        Dprintf("The max number of actions has been exceeded for this point in the game.  There can only be %d "
                "simaltaneous actions\n",
                ACTION_QUEUE_SIZE);
        return 1;
    }
    if (action->count != 0xFFFFFFFFu)
        action->count--;
    s_queue[i] = action;
    s_queueScoped[i] = g_tacScope != nullptr;
    if (g_tacScope)
        s_queueScopes[i] = *g_tacScope;
    action->delay = action->delayInit;
    return action->count != 0 ? 1 : 0;
}

void Action_Heartbeat()
{
    for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++) {
        TriggerAction* a = s_queue[i];
        if (!a)
            continue;
        if (a->delay > 0) {
            a->delay -= g_iDeltaTimeMS;
            continue;
        }
        TacScopeGuard scope(s_queueScoped[i] ? &s_queueScopes[i] : nullptr);
        u32* data = Tac_Record(a->data);
        if (a->type >= ACTION_NUM_TYPES) {
            ReportUnknown(a->type);
            s_queue[i] = nullptr;
            continue;
        }
        // Scripts write into their own packs, over counts and handles too: a block
        // that no longer lies where its trigger's data does is not read.
        if (data && g_tacScope && !Tac_ActionFits(*a, *g_tacScope))
            data = nullptr;
        s_handlers[a->type](data);
        // A handler only ever adds entries, so this one still holds the action.
        if (!(a->type == ACTION_PRINT_DEBUG_STRING && data && data[1] != 0))
            s_queue[i] = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Handlers.

s32 ActionCameraSetTargets(u32* data)
{
    if (!data)
        return 0;
    CameraManager_SetCameraGlobalMode(data);
    return 1;
}

s32 ActionRoundComplete(u32* data)
{
    if (!data)
        return 0;
    GameRules_ForceRoundEnd(data[0]);
    return 1;
}

s32 ActionResetGameRound(u32* data)
{
    if (!data)
        return 0;
    GameRules_ResetRound(s8(data[0]), s8(data[1]), s8(data[2]));
    Port_OnlineRoundReset();
    return 1;
}

s32 ActionSetPlayerOrder(u32* data)
{
    if (!data)
        return 0;
    GameRules_SetPlayerOrder(data, 4);
    return 1;
}

s32 ActionSpeakerChangeMode(u32*) { return 1; }
s32 ActionVehicleAISetNamedPath(u32*) { return 1; }
s32 ActionSetPlayerVehicle(u32*) { return 1; }
s32 ActionVehicleRemoveCreature(u32*) { return 1; }
s32 ActionScriptLightChangeMode(u32*) { return 1; }

s32 ActionPrintDebugString(u32* data)
{
    if (!data)
        return 0;
    const u32 kind = data[0], value = data[2];
    if (kind == 0) {
        // Shown for 60 frames: the queue keeps the entry while the counter runs.
        data[1] = data[1] == 0 ? 59 : data[1] - 1;
        return 1;
    }
    data[1] = 0;
    const World* world = g_worldData.world.get();
    TileCar* tiles = world ? World_Table<TileCar>(world->tileCars, world->numTileCars) : nullptr;
    for (u32 i = 0; tiles && i < world->numTileCars; i++) {
        auto* car = tiles[i].port == 1 ? reinterpret_cast<CarA*>(Tac_Thing(tiles[i].car.v, THING_CAR)) : nullptr;
        if (!car)
            continue;
        switch (kind) {
        case 1:
            car->pickupId = value;
            break;
        case 2:
        case 3:
            car->stuntPopup = value;
            break;
        case 5:
            car->stuntScoreMessage = value;
            break;
        case 6:
            car->stuntMessage = value;
            break;
        case 4:
        case 7:
        case 8:
            // The text must end inside the pack that holds it.
            if (const char* text = FileStreaming_PackName(value))
                InterfaceManager_SetPlayerMessage(text, kind == 4 ? 0 : kind - 6);
            break;
        default:
            break;
        }
    }
    return 1;
}

// Names stored inline were checked when the trigger was registered to end
// inside its pack (or, in a substitute action, inside its row of words).
s32 ActionLoadInterfacePack(u32* data)
{
    if (!data)
        return 0;
    const char* name = Port_LevelPackName(reinterpret_cast<const char*>(data + 1));
    if (!name)
        return 0;
    return FileStreaming_LoadDataPack(name, DATAPACK_INTERFACE, data[0], 1) != -1 ? 1 : 0;
}

s32 ActionUnloadInterfacePack(u32* data)
{
    if (!data)
        return 0;
    const s32 slot = FileStreaming_GetPackID(reinterpret_cast<const char*>(data + 1), DATAPACK_INTERFACE, data[0]);
    return FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_INTERFACE);
}

s32 ActionMissionObjChangeMode(u32* data)
{
    if (!data)
        return 0;
    ForEachListed<WorldObjective>(data, 1, [data](WorldObjective* o) {
        if (WorldObjectiveInfo* info = Tac_Record<WorldObjectiveInfo>(o->info.v))
            info->mode = u8(data[0]);
    });
    return 1;
}

namespace {
/** A navigation point as far as the scripts switch it. */
struct alignas(4) NavPointSwitch {
    u8 head[0x50];
    u8 enabled;
    u8 rest[15];
};
static_assert(sizeof(NavPointSwitch) == 96);
} // namespace

s32 ActionNavPointChangeMode(u32* data)
{
    if (!data)
        return 0;
    ForEachListed<NavPointSwitch>(data, 1, [data](NavPointSwitch* p) { p->enabled = u8(data[0]); });
    return 1;
}

s32 ActionPauseTACSystem(u32* data)
{
    if (!data)
        return 0;
    switch (data[0]) {
    case TAC_PAUSE:
        Trigger_PauseTACSystem(1);
        break;
    case TAC_RESUME:
        Trigger_PauseTACSystem(0);
        break;
    case TAC_TOGGLE:
        Trigger_PauseTACSystem(Trigger_IsTACSystemPaused() ? 0 : 1);
        break;
    default:
        break;
    }
    return 1;
}

s32 ActionPlaySoundSequence(u32* data)
{
    if (!data)
        return 0;
    const u32 play = data[0], queued = data[1], info = data[2];
    if (play) {
        if (info) {
            if (queued)
                SoundSequence_PlayQueued(info, nullptr);
            else
                SoundSequence_Play(info, nullptr);
        }
        return 0;
    }
    if (queued) {
        SoundSequence_ClearQueue();
        return 0;
    }
    const u32 table = Port_PtrToHandle(&g_soundSeqVTable);
    for (Thing* t = g_thingManager_VORDA.activeList.head.get(); t;) {
        if (t->vtable.v == table && reinterpret_cast<SoundSequence*>(t)->info.v == info)
            Thing_ReleaseOp(t);
        t = t->next.get();
    }
    return 0;
}

s32 ActionDestructibleChangeMode(u32* data)
{
    if (!data)
        return 0;
    ForEachListed<QuadInstance>(data, 1, [data](QuadInstance* q) {
        QuadModeAction a{data[0], 1, q};
        ActionDestructibleChangeMode(&a);
    });
    return 1;
}

