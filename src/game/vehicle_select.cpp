// vehicle_select.cpp -- the owner of the car and item selection screens: it
// streams the chosen car's and item's packs, makes the menu car, links it to
// the screen's objects and holds it still, and feeds the screen its stats.
#include <cstring>

#include "camera.h"
#include "component_watch.h"
#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "gfx.h"
#include "input.h"
#include "interface_manager.h"
#include "particles.h"
#include "player.h"
#include "services.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "vehicle_select.h"
#include "world.h"

// Drives the car and item selection screens from messages: GSI_VehicleItemSelection finds the
// record whose iface matches the message's index and passes it to one handler per message type. A
// created message claims a free record for the car screen, or moves the one record in use over to
// the item screen. Choice messages then load packs, make the car and fill its rack over several
// calls, because a call that finds the loading thread running gives up early. lockedID is shared
// by the records, so one screen at a time owns a load. Release undoes the car, the wheel lengths,
// the packs and the world's grid, as far as the two release flags allow.
VehicleInterfaceData g_vehicleInterfaceData[VEHICLE_IFACE_RECORDS];

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr s32 kMsgEvent = 0, kMsgCreated = 3, kMsgReleased = 5, kMsgFrame = 12, kMsgCar = 13, kMsgItem = 14,
              kMsgChange = 15;
constexpr s32 kFireDemo = 100;
constexpr s32 kHeld = 11;
constexpr u16 kVehicleScreen = 2, kItemScreen = 3, kKeepPacksScreen = 8;
constexpr s32 kCodeCar = 203;
constexpr u32 kShareId = 1, kCarsShareId = 2, kItemsShareId = 3;
constexpr u32 kMenuCarFlags = 0x60200;
constexpr f32 kMenuRestLength = 0.3f;
constexpr s32 kRackPool = 8;

// Holds the iface of the record whose load or car making is in progress, else kNone. Car and item
// choices back off while another record holds it, and the fire demo waits until it is free.
u32 lockedID = kNone;
// ScreenChange clears these to carry the car or the packs over to the next screen, Released reads
// them, and Created sets them back.
s8 bReleaseThings = 1, bReleaseAllPacks = 1;
u32 s_pColGrid;
// Kept apart from the saved word, so a saved grid of 0 still counts as taken.
bool s_gridTaken;

// Both 0xFF from ObjectId and kNone in a cleared record fail this test, so either one means no
// object.
bool HasObject(u32 id) { return id < 0xFF; }

VehicleInterfaceData* RecordOf(s32 slot)
{
    // A slot of -1 becomes 0xFFFFFFFF, which equals kNone, so RecordOf(-1) finds the first free
    // record.
    for (VehicleInterfaceData& r : g_vehicleInterfaceData)
        if (r.iface == u32(slot))
            return &r;
    return nullptr;
}

CarA* CarOf(const VehicleInterfaceData& r, u32 k) { return r.cars[k] ? Port_Resolve<CarA>(r.cars[k]) : nullptr; }

Thing* RackOf(CarA* car) { return car ? ThingManagerList_GetByType(&car->motionState.slaves, kRackPool) : nullptr; }

World* LoadedWorld() { return g_worldData.world.get(); }

const char* McpName(u32 MCP::*field)
{
    const MCP* mcp = GameSettings_GetMCP();
    return mcp ? FileStreaming_PackName(mcp->*field) : nullptr;
}

void LoadShare(u32 MCP::*field, u32 id)
{
    if (const char* name = McpName(field))
        FileStreaming_LoadDataPack(name, DATAPACK_SHARE, id, 0);
}

// The screen variable named by a message's choice byte; false past the screen's variables.
bool ChoiceVar(const IfaceMsg* msg, u32* var, s32* value)
{
    const Interface* im = InterfaceManager_Slot(msg->index);
    // The choice byte is an index into vars and must be below numVars. On false, neither output is
    // written.
    if (!im || msg->data[0] >= im->numVars)
        return false;
    *var = msg->data[0];
    *value = im->vars[*var];
    return true;
}

// An object id the message names: kept when an object of the screen shows it, else none.
u32 ObjectId(s32 slot, u32 id)
{
    if (!HasObject(id))
        return 0xFF;
    const Interface* im = InterfaceManager_Slot(slot);
    u32 count = 0;
    const InterfaceObject* objs = im ? InterfaceManager_Objects(im, &count) : nullptr;
    for (u32 i = 0; objs && i < count; i++)
        if (const IfaceObjectDef* d = InterfaceManager_ObjectDef(&objs[i]); d && d->linkId == id)
            return id;
    return 0xFF;
}

// The car data of car `car` while its pack is still loaded, else null.
CarAInfo* LoadedCarData(u32 car)
{
    const char* cars = McpName(&MCP::carsPack);
    // The pack is looked up by car number on each call, so a pointer kept from an earlier load can
    // be checked against what is loaded now.
    const s32 slot = cars && car != kNone ? FileStreaming_GetPackID(cars, DATAPACK_CAR, car) : -1;
    DataPack* pack = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 0) : nullptr;
    return pack ? static_cast<CarAInfo*>(DataPack_GetScript(pack, car)) : nullptr;
}

// Puts the wheels' own rest lengths back, when the pack that was shortened is still the loaded one.
void RestoreRestLengths(VehicleInterfaceData& r)
{
    // The kept pointer is compared with the loaded data before it is followed, as its pack may be
    // gone by now. The lookup uses r.packID, so this has to run before packID changes.
    CarAInfo* info = r.shortened && LoadedCarData(r.packID) == r.shortened.get() ? r.shortened.get() : nullptr;
    CarTrailBone* wheels = info && info->numWheels >= r.numWheels ? info->wheels.get() : nullptr;
    for (u32 w = 0; wheels && w < r.numWheels; w++)
        wheels[w].restLength = r.restLengths[w];
    // Clearing both fields makes a second call do nothing.
    r.shortened = {};
    r.numWheels = 0;
}

void ShortenRestLengths(VehicleInterfaceData& r, CarAInfo* info)
{
    // Undo an earlier shortening first. Otherwise a second pass over the same data would save 0.3
    // as the wheel's own length, and an original of, say, 0.5 would be lost.
    RestoreRestLengths(r);
    const CarTrailBone* wheels =
        info->numWheels ? DataSpan_Word<CarTrailBone>(info, info->wheels, info->numWheels) : nullptr;
    if (!wheels)
        return;
    // The write goes into the loaded pack itself, not a copy, which is why the old lengths are
    // saved and later restored.
    CarTrailBone* w = const_cast<CarTrailBone*>(wheels);
    r.shortened = H32<CarAInfo>::From(info);
    r.numWheels = info->numWheels < VEHICLE_MAX_WHEELS ? info->numWheels : VEHICLE_MAX_WHEELS;
    for (u32 i = 0; i < r.numWheels; i++) {
        r.restLengths[i] = w[i].restLength;
        w[i].restLength = kMenuRestLength;
    }
}

void ReleaseCar(VehicleInterfaceData& r, u32 k)
{
    CarA* car = CarOf(r, k);
    if (car) {
        // The rack is emptied while the car that holds it still exists.
        if (Thing* rack = RackOf(car))
            WildCardRack_JettisonAll(rack);
        CarA_Release(&car->base);
    }
    // The handle is cleared even when it no longer resolves. Only car 0 is made by MakeCar, so
    // only k == 0 has wheel lengths to restore.
    r.cars[k] = 0;
    if (k == 0)
        RestoreRestLengths(r);
}

void GiveGridBack()
{
    if (!s_gridTaken)
        return;
    // With no world loaded there is nothing to write to, and the saved word is simply dropped.
    if (World* w = LoadedWorld())
        w->collision.v = s_pColGrid;
    s_pColGrid = 0;
    s_gridTaken = false;
}

void Created(const IfaceMsg* msg)
{
    if (msg->id == kVehicleScreen) {
        for (u32 p = 1; p <= 4; p++)
            GameSettings_SetCodeVariable(kCodeCar, p, kNone);
        // Takes a free record. With none free, the screen gets no record and its later messages
        // are ignored.
        VehicleInterfaceData* r = RecordOf(-1);
        bReleaseAllPacks = 1;
        if (r) {
            Input_Init();
            Player* human = PlayerManager_GetHumanPlayerByIndex(0);
            r->players[0] = r->players[1] = Port_PtrToHandle(human);
            r->iface = u32(msg->index);
            r->active = 1;
            LoadShare(&MCP::sharePack, kShareId);
            LoadShare(&MCP::carsPack, kCarsShareId);
        }
    } else if (msg->id == kItemScreen) {
        VehicleInterfaceData* used = nullptr;
        u32 inUse = 0;
        for (VehicleInterfaceData& r : g_vehicleInterfaceData)
            if (r.iface != kNone) {
                inUse++;
                if (!used)
                    used = &r;
            }
        // The item screen takes over a record only when exactly one is in use, since otherwise it
        // would be unclear whose car to show. Changing iface routes this screen's messages to the
        // same car.
        if (inUse == 1) {
            used->iface = u32(msg->index);
            // Turns off the comparison in ScreenChange, because selection indexes the car screen's
            // variables and not this screen's.
            used->active = 0;
            for (u32 k = 0; k < 2; k++)
                if (HasObject(used->objects[k]))
                    if (CarA* car = CarOf(*used, k))
                        InterfaceManager_LinkThingToObject(msg->index, used->objects[k], &car->base);
            bReleaseAllPacks = bReleaseThings = 1;
            LoadShare(&MCP::itemsPack, kItemsShareId);
        }
    } else {
        return;
    }
    lockedID = kNone;
    if (const ControllerSettings* c = GameSettings_GetControllerSettings(0))
        Input_SetForceFeedbackActive(0, c->forceFeedback);
    // The grid is saved once. Going from the car screen to the item screen runs this twice without
    // a release between, and a second save would overwrite the real word with the emptied one.
    if (World* w = LoadedWorld(); w && !s_gridTaken) {
        s_pColGrid = w->collision.v;
        w->collision = {};
        s_gridTaken = true;
    }
    Gfx_SetCameraMatrix(nullptr, nullptr, nullptr, nullptr);
    Gfx_SetProjectionMatrix(90);
    CameraManager_ResetAllCameras();
    CameraManager_Pause(1);
    if (const MCP* mcp = GameSettings_GetMCP()) {
        Gfx_SetEnvmap(u16(mcp->envmapX), u16(mcp->envmapY), 1, 100, 100);
        Gfx_SetEnviroMapMode(1);
    }
    InterfaceManager_SetInfoCallBackRoutine(msg->index, GSI_VehicleSelectionInfo);
}

void HoldStill(VehicleInterfaceData& r)
{
    for (u32 k = 0; k < 2; k++) {
        CarA* car = CarOf(r, k);
        if (!car)
            continue;
        // locked spares the controls for one frame message. The demo sets buttonFire to 255 and
        // locked to 1; the next frame leaves the button alone and resets locked; the frame after
        // that clears it.
        if (!r.locked)
            if (Player* p = Port_Resolve<Player>(r.players[k]))
                Control_ClearControl(p);
        car->airTime = 0;
        car->gradeOrReverse = 10;
        // Motion is zeroed on every frame message, so whatever the car gained since the last one
        // cannot move it.
        car->base.vel = {};
        car->forceAccum = {};
        car->angularMomentum = {};
        car->localAxis = {};
    }
    r.locked = 0;
}

void FireDemo(VehicleInterfaceData& r)
{
    // Nothing is fired while a load holds lockedID, as the car or item may be about to change.
    for (u32 k = 0; k < 2 && lockedID == kNone; k++) {
        CarA* car = CarOf(r, k);
        WildCardRack* rack = reinterpret_cast<WildCardRack*>(RackOf(car));
        if (!rack)
            continue;
        // Slots are indexed only below 12; a higher cur leaves the ammo as it is.
        if (rack->cur < 12)
            rack->slots[rack->cur].ammo = 10000;
        car->base.health = 10000;
        if (Player* p = Port_Resolve<Player>(r.players[k]))
            p->buttonFire = 255;
    }
    r.locked = 1;
}

void ItemChoice(VehicleInterfaceData& r, const IfaceMsg* msg)
{
    u32 var;
    s32 choice;
    if (!ChoiceVar(msg, &var, &choice) || IsLoadingThreadRunning())
        return;
    s32 p = Port_ContentItemPack(choice);
    // The swapped number is also what itemID stores, so with the cheat on, choice 3 compares 77
    // with 77 on the next message and is not loaded again.
    if (GameSettings_GetGameType() == 0 && p == 3 && GameSettings_IsCheatEnabled(8))
        p = 77;
    if (u32(p) != r.itemID) {
        if (lockedID != kNone && lockedID != r.iface)
            return;
        lockedID = r.iface;
        if (const char* name = McpName(&MCP::itemsPack)) {
            const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_ITEM, u32(p), 0);
            // A failed load keeps the previous itemPack and itemID pair, so the next message sees
            // a difference and tries again.
            if (slot >= 0) {
                r.itemPack = u32(slot);
                r.itemID = u32(p);
            }
        }
        if (Player* pl = Port_Resolve<Player>(r.players[0]); pl && CarOf(r, 0))
            Control_ClearControl(pl);
        r.locked = 0;
    }
    // Past this point only the holder of the lock goes on. An unchanged choice normally stops
    // here, so the rack is not refilled on each message.
    if (lockedID != r.iface)
        return;
    lockedID = kNone;
    if (r.itemID == kNone)
        return;
    DataPack* pack = FileStreaming_InitializeDataPack(r.itemPack, DATAPACK_ITEM, 1);
    ItemRecord* item = pack ? static_cast<ItemRecord*>(DataPack_GetScript(pack, r.itemID)) : nullptr;
    Thing* rack = RackOf(CarOf(r, 0));
    if (!item || !rack)
        return;
    const WeaponInfo* weapon = item->weapon ? DataSpan_Word<WeaponInfo>(item, item->weapon) : nullptr;
    // Emptied first, so that the rack ends up with just the chosen item. An item without weapon
    // data is added with 0 ammo.
    WildCardRack_JettisonAll(rack);
    WildCardRack_Add(rack, item, weapon ? s16(weapon->ammo) : 0);
}

// Makes the menu car from the loaded pack; false when it cannot be made.
bool MakeCar(VehicleInterfaceData& r, u32 object)
{
    DataPack* pack = r.packIndex != kNone ? FileStreaming_InitializeDataPack(r.packIndex, DATAPACK_CAR, 1) : nullptr;
    // Switches back on what CarChoice switched off before the load, ahead of the failure return so
    // that it happens either way.
    DataPack_EnableLoadingSounds(1);
    CarAInfo* info = pack ? static_cast<CarAInfo*>(DataPack_GetScript(pack, r.packID)) : nullptr;
    if (!info)
        return false;
    // Must come before creation, so that the car is made from data that already has the menu
    // length.
    ShortenRestLengths(r, info);
    CarAParams p{};
    p.pos = {0.0f, -7.0f, 30.0f, 1.0f};
    p.quat = {0.0f, 0.0f, 0.0f, 1.0f};
    p.info = H32<CarAInfo>::From(info);
    p.player.v = r.players[0];
    Thing* car = ThingManager_VORDA_CreateThing(THING_CAR, &p);
    if (!car) {
        RestoreRestLengths(r);
        return false;
    }
    car->trigger = 0;
    r.cars[0] = Port_PtrToHandle(car);
    r.objects[0] = object;
    if (Player* player = Port_Resolve<Player>(r.players[0])) {
        Player_SetThing(player, car);
        player->tileCar = 0;
    }
    // Added to the flags set at creation, not put in their place.
    car->flags |= kMenuCarFlags;
    return true;
}

// Works in steps across messages. A new value frees the old car and starts a load under the lock;
// once the thread is idle, a later message makes the car and keeps the lock; the one after that
// finds the car, links it to its object and frees the lock.
void CarChoice(VehicleInterfaceData& r, const IfaceMsg* msg)
{
    u32 var;
    s32 v;
    if (!ChoiceVar(msg, &var, &v))
        return;
    // Recorded even while loading, so ScreenChange can tell that the choice has moved on from the
    // loaded car.
    r.selection = var;
    if (IsLoadingThreadRunning())
        return;
    const u32 objects[2] = {ObjectId(msg->index, msg->data[1]), ObjectId(msg->index, msg->data[2])};
    const bool nobody = lockedID == kNone;
    // The second case remakes a missing car from the pack already loaded. It needs a free lock, or
    // it would restart a load in progress, and no earlier failure, or it would retry on every
    // message.
    if (u32(v) != r.packID || (!CarOf(r, 0) && nobody && !r.failed)) {
        for (u32 k = 0; k < 2; k++) {
            // The cars go before their pack, since they use its data, and before packID changes,
            // since restoring the wheels looks the pack up by it.
            ReleaseCar(r, k);
            if (HasObject(objects[k]))
                InterfaceManager_LinkThingToObject(msg->index, objects[k], nullptr);
        }
        if (IsLoadingThreadRunning() || (lockedID != kNone && lockedID != r.iface))
            return;
        lockedID = r.iface;
        ParticleManager_Init();
        if (r.packIndex != kNone && r.packID != u32(v)) {
            FileStreaming_ReleaseDataPack(r.packIndex, DATAPACK_CAR);
            FileStreaming_HeartBeat();
            r.packIndex = kNone;
        }
        const char* cars = McpName(&MCP::carsPack);
        if (cars && r.packID != u32(v)) {
            r.packID = kNone;
            r.failed = 0;
            const s32 share = FileStreaming_GetPackID(cars, DATAPACK_SHARE, kCarsShareId);
            if (share >= 0)
                FileStreaming_InitializeDataPack(u32(share), DATAPACK_SHARE, 1);
            DataPack_EnableLoadingSounds(0);
            const s32 slot = FileStreaming_LoadDataPack(cars, DATAPACK_CAR, u32(v), 0);
            // Set even when the load gives no slot. packIndex is then kNone, MakeCar fails, and
            // failed stops further tries until another car is chosen.
            r.packID = u32(v);
            if (slot >= 0)
                r.packIndex = u32(slot);
        }
    }
    if (IsLoadingThreadRunning() || (lockedID != kNone && lockedID != r.iface))
        return;
    bool made = false;
    // With no object to show a car, none is made and the lock is freed below.
    if (!HasObject(objects[0])) {
    } else if (CarA* car = CarOf(r, 0)) {
        InterfaceManager_LinkThingToObject(msg->index, objects[0], &car->base);
    } else if (r.packID != kNone && !r.failed) {
        made = MakeCar(r, objects[0]);
        if (!made) {
            Port_Log("vehicle: car %d cannot be made", s32(r.packID));
            r.failed = 1;
        }
    }
    if (!made)
        lockedID = kNone;
}

void ScreenChange(VehicleInterfaceData& r, IfaceMsg* msg)
{
    const Interface* im = InterfaceManager_Slot(msg->index);
    // A car that failed does not count as waiting, so it cannot hold the screen for good.
    const bool waiting = r.packID != kNone && !CarOf(r, 0) && !r.failed;
    const bool differs = r.active && r.selection != kNone && im && r.selection < im->numVars &&
                         u32(im->vars[r.selection]) != r.packID;
    if (waiting || IsLoadingThreadRunning() || differs)
        msg->result = kHeld;
    else if ((msg->targetId == kItemScreen || msg->targetId == kKeepPacksScreen) && msg->result != kHeld) {
        // For the item screen both flags drop, so car and packs stay. For screen 8 only the packs
        // stay: the car is released but packID remains, and the same choice can later remake it
        // without a load.
        bReleaseAllPacks = 0;
        if (msg->targetId == kItemScreen)
            bReleaseThings = 0;
    }
    ParticleManager_Init();
}

void Released(VehicleInterfaceData& r)
{
    // Leaves the record, its car and the taken grid in place for the item screen to pick up.
    if (!bReleaseThings)
        return;
    // Comes before packID is reset and the packs are freed, because restoring wheel lengths needs
    // both.
    ReleaseCar(r, 0);
    ReleaseCar(r, 1);
    if (bReleaseAllPacks) {
        r.objects[0] = r.objects[1] = kNone;
        r.players[0] = r.players[1] = 0;
        r.active = r.locked = r.failed = 0;
        r.packIndex = r.packID = kNone;
        r.itemPack = 0;
        FileStreaming_ReleaseAllDataPacks(DATAPACK_CAR, 1);
        FileStreaming_ReleaseAllDataPacks(DATAPACK_ITEM, 1);
        FileStreaming_ReleaseAllDataPacks(DATAPACK_SHARE, 1);
    }
    CameraManager_Pause(0);
    // Setting iface to kNone makes the record free to claim again.
    r.iface = r.selection = r.itemID = kNone;
    ParticleManager_Init();
    GiveGridBack();
}

} // namespace

void GSI_VehicleItemInit()
{
    for (VehicleInterfaceData& r : g_vehicleInterfaceData) {
        r = {};
        // Zero is a usable index, so these need kNone; a zeroed iface would match screen 0.
        r.iface = r.packID = r.itemID = r.packIndex = r.selection = kNone;
        r.objects[0] = r.objects[1] = kNone;
    }
    lockedID = kNone;
    bReleaseThings = bReleaseAllPacks = 1;
    s_pColGrid = 0;
    s_gridTaken = false;
    PlayerManager_Init();
}

void GSI_Init() { GSI_VehicleItemInit(); }

void GSI_VehicleSelectionInfo(InterfaceHudInfo* info)
{
    // If any link from record to stats is missing, carStats keeps what the caller had in it.
    const VehicleInterfaceData* r = info ? RecordOf(s32(info->index)) : nullptr;
    const CarA* car = r ? CarOf(*r, 0) : nullptr;
    const CarAInfo* data = car ? car->vehicleIface.get() : nullptr;
    const CarAHud* hud = data && data->hud ? DataSpan_Word<CarAHud>(data, data->hud) : nullptr;
    if (hud)
        memcpy(info->carStats, hud->stats, sizeof info->carStats);
}

void GSI_VehicleItemSelection(IfaceMsg* msg)
{
    WatchCall("GSI_VehicleItemSelection");
    if (!msg)
        return;
    // Handled before the lookup, as a new screen has no record under its index yet.
    if (msg->type == kMsgCreated) {
        Created(msg);
        return;
    }
    VehicleInterfaceData* r = RecordOf(msg->index);
    // An index of -1 would match a free record, so negative ones are turned away.
    if (!r || msg->index < 0)
        return;
    switch (msg->type) {
    case kMsgFrame: HoldStill(*r); break;
    case kMsgEvent:
        if (msg->id == kFireDemo)
            FireDemo(*r);
        break;
    case kMsgItem: ItemChoice(*r, msg); break;
    case kMsgCar: CarChoice(*r, msg); break;
    case kMsgChange: ScreenChange(*r, msg); break;
    case kMsgReleased: Released(*r); break;
    default: break;
    }
}
