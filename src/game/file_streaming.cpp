// file_streaming.cpp -- streaming slots: a fixed number per pack type, each
// counting the references the game's components hold on its pack. The last
// release queues the pack; the queue is emptied at the start of the next
// process heartbeat, once nothing of the current frame points into it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_streaming.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_state.h"
#include "sdk_os.h"

u32 g_MaxStreamingDataPacks[DATAPACK_NUM_TYPES] = {8, 2, 40, 1, 1, 2, 2, 11, 3, 20, 5};
u8 g_bLoadingThreadRunning;
u8 g_bLoadDataPack;
u8 g_bLoadQuadrants;
s32 g_loadingThreadID;
s32 g_itemTimer = 1500;

namespace {

StreamingPack* g_StreamingDataPacks[DATAPACK_NUM_TYPES];
u32 s_capacity[DATAPACK_NUM_TYPES]; // the capacity each table was made with
StreamingPack* g_pDataPackToLoad;
s32 g_dataPackToLoadType = DATAPACK_NO_TYPE;
// Room for every slot of every type: all of them may be released between two heartbeats.
std::vector<StreamingPack*> g_pPacksToBeReleased;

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

void* FileStreaming_LoadingThread(void*)
{
    const bool quadrants = g_bLoadQuadrants != 0;
    g_bLoadingThreadRunning = 1;
    (void)quadrants;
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

void FileStreaming_HeartBeat()
{
    for (StreamingPack* s : g_pPacksToBeReleased) {
        DataPack_ReleaseDataPack(&s->pack);
        ClearSlot(s);
    }
    g_pPacksToBeReleased.clear();
}

u8 IsLoadingThreadRunning() { return g_bLoadingThreadRunning; }

s32 FileStreaming_GetNumAvailableQuadPacks() { return s32(g_MaxStreamingDataPacks[DATAPACK_GEOMETRY]); }
