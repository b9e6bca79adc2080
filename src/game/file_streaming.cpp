// file_streaming.cpp -- streaming slots: a fixed number per pack type, each
// counting the references the game's components hold on its pack. The last
// release queues the pack; the queue is emptied at the start of the next
// process heartbeat, once nothing of the current frame points into it. The
// same layer streams a world's quadrant packs, makes and removes the things
// of quadrants as they become active and inactive, and respawns items.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "components.h"
#include "data_span.h"
#include "emitter.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "game_settings.h"
#include "lights.h"
#include "math3d.h"
#include "pack_hooks.h"
#include "port_state.h"
#include "sdk_os.h"
#include "thing_manager.h"
#include "time_handler.h"
#include "world.h"
#include "trigger.h"

u32 g_MaxStreamingDataPacks[DATAPACK_NUM_TYPES] = {8, 2, 40, 1, 1, 2, 2, 11, 3, 20, 5};
u8 g_bLoadingThreadRunning;
u8 g_bLoadDataPack;
u8 g_bLoadQuadrants;
s32 g_loadingThreadID;
s32 g_itemTimer;

namespace {

StreamingPack* g_StreamingDataPacks[DATAPACK_NUM_TYPES];
u32 s_capacity[DATAPACK_NUM_TYPES]; // the capacity each table was made with
StreamingPack* g_pDataPackToLoad;
s32 g_dataPackToLoadType = DATAPACK_NO_TYPE;
// Room for every slot of every type: all of them may be released between two heartbeats.
std::vector<StreamingPack*> g_pPacksToBeReleased;

// Quadrants. The in-memory list has room for every quadrant pack that may be
// in memory and one place more, where some operations put the world quadrant.
constexpr u32 kMaxQuads = 11;
QuadPack* g_LoadedQuadrants[kMaxQuads + 1];
u32 g_numQuadPacksInMemory;
QuadPack* g_QuadrantsToLoad[kMaxQuads];
u32 g_numQuadPacksToLoad;
QuadPack* g_pWorldQuadrant;
s32 g_quadFileID = -1;

bool HasTable(s32 type) { return type >= 0 && type < s32(DATAPACK_NUM_TYPES) && g_StreamingDataPacks[type]; }

void ClearSlot(StreamingPack* s)
{
    s->used = s->loaded = s->refreshed = 0;
    s->refs = 0;
    s->name[0] = 0;
}

void LoadPending()
{
    StreamingPack* s = g_pDataPackToLoad;
    const s32 type = g_dataPackToLoadType;
    g_pDataPackToLoad = nullptr;
    g_dataPackToLoadType = DATAPACK_NO_TYPE;
    if (!s || !s->used)
        return;
    s->loaded = 1;
    DataPack_LoadFile(s->name, &s->pack, u32(type), s->id);
}

void LoadQuadrants(bool refresh);

void* FileStreaming_LoadingThread(void*)
{
    const bool quadrants = g_bLoadQuadrants != 0;
    g_bLoadingThreadRunning = 1;
    if (quadrants)
        LoadQuadrants(false);
    if (g_bLoadDataPack)
        LoadPending();
    g_bLoadQuadrants = 0;
    g_bLoadDataPack = 0;
    g_bLoadingThreadRunning = 0;
    EndThread();
    return nullptr;
}

bool Queued(const StreamingPack* s)
{
    for (const StreamingPack* q : g_pPacksToBeReleased)
        if (q == s)
            return true;
    return false;
}

} // namespace

void FileStreaming_Initialize()
{
    g_numQuadPacksInMemory = 0;
    g_numQuadPacksToLoad = 0;
    g_itemTimer = 0;
    if (Port_ProtoMode() != 0)
        g_MaxStreamingDataPacks[DATAPACK_SHARE] = 5;
    u32 total = 0;
    for (u32 type = 0; type < DATAPACK_NUM_TYPES; type++) {
        if (type == DATAPACK_GEOMETRY || g_StreamingDataPacks[type])
            continue;
        const u32 cap = g_MaxStreamingDataPacks[type];
        s_capacity[type] = cap;
        if (!cap)
            continue;
        const u32 bytes = cap * u32(sizeof(StreamingPack));
        g_StreamingDataPacks[type] = static_cast<StreamingPack*>(Allocate(bytes, 0, "streaming slots"));
        memset(static_cast<void*>(g_StreamingDataPacks[type]), 0, bytes);
    }
    for (u32 type = 0; type < DATAPACK_NUM_TYPES; type++)
        total += g_StreamingDataPacks[type] ? s_capacity[type] : 0;
    g_pPacksToBeReleased.reserve(total);
    g_pDataPackToLoad = nullptr;
    g_dataPackToLoadType = DATAPACK_NO_TYPE;
}

void FileStreaming_Destroy()
{
    for (s32 type = 0; type < s32(DATAPACK_NUM_TYPES); type++) {
        if (!g_StreamingDataPacks[type])
            continue;
        FileStreaming_ReleaseAllDataPacks(type, 1);
        Deallocate(g_StreamingDataPacks[type]);
        g_StreamingDataPacks[type] = nullptr;
        s_capacity[type] = 0;
    }
    g_pDataPackToLoad = nullptr;
    g_dataPackToLoadType = DATAPACK_NO_TYPE;
}

StreamingPack* FileStreaming_Slot(u32 slot, s32 type)
{
    if (!HasTable(type) || slot >= s_capacity[type])
        return nullptr;
    return &g_StreamingDataPacks[type][slot];
}

const char* PackName(const DataPack* pack, u32 h)
{
    if (!pack || !h)
        return nullptr;
    u32 room, begin, end;
    if (DataPack_HoldsRange(pack, h, 1))
        room = pack->dataSize - (h - pack->base.v);
    else if (PortGeometry_KeptRange(pack, h, &begin, &end)) // a name the pack was given, the prototype's
        room = end - h;
    else
        return nullptr;
    const char* s = Port_Resolve<const char>(h);
    return memchr(s, 0, room) ? s : nullptr;
}

const DataPack* FileStreaming_PackHolding(u32 h, u64 bytes)
{
    if (!h)
        return nullptr;
    for (u32 type = 0; type < DATAPACK_NUM_TYPES; type++) {
        const StreamingPack* slots = g_StreamingDataPacks[type];
        for (u32 i = 0; slots && i < s_capacity[type]; i++) {
            // Only packs handed out: one still loading may be written by the loading thread.
            const StreamingPack& sp = slots[i];
            if (sp.used && sp.refreshed && sp.pack.base && DataPack_HoldsRange(&sp.pack, h, bytes))
                return &sp.pack;
        }
    }
    return nullptr;
}

// Tables the program built in place of a pack's (a progression script that
// offers registered tracks) are read as the pack's own.
void* FileStreaming_PackTable(u32 h, u32 count, u32 size)
{
    if (!h || !count)
        return nullptr;
    if (!FileStreaming_PackHolding(h, u64(count) * size))
        return const_cast<void*>(DataSpan_Built(h, count, size, 4));
    return Port_HandleToPtr(h);
}

const char* FileStreaming_PackName(u32 h)
{
    const DataPack* pack = FileStreaming_PackHolding(h, 1);
    return pack ? PackName(pack, h) : DataSpan_BuiltText(h);
}

s32 FileStreaming_LoadDataPack(const char* name, s32 type, u32 id, s8 threaded)
{
    if (type < 0 || type >= s32(DATAPACK_NUM_TYPES) || (threaded && g_bLoadingThreadRunning))
        return -1;
    // Quadrant packs have no slots; they stream through the world.
    if (type == DATAPACK_GEOMETRY)
        return -1;
    if (!g_StreamingDataPacks[type])
        FileStreaming_Initialize();
    if (!g_StreamingDataPacks[type])
        return -1;
    StreamingPack* slots = g_StreamingDataPacks[type];
    s32 free = -1;
    for (u32 i = 0; i < s_capacity[type]; i++) {
        StreamingPack* s = &slots[i];
        if (s->used && s->refs > 0 && s->id == id && strncmp(s->name, name, STREAMING_NAME_MAX) == 0) {
            if (s->pack.soundIDs) {
                s->refs++;
                return s32(i);
            }
            // Its load made no pack (or has not run): load it again here.
            if (g_pDataPackToLoad == s)
                g_pDataPackToLoad = nullptr;
            ClearSlot(s);
        }
        if (!s->used && free < 0)
            free = s32(i);
    }
    if (free < 0)
        return -1;
    StreamingPack* s = &slots[free];
    s->used = 1;
    s->loaded = 0;
    s->refreshed = 0;
    snprintf(s->name, sizeof s->name, "%s", name);
    s->id = id;
    s->refs = 1;
    g_pDataPackToLoad = s;
    g_dataPackToLoadType = type;
    if (threaded) {
        g_bLoadDataPack = 1;
        g_bLoadingThreadRunning = 1;
        g_loadingThreadID = RunThread(FileStreaming_LoadingThread);
    } else {
        LoadPending();
    }
    return free;
}

DataPack* FileStreaming_InitializeDataPack(u32 slot, s32 type, s8 refresh)
{
    StreamingPack* s = FileStreaming_Slot(slot, type);
    if (!s || !s->used || !s->loaded)
        return nullptr;
    if (!s->refreshed && refresh == 1) {
        // Counted as handed out before its refresh: share references that
        // lead back to this pack (a cycle, or itself) take it as it is
        // instead of refreshing it again without end.
        s->refreshed = 1;
        DataPack_RefreshPtrs(&s->pack);
        Port_ContentFixScripts(&s->pack, s->name, u32(type), s->id);
        Port_ModsPackLoaded(&s->pack, s->name, u32(type), s->id);
        Port_ProtoPackLoaded(&s->pack, s->name, u32(type), s->id);
    }
    s->refreshed = 1;
    return &s->pack;
}

s32 FileStreaming_GetPackID(const char* name, s32 type, u32 id)
{
    if (!HasTable(type))
        return -1;
    for (u32 i = 0; i < s_capacity[type]; i++) {
        const StreamingPack* s = &g_StreamingDataPacks[type][i];
        if (s->used && s->id == id && strncmp(s->name, name, STREAMING_NAME_MAX) == 0)
            return s32(i);
    }
    return -1;
}

void FileStreaming_RequirePackFile(const char* name)
{
    char path[STREAMING_NAME_MAX + 8];
    snprintf(path, sizeof path, "%s.qgc", name);
    const s32 file = File_Open(FILE_DEVICE_DISC, path, 0, nullptr);
    if (file == -1)
        Port_EndRun("The game data are incomplete: %s can't be opened.", path);
    File_Close(file);
}

s32 FileStreaming_ReleaseDataPack(u32 slot, s32 type)
{
    StreamingPack* s = FileStreaming_Slot(slot, type);
    if (!s)
        return 0;
    if (!s->used)
        return 1;
    if (!s->loaded) {
        // Its load never started: the slot is free at once and the request is dropped.
        if (g_pDataPackToLoad == s) {
            g_pDataPackToLoad = nullptr;
            g_dataPackToLoadType = DATAPACK_NO_TYPE;
        }
        ClearSlot(s);
        return 1;
    }
    if (s->refs <= 0)
        return 1; // already waiting for release
    if (--s->refs > 0)
        return 1;
    if (!s->refreshed)
        s->pack.numTextures = 0; // never registered: nothing to unload
    ThingManager_Invalidate(s->pack.base.v, s->pack.base.v + s->pack.dataSize);
    if (s->pack.songLoaded)
        DestroyMusic();
    if (!Queued(s))
        g_pPacksToBeReleased.push_back(s);
    return 1;
}

s32 FileStreaming_ReleaseAllDataPacks(s32 type, s8 wait)
{
    if (type < 0 || type >= s32(DATAPACK_NUM_TYPES))
        return 0;
    for (u32 i = 0; HasTable(type) && i < s_capacity[type]; i++) {
        StreamingPack* s = &g_StreamingDataPacks[type][i];
        if (!s->loaded || Queued(s))
            continue;
        s->refs = 1;
        FileStreaming_ReleaseDataPack(i, type);
    }
    if (wait) {
        FileStreaming_HeartBeat();
        FileStreaming_HeartBeat();
    }
    return 1;
}

namespace {
// Every quadrant that leaves the active set between two heartbeats, each once.
std::vector<QuadPack*> g_pQuadPackToBeReleased;
} // namespace

void FileStreaming_HeartBeat()
{
    for (StreamingPack* s : g_pPacksToBeReleased) {
        DataPack_ReleaseDataPack(&s->pack);
        ClearSlot(s);
    }
    g_pPacksToBeReleased.clear();
    for (QuadPack* q : g_pQuadPackToBeReleased)
        DataPack_ReleaseQuadPack(q);
    g_pQuadPackToBeReleased.clear();
}

u8 IsLoadingThreadRunning() { return g_bLoadingThreadRunning; }

s32 FileStreaming_GetNumAvailableQuadPacks() { return s32(g_MaxStreamingDataPacks[DATAPACK_GEOMETRY]); }

// ---------------------------------------------------------------------------
// Quadrant streaming.

namespace {

constexpr s32 kItemTick = 1500; // ms between item spawn passes
constexpr u32 kQuadDestroyed = 3;
constexpr u8 kItemFollowsVehicle = 7;

FileTOCEntry* s_quadToc;
u32 s_quadTocCount, s_quadTocCap;
bool s_quadTocRead; // the open archive's table has been matched against the world

// The quadrant texts tell whoever built the world to rebuild it; the game's
// debug print writes nothing, so they are logged too.
void QuadText(const char* fmt, ...) PORT_PRINTF(1, 2);
void QuadText(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Dprintf("%s", text);
    size_t n = strlen(text);
    while (n && text[n - 1] == '\n')
        text[--n] = 0;
    const char* line = text;
    while (*line == '\n')
        line++;
    Port_Log("%s", line);
}

u32 Handle(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

QuadContents* Contents(const QuadPack* q) { return World_Table<QuadContents>(q->contents, 1); }

// The in-memory quadrants, then the world quadrant when the world has one.
u32 InMemoryAndWorld(QuadPack** out)
{
    u32 n = 0;
    for (u32 i = 0; i < g_numQuadPacksInMemory; i++)
        out[n++] = g_LoadedQuadrants[i];
    if (g_pWorldQuadrant)
        out[n++] = g_pWorldQuadrant;
    return n;
}

// As for any pack, the things that point into a quadrant's pack let go of it
// before it goes (a shared slave set of its data keeps no holder).
void InvalidateQuad(const QuadPack* q)
{
    if (q->gxObject && q->alloc)
        ThingManager_Invalidate(q->alloc.v, q->alloc.v + q->size + 64);
}

void QueueQuadRelease(QuadPack* q)
{
    for (const QuadPack* queued : g_pQuadPackToBeReleased)
        if (queued == q)
            return;
    InvalidateQuad(q);
    g_pQuadPackToBeReleased.push_back(q);
}

void ReleaseQuadNow(QuadPack* q)
{
    InvalidateQuad(q);
    DataPack_ReleaseQuadPack(q);
}

// The thing of a contents entry, in one of its kind's pools. The word is pack
// data until the streaming writes it, and a thing may have gone back to its
// pool since: a word that names no live slot releases nothing.
Thing* QuadThing(u32 h, s32 pool, s32 other)
{
    Thing* t = Tac_LiveThing(h, pool);
    return t ? t : Tac_LiveThing(h, other);
}

// Releases the things of a quadrant's contents. `itemTests`: items that
// follow a vehicle keep their thing, and a spawner whose timer has run out
// may spawn again when the quadrant comes back. Without them every released
// entry starts over in mode 1.
void ReleaseContents(QuadContents* c, bool itemTests)
{
    QuadInstance* inst = World_Table<QuadInstance>(c->instances, c->numInstances);
    for (u32 i = 0; inst && i < c->numInstances; i++) {
        // A destroyed static object that respawned is a thing too: every
        // made thing goes, or it would outlive its quadrant.
        if (!inst[i].thing)
            continue;
        if (Thing* t = QuadThing(inst[i].thing.v, THING_DESTRUCTIBLE, THING_PHYSICAL))
            Thing_ReleaseOp(t);
        inst[i].thing = {};
        if (!itemTests)
            inst[i].mode = 1;
    }
    QuadFxPoint* fx = World_Table<QuadFxPoint>(c->fxPoints, c->numFxPoints);
    for (u32 i = 0; fx && i < c->numFxPoints; i++) {
        if (!fx[i].thing)
            continue;
        if (Thing* t = QuadThing(fx[i].thing.v, THING_EMITTER, THING_EMITTER))
            Thing_ReleaseOp(t);
        fx[i].thing = {};
        if (!itemTests)
            fx[i].mode = 1;
    }
    QuadItem* items = World_Table<QuadItem>(c->items, c->numItems);
    for (u32 i = 0; items && i < c->numItems; i++) {
        QuadItem& it = items[i];
        if (!it.thing)
            continue;
        if (itemTests) {
            const ItemRecord* r = DataSpan_Word<ItemRecord>(&it, it.record);
            if (r && r->type == kItemFollowsVehicle)
                continue;
            if (it.timer == 0)
                it.spawned = 0;
        } else {
            it.mode = 1;
        }
        if (Thing* t = QuadThing(it.thing.v, THING_ITEM, THING_ITEM))
            Thing_ReleaseOp(t);
        it.thing = {};
    }
}

f32 DrawDist(u8 has, f32 dist) { return has ? dist : 0.0f; }

void MakeDestructible(QuadInstance* inst)
{
    DestructibleParams p{};
    p.pos = inst->pos;
    p.quat = inst->quat;
    p.record.v = inst->record.v;
    p.drawDist = DrawDist(inst->hasDrawDist, inst->drawDist);
    p.moveType = DESTRUCTIBLE_STATIC;
    Thing* t = ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, &p);
    inst->thing.v = Handle(t);
    if (!t)
        return;
    t->trigger = Handle(inst);
    QuadModeAction a{inst->mode, 1, inst};
    ActionDestructibleChangeMode(&a);
}

// A static object is drawn by the world; it only needs its shared slaves
// spawned and its radius for the view test.
void PrepareStatic(QuadInstance* inst, const ThingRecord* r)
{
    // The list and the sets it names are pack data: read inside their blocks.
    const SlaveTrigger* triggers = SlaveList_Triggers(&r->slaves);
    for (u32 i = 0; triggers && i < r->slaves.count; i++)
        // Only a shared-slave trigger names a SharedSlaves set.
        if (triggers[i].type == SLAVE_TRIGGER_SHARED)
            SharedSlaves_Start(const_cast<SharedSlaves*>(DataSpan_Word<SharedSlaves>(&triggers[i], triggers[i].data)));
    if (r->noDraw) {
        inst->radius = 1.0f;
        return;
    }
    if (const GeometryBox* g = DataSpan_Word<GeometryBox>(r, r->geometry))
        inst->radius = GetBoundingBoxRadius(&g->bboxMin, &g_zeroVector);
}

void MakeContents(QuadContents* c)
{
    c->dirty = 1;
    QuadInstance* inst = World_Table<QuadInstance>(c->instances, c->numInstances);
    for (u32 i = 0; inst && i < c->numInstances; i++) {
        QuadInstance* in = &inst[i];
        in->thing = {}; // only what this pass makes: the pack's word is not a thing
        const ThingRecord* r = DataSpan_Word<ThingRecord>(in, in->record);
        if (!r)
            continue;
        if (in->mode == kQuadDestroyed) {
            if (!in->respawn)
                continue;
            in->mode = 1;
            MakeDestructible(in);
        } else if (r->isStatic) {
            PrepareStatic(in, r);
        } else {
            MakeDestructible(in);
        }
    }
    QuadFxPoint* fx = World_Table<QuadFxPoint>(c->fxPoints, c->numFxPoints);
    for (u32 i = 0; fx && i < c->numFxPoints; i++) {
        QuadFxPoint* f = &fx[i];
        f->thing = {}; // only what this pass makes: the pack's word is not a thing
        if (DataSpan_Word<EmitterDesc>(f, f->emitter)) {
            EmitterParams p{};
            p.pos = f->pos;
            p.quat = f->quat;
            p.emitter = f->emitter.v;
            p.drawDist = DrawDist(f->hasDrawDist, f->drawDist);
            Thing* t = ThingManager_VORDA_CreateThing(THING_EMITTER, &p);
            f->thing.v = Handle(t);
            if (t)
                t->trigger = Handle(f); // its release clears the point's link
        }
        if (DataSpan_Word<CoronaData>(f, f->corona))
            CoronaHolder_Add(f->corona.v, &f->pos);
        u32 words[3] = {f->mode, 1, Handle(f)};
        ActionFXPointChangeMode(words);
    }
}

void SpawnItem(QuadItem* it, const ItemRecord* r)
{
    Thing* t = FileStreaming_SpawnQuadItem(it, r);
    if (!t)
        return;
    if (GameSettings_GetCodeVariable(301, 0) != 0 && GameSettings_GetCodeVariable(310, 0) == 0)
        it->respawn = 0;
    reinterpret_cast<ItemThing*>(t)->spawner.v = Handle(it);
}

void CloseQuadArchive()
{
    if (g_quadFileID != -1)
        File_Close(g_quadFileID);
    g_quadFileID = -1;
    s_quadTocRead = false;
}

// Reads the open archive's head and table; false when they cannot be used
// (logged), and the quadrants then have no position.
bool ReadQuadToc(const char* path, s32 fileSize)
{
    const u32 format = Port_FileFormat(g_quadFileID);
    const bool proto = Port_FileProto(g_quadFileID) != 0;
    s_quadTocCount = 0;
    u32 head[4];
    if (File_Seek(g_quadFileID, 0, 0) < 0 || File_Read(g_quadFileID, s32(sizeof head), head) <= 0)
        return false;
    PortData_Words(format, head, 4);
    if (head[0] != PACK_MAGIC0 || head[1] != PACK_MAGIC1)
        return false;
    const u32 version = head[2], count = head[3];
    if (version != PACK_VERSION && !(proto && (version == PACK_VERSION_PROTO_A || version == PACK_VERSION_PROTO_B))) {
        QuadText("\n*The world format is different %s. Packfile:%d,  Code:%d\n", path, version, PACK_VERSION);
        return false;
    }
    // A count the file cannot hold is never allocated for.
    if (PackFile_TOCBytes(count) > u64(fileSize)) {
        Port_Log("world %s: its TOC of %u packs can't be read", path, count);
        return false;
    }
    if (count > s_quadTocCap) {
        void* p = realloc(s_quadToc, size_t(count) * sizeof(FileTOCEntry));
        if (!p) {
            Port_Log("world %s: out of memory for a TOC of %u packs", path, count);
            return false;
        }
        s_quadToc = static_cast<FileTOCEntry*>(p);
        s_quadTocCap = count;
    }
    if (count && File_Read(g_quadFileID, s32(count * sizeof(FileTOCEntry)), s_quadToc) <= 0) {
        Port_Log("world %s: its TOC of %u packs can't be read", path, count);
        return false;
    }
    PortData_Words(format, s_quadToc, count * 6);
    s_quadTocCount = count;
    return true;
}

// Gives every quadrant of the world its place in the archive.
void MatchQuadrants(const World* w, const char* path, bool tocOk, s32 fileSize)
{
    u32 numQuads;
    QuadPack* quads = World_GetQuads(&numQuads);
    const bool proto = Port_FileProto(g_quadFileID) != 0;
    const u32 count = s_quadTocCount;
    for (u32 i = 0; i < numQuads; i++) {
        QuadPack* q = &quads[i];
        q->fileOffset = 0;
        q->size = 0;
        if (!tocOk)
            continue;
        bool found = false, sameId = false;
        u32 otherCount = 0;
        for (u32 e = 0; e < count && !found; e++) {
            const FileTOCEntry& t = s_quadToc[e];
            if (t.type != DATAPACK_GEOMETRY || t.id != w->id)
                continue;
            if (t.quadId == q->packId && (proto || t.quadId >> 16 == q->enabled)) {
                found = true;
                u64 start;
                if (!PackFile_EntryStart(t, e, count, proto, &start, nullptr, 0)) {
                    QuadText("\n*The world format is different %s. Packfile:%d,  Code:%d\n", path, t.version,
                             PACK_VERSION);
                } else if (start + t.quadSize <= u64(fileSize)) {
                    q->fileOffset = s32(start);
                    q->size = t.quadSize;
                }
                // A place past the file's end is no place: the quadrant loads nothing.
            } else if ((t.quadId & 0xFFFF) == (q->packId & 0xFFFF)) {
                sameId = true;
                otherCount = t.quadId >> 16;
            }
        }
        if (found || !q->enabled)
            continue; // a quadrant without display lists has nothing to miss
        if (sameId)
            QuadText("The quadrant pack could not be found, Pack ID = %d Num GX = %d\nThe quadrant pack contains a "
                     "pack with the same ID however the Num GX = %d\nYou need to repack the world using the latest "
                     "Quillmark\n",
                     q->packId & 0xFFFF, q->enabled, otherCount);
        else
            QuadText("The quadrant pack could not be found, Pack ID = %d Num GX = %d\nYou need to repack the world "
                     "using the latest Quillmark\n",
                     q->packId & 0xFFFF, q->enabled);
    }
}

} // namespace

void FileStreaming_OpenQuadArchive()
{
    const World* w = g_worldData.world.get();
    if (w && g_quadFileID == -1) {
        const char* name = World_PackName(w->name);
        char path[128];
        snprintf(path, sizeof path, "%s.qgc", name ? name : "");
        s32 size = 0;
        g_quadFileID = File_Open(FILE_DEVICE_DISC, path, 0, &size);
        if (g_quadFileID != -1 && !s_quadTocRead) {
            // Matched once per opening; a refused archive stays open, so later
            // calls find the quadrants without a place and load nothing.
            s_quadTocRead = true;
            MatchQuadrants(w, path, ReadQuadToc(path, size), size);
        }
    }
}

namespace {

void LoadQuadrants(bool refresh)
{
    FileStreaming_OpenQuadArchive();
    if (g_quadFileID != -1) {
        DataPack* worldTexture = g_worldData.quadPack.get();
        for (u32 i = 0; i < g_numQuadPacksToLoad; i++) {
            QuadPack* q = g_QuadrantsToLoad[i];
            if (q->gxObject || q->data)
                continue;
            DataPack_LoadQuadPack(g_quadFileID, q);
            if (refresh) {
                DataPack_RefreshQuadPackPtrs(worldTexture, q);
                q->flag34 = 1;
            }
        }
    }
    g_numQuadPacksToLoad = 0;
}

} // namespace

void FileStreaming_InitializeAllQuads()
{
    u32 numQuads;
    QuadPack* quads = World_GetQuads(&numQuads);
    g_pWorldQuadrant = nullptr; // none of an earlier world's
    for (u32 i = 0; i < numQuads; i++) {
        QuadPack* q = &quads[i];
        if (!q->bsp) {
            g_pWorldQuadrant = q;
            continue;
        }
        u32* neighbours = World_Table<u32>(q->neighbors, q->numNeighbors);
        for (u32 n = 0; neighbours && n < q->numNeighbors; n++)
            for (u32 j = 0; j < numQuads; j++)
                if (j != i && quads[j].id == neighbours[n]) {
                    neighbours[n] = j;
                    break;
                }
    }
}

// The world's two requests are weak: a test program may record them at link time.
__attribute__((weak)) void FileStreaming_LoadQuadPacks(QuadPack** quads, u32 count, s8 threaded)
{
    if (g_bLoadingThreadRunning || !g_pQuadPackToBeReleased.empty())
        return;
    DataPack* worldTexture = g_worldData.quadPack.get();
    for (u32 i = 0; i < count; i++) {
        QuadPack* q = quads[i];
        if (!q)
            continue;
        // A pack read without geometry (its header says it is not valid) is
        // in memory all the same: registered, not read again.
        const bool inMemory = q->data || q->gxObject;
        if (inMemory && !q->flag34) {
            DataPack_RefreshQuadPackPtrs(worldTexture, q);
            q->flag34 = 1;
        } else if (!inMemory && !q->enabled) {
            q->flag34 = 1;
        } else if (!inMemory && !q->flag34 && g_numQuadPacksToLoad < kMaxQuads) {
            g_QuadrantsToLoad[g_numQuadPacksToLoad++] = q;
        }
    }
    if (!g_numQuadPacksToLoad)
        return;
    if (threaded) {
        g_bLoadQuadrants = 1;
        g_bLoadingThreadRunning = 1;
        g_loadingThreadID = RunThread(FileStreaming_LoadingThread);
    } else {
        LoadQuadrants(true);
    }
}

s32 FileStreaming_QuadFileID() { return g_quadFileID; }

__attribute__((weak)) void FileStreaming_SetActiveQuadrants(QuadPack** quads, u32 count)
{
    // The set: at most as many quadrants with a BSP tree as may be in memory
    // (the rest wait for a later frame), and any without one.
    QuadPack* set[2 * kMaxQuads + 2];
    u32 n = 0, withBsp = 0;
    for (u32 i = 0; i < count && n < std::size(set); i++) {
        QuadPack* q = quads[i];
        if (!q || (q->bsp && withBsp == kMaxQuads))
            continue;
        withBsp += q->bsp ? 1 : 0;
        set[n++] = q;
    }
    auto inSet = [&](const QuadPack* q) {
        for (u32 i = 0; i < n; i++)
            if (set[i] == q)
                return true;
        return false;
    };

    const u8 wasPaused = Trigger_IsTACSystemPaused();
    Trigger_PauseTACSystem(1);
    for (u32 i = 0; i < g_numQuadPacksInMemory; i++) {
        QuadPack* q = g_LoadedQuadrants[i];
        if (inSet(q) || !q->bsp)
            continue;
        QuadContents* c = Contents(q);
        if (c) {
            if (!c->dirty)
                continue;
            c->dirty = 0;
            ReleaseContents(c, true);
        }
        // A quadrant without contents still gives its geometry back.
        if (q->flag34)
            QueueQuadRelease(q);
    }
    ThingManagerList_RemoveReleasedThings(&g_thingManager_VORDA.activeList);
    Trigger_PauseTACSystem(s8(wasPaused));

    g_numQuadPacksInMemory = 0;
    for (u32 i = 0; i < n; i++)
        if (set[i]->bsp)
            g_LoadedQuadrants[g_numQuadPacksInMemory++] = set[i];
    for (u32 i = 0; i < n; i++) {
        QuadContents* c = Contents(set[i]);
        if (c && !c->dirty)
            MakeContents(c);
    }
}

void FileStreaming_ResetQuadResources()
{
    const u8 wasPaused = Trigger_IsTACSystemPaused();
    Trigger_PauseTACSystem(1);
    QuadPack* list[kMaxQuads + 1];
    const u32 n = InMemoryAndWorld(list);
    for (u32 i = 0; i < n; i++) {
        QuadContents* c = Contents(list[i]);
        if (!c || !c->dirty)
            continue;
        c->dirty = 0;
        ReleaseContents(c, false);
    }
    u32 numQuads;
    QuadPack* quads = World_GetQuads(&numQuads);
    for (u32 q = 0; q < numQuads; q++) {
        QuadContents* c = Contents(&quads[q]);
        if (!c)
            continue;
        QuadFxPoint* fx = World_Table<QuadFxPoint>(c->fxPoints, c->numFxPoints);
        for (u32 i = 0; fx && i < c->numFxPoints; i++)
            fx[i].mode = fx[i].defMode;
        QuadItem* items = World_Table<QuadItem>(c->items, c->numItems);
        for (u32 i = 0; items && i < c->numItems; i++) {
            items[i].mode = items[i].defMode;
            items[i].spawned = 0;
        }
        QuadInstance* inst = World_Table<QuadInstance>(c->instances, c->numInstances);
        for (u32 i = 0; inst && i < c->numInstances; i++)
            inst[i].mode = inst[i].defMode;
    }
    FileStreaming_SetActiveQuadrants(list, n);
    Trigger_PauseTACSystem(s8(wasPaused));
}

Thing* FileStreaming_SpawnQuadItem(QuadItem* it, const ItemRecord* r)
{
    it->timer = 0;
    ItemParams p{};
    p.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    p.pos = it->pos;
    p.pos.y += r->height;
    p.record.v = it->record.v;
    p.drawDist = DrawDist(it->hasDrawDist, it->drawDist);
    p.aiPickup = it->aiPickup;
    Thing* t = ThingManager_VORDA_CreateThing(THING_ITEM, &p);
    if (!t)
        return nullptr;
    it->spawned = 1;
    it->thing.v = Handle(t);
    t->trigger = Handle(it);
    t->flags |= 1;
    if (r->spawnDebris) {
        DebrisParams d{};
        d.pos = it->pos;
        d.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
        d.debris = r->spawnDebris;
        ThingManager_VORDA_CreateThing(THING_DEBRIS, &d);
    }
    return t;
}

void FileStreaming_HeartBeatItems()
{
    QuadPack* list[kMaxQuads + 1];
    const u32 n = InMemoryAndWorld(list);
    g_itemTimer += g_iDeltaTimeMS;
    if (g_itemTimer <= kItemTick)
        return;
    g_itemTimer -= kItemTick;
    for (u32 q = 0; q < n; q++) {
        QuadContents* c = Contents(list[q]);
        QuadItem* items = c ? World_Table<QuadItem>(c->items, c->numItems) : nullptr;
        for (u32 i = 0; items && i < c->numItems; i++) {
            QuadItem* it = &items[i];
            const ItemRecord* r = DataSpan_Word<ItemRecord>(it, it->record);
            if ((it->timer == 0 && it->spawned) || !r || it->thing || it->mode != QUAD_ITEM_ON)
                continue;
            if (it->timer > kItemTick)
                it->timer -= kItemTick;
            else
                SpawnItem(it, r);
        }
    }
}

void FileStreaming_ReleaseQuadPacks()
{
    // The loading thread runs only while this thread gives up the lock.
    while (g_bLoadingThreadRunning)
        Port_Yield();
    Port_DrawDistReleaseAll();
    for (u32 i = 0; i < g_numQuadPacksInMemory; i++)
        if (g_LoadedQuadrants[i]->flag34)
            ReleaseQuadNow(g_LoadedQuadrants[i]);
    if (g_pWorldQuadrant && g_pWorldQuadrant->flag34)
        ReleaseQuadNow(g_pWorldQuadrant);
    g_numQuadPacksInMemory = 0;
    g_numQuadPacksToLoad = 0;
    FileStreaming_HeartBeat();
    FileStreaming_HeartBeat();
    // Packs read on the loading thread but never registered, or read without
    // geometry, are in none of the lists: they go too.
    u32 numQuads;
    QuadPack* quads = World_GetQuads(&numQuads);
    for (u32 i = 0; i < numQuads; i++)
        ReleaseQuadNow(&quads[i]);
    FileStreaming_SetActiveQuadrants(nullptr, 0);
    g_itemTimer = 0;
    CloseQuadArchive();
    g_pWorldQuadrant = nullptr;
}
