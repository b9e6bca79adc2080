// Fuzzes the viewer's connection handler: the input is an archive (its
// length in the first 4 bytes, then its bytes, written into the data folder
// as "vfuzz") and request lines, fed one at a time as a served client's
// bytes, token check included. Every pack the lines loaded is unloaded after
// the input and the game heap must come back to where it was.
//
// With the top bit of the length word set, the archive's world pack 0 is
// held as the viewer's world, as a world load leaves it (with a terrain grid
// of one empty cell in place of the collision pack), and only the requests
// that read the held world are fed: record paths, record tables, marks, the
// start and lane checks, quadrants, terrain rays and picks.
//
// While a request that reads or edits held packs runs, the game memory just
// before and after each pack's bytes is poisoned, so a store past a pack is
// caught where it happens; and the pack's pointer slots may change only
// through a named field (a link), never through any other request.
#include <sys/socket.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(a, n) ((void)(a), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(a, n) ((void)(a), (void)(n))
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "collision.h"
#include "file_streaming.h"
#include "fuzz_game_heap.h"
#include "port_viewer_local.h"
#include "world.h"

namespace {

std::string s_dir;
int s_peer = -1;

void Drain()
{
    char buf[65536];
    while (recv(s_peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// The line as the served client sends it: written to the viewer's end and
// read, handled and answered by the viewer's serving step.
void Feed(const char* at, size_t len)
{
    while (len && g_viewer.client >= 0) {
        const ssize_t n = send(s_peer, at, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return;
        if (n > 0) {
            at += n;
            len -= size_t(n);
        }
        Viewer_Poll();
    }
}

// A schema with counts, links of every kind, an embedded structure and arrays,
// so that named paths reach every store.
constexpr char kSchema[] = R"({"title": "CarAInfo", "x-c-struct": "F", "x-size": "40", "properties": {
  "n": {"x-c-type": "u32", "x-offset": "0"},
  "list": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "CarAInfo", "count": "n"}},
  "small": {"x-c-type": "s16[2]", "x-offset": "8"},
  "f": {"x-c-type": "f32", "x-offset": "c"},
  "part": {"x-c-type": "P[2]", "x-offset": "10", "items": {"$ref": "#/$defs/P"}},
  "tex": {"x-c-type": "u32", "x-offset": "20", "x-link": {"kind": "texture"}},
  "geo": {"x-c-type": "u32", "x-offset": "24", "x-link": {"kind": "geometry"}},
  "any": {"x-c-type": "u32[2]", "x-offset": "28", "items": {"x-link": {"target": "void"}}},
  "big": {"x-c-type": "f64", "x-offset": "30"}},
  "$defs": {"P": {"x-size": "8", "properties": {
    "a": {"x-c-type": "u8", "x-offset": "0"},
    "next": {"x-c-type": "u32", "x-offset": "4", "x-link": {"target": "CarAInfo"}}}}}})";

// The requests that read or edit held packs without loading or freeing any.
bool Guarded(const char* line, size_t len, bool* namedSet)
{
    JsonNode* req = Json_Parse(line, len, nullptr, 0);
    const char* cmd = Json_GetString(req, "cmd", "");
    static const char* const kCmds[] = {"get",     "set",        "outline",   "interfaces", "camera", "orbit",
                                        "input",   "select",     "focus",     "goto",       "background",
                                        "status",  "schema",     "records",   "record",     "startcheck",
                                        "lanecheck", "quadat",   "raycast",   "pick",       "marks"};
    bool guarded = false;
    for (const char* c : kCmds)
        guarded |= strcmp(cmd, c) == 0;
    *namedSet = strcmp(cmd, "set") == 0 && Json_GetString(req, "field", "@")[0] != '@';
    Json_Free(req);
    return guarded;
}

struct Guard {
    const VPack* vp;
    u8* before;
    size_t beforeLen;
    u8* after;
    size_t afterLen;
    std::vector<u32> slots;
};

std::vector<u32> PointerWords(const VPack* vp)
{
    std::vector<u32> words;
    const u8* base = vp->pack->base.get();
    for (u32 w = 0; vp->slotKind && w < vp->size / 4; w++)
        if (vp->slotKind[w] == VSLOT_POINTER || vp->slotKind[w] == VSLOT_REF || vp->slotKind[w] == VSLOT_EXPORT) {
            u32 v;
            memcpy(&v, base + 4 * w, 4);
            words.push_back(v);
        }
    return words;
}

// Poisons what lies between the pack's relocation table and its bytes (the
// display-list and sound tables), and after its bytes as much of the
// reference and pointer tables as the graph proves are there.
std::vector<Guard> PoisonAround()
{
    std::vector<Guard> guards;
    for (const VPack& vp : g_viewerPacks) {
        if (!vp.used || !vp.pack || !vp.pack->base)
            continue;
        const DataPack* dp = vp.pack;
        Guard g{&vp, nullptr, 0, nullptr, 0, PointerWords(&vp)};
        u8* base = dp->base.get();
        u8* relocsEnd = reinterpret_cast<u8*>(dp->relocs.get()) + 8 * size_t(dp->numRelocs);
        if (dp->relocs && relocsEnd < base) {
            g.before = relocsEnd;
            g.beforeLen = size_t(base - relocsEnd);
        }
        size_t pointers = 0;
        for (u32 w = 0; vp.slotKind && w < vp.size / 4; w++)
            pointers += vp.slotKind[w] == VSLOT_POINTER;
        g.after = base + vp.size;
        g.afterLen = 8 * size_t(vp.numRefs) + 4 * pointers;
        ASAN_POISON_MEMORY_REGION(g.before, g.beforeLen);
        ASAN_POISON_MEMORY_REGION(g.after, g.afterLen);
        guards.push_back(std::move(g));
    }
    return guards;
}

void Unpoison(const std::vector<Guard>& guards, bool namedSet)
{
    for (const Guard& g : guards) {
        ASAN_UNPOISON_MEMORY_REGION(g.before, g.beforeLen);
        ASAN_UNPOISON_MEMORY_REGION(g.after, g.afterLen);
        if (!namedSet && PointerWords(g.vp) != g.slots)
            abort(); // a pointer slot changed other than through a link field
    }
}

// The requests a held world's input may make: none loads or unloads a pack,
// writes a file or reads a level file.
bool WorldRequest(const char* line, size_t len)
{
    JsonNode* req = Json_Parse(line, len, nullptr, 0);
    const char* cmd = Json_GetString(req, "cmd", "");
    static const char* const kCmds[] = {"hello",  "records", "record", "startcheck", "lanecheck", "quadat",
                                        "raycast", "pick",   "marks",  "status",     "overlays",  "get",
                                        "outline", "select", "focus",  "goto",       "camera",    "spawnbox"};
    bool ok = false;
    for (const char* c : kCmds)
        ok |= strcmp(cmd, c) == 0;
    if (strcmp(cmd, "spawnbox") == 0 && Json_Get(req, "path"))
        ok = false;
    Json_Free(req);
    return ok;
}

// A terrain grid of one cell without polygons, standing in for the collision
// pack the world loader would bind: rays are clipped and walked, never hit.
u32 s_collision;

void MakeCollision()
{
    u8* block = static_cast<u8*>(Allocate(sizeof(WorldCollision) + sizeof(TerrainCell) + 16, 0, "fuzz terrain"));
    memset(block, 0, sizeof(WorldCollision) + sizeof(TerrainCell) + 16);
    auto* c = reinterpret_cast<WorldCollision*>(block);
    auto* cell = reinterpret_cast<TerrainCell*>(block + sizeof(WorldCollision));
    cell->min = {-200, -50, -200, 0};
    cell->max = {200, 50, 200, 0};
    c->min = cell->min;
    c->max = cell->max;
    c->version = 13;
    c->cellSize[0] = c->cellSize[2] = 400;
    c->cellSize[1] = 100;
    c->numX = c->numY = c->numZ = 1;
    c->cells = H32<TerrainCell>::From(cell);
    c->cellIndex.v = Port_PtrToHandle(block + sizeof(WorldCollision) + sizeof(TerrainCell)); // one 0
    s_collision = Port_PtrToHandle(c);
}

s32 s_worldSlot = -1;

bool HoldWorld()
{
    s_worldSlot = FileStreaming_LoadDataPack("vfuzz", DATAPACK_WORLD, 0, 0);
    DataPack* dp = s_worldSlot >= 0 ? FileStreaming_InitializeDataPack(u32(s_worldSlot), DATAPACK_WORLD, 1) : nullptr;
    if (!dp || !dp->base || dp->dataSize < sizeof(World))
        return false;
    World* wd = reinterpret_cast<World*>(dp->base.get());
    // What the loader binds from other packs and checks there.
    wd->collision.v = s_collision;
    wd->volumeHolder = {};
    wd->nav = {};
    g_worldData.worldPack = H32<DataPack>::From(dp);
    g_worldData.world = H32<World>::From(wd);
    g_viewerWorld.active = 1;
    g_viewerWorld.vp = Viewer_AdoptPack("vfuzz", s32(DATAPACK_WORLD), 0, dp);
    return g_viewerWorld.vp != nullptr;
}

void LetWorldGo()
{
    ViewerLevel_WorldGone();
    if (g_viewerWorld.vp)
        Viewer_DropPack(g_viewerWorld.vp);
    SDL_free(g_viewerWorld.regionBox);
    g_viewerWorld.regionBox = nullptr;
    g_viewerWorld.numRegionBoxes = 0;
    g_viewerWorld.regionsDone = 0;
    g_viewerWorld.vp = nullptr;
    g_viewerWorld.active = 0;
    g_worldData.world = {};
    g_worldData.worldPack = {};
    if (s_worldSlot >= 0) {
        FileStreaming_ReleaseDataPack(u32(s_worldSlot), DATAPACK_WORLD);
        FileStreaming_HeartBeat();
    }
    s_worldSlot = -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartGameHeap();
    s_dir = fuzz::StartDataFolder("viewer-request");
    FileStreaming_Initialize();
    g_viewer.on = 1;
    SDL_strlcpy(g_viewer.token, "fuzz-token", sizeof g_viewer.token);
    g_viewer.selectedIndex = -1;
    g_viewer.yaw = 0.6f;
    g_viewer.pitch = 0.3f;
    g_viewer.distance = 12;
    g_viewer.fov = 60;
    const std::string schemas = s_dir + "/schemas/";
    mkdir(schemas.c_str(), 0755);
    if (FILE* f = fopen((schemas + "fuzz.schema.json").c_str(), "wb")) {
        fwrite(kSchema, 1, sizeof kSchema - 1, f);
        fclose(f);
    }
    Viewer_LoadSchemas(schemas.c_str());
    MakeCollision();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    u32 archive;
    memcpy(&archive, data, 4);
    const bool world = (archive >> 31) != 0;
    archive &= 0x7FFFFFFFu;
    if (archive > size - 4)
        return 0;
    FILE* f = fopen((s_dir + "/vfuzz.qpc").c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data + 4, 1, archive, f);
    fclose(f);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    const int big = 8 << 20;
    for (int end : {sv[0], sv[1]}) {
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(end, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL, 0) | O_NONBLOCK);
    g_viewer.client = sv[0];
    g_viewer.authed = 0;
    g_viewer.quit = 0;
    s_peer = sv[1];

    DataPack_Initialize();
    const u32 before = fuzz::HeapUsed();
    const bool held = world && HoldWorld();
    const char* at = reinterpret_cast<const char*>(data) + 4 + archive;
    const char* end = reinterpret_cast<const char*>(data) + size;
    while (at < end && g_viewer.client >= 0) {
        const char* nl = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
        const char* stop = nl ? nl + 1 : end;
        if (world && (!held || !WorldRequest(at, size_t(stop - at)))) {
            at = stop;
            continue;
        }
        bool namedSet = false;
        const bool guarded = g_viewer.authed && Guarded(at, size_t(stop - at), &namedSet);
        const std::vector<Guard> guards = guarded ? PoisonAround() : std::vector<Guard>{};
        Feed(at, size_t(stop - at));
        Unpoison(guards, namedSet);
        Drain();
        at = stop;
    }
    if (world)
        LetWorldGo();
    if (g_viewer.client >= 0)
        close(g_viewer.client);
    g_viewer.client = -1;
    g_viewer.inLen = g_viewer.scan = 0;
    Viewer_UnloadAll();
    Viewer_ForgetShares();
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    DataPack_CloseFiles();
    close(s_peer);
    s_peer = -1;
    if (fuzz::HeapUsed() != before)
        abort(); // a pack the viewer loaded or dropped left memory behind
    return 0;
}
