// iface_script.h -- the records of an interface script: a screen's header, its
// objects, their selection records, events, variables, texts, fonts and the
// rest, read in place from an interface pack or a world pack. Every pointer
// field is a 32-bit handle, 0 for none; a counted list is a count followed by
// the handle of that many records laid end to end. Fields marked "run time"
// are written by the interface manager while the pack stays loaded.
#pragma once

#include "common.h"
#include "key_tracks.h"

// Records named by handle before they are laid out below.
struct IfaceAction;
struct IfaceCodeVar;
struct IfaceCondition;
struct IfaceConditionList;
struct IfaceDialogChar;
struct IfaceDialogEntry;
struct IfaceEvent;
struct IfaceEventDef;
struct IfaceEventMod;
struct IfaceFont;
struct IfaceFontChar;
struct IfaceMusic;
struct IfaceObjAnim;
struct IfaceObjectDef;
struct IfacePolyPoint;
struct IfaceRecord;
struct IfaceStateAnim;
struct IfaceStateDef;
struct IfaceStep;
struct IfaceStringList;
struct IfaceTexAnim;
struct IfaceTypeSound;
struct IfaceVar;
struct IfaceVarList;
struct IfaceVarValue;
struct SoundSeqInfo;

/** A counted list of IfaceEvent. */
struct IfaceEventList {
    u32 count;
    H32<IfaceEvent> events; // [count]
};
static_assert(sizeof(IfaceEventList) == 8);

/** A counted list of IfaceAction. */
struct IfaceActionList {
    u32 count;
    H32<IfaceAction> actions; // [count]
};
static_assert(sizeof(IfaceActionList) == 8);

/** The root of one screen (64 bytes). */
struct InterfaceHeader {
    u16 id;
    u16 unused2;
    u32 loadInTime, loadOutTime; // ms
    u32 numObjects;
    H32<IfaceObjectDef> objects; // [numObjects]
    IfaceEventList events;
    H32<IfaceVarList> vars;
    H32<SoundSeqInfo> loadInSound, activeSound, loadOutSound, moveSound; // sound sequences
    H32<IfaceMusic> music;
    u32 layer;   // higher is drawn first; 0 becomes 5 when the screen opens (run time)
    f32 musicVolume;
    u8 mode;     // 1 to 4: pad 0 to 3; else any pad
    u8 pad3D[3];
};
static_assert(sizeof(InterfaceHeader) == 64 && offsetof(InterfaceHeader, objects) == 16 &&
              offsetof(InterfaceHeader, events) == 20 && offsetof(InterfaceHeader, vars) == 28 &&
              offsetof(InterfaceHeader, loadInSound) == 32 && offsetof(InterfaceHeader, moveSound) == 44 &&
              offsetof(InterfaceHeader, music) == 48 && offsetof(InterfaceHeader, layer) == 52 &&
              offsetof(InterfaceHeader, musicVolume) == 56 && offsetof(InterfaceHeader, mode) == 60);

/** Definition kinds (IfaceObjectDef::type). */
enum : u8 {
    IFACE_DEF_IMAGE = 0,
    IFACE_DEF_TEXT = 1,
    IFACE_DEF_DIALOG = 2,
    IFACE_DEF_DEBUG_VECTORS = 3,
    IFACE_DEF_POLY = 4,
    IFACE_DEF_CHILD = 6,
    IFACE_DEF_CHILD_SYNC = 7,
    IFACE_DEF_BOX = 10,
    IFACE_DEF_LINE = 11,
    IFACE_DEF_DEBUG_TEXT = 12,
};

/** One object of a screen (108 bytes). */
struct IfaceObjectDef {
    u8 role;
    u8 type;     // IFACE_DEF_*
    u8 pad2[4];
    u8 pressable;
    u8 pad7;
    u8 active;   // selectable; then it has a record
    u8 input;    // role 3 child: 1 to 4 for pad 0 to 3, and the player index
    u16 id;
    s16 anchor;  // offset from this object's index; 0 none
    u16 unusedE;
    u32 linkId;
    u32 sub;     // the kind's own record
    s32 stateIndex[6]; // first state record of each type, -1 none (run time)
    f32 anchorX, anchorY;
    u8 pad38[4];
    H32<H32<InterfaceHeader>> child; // child kinds: a cell holding the child's header
    H32<u8> query; // one byte
    H32<IfaceRecord> record;
    H32<IfaceConditionList> conditions;
    u8 pad4C[20];
    H32<IfaceObjAnim> anim;
    u32 numStates;
    H32<IfaceStateDef> states; // [numStates]
};
static_assert(sizeof(IfaceObjectDef) == 108 && offsetof(IfaceObjectDef, id) == 10 &&
              offsetof(IfaceObjectDef, anchor) == 12 && offsetof(IfaceObjectDef, linkId) == 16 &&
              offsetof(IfaceObjectDef, sub) == 20 && offsetof(IfaceObjectDef, stateIndex) == 24 &&
              offsetof(IfaceObjectDef, anchorX) == 48 && offsetof(IfaceObjectDef, child) == 60 &&
              offsetof(IfaceObjectDef, record) == 68 && offsetof(IfaceObjectDef, conditions) == 72 &&
              offsetof(IfaceObjectDef, anim) == 96 && offsetof(IfaceObjectDef, states) == 104);

/** The selection record of a selectable object (24 bytes). */
struct IfaceRecord {
    u8 id;       // 0: never selected by default or by navigation
    u8 next[4];  // record ids reached by up, down, left, right; 0 no move
    u8 noPress;
    u8 pad6[2];
    u32 numSteps;
    H32<IfaceStep> steps; // [numSteps]
    IfaceEventList events;
};
static_assert(sizeof(IfaceRecord) == 24 && offsetof(IfaceRecord, numSteps) == 8 &&
              offsetof(IfaceRecord, events) == 16);

/** How a direction key changes a screen variable (40 bytes). */
struct IfaceStep {
    u32 var;
    s32 val[4];
    u8 set[4];
    u8 pad18[16];
};
static_assert(sizeof(IfaceStep) == 40 && offsetof(IfaceStep, set) == 20);

/** When something happens (12 bytes). */
struct IfaceEvent {
    u8 type;
    u8 pad1[3];
    u32 delay;
    H32<IfaceEventDef> def;
};
static_assert(sizeof(IfaceEvent) == 12);

constexpr u8 IFACE_EVENT_A = 4;
constexpr u8 IFACE_EVENT_START = 21;
constexpr u8 IFACE_EVENT_TIMEOUT = 30;
constexpr u8 IFACE_EVENT_ALL_READY = 31;

/** The action of an event (40 bytes). */
struct IfaceEventDef {
    u32 target;
    u8 flags;
    u8 type;
    u16 id;
    u32 args;
    u32 movie;
    u8 pad10[4];
    u32 sound;
    u32 bytes;
    u32 numMods;
    H32<IfaceEventMod> mods; // [numMods]
    s32 delta;
};
static_assert(sizeof(IfaceEventDef) == 40 && offsetof(IfaceEventDef, args) == 8 &&
              offsetof(IfaceEventDef, sound) == 20 && offsetof(IfaceEventDef, delta) == 36);

struct IfaceEventMod {
    u8 var;
    u8 pad1[3];
    s32 delta;
};
static_assert(sizeof(IfaceEventMod) == 8);

/** A counted list of IfaceVar. */
struct IfaceVarList {
    u32 count;
    H32<IfaceVar> vars; // [count]
};
static_assert(sizeof(IfaceVarList) == 8);

enum : u8 {
    IFACE_VAR_CONST = 0,
    IFACE_VAR_CODE = 1,
    IFACE_VAR_PLAYER = 2,
    IFACE_VAR_SELECTED = 3,
    IFACE_VAR_WORLD = 4,
};

/** One screen variable (52 bytes). */
struct IfaceVar {
    u8 type;   // IFACE_VAR_*
    u8 update;
    u8 save;   // constants: the value is written back into `offset` when the screen closes (run time)
    u8 pad3;
    s32 min, max;
    s32 offset;
    H32<IfaceCodeVar> code;
    u8 pad14[32];
};
static_assert(sizeof(IfaceVar) == 52 && offsetof(IfaceVar, offset) == 12 && offsetof(IfaceVar, code) == 16);

struct IfaceCodeVar {
    u32 id;
    H32<IfaceVarValue> arg;
};
static_assert(sizeof(IfaceCodeVar) == 8);

/** An operand: the constant `value`, or with `isVar` the screen variable numbered `value`. */
struct IfaceVarValue {
    s8 isVar;
    u8 var;
    u16 value;
};
static_assert(sizeof(IfaceVarValue) == 4);

struct IfaceMusic {
    H32<char> name; // zero-terminated
    u32 id;
};
static_assert(sizeof(IfaceMusic) == 8);

/** The base key tracks of an object. */
struct IfaceObjAnim {
    KeyTrack pos, rot, scale, color, uv;
};
static_assert(sizeof(IfaceObjAnim) == 40);

struct IfaceStateDef {
    u8 type;   // the object state it animates, 0 to 5
    u8 pad1[3];
    u32 value;
    H32<IfaceStateAnim> anim;
};
static_assert(sizeof(IfaceStateDef) == 12);

struct IfaceStateAnim {
    KeyTrack active, pos, color, scale, uv, rot;
    u32 sound;
    IfaceActionList actions;
};
static_assert(sizeof(IfaceStateAnim) == 60 && offsetof(IfaceStateAnim, sound) == 48);

struct IfaceAction {
    u8 type;
    u8 pad1[3];
    u32 data;
};
static_assert(sizeof(IfaceAction) == 8);

struct IfaceStateAction {
    u8 state;
    u8 isConst;
    u16 value;
    u32 object;
};
static_assert(sizeof(IfaceStateAction) == 8);

struct IfaceCodeAction {
    H32<IfaceCodeVar> code;
    H32<IfaceVarValue> value;
};
static_assert(sizeof(IfaceCodeAction) == 8);

struct IfaceConditionList {
    u8 type;
    u8 pad1[3];
    u32 count;
    H32<IfaceCondition> conds; // [count]
};
static_assert(sizeof(IfaceConditionList) == 12);

struct IfaceCondition {
    u8 type;
    u8 pad1[3];
    s32 value;
    u32 data;
    u8 pad0C[16];
};
static_assert(sizeof(IfaceCondition) == 28);

struct IfaceImageDef {
    u8 type; // 0 still, 1 geometry, 3 animated
    u8 blendMode;
    u8 pad2[2];
    u32 value;
    u8 pad8[8];
    H32<IfaceTexAnim> anim;
};
static_assert(sizeof(IfaceImageDef) == 20);

struct IfaceTexAnim {
    TextureKeyAnim anim;
    u8 fromVar;
    u8 pad0D;
    u16 var;
};
static_assert(sizeof(IfaceTexAnim) == 16);

struct IfaceText {
    H32<u32> strings; // an array of string handles
    H32<IfaceFont> font;
    H32<IfaceStringList> list;
    u8 pad0C[2];
    u8 blend, scaled, listMode, align, paragraph;
    u8 pad13;
    u16 width, height;
    f32 lineSpacing;
};
static_assert(sizeof(IfaceText) == 28 && offsetof(IfaceText, paragraph) == 18 && offsetof(IfaceText, width) == 20);

struct IfaceStringList {
    u32 count;
    u32 texts;
    u8 fromVar;
    u8 pad9;
    u16 var;
};
static_assert(sizeof(IfaceStringList) == 12);

struct IfaceFont {
    u32 texture;
    H32<IfaceTypeSound> typeSound;
    u8 pad8;
    u8 charWidth, charHeight, caseMode;
    u8 pad0C[8];
    s32 typeDelay; // ms per typed character; 0 shows the text at once
    KeyTrack size;
    u32 numChars;
    H32<IfaceFontChar> chars; // [numChars]
    f32 spacing;
};
static_assert(sizeof(IfaceFont) == 44 && offsetof(IfaceFont, typeDelay) == 20 && offsetof(IfaceFont, size) == 24 &&
              offsetof(IfaceFont, numChars) == 32);

struct IfaceFontChar {
    u8 c;
    u8 pad1[3];
    f32 spacingX, spacingY;
};
static_assert(sizeof(IfaceFontChar) == 12);

struct IfaceTypeSound {
    u8 pad0[8];
    f32 volume, pitchMin, pitchMax;
    u32 sample;
};
static_assert(sizeof(IfaceTypeSound) == 24);

struct IfaceBox {
    u32 width, height, xSteps, ySteps;
    H32<IfaceFont> font;
};
static_assert(sizeof(IfaceBox) == 20);

struct IfaceLine {
    u8 type;
    u8 pad1[3];
    u32 step;
};
static_assert(sizeof(IfaceLine) == 8);

/** A debug-text object's record: only its font is read. */
struct IfaceDebugText {
    u32 unused0;
    H32<IfaceFont> font;
};
static_assert(sizeof(IfaceDebugText) == 8);

struct IfacePoly {
    u32 count;
    H32<IfacePolyPoint> points; // [count]
    u8 type;
    u8 pad9[3];
};
static_assert(sizeof(IfacePoly) == 12);

struct IfacePolyPoint {
    f32 x, y;
    u8 pad8[8];
    u8 rgba[4];
    u8 pad14[12];
};
static_assert(sizeof(IfacePolyPoint) == 32 && offsetof(IfacePolyPoint, rgba) == 16);

struct IfaceDialogList {
    u32 count;
    H32<IfaceDialogEntry> entries; // [count]
};
static_assert(sizeof(IfaceDialogList) == 8);

struct IfaceDialogEntry {
    u8 active, id, special, specialKey;
    s32 time;
    u32 soundID;
    H32<char> soundName; // zero-terminated
    H32<u32> text;       // a string handle
    H32<IfaceDialogChar> chr;
    IfaceActionList actions;
};
static_assert(sizeof(IfaceDialogEntry) == 32 && offsetof(IfaceDialogEntry, chr) == 20);

struct IfaceDialogChar {
    s32 valueA, valueB;
    H32<IfaceFont> font;
    H32<u32> color; // a colour
    u32 numIdle;
    H32<IfaceTexAnim> idle; // [numIdle]
    u32 numTalk;
    H32<IfaceTexAnim> talk; // [numTalk]
    u8 state;  // run time
    u8 pad21[3];
    s32 key;   // run time
    s32 fontId; // run time
    u8 pad2C[4];
    H32<IfaceTexAnim> special;
    H32<Vector4> quad;
};
static_assert(sizeof(IfaceDialogChar) == 56 && offsetof(IfaceDialogChar, state) == 32 &&
              offsetof(IfaceDialogChar, fontId) == 40 && offsetof(IfaceDialogChar, special) == 48);
