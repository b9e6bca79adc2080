// interface_manager.h -- the interface manager's runtime records: the 18
// screen slots, the objects of the shared list they take runs of, and the
// allocation records of those runs. Handles inside are 32-bit handles, 0 none.
#pragma once

#include "common.h"
#include "components.h"
#include "fonts.h"
#include "iface_script.h"
#include "key_tracks.h"

constexpr u32 IFACE_MAX_SLOTS = 18;
constexpr u32 IFACE_MAX_OBJECTS = 1000;
constexpr u32 IFACE_MAX_ALLOCS = 28;
constexpr u32 IFACE_MAX_VARS = 30;

/** Object states; the first six are also the types of a definition's state records. */
enum : u8 {
    IFACE_OBJ_OFF = 0,
    IFACE_OBJ_NORMAL = 1,
    IFACE_OBJ_SELECTED = 2,
    IFACE_OBJ_PRESSED = 3,
    IFACE_OBJ_LOADING_IN = 4,
    IFACE_OBJ_LOADING_OUT = 5,
    IFACE_OBJ_HIDDEN = 100,
};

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
    s8 held;   // 1: the stick pressed this direction in the current frame; -1: its delay ran this frame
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
    H32<u32> strings; // the string-handle array the text comes from
    H32<char> string; // the string shown; 0 shows `text`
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
    H32<IfaceStateAnim> stateAnim;
    u32 data;       // the kind's definition record
    H32<IfaceObjectDef> def;
    H32<InterfaceObject> anchor;
    H32<InterfaceObject> parent; // the parent screen's child object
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
    H32<IfaceDialogChar> dialogChar;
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
    H32<Player> owner;
    H32<InterfaceObject> selected;
    u32 timer;     // ms
    s32 stateSeq;  // -1 none
    f32 timeout;   // ms; 0 none
    H32<IfaceEvent> timeoutEvent;
    H32<InterfaceHeader> header;
    H32<InterfaceHeader> next;
    u32 history[12];
    Vector4 offset;
    u8 historyIds[12];
    u8 flags, index, hasGeometry, isChild, historyCount, goBack, hasOffset, paused, hasInput, hidden;
    H32<InterfaceObject> objects; // the first object of the run
    s32 input;     // 0 to 3 one pad, -1 any pad, -2 none
    u32 callback;  // handle of the owner callback
    u32 infoCallback;
    s32 vars[IFACE_MAX_VARS];
    u32 numVars;
    u8 player;
    u8 syncParent;
    IfaceDirState dir[4][4]; // per pad: up, down, right, left
    H32<InterfaceObject> dialog;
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

constexpr u32 IFACE_MAX_DIALOG_PACKS = 15;
constexpr u32 IFACE_DIALOG_SOUND_BUDGET = 1000000; // bytes of dialog sound data loaded per screen

/** A ring entry of dialog sound packs: its streaming slot and pack. */
struct IfaceDialogPack {
    s32 slot;
    H32<DataPack> pack; // 0 when it failed to load
    s8 loaded;  // the entry holds `slot`
    s8 played;  // its line has been started
};

extern char g_curMusicPackName[64]; // empty: no menu music
extern u32 g_curMusicPackID;
extern s8 g_bUnloadMusicPack;
extern IfaceDialogPack g_interfaceDialogSoundPacks[IFACE_MAX_DIALOG_PACKS];
extern u32 g_numInterfaceDialogSoundPacks; // the next ring entry to fill
extern u32 g_curInterfaceDialogSoundPack;  // the next ring entry to play from
extern u32 g_curInterfaceDialogSoundIndex;
extern u8 g_playerIndex;
extern s8 g_bMemoryCardFKHack;

/** A variable's value brought into its range: one wrap past either end, in 64 bits. */
inline s32 IfaceVar_Wrap(const IfaceVar& v, s64 value)
{
    if (value > v.max)
        value = s64(v.min) + (value - v.max) - 1;
    else if (value < v.min)
        value = s64(v.max) + 1 - (s64(v.min) - value);
    return s32(value);
}

/** Appends an object built from `def` to the screen in `iface` (object number `count`). */
void InterfaceManager_AddObject(Interface* iface, const IfaceObjectDef* def);
/** Starts the screen's music, loads its dialog sound packs and fills its mission-objective texts. */
void InterfaceManager_PreprocessInterface(Interface* iface);
/** Registers the font with the font manager; its number. */
s32 InterfaceManager_AddFont(const IfaceFont* font);
/** Lists the slot for drawing before the first listed slot of a lower layer. */
void InterfaceManager_AddInterfaceToRender(u32 index, u32 priority);
void InterfaceManager_RemoveInterfaceFromRender(u32 index);
/**
 * Whether every record the screen at `header` reaches lies whole in the memory
 * holding it, with its counts within that memory; logs the first fault of a
 * header once.
 */
bool InterfaceManager_ScriptFits(const InterfaceHeader* header);

// Object operations that creation uses.
/** Shows a role-52 object's objective: its template with the value written into the template's '#' places. */
void InterfaceManager_SetMissionObjectiveText(InterfaceObject* obj, const WorldObjective* objective);
/** Forgets the template the object kept; the pack's template is never changed. */
void InterfaceManager_RestoreMissionObjString(InterfaceObject* obj);
/**
 * Writes `value` into the '#' places of `text` from the right, one character
 * each; places left over once the value is used up become spaces.
 */
void InterfaceManager_FillObjectiveTemplate(char* text, const char* value);

// Hooks of the menu patcher, the list dump, the heads-up log and online play.
/** Adapts a screen to the system before its slot opens: the system's own rows, screens and shortcuts. */
void Port_MenuPatch(InterfaceHeader* header);
void Port_MenuDumpLists(InterfaceHeader* header);
/**
 * Widens a five-slot carousel (pictures, frames, locks, slides both ways) to
 * resting slots -5 to 5, pointing the header at copies; other screens, and a
 * carousel that cannot be widened, are left as they are.
 */
void Port_CarouselPatch(InterfaceHeader* header);
/** With ZOLT_MENUDUMP on, logs the screen and every screen reachable from it not logged before. */
void Port_MenuDump(const InterfaceHeader* root);
/** Forgets the screens and lists dumped so far, for harnesses that place every screen at the same address. */
void Port_MenuDumpForget();
/** A slot showing `header` closed: the graphics screen applies and stores its choices, the Connect screen stops text input. */
void Port_MenuReleased(InterfaceHeader* header);
void Port_ContentPatchInterface(InterfaceHeader* header);
/** With ZOLT_HUDLOG set, logs where a screen without owner sits during play and its class. */
void Port_HudLog(s32 index, const char* what);
/** The screens online play asks for by number. */
enum PortOnlineScreen : s32 {
    ONLINE_SCREEN_MAIN = 0,
    ONLINE_SCREEN_ONLINE = 1,
    ONLINE_SCREEN_LOBBY_HOST = 2,
    ONLINE_SCREEN_LOBBY_CLIENT = 3,
    ONLINE_SCREEN_LOBBY_TUNNEL = 4,
    ONLINE_SCREEN_CAR_SELECT = 5,
    ONLINE_SCREEN_CAR_SELECT_JOYRIDE = 6,
    ONLINE_SCREEN_ITEM_SELECT_JOYRIDE = 7,
    ONLINE_SCREEN_WAITING = 8,
    ONLINE_SCREEN_MODE = 9,
};
/**
 * The header of an online menu screen.
 *
 * \param screen which one.
 * \returns the main menu, a car or item select (null until the main menu was
 *          patched), a built online screen (an empty header until built), or
 *          null for an unknown number.
 */
InterfaceHeader* Port_MenuOnlineScreen(PortOnlineScreen screen);
/**
 * Writes one text line of an online screen (1, 2, 3, 4, 8 or 9); an open slot
 * showing it changes at once. Other screens, and lines past the screen's text
 * lines (its rows keep their names), are ignored; the text is copied, at most
 * 63 characters, and never read as a format.
 */
void Port_MenuOnlineSetLine(PortOnlineScreen screen, u32 line, const char* text);
/** Writes `text` over `count` lines from `first`, cut at 15 characters after a '-', '/', '.', ' ' or ':' where one lies. */
void Port_MenuOnlineSetLines(PortOnlineScreen screen, u32 first, u32 count, const char* text);
/** Copies the typed address into `out`, at most `size` - 1 characters and terminated; nothing for `size` 0. */
void Port_MenuOnlineAddress(char* out, size_t size);
/** While a slot shows the Connect screen, its first four lines show the typed address or how to give one. */
void Port_MenuOnlineUpdate();
/** Online play's value of code variable `id` for the screen; nonzero when it gave one. */
s32 Port_OnlineInterfaceRead(const InterfaceHeader* header, u32 id, u32 arg, s32* value);

/**
 * The pads that pressed virtual key `key` for screen `im`, a bit per pad:
 * `pad` 0 to 3 asks one pad, -1 any pad. Direction keys also answer the
 * sticks (and the held d-pad), once and then every 250 ms while held.
 * 0 for pad -2, a pad outside -2 to 3, or a screen whose input is disabled.
 */
u32 InterfaceManager_KeyPress(Interface* im, s32 pad, u8 key);
/** The sticks of pad `chan` with its held d-pad folded in (keyboard arrows left out on pad 0); nonzero when read. */
s32 Port_MenuAnalog(s32 chan, s16* x, s16* y, s16* cx, s16* cy);

extern u16 g_radarTextureIndex;
/** The radar blips' animation counter: 0 to 15, four draws a frame of the blip picture. */
extern u8 g_radarBlip;

// Drawing: every open screen queued into the frame's 2-D list (640 x 480 units).
/** Draws one screen and its child screens. */
void InterfaceManager_RenderInterface(Interface* iface);
/** Draws object `index` of the screen by its kind and role. */
void InterfaceManager_RenderObject(Interface* iface, u32 index);
void InterfaceManager_DrawObject_Standard_Image(InterfaceObject* obj);
void InterfaceManager_DrawObject_Standard_Geometry(InterfaceObject* object, Interface* iface);
/** The rotating minimap around the owner's vehicle; nothing without a vehicle, a map texture or map scales. */
void InterfaceManager_DrawMap(InterfaceObject* obj, Interface* iface);
/** The radar blips around `centre`, turned with the owner's vehicle, cut to the ring of radius 47. */
void InterfaceManager_DrawRadarBlips(const Vector4* centre, Interface* iface);
/** The layout x of `obj`: its anchor chain's first base key, plus its parent's; chains end at depth 10. */
f32 Port_HudLayoutX(const InterfaceObject* obj, s32 depth);

/** Slot `index` when it is one of the 18 and in use; else null. */
Interface* InterfaceManager_Slot(s32 index);
/** The objects of slot `im` (its run of the shared list); `*count` gets how many, 0 for none. */
InterfaceObject* InterfaceManager_Objects(const Interface* im, u32* count);
/** The child slot of child object `obj` of slot `im`, when that slot is still the child `im` opened; else null. */
Interface* InterfaceManager_ChildOf(const Interface* im, const InterfaceObject* obj);

/** The definition of `obj`, when it lies whole in the memory holding it; else null. */
const IfaceObjectDef* InterfaceManager_ObjectDef(const InterfaceObject* obj);
/** The selection record of `obj`'s definition, when it has one that lies in the memory holding the definition. */
const IfaceRecord* InterfaceManager_ObjectRecord(const InterfaceObject* obj);
/** Puts `obj` of slot `iface` into object `state` (IFACE_OBJ_*), falling back where its definition animates no such state. */
void InterfaceManager_SetObjectState(Interface* iface, InterfaceObject* obj, u32 state);
/** Shows the script string that the string handle at handle `ref` names; 0 (and nothing done) when `ref` is 0. */
s32 InterfaceManager_SetObjectText(InterfaceObject* obj, u32 ref);
/** Shows a copy of the program's string `str`, cut to 127 characters; null empties the text. */
void InterfaceManager_SetObjectString(InterfaceObject* obj, const char* str);
/** Shows, in `state`, the objects whose record has identifier `id`, and hides all others. */
void InterfaceManager_SetObjectReference(Interface* iface, u32 id, u32 state);
/** Running active objects of record `onId` go to state 1, those of record `offId` to state 2. */
void InterfaceManager_SetObjectReactive(Interface* iface, u32 onId, u32 offId);
/** `thing` becomes the `car` of every object of slot `index` whose definition's `linkId` is `id`. */
void InterfaceManager_LinkThingToObject(s32 index, u32 id, Thing* thing);

/** Moves slot `iface` to load state `state` (IFACE_LOADING ...) with its objects, child screens, timer and sound. */
void InterfaceManager_SetLoadState(Interface* iface, u32 state);

// Later parts of the manager that the object states call.
void InterfaceManager_CheckConditions(Interface* iface, InterfaceObject* obj);
void InterfaceManager_ExecuteActions(Interface* iface, const IfaceActionList* list);
void InterfaceManager_MoveObject(Interface* iface, InterfaceObject* obj, InterfaceHudInfo* info, f32 dt);

// The screens' frame, their events, conditions and actions.
/** Runs slot `iface` for one frame of `dt` ms; 0 runs what ends a screen at once. */
void InterfaceManager_MoveInterface(Interface* iface, f32 dt);
/** Tests `list` against the keys and plays the events pressed; 0 when an event stopped the slot for this frame. */
s32 InterfaceManager_ProcessInput(Interface* iface, InterfaceObject* obj, const IfaceEventList* list);
/** Goes back in the slot's history; a step past its first screen returns to the title screen. */
void InterfaceManager_Backup_Key(Interface* iface, const IfaceEvent* event, u8 flags);
/** Carries out `event` for slot `iface` (and `obj`, or none); 0 when the screen is being left or replaced. */
s32 InterfaceManager_PlayEvent(Interface* iface, InterfaceObject* obj, const IfaceEvent* event, u16 press);
/** Whether slot `iface` still shows the screen at `header` (an event may have released or replaced it). */
inline bool InterfaceManager_Holds(const Interface* iface, u32 header) { return iface->count && iface->header.v == header; }

// Screen variables. An index at or above `numVars` reads 0 and writes nothing.
/** The definition of variable `k` of the slot's screen, or null. */
const IfaceVar* InterfaceManager_VarDef(const Interface* iface, u32 k);
s32 InterfaceManager_GetVar(const Interface* iface, u32 k);
/** Sets variable `k` to `value` wrapped into its range. */
void InterfaceManager_SetVar(Interface* iface, u32 k, s64 value);
/** The operand's value: the constant, or the variable it names. */
s32 InterfaceManager_VarValue(const Interface* iface, const IfaceVarValue* v);
/** Reads every variable again as creation does. */
void InterfaceManager_ReadVariables(Interface* iface);
/**
 * Reads the selected-record, world and code variables again: those marked
 * `update`, or all with `all`; with `code` non-zero only the code variables of
 * that number, without online play's answer.
 */
void InterfaceManager_RefreshVariables(Interface* iface, bool all, u32 code);
/** Restarts all eight key-track players of `obj` from their first key, and its text. */
void InterfaceManager_RestartObject(InterfaceObject* obj);
/** Hands `msg` to the slot's owner callback, when it has one. */
void InterfaceManager_Send(const Interface* iface, IfaceMsg* msg);
/** The record id of the slot's selected object, 0 when none. */
u8 InterfaceManager_SelectedId(const Interface* iface);

// Hooks of the start shortcuts, the dialog system, the menu patcher and online play.
void Port_StartHeartbeat();
/** One frame of `dt` ms of the conversation: the dialog object walks its entries, picture objects animate the speaker. */
void InterfaceManager_MoveDialogSystem(Interface* iface, InterfaceObject* obj, f32 dt);
/** Lets go of every dialog sound pack the ring holds and of the speakers' fonts of the dialog object `obj`. */
void InterfaceManager_ReleaseDialog(InterfaceObject* obj);
/** Lets go of every ring entry; the ring starts over at entry 0. */
void InterfaceManager_ResetDialogRing();
/** Loads the audio pack of a recorded line into the next ring entry, which it takes even when the load fails. */
DataPack* InterfaceManager_LoadDialogSoundPack(const char* name, u32 id);
/** The target arrow points at nothing and has no nav point. */
void InterfaceManager_ClearTargetArrow();
/** The message texts of players 1 to 3 for their displays; null none. */
extern const char* g_playerMessage1;
extern const char* g_playerMessage2;
extern const char* g_playerMessage3;
/** The header a go-to event's target leads to (the menu patcher may replace it); 0 none. */
u32 Port_MenuEventTarget(u32 target);
/** Nonzero when online play handled a back event on the screen at `header`. */
s32 Port_OnlineBack(const InterfaceHeader* header);
/** Nonzero when online play took over the confirmed car choices of slot `index`. */
s32 Port_OnlineCarsChosen(s32 index);
/** Nonzero while online play pages the screen: every variable is read again each frame. */
s32 Port_OnlineInterfacePaging(const InterfaceHeader* header);
