// gfx_config.h -- the user's display and look choices: graphics.cfg, the
// queries the rest of the system makes of them, and the graphics menu rows.
#pragma once

#include "port.h"

/** Code variables of the graphics menu rows. */
enum : u32 {
    PORT_GFX_RESOLUTION = 4096, // pending mode index
    PORT_GFX_FULLSCREEN = 4097, // pending full screen
    PORT_GFX_VSYNC = 4098,      // pending vertical sync
    PORT_GFX_FPS = 4099,        // pending frame-rate index
    PORT_GFX_GAMMA = 4100,
    PORT_GFX_FOV = 4101,
};

/**
 * The longest side a window may have. X11 wraps sizes past 32767 and the
 * renderers' frames are at most 16384 wide: a larger size is a mistake in the
 * file or on the command line, never a wish the window system can grant.
 */
constexpr int PORT_MAX_WINDOW_SIDE = 16384;

/** Read graphics.cfg into g_port for every value the command line did not set. */
void Port_GfxLoadConfig(int haveSize, int haveFullscreen, int haveVSync, int haveFps);
/**
 * Drop graphics.cfg's size, logged, when the display cannot show it: a side
 * larger than the largest mode of the primary display. Call once SDL's video
 * is up, before the window is made; a size from the command line is kept.
 */
void Port_GfxCheckConfigSize();
/** Write graphics.cfg whole with the current values; false (logged) when it could not be written. */
bool Port_GfxSaveConfig();

/** The pacing rate: the cap, 1000 for 0 or above 1000, at least 30. */
int Port_GfxFrameRate();
/** The exponent applied when the frame is copied out: 2.0 at gamma 0, 1.0 at 50, 0.5 at 100. */
float Port_GfxGammaPower();
/** Field-of-view factor: 0.75 at 0, 1.0 at 50, 1.25 at 100. */
float Port_GfxFovScale();
BOOL Port_VSyncWanted();
BOOL Port_PCTexturesLookGC();
BOOL Port_OriginalMainMenu();
BOOL Port_SplitScreenCoarseLOD();
/** 0 normal, 1 far, 2 all. */
int Port_DrawDistSetting();

/** Rebuild the mode list and the pending values as the graphics menu opens. */
void Port_GfxMenuOpened();
int Port_GfxModeCount();
const char* Port_GfxModeName(int i);
u32 Port_GfxGet(u32 id);
void Port_GfxSet(u32 id, u32 value);
int Port_GfxOptionCount(u32 id);
const char* Port_GfxOptionName(u32 id, int i);
/** Give the window the full-screen mode of its display closest to w x h. */
void Port_GfxSetFullscreenMode(int w, int h);
/** Take the pending menu values into effect and write graphics.cfg. */
void Port_GfxApply();
