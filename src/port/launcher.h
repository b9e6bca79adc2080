// launcher.h -- the launcher's insides: its one record, the buttons of a page,
// and the steps of its loop, laid open so that a prepared record can be laid
// out, drawn and acted on without a window.
//
// Everything here runs on the main thread, but for the file dialog's answer
// (Picked), which publishes through `picked`, and the disc import thread,
// which talks through the import fields.
#pragma once

#include <SDL3/SDL.h>

#include <atomic>

#include "port.h"
#include "port_saves.h"
#include "port_services.h"
#include "releases.h"

/** The actions a button carries. */
enum : int {
    LA_NONE = 0,
    LA_CHOOSE = 1,       // "Play this" on a copy
    LA_FOLDER = 2,       // "Import folder..." / "Change folder..."
    LA_IMAGE = 3,        // "Import disc image..."
    LA_REMOVE = 4,       // forget a copy
    LA_PLAY = 5,
    LA_QUIT = 6,
    LA_CONVERT = 7,
    LA_SKIP = 8,         // the start toggle
    LA_SAVES = 9,        // "Import saves..."
    LA_ONLY = 10,        // the preview's only-choice row
    LA_CARS = 11,        // the preview's cars row
    LA_IMPORT = 12,      // the preview's "Import"
    LA_ADD_FILE = 13,
    LA_CANCEL_SAVES = 14,
    LA_TAB = 15,
    LA_SETTING = 16,
    LA_DELETE_CACHE = 17,
    LA_CANCEL_CONVERT = 18,
    LA_HOOK = 19,
    LA_CHOOSE_MIX = 20,
    LA_BUILD = 21,
    LA_DELETE_MIX = 22,
    LA_MENUS = 23,
    LA_MOD_TOGGLE = 24,
    LA_MOD_UP = 25,
    LA_MOD_REMOVE = 26,
    LA_MOD_INSTALL = 27,
    LA_PROTO = 28,
};

/** Logical size of the launcher's picture; the window scales it with letterboxing. */
constexpr int kLauncherW = 640;
constexpr int kLauncherH = 420;
constexpr int kLauncherMaxButtons = 40;
constexpr int kLauncherMaxSaves = 8;
constexpr int kLauncherSettings = 8;
constexpr int kLauncherShownMods = 6;

struct LauncherButton {
    SDL_FRect r;       // logical pixels
    const char* label; // not owned
    int act;           // LA_*
    int source;        // release, page, setting row, mod or prototype mode; -1 none
    int enabled;
};

/** The launcher: one record for the run, made fresh by each Port_Launcher. */
struct Launcher {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    Sources src;
    Port_DataCheck check = nullptr;
    LauncherButton buttons[kLauncherMaxButtons] = {};
    int numButtons = 0;
    int focus = 0;
    int numFocus = 0; // page buttons that take the focus; the tab bar follows them
    int tab = 0;
    int scripted = 0;
    int hover = -1;
    int mouse = 0;
    float pointer[2] = {-1, -1};
    char status[256] = {};

    // The file dialog: what it was opened for and what it answered.
    std::atomic<int> picked{0}; // 0 waiting, 1 answered, 2 no dialog on the system
    char* pickedPath = nullptr;
    int pickSource = -1;
    int pickImage = 0;
    int dialogOpen = 0;
    char* pickedMore[kLauncherMaxSaves] = {};
    int pickedCount = 0;
    int pickSaves = 0;
    int pickMod = 0;

    // The disc import thread.
    SDL_Thread* importer = nullptr;
    std::atomic<int> importDone{0}, importFiles{0}, importCancel{0};
    int importOk = 0;
    int importSource = 0;
    char importImage[1200] = {};
    char importDest[1200] = {};
    char importError[256] = {};

    int modsScanned = 0;
    int modRemove = -1;

    // The save-import preview.
    int savesView = 0;
    PortImportSource saves[kLauncherMaxSaves] = {};
    int numSaves = 0;
    int only = 0;
    PortImportOptions opt = {-1, -1, 0};
    PortImportPlan plan = {};
    int planOk = 0;
    char planError[256] = {};
    char onlyLabel[96] = {};
    char carsLabel[64] = {};

    // Converted copies and the converter child.
    int convState[3] = {}; // 0 not converted, 1 converted, 2 out of date, 3 a disc image
    int convPacks[3] = {};
    u64 convBytes[3] = {};
    SDL_Process* converter = nullptr;
    int convSource = 0;
    int convDone = 0, convTotal = 0;
    u64 convStart = 0;
    char convName[64] = {};
    char convLine[600] = {};
    char convError[200] = {};
    size_t convLineLen = 0;

    // The mixed game.
    PortMixInfo mix = {};
    int mixOk = 0, mixState = 0, mixPacks = 0, mixHave = 0;
    u64 mixBytes = 0;
    char mixError[160] = {};

    // Run state of the loop.
    int startTab = -1;           // the tab sources.cfg gave
    int axis[2] = {};            // last left-stick step per axis
    SDL_Gamepad* pads[8] = {};
    const char* chosenMix = nullptr; // "ultimate" once the mixed game is to be played
    u32 waitEvent = 0;           // the scripted wait's event type
};

namespace launcher {

// Start and loop (launcher.cpp).
/** The loop until a leave: 1 play, -1 quit. */
int Run(Launcher& L);
/** Queues ZOLT_LAUNCHER_INPUT's items as events, then the end marker. */
void QueueInput(Launcher& L, const char* text);
/** One pass of background work: a dialog's answer, the converter, the disc import. */
void Poll(Launcher& L);
/** Handles one event; 0 stay, 1 play, -1 quit. */
int HandleEvent(Launcher& L, const SDL_Event& e);
/** Moves the focus one step (one of dx, dy is +1 or -1). */
void Move(Launcher& L, int dx, int dy);
void FirstFocus(Launcher& L);
/** The first button with action `act`, or 0. */
int ButtonFor(const Launcher& L, int act);
void SwitchTab(Launcher& L, int tab);
/** Leaving: stops the child and the import, answers the path to play or null, writes sources.cfg if the tab changed, frees the rest. */
char* Leave(Launcher& L, int result);

// Pages (launcher_pages.cpp).
/** Whether a disc import, a converter or a file dialog is running. */
bool Busy(const Launcher& L);
/** Whether a GameCube, PC or PS2 copy is imported. */
bool AnyRelease(const Launcher& L);
void Layout(Launcher& L);
void Draw(Launcher& L);
/** `text` fitted into `chars` characters: longer ones become "..." and their last chars - 3. */
void Fit(char* out, size_t size, const char* text, int chars);
/**
 * Breaks `text` into lines of at most `chars` characters, later ones indented
 * by `hang` blanks, from y down to `bottom`; each line goes to `line` (text,
 * x offset in characters, y). Answers the y after the last line.
 */
float WrapLines(float y, float bottom, int chars, int hang, const char* text,
                void (*line)(void* user, const char* text, int indent, float y), void* user);
/** The part of `path` after its last "/" or "\". */
const char* BaseName(const char* path);
bool CanPlay(const Launcher& L);
bool MixPlayable(const Launcher& L);
bool PlayingMix(const Launcher& L);
int SettingVar(int row);
void SetSettingVar(int row, int value);
/** Whether settings row `row` has a third value (the draw distance). */
bool SettingHasThird(int row);
const char* SettingLabel(int row, int value);
/** The environment variable that overrides settings row `row`, or null. */
const char* SettingEnv(int row);
const char* SettingName(int row);

// Actions (launcher_actions.cpp).
/** Runs the action of enabled button `b`: 1 leave and play, -1 leave, 0 stay. */
int Activate(Launcher& L, int b);
/** The chosen copy's data path (free with SDL_free), or null when the mixed game is to be played. */
char* PlayChosen(Launcher& L);
void Import(Launcher& L, const char* path, int asked);
/** The file dialogs' answer; may run on the dialog's own thread. */
void SDLCALL Picked(void* user, const char* const* files, int filter);
/** Handles a dialog's answer once `picked` is set. */
void HandlePicked(Launcher& L);
void AddSaves(Launcher& L, char* const* paths, int count);
void Replan(Launcher& L);
void CloseSaves(Launcher& L);
/** Sets the status line (printf-style). */
void Status(Launcher& L, const char* fmt, ...) SDL_PRINTF_VARARG_FUNC(2);

// Conversions, the mixed game and disc import (launcher_convert.cpp).
/** State of the converted folder `dir` for the copy at `source`: 0 none, 1 current, 2 out of date. */
int ConvertedState(const char* dir, const char* source, int* packs);
/** ConvertedState over converted.txt's text (1 or 2). */
int ConvertedText(const char* text, size_t size, const char* source, int* packs);
/** The mixed state of built.cfg's text for the build stamp `stamp` (1 or 2). */
int BuiltText(const char* text, size_t size, u32 stamp, int* packs);
void RefreshConverted(Launcher& L);
void RefreshMix(Launcher& L);
/** Starts the child: k 0 to 2 converts that copy, 4 builds the mixed game. */
void StartConvert(Launcher& L, int k);
/** Reads the child's output without blocking (killing it first with `cancel`) and finishes an ended run. */
void PollConvert(Launcher& L, int cancel);
/** Takes `n` bytes of the child's output: whole lines go to ConvertLine, each cut at 599 characters. */
void FeedConvert(Launcher& L, const char* data, size_t n);
/** Examines one line of the child's output (progress or error; others are ignored). */
void ConvertLine(Launcher& L, const char* line);
/** Finishes a mixed build: puts back an interrupted swap, cleans up, says how it ended. */
void EndMixBuild(Launcher& L, int cancel, int code);
/** Starts importing a disc image for release `source` on the "discimport" thread. */
void StartDisc(Launcher& L, const char* image, int source);

} // namespace launcher

/** The launcher's mod step: does nothing and answers 0. */
int Port_LauncherMods(int run, const char* const* paths, const char* prefDir, char* status, u32 statusSize);
