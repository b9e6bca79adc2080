// play_interfaces.cpp -- interfaces during play: the pause menu's commands,
// trigger-started interface packs, the input animator and the vehicle
// selection of the drop-ship screens.
#include <cstring>

#include "data_pack.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "pack_hooks.h"
#include "play_interfaces.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "world.h"

// ---------------------------------------------------------------------------
// Pause menu.

GPInterfaceHandler g_handleInterfaceGP;

namespace {
// Until the menu opens there is no command to carry out.
u16 endCommand = PAUSE_COMMAND_NONE;
s32 params[2];

void CallHandler(u32 handler, IfaceMsg* msg)
{
    if (handler)
        FnFromHandle<void(IfaceMsg*)>(handler)(msg);
}
} // namespace

void GamePlay_Interface(IfaceMsg* msg)
{
    switch (msg->type) {
    case 3:
        g_handleInterfaceGP = {FnHandle(GamePlay_PauseOptions_HandleInput), 0};
        CallHandler(g_handleInterfaceGP.handleInput, msg);
        break;
    case 1:
        CallHandler(g_handleInterfaceGP.update, msg);
        break;
    default:
        CallHandler(g_handleInterfaceGP.handleInput, msg);
        break;
    }
}

void GamePlay_PauseOptions_HandleInput(IfaceMsg* msg)
{
    switch (msg->type) {
    case 3:
        endCommand = PAUSE_COMMAND_NONE;
        break;
    case PAUSE_COMMAND_WIN:
    case PAUSE_COMMAND_LOSE:
        // The closing sequence to play is the id the menu's script sends.
        params[0] = msg->type == PAUSE_COMMAND_WIN ? 4 : 5;
        params[1] = msg->id;
        endCommand = u16(msg->type);
        msg->result = 4;
        break;
    case PAUSE_COMMAND_QUIT:
    case PAUSE_COMMAND_RESTART:
    case PAUSE_COMMAND_RESUME:
        endCommand = u16(msg->type);
        msg->result = 4;
        break;
    case 5:
        // The choice counts only once the menu has gone, so the last one made wins.
        switch (endCommand) {
        case PAUSE_COMMAND_WIN:
        case PAUSE_COMMAND_LOSE:
            ActionEndLevel(params);
            break;
        case PAUSE_COMMAND_QUIT:
            ExitStateGamePlay(STATE_TITLE_SCREEN);
            break;
        case PAUSE_COMMAND_RESTART:
            // An online level cannot be replayed alone: leave for the title instead.
            if (Port_OnlineActive())
                ExitStateGamePlay(STATE_TITLE_SCREEN);
            else
                StateProgressionManager_RestartCurrentLevel();
            break;
        case PAUSE_COMMAND_RESUME:
            g_gamePlayCallback = 3;
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Trigger-started interface packs.

InterfacePackEntry g_InterfacePackData[INTERFACE_PACKS_MAX];
u32 g_NumInterfacesPlaying;

namespace {
// The record's name is read up to its NUL and never past its field; a name
// that fills the field could not name a loaded pack anyway.
bool ReadParams(const void* data, u32* id, const char** name)
{
    if (!data)
        return false;
    const auto* rec = static_cast<const InterfacePackParams*>(data);
    std::memcpy(id, &rec->id, sizeof *id);
    if (strnlen(rec->name, sizeof rec->name) == sizeof rec->name)
        return false;
    *name = rec->name;
    return true;
}

s32 FindPlaying(u32 id, const char* name)
{
    for (u32 i = 0; i < g_NumInterfacesPlaying; i++) {
        const InterfacePackEntry& e = g_InterfacePackData[i];
        if (e.id == id && std::strcmp(e.name.get(), name) == 0)
            return s32(i);
    }
    return -1;
}

// Later entries move down, so the list stays packed and in starting order.
void RemoveEntry(u32 i)
{
    std::memmove(&g_InterfacePackData[i], &g_InterfacePackData[i + 1],
                 (g_NumInterfacesPlaying - i - 1) * sizeof(InterfacePackEntry));
    g_NumInterfacesPlaying--;
    g_InterfacePackData[g_NumInterfacesPlaying] = {};
}
} // namespace

s32 ActionPlayInterfacePack(void* data)
{
    if (g_NumInterfacesPlaying >= INTERFACE_PACKS_MAX)
        return 0;
    u32 id;
    const char* name;
    if (!ReadParams(data, &id, &name))
        return 0;
    const s32 slot = FileStreaming_GetPackID(name, DATAPACK_INTERFACE, id);
    if (slot < 0)
        return 0;
    DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_INTERFACE, 1);
    if (!pack)
        return 0;
    void* script = DataPack_GetScript(pack, id);
    if (!script)
        return 0;
    // The record lives in a pack that may go before the entry does.
    const char* kept = Port_LevelPackName(name);
    if (!kept)
        return 0;
    InterfacePackEntry& e = g_InterfacePackData[g_NumInterfacesPlaying];
    e = {H32<char>::From(kept), id, 0};
    const s32 iface = InterfaceManager_Create(script, nullptr, InterfaceDataPackRouter);
    // An entry without an interface would never end, and its trigger never fire.
    if (iface < 0) {
        e = {};
        return 0;
    }
    e.iface = u32(iface);
    g_NumInterfacesPlaying++;
    return 1;
}

s32 ActionEndInterfacePack(void* data)
{
    u32 id;
    const char* name;
    if (!ReadParams(data, &id, &name))
        return 0;
    const s32 i = FindPlaying(id, name);
    if (i < 0)
        return 0;
    // Dropped first: ending may release the interface at once, and the
    // release reports back through InterfaceHasEnded.
    const u32 iface = g_InterfacePackData[i].iface;
    RemoveEntry(u32(i));
    InterfaceManager_EndInterface(s32(iface));
    return 1;
}

s32 TriggerInterfacePackEnd(void* data)
{
    u32 id;
    const char* name;
    if (!ReadParams(data, &id, &name))
        return 1;
    return FindPlaying(id, name) < 0 ? 1 : 0;
}

void InterfaceHasEnded(u32 iface)
{
    for (u32 i = 0; i < g_NumInterfacesPlaying;) {
        if (g_InterfacePackData[i].iface == iface)
            RemoveEntry(i);
        else
            i++;
    }
}

void InterfaceDataPackRouter(IfaceMsg* msg)
{
    switch (msg->id) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
        break;
    case 2:
        // The selection screens of the two games differ; from here on they
        // hear their interface's messages directly.
        switch (GameSettings_GetGameType()) {
        case 0:
            GSI_VehicleItemSelection(msg);
            InterfaceManager_SetCallBackRoutine(msg->index, GSI_VehicleItemSelection);
            break;
        case 1:
            IcefallDropShip(msg);
            InterfaceManager_SetCallBackRoutine(msg->index, IcefallDropShip);
            break;
        default:
            InterfaceManager_SetCallBackRoutine(msg->index, nullptr);
            break;
        }
        break;
    default:
        InterfaceManager_SetCallBackRoutine(msg->index, nullptr);
        break;
    }
}

// ---------------------------------------------------------------------------
// Input animator.

f32 g_LR_Counter;
f32 g_LR_Max_Min;
s32 g_LR_Direction;
f32 g_UD_Counter;
f32 g_UD_Max_Min;
s32 g_UD_Direction;
u32 g_pCallBack;
InterfaceCallBackData g_CallBackData;

namespace {
constexpr const char* kAnimatorProcess = "InterfaceInput";

void Step(f32* counter, f32 limit, s32 direction, f32 dt)
{
    if (direction == 0)
        *counter = *counter + dt < limit ? *counter + dt : limit;
    else
        *counter = *counter - dt > limit ? *counter - dt : limit;
}
} // namespace

void InterfaceInputAnimator_Initialize()
{
    g_LR_Counter = g_LR_Max_Min = 0.0f;
    g_UD_Counter = g_UD_Max_Min = 0.0f;
    // A second start must not add a second process: the counters would run at twice the speed.
    ProcessManager_Release(kAnimatorProcess);
    ProcessManager_Add(kAnimatorProcess, nullptr, InterfaceInputAnimator_HeartBeat, nullptr, PROCESS_ACTIVE);
}

void InterfaceInputAnimator_Release()
{
    ProcessManager_Release(kAnimatorProcess);
}

void InterfaceInputAnimator_HeartBeat()
{
    const f32 dt = g_fDeltaTimeMS;
    Step(&g_LR_Counter, g_LR_Max_Min, g_LR_Direction, dt);
    Step(&g_UD_Counter, g_UD_Max_Min, g_UD_Direction, dt);
    if (g_pCallBack) {
        // The routine may save a changed message as the new copy, so it gets its own.
        IfaceMsg msg;
        std::memcpy(static_cast<void*>(&msg), &g_CallBackData, sizeof msg);
        FnFromHandle<void(IfaceMsg*)>(g_pCallBack)(&msg);
    }
}

void InterfaceInputAnimator_SetCounter(s32 which, f32 value)
{
    if (which == ANIMATOR_LR)
        g_LR_Counter = value;
    else if (which == ANIMATOR_UD)
        g_UD_Counter = value;
}

void InterfaceInputAnimator_Count(s32 which, s32 direction, f32 limit)
{
    if (which == ANIMATOR_LR) {
        g_LR_Direction = direction;
        g_LR_Max_Min = limit;
    } else if (which == ANIMATOR_UD) {
        g_UD_Direction = direction;
        g_UD_Max_Min = limit;
    }
}

f32 InterfaceInputAnimator_GetLRCounter() { return g_LR_Counter; }

void InterfaceInputAnimator_SetCallBack(IfaceCallback callBack, const IfaceMsg* data)
{
    g_pCallBack = FnHandle(callBack);
    if (callBack && data)
        std::memmove(&g_CallBackData, data, sizeof g_CallBackData);
}

// ---------------------------------------------------------------------------
// Vehicle selection.

namespace {
constexpr u32 kVehicles = 7;

u32 vehicleSelectIndex;
f32 MAXTIMEINDEX;
f32 minCount = -1.0f;
f32 maxCount = -1.0f;
s8 bReady;
s8 bWaitingForCamera;
s8 bLeftMovement;
s8 bRightMovement;
u16 WaitingButton;
Player* pPlayer;

// The served start place: the world's first of player 1.
TileCar* ServedTile()
{
    for (u32 i = 0; i < World_GetTotalTiles_Car(); i++) {
        TileCar* t = World_GetTileCar(i);
        if (t && t->port == 1)
            return t;
    }
    return nullptr;
}

const char* CarPackName()
{
    const WorldGameData* data = World_GetGameData();
    return data ? World_PackName(data->vehiclePackList) : nullptr;
}

f32 CounterOf(u32 vehicle) { return f32(vehicle) / f32(kVehicles) * MAXTIMEINDEX; }

// A movement is under way until the counter has reached its target.
bool Reached(f32 target) { return target == -1.0f || g_LR_Counter == target; }

// The animator hands the message back every frame until the step can go on.
void Wait(const IfaceMsg* msg) { InterfaceInputAnimator_SetCallBack(IcefallDropShip, msg); }

void Created(IfaceMsg* msg)
{
    g_bRenderWorld = 0;
    GamePlay_SetPaused(1);
    // Sound and this interface keep running while play holds still.
    SoundManager_Pause(0);
    InterfaceManager_PauseInterface(0, msg->index);
    InterfaceManager_SetInfoCallBackRoutine(msg->index, IcefallDropShipInfo);
    InterfaceInputAnimator_Initialize();

    TileCar* tile = ServedTile();
    const Thing* car = tile ? tile->car.get() : nullptr;
    pPlayer = car ? car->player.get() : nullptr;
    if (Camera* camera = pPlayer ? CameraManager_GetCameraFromPlayer(pPlayer) : nullptr) {
        camera->dir = {0.0f, 0.0f, 1.0f, 0.0f};
        camera->up = {0.0f, 1.0f, 0.0f, 0.0f};
        camera->right = {1.0f, 0.0f, 0.0f, 0.0f};
    }
    bReady = bWaitingForCamera = bLeftMovement = bRightMovement = 0;
    minCount = maxCount = -1.0f;
    MAXTIMEINDEX = DropShip_GetLRTime(msg->index);
    DropShip_StartChildInterface(msg->index, -1);

    const u32 vehicle = tile ? tile->vehicle : 0;
    vehicleSelectIndex = vehicle < kVehicles ? vehicle : 0;
    const f32 at = CounterOf(vehicleSelectIndex);
    InterfaceInputAnimator_SetCounter(ANIMATOR_LR, at);
    InterfaceInputAnimator_Count(ANIMATOR_LR, 0, at);

    // The car on show goes: nothing may keep pointing into its pack.
    const char* name = CarPackName();
    const s32 slot = tile && name ? FileStreaming_GetPackID(name, DATAPACK_CAR, vehicle) : -1;
    if (slot < 0)
        return;
    if (DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1)) {
        ThingManager_Invalidate(pack->base.v, pack->base.v + pack->dataSize);
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_CAR);
    }
}

// Ends the present vehicle's child interface; the button itself then pulls
// the camera back and waits for it. True once the camera is back for the
// button (the message is the waited one) and the step may go on.
bool CameraCameBack(IfaceMsg* msg, u16 button)
{
    DropShip_EndChildInterface(msg->index, s32(vehicleSelectIndex + 1));
    if (!DropShip_IsChildInterfaceReady(msg->index)) {
        Wait(msg);
        return false;
    }
    InterfaceInputAnimator_SetCallBack(nullptr, nullptr);
    if (msg->type != DROPSHIP_CAMERA_WAITED) {
        DropShip_PullCameraBack(msg->index);
        bWaitingForCamera = 1;
        WaitingButton = button;
        return false;
    }
    return true;
}

// Left (step -1) and right (step +1) share one shape; each blocks while the
// other direction's movement runs.
void Move(IfaceMsg* msg, s32 step)
{
    const bool left = step < 0;
    if (!bReady || bWaitingForCamera || (left ? bRightMovement : bLeftMovement))
        return;
    if (!Reached(left ? minCount : maxCount))
        return;
    (left ? maxCount : minCount) = -1.0f;
    if (!DropShip_IsChildInterfaceReady(msg->index))
        return;
    if (msg->type == DROPSHIP_MOVE_DONE) {
        DropShip_PullCameraForward(msg->index);
        bWaitingForCamera = 1;
        (left ? bLeftMovement : bRightMovement) = 0;
        InterfaceInputAnimator_SetCallBack(nullptr, nullptr);
        return;
    }
    if (!CameraCameBack(msg, left ? 1 : 2))
        return;
    // Past either end the counter runs on through a full turn, so the
    // selection keeps turning the same way.
    f32 target;
    if (left) {
        if (vehicleSelectIndex == 0) {
            InterfaceInputAnimator_SetCounter(ANIMATOR_LR, MAXTIMEINDEX);
            vehicleSelectIndex = kVehicles - 1;
        } else {
            vehicleSelectIndex--;
        }
        target = CounterOf(vehicleSelectIndex);
        InterfaceInputAnimator_Count(ANIMATOR_LR, 1, target);
        minCount = target;
        bLeftMovement = 1;
    } else {
        if (vehicleSelectIndex == kVehicles - 1) {
            vehicleSelectIndex = 0;
            target = MAXTIMEINDEX;
        } else {
            if (vehicleSelectIndex == 0)
                InterfaceInputAnimator_SetCounter(ANIMATOR_LR, 0.0f);
            vehicleSelectIndex++;
            target = CounterOf(vehicleSelectIndex);
        }
        InterfaceInputAnimator_Count(ANIMATOR_LR, 0, target);
        maxCount = target;
        bRightMovement = 1;
    }
    msg->type = DROPSHIP_MOVE_DONE;
    Wait(msg);
}

void CreateChosenCar()
{
    TileCar* tile = ServedTile();
    const char* name = CarPackName();
    if (!tile || !name) {
        Port_Log("dropship: no start place or car pack for vehicle %u", vehicleSelectIndex);
        return;
    }
    const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_CAR, vehicleSelectIndex, 0);
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1) : nullptr;
    void* info = pack ? DataPack_GetScript(pack, vehicleSelectIndex) : nullptr;
    if (!info) {
        Port_Log("dropship: car pack %s %u has no car", name, vehicleSelectIndex);
        return;
    }
    CarAParams p{};
    p.pos = tile->pos;
    p.pos.y += 10.0f;
    p.quat = {0.0f, 0.0f, 0.0f, 1.0f};
    p.info = H32<CarAInfo>::From(static_cast<const CarAInfo*>(info));
    p.player = H32<Player>::From(pPlayer);
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p);
    tile->car = H32<Thing>::From(car);
    if (pPlayer)
        Player_SetThing(pPlayer, car);
    u32 hud[2] = {0, 1};
    ActionHUDChangeMode(hud);
    tile->vehicle = vehicleSelectIndex;
}

void Select(IfaceMsg* msg)
{
    if (!bReady || bWaitingForCamera || !Reached(maxCount) || !Reached(minCount) ||
        !DropShip_IsChildInterfaceReady(msg->index))
        return;
    if (!CameraCameBack(msg, 5))
        return;
    InterfaceInputAnimator_Release();
    CreateChosenCar();
    DropShip_EndInterface(msg->index);
    ParticleManager_Init();
}
} // namespace

void IcefallDropShip(IfaceMsg* msg)
{
    switch (msg->type) {
    case 3:
        Created(msg);
        return;
    case 4:
        bReady = 1;
        DropShip_PullCameraForward(msg->index);
        bWaitingForCamera = 1;
        return;
    case 5:
        g_bRenderWorld = 1;
        GamePlay_SetPaused(0);
        return;
    case 12:
        return;
    default:
        break;
    }
    switch (msg->id) {
    case 1:
        Move(msg, -1);
        break;
    case 2:
        Move(msg, +1);
        break;
    case 5:
        Select(msg);
        break;
    case 8:
        g_bRenderWorld = 0;
        break;
    case 9:
        // The camera is back: the button that waited for it goes on.
        bWaitingForCamera = 0;
        msg->type = DROPSHIP_CAMERA_WAITED;
        msg->id = WaitingButton;
        IcefallDropShip(msg);
        break;
    case 10:
        DropShip_StartChildInterface(msg->index, s32(vehicleSelectIndex + 1));
        bWaitingForCamera = 0;
        break;
    default:
        break;
    }
}

void IcefallDropShipInfo(InterfaceHudInfo* info)
{
    info->roleValue5 = g_LR_Counter;
    info->roleValue6 = g_LR_Counter;
}
