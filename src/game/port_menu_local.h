// port_menu_local.h -- the menu patcher's insides: copy records, row tools and
// the screens it recognises, shared by its three files. Everything read from a
// screen goes through Rec and Str: screens come from packs, and a patch runs
// before the interface manager checks the screen.
#pragma once

#include <cstring>

#include "data_span.h"
#include "iface_script.h"
#include "interface_manager.h"

namespace PortMenu {

template <class T> inline u32 H(const T* p) { return p ? Port_PtrToHandle(p) : 0; }

/** `count` T that a word of `owner` names (pack or built storage), or null. */
template <class T> inline T* Rec(const void* owner, u32 h, size_t count = 1)
{
    return h && count ? const_cast<T*>(DataSpan_Word<T>(owner, h, count)) : nullptr;
}

/** The string a word of `owner` names when it ends inside its memory; else null. */
const char* Str(const void* owner, u32 h);

constexpr u32 TEXT_MAX = 63;
constexpr u32 LIST_MAX = 48;
constexpr u32 REC_MAX_EVENTS = 8;
constexpr u32 COPY_MAX_OBJECTS = 96;
constexpr u32 COPY_MAX_EVENTS = 8;
constexpr u32 COPY_MAX_RECORDS = 4;
constexpr u32 COPY_MAX_PROG = 4;
constexpr u32 ROW_MAX_MOVED = 24;
constexpr u32 COPY_MAX_ACTIONS = 12;
constexpr u32 MP_MAX_LINES = 8;
constexpr u32 PANEL_LINE_CHARS = 15;

constexpr u8 REC_SOUND = 6, REC_DESKTOP = 7, REC_GRAPHICS = 8, REC_GAMMA = 9, REC_FOV = 10, REC_HANDLING = 11;
constexpr u8 EVENT_GOTO = 1, EVENT_BACK = 2, EVENT_ACTIONS = 11, EVENT_NOTHING = 12, EVENT_PROGRESSION = 15,
             EVENT_OPEN = 31, EVENT_GOTO_PARENT = 32, EVENT_ADJUST_CODE = 64;
constexpr s32 PROGRESSION_MP_DRAG = 5, PROGRESSION_MP_BATTLE = 7;

struct TextCopy {
    IfaceText text;
    u32 slot;
    char str[TEXT_MAX + 1];
};
struct RecordCopy {
    IfaceRecord rec;
    IfaceEvent events[REC_MAX_EVENTS];
    IfaceEventDef defs[REC_MAX_EVENTS];
    IfaceStep step;
};
struct AnimCopy {
    IfaceObjAnim anim;
    KeyScale pos;
};
struct ListCopy {
    IfaceText text;
    IfaceStringList list;
    u32 texts[LIST_MAX]; // per entry the handle of its text table: its cell of `slots`
    u32 slots[LIST_MAX]; // the entries' string handles
};
struct ActionCopy {
    IfaceActionList list;
    IfaceAction action;
    IfaceCodeAction code;
    IfaceCodeVar codeVar;
    IfaceVarValue value;
};
struct ProgCopy {
    u32 slots[2];
    IfaceVarValue value;
};
struct ScreenCopy {
    InterfaceHeader h;
    IfaceObjectDef objs[COPY_MAX_OBJECTS];
    IfaceEvent events[COPY_MAX_EVENTS];
    IfaceEventDef defs[COPY_MAX_EVENTS];
    RecordCopy rec[COPY_MAX_RECORDS];
    ProgCopy prog[COPY_MAX_PROG];
    u32 numRec, numProg;
};
struct RowHide {
    RecordCopy above, below;
    AnimCopy moved[ROW_MAX_MOVED];
};
struct OnlineScreen {
    InterfaceHeader h;
    IfaceObjectDef objs[32];
    TextCopy title[2];
    TextCopy text[8];
    AnimCopy anim[8];
    RecordCopy rec[8];
    u32 lineObject[8];
    u32 numLines;
    u32 numText; // the first lines, written by online play; the rows follow
};
struct OnlineTemplate {
    const InterfaceHeader* h;
    u32 numTitles;
    u32 title[2];
    u32 numRows;
    u32 row[8];
};
struct OnlineRow {
    const char* name;
    InterfaceHeader* target; // null: the row goes back
};

/** Makes the storage at [p, p + bytes) nameable from pack words (once per program). */
void Built(const void* p, size_t bytes);

// Objects and texts.
IfaceObjectDef* Objects(InterfaceHeader* h);
const char* DefText(const IfaceObjectDef& d);
bool TextIs(const IfaceObjectDef& d, const char* text);
s32 FindText(const IfaceObjectDef* objs, u32 n, const char* text, s32 row);
s32 FindText(InterfaceHeader* h, const char* text, s32 row);
s32 FindTextPrefix(InterfaceHeader* h, const char* prefix);
IfaceRecord* RecordOf(const IfaceObjectDef& d);
IfaceEvent* EventsOf(const void* owner, const IfaceEventList& list);
IfaceEventDef* DefOf(const IfaceEvent& e);
InterfaceHeader* HeaderOf(const void* owner, u32 h);
InterfaceHeader* ChildOf(const IfaceObjectDef& d);
IfaceVar* VarsOf(InterfaceHeader* h, u32* count);
bool HasPos(const IfaceObjectDef& d);
f32 PosY(const IfaceObjectDef& d);

// Copies.
void CopyAnim(AnimCopy* c, const IfaceObjectDef& d, f32 y);
void MoveTo(AnimCopy* c, IfaceObjectDef* d, f32 y);
void SetText(TextCopy* c, IfaceObjectDef* d, const char* s);
IfaceRecord* CopyRecord(RecordCopy* c, IfaceObjectDef* d, u8 id, u8 up, u8 down);
void AddMainRow(IfaceObjectDef* at, const IfaceObjectDef& d, const char* name, TextCopy* text, RecordCopy* rec,
                u8 id, InterfaceHeader* target);
bool CopyScreen(ScreenCopy* c, InterfaceHeader* h, u32 extra);
bool HideRow(IfaceObjectDef* objs, const IfaceObjectDef* pack, u32 n, u32 row, RowHide* c);
void Hide(IfaceObjectDef* d);
void Retarget(IfaceEventDef* defs, u32 count, InterfaceHeader* target);
IfaceConditionList* HideAll();

// Where rows and screens lead.
InterfaceHeader* EventTarget(const void* owner, const IfaceEventList& list);
InterfaceHeader* RowTarget(InterfaceHeader* h, s32 i);
InterfaceHeader* RowTargetOf(InterfaceHeader* h, const char* text);
InterfaceHeader* FirstRowTarget(InterfaceHeader* h);
InterfaceHeader* ScreenTarget(InterfaceHeader* h);
bool BuildWorldSelect(ScreenCopy* c, InterfaceHeader* from, s32 prog, InterfaceHeader* to);

// Screens of the other files.
bool IsGraphicsScreen(const InterfaceHeader* h);
void RefreshModes();
bool PatchOptions(InterfaceHeader* h);
bool OnlineTemplateOf(OnlineTemplate* t, const InterfaceHeader* h);
void BuildOnlineScreen(OnlineScreen* s, const OnlineTemplate& tpl, const char* title, u32 numText, u32 numRows,
                       const OnlineRow* rows);
/**
 * Builds the online screens from the Multi-Player screen `mp` (the mode
 * choice's Joyride comes from `onePlayer`); the chooser, or null when `mp`
 * cannot serve or a screen they lead to is missing (the screens stay empty).
 */
InterfaceHeader* BuildOnlineScreens(InterfaceHeader* mp, InterfaceHeader* onePlayer);
/** The length of the next line cut from `rest`: at most 15, after a break character where one lies; `last` cuts at 15. */
u32 OnlineLineCut(const char* rest, bool last);
/** Writes `len` characters of `text` (at most 63) as text line `line`; open slots showing it change at once. */
void SetOnlineLine(OnlineScreen* o, u32 line, const char* text, size_t len);
/** Cuts `text` over `count` lines from `first`; lines past the screen's count are skipped, the text still advances. */
void SetOnlineLines(OnlineScreen* o, u32 first, u32 count, const char* text);
bool IsConnectScreen(const InterfaceHeader* h);
/** Loads the address when none is typed yet and lets typed text edit it. */
void StartAddressInput();
/** Where a go-to into the online screens really leads (hosting, joining, copying on the way); null stays. */
InterfaceHeader* OnlineEventTarget(InterfaceHeader* target);
/** Finds or builds the Multi-Player screen and the screens online play needs; null when there is none. */
InterfaceHeader* FindMultiPlayer(InterfaceHeader* onePlayer, InterfaceHeader* multiPlayer);

// The screens found at the main-menu patch.
extern InterfaceHeader* s_main;
extern InterfaceHeader* s_mpScreen;
extern InterfaceHeader* s_battleOptions;
extern InterfaceHeader* s_carSelect;
extern InterfaceHeader* s_carSelectSolo;
extern InterfaceHeader* s_joyrideCar;
extern InterfaceHeader* s_joyrideItem;
extern InterfaceHeader* s_olDrag;

} // namespace PortMenu
