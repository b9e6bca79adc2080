// state_gameplay.cpp -- game state 5: sets a loaded level up (start places
// with their cars and drivers, speakers, lights, moving paths, volumes, views
// and cameras), runs its frames with the pause menu and the demo loop, and
// tears it down once no load is running.
#include <cstdio>
#include <iterator>

#include "components.h"
#include "data_span.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "lights.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "script_values.h"
#include "sdk_os.h"
#include "services.h"
#include "sound_sequence.h"
#include "state.h"
#include "state_gameplay.h"
#include "time_handler.h"
#include "world.h"
#include "trigger.h"

// Turns a loaded level into running play and undoes it again. StateGamePlay_Init registers the
// processes, then builds the grid, then places cars, speakers, lights and movers from the level's
// tiles; views and controls come last because they look up the players those tiles made. The
// heartbeat runs the processes, then the demo countdown or the pause logic, then draws. Leaving is
// a request: a flag and a target state are set, and a later point in the heartbeat acts on them.
// Pausing is shared through g_pauseState, and a resume can arrive through g_gamePlayCallback, read
// at the end of a frame.
u8 g_bExitStateGamePlay;
s32 g_targetGameState;
s32 g_gamePlayCallback;
s32 g_pauseState;
u8 g_bFreezeWorld;
u8 g_bRenderWorld = 1;
// Saved after the views are prepared and set again at the top of the next heartbeat, so the
// processes of a frame see the camera position of the frame before.
Vector4 g_lastCamPos;
// Counts down in milliseconds. The two switch times below are marks on the same falling scale, so
// a switch is due once the counter drops below its mark.
u32 g_DemoModeCounter;
u32 g_DemoModeSwitchVehicleTime;
u32 g_DemoModeSwitchCameraTime;
u32 g_DemoModeCurrentPlayer;

namespace {

constexpr s32 CV_ITEM = 204;
// Holds 0 when no controller is out, otherwise the device number plus one.
constexpr s32 CV_PULLED_CONTROLLER = 212;
// Also stored plus one: device 2 is kept as 3 and read back as 2, while a cleared variable reads
// back as -1.
constexpr s32 CV_PAUSE_INPUT = 213;
constexpr s32 CV_PAUSE_ENABLED = 411;
constexpr s32 GAMEPLAY_RESUME = 3;
constexpr s32 KEY_START = 0;
constexpr s32 DEMO_END_KEYS = 20;
constexpr u32 DEMO_TIME_WITHOUT_MCP = 60;
constexpr u32 DEMO_VEHICLE_PERIOD = 8000;
constexpr u32 DEMO_CAMERA_PERIOD = 10000;
// Given to the pause interface while a controller is out. It differs from -1, which is what a
// cleared CV_PAUSE_INPUT gives.
constexpr s32 INPUT_NONE = -2;
constexpr f32 START_LIFT = 10.0f;
constexpr f32 GRID_DEFAULT_HALF = 500.0f;

// All bits set means that no pause interface is held, so a create result of -1 reads the same way.
u32 pauseInterfaceID = u32(-1);
// Latch for one controller pull: it stops PauseLogic from opening the menu again on each frame the
// controller stays out.
s8 bControllerRemoved;
// Neither is reset between levels: the demo's camera choice and the computer
// drivers' numbers keep counting for the program's life.
s32 cameraIndex;
s32 countAI;

// A null function means the process has no such phase. Rows are registered in table order.
struct PlayProcess {
    const char* name;
    ProcessFn init;
    ProcessFn update;
    ProcessFn render;
    u32 flags;
};

// PROCESS_ACTIVE marks what keeps running while play is paused.
const PlayProcess kPlayProcesses[] = {
    {"TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, PROCESS_ACTIVE},
    {"ForceFeedback", ForceFeedback_Init, ForceFeedback_Heartbeat, nullptr, PROCESS_ACTIVE},
    {"Input", Input_Init, Input_Heartbeat, nullptr, PROCESS_ACTIVE},
    {"Player", PlayerManager_Init, PlayerManager_Heartbeat, PlayerManager_Render_DEBUG, 0},
    {"Interface", InterfaceManager_Init, InterfaceManager_Heartbeat, InterfaceManager_Render, PROCESS_ACTIVE},
    {"ThingManager", ThingManager_VORDA_Init, ThingManager_VORDA_Heartbeat, ThingManager_VORDA_Render, PROCESS_ACTIVE},
    {"World", nullptr, FileStreaming_HeartBeatItems, World_Render, 0},
    {"Particle", ParticleManager_Init, ParticleManager_Heartbeat, ParticleManager_Render, 0},
    {"Trail", Trail_Init, Trail_Heartbeat, Trail_Render, 0},
    {"Light", LightHolder_Init, LightHolder_Heartbeat, LightHolder_Render, 0},
    {"Flash", FlashHolder_Init, FlashHolder_Heartbeat, FlashHolder_Render, 0},
    {"Corona", CoronaHolder_Init, CoronaHolder_Heartbeat, CoronaHolder_Render, 0},
    {"Shader", nullptr, ShaderHolder_Heartbeat, nullptr, 0},
    {"Line", LineManager_Init, LineManager_Heartbeat, LineManager_Render, 0},
    {"SoundManager", nullptr, SoundManager_Heartbeat, nullptr, PROCESS_ACTIVE},
    {"LensFlare", LensFlare_Init, nullptr, LensFlare_Render, 0},
    {"Game Rules", GameRules_Init, GameRules_HeartBeat, nullptr, 0},
    {"Triggers", nullptr, Trigger_Heartbeat, nullptr, PROCESS_ACTIVE},
    {"Actions", nullptr, Action_Heartbeat, nullptr, 0},
    {"Timers", nullptr, TimerManager_Heartbeat, nullptr, 0},
    {"VertexColorSeq", nullptr, VertexColorSeqManager_Heartbeat, nullptr, 0},
    {"BulletHoles", BulletHole_Init, BulletHole_Heartbeat, BulletHole_Render, 0},
    {"Timer", nullptr, Timer_Heartbeat, nullptr, 0},
    {"Lid Handler", LidHandler_InitProcess, LidHandler_Heartbeat, nullptr, PROCESS_ACTIVE},
};
// Adding or dropping a row stops the build until this count is changed with it.
static_assert(std::size(kPlayProcesses) == 24);

u32 CodeVariable(s32 number, u32 argument = 0) { return GameSettings_GetCodeVariable(number, argument); }

// ---------------------------------------------------------------------------
// Level set-up.

void SetUpGrid()
{
    const World* world = g_worldData.world.get();
    const WorldCollision* collision = world ? world->collision.get() : nullptr;
    Vector4 min{-GRID_DEFAULT_HALF, -GRID_DEFAULT_HALF, -GRID_DEFAULT_HALF, 0.0f};
    Vector4 max{GRID_DEFAULT_HALF, GRID_DEFAULT_HALF, GRID_DEFAULT_HALF, 0.0f};
    if (collision) {
        min = collision->min;
        max = collision->max;
    } else {
        // A failed world load must not take play down with it.
        Port_Log("play: %s; the collision grid covers -500 to 500", world ? "the world has no collision record"
                                                                          : "no world is loaded");
    }
    Grid_Init(&min, &max, 16, 16);
    // Without a world this gets handle 0, just as the grid above falls back to its default bounds.
    NavHolder_Init(world ? world->nav.v : 0);
    if (const WorldGameData* data = World_GetGameData()) {
        LightHolder_SetTexture(u16(data->lightTexture & 0xFFFF));
        InterfaceManager_SetRadarBlip(u16(data->radarBlip & 0xFFFF));
    }
}

// Pass only cars: the pointer is reinterpreted as a CarA to reach its slave list, and nothing here
// checks the type.
Thing* CarRack(Thing* car)
{
    return car ? ThingManagerList_GetByType(&reinterpret_cast<CarA*>(car)->motionState.slaves, THING_RACK) : nullptr;
}

// The rack is emptied first, so the car ends up with this item alone. A car without a rack is left
// as it is.
void GiveItem(Thing* car, ItemRecord* item, s32 ammo)
{
    Thing* rack = CarRack(car);
    if (!rack)
        return;
    WildCardRack_JettisonAll(rack);
    WildCardRack_Add(rack, item, ammo);
}

// An item without a weapon record counts as 0 rounds. The item itself must not be null.
s32 WeaponAmmo(const ItemRecord* item)
{
    const WeaponInfo* weapon = item->weapon.get();
    return weapon ? weapon->ammo : 0;
}

// Ties tile, car and player together by handles. If no car can be made, the tile's handle is
// cleared so that it can't point at an earlier car, yet the player still remembers the tile.
Thing* CreateCar(TileCar* tile, Player* player, CarAParams* params)
{
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, params);
    tile->car.v = car ? Port_PtrToHandle(car) : 0;
    if (car) {
        Player_SetThing(player, car);
        car->trigger = Port_PtrToHandle(tile);
    }
    player->tileCar = Port_PtrToHandle(tile);
    return car;
}

// Goes through the same handler as a vehicle mode action, with a three-word record built by hand.
// The record lives on the stack and is gone after the call.
void ApplyTileMode(TileCar* tile)
{
    u32 action[3] = {tile->mode, 1, Port_PtrToHandle(tile)};
    ActionVehicleChangeMode(action);
}

// The item a person chose before the race replaces what the car starts with.
void GiveChosenItem(Thing* car, s32 item)
{
    // The rule may itself answer -1, which is why the test for no item comes after it and not
    // before.
    if (item != -1)
        item = s32(GameSettings_ItemRule(u32(item)));
    if (item == -1 || !car)
        return;
    const WorldGameData* data = World_GetGameData();
    const char* packName = data ? World_PackName(data->itemPack) : nullptr;
    if (!packName)
        return;
    const s32 slot = FileStreaming_LoadDataPack(packName, DATAPACK_ITEM, u32(item), 0);
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_ITEM, 1) : nullptr;
    auto* record = static_cast<ItemRecord*>(DataPack_GetScript(pack, u32(item)));
    // Only the low 16 bits of the ammo are passed on, so -1 would go in as 65535. PlaceComputer
    // passes the number whole.
    if (record)
        GiveItem(car, record, WeaponAmmo(record) & 0xFFFF);
}

/** A person's start place; answers whether a player was made. */
bool PlacePerson(TileCar* tile, s32 port, CarAParams* params, u32* localPorts)
{
    // The choice is kept per port, and -1 means that none was made; the mapping below must not see
    // that value.
    s32 item = s32(CodeVariable(CV_ITEM, u32(port)));
    if (item != -1)
        item = Port_ContentItemPack(item);
    Player* player = PlayerManager_NewHumanPlayer();
    if (!player)
        return false;
    char name[12];
    // Twelve bytes hold "Player ", four characters of number and the end mark; snprintf cuts off
    // anything longer.
    snprintf(name, sizeof name, "Player %d", port);
    Player_SetName(player, port, name);
    Port_OnlineSetupPlayer(player, tile);
    // Remote players get no bit, since they need no view here. The range test keeps the shift
    // within 32 bits. Local ports 0 and 2 together give 5.
    if (!Port_OnlineIsRemote(player) && port >= 0 && port < 32)
        *localPorts |= 1u << port;
    Thing* car = CreateCar(tile, player, params);
    // Must follow CreateCar, because the item goes into a rack found among the car's slaves.
    GiveChosenItem(car, item);
    return true;
}

// Prefers the tile's own script for the difficulty, then the car's script for it, and last
// whatever script the car has. Answers 0 if there is none at all.
u32 ChooseAIScript(const TileCar* tile, const CarAInfo* info)
{
    const s32 d = GameSettings_GetDifficulty();
    u32 script = 0;
    // A difficulty outside 0 to 3 would index past the four scripts, so it goes straight to the
    // fallback.
    if (d >= 0 && d <= 3) {
        script = tile->scripts[d].v;
        if (!script && info->aiScripts[0])
            script = info->aiScripts[d].v;
    }
    // Example: at difficulty 2 the tile has no script and the car has only entries 0 and 3. Entry
    // 2 is empty, so the search below runs and settles on entry 0, the first one that is set.
    if (!script) {
        script = info->aiScripts[3].v;
        for (H32<AICarScript> s : info->aiScripts)
            if (s) {
                script = s.v;
                break;
            }
    }
    return script;
}

/** A computer-driven start place; answers whether a player was made. */
bool PlaceComputer(TileCar* tile, const CarAInfo* info, CarAParams* params)
{
    Player* player = TileCar_NewAIPlayer(tile, ChooseAIScript(tile, info));
    if (!player)
        return false;
    player->aiScripts = tile->info.v;
    char name[16];
    // The number is used up only once a player exists, so a failed place leaves no gap in the
    // names.
    snprintf(name, sizeof name, "AI %d", countAI++);
    // Port -1 marks a driver without a controller port.
    Player_SetName(player, -1, name);
    Thing* car = CreateCar(tile, player, params);
    // This item comes from the level's tile and not from a code variable, so no item rule is
    // applied to it.
    if (ItemRecord* item = tile->item.get(); item && car)
        GiveItem(car, item, WeaponAmmo(item));
    return true;
}

/** Every start place gets its car and driver; answers the ports of local players, a bit each. */
u32 PlaceStartTiles(bool demo)
{
    const s32 humanPorts = Port_OnlineHumanPorts();
    u32 localPorts = 0;
    // The walk ends at the first index for which no tile is answered; the other placing loops work
    // the same way.
    for (u32 i = 0; TileCar* tile = World_GetTileCar(i); i++) {
        const CarAInfo* info = tile->info.get();
        const s32 port = Port_OnlineTilePort(tile);
        // The limit itself still belongs to a person: with 4 human ports, port 4 is a person's
        // place and port 5 a computer's.
        const bool computer = port > humanPorts;
        // A dynamic computer car waits for the level's scripts to spawn it.
        if (!info || (computer && tile->dynamic && !tile->spawned))
            continue;
        CarAParams params{};
        params.pos = tile->pos;
        // The car starts 10 units above the place recorded in the tile.
        params.pos.y += START_LIFT;
        Matrix4 m;
        SetOrientation(&m, tile->rotY, tile->rotX, tile->rotZ);
        SubMatrixToQuaternion(&m, &params.quat);
        params.info.v = tile->info.v;
        bool placed;
        if (!computer) {
            tile->dynamic = 0;
            // In the demo a person's place gets a computer driver, so no port bits are set and the
            // answer stays 0.
            placed = demo ? PlaceComputer(tile, info, &params) : PlacePerson(tile, port, &params, &localPorts);
        } else {
            placed = PlaceComputer(tile, info, &params);
        }
        // Comes after the placing, when the tile's car handle has been filled in. It also runs
        // when a player was made but the car was not.
        if (placed)
            ApplyTileMode(tile);
    }
    return localPorts;
}

void PlaceSpeakers()
{
    for (u32 i = 0; TileSpeaker* speaker = World_GetTileSpeaker(i); i++) {
        // A source is created only when the sound record can be reached, so a speaker with a bad
        // reference takes up no source.
        if (const TileSpeakerSound* sound = World_Table<const TileSpeakerSound>(speaker->sound, 1)) {
            const u32 source = SoundManager_CreateSource(1);
            SoundSource_Set(source, 8, &sound->sound);
            SoundSource_Set(source, 5, &speaker->pos);
            // Range and volume are set only for type 0; pitch is set for every type. All of it
            // goes in before the source is played.
            if (sound->type == 0) {
                if (const f32* range = World_Table<const f32>(sound->range, 2)) {
                    SoundSource_Set(source, 2, &range[0]);
                    SoundSource_Set(source, 3, &range[1]);
                }
                SoundSource_Set(source, 0, &sound->volume);
            }
            SoundSource_Set(source, 1, &sound->pitch);
            SoundSource_Play(source);
        }
        // Independent of the sound above: a speaker may have a sound, a sequence, both or neither.
        if (DataSpan_Word<SoundSeqInfo>(speaker, speaker->soundSeq)) {
            SoundSeqParams params{};
            params.pos = speaker->pos;
            params.seq = speaker->soundSeq;
            params.flag = 0;
            ThingManager_VORDA_CreateThing(THING_SOUNDSEQ, &params);
        }
    }
}

void PlaceLights()
{
    for (u32 i = 0; TileLight* light = World_GetTileLight(i); i++)
        if (DataSpan_Word<LightHolderDef>(light, light->desc))
            LightHolder_Add(light->desc.v, &light->pos, nullptr);
}

void PlacePaths()
{
    for (u32 i = 0; TilePath* path = World_GetTilePath(i); i++) {
        // A disabled path gets no mover, and its thing handle is left untouched.
        if (!path->enabled)
            continue;
        DestructibleParams params{};
        params.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        // A record word that names nothing makes a mover without a record.
        params.record.v = DataSpan_Word<ThingRecord>(path, path->record) ? path->record.v : 0;
        params.drawDist = path->hasDrawDist ? path->drawDist : 0.0f;
        params.moveType = DESTRUCTIBLE_MOVER;
        params.speed = path->speed;
        params.anim.v = path->anim;
        Thing* thing = ThingManager_VORDA_CreateThing(THING_PHYSICAL, &params);
        // Path and mover refer to each other, and a failed creation clears the path's handle.
        path->thing.v = thing ? Port_PtrToHandle(thing) : 0;
        if (thing)
            thing->trigger = Port_PtrToHandle(path);
    }
}

void ApplyVolumes()
{
    for (u32 i = 0; WorldVolume* volume = World_GetVolume(i); i++) {
        // Disabled volumes go through the handler too, so that the off state is applied as well as
        // the on state.
        u32 action[3] = {volume->enabled, 1, Port_PtrToHandle(volume)};
        ActionAirboxChangeMode(action);
    }
}

// Counts other than 2, 3 and 4 leave the current view layout alone.
void SetSplit(u32 players)
{
    switch (players) {
    case 2: ViewManager_SetTwoPlayerHorizontal(); break;
    case 3: ViewManager_SetThreePlayer(); break;
    case 4: ViewManager_SetFourPlayer(); break;
    default: break;
    }
}

void ShowOnView(Camera* camera, s32 view)
{
    ViewManager_SetCamera(camera, view);
    ViewManager_EnableView(view, 1);
}

void SetUpDemoViews()
{
    Player* players[4];
    u32 count = 0;
    for (u32 i = 0; TileCar* tile = World_GetTileCar(i); i++) {
        // Takes only the places at ports up to 4 that really have a car; after that at most four
        // players are kept.
        if (!tile->info || Port_OnlineTilePort(tile) > 4 || !tile->car)
            continue;
        const Thing* car = tile->car.get();
        Player* player = car->player.get();
        if (player && count < std::size(players))
            players[count++] = player;
    }
    SetSplit(count);
    for (u32 n = 0; n < count; n++) {
        Camera* camera = CameraManager_GetNewCamera();
        players[n]->view = s32(n) + 1;
        Camera_SetPlayer(camera, players[n]);
        // A lone view 1 stays full screen: view 0 already shows the first camera.
        if (n >= 1 || count > 1)
            ShowOnView(camera, s32(n) + 1);
    }
    // A second loop, so each interface is refreshed only when all players have their view numbers
    // and cameras.
    for (u32 n = 0; n < count; n++)
        Player_RefreshInterface(players[n]);

    const MCP* mcp = GameSettings_GetMCP();
    const MCPDemo* demo = mcp ? FileStreaming_PackTable(mcp->demo) : nullptr;
    const u32 t = demo ? demo->time : DEMO_TIME_WITHOUT_MCP;
    // Plain unsigned subtraction: a short demo switches on its first frame.
    g_DemoModeCounter = t;
    // With a time of 60000 the camera mark is 50000 and the vehicle mark 52000, so the switches
    // come after about 10 and 8 seconds. With 5000 the camera mark wraps to 4294962296, which the
    // counter is below at once.
    g_DemoModeSwitchCameraTime = t - DEMO_CAMERA_PERIOD;
    g_DemoModeSwitchVehicleTime = t - DEMO_VEHICLE_PERIOD;
}

void SetUpViews(u32 localPorts)
{
    // Views are numbered without gaps in port order: local ports 0 and 2 get views 1 and 2. Zero
    // stands for a port without a view.
    s32 viewOfPort[32] = {};
    s32 next = 1;
    for (u32 port = 0; port < 32; port++)
        if (localPorts & (1u << port))
            viewOfPort[port] = next++;
    // Counts remote players too, which is why the split is chosen from this number only when not
    // online.
    u32 humans = 0;
    while (PlayerManager_GetHumanPlayerByIndex(humans))
        humans++;
    const bool online = Port_OnlineActive() != 0;
    if (!online)
        SetSplit(humans);
    for (u32 i = 0; Player* player = PlayerManager_GetHumanPlayerByIndex(i); i++) {
        if (Port_OnlineIsRemote(player))
            continue;
        Camera* camera = CameraManager_GetNewCamera();
        player->view = player->port >= 0 && player->port < 32 ? viewOfPort[player->port] : 0;
        Camera_SetPlayer(camera, player);
        const s32 view = player->view;
        // A lone player's view 1 is not switched on, and online it is never switched on here.
        // Views 2 to 4 are shown in either case.
        if ((view == 1 && humans > 1 && !online) || (view >= 2 && view <= 4))
            ShowOnView(camera, view);
    }
}

// ---------------------------------------------------------------------------
// Frames.

u32 Later(u32 period) { return g_DemoModeCounter > period ? g_DemoModeCounter - period : 0; }

void DemoModeFrame()
{
    // A negative frame time counts as zero; cast to unsigned it would end the demo at once.
    const u32 dt = g_iDeltaTimeMS > 0 ? u32(g_iDeltaTimeMS) : 0;
    g_DemoModeCounter = g_DemoModeCounter > dt ? g_DemoModeCounter - dt : 0;

    // Moves on to another car only while a single camera is active; in a split demo each view
    // keeps its player.
    if (g_DemoModeCounter < g_DemoModeSwitchVehicleTime && CameraManager_GetActiveCameras() == 1) {
        // The next mark lies 8000 below the present counter. Near the end it becomes 0, which the
        // counter can't drop below, so no further switch happens.
        g_DemoModeSwitchVehicleTime = Later(DEMO_VEHICLE_PERIOD);
        if (++g_DemoModeCurrentPlayer >= PlayerManager_PlayerCount())
            g_DemoModeCurrentPlayer = 0;
        Camera* camera = CameraManager_GetCameraByIndex(0);
        Player* next = PlayerManager_GetPlayerByIndex(g_DemoModeCurrentPlayer);
        if (camera && next) {
            // The outgoing player's interface is released before the camera moves on, and its
            // index is set to -1 so that it isn't released twice.
            if (Player* shown = camera->player.get(); shown && shown->interfaceIndex != -1) {
                InterfaceManager_ReleaseInterface(shown->interfaceIndex);
                shown->interfaceIndex = -1;
            }
            Camera_SetPlayer(camera, next);
        }
    }

    if (g_DemoModeCounter < g_DemoModeSwitchCameraTime) {
        g_DemoModeSwitchCameraTime = Later(DEMO_CAMERA_PERIOD);
        // The running number goes up for each player, so players get different camera indices and
        // every switch gives them new ones.
        for (u32 i = 0; Player* player = PlayerManager_GetPlayerByIndex(i); i++)
            player->cameraIndex = cameraIndex++;
    }

    bool key = false;
    for (s32 k = 0; k < DEMO_END_KEYS && !key; k++)
        key = Input_KeyPress(-1, k) != 0;
    // Once the counter is 0 it stays there, so the request is repeated until the state really
    // changes.
    if (g_DemoModeCounter == 0 || key)
        ExitStateGamePlay(STATE_GAME_MANAGER);
}

void SetPauseInput(s32 input)
{
    if (pauseInterfaceID != u32(-1))
        InterfaceManager_SetInput(s32(pauseInterfaceID), input);
}

// The ID has to be stored before the input is set, since SetPauseInput does nothing without one.
// The device is remembered for later frames to hand the menu back.
void OpenPauseInterface(void* script, s32 input)
{
    pauseInterfaceID = u32(InterfaceManager_Create(script, nullptr, GamePlay_Interface));
    SetPauseInput(input);
    GameSettings_SetCodeVariable(CV_PAUSE_INPUT, 0, u32(input + 1));
}

// Ends a controller pull: the latch is cleared, and an open menu goes back to the device
// remembered when it was opened.
void NoPauseRequest()
{
    bControllerRemoved = 0;
    if (g_pauseState)
        SetPauseInput(s32(CodeVariable(CV_PAUSE_INPUT)) - 1);
}

void PauseLogic()
{
    // The first local player in index order who presses start wins; remote players can't open this
    // menu.
    s32 startDevice = -1;
    for (u32 i = 0; Player* player = PlayerManager_GetHumanPlayerByIndex(i); i++)
        if (!Port_OnlineIsRemote(player) && Input_KeyPress(player->device, KEY_START)) {
            startDevice = player->device;
            break;
        }
    const s32 pulled = s32(CodeVariable(CV_PULLED_CONTROLLER));

    s32 input;
    bool byRemoval;
    if (g_StopInput) {
        // The disc-message screen holds the game: only a pulled controller says whose it is.
        byRemoval = pulled != 0;
        // Start presses don't count in this case. A pulled value of 2 means device 1, and without
        // a pull device 0 is used.
        input = byRemoval ? pulled - 1 : 0;
    } else if (pulled) {
        // A pulled controller comes before a start press made in the same frame.
        input = pulled - 1;
        byRemoval = true;
    } else if (startDevice >= 0) {
        input = startDevice;
        byRemoval = false;
    } else {
        NoPauseRequest();
        return;
    }

    // With pausing switched off nothing opens. A start press counts as no request, while a pull
    // still takes the input away from a menu that is already open.
    if (!CodeVariable(CV_PAUSE_ENABLED)) {
        if (!byRemoval)
            NoPauseRequest();
        else if (g_pauseState)
            SetPauseInput(INPUT_NONE);
        return;
    }

    const WorldGameData* data = World_GetGameData();
    // Stays null if the level names no pause interface, and then neither branch below opens a
    // menu.
    void* script = data ? World_Table<u8>(data->pauseInterface, 1) : nullptr;
    if (Port_OnlineActive()) {
        // Online the menu opens over a running game.
        if (!Port_OnlineMenuOpen() && !Port_OnlineHolding() && script) {
            // GamePlay_SetPaused is not called on this path, so g_pauseState doesn't change.
            Port_OnlineSetMenuOpen(1);
            OpenPauseInterface(script, input);
        }
    } else {
        if (!g_pauseState && script) {
            // Pause first, then open: the call pauses the interfaces that exist, and the menu must
            // not be among them.
            GamePlay_SetPaused(1);
            bControllerRemoved = byRemoval ? 1 : 0;
            OpenPauseInterface(script, input);
        } else if (g_pauseState && script && byRemoval && !bControllerRemoved) {
            // Once per pull: the menu comes back for whoever is left to answer it.
            const s32 remembered = s32(CodeVariable(CV_PAUSE_INPUT));
            bControllerRemoved = 1;
            // Has to run before the new menu is created, or the new one could be released with the
            // rest.
            InterfaceManager_ReleaseAllUnpausedInterfaces();
            OpenPauseInterface(script, remembered - 1);
        }
        Wheel_PlayAllAirborne();
    }
    // Overrides the input just given to a menu opened by a pull: it listens to nobody until the
    // controller is back, while the code variable still holds the device to return it to.
    if (g_pauseState)
        SetPauseInput(byRemoval ? INPUT_NONE : s32(CodeVariable(CV_PAUSE_INPUT)) - 1);
}

} // namespace

// Only records the request. If it is called again before the heartbeat acts, the last state given
// wins.
void ExitStateGamePlay(s32 state)
{
    g_targetGameState = state;
    g_bExitStateGamePlay = 1;
}

// Any non-zero value pauses. The menu isn't touched here; whoever opened it must also release it.
void GamePlay_SetPaused(s32 paused)
{
    g_pauseState = paused ? 1 : 0;
    CameraManager_Pause(g_pauseState);
    SoundManager_Pause(g_pauseState);
    Input_ForceFeedbackPause(g_pauseState);
    InterfaceManager_PauseAllInterface(g_pauseState);
    // An online session that holds play keeps the world still after a resume.
    g_bFreezeWorld = paused ? 1 : u8(Port_OnlineHolding() != 0);
}

// Word 7 pauses and word 8 resumes; other values do nothing, and the answer is 1 in every case.
s32 ActionPauseGame(s32* data)
{
    if (data[0] == 7) {
        GamePlay_SetPaused(1);
    } else if (data[0] == 8) {
        // Drops a pending resume, so the heartbeat won't carry out a second one.
        g_gamePlayCallback = 0;
        GamePlay_SetPaused(0);
        // Applies the controller settings as they stand now, including changes made during the
        // pause.
        SetPlayerControls();
    }
    return 1;
}

void SetPlayerControls()
{
    const MCP* mcp = GameSettings_GetMCP();
    const bool online = Port_OnlineActive() != 0;
    for (u32 i = 0; Player* player = PlayerManager_GetHumanPlayerByIndex(i); i++) {
        // Settings are looked up by controller port, which in an online session may differ from
        // the player's place in the race.
        const s32 port = online ? Port_OnlineControllerPort(player) : player->port;
        ControllerSettings* settings = GameSettings_GetControllerSettings(port);
        if (!settings)
            continue;
        if (mcp && mcp->numBindings > 0) {
            // An index past the last binding set is put back to 0 in the stored settings
            // themselves, not just for this call.
            if (settings->configuration >= mcp->numBindings)
                settings->configuration = 0;
            // bindings -> binding set -> its first ControlBinding, whose third word is the key binding.
            const u32* sets = FileStreaming_PackTable<const u32>(mcp->bindings, mcp->numBindings);
            // Each link of the chain may fail to resolve; the player then keeps the binding
            // already in place.
            const u32* set = sets ? FileStreaming_PackTable<const u32>(sets[settings->configuration]) : nullptr;
            const u32* first = set ? FileStreaming_PackTable<const u32>(set[0], 3) : nullptr;
            if (const KeyBinding* keys = first ? FileStreaming_PackTable<const KeyBinding>(first[2]) : nullptr)
                PlayerHuman_SetControlBinding(player, keys);
        } else {
            PlayerHuman_SetDefaultControls(player, settings->configuration);
        }
        Input_SetForceFeedbackActive(player->device, settings->forceFeedback);
    }
}

s32 StateGamePlay_Init(s32)
{
    g_bExitStateGamePlay = 0;
    g_gamePlayCallback = 0;
    g_DemoModeCurrentPlayer = 0;

    Port_OnlineLevelLoading();
    Geometry_Init(1);
    PlayerManager_Create();
    Gfx_SetEnviroMapMode(1);
    CameraManager_Init();
    ViewManager_Init();
    ShowStats_Init();
    ProcessManager_Init();
    for (const PlayProcess& p : kPlayProcesses)
        ProcessManager_Add(p.name, p.init, p.update, p.render, p.flags);

    Gfx_StateTextureBlendMode(2);
    Gfx_SetProjectionMatrix(90.0f);
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    g_pauseState = 0;

    VertexColorSeqManager_Init();
    VolumeManager_Initialize();
    LightManager_Initialize();
    SetUpGrid();

    GameSettings_RestoreGameData();
    ThingManager_VORDA_CreateThing(THING_LOOKER, nullptr);
    const bool demo = GameSettings_DemoMode();
    // Needs the grid and the registered processes, and must run before the views and controls,
    // which only find players that exist by then.
    const u32 localPorts = PlaceStartTiles(demo);
    PlaceSpeakers();
    PlaceLights();
    PlacePaths();
    ApplyVolumes();
    if (demo)
        SetUpDemoViews();
    else
        SetUpViews(localPorts);

    World_InitTeleporters();
    SetPlayerControls();
    GameSettings_RestorePlayerStats();
    Port_OnlineLevelStarted();
    return 1;
}

s32 StateGamePlay_Heartbeat()
{
    ShowStats_StartFrame();
    Gfx_SetCameraMatrix(&g_lastCamPos, nullptr, nullptr, nullptr);
    // A pause and an online hold both pass 1, so the world can stand still without g_pauseState
    // being set.
    ProcessManager_Heartbeat(g_pauseState ? 1 : (Port_OnlineHolding() != 0 ? 1 : 0));
    ViewManager_PrepForRender();
    Gfx_GetCameraPosition(&g_lastCamPos);

    if (GameSettings_DemoMode())
        DemoModeFrame();
    else
        PauseLogic();

    ShowStats_BeginScene();
    ProcessManager_Render(g_bRenderWorld);
    if (g_pauseState)
        Gfx_ScreenOverlay(0, 0);
    ShowStats_EndScene();

    // A load on the loading thread may still point into the level: leave only once it is done.
    if (g_bExitStateGamePlay && !IsLoadingThreadRunning())
        StateManager_QueueChange(g_targetGameState);

    // Handled after drawing, so the frame in which the resume arrives is still shown as paused.
    if (g_gamePlayCallback == GAMEPLAY_RESUME) {
        g_gamePlayCallback = 0;
        GamePlay_SetPaused(0);
        if (pauseInterfaceID != u32(-1)) {
            InterfaceManager_ReleaseInterface(s32(pauseInterfaceID));
            pauseInterfaceID = u32(-1);
        }
        // Zero means that no device is remembered.
        GameSettings_SetCodeVariable(CV_PAUSE_INPUT, 0, 0);
        Port_OnlineSetMenuOpen(0);
    }
    return 1;
}

s32 StateGamePlay_Shutdown(s32)
{
    // Quitting from the pause menu: the cameras, sound and force feedback the
    // pause stopped would otherwise stay stopped in the states that follow.
    if (g_pauseState)
        GamePlay_SetPaused(0);
    // Stays paused for the whole teardown and is released again just before the world is unloaded.
    Trigger_PauseTACSystem(1);
    // The loading thread runs its whole load under the giant lock; it only
    // gets to finish while this thread gives the lock up.
    while (IsLoadingThreadRunning())
        Port_Yield();

    g_iTimeShift = 0;
    for (int i = 0; i < 2; i++) {
        Gfx_BeginScene();
        Gfx_EndScene();
        Gfx_FlipBuffers();
    }

    NavHolder_Release();
    CameraManager_ReleaseAllEmitters();
    ThingManager_VORDA_Release();
    MatrixCache_Init();
    Grid_Release();
    DestroyMusic();
    SongManager_StopBKSong();
    MovieManager_Destroy();
    ShowStats_Release();
    PlayerManager_Release();

    Trigger_PauseTACSystem(0);
    // Comes after things and players are released, because cars, movers and players hold handles
    // to the level's tiles.
    World_Unload();
    ViewManager_SetSinglePlayer();

    // Pausing is allowed again for the next level, even if this one had switched it off.
    GameSettings_SetCodeVariable(CV_PAUSE_ENABLED, 0, 1);
    // Needed even after the resume above, which leaves the world frozen while an online session
    // holds play.
    g_bFreezeWorld = 0;
    Gfx_ClearScreen();
    return 1;
}
