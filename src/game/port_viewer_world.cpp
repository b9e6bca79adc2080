// port_viewer_world.cpp -- the viewer's world mode: a level's whole world
// loaded through the game's own loader and kept running, its start cars
// drawn, its world pack adopted as a graph, and the places the camera and
// the level commands ask of it.
#include <SDL3/SDL.h>

#include <cmath>
#include <utility>
#include <cstring>

#include "collision.h"
#include "components.h"
#include "data_span.h"
#include "file_streaming.h"
#include "game_settings.h"
#include "game_states.h"
#include "gfx.h"
#include "lights.h"
#include "math3d.h"
#include "nav.h"
#include "particles.h"
#include "port_level.h"
#include "port_spawn_box.h"
#include "port_viewer_local.h"
#include "progression.h"
#include "script_values.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "world.h"

// Turns JSON commands into world loads and overlay switches, and answers questions about the
// running world from the records the loader left in memory: which quad holds the camera, what a
// ray picks, where a piece of the pack lies. LoadWorld steps the loader to an end state, sets up
// the world's processes and marks the world active; ViewerWorld_Unload takes that down again in a
// fixed order. Region boxes are sampled on first request and cached here until the next load.
// Overlay lines are gathered afresh in ViewerWorld_Overlays into one growing buffer, then drawn as
// thin quads.
ViewerWorldState g_viewerWorld;

namespace {

ViewerState& s = g_viewer;

// Bounds the loop in LoadWorld, so a load that reaches neither end state fails with a message
// instead of hanging the viewer.
constexpr u32 kMaxLoadCalls = 1048576;
ViewerWorldState& w = g_viewerWorld;

// The loader keeps the name it was handed for the life of the load.
char s_loadPath[128];

// The position of a name is its bit in w.overlays: regions is 1, loaded 2, collision 4, volumes 8,
// spawns 16, paths 32, objects 64. The line functions further down test those values as literals,
// so reordering this list means changing them too.
const char* const s_overlayNames[] = {"regions", "loaded", "collision", "volumes", "spawns", "paths", "objects"};
// Indexed by the number of the progression script, so the order has to follow the game's script
// table.
const char* const s_modeNames[] = {"adventure", "challenge", "drag", "battle", "joyride", "mpdrag", "mpchallenge", "mpbattle"};

// The result points either at a static name or into `buf`, so the caller's buffer has to outlive
// the use of the result. Script 2 gives "drag"; script 8 is past the table and gives
// "progression8".
const char* ModeName(u32 p, char* buf, size_t size)
{
    if (p < SDL_arraysize(s_modeNames))
        return s_modeNames[p];
    SDL_snprintf(buf, size, "progression%u", p);
    return buf;
}

// Accepts both kinds of slash, even mixed. The result points into `path` itself, and a path that
// ends in a slash gives an empty string.
const char* LastPart(const char* path)
{
    const char* last = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            last = c + 1;
    return last;
}

// Calls `fn(p, i, path)` for every level of every progression script with a world.
template <class Fn> void EachLevel(Fn fn)
{
    const MCP* mcp = GameSettings_GetMCP();
    const u32* scripts = mcp && mcp->numScripts ? FileStreaming_PackTable<const u32>(mcp->scripts, mcp->numScripts)
                                                 : nullptr;
    for (u32 p = 0; scripts && p < mcp->numScripts; p++) {
        const ProgScript* ps = FileStreaming_PackTable<const ProgScript>(scripts[p]);
        // The count is signed. Zero and negative counts have to be dropped here, because the casts
        // to u32 below would turn -1 into some four billion levels.
        if (!ps || ps->count <= 0)
            continue;
        const ProgLevel* levels = FileStreaming_PackTable(ps->levels, u32(ps->count));
        for (u32 i = 0; levels && i < u32(ps->count); i++) {
            const char* path = FileStreaming_PackName(levels[i].world);
            // Levels without a world path are passed over before `fn` is asked. A false from `fn`
            // ends the whole walk, not just the current script, which is how a search stops at its
            // first match.
            if (path && path[0] && !fn(p, i, path))
                return;
        }
    }
}

World* TheWorld() { return g_worldData.world.get(); }

const WorldCollision* Collision()
{
    const World* wd = TheWorld();
    // The loader checked the record when it bound it; it lies in the collision pack.
    return wd ? wd->collision.get() : nullptr;
}

// The third row of the start's orientation, the way the car faces.
Vector4 TileForward(const TileCar* t)
{
    Matrix4 m;
    SetOrientation(&m, t->rotY, t->rotX, t->rotZ);
    return m.v[2];
}

// Clears the count before anything can fail, so a caller may read `n` even when the result is
// null.
WorldQuad* Quads(u32* n)
{
    *n = 0;
    return TheWorld() ? World_GetQuads(n) : nullptr;
}

// `which` selects the table: 0 for instances, 1 for items, anything else for fx points. Nothing
// ties it to T, so the caller has to pass the record type that belongs to the number. The count
// comes back as zero whenever the table is null, so loops bounded by `n` need no null check of
// their own.
template <class T> T* ContentsTable(const WorldQuad& q, u32 which, u32* n)
{
    *n = 0;
    const QuadContents* c = World_Table<const QuadContents>(q.contents, 1);
    if (!c)
        return nullptr;
    const u32 count = which == 0 ? c->numInstances : which == 1 ? c->numItems : c->numFxPoints;
    const u32 table = which == 0 ? c->instances.v : which == 1 ? c->items.v : c->fxPoints.v;
    T* t = count ? World_Table<T>(table, count) : nullptr;
    *n = t ? count : 0;
    return t;
}

// Counts quads, not flag values: a flag34 of 4 still adds one. The visible count is kept apart
// from the loaded one, as the two flags are independent here.
u32 LoadedQuads(u32* visible)
{
    u32 n, loaded = 0;
    *visible = 0;
    WorldQuad* q = Quads(&n);
    for (u32 i = 0; q && i < n; i++) {
        loaded += q[i].flag34 != 0;
        *visible += q[i].visible != 0;
    }
    return loaded;
}

// Starts from an empty process list and has to run after the world is in memory, because the
// grid's extent, the nav data and the lights set up below are read from it.
void AddProcesses()
{
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ProcessManager_Add("ThingManager", ThingManager_VORDA_Init, ThingManager_VORDA_Heartbeat,
                       ThingManager_VORDA_Render, PROCESS_ACTIVE);
    ProcessManager_Add("World", nullptr, FileStreaming_HeartBeatItems, World_Render, 0);
    ProcessManager_Add("Particle", ParticleManager_Init, ParticleManager_Heartbeat, ParticleManager_Render, 0);
    ProcessManager_Add("Trail", Trail_Init, Trail_Heartbeat, Trail_Render, 0);
    ProcessManager_Add("Light", LightHolder_Init, LightHolder_Heartbeat, LightHolder_Render, 0);
    ProcessManager_Add("Flash", FlashHolder_Init, FlashHolder_Heartbeat, FlashHolder_Render, 0);
    ProcessManager_Add("Corona", CoronaHolder_Init, CoronaHolder_Heartbeat, CoronaHolder_Render, 0);
    ProcessManager_Add("Shader", nullptr, ShaderHolder_Heartbeat, nullptr, 0);
    ProcessManager_Add("VertexColorSeq", nullptr, VertexColorSeqManager_Heartbeat, nullptr, 0);
    ProcessManager_Add("Timers", nullptr, TimerManager_Heartbeat, nullptr, 0);
    VertexColorSeqManager_Init();
    VolumeManager_Initialize();
    LightManager_Initialize();
    const WorldCollision* c = Collision();
    // These bounds serve for a world without collision data, so the grid still gets an extent of
    // some size.
    Vector4 lo{-500, -500, -500, 0}, hi{500, 500, 500, 0};
    if (c) {
        lo = c->min;
        hi = c->max;
    }
    Grid_Init(&lo, &hi, 16, 16);
    NavHolder_Init(TheWorld() ? TheWorld()->nav.v : 0);
    // The texture handle is the low half of the stored word: 0x00120034 would give 0x0034.
    if (const WorldGameData* data = World_GetGameData())
        LightHolder_SetTexture(u16(data->lightTexture & 0xFFFF));
    // The first null light ends the loop. A light whose descriptor does not resolve is skipped
    // without ending it, so later lights still get their holders.
    for (u32 i = 0; TileLight* light = World_GetTileLight(i); i++)
        if (DataSpan_Word<LightHolderDef>(light, light->desc))
            LightHolder_Add(light->desc.v, &light->pos, nullptr);
}

// Reads bit i for name i, so a mask of 5 reports regions and collision as true. Hooks follow in
// the same object under their own names, so a hook that shares a built-in name would produce a
// duplicate key.
void WriteOverlays(JsonWriter* jw)
{
    Jw_BeginObject(jw, "overlays", 1);
    for (u32 i = 0; i < SDL_arraysize(s_overlayNames); i++)
        Jw_Bool(jw, s_overlayNames[i], (w.overlays >> i) & 1);
    for (u32 i = 0; i < w.numHooks; i++)
        Jw_Bool(jw, w.hooks[i].name, w.hooks[i].on);
    Jw_EndObject(jw);
}

int CmdWorlds(const JsonNode*, JsonWriter* jw, char*)
{
    Jw_BeginArray(jw, "worlds", 0);
    EachLevel([&](u32 p, u32 i, const char* path) {
        char buf[24];
        Jw_BeginObject(jw, nullptr, 1);
        Jw_String(jw, "mode", ModeName(p, buf, sizeof buf));
        Jw_Int(jw, "progression", p);
        Jw_Int(jw, "index", i);
        Jw_String(jw, "name", LastPart(path));
        Jw_String(jw, "world", path);
        Jw_EndObject(jw);
        // Returning true keeps the walk going to the last script. A world used by several levels
        // is therefore listed once for each of them.
        return true;
    });
    Jw_EndArray(jw);
    return 1;
}

// Blocks until the load has ended. The previous world is taken down first, so a failed load leaves
// the viewer with no world, not with the old one. On failure the reason is in `err` and the result
// is 0.
int LoadWorld(const char* path, char* err)
{
    const u64 start = SDL_GetTicksNS();
    Viewer_UnloadAll();
    ViewerWorld_Unload();
    SDL_strlcpy(s_loadPath, path, sizeof s_loadPath);
    // Turns a value of -1 into 0 for ports 1 to 4 before the loader runs; other values are left as
    // they are.
    for (u32 port = 1; port <= 4; port++)
        if (s32(GameSettings_GetCodeVariable(203, port)) == -1)
            GameSettings_SetCodeVariable(203, port, 0);
    // States 7 and 8 both end the loop, but 7 alone counts as success, and even then the world
    // pointer has to be there.
    s32 state = 0;
    for (u32 calls = 0; calls < kMaxLoadCalls && state != 7 && state != 8; calls++) {
        state = LoadWorldProcess(s_loadPath, 0);
        // Nothing outside this loop gets a turn while it runs, so streaming has to be stepped here
        // between the loader calls.
        FileStreaming_HeartBeat();
    }
    if (state != 7 || !TheWorld()) {
        Viewer_Fail(err, "the world %s did not load (state %d; see the game's log)", path, state);
        // w.active is still 0 at this point, so ViewerWorld_Unload would return without doing
        // anything. The partial load has to be cleared away here.
        World_Unload();
        Viewer_ForgetShares();
        return 0;
    }
    DataPack_CloseFiles();
    // From here ViewerWorld_Active reports the world, and a later ViewerWorld_Unload does its full
    // teardown.
    w.active = 1;
    SDL_strlcpy(w.path, path, sizeof w.path);
    SDL_strlcpy(w.name, LastPart(path), sizeof w.name);
    AddProcesses();
    g_worldData.resetQuads = 1;
    // Makes the next request for region boxes sample this world instead of handing out cached
    // ones.
    w.regionsDone = 0;
    w.vp = Viewer_AdoptPack(path, s32(DATAPACK_WORLD), 0, g_worldData.worldPack.get());
    // Nanoseconds to milliseconds: 2,500,000,000 becomes 2500. The time includes unloading the
    // previous world, since the clock starts before that.
    w.loadMs = f32(double(SDL_GetTicksNS() - start) / 1e6);
    w.maxLoaded = 0;
    u32 nq;
    Quads(&nq);
    Port_Log("viewer: world %s loaded in %.0f ms (%u quadrants)", path, double(w.loadMs), nq);
    // Measured now so that the start cars' boxes are drawn at the cars' size.
    f32 lo[3], hi[3];
    Port_SpawnEnvelope(lo, hi, nullptr, 1);
    Viewer_WorldLoaded();
    return 1;
}

// Takes the world from "name", or from "world" when "name" is absent. With no name to go by it
// reports the running world, which is an error if none is active. A named world is looked up among
// the progression levels first, so a path that no level uses is refused before anything is
// unloaded.
int CmdWorld(const JsonNode* req, JsonWriter* jw, char* err)
{
    const char* name = Json_GetString(req, "name", nullptr);
    if (!name)
        name = Json_GetString(req, "world", nullptr);
    const char* mode = Json_GetString(req, "mode", nullptr);
    if (!name || !name[0]) {
        if (!ViewerWorld_Active()) {
            Viewer_Fail(err, "world takes name (a level's world: ch1_l2, bat1_l1, world1), mode?");
            return 0;
        }
        ViewerWorld_WriteStatus(jw);
        return 1;
    }
    char found[128] = "";
    // Matches the full path or its last part, ignoring case, and takes the first hit in script
    // order. A world that occurs in two modes resolves to the earlier one unless "mode" narrows
    // it; the mode is compared with ModeName's result, so "progression8" works for a script
    // without a name.
    EachLevel([&](u32 p, u32, const char* path) {
        char buf[24];
        if (mode && SDL_strcasecmp(mode, ModeName(p, buf, sizeof buf)) != 0)
            return true;
        if (SDL_strcasecmp(name, path) != 0 && SDL_strcasecmp(name, LastPart(path)) != 0)
            return true;
        SDL_strlcpy(found, path, sizeof found);
        return false;
    });
    if (!found[0]) {
        Viewer_Fail(err, "no level's world is %.60s%s%.20s (see worlds)", name, mode ? " in " : "", mode ? mode : "");
        return 0;
    }
    if (!LoadWorld(found, err))
        return 0;
    ViewerWorld_WriteStatus(jw);
    return 1;
}

// Succeeds with no world active as well: the unload then returns at once, and Viewer_WorldLoaded
// is still called.
int CmdWorldUnload(const JsonNode*, JsonWriter*, char*)
{
    ViewerWorld_Unload();
    Viewer_WorldLoaded();
    return 1;
}

// Changes just the switches that the request gives as booleans and leaves the rest alone. With a
// mask of 5, turning regions off and volumes on gives 5 & ~1 = 4, then 4 | 8 = 12. The reply lists
// the full state after the change.
int CmdOverlays(const JsonNode* req, JsonWriter* jw, char*)
{
    for (u32 i = 0; i < SDL_arraysize(s_overlayNames); i++) {
        const JsonNode* v = Json_Get(req, s_overlayNames[i]);
        if (v && v->type == JSON_BOOL)
            w.overlays = v->boolean ? w.overlays | (1u << i) : w.overlays & ~(1u << i);
    }
    for (u32 i = 0; i < w.numHooks; i++) {
        const JsonNode* v = Json_Get(req, w.hooks[i].name);
        if (v && v->type == JSON_BOOL)
            w.hooks[i].on = v->boolean;
    }
    WriteOverlays(jw);
    return 1;
}

// Reads the three settings first so that those missing from the request are written back
// unchanged.
int CmdView3d(const JsonNode* req, JsonWriter* jw, char*)
{
    s32 v[3];
    Port_DrawDistViewerGet(&v[0], &v[1], &v[2]);
    const char* const names[3] = {"clip", "allQuads", "fog"};
    for (int i = 0; i < 3; i++) {
        const JsonNode* n = Json_Get(req, names[i]);
        if (n && n->type == JSON_BOOL)
            v[i] = n->boolean ? 1 : 0;
    }
    Port_DrawDistViewer(v[0], v[1], v[2]);
    // Read again after the write, so the reply shows what the settings now hold, not what was
    // asked for.
    Port_DrawDistViewerGet(&v[0], &v[1], &v[2]);
    for (int i = 0; i < 3; i++)
        Jw_Bool(jw, names[i], v[i]);
    return 1;
}

} // namespace

// The return value says whether the command belongs here; the command's own success goes to `ok`.
// For an unknown command `ok` stays untouched and the caller can try elsewhere.
int ViewerWorld_Dispatch(const char* cmd, const JsonNode* req, JsonWriter* jw, int* ok, char* err)
{
    static const struct {
        const char* name;
        int (*fn)(const JsonNode*, JsonWriter*, char*);
    } kCmds[] = {{"worlds", CmdWorlds},
                 {"world", CmdWorld},
                 {"world_unload", CmdWorldUnload},
                 {"overlays", CmdOverlays},
                 {"view3d", CmdView3d}};
    for (const auto& c : kCmds)
        if (strcmp(cmd, c.name) == 0) {
            *ok = c.fn(req, jw, err);
            return 1;
        }
    return 0;
}

// Asks for the flag and the world pointer both, as callers go on to dereference TheWorld() on the
// strength of this answer.
int ViewerWorld_Active() { return w.active && TheWorld() ? 1 : 0; }

// Does nothing without an active world, so calling it twice is harmless. The order matters:
// loading has to stop first, then the users of the world's data let go, and the world's memory
// goes after them.
void ViewerWorld_Unload()
{
    if (!w.active)
        return;
    ViewerLevel_WorldGone();
    // A loading thread still at work could write into memory that is released below, so this waits
    // for it and keeps streaming moving meanwhile.
    while (IsLoadingThreadRunning())
        FileStreaming_HeartBeat();
    if (w.vp)
        Viewer_DropPack(w.vp);
    w.vp = nullptr;
    NavHolder_Release();
    CameraManager_ReleaseAllEmitters();
    ThingManager_VORDA_Release();
    MatrixCache_Init();
    Grid_Release();
    SongManager_StopBKSong();
    // Comes after the nav, emitter, thing and grid releases, so that those still find the world's
    // data in place while they clean up.
    World_Unload();
    Viewer_ForgetShares();
    // Drops the callbacks that AddProcesses registered, which would otherwise go on running
    // against a world that is gone. The time handler alone is put back.
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ParticleManager_Init();
    SDL_free(w.regionBox);
    w.regionBox = nullptr;
    w.numRegionBoxes = 0;
    w.regionsDone = 0;
    w.active = 0;
    // w.name is not cleared by the unload, which is why the log can still use it here.
    Port_Log("viewer: world %s unloaded", w.name);
}

// A start with no car info is skipped, while the first null start ends the loop.
void ViewerWorld_Draw()
{
    if (!ViewerWorld_Active())
        return;
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++) {
        const CarAInfo* info = t->info.get();
        if (!info)
            continue;
        Matrix4 m;
        SetOrientation(&m, t->rotY, t->rotX, t->rotZ);
        // The position goes into the fourth row after SetOrientation has filled the matrix, so the
        // orientation cannot overwrite it.
        m.v[3] = Vector4{t->pos.x, t->pos.y, t->pos.z, 1.0f};
        Viewer_DrawCar(info, &m);
    }
}

// Writes the "world" key in both cases, with null when no world is active, so a reader can tell
// "none" from a missing field.
void ViewerWorld_WriteStatus(JsonWriter* jw)
{
    if (!ViewerWorld_Active()) {
        Viewer_WriteNull(jw, "world");
        return;
    }
    const World* wd = TheWorld();
    Jw_BeginObject(jw, "world", 0);
    Jw_String(jw, "name", w.name);
    Jw_String(jw, "world", w.path);
    if (w.vp) {
        char pack[160];
        SDL_snprintf(pack, sizeof pack, "%s/%s", w.vp->archiveName, w.vp->name);
        Jw_String(jw, "pack", pack);
    }
    u32 nq;
    WorldQuad* q = Quads(&nq);
    Jw_Int(jw, "quads", nq);
    // Lists the indices of loaded quads, while "loaded" below gives their number. Both rest on
    // flag34.
    Jw_BeginArray(jw, "loadedQuads", 1);
    for (u32 i = 0; q && i < nq; i++)
        if (q[i].flag34)
            Jw_Int(jw, nullptr, i);
    Jw_EndArray(jw);
    u32 visible;
    const u32 loaded = LoadedQuads(&visible);
    Jw_Int(jw, "loaded", loaded);
    Jw_Int(jw, "visible", visible);
    // The mark is raised from the count at this moment: with a mark of 5 and 7 quads loaded it
    // becomes 7, and a later 3 leaves it at 7.
    if (w.maxLoaded < loaded)
        w.maxLoaded = loaded;
    Jw_Int(jw, "maxLoaded", w.maxLoaded);
    Jw_Int(jw, "cameraQuad", ViewerWorld_CameraQuad());
    Jw_Int(jw, "tileCars", World_GetTotalTiles_Car());
    Jw_Int(jw, "tileCreatures", World_GetTotalTiles_Creature());
    Jw_Int(jw, "volumes", wd->numVolumes);
    Jw_Int(jw, "navPoints", World_GetNavHolder() ? NavHolder_GetTotalNavPoints() : 0);
    Jw_Float(jw, "loadMs", w.loadMs);
    WriteOverlays(jw);
    Jw_EndObject(jw);
}

// Gives the lowest-numbered quad whose BSP holds the camera, or -1 when there is no world, no
// camera or no match. A quad without a BSP cannot be the answer.
int ViewerWorld_CameraQuad()
{
    u32 n;
    WorldQuad* q = Quads(&n);
    if (!q || !s.camera)
        return -1;
    Vector4 eye = s.camera->pos;
    for (u32 i = 0; i < n; i++)
        if (q[i].bsp && World_BSPHolds(q[i].bsp, &eye))
            return s32(i);
    return -1;
}

// Gives six floats per quad, the low corner followed by the high one, so quad 2 starts at float
// 12. The array belongs to w and dies with the unload or the next rebuild, so callers must not
// free or keep it.
const f32* ViewerWorld_RegionBoxes(u32* count)
{
    *count = 0;
    if (!ViewerWorld_Active())
        return nullptr;
    if (!w.regionsDone) {
        // Set before the work, so a world without quads or collision, or a failed allocation, is
        // not tried again at each request.
        w.regionsDone = 1;
        SDL_free(w.regionBox);
        w.regionBox = nullptr;
        w.numRegionBoxes = 0;
        u32 n;
        WorldQuad* q = Quads(&n);
        const WorldCollision* c = Collision();
        f32* box = q && n && c ? static_cast<f32*>(SDL_malloc(size_t(n) * 6 * sizeof(f32))) : nullptr;
        if (box) {
            for (u32 i = 0; i < n; i++)
                for (int k = 0; k < 3; k++) {
                    // Boxes start inside out, low above high. A quad that no sample falls into
                    // stays that way, and readers recognise it by box[0] > box[3].
                    box[i * 6 + k] = 1e30f;
                    box[i * 6 + 3 + k] = -1e30f;
                }
            // Sampling reaches beyond the collision bounds, by 50 on the sides and below and by
            // 150 above, because regions can extend past the terrain.
            const f32 lo[3] = {c->min.x - 50, c->min.y - 50, c->min.z - 50};
            const f32 hi[3] = {c->max.x + 50, c->max.y + 150, c->max.z + 50};
            const int steps[3] = {64, 24, 64};
            f32 step[3];
            // With x bounds of -600 and 600 the sampled span is -650 to 650, and the step is 1300
            // / 64, about 20.3.
            for (int k = 0; k < 3; k++)
                step[k] = (hi[k] - lo[k]) / f32(steps[k]);
            // Both ends are included, so this visits 65 * 25 * 65 = 105625 points and tests each
            // against the quads that have a BSP. That cost is the reason for caching the result.
            for (int ix = 0; ix <= steps[0]; ix++)
                for (int iy = 0; iy <= steps[1]; iy++)
                    for (int iz = 0; iz <= steps[2]; iz++) {
                        Vector4 p{lo[0] + step[0] * f32(ix), lo[1] + step[1] * f32(iy), lo[2] + step[2] * f32(iz),
                                  0};
                        const f32 at[3] = {p.x, p.y, p.z};
                        for (u32 i = 0; i < n; i++) {
                            if (!q[i].bsp || !World_BSPHolds(q[i].bsp, &p))
                                continue;
                            for (int k = 0; k < 3; k++) {
                                // A sample stands for the cell centred on it, so the box grows by
                                // half a step either way. A quad hit by a single sample gets a box
                                // one step wide instead of an empty one.
                                box[i * 6 + k] = SDL_min(box[i * 6 + k], at[k] - step[k] / 2);
                                box[i * 6 + 3 + k] = SDL_max(box[i * 6 + 3 + k], at[k] + step[k] / 2);
                            }
                        }
                    }
            w.regionBox = box;
            w.numRegionBoxes = n;
        }
    }
    *count = w.numRegionBoxes;
    return w.regionBox;
}

// Falls back in stages: the first start for `port`, then the first start of all, then nav point 0
// with a yaw of 0. A port of 0 or less takes the first start straight away. On a result of 0 the
// outputs are untouched.
int ViewerWorld_Start(int port, Vector4* pos, f32* yaw)
{
    if (!ViewerWorld_Active())
        return 0;
    const TileCar* pick = nullptr;
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++)
        if (port <= 0 || t->port == port) {
            pick = t;
            break;
        }
    if (!pick)
        pick = World_GetTileCar(0);
    if (pick) {
        // Yaw 0 looks along -z, hence the minus signs: facing (0, 0, -1) gives atan2(0, 1) = 0,
        // and facing -x gives a quarter turn of about 1.57.
        const Vector4 f = TileForward(pick);
        *pos = pick->pos;
        *yaw = std::atan2(-f.x, -f.z);
        return 1;
    }
    if (const NavPoint* p = World_GetNavHolder() ? NavHolder_GetNavPoint(0) : nullptr) {
        *pos = p->pos;
        *yaw = 0;
        return 1;
    }
    return 0;
}

// Looks from the nav point towards its first successor. An index out of range gives 0 and leaves
// the outputs alone; a point with no usable successor still succeeds, with a yaw of 0.
int ViewerWorld_NavPoint(int i, Vector4* pos, f32* yaw)
{
    if (!ViewerWorld_Active() || !World_GetNavHolder() || i < 0 || u32(i) >= NavHolder_GetTotalNavPoints())
        return 0;
    const NavPoint* p = NavHolder_GetNavPoint(i);
    if (!p)
        return 0;
    *pos = p->pos;
    *yaw = 0;
    const s32* next = p->numNext ? World_Table<const s32>(p->next, p->numNext) : nullptr;
    // A point linked to itself has no direction to offer, and a negative index means no point to
    // look up.
    if (next && next[0] != i)
        if (const NavPoint* q = next[0] >= 0 ? NavHolder_GetNavPoint(next[0]) : nullptr)
            *yaw = std::atan2(-(q->pos.x - p->pos.x), -(q->pos.z - p->pos.z));
    return 1;
}

int ViewerWorld_Bounds(Vector4* min, Vector4* max)
{
    const WorldCollision* c = ViewerWorld_Active() ? Collision() : nullptr;
    if (!c)
        return 0;
    *min = c->min;
    *max = c->max;
    return 1;
}

// Finds the record that the bytes [off, off + size) of the adopted pack belong to, and gives a
// centre and a viewing radius for it. Any overlap counts, so an offset in the middle of a record
// works. A quad's contents are tried before the quad itself, which gives the more precise place.
int ViewerWorld_PlaceOf(u32 off, u32 size, Vector4* pos, f32* radius)
{
    if (!ViewerWorld_Active() || !w.vp || !w.vp->pack || off >= w.vp->size)
        return 0;
    u8* base = w.vp->pack->base.get();
    const u8* lo = static_cast<const u8*>(Port_LevelLiveOf(base + off));
    if (!lo)
        return 0;
    // A size of 0 is treated as one byte, since an empty range would overlap nothing.
    const u8* hi = lo + SDL_max(size, 1u);
    auto overlaps = [&](const void* rec, size_t n) {
        // Both ranges are half-open. Bytes 100 to 104 overlap a record at 96 to 128, but not one
        // that ends at 100.
        const u8* r = static_cast<const u8*>(rec);
        return r < hi && lo < r + n;
    };
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++)
        if (overlaps(t, sizeof *t)) {
            *pos = t->pos;
            *radius = 6;
            return 1;
        }
    for (u32 i = 0; TileCreature* t = World_GetTileCreature(i); i++)
        if (overlaps(t, sizeof *t)) {
            *pos = t->pos;
            *radius = 4;
            return 1;
        }
    u32 nq;
    WorldQuad* q = Quads(&nq);
    for (u32 i = 0; q && i < nq; i++) {
        u32 n;
        const QuadInstance* in = ContentsTable<const QuadInstance>(q[i], 0, &n);
        for (u32 k = 0; k < n; k++)
            if (overlaps(&in[k], sizeof in[k])) {
                *pos = in[k].pos;
                *radius = in[k].radius > 1 ? in[k].radius : 3;
                return 1;
            }
        const QuadItem* it = ContentsTable<const QuadItem>(q[i], 1, &n);
        for (u32 k = 0; k < n; k++)
            if (overlaps(&it[k], sizeof it[k])) {
                *pos = it[k].pos;
                *radius = 3;
                return 1;
            }
        const QuadFxPoint* fx = ContentsTable<const QuadFxPoint>(q[i], 2, &n);
        for (u32 k = 0; k < n; k++)
            if (overlaps(&fx[k], sizeof fx[k])) {
                *pos = fx[k].pos;
                *radius = 3;
                return 1;
            }
        if (overlaps(&q[i], sizeof q[i])) {
            u32 nb;
            const f32* box = ViewerWorld_RegionBoxes(&nb);
            // Without a sampled box this quad has no place to give, so the search goes on with the
            // next one.
            if (!box || i >= nb || box[i * 6] > box[i * 6 + 3])
                continue;
            // The centre is the middle of the box and the radius half its horizontal diagonal: 30
            // by 40 gives 50 / 2 = 25. Height does not enter the radius.
            const f32* b = box + i * 6;
            *pos = Vector4{(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, 0};
            *radius = std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[5] - b[2]) * (b[5] - b[2])) / 2;
            return 1;
        }
    }
    return 0;
}

namespace {

// The hit's t along the unit ray, or a negative number for a miss.
bool RaySphere(const Vector4& o, const Vector4& d, const Vector4& c, f32 r, f32* t)
{
    const f32 vx = c.x - o.x, vy = c.y - o.y, vz = c.z - o.z;
    // The distance along the ray to the point nearest the sphere's centre, which is right only if
    // `d` has unit length. From the origin along +z, a centre at (3, 0, 10) gives 10; the squared
    // miss distance is 109 - 100 = 9, a hit for radius 5.
    const f32 tc = vx * d.x + vy * d.y + vz * d.z;
    // The first test drops spheres that lie wholly behind the origin, the second those that the
    // line passes by.
    if (tc + r < 0 || vx * vx + vy * vy + vz * vz - tc * tc > r * r)
        return false;
    *t = tc;
    return true;
}

// Keeps the smallest sphere hit so far, not the nearest one, so that a small object inside a large
// volume can still be picked. Distance decides between spheres of nearly equal size.
struct PickBest {
    f32 r = 1e30f, t = 1e30f;
    const void* rec = nullptr;
    const char* kind = nullptr;
    void Try(const Vector4& o, const Vector4& d, const Vector4& c, f32 radius, const void* p, const char* k)
    {
        f32 t0;
        if (!RaySphere(o, d, c, radius, &t0))
            return;
        // With a best radius of 5, a hit of radius 3 wins at any distance. One between 4.995 and
        // 5.005 counts as equal and wins if it is nearer; a larger one loses.
        if (radius < 0.999f * r || (radius <= 1.001f * r && t0 < t)) {
            r = radius;
            t = t0;
            rec = p;
            kind = k;
        }
    }
};

// Accepts just the start of an element: in a table of 32-byte records, offset 96 is index 3 and
// offset 100 is refused. The addresses are compared as integers, because ordering pointers from
// different arrays has no guaranteed meaning.
template <class T> bool IndexIn(const void* p, const T* table, u32 n, u32* index)
{
    const uintptr_t a = uintptr_t(p), b = uintptr_t(table);
    if (!table || a < b || a >= b + uintptr_t(n) * sizeof(T) || (a - b) % sizeof(T))
        return false;
    *index = u32((a - b) / sizeof(T));
    return true;
}

// The table is looked up before its count is read.
template <class T> bool IndexInContents(const void* p, const WorldQuad& q, u32 which, u32* index)
{
    u32 n;
    const T* table = ContentsTable<const T>(q, which, &n);
    return IndexIn(p, table, n, index);
}

} // namespace

// Builds the graph path of a record by finding which table it sits in, such as World/0/tileCars/2
// for the third start. The path stays empty if `p` is not the start of a record in one of the
// tables tried; unlike ViewerWorld_PlaceOf, a pointer into the middle does not match.
void ViewerWorld_PathOfPtr(const void* p, char* path, size_t size)
{
    path[0] = 0;
    const World* wd = TheWorld();
    if (!p || !wd || size == 0)
        return;
    u32 i;
    if (IndexIn(p, World_Table<const TileCar>(wd->tileCars, wd->numTileCars), wd->numTileCars, &i)) {
        SDL_snprintf(path, size, "World/0/tileCars/%u", i);
        return;
    }
    if (IndexIn(p, World_Table<const WorldVolume>(wd->volumes, wd->numVolumes), wd->numVolumes, &i)) {
        SDL_snprintf(path, size, "World/0/volumes/%u", i);
        return;
    }
    if (IndexIn(p, World_Table<const TileCreature>(wd->tileCreatures, wd->numTileCreatures), wd->numTileCreatures,
                &i)) {
        SDL_snprintf(path, size, "World/0/tileCreatures/%u", i);
        return;
    }
    u32 nq;
    WorldQuad* q = Quads(&nq);
    for (u32 k = 0; q && k < nq; k++) {
        if (IndexInContents<QuadInstance>(p, q[k], 0, &i)) {
            SDL_snprintf(path, size, "World/0/quads/%u/contents/instances/%u", k, i);
            return;
        }
        if (IndexInContents<QuadItem>(p, q[k], 1, &i)) {
            SDL_snprintf(path, size, "World/0/quads/%u/contents/items/%u", k, i);
            return;
        }
        if (IndexInContents<QuadFxPoint>(p, q[k], 2, &i)) {
            SDL_snprintf(path, size, "World/0/quads/%u/contents/fxPoints/%u", k, i);
            return;
        }
    }
}

// Expects a unit direction. The outputs are reset first, so a miss leaves no stale pick behind.
// `kind` points at a string literal and may be kept.
int ViewerWorld_Pick(const Vector4* o, const Vector4* d, f32* tOut, const char** kind, u32* off, char* path,
                     size_t pathSize)
{
    *tOut = 1e30f;
    *off = 0xFFFFFFFFu;
    *kind = nullptr;
    if (pathSize)
        path[0] = 0;
    if (!ViewerWorld_Active())
        return 0;
    PickBest best;
    u32 nq, n;
    WorldQuad* q = Quads(&nq);
    for (u32 i = 0; q && i < nq; i++) {
        // Contents of a hidden quad cannot be picked. A quad without a BSP is tried whatever its
        // visible flag says.
        if (!q[i].contents || (!q[i].visible && q[i].bsp))
            continue;
        const QuadInstance* in = ContentsTable<const QuadInstance>(q[i], 0, &n);
        // Instances with a radius of 0.5 or less get 2 instead, so that tiny ones can still be
        // hit.
        for (u32 k = 0; k < n; k++)
            best.Try(*o, *d, in[k].pos, in[k].radius > 0.5f ? in[k].radius : 2, &in[k], "instance");
        const QuadItem* it = ContentsTable<const QuadItem>(q[i], 1, &n);
        for (u32 k = 0; k < n; k++)
            best.Try(*o, *d, it[k].pos, 2.5f, &it[k], "item");
        const QuadFxPoint* fx = ContentsTable<const QuadFxPoint>(q[i], 2, &n);
        for (u32 k = 0; k < n; k++)
            best.Try(*o, *d, fx[k].pos, 1.5f, &fx[k], "fx_point");
    }
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++)
        best.Try(*o, *d, t->pos, 5, t, "tile_car");
    for (u32 i = 0; TileCreature* t = World_GetTileCreature(i); i++)
        best.Try(*o, *d, t->pos, 3, t, "tile_creature");
    // Takes part only for round volumes of type 0 with a size; the radius comes from its stored
    // square.
    for (u32 i = 0; WorldVolume* v = World_GetVolume(i); i++)
        if (v->shape == 1 && v->type == 0 && v->radiusSq > 0)
            best.Try(*o, *d, v->center, std::sqrt(v->radiusSq), v, "volume");
    if (!best.rec)
        return 0;
    *tOut = best.t;
    *kind = best.kind;
    ViewerWorld_PathOfPtr(best.rec, path, pathSize);
    const u8* base = w.vp && w.vp->pack ? w.vp->pack->base.get() : nullptr;
    // Offsets count from the pack's base, so the live address is converted first, the reverse of
    // what ViewerWorld_PlaceOf does. A record outside the adopted pack keeps the offset 0xFFFFFFFF
    // set above.
    const u8* at = static_cast<const u8*>(Port_LevelBaseOf(const_cast<void*>(best.rec)));
    if (base && at && Viewer_InPack(w.vp, at, 1))
        *off = u32(at - base);
    return 1;
}

// Tests the segment from `a` to `b` against the terrain, with `t` as a fraction of that segment.
// Segments that leave the collision grid are cut to it first and the result is converted back, so
// the terrain test gets points near the grid even when the camera is far away.
int ViewerWorld_RayHits(const Vector4* a, const Vector4* b, f32* t)
{
    const f32 v[6] = {a->x, a->y, a->z, b->x, b->y, b->z};
    for (f32 x : v)
        if (!std::isfinite(x))
            return 0;
    const WorldCollision* c = ViewerWorld_Active() ? Collision() : nullptr;
    if (!std::isfinite(*t) || !c)
        return 0;
    const f32 mins[3] = {c->min.x, c->min.y, c->min.z}, maxs[3] = {c->max.x, c->max.y, c->max.z};
    const s32 counts[3] = {c->numX, c->numY, c->numZ};
    f32 lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        // A cell size that is zero, negative or not finite is replaced by 1, which keeps the
        // bounds usable.
        const f32 cell = c->cellSize[k] > 0 && std::isfinite(c->cellSize[k]) ? c->cellSize[k] : 1;
        lo[k] = mins[k] - cell;
        // The far side is the larger of the grid's extent and the stored maximum, plus one cell.
        // With a minimum of 0, ten cells of 20 and a maximum of 190, the range is -20 to 220.
        hi[k] = SDL_max(mins[k] + f32(counts[k]) * cell, maxs[k]) + cell;
    }
    auto inside = [&](const f32* p) {
        // Phrased as "not within" so that a NaN bound, for which both comparisons are false,
        // counts as outside.
        for (int k = 0; k < 3; k++)
            if (!(p[k] >= lo[k] && p[k] <= hi[k]))
                return false;
        return true;
    };
    Vector4 from = *a, to = *b;
    CollisionInfo info{};
    if (inside(v) && inside(v + 3))
        return RayHitsTerrain(&from, &to, t, &info) ? 1 : 0;
    // Narrows [t0, t1] axis by axis to the part of the segment inside the bounds. The incoming `t`
    // is the far limit here.
    f32 t0 = 0, t1 = *t;
    for (int k = 0; k < 3; k++) {
        const f32 dk = v[3 + k] - v[k];
        // A segment parallel to this pair of planes would divide by zero. It is either between
        // them all along or misses altogether.
        if (dk == 0) {
            if (!(v[k] >= lo[k] && v[k] <= hi[k]))
                return 0;
            continue;
        }
        // The fractions at which the segment crosses the two planes: from -100 to 300 with bounds
        // -20 and 220 they are 80 / 400 = 0.2 and 320 / 400 = 0.8. A segment running the other way
        // meets them in reverse, hence the swap.
        f32 e0 = (lo[k] - v[k]) / dk, e1 = (hi[k] - v[k]) / dk;
        if (e0 > e1)
            std::swap(e0, e1);
        t0 = SDL_max(t0, e0);
        t1 = SDL_min(t1, e1);
    }
    if (!(t0 < t1))
        return 0;
    const Vector4 d = {to.x - from.x, to.y - from.y, to.z - from.z, 0};
    Vector4 ca = {from.x + d.x * t0, from.y + d.y * t0, from.z + d.z * t0, from.w};
    Vector4 cb = {from.x + d.x * t1, from.y + d.y * t1, from.z + d.z * t1, from.w};
    // Runs along the cut piece, not the full segment. With the piece from 0.2 to 0.8, a hit at
    // 0.25 becomes 0.2 + 0.6 * 0.25 = 0.35 in the caller's terms.
    f32 tc = 1;
    if (!RayHitsTerrain(&ca, &cb, &tc, &info))
        return 0;
    *t = t0 + (t1 - t0) * tc;
    return 1;
}

namespace {

struct OverlayLine {
    f32 a[3], b[3];
    u8 rgb[3];
};
// Kept from one draw to the next, with just the count reset, so a steady overlay stops allocating
// once the buffer is large enough.
OverlayLine* s_lines;
u32 s_numLines, s_capLines;

struct Rgb {
    u8 r, g, b;
};

void Line(const f32* a, const f32* b, Rgb c) { ViewerWorld_Line(a, b, c.r, c.g, c.b); }

void Box(const f32* lo, const f32* hi, Rgb c)
{
    for (int e = 0; e < 12; e++) {
        // Four edges along each axis: the other two axes at low or high.
        const int axis = e / 4, u = (axis + 1) % 3, v = (axis + 2) % 3;
        f32 a[3], b[3];
        a[axis] = lo[axis];
        b[axis] = hi[axis];
        // The low two bits of `e` pick the corner. Edge 5 runs along y, with u = z and v = x: bit
        // 0 is set, so z is high, and bit 1 is clear, so x is low.
        a[u] = b[u] = (e & 1) ? hi[u] : lo[u];
        a[v] = b[v] = (e & 2) ? hi[v] : lo[v];
        Line(a, b, c);
    }
}

void Cross(const Vector4& p, f32 h, Rgb c)
{
    const f32 at[3] = {p.x, p.y, p.z};
    const u8 col[3] = {c.r, c.g, c.b};
    ViewerWorld_Cross(at, h, col);
}

void Circle(const Vector4& p, f32 r, int axis, Rgb c)
{
    const f32 at[3] = {p.x, p.y, p.z};
    const u8 col[3] = {c.r, c.g, c.b};
    ViewerWorld_Circle(at, r, axis, 24, col);
}

void Arrow(const Vector4& p, f32 sx, f32 cz, f32 len, Rgb c)
{
    const f32 at[3] = {p.x, p.y, p.z};
    const u8 col[3] = {c.r, c.g, c.b};
    ViewerWorld_Arrow(at, sx, cz, len, 24, col);
}

// Serves both the regions and the loaded overlay, bits 1 and 2. The camera's quad takes precedence
// over both; then loaded quads are coloured by visibility, and the rest appear just when regions
// is on.
void RegionLines()
{
    if (!(w.overlays & 3))
        return;
    const int cam = ViewerWorld_CameraQuad();
    u32 nb, nq;
    const f32* box = ViewerWorld_RegionBoxes(&nb);
    WorldQuad* q = Quads(&nq);
    for (u32 i = 0; box && q && i < nb && i < nq; i++) {
        const f32* b = box + i * 6;
        if (b[0] > b[3])
            continue;
        if (s32(i) == cam)
            Box(b, b + 3, {255, 230, 40});
        else if ((w.overlays & 2) && q[i].flag34)
            Box(b, b + 3, q[i].visible ? Rgb{60, 230, 90} : Rgb{40, 120, 230});
        else if (w.overlays & 1)
            Box(b, b + 3, {150, 150, 160});
    }
}

void CollisionLines()
{
    const WorldCollision* c = Collision();
    // Edges are drawn for collision mode 1 alone; other modes show nothing here.
    if (!(w.overlays & 4) || !c || c->mode != 1)
        return;
    // The loader's check keeps the edge table inside the collision pack.
    const TerrainEdge* edges = c->numEdges ? c->edges.get() : nullptr;
    for (u32 i = 0; edges && i < c->numEdges; i++) {
        const f32 a[3] = {edges[i].a.x, edges[i].a.y, edges[i].a.z};
        const f32 b[3] = {edges[i].b.x, edges[i].b.y, edges[i].b.z};
        Line(a, b, {230, 80, 220});
    }
}

void VolumeLines()
{
    if (!(w.overlays & 8))
        return;
    for (u32 i = 0; const WorldVolume* v = World_GetVolume(i); i++) {
        const Rgb c = {u8(v->type == 4 ? 120 : 60), u8(v->type == 2 ? 200 : 160), 255};
        if (v->shape == 1) {
            // Three circles, one around each axis, suggest a sphere. A volume bounded by a BSP has
            // no such simple outline, so its centre is marked instead.
            for (int axis = 0; axis < 3; axis++)
                Circle(v->center, v->radius, axis, c);
        } else if (v->bsp) {
            Cross(v->center, 2, c);
        }
    }
}

void SpawnLines()
{
    if (!(w.overlays & 16))
        return;
    for (u32 i = 0; const TileCar* t = World_GetTileCar(i); i++) {
        Vector4 f = TileForward(t);
        // The arrow is drawn flat, so the direction is levelled and stretched back to unit length;
        // otherwise a car on a steep slope would get a short arrow.
        f.y = 0;
        const f32 len = std::sqrt(f.x * f.x + f.z * f.z);
        // A car facing straight up or down has no horizontal direction, and dividing by its
        // near-zero length would blow up.
        if (len > 0.0001f) {
            f.x /= len;
            f.z /= len;
        }
        const Rgb c = t->port >= 1 && t->port <= 4 ? Rgb{60, 255, 60} : Rgb{255, 120, 60};
        Arrow(t->pos, f.x, f.z, 8, c);
        const u8 rgb[3] = {c.r, c.g, c.b};
        ViewerLevel_SpawnBox(&t->pos, rgb, t->rotY, t->rotX, t->rotZ);
    }
    // An angle of 0 points along +z and a quarter turn along +x.
    for (u32 i = 0; const TileCreature* t = World_GetTileCreature(i); i++)
        Arrow(t->pos, std::sin(t->angle), std::cos(t->angle), 5, {255, 160, 40});
    const World* wd = TheWorld();
    const Teleporter* tp = wd->numTeleporters ? World_Table<const Teleporter>(wd->teleporters, wd->numTeleporters)
                                              : nullptr;
    // The position is the fourth row of the teleporter's matrix. Axis 1 lays the circle flat, and
    // 4 stands in for a radius that is not positive.
    for (u32 i = 0; tp && i < wd->numTeleporters; i++)
        Circle(tp[i].mtx.v[3], tp[i].radius > 0 ? tp[i].radius : 4, 1, {40, 255, 255});
    for (u32 i = 0; const TileLight* l = World_GetTileLight(i); i++)
        Cross(l->pos, 1.5f, {255, 255, 140});
    u32 nq, n;
    WorldQuad* q = Quads(&nq);
    for (u32 i = 0; q && i < nq; i++) {
        const QuadItem* it = ContentsTable<const QuadItem>(q[i], 1, &n);
        for (u32 k = 0; k < n; k++)
            Cross(it[k].pos, 2, {80, 255, 120});
    }
}

void ObjectLines()
{
    if (!(w.overlays & 64))
        return;
    u32 nq, n;
    WorldQuad* q = Quads(&nq);
    for (u32 i = 0; q && i < nq; i++) {
        const QuadInstance* in = ContentsTable<const QuadInstance>(q[i], 0, &n);
        for (u32 k = 0; k < n; k++)
            Cross(in[k].pos, in[k].radius > 0.5f ? in[k].radius / 2 : 1, {200, 200, 255});
        const QuadFxPoint* fx = ContentsTable<const QuadFxPoint>(q[i], 2, &n);
        for (u32 k = 0; k < n; k++)
            Cross(fx[k].pos, 1, {255, 120, 60});
    }
}

// Links are drawn from the point that stores them, so a link stored at both ends is drawn twice,
// coloured by the type of its starting point. Lines are raised by 1 to keep them off the ground.
void PathLines()
{
    if (!(w.overlays & 32) || !World_GetNavHolder())
        return;
    const u32 n = NavHolder_GetTotalNavPoints();
    for (u32 i = 0; i < n; i++) {
        const NavPoint* p = NavHolder_GetNavPoint(s32(i));
        const s32* next = p && p->numNext ? World_Table<const s32>(p->next, p->numNext) : nullptr;
        for (u32 k = 0; next && k < p->numNext; k++) {
            const NavPoint* q = next[k] >= 0 ? NavHolder_GetNavPoint(next[k]) : nullptr;
            if (!q)
                continue;
            const f32 a[3] = {p->pos.x, p->pos.y + 1, p->pos.z}, b[3] = {q->pos.x, q->pos.y + 1, q->pos.z};
            Line(a, b, p->type == 1 ? Rgb{255, 200, 60} : Rgb{90, 200, 255});
        }
    }
}

// The order, position before colour, has to match the vertex layout chosen by Set3DLineVtxDesc. A
// `dim` of 3 turns 230 into 76.
void Emit(f32 x, f32 y, f32 z, const u8* rgb, int dim)
{
    GXWGFifo_f32(x);
    GXWGFifo_f32(y);
    GXWGFifo_f32(z);
    for (int k = 0; k < 3; k++)
        GXWGFifo_u8(u8(rgb[k] / dim));
}

// Camera-facing quads about one and a half pixels wide, in batches.
void Quads(f32 fov)
{
    int fw = 0, fh = 0;
    GX_DrawEfbSize(&fw, &fh);
    const f32 h = fh > 600 ? 600.0f : fh < 1 ? 480.0f : f32(fh);
    const f32 pxWorld = 1.5f * std::tan(0.375f * fov * 0.017453292f) / h;
    const Vector4 eye = s.camera ? s.camera->pos : Vector4{};
    Gfx_SetWorldMatrix(nullptr);
    Gfx_SetProjectionMatrix(fov);
    Render_SetTextureHandle(0xFFFF);
    Render_StateAlphaBlendEnable(0);
    Render_StateFogEnable(0);
    // Saved because the quads are drawn without culling, and the caller's mode is put back at the
    // end.
    const s32 cull = m_cullMode;
    Render_StateCullMode(0);
    Set3DLineVtxDesc();
    // The first pass ignores depth and draws at a third of the brightness; the second tests depth
    // and draws in full. Lines behind the scenery therefore show through dimly. Depth is not
    // written, so lines do not hide one another.
    for (int pass = 0; pass < 2; pass++) {
        Render_StateZEnable(pass);
        Render_StateZWriteEnable(0);
        // The vertex count is passed as a u16. 16000 lines make 64000 vertices, which fits, while
        // 16384 would make 65536 and wrap to 0.
        for (u32 first = 0; first < s_numLines; first += 16000) {
            const u32 n = SDL_min(s_numLines - first, 16000u);
            GXBegin(GX_QUADS, 0, u16(n * 4));
            for (u32 i = first; i < first + n; i++) {
                const OverlayLine& l = s_lines[i];
                const f32 d[3] = {l.b[0] - l.a[0], l.b[1] - l.a[1], l.b[2] - l.a[2]};
                const f32 m[3] = {(l.a[0] + l.b[0]) / 2 - eye.x, (l.a[1] + l.b[1]) / 2 - eye.y,
                                  (l.a[2] + l.b[2]) / 2 - eye.z};
                // The cross product of the line's direction and the view towards its middle is at
                // right angles to both, so widening along it turns the quad to face the camera.
                f32 side[3] = {d[1] * m[2] - d[2] * m[1], d[2] * m[0] - d[0] * m[2], d[0] * m[1] - d[1] * m[0]};
                const f32 len = std::sqrt(side[0] * side[0] + side[1] * side[1] + side[2] * side[2]);
                // The cross product vanishes when the line points at the eye or has no length.
                // Straight up is used then, to avoid dividing by zero.
                if (len < 0.000001f) {
                    side[0] = side[2] = 0;
                    side[1] = 1;
                } else {
                    for (f32& c : side)
                        c /= len;
                }
                auto dist = [&](const f32* p) {
                    const f32 x = p[0] - eye.x, y = p[1] - eye.y, z = p[2] - eye.z;
                    return std::sqrt(x * x + y * y + z * z) * pxWorld;
                };
                // Each end gets a width for its own distance, so a long line keeps an even
                // thickness on screen as it recedes.
                const f32 wa = dist(l.a), wb = dist(l.b);
                const int dim = pass == 0 ? 3 : 1;
                // The corners go round the quad, down one side and back along the other; swapping
                // the last two would fold it into a bow tie.
                Emit(l.a[0] - side[0] * wa, l.a[1] - side[1] * wa, l.a[2] - side[2] * wa, l.rgb, dim);
                Emit(l.b[0] - side[0] * wb, l.b[1] - side[1] * wb, l.b[2] - side[2] * wb, l.rgb, dim);
                Emit(l.b[0] + side[0] * wb, l.b[1] + side[1] * wb, l.b[2] + side[2] * wb, l.rgb, dim);
                Emit(l.a[0] + side[0] * wa, l.a[1] + side[1] * wa, l.a[2] + side[2] * wa, l.rgb, dim);
            }
        }
    }
    Render_StateZWriteEnable(1);
    // Fog was switched off above and comes back just when the game's fog mode is 1.
    if (m_fogMode == 1)
        Render_StateFogEnable(1);
    Render_StateCullMode(cull);
    Gfx_SetWorldMatrix(nullptr);
}

} // namespace

// Appends to the buffer, which starts at 4096 lines and doubles when full. If it cannot grow, the
// line is dropped.
void ViewerWorld_Line(const f32* a, const f32* b, u8 r, u8 g, u8 bl)
{
    if (s_numLines == s_capLines) {
        const u32 cap = s_capLines ? s_capLines * 2 : 4096;
        // Goes into a separate pointer because a failed realloc returns null and leaves the old
        // block alive; assigning it directly would lose the lines gathered so far.
        auto* grown = static_cast<OverlayLine*>(SDL_realloc(s_lines, size_t(cap) * sizeof(OverlayLine)));
        if (!grown)
            return;
        s_lines = grown;
        s_capLines = cap;
    }
    OverlayLine& l = s_lines[s_numLines++];
    memcpy(l.a, a, sizeof l.a);
    memcpy(l.b, b, sizeof l.b);
    l.rgb[0] = r;
    l.rgb[1] = g;
    l.rgb[2] = bl;
}

// `h` is the reach to either side of the centre, so 2 draws three lines of length 4.
void ViewerWorld_Cross(const f32* p, f32 h, const u8* rgb)
{
    for (int axis = 0; axis < 3; axis++) {
        f32 a[3] = {p[0], p[1], p[2]}, b[3] = {p[0], p[1], p[2]};
        a[axis] -= h;
        b[axis] += h;
        ViewerWorld_Line(a, b, rgb[0], rgb[1], rgb[2]);
    }
}

// `axis` is the one the circle turns around, so 1 gives a flat circle in x and z. The walk starts
// on axis u at distance r; with 24 segments a step is 15 degrees, and the last one returns to the
// start.
void ViewerWorld_Circle(const f32* p, f32 r, int axis, int segments, const u8* rgb)
{
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    f32 prev[3] = {p[0], p[1], p[2]};
    prev[u] += r;
    for (int i = 1; i <= segments; i++) {
        const f32 t = f32(i) * 6.2831853f / f32(segments);
        f32 q[3] = {p[0], p[1], p[2]};
        q[u] += r * std::cos(t);
        q[v] += r * std::sin(t);
        ViewerWorld_Line(prev, q, rgb[0], rgb[1], rgb[2]);
        memcpy(prev, q, sizeof prev);
    }
}

// `sx` and `cz` are the x and z of a horizontal unit direction. The arrow is raised by 1 to stay
// above the ground, with a circle a quarter of its length around the tail.
void ViewerWorld_Arrow(const f32* p, f32 sx, f32 cz, f32 len, int segments, const u8* rgb)
{
    const f32 a[3] = {p[0], p[1] + 1, p[2]};
    const f32 tip[3] = {a[0] + len * sx, a[1], a[2] + len * cz};
    ViewerWorld_Line(a, tip, rgb[0], rgb[1], rgb[2]);
    for (int side = -1; side <= 1; side += 2) {
        // The barbs go back by 0.3 of the length and out by 0.2. An arrow of 10 along +z from the
        // origin has its tip at (0, 1, 10) and its barbs end at (-2, 1, 7) and (2, 1, 7).
        const f32 barb[3] = {tip[0] - 0.3f * len * sx + f32(side) * 0.2f * len * cz, tip[1],
                             tip[2] - 0.3f * len * cz - f32(side) * 0.2f * len * sx};
        ViewerWorld_Line(tip, barb, rgb[0], rgb[1], rgb[2]);
    }
    ViewerWorld_Circle(a, len / 4, 1, segments, rgb);
}

// Returns early unless a built-in overlay, a hook or the level code has something to show.
void ViewerWorld_Overlays(f32 fov)
{
    bool hooked = false;
    for (u32 i = 0; i < w.numHooks; i++)
        hooked = hooked || w.hooks[i].on;
    if (!ViewerWorld_Active() || !(w.overlays || hooked || ViewerLevel_HasLines()))
        return;
    // Empties the buffer for this draw, so hooks have to add their lines from within their draw
    // call; anything added earlier is lost.
    s_numLines = 0;
    RegionLines();
    CollisionLines();
    VolumeLines();
    SpawnLines();
    ObjectLines();
    PathLines();
    for (u32 i = 0; i < w.numHooks; i++)
        if (w.hooks[i].on && w.hooks[i].draw)
            w.hooks[i].draw();
    ViewerLevel_Collect();
    if (s_numLines)
        Quads(fov);
}
