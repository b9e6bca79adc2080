// file_streaming.h -- the pack loader and the streaming slots that own every
// loaded pack: reference counts, releases deferred to the next heartbeat, and
// the loading thread that runs while the main thread waits for its next frame.
#pragma once

#include "data_pack.h"

constexpr u32 STREAMING_NAME_MAX = 63;

/** One streaming slot. The name is copied, so the caller's string may go away. */
struct StreamingPack {
    s8 used;
    s8 loaded;    // the load has started
    s8 refreshed; // handed out by FileStreaming_InitializeDataPack
    u8 pad;
    char name[STREAMING_NAME_MAX + 1];
    u32 id;
    s32 refs;
    DataPack pack;
};

extern u32 g_MaxStreamingDataPacks[DATAPACK_NUM_TYPES];
extern s32 g_fileID;
extern s32 g_openFileDataPackType;
extern u8 g_bSoundLoadingEnabled;
extern u8 g_bLoadingThreadRunning;
extern s32 g_itemTimer;

// ---------------------------------------------------------------------------
// The loader.

void DataPack_Initialize();
void DataPack_CloseFiles();
void DataPack_EnableLoadingSounds(s8 enabled);
/**
 * Loads pack (type, id) of the archive `name` into `pack`.
 *
 * \returns 1 when the pack was found and loaded; 0 when the archive or the
 *          entry is missing or the pack is damaged (logged), the pack then
 *          holding no blob.
 * \threadsafety Under the giant lock; main or loading thread.
 */
s32 DataPack_LoadFile(const char* name, DataPack* pack, u32 type, u32 id);
/** Loads the pack whose header is at the file's position. */
void DataPack_LoadDataPack(s32 file, DataPack* pack);
/** Registers the pack's textures, sounds, shaders, display lists and triggers; main thread. */
void DataPack_RefreshPtrs(DataPack* pack);
void DataPack_RefreshTextures(DataPack* pack);
/** Unregisters and frees everything the pack holds; a pack without a block is left alone. */
void DataPack_ReleaseDataPack(DataPack* pack);
/**
 * Reads the quadrant's pack at its archive position and relocates it; a
 * quadrant with no position, or whose pack is damaged (logged), is switched
 * off (`enabled` 0) and never read again.
 */
void DataPack_LoadQuadPack(s32 file, QuadPack* quad);
/** Registers a loaded quadrant's textures and display lists against the world texture pack; main thread. */
void DataPack_RefreshQuadPackPtrs(DataPack* worldTexturePack, QuadPack* quad);
void DataPack_ReleaseQuadPack(QuadPack* quad);

// ---------------------------------------------------------------------------
// The slots.

void FileStreaming_Initialize();
void FileStreaming_Destroy();
/**
 * Takes a reference on pack (type, id) of archive `name`, loading it into a
 * free slot when no slot holds it.
 *
 * \param threaded load on the loading thread, which runs while the main
 *                 thread waits in VIWaitForRetrace.
 * \returns the slot, or -1 (bad type, no free slot, loading thread busy).
 */
s32 FileStreaming_LoadDataPack(const char* name, s32 type, u32 id, s8 threaded);
/** The slot's pack once its load has run, registered on the first call with refresh 1; else null. */
DataPack* FileStreaming_InitializeDataPack(u32 slot, s32 type, s8 refresh);
s32 FileStreaming_GetPackID(const char* name, s32 type, u32 id);
/**
 * Ends the run, naming the file, when archive `name` cannot be opened: for the
 * packs the start-up cannot do without (the master control record, the menu),
 * once their load has failed.
 */
void FileStreaming_RequirePackFile(const char* name);
/** Drops a reference; the last one queues the pack for the next heartbeat. 0 for a bad type or slot. */
s32 FileStreaming_ReleaseDataPack(u32 slot, s32 type);
s32 FileStreaming_ReleaseAllDataPacks(s32 type, s8 wait);
/** Releases the packs queued since the last heartbeat; first thing of every process heartbeat. */
void FileStreaming_HeartBeat();
u8 IsLoadingThreadRunning();
s32 FileStreaming_GetNumAvailableQuadPacks();

// ---------------------------------------------------------------------------
// Quadrant streaming. A quadrant is a world pack's `WorldQuad`, seen by the
// loader as a `QuadPack`.

/** Once per world load: finds the world quadrant and turns neighbour ids into indices. */
void FileStreaming_InitializeAllQuads();
/** Loads (or registers) the quadrants' geometry; at most 11 quadrants. */
void FileStreaming_LoadQuadPacks(QuadPack** quads, u32 count, s8 threaded);
/** Makes the quadrants the active set: contents of those leaving are released, of those entering made. */
void FileStreaming_SetActiveQuadrants(QuadPack** quads, u32 count);
/** A round restarts: every quadrant's contents go back to their starting modes and are made again. */
void FileStreaming_ResetQuadResources();
struct Thing;
struct QuadItem;
struct ItemRecord;
/**
 * The spawner's item made now at its place, a record's height above it: the
 * spawner's timer cleared, its `spawned` and `thing` set, the item's trigger
 * naming it, and the record's spawn effect started. Null when the item pool is full.
 */
Thing* FileStreaming_SpawnQuadItem(QuadItem* it, const ItemRecord* r);
/** The world process's update: spawns and respawns the quadrants' items every 1,500 ms. */
void FileStreaming_HeartBeatItems();
/** Releases every quadrant pack and closes the quadrant archive. */
void FileStreaming_ReleaseQuadPacks();
/** Opens the loaded world's quadrant archive and places its quadrants, unless it is open. */
void FileStreaming_OpenQuadArchive();
/** The open quadrant archive's file, or -1. */
s32 FileStreaming_QuadFileID();
/** The slot record, for inspection; null for a bad type or slot. */
StreamingPack* FileStreaming_Slot(u32 slot, s32 type);

// ---------------------------------------------------------------------------
// Checked reads of what pack records lead to. Counts and handles come from the
// pack's file, so a table or a name is used only when it lies whole inside the
// data of a pack, never past it.

/** A NUL-terminated name at handle `h` inside `pack`'s data; null when missing or running past it. */
const char* PackName(const DataPack* pack, u32 h);
/** The handed-out pack (any type with slots) whose data holds `bytes` bytes at `h`; null when none does. */
const DataPack* FileStreaming_PackHolding(u32 h, u64 bytes);
/**
 * The table of `count` records of `size` bytes at `h`, for records whose pack
 * is not at hand (the master control record and its progressions): null when
 * empty or when neither a handed-out pack nor built storage (DataSpan_AddBuilt)
 * holds it whole.
 */
void* FileStreaming_PackTable(u32 h, u32 count, u32 size);
template <class T> T* FileStreaming_PackTable(u32 h, u32 count = 1)
{
    return static_cast<T*>(FileStreaming_PackTable(h, count, u32(sizeof(T))));
}
/** The same for a typed record field. */
template <class T> T* FileStreaming_PackTable(H32<T> h, u32 count = 1) { return FileStreaming_PackTable<T>(h.v, count); }
/** The name at `h` in the handed-out pack (or built storage) that holds it; null when missing or running past it. */
const char* FileStreaming_PackName(u32 h);
inline const char* FileStreaming_PackName(H32<char> h) { return FileStreaming_PackName(h.v); }
