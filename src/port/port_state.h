// port_state.h -- the run settings `g_port` and the program entry's services:
// the command line, the game-data search, the window, the loading thread and
// the small queries the game makes of the start-up.
#pragma once

#include "port.h"
#include "port_services.h"

struct SDL_Window;

/** Run settings and run state, read throughout the platform layer and the game. */
struct PortState {
    char* dataDir = nullptr; // game data folder, disc image path or mixed-build root (SDL_malloc'd)
    int scale = 2;           // window size factor when no size is given
    int winW = 0, winH = 0;  // window or full-screen mode size; 0 = not given
    int fullscreen = 0;
    int vsync = 1;
    int maxFps = 60; // wanted frame rate; Port_GfxFrameRate turns it into the pacing rate
    int gamma = 50;  // 50 = neutral
    int fov = 50;    // 50 = neutral
    int pcTexturesPC = 0;
    int originalMainMenu = 0;
    int moviesOff = 0;
    int splitLodGC = 0;
    int mouseSteer = 0;
    int drawDist = 0;
    int launcher = 0;  // show the launcher window at start
    volatile int quit = 0; // the process ends at the next event pump
    int exitStatus = 0;    // the process's status then: only the test autopilot's failed run sets it
    SDL_Window* window = nullptr;
    const char* gpuDriver = "vulkan"; // SDL GPU driver of the chosen renderer; null for OpenGL
    int resetSave = 0;
    int gcAirCamera = 0;
    int pcPan = 0; // stereo setting of graphics.cfg
    int hostPort = -1; // --host-port: the port an online host listens on; -1 the game's own, 0 any free port
    char* convertDir = nullptr; // output folder of a pack conversion run
    const char* program = nullptr; // argv[0]
};

extern PortState g_port;

// Read by the game's file layer and the disc-message screen.
extern s32 m_reset;              // a reset to the console menu was asked for
extern s64 g_resetTicks;         // OSTime when the main loop began
extern s32 m_cd_drive_status;    // drive status sampled before each frame
extern s32 g_firstFrameDone;     // set after the first frame that did not end the game

/**
 * Read the command line (and the environment's recipe and camera switches)
 * into `g_port`, then graphics.cfg for what the command line left open.
 *
 * Ends the process with status 1 and the usage text on a bad argument, and
 * with the installer's status after `--install-mod`.
 */
void ParseArgs(int argc, char** argv);
/** Choose the renderer by name (any case); 0 and no change for an unknown name. */
int SetRenderer(const char* name);
/** Set `g_port.dataDir` from --data, a mixed build or the launcher; ends the program when no data is found. */
void FindDataDir();
/** The data check handed to the launcher and the mixed builds. */
char* DataIn(const char* dir);
/** The default search handed to the launcher. */
char* SearchForLauncher();

/** Create the game window with the renderer's own flags: 1, or 0 when SDL could not. */
int Port_TryCreateWindow(u64 flags);
/** As Port_TryCreateWindow, but a failure is fatal. */
void Port_CreateWindow(u64 flags);

/** Make the one game heap over the arena and make it current. */
void InitMem();
/** Start `func` on the loading thread; it runs once the main thread next gives up the giant lock. */
int RunThread(void* (*func)(void*));
/** 1 on the loading thread. */
int isInThread();
/** End the loading thread's current run. */
void EndThread();
/** The game's request to return to the console menu: the process ends at the next event pump. */
void ForceIPLReset();
/** Create the game's 640x480 view 0; 1 on success. */
int Init_Display();
/** The local date and time, month 1 to 12. */
void GetSystemDate(s32* year, s32* month, s32* day, s32* hour, s32* minute);

int Port_ResetSave();
int Port_GCAirCamera();
int Port_PCPan();

// Console-era entry points the game still calls; they do nothing here.
void Main_Shutdown_NGC();
void TextureManager_ReleaseCache();
void InitRenderMode(void* mode);
void InitVI();

// ---------------------------------------------------------------------------
// Start-up state, for `main` and the tests.

/** The recipe named by --mix / --mix-build / --mix-scan or the environment, or null. */
const char* Port_MixRecipe();
/** 1 when the recipe is to be built, 2 when its interfaces are to be scanned, 0 to play it. */
int Port_MixRecipeMode();
/** The data path of a conversion run (--data), or null. */
const char* Port_ConvertSource();
/** Game-heap size in bytes from ZOLT_ARENA_MB. */
u32 Port_ArenaSize();
/** The usage text, one line per call of `line`. */
void Port_PrintUsage(const char* program);
/** Remembers the data path of a conversion run. */
void Port_SetConvertSource(const char* path);
