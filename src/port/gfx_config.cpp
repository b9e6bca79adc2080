// gfx_config.cpp -- graphics.cfg, the settings' queries with their
// environment overrides, and the graphics rows of the system's own menu.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gfx_config.h"
#include "port_services.h"
#include "port_state.h"

namespace {

// Keeps the display choices in g_port and carries them between graphics.cfg, the command line,
// environment overrides and a menu. Loading splits the file into lines and hands each pair to
// ApplyLine, which leaves alone what the command line set; a size taken there is judged later,
// once SDL's video is up. The menu edits the s_pending values, filled by Port_GfxMenuOpened, and
// Port_GfxApply moves them to g_port, the window and the file. Gamma and field of view skip that
// stage and change g_port at once.
constexpr int kMaxModes = 48;
constexpr int kNumFps = 10;
// The menu's frame-rate rows by index, with 0 for no cap. FpsIndex and Port_GfxApply fall back to
// index 1, so reordering the table changes that default of 60.
const int s_fpsValues[kNumFps] = {30, 60, 90, 120, 144, 240, 300, 360, 480, 0};
char s_fpsNames[kNumFps][16];
bool s_fpsNamesBuilt = false;
const char* const s_vsyncNames[2] = {"Off", "On"};
// Used for reading and writing graphics.cfg and for ZOLT_DRAWDIST alike. The index is the number
// kept in g_port.drawDist, so the order must stay.
const char* const s_drawDistNames[3] = {"normal", "far", "all"};

struct Mode {
    int w, h;
};
Mode s_modes[kMaxModes];
// Label i belongs to s_modes[i] as it stands after the sort in Port_GfxMenuOpened.
char s_names[kMaxModes][16];
int s_numModes = 0;

// What the menu shows but has not put into effect. Resolution and frame rate are indexes into
// s_modes and s_fpsValues, not sizes or rates.
int s_pendingRes = 0;
int s_pendingFull = 0;
int s_pendingVSync = 1;
int s_pendingFps = 1;

// Splits at the first x and parses both sides: 1280x720 gives 1280 and 720, while x720 fails on
// its empty left side. Use *w and *h only after a true answer.
bool ParseSize(const char* s, int* w, int* h)
{
    const char* x = strchr(s, 'x');
    if (!x)
        return false;
    char first[32];
    size_t n = static_cast<size_t>(x - s);
    // At most 31 characters fit, which leaves a byte for the terminator.
    if (n == 0 || n >= sizeof first)
        return false;
    memcpy(first, s, n);
    first[n] = '\0';
    return Port_ParseInt(first, w) && Port_ParseInt(x + 1, h) && *w >= 1 && *h >= 1 &&
           *w <= PORT_MAX_WINDOW_SIDE && *h <= PORT_MAX_WINDOW_SIDE;
}

// The line of graphics.cfg whose size was taken (0: none), judged against the
// display once there is one.
int s_cfgSizeLine = 0;

// Sets *field to the index of value among two words; answers whether it was one of them.
bool Pick(const char* value, const char* off, const char* on, int* field)
{
    // A third word leaves *field alone, so a bad line keeps the earlier setting.
    if (strcmp(value, off) == 0)
        *field = 0;
    else if (strcmp(value, on) == 0)
        *field = 1;
    else
        return false;
    return true;
}

// Takes one key and value into g_port, unless the command line set it already.
// Answers null when the line was taken (or yields to the command line), else
// what the line should have held.
const char* ApplyLine(const char* key, const char* value, int haveSize, int haveFullscreen, int haveVSync,
                      int haveFps)
{
    int v = 0, w = 0, h = 0;
    if (strcmp(key, "resolution") == 0) {
        if (!ParseSize(value, &w, &h))
            return "a size WxH, each 1 to 16384";
        // The value is checked before this test, so a bad line is reported even when the command
        // line has the last word.
        if (!haveSize) {
            g_port.winW = w;
            g_port.winH = h;
        }
    } else if (strcmp(key, "fullscreen") == 0) {
        if (!Port_ParseInt(value, &v))
            return "0 or 1";
        if (!haveFullscreen)
            g_port.fullscreen = v != 0;
    } else if (strcmp(key, "vsync") == 0) {
        if (!Port_ParseInt(value, &v) || (v != 0 && v != 1))
            return "0 or 1";
        if (!haveVSync)
            g_port.vsync = v;
    } else if (strcmp(key, "fps") == 0) {
        // 0 passes as no cap and 1 to 29 are refused. There is no upper limit here;
        // Port_GfxFrameRate holds the pacing to 1000.
        if (!Port_ParseInt(value, &v) || (v != 0 && v < 30))
            return "0 (unlimited) or 30 and more";
        if (!haveFps)
            g_port.maxFps = v;
    } else if (strcmp(key, "gamma") == 0 || strcmp(key, "fov") == 0) {
        // Both keys share one range and one parse; the key's first letter then picks the field.
        if (!Port_ParseInt(value, &v) || v < 0 || v > 100)
            return "0 to 100";
        (key[0] == 'g' ? g_port.gamma : g_port.fov) = v;
    } else if (strcmp(key, "pctextures") == 0) {
        return Pick(value, "gc", "pc", &g_port.pcTexturesPC) ? nullptr : "gc or pc";
    } else if (strcmp(key, "mainmenu") == 0) {
        return Pick(value, "port", "original", &g_port.originalMainMenu) ? nullptr : "port or original";
    } else if (strcmp(key, "splitlod") == 0) {
        return Pick(value, "full", "gc", &g_port.splitLodGC) ? nullptr : "full or gc";
    } else if (strcmp(key, "movies") == 0) {
        // The word given first stores 0, so movies=on clears moviesOff. Swapping the two words
        // would turn the setting round.
        return Pick(value, "on", "off", &g_port.moviesOff) ? nullptr : "on or off";
    } else if (strcmp(key, "mousesteer") == 0) {
        return Pick(value, "off", "on", &g_port.mouseSteer) ? nullptr : "on or off";
    } else if (strcmp(key, "drawdist") == 0) {
        for (int i = 0; i < 3; i++) {
            if (strcmp(value, s_drawDistNames[i]) == 0) {
                g_port.drawDist = i;
                return nullptr;
            }
        }
        return "normal, far or all";
    } else if (strcmp(key, "stereo") == 0) {
        return Pick(value, "gc", "pc", &g_port.pcPan) ? nullptr : "gc or pc";
    } else {
        return "no such setting";
    }
    return nullptr;
}

// Adds the file name with no separator, so the folder from Port_PrefPath has to end in one. The
// caller releases the result with SDL_free and must expect null.
char* ConfigPath()
{
    char* pref = Port_PrefPath();
    if (!pref)
        return nullptr;
    char* path = nullptr;
    if (SDL_asprintf(&path, "%sgraphics.cfg", pref) < 0)
        path = nullptr;
    SDL_free(pref);
    return path;
}

// Writes the whole text anew instead of patching lines, so lines the loader did not understand
// vanish at the next save. Size and full screen come as arguments, the rest from g_port.
bool WriteConfig(int w, int h, int fullscreen)
{
    char* path = ConfigPath();
    if (!path)
        return false;
    char buf[384];
    int n = 0;
    // Without a size the line is left out and n stays 0, so the next text starts at the front of
    // the buffer and a later load finds no size.
    if (w > 0 && h > 0)
        n = snprintf(buf, sizeof buf, "resolution=%dx%d\n", w, h);
    // A distance outside the table is written as normal, which keeps the index within its three
    // words.
    int dd = g_port.drawDist >= 0 && g_port.drawDist <= 2 ? g_port.drawDist : 0;
    n += snprintf(buf + n, sizeof buf - n,
                  "fullscreen=%d\nvsync=%d\nfps=%d\ngamma=%d\nfov=%d\npctextures=%s\nmainmenu=%s\n"
                  "splitlod=%s\nmovies=%s\nmousesteer=%s\ndrawdist=%s\nstereo=%s\n",
                  fullscreen, g_port.vsync, g_port.maxFps, g_port.gamma, g_port.fov,
                  g_port.pcTexturesPC ? "pc" : "gc", g_port.originalMainMenu ? "original" : "port",
                  g_port.splitLodGC ? "gc" : "full", g_port.moviesOff ? "off" : "on",
                  g_port.mouseSteer ? "on" : "off", s_drawDistNames[dd], g_port.pcPan ? "pc" : "gc");
    // snprintf returns the length it wanted, not what it stored, so the count is held to the 383
    // characters the buffer can carry.
    size_t len = std::min(static_cast<size_t>(n), sizeof buf - 1);
    const bool saved = SDL_SaveFile(path, buf, len);
    if (!saved)
        Port_Log("graphics.cfg: %s", SDL_GetError());
    SDL_free(path);
    return saved;
}

// The primary display stands in while there is no window or when SDL answers 0 for it.
SDL_DisplayID WindowDisplay()
{
    SDL_DisplayID id = g_port.window ? SDL_GetDisplayForWindow(g_port.window) : 0;
    return id ? id : SDL_GetPrimaryDisplay();
}

bool WindowIsFullscreen()
{
    return g_port.window && (SDL_GetWindowFlags(g_port.window) & SDL_WINDOW_FULLSCREEN);
}

// In full screen the window's own mode counts; SDL gives null for a borderless window, and then
// the desktop's mode is used. 640x480 is the answer when no positive size was found, so callers
// need no check for zero.
Mode CurrentSize()
{
    Mode m{0, 0};
    if (g_port.window && !WindowIsFullscreen()) {
        SDL_GetWindowSize(g_port.window, &m.w, &m.h);
    } else if (g_port.window) {
        const SDL_DisplayMode* dm = SDL_GetWindowFullscreenMode(g_port.window);
        if (!dm)
            dm = SDL_GetDesktopDisplayMode(WindowDisplay());
        if (dm) {
            m.w = dm->w;
            m.h = dm->h;
        }
    }
    if (m.w <= 0 || m.h <= 0)
        m = Mode{640, 480};
    return m;
}

// Displays list one size once per refresh rate, and the menu shows only width and height, so
// repeats are dropped. A full list takes no more.
void AddMode(int w, int h)
{
    if (s_numModes >= kMaxModes || w <= 0 || h <= 0)
        return;
    for (int i = 0; i < s_numModes; i++)
        if (s_modes[i].w == w && s_modes[i].h == h)
            return;
    s_modes[s_numModes++] = Mode{w, h};
}

// Fills the labels on first use only, so the pointers handed out by Port_GfxOptionName keep their
// text from then on.
void BuildFpsNames()
{
    if (s_fpsNamesBuilt)
        return;
    for (int i = 0; i < kNumFps; i++) {
        if (s_fpsValues[i])
            snprintf(s_fpsNames[i], sizeof s_fpsNames[i], "%d FPS", s_fpsValues[i]);
        else
            snprintf(s_fpsNames[i], sizeof s_fpsNames[i], "Unlimited");
    }
    s_fpsNamesBuilt = true;
}

// A rate that is not in the table shows as 60: fps=75 gives index 1.
int FpsIndex(int fps)
{
    for (int i = 0; i < kNumFps; i++)
        if (s_fpsValues[i] == fps)
            return i;
    return 1;
}

} // namespace

// A missing folder or file leaves g_port as it was. The text is cut up in place, with line ends
// and equal signs overwritten by terminators, so ApplyLine gets pointers into the loaded buffer.
void Port_GfxLoadConfig(int haveSize, int haveFullscreen, int haveVSync, int haveFps)
{
    s_cfgSizeLine = 0;
    char* path = ConfigPath();
    if (!path)
        return;
    size_t size = 0;
    char* text = static_cast<char*>(SDL_LoadFile(path, &size));
    SDL_free(path);
    if (!text)
        return;
    int number = 0;
    for (char* line = text; line < text + size;) {
        // The terminator may be written even at text + size, because SDL_LoadFile adds a zero byte
        // beyond the size it reports.
        size_t len = strcspn(line, "\r\n");
        char* next = line + len;
        bool more = next < text + size;
        // CR LF ends one line, not two.
        const bool crlf = more && next[0] == '\r' && next + 1 < text + size && next[1] == '\n';
        *next = '\0';
        // Blank lines count too, so the number in the log matches the one an editor shows.
        number++;
        // Each line the game cannot use is named in the log, so that a setting
        // that seems to have no effect can be told from one that was never read.
        if (char* eq = strchr(line, '=')) {
            *eq = '\0';
            // Only the first equal sign splits the line, and blanks are not trimmed: "fps = 60"
            // has the key "fps " and is reported as no such setting.
            if (const char* want = ApplyLine(line, eq + 1, haveSize, haveFullscreen, haveVSync, haveFps))
                Port_Log("graphics.cfg: line %d ignored: %.40s=%.40s (%s)", number, line, eq + 1, want);
            else if (!haveSize && strcmp(line, "resolution") == 0)
                s_cfgSizeLine = number;
        } else if (len > 0) {
            Port_Log("graphics.cfg: line %d ignored: %.40s (not key=value)", number, line);
        }
        // For "fps=60" followed by CR LF, len is 6 and the next line starts at offset 8.
        line = more ? next + (crlf ? 2 : 1) : next;
        if (!more)
            break;
    }
    SDL_free(text);
}

void Port_GfxCheckConfigSize()
{
    const int line = s_cfgSizeLine;
    // Cleared at once, so a second call does nothing until the file has been loaded again.
    s_cfgSizeLine = 0;
    if (!line || g_port.winW <= 0 || g_port.winH <= 0)
        return;
    // The largest size the display offers, full-screen modes and desktop alike;
    // a display that answers nothing is not judged.
    const SDL_DisplayID display = SDL_GetPrimaryDisplay();
    Mode largest{0, 0};
    int count = 0;
    SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(display, &count);
    // Width and height are compared apart, so the result may match no single mode: 1920x1080 and
    // 1600x1200 together give 1920x1200.
    for (int i = 0; modes && i < count; i++) {
        largest.w = std::max(largest.w, modes[i]->w);
        largest.h = std::max(largest.h, modes[i]->h);
    }
    // SDL gives the mode list away as one allocation; the desktop mode below stays SDL's own and
    // must not be freed.
    SDL_free(modes);
    if (const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(display)) {
        largest.w = std::max(largest.w, desktop->w);
        largest.h = std::max(largest.h, desktop->h);
    }
    if (largest.w <= 0 || largest.h <= 0 || (g_port.winW <= largest.w && g_port.winH <= largest.h))
        return;
    Port_Log("graphics.cfg: line %d ignored: resolution=%dx%d (larger than the display's %dx%d); the default size "
             "is kept",
             line, g_port.winW, g_port.winH, largest.w, largest.h);
    // Zero means that no size was chosen, and WriteConfig then leaves the resolution line out.
    g_port.winW = 0;
    g_port.winH = 0;
}

bool Port_GfxSaveConfig() { return WriteConfig(g_port.winW, g_port.winH, g_port.fullscreen); }

// Only the answer is limited. g_port.maxFps keeps the chosen number, so the menu and the file
// still hold 0 for unlimited.
int Port_GfxFrameRate()
{
    int fps = g_port.maxFps;
    if (fps == 0 || fps > 1000)
        return 1000;
    return fps < 30 ? 30 : fps;
}

float Port_GfxGammaPower()
{
    // The renderer compares the result with exactly 1.0 to take a plain copy instead of a shader
    // pass. Elsewhere the curve is a power of two: gamma 75 gives 2 to the -0.5, about 0.71.
    if (g_port.gamma == 50)
        return 1.0f;
    return std::pow(2.0f, (50 - g_port.gamma) / 50.0f);
}

// A setting of 80 gives 1 + 30 * 0.25 / 50 = 1.15.
float Port_GfxFovScale() { return 1.0f + (g_port.fov - 50) * 0.25f / 50.0f; }

BOOL Port_VSyncWanted()
{
    // Read at the first call and kept, so a later change of the environment has no effect. A value
    // starting with 1 overrules both menu and file.
    static const int noVSync = [] {
        const char* e = Port_Env("ZOLT_NO_VSYNC");
        return e && e[0] == '1';
    }();
    if (noVSync)
        return FALSE;
    return g_port.vsync != 0;
}

BOOL Port_PCTexturesLookGC()
{
    // Three sources in order: the mix while it is active, then ZOLT_PC_TEXTURES, then the setting,
    // which is turned round because the field is 1 for "pc".
    if (Port_MixActive())
        return Port_MixLookGC();
    // -1 unset, 0 "pc", 1 anything else
    static const int env = [] {
        const char* e = Port_Env("ZOLT_PC_TEXTURES");
        return e ? (strcmp(e, "pc") == 0 ? 0 : 1) : -1;
    }();
    if (env >= 0)
        return env;
    return !g_port.pcTexturesPC;
}

BOOL Port_OriginalMainMenu()
{
    // Looked up at each call, unlike the cached overrides around it. atoi makes 0 of a word
    // without a number, so such a value means false.
    if (const char* e = Port_Env("ZOLT_ORIGINAL_MAINMENU"))
        return atoi(e) != 0;
    return g_port.originalMainMenu != 0;
}

BOOL Port_SplitScreenCoarseLOD()
{
    // -1 lets the setting through. Any other word than "gc" gives 0 and still overrules the
    // setting.
    static const int env = [] {
        const char* e = Port_Env("ZOLT_SPLITSCREEN_LOD");
        return e ? (strcmp(e, "gc") == 0 ? 1 : 0) : -1;
    }();
    if (env >= 0)
        return env;
    return g_port.splitLodGC != 0;
}

int Port_DrawDistSetting()
{
    // Here an unknown word counts as unset: "far" gives 1, while a misspelt one gives -1 and
    // leaves the choice to g_port.
    static const int env = [] {
        const char* e = Port_Env("ZOLT_DRAWDIST");
        for (int i = 0; e && i < 3; i++)
            if (strcmp(e, s_drawDistNames[i]) == 0)
                return i;
        return -1;
    }();
    return env >= 0 ? env : g_port.drawDist;
}

// Run this before the menu reads, changes or applies its rows, since it replaces both the list and
// the pending choices. Choices not applied are dropped.
void Port_GfxMenuOpened()
{
    Mode cur = CurrentSize();
    s_numModes = 0;
    int count = 0;
    SDL_DisplayMode** modes = SDL_GetFullscreenDisplayModes(WindowDisplay(), &count);
    for (int i = 0; modes && i < count; i++)
        AddMode(modes[i]->w, modes[i]->h);
    SDL_free(modes);
    // A window's size need not be one of the display's modes; adding it gives the menu a row for
    // the present state.
    AddMode(cur.w, cur.h);
    // Widest first, then tallest: 1920x1200, 1920x1080, 1280x1024. The current size is searched
    // for afterwards because sorting moves it.
    std::sort(s_modes, s_modes + s_numModes, [](const Mode& a, const Mode& b) {
        return a.w != b.w ? a.w > b.w : a.h > b.h;
    });
    s_pendingRes = 0;
    for (int i = 0; i < s_numModes; i++) {
        snprintf(s_names[i], sizeof s_names[i], "%dx%d", s_modes[i].w, s_modes[i].h);
        if (s_modes[i].w == cur.w && s_modes[i].h == cur.h)
            s_pendingRes = i;
    }
    s_pendingFull = WindowIsFullscreen();
    s_pendingVSync = g_port.vsync != 0;
    s_pendingFps = FpsIndex(g_port.maxFps);
}

int Port_GfxModeCount() { return s_numModes; }

const char* Port_GfxModeName(int i) { return i >= 0 && i < s_numModes ? s_names[i] : ""; }

// Gamma and field of view answer with the live setting, the other rows with the pending one.
u32 Port_GfxGet(u32 id)
{
    switch (id) {
    case PORT_GFX_RESOLUTION: return static_cast<u32>(s_pendingRes);
    case PORT_GFX_FULLSCREEN: return static_cast<u32>(s_pendingFull);
    case PORT_GFX_VSYNC: return static_cast<u32>(s_pendingVSync);
    case PORT_GFX_FPS: return static_cast<u32>(s_pendingFps);
    case PORT_GFX_GAMMA: return static_cast<u32>(g_port.gamma);
    case PORT_GFX_FOV: return static_cast<u32>(g_port.fov);
    default: return 0;
    }
}

// Values are unsigned, so a negative number from a caller arrives as a huge one: the index rows
// ignore it and the two sliders stop at 100.
void Port_GfxSet(u32 id, u32 value)
{
    switch (id) {
    case PORT_GFX_RESOLUTION:
        if (value < static_cast<u32>(s_numModes))
            s_pendingRes = static_cast<int>(value);
        break;
    case PORT_GFX_FULLSCREEN: s_pendingFull = value != 0; break;
    case PORT_GFX_VSYNC: s_pendingVSync = value != 0; break;
    case PORT_GFX_FPS:
        if (value < kNumFps)
            s_pendingFps = static_cast<int>(value);
        break;
    case PORT_GFX_GAMMA: g_port.gamma = static_cast<int>(std::min(value, 100u)); break;
    case PORT_GFX_FOV: g_port.fov = static_cast<int>(std::min(value, 100u)); break;
    default: break;
    }
}

// Covers only rows with fixed words. Sizes are listed through Port_GfxModeCount and
// Port_GfxModeName.
int Port_GfxOptionCount(u32 id)
{
    if (id == PORT_GFX_VSYNC)
        return 2;
    if (id == PORT_GFX_FPS)
        return kNumFps;
    return 0;
}

const char* Port_GfxOptionName(u32 id, int i)
{
    if (id == PORT_GFX_VSYNC && i >= 0 && i < 2)
        return s_vsyncNames[i];
    if (id == PORT_GFX_FPS && i >= 0 && i < kNumFps) {
        BuildFpsNames();
        return s_fpsNames[i];
    }
    return "";
}

// Asks for the desktop's refresh rate and lets high-density modes take part. If SDL finds no
// match, the window keeps the mode it had. Entering full screen is left to the caller.
void Port_GfxSetFullscreenMode(int w, int h)
{
    if (!g_port.window)
        return;
    SDL_DisplayID display = WindowDisplay();
    const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(display);
    SDL_DisplayMode mode;
    if (SDL_GetClosestFullscreenDisplayMode(display, w, h, desktop ? desktop->refresh_rate : 0.0f, true, &mode))
        SDL_SetWindowFullscreenMode(g_port.window, &mode);
}

void Port_GfxApply()
{
    if (s_pendingFps < 0 || s_pendingFps >= kNumFps)
        s_pendingFps = 1;
    int fps = s_fpsValues[s_pendingFps];
    // Nothing is sent to the display here; the renderer asks Port_VSyncWanted at each present and
    // follows the change.
    if (s_pendingVSync != (g_port.vsync != 0) || fps != g_port.maxFps) {
        if (fps)
            Port_Log("graphics: vsync %s, max %d FPS", s_pendingVSync ? "on" : "off", fps);
        else
            Port_Log("graphics: vsync %s, max unlimited", s_pendingVSync ? "on" : "off");
        g_port.vsync = s_pendingVSync;
        g_port.maxFps = fps;
    }
    // Without a mode list there is no size to pick, and the index below needs at least one entry.
    if (s_numModes == 0)
        return;
    if (s_pendingRes < 0 || s_pendingRes >= s_numModes)
        s_pendingRes = 0;
    Mode want = s_modes[s_pendingRes];
    Mode cur = CurrentSize();
    // Size and state are already right, so the window is left alone and only the other settings
    // are saved.
    if (want.w == cur.w && want.h == cur.h && s_pendingFull == static_cast<int>(WindowIsFullscreen())) {
        Port_GfxSaveConfig();
        return;
    }
    Port_Log("graphics: %dx%d %s", want.w, want.h, s_pendingFull ? "fullscreen" : "windowed");
    if (g_port.window) {
        if (s_pendingFull) {
            // The mode is set before full screen is entered, so the window goes to the wanted size
            // directly.
            Port_GfxSetFullscreenMode(want.w, want.h);
            SDL_SetWindowFullscreen(g_port.window, true);
        } else {
            // Full screen is left first, because the size and position that follow are meant for a
            // plain window.
            SDL_SetWindowFullscreen(g_port.window, false);
            SDL_SetWindowSize(g_port.window, want.w, want.h);
            SDL_SetWindowPosition(g_port.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        // Window changes may be carried out later by the window system; waiting lets them settle
        // before the program goes on.
        SDL_SyncWindow(g_port.window);
    }
    g_port.fullscreen = s_pendingFull;
    g_port.winW = want.w;
    g_port.winH = want.h;
    WriteConfig(want.w, want.h, g_port.fullscreen);
}
