// interface_manager.h -- the interface manager's runtime records: the 18
// screen slots, the objects of the shared list they take runs of, and the
// allocation records of those runs. Handles inside are 32-bit handles, 0 none.
#pragma once

#include "common.h"
#include "iface_script.h"
#include "key_tracks.h"

constexpr u32 IFACE_MAX_SLOTS = 18;
constexpr u32 IFACE_MAX_OBJECTS = 1000;
constexpr u32 IFACE_MAX_ALLOCS = 28;
constexpr u32 IFACE_MAX_VARS = 30;

/** Load states of a slot. */
enum : u32 {
    IFACE_LOADING = 0,
    IFACE_ENDING = 1,
    IFACE_ACTIVE = 2,
    IFACE_PRESSED = 3,
};

/** Runtime object kinds. */
enum : u8 {
    IFACE_KIND_IMAGE = 0,
    IFACE_KIND_ANIM_IMAGE = 1,
    IFACE_KIND_GEOMETRY = 2,
    IFACE_KIND_FX = 3,
    IFACE_KIND_THING = 4,
    IFACE_KIND_TEXT = 5,
    IFACE_KIND_CHILD = 6,
    IFACE_KIND_DIALOG = 7,
    IFACE_KIND_DEBUG_TEXT = 8,
    IFACE_KIND_LINE = 9,
    IFACE_KIND_BOX = 10,
    IFACE_KIND_DEBUG_VECTORS = 11,
    IFACE_KIND_POLY = 12,
    IFACE_KIND_NONE = 0xFF, // a definition kind that makes nothing
};

/** Auto-repeat state of one pad's direction. */
struct IfaceDirState {
    s8 active; // a press was answered and the repeat delay runs
    s8 held;   // the stick pressed this direction in the current frame
    s16 timer; // ms left of the repeat delay
};
static_assert(sizeof(IfaceDirState) == 4);

/** One object of an open screen. */
struct InterfaceObject {
    KeyColorState color;
    KeyScaleState scale, pos, rot;
    KeyUVState uv;
    KeyActiveState visible;
    TextureKeyState texAnim;
    KeyScaleState textSize, textScale;
    u32 strings; // handle of the string-handle array the text comes from
    u32 string;  // handle of the string shown; 0 shows `text`
    u16 textLen, textShown;
    s32 typeTimer;
    u8 fontId;
    u8 paragraph;
    char text[128];
    u8 hidden, blendMode, kind, thingCreated, role, state, animDone;
    s8 refresh;
    u8 rndDown;
    u16 texture;
    s32 stateSound; // -1 none
    u32 stateAnim;  // handle of IfaceStateAnim
    u32 data;       // the kind's definition record
    u32 def;        // handle of IfaceObjectDef
    u32 anchor;     // handle of InterfaceObject
    u32 parent;     // handle of InterfaceObject: the parent screen's child object
    u32 geom;
    u32 thing;
    s32 child;      // slot of the child screen, -1 none
    u32 timer;
    f32 rndValue;
    s32 rndTimer;
    f32 rndTarget, rndStep;
    u32 car;
    u32 listIndex;
    char savedText[52];
    u32 dialogEntry;
    s32 dialogTime;
    u32 dialogSound;
    s32 dialogSeq;
    s8 dialogNext, dialogSpoken;
    u32 dialogChar;
    u8 charState;
    s32 charTimer;
    TextureKeyState charAnim;
    u32 refValue;
    u32 allocIndex; // first object of a run: the run's start; -1 once returned
};

/** One screen slot; free while `count` is 0. */
struct Interface {
    u32 count;
    u32 state;     // IFACE_LOADING ...
    u32 owner;     // handle of Player
    u32 selected;  // handle of InterfaceObject
    u32 timer;     // ms
    s32 stateSeq;  // -1 none
    f32 timeout;   // ms; 0 none
    u32 timeoutEvent; // handle of IfaceEvent
    u32 header;    // handle of InterfaceHeader
    u32 next;      // handle of InterfaceHeader
    u32 history[12];
    Vector4 offset;
    u8 historyIds[12];
    u8 flags, index, hasGeometry, isChild, historyCount, goBack, hasOffset, paused, hasInput, hidden;
    u32 objects;   // handle of the first InterfaceObject of the run
    s32 input;     // 0 to 3 one pad, -1 any pad, -2 none
    u32 callback;  // handle of the owner callback
    u32 infoCallback;
    s32 vars[IFACE_MAX_VARS];
    u32 numVars;
    u8 player;
    u8 syncParent;
    IfaceDirState dir[4][4]; // per pad: up, down, right, left
    u32 dialog;    // handle of InterfaceObject
    u32 parent;    // slot of the parent screen
    u8 inputDisabled;
    s8 reenableInput;
    f32 inputDelay; // ms
    s8 locked;
};

/** One run of the shared object list. */
struct IfaceObjectAlloc {
    u32 start;
    u32 count;
    s8 free; // 1: may be handed out again; count 0 and free 0: empty
};

extern InterfaceObject g_MasterInterfaceObjectList[IFACE_MAX_OBJECTS];
extern IfaceObjectAlloc g_objectAllocations[IFACE_MAX_ALLOCS];
extern u32 g_numInterfaceObjectAllocations;
extern u32 g_numInterfaceObjectsAllocated;

/** The first object of a run of `num` objects of the shared list, or null when none can be given. */
InterfaceObject* InterfaceManager_GetInterfaceObjects(u32 num);
/** Gives back the run that `first` (a run's first object) heads; its `allocIndex` becomes -1. */
void InterfaceManager_ReturnInterfaceObjects(InterfaceObject* first);

extern Interface g_interface[IFACE_MAX_SLOTS];
extern u32 g_interfaceRenderOrder[IFACE_MAX_SLOTS];
extern u32 g_numInterfacesToRender;
extern u32 g_pInterfaceToEnd;

/**
 * The pads that pressed virtual key `key` for screen `im`, a bit per pad:
 * `pad` 0 to 3 asks one pad, -1 any pad. Direction keys also answer the
 * sticks (and the held d-pad), once and then every 250 ms while held.
 * 0 for pad -2, a pad outside -2 to 3, or a screen whose input is disabled.
 */
u32 InterfaceManager_KeyPress(Interface* im, s32 pad, u8 key);
/** The sticks of pad `chan` with its held d-pad folded in (keyboard arrows left out on pad 0); nonzero when read. */
s32 Port_MenuAnalog(s32 chan, s16* x, s16* y, s16* cx, s16* cy);
