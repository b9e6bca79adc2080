// port_viewer_world.cpp -- the viewer's world mode: a level's whole world
// loaded through the game's own loader and kept running, its start cars
// drawn, its world pack adopted as a graph, and the places the camera and
// the level commands ask of it.
#include <SDL3/SDL.h>

#include <cmath>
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
#include "port_viewer_local.h"
#include "progression.h"
#include "script_values.h"
#include "services.h"
#include "state.h"
#include "time_handler.h"
#include "world.h"

namespace {

ViewerState& s = g_viewer;

constexpr u32 kMaxLoadCalls = 1048576;
constexpr u32 kMaxHooks = 8;

struct Hook {
    char name[32];
    void (*draw)();
    int on;
};

struct WorldMode {
    int active;
    char path[128];
    char name[64];
    VPack* vp;
    u32 overlays;
    f32* regionBox;
    u32 numRegionBoxes;
    int regionsDone;
    f32 loadMs;
    u32 maxLoaded;
    Hook hooks[kMaxHooks];
    u32 numHooks;
};
WorldMode w;

// The loader keeps the name it was handed for the life of the load.
char s_loadPath[128];

const char* const s_overlayNames[] = {"regions", "loaded", "collision", "volumes", "spawns", "paths", "objects"};
const char* const s_modeNames[] = {"adventure", "challenge", "drag", "battle", "joyride", "mpdrag", "mpchallenge", "mpbattle"};

const char* ModeName(u32 p, char* buf, size_t size)
{
    if (p < SDL_arraysize(s_modeNames))
        return s_modeNames[p];
    SDL_snprintf(buf, size, "progression%u", p);
    return buf;
}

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
        if (!ps || ps->count <= 0)
            continue;
        const ProgLevel* levels = FileStreaming_PackTable<const ProgLevel>(ps->levels, u32(ps->count));
        for (u32 i = 0; levels && i < u32(ps->count); i++) {
            const char* path = FileStreaming_PackName(levels[i].world);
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
    return wd ? Port_Resolve<const WorldCollision>(wd->collision) : nullptr;
}

// The third row of the start's orientation, the way the car faces.
Vector4 TileForward(const TileCar* t)
{
    Matrix4 m;
    SetOrientation(&m, t->rotY, t->rotX, t->rotZ);
    return m.v[2];
}

WorldQuad* Quads(u32* n)
{
    *n = 0;
    return TheWorld() ? World_GetQuads(n) : nullptr;
}

template <class T> T* ContentsTable(const WorldQuad& q, u32 which, u32* n)
{
    *n = 0;
    const QuadContents* c = World_Table<const QuadContents>(q.contents, 1);
    if (!c)
        return nullptr;
    const u32 count = which == 0 ? c->numInstances : which == 1 ? c->numItems : c->numFxPoints;
    const u32 table = which == 0 ? c->instances : which == 1 ? c->items : c->fxPoints;
    T* t = count ? World_Table<T>(table, count) : nullptr;
    *n = t ? count : 0;
    return t;
}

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
    Vector4 lo{-500, -500, -500, 0}, hi{500, 500, 500, 0};
    if (c) {
        lo = c->min;
        hi = c->max;
    }
    Grid_Init(&lo, &hi, 16, 16);
    NavHolder_Init(TheWorld() ? TheWorld()->nav : 0);
    if (const WorldGameData* data = World_GetGameData())
        LightHolder_SetTexture(u16(data->lightTexture & 0xFFFF));
    for (u32 i = 0; TileLight* light = World_GetTileLight(i); i++)
        if (DataSpan_Word<LightHolderDef>(light, light->desc))
            LightHolder_Add(light->desc, &light->pos, nullptr);
}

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
        return true;
    });
    Jw_EndArray(jw);
    return 1;
}

int LoadWorld(const char* path, char* err)
{
    const u64 start = SDL_GetTicksNS();
    Viewer_UnloadAll();
    ViewerWorld_Unload();
    SDL_strlcpy(s_loadPath, path, sizeof s_loadPath);
    for (u32 port = 1; port <= 4; port++)
        if (s32(GameSettings_GetCodeVariable(203, port)) == -1)
            GameSettings_SetCodeVariable(203, port, 0);
    s32 state = 0;
    for (u32 calls = 0; calls < kMaxLoadCalls && state != 7 && state != 8; calls++) {
        state = LoadWorldProcess(s_loadPath, 0);
        FileStreaming_HeartBeat();
    }
    if (state != 7 || !TheWorld()) {
        Viewer_Fail(err, "the world %s did not load (state %d; see the game's log)", path, state);
        World_Unload();
        Viewer_ForgetShares();
        return 0;
    }
    DataPack_CloseFiles();
    w.active = 1;
    SDL_strlcpy(w.path, path, sizeof w.path);
    SDL_strlcpy(w.name, LastPart(path), sizeof w.name);
    AddProcesses();
    g_worldData.resetQuads = 1;
    w.regionsDone = 0;
    w.vp = Viewer_AdoptPack(path, s32(DATAPACK_WORLD), 0, g_worldData.worldPack.get());
    w.loadMs = f32(double(SDL_GetTicksNS() - start) / 1e6);
    w.maxLoaded = 0;
    u32 nq;
    Quads(&nq);
    Port_Log("viewer: world %s loaded in %.0f ms (%u quadrants)", path, double(w.loadMs), nq);
    Viewer_WorldLoaded();
    return 1;
}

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

int CmdWorldUnload(const JsonNode*, JsonWriter*, char*)
{
    ViewerWorld_Unload();
    Viewer_WorldLoaded();
    return 1;
}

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
    Port_DrawDistViewerGet(&v[0], &v[1], &v[2]);
    for (int i = 0; i < 3; i++)
        Jw_Bool(jw, names[i], v[i]);
    return 1;
}

} // namespace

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

int ViewerWorld_Active() { return w.active && TheWorld() ? 1 : 0; }

void ViewerWorld_Unload()
{
    if (!w.active)
        return;
    ViewerLevel_WorldGone();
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
    World_Unload();
    Viewer_ForgetShares();
    ProcessManager_Init();
    ProcessManager_Add("TimeHandler", nullptr, TimeHandler_Heartbeat, nullptr, 0);
    ParticleManager_Init();
    SDL_free(w.regionBox);
    w.regionBox = nullptr;
    w.numRegionBoxes = 0;
    w.regionsDone = 0;
    w.active = 0;
    Port_Log("viewer: world %s unloaded", w.name);
}

void ViewerWorld_Draw()
{
    if (!ViewerWorld_Active())
        return;
    for (u32 i = 0; TileCar* t = World_GetTileCar(i); i++) {
        const CarAInfo* info = Port_Resolve<CarAInfo>(t->info);
        if (!info)
            continue;
        Matrix4 m;
        SetOrientation(&m, t->rotY, t->rotX, t->rotZ);
        m.v[3] = Vector4{t->pos.x, t->pos.y, t->pos.z, 1.0f};
        Viewer_DrawCar(info, &m);
    }
}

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
    Jw_BeginArray(jw, "loadedQuads", 1);
    for (u32 i = 0; q && i < nq; i++)
        if (q[i].flag34)
            Jw_Int(jw, nullptr, i);
    Jw_EndArray(jw);
    u32 visible;
    const u32 loaded = LoadedQuads(&visible);
    Jw_Int(jw, "loaded", loaded);
    Jw_Int(jw, "visible", visible);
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

const f32* ViewerWorld_RegionBoxes(u32* count)
{
    *count = 0;
    if (!ViewerWorld_Active())
        return nullptr;
    if (!w.regionsDone) {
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
                    box[i * 6 + k] = 1e30f;
                    box[i * 6 + 3 + k] = -1e30f;
                }
            const f32 lo[3] = {c->min.x - 50, c->min.y - 50, c->min.z - 50};
            const f32 hi[3] = {c->max.x + 50, c->max.y + 150, c->max.z + 50};
            const int steps[3] = {64, 24, 64};
            f32 step[3];
            for (int k = 0; k < 3; k++)
                step[k] = (hi[k] - lo[k]) / f32(steps[k]);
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

int ViewerWorld_AddOverlayHook(const char* name, void (*draw)())
{
    if (w.numHooks < kMaxHooks) {
        Hook& h = w.hooks[w.numHooks++];
        SDL_strlcpy(h.name, name, sizeof h.name);
        h.draw = draw;
        h.on = 0;
    }
    return s32(w.numHooks);
}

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

int ViewerWorld_PlaceOf(u32 off, u32 size, Vector4* pos, f32* radius)
{
    if (!ViewerWorld_Active() || !w.vp || !w.vp->pack || off >= w.vp->size)
        return 0;
    u8* base = w.vp->pack->base.get();
    const u8* lo = static_cast<const u8*>(Port_LevelLiveOf(base + off));
    if (!lo)
        return 0;
    const u8* hi = lo + SDL_max(size, 1u);
    auto overlaps = [&](const void* rec, size_t n) {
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
            if (!box || i >= nb || box[i * 6] > box[i * 6 + 3])
                continue;
            const f32* b = box + i * 6;
            *pos = Vector4{(b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2, 0};
            *radius = std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[5] - b[2]) * (b[5] - b[2])) / 2;
            return 1;
        }
    }
    return 0;
}

// The overlay lines are drawn by a later change; until then the pass draws nothing.
void ViewerWorld_Overlays(f32) {}
