// startup.cpp -- the program's run settings, its command line, the search for
// the game data (a folder, a disc image, the launcher or a mixed build), the
// window, and the small services the game asks of the start-up.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fileio.h"
#include "gfx_config.h"
#include "gx_render.h"
#include "mods.h"
#include "port_state.h"
#include "releases.h"
#include "sdk_dvd.h"

// Turns the command line, the environment and the saved graphics settings into one run's settings,
// then finds the game data and opens the window. ParseArgs fills g_port and the mix variables
// below. FindDataDir reads them and leaves the chosen folder or image path in g_port.dataDir,
// taking it from a mix recipe, from --data or from the launcher. Candidate places are probed
// through DataIn, which also decides whether a disc image stays open. Failed probes leave text in
// s_imageError and s_searched for the closing messages. ParseArgs has to run before FindDataDir
// and before the window is created, since both read what it stores.
PortState g_port;
// Raised together with g_port.quit by ForceIPLReset.
s32 m_reset = 0;
s64 g_resetTicks = 0;
s32 m_cd_drive_status = 0;
s32 g_firstFrameDone = 0;

namespace {

constexpr const char* kTitle = "Fenn Racer: Skarn Dash";
constexpr u32 kDefaultArenaMB = 128;

// An owned copy, replaced through SetString. Null means no mixed build, and FindDataDir tests this
// first.
char* s_mixRecipe = nullptr;
// At most one of s_mixBuild and s_mixScan is 1; with a recipe set and both 0, the mix is to be
// played.
int s_mixBuild = 0;
int s_mixScan = 0;
// -1 means neither the command line nor the environment chose, so the saved setting applies; 0 or
// 1 overrides it.
int s_pcPanOverride = -1;
char* s_convertSource = nullptr;
// Why the latest rejected image was refused. UseImage overwrites it on each refusal, and
// DataNotFound prefers it to the general message.
char s_imageError[256];
// The places searched without success, each with a newline in front; empty means that no search
// has failed anywhere.
char s_searched[2048];

struct RendererRow {
    const char* name;
    GXRenderer* table;
    const char* driver;
};
// Three names share one renderer table and differ only in the driver name handed on in
// g_port.gpuDriver. OpenGL has a table of its own and needs no driver name.
const RendererRow s_renderers[] = {
    {"opengl", &g_gxGL, nullptr},
    {"vulkan", &g_gxSDLGPU, "vulkan"},
    {"metal", &g_gxSDLGPU, "metal"},
    {"d3d12", &g_gxSDLGPU, "direct3d12"},
};

// Any one of these, present as a regular file, marks a folder as game data.
const char* const s_markers[] = {"FK_share.qgc", "FK_share.qpc", "QPS/ENGLISH/FK_share.qps", "FK_share.qps"};

// Stores a copy, so the caller keeps ownership of value. The old string is freed before the copy
// is made, so value must not point into *field. A null value clears the field.
void SetString(char** field, const char* value)
{
    SDL_free(*field);
    *field = value ? SDL_strdup(value) : nullptr;
}

// The end of every malformed command line: status 1, unlike --help, which prints the same text and
// exits with 0.
PORT_NORETURN void Usage(const char* program)
{
    Port_PrintUsage(program);
    exit(1);
}

bool HasData(const char* dir)
{
    for (const char* marker : s_markers) {
        char* found = Port_FindNoCase(dir, marker);
        // A folder that happens to bear a marker's name does not count.
        bool ok = found && Port_IsRegularFile(found);
        SDL_free(found);
        if (ok)
            return true;
    }
    return false;
}

// Accepts an image only if it opens and holds the game's main pack. On success the disc stays open
// for the caller; on refusal the reason is kept in s_imageError and the disc is not left open by
// the second check.
bool UseImage(const char* path)
{
    if (!Disc_Open(path)) {
        SDL_snprintf(s_imageError, sizeof s_imageError, "%s: %s", path, SDL_GetError());
        return false;
    }
    if (SDL_IOStream* io = Disc_OpenFile("FK_share.qgc")) {
        SDL_CloseIO(io);
        return true;
    }
    // The disc's ID goes into the message before Disc_Close, while the disc it describes is still
    // open.
    SDL_snprintf(s_imageError, sizeof s_imageError, "%s is a GameCube disc (%s) but not %s", path, Disc_GameID(),
                 kTitle);
    Disc_Close();
    return false;
}

// Carries the folder into ScanImage and the accepted path out; found stays null when no image in
// the folder is usable.
struct ScanState {
    const char* folder;
    char* found;
};

// Called by SDL for each entry of the folder. An unusable entry or a failed allocation only moves
// the scan on, so one bad image does not hide a good one after it.
SDL_EnumerationResult SDLCALL ScanImage(void* userdata, const char* dirname, const char* fname)
{
    ScanState* s = static_cast<ScanState*>(userdata);
    if (!Disc_IsImageName(fname))
        return SDL_ENUM_CONTINUE;
    char* path = nullptr;
    if (SDL_asprintf(&path, "%s/%s", s->folder, fname) < 0)
        return SDL_ENUM_CONTINUE;
    if (Port_IsRegularFile(path) && UseImage(path)) {
        // Ownership of path passes to the scan's result here, so it is not freed; returning
        // success stops the enumeration with this image still open.
        s->found = path;
        return SDL_ENUM_SUCCESS;
    }
    SDL_free(path);
    return SDL_ENUM_CONTINUE;
}

// Appends at the current end. SDL_snprintf cuts and terminates the text, so a full buffer drops
// the rest of the list instead of overrunning.
void NoteSearched(const char* candidate)
{
    size_t n = strlen(s_searched);
    SDL_snprintf(s_searched + n, sizeof s_searched - n, "\n%s", candidate);
}

// DataIn plus bookkeeping: a miss is added to the list that NotChosen prints. The caller frees a
// non-null result.
char* TryCandidate(const char* candidate)
{
    char* found = DataIn(candidate);
    if (!found)
        NoteSearched(candidate);
    return found;
}

// A concrete complaint about an image tells the player more than the general hint, so it wins when
// there is one.
PORT_NORETURN void DataNotFound(const char* given)
{
    if (s_imageError[0])
        Port_EndRun("Game data not found.\n\nThe disc image can't be used:\n%s", s_imageError);
    Port_EndRun("Game data not found.\n\nExpected a GameCube disc image (.iso) or the extracted disc files "
                "(FK_share.qgc, worlds_/, audio_/ ...) in:\n%s",
                given);
}

// The launcher found nothing to play and no window may ask: what it knows
// of why comes first, then where a copy may go. The places searched are
// listed only when a search ran (an existing sources.cfg stands in for it).
PORT_NORETURN void NotChosen()
{
    const char* why = Port_LauncherWhy();
    // The blank line is added only behind an actual reason, so the message has no empty gap
    // without one.
    const char* gap = why && *why ? "\n\n" : "";
    if (s_searched[0])
        Port_EndRun("Game data not found.\n\n%s%sThe game needs your own GameCube disc: an image of it (.iso), or its "
                    "extracted files (FK_share.qgc, worlds_/, audio_/ ... in a files/ folder). Put either in one "
                    "of:%s\n\nor pass the location with --data PATH.",
                    why ? why : "", gap, s_searched);
    Port_EndRun("Game data not found.\n\n%s%sThe game needs your own GameCube disc: an image of it (.iso), or its "
                "extracted files (FK_share.qgc, worlds_/, audio_/ ... in a files/ folder). Import it in the "
                "launcher (--launcher), or pass the location with --data PATH.",
                why ? why : "", gap);
}

// Sets the mix up, then points g_port.dataDir at the root of one of its releases. DataIn is passed
// along as the probe for the releases' data. Failures end the run here, so callers may rely on
// dataDir afterwards.
void MixDataDir()
{
    char message[512] = "";
    int building = s_mixBuild;
    if (!Port_MixSetup(s_mixRecipe, building, DataIn, message, sizeof message)) {
        if (building) {
            printf("@error %s\n", message);
            // Flushed at once because Port_EndRun does not return.
            fflush(stdout);
        }
        Port_EndRun("Mixed build: %s", message);
    }
    if (s_mixScan)
        Qdl_SetModes(0, 0);
    else
        Port_MixUiRefsLoad(g_port.program, s_mixRecipe);
    // With a disc open, release 0 is taken without a lookup; otherwise the release that supplies
    // FK_IPack.qgc is used, and a negative answer means there is none.
    s32 release = Disc_IsOpen() ? 0 : Port_MixCandidate("FK_IPack.qgc", 0);
    if (release < 0)
        Port_EndRun("Mixed build: none of the recipe's releases is imported");
    SetString(&g_port.dataDir, Port_MixRoot(release));
}

// True for runs that only convert or scan. Port_TryCreateWindow keeps their window hidden.
bool WithoutGameLoop() { return g_port.convertDir || s_mixBuild || s_mixScan; }

} // namespace

void Port_PrintUsage(const char* program)
{
    static const char* const kLines[] = {
        "              [--vsync on|off] [--fps N] [--renderer NAME] [--reset-save] [--launcher]",
        "              [--gc-air-camera] [--pc-pan] [--host-port PORT] [--help]",
        "  --data PATH      a GameCube disc image (.iso) or the extracted disc files",
        "                   (default: the copy chosen on the launcher's Play page, which",
        "                   --data does not change; before any: an .iso, the files or a",
        "                   files/ folder of them in the program's folder, in orig/",
        "                   there or in the current folder, or in the preference folder)",
        "  --scale N        a window of 640x480 times N, 1 to 25 (default: 2; below 1: 1);",
        "                   --window, when given too, sets the size instead",
        "  --window WxH     window size, any shape (default: 640x480 times --scale)",
        "  --fullscreen     full screen, in the display's mode closest to --window",
        "                   (without --window: the display's own)",
        "  --windowed       a window (default: graphics.cfg's fullscreen line, else",
        "                   a window; F11 or Alt+Return switches while playing)",
        "  --vsync on|off   whether a frame waits for the display (default: on)",
        "  --fps N          frame rate: 30, 60 (default), 90, 120, 144, 240, 300,",
        "                   360, 480, or 0 for unlimited (the game's 1 ms time",
        "                   floor bounds it near 1000); a rate the drawing",
        "                   cannot reach lands where it fits",
    };
    static const char* const kTail[] = {
        "                   one that fails to start falls back to opengl)",
        "  --reset-save     start from default game data: the newest save is not loaded",
        "  --gc-air-camera  the GameCube/PS2 orbit camera: a trigger's orbit around",
        "                   an object hands back to the car when it is tipped over",
        "                   (default: the PC's, the orbit runs its course;",
        "                   also ZOLT_GC_AIR_CAMERA=1)",
        "  --pc-pan         the PC release's stereo pan: sounds to the side play from",
        "                   one speaker (default: the GameCube/PS2's narrower pan;",
        "                   also ZOLT_PC_PAN=1; the launcher's Settings: Stereo)",
        "  --launcher       open the launcher (game data, releases) instead of booting",
        "  --mix RECIPE     play a mixed build: one game from the releases you imported,",
        "                   by a recipe (\"ultimate\", or a .jsonc file)",
        "  --mix-build RECIPE  convert all of its packs into the cache, then quit",
        "  --convert-qdl DIR  convert every pack of --data PATH to the .qdl cache in DIR",
        "                   and exit (what the launcher's Convert page runs)",
        "  --install-mod FILE  unpack a .qmod package into the mods folder and exit",
        "  --host-port PORT the TCP port an online host listens on (default 47815;",
        "                   0: any free port, shown in the lobby)",
        "  --help           this text",
    };
    SDL_Log("usage: %s [--data DIR] [--scale N] [--window WxH] [--fullscreen|--windowed]", program ? program : "game");
    for (const char* line : kLines)
        SDL_Log("%s", line);
    // Printed between the two tables because it is formatted; the first line of kTail finishes its
    // sentence. The name given as default has to match the one ResetRunSettings selects.
    SDL_Log("  --renderer NAME  opengl, vulkan, metal or d3d12 (default: %s;", "vulkan");
    for (const char* line : kTail)
        SDL_Log("%s", line);
}

// Ignores case. Table and driver are set together so they cannot disagree; a null or unknown name
// returns 0 and leaves the current choice alone.
int SetRenderer(const char* name)
{
    if (!name)
        return 0;
    for (const RendererRow& row : s_renderers) {
        if (SDL_strcasecmp(row.name, name) == 0) {
            g_gxr = row.table;
            g_port.gpuDriver = row.driver;
            return 1;
        }
    }
    return 0;
}

namespace {

// Which settings the command line gave: the ones it left out fall back to the
// environment and the saved configuration.
struct ArgsSeen {
    // --scale and --window both set size, so either one counts as a size given on the command
    // line.
    int size = 0, fullscreen = 0, vsync = 0, fps = 0;
    int recipe = 0, airCamera = 0, pcPan = 0;
};

// The command line being read: an option that takes an argument finds it
// here, and a missing one is a bad command line.
struct ArgCursor {
    int argc;
    char** argv;
    int i;
    // Steps i onto the argument, and the loop in ParseArgs then steps past it. With "--scale 3" at
    // i = 1, this returns argv[2] and leaves i at 2, and the next option is read at 3. Whatever
    // follows is taken as the value, even if it begins with dashes.
    const char* Value()
    {
        if (i + 1 >= argc)
            Usage(g_port.program);
        return argv[++i];
    }
};

// The settings a run has before its command line is read.
void ResetRunSettings(int argc, char** argv)
{
    SetString(&g_port.dataDir, nullptr);
    SetString(&s_mixRecipe, nullptr);
    s_mixBuild = s_mixScan = 0;
    s_pcPanOverride = -1;
    // Set before any option is read, since Usage prints it.
    g_port.program = argc > 0 ? argv[0] : nullptr;
    if (g_port.program) {
        // 13 is the length of the name itself, so an ending such as .exe does not matter. A
        // program so named opens the launcher without --launcher.
        if (Port_NameCmpN(Port_BaseName(g_port.program), "zolt-launcher", 13) == 0)
            g_port.launcher = 1;
    }
    g_port.scale = 2;
    g_port.vsync = 1;
    g_port.maxFps = 60;
    g_port.gamma = 50;
    g_port.fov = 50;
    g_port.resetSave = 0;
    // -1 marks a port that was not given, as 0 is a valid choice.
    g_port.hostPort = -1;
    SetRenderer("vulkan");
}

// Zero is refused because winW and winH of 0 mean "no size given" to Port_TryCreateWindow, which
// then uses the scale.
void ParseWindowSize(ArgCursor& args)
{
    int w = 0, h = 0;
    if (sscanf(args.Value(), "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0 || w > PORT_MAX_WINDOW_SIDE ||
        h > PORT_MAX_WINDOW_SIDE)
        Usage(g_port.program);
    g_port.winW = w;
    g_port.winH = h;
}

void ParseVSync(ArgCursor& args)
{
    const char* v = args.Value();
    if (SDL_strcasecmp(v, "on") == 0 || SDL_strcasecmp(v, "yes") == 0 || strcmp(v, "1") == 0)
        g_port.vsync = 1;
    else if (SDL_strcasecmp(v, "off") == 0 || SDL_strcasecmp(v, "no") == 0 || strcmp(v, "0") == 0)
        g_port.vsync = 0;
    else
        Usage(g_port.program);
}

// 0 passes, as it stands for an unlimited rate; negative or non-numeric text is refused.
void ParseFps(ArgCursor& args)
{
    int fps = 0;
    if (!Port_ParseInt(args.Value(), &fps) || fps < 0)
        Usage(g_port.program);
    g_port.maxFps = fps;
}

// The option's own name sets both mode flags, so when several mix options are given the last one
// decides recipe and mode together.
void ParseMixRecipe(ArgCursor& args, const char* a)
{
    SetString(&s_mixRecipe, args.Value());
    s_mixBuild = strcmp(a, "--mix-build") == 0;
    s_mixScan = strcmp(a, "--mix-scan") == 0;
}

// Installing a mod is the whole run: it ends here, with its outcome.
PORT_NORETURN void InstallModAndExit(ArgCursor& args)
{
    const char* file = args.Value();
    char message[1024] = "";
    if (Port_ModsInstall(file, message, sizeof message))
        exit(0);
    Port_Log("%s: %s", file, message);
    exit(1);
}

void ParseHostPort(ArgCursor& args)
{
    int port = -1;
    if (!Port_ParseInt(args.Value(), &port) || port < 0 || port > 65535)
        Usage(g_port.program);
    g_port.hostPort = port;
}

// One option and, where it takes one, its argument; an unknown option is a
// bad command line.
void ParseOneArg(ArgCursor& args, ArgsSeen& seen)
{
    const char* a = args.argv[args.i];
    if (strcmp(a, "--data") == 0) {
        SetString(&g_port.dataDir, args.Value());
    } else if (strcmp(a, "--scale") == 0) {
        // Text that is no number reads as 0 and is raised to 1 later in ApplyUnsetFromEnv; only a
        // scale too large for the widest window is refused here.
        g_port.scale = atoi(args.Value());
        if (g_port.scale > PORT_MAX_WINDOW_SIDE / 640)
            Usage(g_port.program);
        seen.size = 1;
    } else if (strcmp(a, "--window") == 0) {
        ParseWindowSize(args);
        seen.size = 1;
    } else if (strcmp(a, "--fullscreen") == 0 || strcmp(a, "--windowed") == 0) {
        g_port.fullscreen = strcmp(a, "--fullscreen") == 0;
        seen.fullscreen = 1;
    } else if (strcmp(a, "--vsync") == 0) {
        ParseVSync(args);
        seen.vsync = 1;
    } else if (strcmp(a, "--fps") == 0) {
        ParseFps(args);
        seen.fps = 1;
    } else if (strcmp(a, "--mix") == 0 || strcmp(a, "--mix-build") == 0 || strcmp(a, "--mix-scan") == 0) {
        ParseMixRecipe(args, a);
        seen.recipe = 1;
    } else if (strcmp(a, "--help") == 0) {
        // Asked for, the usage is an answer, not a refusal.
        Port_PrintUsage(g_port.program);
        exit(0);
    } else if (strcmp(a, "--launcher") == 0) {
        g_port.launcher = 1;
    } else if (strcmp(a, "--convert-qdl") == 0) {
        SetString(&g_port.convertDir, args.Value());
    } else if (strcmp(a, "--install-mod") == 0) {
        InstallModAndExit(args);
    } else if (strcmp(a, "--host-port") == 0) {
        ParseHostPort(args);
    } else if (strcmp(a, "--reset-save") == 0) {
        g_port.resetSave = 1;
    } else if (strcmp(a, "--gc-air-camera") == 0) {
        g_port.gcAirCamera = 1;
        seen.airCamera = 1;
    } else if (strcmp(a, "--pc-pan") == 0) {
        s_pcPanOverride = 1;
        seen.pcPan = 1;
    } else if (strcmp(a, "--renderer") == 0) {
        if (!SetRenderer(args.Value()))
            Usage(g_port.program);
    } else {
        Usage(g_port.program);
    }
}

// A mixed build named in the environment, when the command line named none.
void MixRecipeFromEnv()
{
    const char* build = Port_Env("ZOLT_MIX_BUILD");
    const char* play = Port_Env("ZOLT_MIX");
    if (build && *build) {
        SetString(&s_mixRecipe, build);
        s_mixBuild = 1;
        s_mixScan = 0;
    } else if (play && *play) {
        SetString(&s_mixRecipe, play);
        s_mixBuild = 0;
        s_mixScan = 0;
    }
}

// What the command line left out comes from the environment, then the saved
// configuration.
void ApplyUnsetFromEnv(const ArgsSeen& seen)
{
    if (g_port.scale <= 0)
        g_port.scale = 1;
    if (!seen.recipe)
        MixRecipeFromEnv();
    if (!seen.airCamera) {
        const char* e = Port_Env("ZOLT_GC_AIR_CAMERA");
        g_port.gcAirCamera = e && atoi(e) != 0;
    }
    if (!seen.pcPan) {
        const char* e = Port_Env("ZOLT_PC_PAN");
        // ZOLT_PC_PAN=0 is a choice too: it overrides a saved setting of 1. Only an unset or empty
        // variable leaves the override at -1.
        if (e && *e)
            s_pcPanOverride = atoi(e) != 0;
    }
    // The flags tell the loader which settings the command line has already fixed.
    Port_GfxLoadConfig(seen.size, seen.fullscreen, seen.vsync, seen.fps);
}

} // namespace

// The order carries the precedence: defaults first, then options from argv[1] on, then fallbacks
// for whatever ArgsSeen shows as not given.
void ParseArgs(int argc, char** argv)
{
    ResetRunSettings(argc, argv);
    ArgsSeen seen;
    ArgCursor args{argc, argv, 1};
    for (; args.i < argc; args.i++)
        ParseOneArg(args, seen);
    ApplyUnsetFromEnv(seen);
}

// Probes one place and returns the path of its data, to be freed with SDL_free, or null. A file
// must itself be a usable image. A folder is tried as extracted files, then through its files/
// subfolder, then for an image inside it.
char* DataIn(const char* dir)
{
    // Drops the disc an earlier probe left open, so that afterwards a disc is open only if this
    // call returns an image. Calling this merely to test a path therefore changes shared state.
    Disc_Close();
    if (!dir || !*dir)
        return nullptr;
    char path[1024];
    SDL_strlcpy(path, dir, sizeof path);
    // "disc//" becomes "disc", while a lone "/" is kept because the loop stops at one character.
    for (size_t n = strlen(path); n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\'); n--)
        path[n - 1] = '\0';

    if (Port_IsRegularFile(path))
        return UseImage(path) ? SDL_strdup(path) : nullptr;
    if (HasData(path))
        return SDL_strdup(path);
    char files[1100];
    SDL_snprintf(files, sizeof files, "%s/files", path);
    if (HasData(files))
        return SDL_strdup(files);

    char folder[1100];
    SDL_snprintf(folder, sizeof folder, "%s/", path);
    // The scan gets the path without its final slash, as ScanImage adds one itself. A folder that
    // cannot be read simply leaves found null.
    ScanState scan{path, nullptr};
    SDL_EnumerateDirectory(folder, ScanImage, &scan);
    return scan.found;
}

// Tries the program's folder, orig/ inside it, orig/ in the current folder and then the preference
// folder, stopping at the first hit. The caller frees the result.
char* SearchForLauncher()
{
    char* found = nullptr;
    const char* base = SDL_GetBasePath();
    if (base) {
        found = TryCandidate(base);
        if (!found) {
            char orig[1100];
            // No slash before "orig", because SDL's base path already ends in a separator.
            SDL_snprintf(orig, sizeof orig, "%sorig", base);
            found = TryCandidate(orig);
        }
    }
    if (!found)
        found = TryCandidate("orig");
    if (!found) {
        if (char* pref = Port_PrefPath()) {
            found = TryCandidate(pref);
            SDL_free(pref);
        }
    }
    return found;
}

// Settles where the data comes from, or ends the run. A recipe outranks --data, and the launcher
// is consulted only when neither was given.
void FindDataDir()
{
    if (s_mixRecipe) {
        MixDataDir();
        return;
    }
    if (g_port.dataDir) {
        // Clears any older refusal, so DataNotFound reports only on the path given here.
        s_imageError[0] = '\0';
        char* found = DataIn(g_port.dataDir);
        if (!found)
            DataNotFound(g_port.dataDir);
        SDL_free(g_port.dataDir);
        g_port.dataDir = found;
        return;
    }

    int dialogs = Port_Env("ZOLT_NO_DIALOG") == nullptr;
    char* answer = Port_Launcher(g_port.launcher, dialogs, DataIn, SearchForLauncher);
    // The launcher can choose a mixed build instead of a single copy; the plain answer is then
    // dropped and the recipe takes the same route as --mix.
    if (const char* recipe = Port_LauncherMix()) {
        SDL_free(answer);
        SetString(&s_mixRecipe, recipe);
        s_mixBuild = 0;
        s_mixScan = 0;
        MixDataDir();
        return;
    }
    if (!answer) {
        // With windows allowed the player closed the launcher without playing.
        if (dialogs) {
            SDL_Quit();
            exit(0);
        }
        NotChosen();
    }
    // Probed again even though the launcher was handed DataIn: this call leaves the disc state
    // matching the answer that is actually used.
    char* found = DataIn(answer);
    if (!found)
        DataNotFound(answer);
    SDL_free(answer);
    // A relative answer such as "orig" is joined to the current folder, so the stored path no
    // longer depends on it. SDL's current directory ends in a separator, hence no slash in the
    // format. A leading slash or a drive letter such as "C:" counts as absolute, and if the join
    // fails the relative path is kept.
    if (found[0] != '/' && found[0] != '\\' && !(found[0] && found[1] == ':')) {
        char* cwd = SDL_GetCurrentDirectory();
        char* absolute = nullptr;
        if (cwd && SDL_asprintf(&absolute, "%s%s", cwd, found) >= 0) {
            SDL_free(found);
            found = absolute;
        }
        SDL_free(cwd);
    }
    SDL_free(g_port.dataDir);
    g_port.dataDir = found;
}

// Returns 0 when SDL refuses the window, leaving the reaction to the caller; Port_CreateWindow
// makes the same failure fatal. Hidden runs also clear g_port.fullscreen, so the full-screen steps
// below are skipped for them.
int Port_TryCreateWindow(u64 flags)
{
    if (WithoutGameLoop()) {
        g_port.fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    }
    flags |= SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (Port_ViewerHeadless()) {
        g_port.fullscreen = 0;
        flags |= SDL_WINDOW_HIDDEN;
    } else if (g_port.fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    Port_GfxCheckConfigSize();
    // An explicit size wins over the scale: with winW and winH at 0 and a scale of 2, the window
    // is 1280x960.
    int w = g_port.winW ? g_port.winW : 640 * g_port.scale;
    int h = g_port.winH ? g_port.winH : 480 * g_port.scale;
    g_port.window = SDL_CreateWindow(kTitle, w, h, flags);
    if (!g_port.window)
        return 0;
    const char* drive = Port_Env("ZOLT_TESTDRIVE");
    if (drive && atoi(drive) != 0)
        SDL_RaiseWindow(g_port.window);
    // Choosing a display mode needs an existing window, so this follows creation. Without an
    // explicit size the display's own mode stays.
    if (g_port.fullscreen && g_port.winW) {
        Port_GfxSetFullscreenMode(g_port.winW, g_port.winH);
        SDL_SetWindowFullscreen(g_port.window, true);
    }
    return 1;
}

void Port_CreateWindow(u64 flags)
{
    if (!Port_TryCreateWindow(flags))
        Port_Fatal("SDL_CreateWindow failed: %s", SDL_GetError());
}

// Only raises the two flags and returns; the run does not end inside this call.
void ForceIPLReset()
{
    m_reset = 1;
    g_port.quit = 1;
}

// The view is 640x480 whatever the window's size; a negative result from Gfx_CreateView means
// failure.
int Init_Display() { return Gfx_CreateView(0, 640, 480) >= 0; }

// Local time in calendar numbers: struct tm counts years from 1900 and months from 0, so 124 and 0
// become 2024 and 1. All five pointers are written without a check.
void GetSystemDate(s32* year, s32* month, s32* day, s32* hour, s32* minute)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    *year = local.tm_year + 1900;
    *month = local.tm_mon + 1;
    *day = local.tm_mday;
    *hour = local.tm_hour;
    *minute = local.tm_min;
}

int Port_ResetSave() { return g_port.resetSave; }

int Port_GCAirCamera() { return g_port.gcAirCamera; }

// The command line or environment wins over the saved setting, which is read on each call and so
// may change during the run.
int Port_PCPan() { return s_pcPanOverride >= 0 ? s_pcPanOverride : g_port.pcPan; }

void Main_Shutdown_NGC() {}
void TextureManager_ReleaseCache() {}
void InitRenderMode(void* mode) {}
void InitVI() {}

const char* Port_MixRecipe() { return s_mixRecipe; }

// 1 to build, 2 to scan, 0 both for playing a mix and for no mix at all; Port_MixRecipe tells
// those last two apart.
int Port_MixRecipeMode() { return s_mixBuild ? 1 : s_mixScan ? 2 : 0; }

const char* Port_ConvertSource() { return s_convertSource; }

void Port_SetConvertSource(const char* path) { SetString(&s_convertSource, path); }

// The heap size in bytes: ZOLT_ARENA_MB=64 gives 67108864. A number outside 8 to 1024 is logged
// and the default kept, while 0, trailing text such as "64x" or a value too big for long falls
// back silently. The upper limit of 1024 MB is 2^30 bytes, which still fits in u32.
u32 Port_ArenaSize()
{
    const char* e = Port_Env("ZOLT_ARENA_MB");
    u32 mb = kDefaultArenaMB;
    if (e && *e) {
        char* end = nullptr;
        // strtol reports overflow only through errno, so an old error has to be cleared first.
        errno = 0;
        long v = strtol(e, &end, 10);
        if (*end == '\0' && errno == 0 && v != 0) {
            if (v < 8 || v > 1024)
                Port_Log("ZOLT_ARENA_MB=%s: 8 to 1024; the game heap stays %u MB", e, kDefaultArenaMB);
            else
                mb = static_cast<u32>(v);
        }
    }
    return mb * 1024u * 1024u;
}
