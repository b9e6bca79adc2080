// play_interfaces.h -- the interfaces that run on top of a level: the pause
// menu's handlers, the interface packs a level's triggers start and stop, the
// input animator that moves two counters over time, and the vehicle selection.
// Their entry points are declared with the other states' in game_states.h.
#pragma once

#include "file_streaming.h"
#include "game_states.h"

/** The pause interface's two handlers: function handles, 0 for none. */
struct GPInterfaceHandler {
    u32 handleInput; // void (IfaceMsg*)
    u32 update;      // void (IfaceMsg*)
};
extern GPInterfaceHandler g_handleInterfaceGP;

/** Pause menu commands, carried out when the menu is released. */
enum : u16 {
    PAUSE_COMMAND_WIN = 7,
    PAUSE_COMMAND_LOSE = 8,
    PAUSE_COMMAND_QUIT = 9,
    PAUSE_COMMAND_RESTART = 10,
    PAUSE_COMMAND_RESUME = 16,
    PAUSE_COMMAND_NONE = 0xFFFF,
};

constexpr u32 INTERFACE_PACKS_MAX = 10;

/** One interface pack started by a level's trigger. */
struct InterfacePackEntry {
    H32<char> name; // the interned pack file name
    u32 id;    // the pack id, which is also its script's id
    u32 iface; // the interface's id
};
static_assert(sizeof(InterfacePackEntry) == 12);
extern InterfacePackEntry g_InterfacePackData[INTERFACE_PACKS_MAX];
/** Entries in use, packed at the front of g_InterfacePackData. */
extern u32 g_NumInterfacesPlaying;

/**
 * The parameter record of the play and end actions and of the end trigger.
 * Stored records end at the name's NUL, so only the bytes up to it are read;
 * a name that fills the field without one is refused.
 */
struct InterfacePackParams {
    u32 id;
    char name[STREAMING_NAME_MAX + 1];
};
static_assert(offsetof(InterfacePackParams, name) == 4);

/** The saved copy of a message that the animator hands back every frame. */
struct InterfaceCallBackData {
    u32 data[17];
};
static_assert(sizeof(InterfaceCallBackData) == sizeof(IfaceMsg));

// The input animator's two counters, each moving towards its limit; direction
// 0 counts up, any other value down.
extern f32 g_LR_Counter;
extern f32 g_LR_Max_Min;
extern s32 g_LR_Direction;
extern f32 g_UD_Counter;
extern f32 g_UD_Max_Min;
extern s32 g_UD_Direction;
/** Function handle of the routine the animator calls every frame; 0 for none. */
extern u32 g_pCallBack;
extern InterfaceCallBackData g_CallBackData;

/** Which counter InterfaceInputAnimator_SetCounter and _Count act on. */
constexpr s32 ANIMATOR_LR = 0;
constexpr s32 ANIMATOR_UD = 1;

/** Message types the vehicle selection writes into its saved message. */
constexpr s32 DROPSHIP_MOVE_DONE = 100;
constexpr s32 DROPSHIP_CAMERA_WAITED = 101;
