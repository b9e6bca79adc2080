// port_level.cpp -- the level switches: which level a loaded world gets, the
// checks of ZOLT_LEVEL_CHECK, the start override, the test drive's report of
// how long it takes until a person may drive and its quit on leaving the race,
// and the interface pack names kept for the program's life.
#include <SDL3/SDL_stdinc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mods.h"
#include "player.h"
#include "port_content.h"
#include "port_level.h"
#include "port_level_local.h"
#include "port_state.h"
#include "sdk_os.h"
#include "services.h"
#include "world.h"

bool Level_ApplyFile(DataPack* pack, const char* world, const char* path, char* err, u32 errSize);
namespace {

// Read once per run.
bool TestDriveOn()
{
    static const bool s_on = [] {
        const char* v = Port_Env("ZOLT_TESTDRIVE");
        return v && *v && *v != '0';
    }();
    return s_on;
}

unsigned long long MsSinceStart() { return static_cast<unsigned long long>(OSGetTime() / (OS_TIMER_CLOCK / 1000)); }

bool s_raced;

// The reason a level file was not applied, as a line that names the file
// first says it: without the file's name again when the reason begins with it.
const char* ReasonAfterPath(const char* path, const char* why)
{
    const size_t n = strlen(path);
    return strncmp(why, path, n) == 0 && why[n] == ':' && why[n + 1] == ' ' ? why + n + 2 : why;
}

void RunChecks(DataPack* pack, const char* world)
{
    const char* list = Port_Env("ZOLT_LEVEL_CHECK");
    if (!list || !*list)
        return;
    FILE* f = fopen(list, "rb");
    if (!f) {
        Port_Log("levelcheck: %s: could not be read", list);
        return;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t'))
            line[--n] = 0;
        if (!n)
            continue;
        const std::string path = Level_CheckPath(list, line);
        char why[256];
        if (Level_ApplyFile(pack, world, path.c_str(), why, sizeof why))
            Port_Log("levelcheck: %s: applied", path.c_str());
        else
            Port_Log("levelcheck: %s: not applied: %s", path.c_str(), ReasonAfterPath(path.c_str(), why));
        Level_Unapply();
    }
    fclose(f);
}

} // namespace

std::string Level_CheckPath(const char* list, const char* line)
{
    // A path of its own ("/", "\\" or a drive letter first) stands as it is.
    if (line[0] == '/' || line[0] == '\\' || (line[0] && line[1] == ':'))
        return line;
    const char* slash = nullptr;
    for (const char* p = list; *p; p++)
        if (*p == '/' || *p == '\\')
            slash = p;
    return slash ? std::string(list, size_t(slash - list) + 1) + line : std::string(line);
}

s32 Level_StartOverride(char* err, u32 errSize)
{
    const char* v = Port_Env("ZOLT_LEVEL_START");
    if (!v || !*v)
        return 1;
    f32 x, y, z, rotY;
    if (sscanf(v, "%f,%f,%f,%f", &x, &y, &z, &rotY) != 4) {
        snprintf(err, errSize, "ZOLT_LEVEL_START: x,y,z,rotY");
        return 0;
    }
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(rotY)) {
        snprintf(err, errSize, "ZOLT_LEVEL_START: x,y,z,rotY are finite numbers");
        return 0;
    }
    // The world's tile cars as they stand, appended ones after the old.
    const World* w = s_lv.world;
    u8* cars = nullptr;
    const u32 h = w->tileCars.v;
    const u32 base = Port_PtrToHandle(PackData());
    if (u32(h - base) < PackSize())
        cars = PackData() + (h - base);
    for (const LevelGrow& g : s_lv.grows)
        if (g.kind == LG_TILE_CARS && u32(h - Port_PtrToHandle(g.mem)) < g.size)
            cars = g.mem + (h - Port_PtrToHandle(g.mem));
    u8* start = nullptr;
    for (u32 i = 0; cars && i < w->numTileCars && !start; i++) {
        u8* c = cars + u64(i) * sizeof(TileCar);
        const u8 *lo, *hi;
        if (!Level_Container(c, &lo, &hi) || hi - c < ptrdiff_t(sizeof(TileCar)))
            break;
        if (reinterpret_cast<const TileCar*>(c)->port == 1)
            start = c;
    }
    if (!start) {
        snprintf(err, errSize, "ZOLT_LEVEL_START: the world has no player 1 start");
        return 0;
    }
    const f32 pos[3] = {x, y, z};
    if (!Level_Patch(start, pos, 12) || !Level_Patch(start + offsetof(TileCar, rotY), &rotY, 4)) {
        snprintf(err, errSize, "out of memory");
        return 0;
    }
    Port_Log("level: player 1 starts at %.1f %.1f %.1f, rotY %.3f", f64(x), f64(y), f64(z), f64(rotY));
    return 1;
}

void Port_LevelWorldLoaded(DataPack* pack, const char* world, s32 track)
{
    Level_Unapply();
    RunChecks(pack, world);
    char why[256];
    if (world && !strncmp(world, "@mod", 4)) {
        Port_Log("level: its own world pack %s applied to track %d", world, track);
        const char* v = Port_Env("ZOLT_LEVEL_START");
        if (!v || !*v || !pack || !pack->base || pack->dataSize < sizeof(World))
            return;
        s_lv.pack = pack;
        s_lv.world = reinterpret_cast<World*>(pack->base.get());
        s_lv.origTriggers = pack->triggers.v;
        s_lv.origNumTriggers = pack->numTriggers;
        s_lv.id = strdup(world);
        if (!Level_StartOverride(why, sizeof why)) {
            Port_Log("level: %s", why);
            Level_Unapply();
        }
        return;
    }
    const char* env = Port_Env("ZOLT_LEVEL");
    char* modLevel = nullptr;
    const char* path = env && *env ? env : nullptr;
    if (!path && track >= 0) {
        char id[256];
        if (Port_ContentIdOf(PORT_CONTENT_TRACK, u32(track), id, sizeof id))
            path = modLevel = Port_ModsTrackLevel(id);
    }
    if (path) {
        if (Level_ApplyFile(pack, world, path, why, sizeof why))
            Port_Log("level: %s applied to %s (track %d)", path, world ? world : "?", track);
        else
            Port_Log("level: %s: not applied: %s", path, ReasonAfterPath(path, why));
    }
    SDL_free(modLevel);
}

void Port_LevelStateChanged(s32, s32 to)
{
    if (!TestDriveOn())
        return;
    if (to == 5 && !s_raced) {
        s_raced = true;
        Port_Log("testdrive: in the race after %llu ms", MsSinceStart());
    } else if (to == 2 && s_raced) {
        Port_Log("testdrive: the race was left: quitting");
        g_port.quit = 1;
    }
}

void Port_LevelControl(s32 locked, s32 human)
{
    static bool s_first = true;
    if (!TestDriveOn() || locked || !human || !s_first)
        return;
    s_first = false;
    Port_Log("testdrive: driving after %llu ms", MsSinceStart());
}

const char* Port_LevelPackName(const char* name)
{
    // Kept for good: the actions that load and play interface packs hold on to
    // the name after a level's parameter blocks are gone.
    static std::deque<std::string> s_names;
    static bool s_told;
    for (const std::string& s : s_names)
        if (s == name)
            return s.c_str();
    if (s_names.size() == 256) {
        if (!s_told)
            Port_Log("level: interface pack names: no room for \"%s\" (its load/play fails)", name);
        s_told = true;
        return nullptr;
    }
    return s_names.emplace_back(name).c_str();
}
