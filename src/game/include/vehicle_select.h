// vehicle_select.h -- the car and item selection screens (header ids 2 and 3):
// the chosen car turns before the menu camera with its item on the rack.
#pragma once

#include "common.h"
#include "components.h"

constexpr u32 VEHICLE_IFACE_RECORDS = 4;
constexpr u32 VEHICLE_MAX_WHEELS = 8;

/** One selection screen in use: its packs and its menu car. */
struct VehicleInterfaceData {
    u32 iface;     // slot of the screen; -1 free
    u32 packID;    // car whose pack is requested; -1 none
    u32 itemID;    // item pack requested; -1 none
    u32 packIndex; // streaming slot of the car pack; -1 none
    u32 itemPack;  // streaming slot of the item pack
    u32 selection; // the screen variable holding the car choice; -1 none
    s8 active;     // the record belongs to a vehicle selection screen
    s8 locked;     // the car's controls are left alone this frame
    s8 failed;     // the requested car cannot be made: screen changes are not held for it
    u8 pad;
    u32 players[2]; // handles of Player
    u32 cars[2];    // handles of CarA
    u32 objects[2]; // definition ids showing the cars; 0xFF (or -1) none
    // The wheels' own rest lengths of the car data the menu car shortened, put back on release.
    H32<CarAInfo> shortened; // 0 none
    u32 numWheels;
    f32 restLengths[VEHICLE_MAX_WHEELS];
};

extern VehicleInterfaceData g_vehicleInterfaceData[VEHICLE_IFACE_RECORDS];

void GSI_VehicleItemInit();
/** The screens' information callback: the menu car's statistics for the roles that show them. */
void GSI_VehicleSelectionInfo(InterfaceHudInfo* info);
