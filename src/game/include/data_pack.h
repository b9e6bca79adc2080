// data_pack.h -- pack archives: the stored records of an archive, a pack and a
// quadrant pack, the loaded pack, the relocation rule, and the checked readers
// that turn archive bytes of any release into those records.
#pragma once

#include <cstddef>
#include <cstring>

#include "port.h"

// ---------------------------------------------------------------------------
// Pack types, one numbering everywhere.

enum DataPackType : u32 {
    DATAPACK_CAR = 0,
    DATAPACK_INTERFACE = 1,
    DATAPACK_ITEM = 2,
    DATAPACK_LINK = 3,
    DATAPACK_WORLD = 4,
    DATAPACK_COLLISION = 5,
    DATAPACK_WORLD_TEXTURE = 6,
    DATAPACK_GEOMETRY = 7,
    DATAPACK_SHARE = 8,
    DATAPACK_AUDIO = 9,
    DATAPACK_MUSIC = 10,
    DATAPACK_NUM_TYPES = 11,
    DATAPACK_NO_TYPE = 11,
};

/** The type's name as the content registry, mods, mixed builds and viewer spell it; null past 10. */
const char* DataPack_TypeName(u32 type);

// The release an archive came from; it decides byte order and alignment.
enum PackRelease : u32 {
    PACK_RELEASE_GC = 0,  // big-endian
    PACK_RELEASE_PC = 1,
    PACK_RELEASE_PS2 = 2, // parts aligned to 2,048 bytes of the file (not in prototype files)
};

constexpr u32 PACK_MAGIC0 = 0x020100A0u;
constexpr u32 PACK_MAGIC1 = 0x040100AEu;
constexpr u32 PACK_VERSION = 183;
constexpr u32 PACK_VERSION_PROTO_A = 177;
constexpr u32 PACK_VERSION_PROTO_B = 179;
constexpr u32 PACK_ARCHIVE_HEAD = 16;        // four words before the entries
constexpr u32 PACK_TOC_FIRST_READ = 2048;    // the loader's first read of an archive
constexpr u32 PACK_PS2_ALIGN = 2048;
constexpr u32 PACK_LOCAL_LIMIT = 0xFFFFu;    // references at or below: this pack
constexpr u32 PACK_SLOT_PAIR16 = 0x80000000u; // texture slot holding two 16-bit fields

// ---------------------------------------------------------------------------
// Stored records. Offsets are pinned: these are read straight from files.

/** One table-of-contents entry. For type 7 `quadId` is the quadrant's key
 * (pack id low 16 bits, display-list count high 16 bits) and `quadSize` its length. */
struct FileTOCEntry {
    u32 version;
    u32 type;
    u32 id;
    u32 quadId;
    u32 quadSize;
    u32 offset;
};
static_assert(sizeof(FileTOCEntry) == 24);
static_assert(offsetof(FileTOCEntry, type) == 4 && offsetof(FileTOCEntry, id) == 8 &&
              offsetof(FileTOCEntry, quadId) == 12 && offsetof(FileTOCEntry, quadSize) == 16 &&
              offsetof(FileTOCEntry, offset) == 20);

struct DataPack;

/** A share pack this pack points into, by archive name (not always terminated) and pack id. */
struct DataPackRef {
    char name[12];
    u32 id;
    H32<DataPack> pack; // 0 in the file; the loaded share pack once used
};
static_assert(sizeof(DataPackRef) == 20);
static_assert(offsetof(DataPackRef, id) == 12 && offsetof(DataPackRef, pack) == 16);

struct DataPackFileHeader {
    u32 dataSize;
    u32 soundDataSize;
    u32 numSoundPointers;
    u32 numPointers;
    u32 numRelocs;
    u32 numTextures;
    u32 textureDataOffset;
    u32 numSoundRelocs;
    u32 numSounds;
    u32 sfxOffset;
    u32 palettes;
    u32 paletteOffset;
    u32 numShaders;
    u32 numGX;
    u32 numTexRelocs;
    u32 shaderOffset;
    u32 numTriggers;
    u32 triggerOffset;
    u32 songOffset;
    u32 songBankOffset;
    DataPackRef refs[2];
};
static_assert(sizeof(DataPackFileHeader) == 120);
static_assert(offsetof(DataPackFileHeader, numRelocs) == 16 &&
              offsetof(DataPackFileHeader, numSoundRelocs) == 28 &&
              offsetof(DataPackFileHeader, palettes) == 40 &&
              offsetof(DataPackFileHeader, numTexRelocs) == 56 &&
              offsetof(DataPackFileHeader, triggerOffset) == 68 &&
              offsetof(DataPackFileHeader, songBankOffset) == 76 &&
              offsetof(DataPackFileHeader, refs) == 80);

/** A (slot, reference) or (offset, shader) pair of the relocation tables. */
struct DataPackPair {
    u32 slot;
    u32 ref;
};
static_assert(sizeof(DataPackPair) == 8);

struct DataPackShader {
    u32 shader; // the shader definition
    u32 unused[2];
};
static_assert(sizeof(DataPackShader) == 12);

struct DataPackScript {
    u32 script; // the root record
    u32 id;
};
static_assert(sizeof(DataPackScript) == 8);

/** First record of the blob of car, interface, item, link and audio packs. */
struct DataPackScripts {
    u32 count;
    H32<DataPackScript> entries;
};
static_assert(sizeof(DataPackScripts) == 8);

typedef DataPackRef QuadPackRef;

struct QuadPackHeader {
    u32 valid;
    u32 numPointers;
    u32 numRelocs;
    H32<DataPackPair> relocs; // 0 in the file
    u32 unused[3];
    u32 numShaders;
    H32<DataPackPair> shaderList; // 0 in the file
    u32 dataSize;                 // bytes after the pointer table, skipped
    u32 numTexRelocs;
    QuadPackRef refs[2];
};
static_assert(sizeof(QuadPackHeader) == 84);
static_assert(offsetof(QuadPackHeader, relocs) == 12 && offsetof(QuadPackHeader, numShaders) == 28 &&
              offsetof(QuadPackHeader, dataSize) == 36 && offsetof(QuadPackHeader, refs) == 44);

// ---------------------------------------------------------------------------
// Loaded records.

/** One loaded pack. Pointer fields are 32-bit handles, so the record is the
 * same on every host. */
struct DataPack {
    H32<u8> base;
    u32 numRelocs;
    H32<DataPackPair> relocs;
    u32 numSoundRelocs;
    H32<DataPackPair> soundRelocs;
    u32 palettes;
    u32 numShaders;
    u32 numGX;
    H32<u16> shaderIDs;
    H32<DataPackPair> gxList;
    u32 dataSize;
    u32 numTextures;
    H32<u16> textureIDs;
    u32 numSounds;
    H32<u16> soundIDs; // also the start of the pack's memory block
    H32<u8> soundData;
    H32<u8> soundBase;
    u32 textureData;
    H32<u8> sfxData;
    H32<u8> paletteData;
    H32<DataPackShader> shaders;
    u32 numTriggers;
    H32<u8> triggers;
    H32<u8> song;
    H32<u8> songBank;
    s8 songLoaded;
    u8 portFormat;
    u8 portProto;
    u8 pad;
    DataPackRef refs[2];
    u32 soundDataSize;
};
static_assert(offsetof(DataPack, soundIDs) == 56 && offsetof(DataPack, textureData) == 68 &&
              offsetof(DataPack, songLoaded) == 100 && offsetof(DataPack, refs) == 104 &&
              sizeof(DataPack) == 148);

/** The loader's view of an 80-byte `WorldQuad` record of a world pack. */
struct QuadPack {
    u32 id;
    u32 world0[2];
    u32 enabled; // the quadrant's display-list count; 0: nothing to load
    H32<u8> data;
    H32<u8> vertices;
    u32 world1[1];
    u32 bsp;
    u32 numNeighbors;
    u32 neighbors;
    H32<QuadPackHeader> gxObject; // also `header`
    s32 gxBase;
    u32 contents;
    u8 flag34; // loaded and registered
    u8 visible;
    u8 world2[2];
    u32 packId;
    s32 fileOffset; // 0: none
    u32 size;
    H32<u8> alloc;
    u32 world3[2];
};
static_assert(sizeof(QuadPack) == 80);
static_assert(offsetof(QuadPack, enabled) == 12 && offsetof(QuadPack, data) == 16 &&
              offsetof(QuadPack, bsp) == 28 && offsetof(QuadPack, gxObject) == 40 &&
              offsetof(QuadPack, gxBase) == 44 && offsetof(QuadPack, contents) == 48 &&
              offsetof(QuadPack, flag34) == 52 && offsetof(QuadPack, packId) == 56 &&
              offsetof(QuadPack, fileOffset) == 60 && offsetof(QuadPack, size) == 64 &&
              offsetof(QuadPack, alloc) == 68);

// The reference and pointer tables follow a blob of any length, so their
// entries may start on any byte: they are read through these.

/** Entry `i` of a pair table. */
inline DataPackPair PackTable_Pair(const DataPackPair* table, u32 i)
{
    DataPackPair e;
    memcpy(&e, reinterpret_cast<const unsigned char*>(table) + size_t(i) * sizeof e, sizeof e);
    return e;
}

/** Entry `i` of a word table. */
inline u32 PackTable_Word(const u32* table, u32 i)
{
    u32 w;
    memcpy(&w, reinterpret_cast<const unsigned char*>(table) + size_t(i) * 4, 4);
    return w;
}

/** The first entry in [from, count) of a word table in ascending order that is at least `value` (count when none is); any index in that range for a table out of order. */
inline u32 PackTable_FirstAtLeast(const u32* table, u32 from, u32 count, u64 value)
{
    while (from < count) {
        const u32 mid = from + (count - from) / 2;
        if (PackTable_Word(table, mid) < value)
            from = mid + 1;
        else
            count = mid;
    }
    return from;
}

// ---------------------------------------------------------------------------
// The relocation rule, on a blob already in host byte order.

/**
 * Turns stored offsets into handles: adds the handle of `base` to the word at
 * `base` + each offset. The blob must lie in the arena, where handle + n is the
 * handle of the byte n further on. The offsets are not checked here; the
 * loader checks a pack's tables (PackFile_CheckTables) before it relocates.
 */
void UpdatePointers(const u32* offsets, u32 count, void* base);
/**
 * UpdatePointers shared among the helper threads in `parts` runs. Run i adds
 * the entries for stripe i of a wide read (Port_WideStripe) of `length` bytes
 * that began `shift` bytes before `base`, so each core relocates what it read.
 * The memory it leaves is UpdatePointers' for any table: a table out of blob
 * order, or with two entries sharing part of a word, is relocated as
 * UpdatePointers does it.
 */
void UpdatePointersParts(const u32* offsets, u32 count, void* base, u32 parts, s64 shift, u64 length);
/**
 * UpdatePointers as the loader runs it after a wide read of `readLength` bytes
 * at `readFrom`: in parts for a table of 16,384 entries or more.
 */
void UpdatePointersWide(const u32* offsets, u32 count, void* base, const void* readFrom, u64 readLength);

/** Writes a texture number into a texture-ID slot: a slot with bit 31 set holds
 * the 16-bit pair (0, number) at slot & 0x7FFFFFFF, any other the 32-bit number. */
void DataPack_WriteTextureSlot(u8* base, u32 slot, u32 number);

/** The root record of the pack's script entry with that id; null without a blob or a match. */
void* DataPack_GetScript(const DataPack* pack, u32 id);

/**
 * Reads a chunk file from device 0 and relocates it: u32 pointer count, u32
 * data size, the pointer offsets, then the data, all as stored.
 *
 * \returns the data (the caller's, from the game heap), or null when the file
 *          cannot be opened or read or is damaged (logged).
 */
void* LoadDataChunkFile(const char* name);

/** `v` rounded up to a multiple of `a`, a power of two. */
inline u64 Pack_AlignUp(u64 v, u64 a) { return (v + a - 1) & ~(a - 1); }

/** Writes one sentence into `why` (a caller's buffer; may be null) and answers false. */
bool Pack_Refuse(char* why, size_t whySize, const char* fmt, ...) PORT_PRINTF(3, 4);

// ---------------------------------------------------------------------------
// Checked readers over archive bytes in a release's byte order. Each answers
// true, or false with one sentence in `why` (a caller's buffer; may be null).

/** A stored u32 in the release's byte order. */
u32 PackFile_Word(const void* p, u32 release);

/**
 * Checks the archive's four head words: both magics, the version (183; 177 or
 * 179 too when read as a prototype archive) and that `count` entries fit in a
 * file of `fileSize` bytes.
 */
bool PackFile_ReadArchiveHead(const void* head16, u32 release, bool proto, u64 fileSize, u32* version,
                              u32* count, char* why, size_t whySize);

/** Bytes of the head and table of an archive of `count` entries (64-bit: never wraps). */
/** Whether `bytes` bytes at handle `h` lie inside the pack's data. */
inline bool DataPack_HoldsRange(const DataPack* pack, u32 h, u64 bytes)
{
    const u32 base = pack->base.v;
    return h >= base && u64(h - base) + bytes <= pack->dataSize;
}

inline u64 PackFile_TOCBytes(u32 count) { return PACK_ARCHIVE_HEAD + u64(count) * sizeof(FileTOCEntry); }

/** Entry `index` of a table whose bytes start at `entries`. */
void PackFile_ReadEntry(const void* entries, u32 index, u32 release, FileTOCEntry* out);

/**
 * Where a pack's bytes start in the file. Retail reading counts `offset` from
 * the end of the table; prototype reading from the end of the entry itself.
 * A version the reading does not accept is refused as out of date.
 */
bool PackFile_EntryStart(const FileTOCEntry& e, u32 index, u32 count, bool proto, u64* start, char* why,
                         size_t whySize);

/** The 120-byte header in host order: twenty words and the references' ids;
 * the references' pack words, which the loader fills, are cleared. */
void PackFile_ReadHeader(const void* raw, u32 release, DataPackFileHeader* out);

/** Where each part of a pack lies in its file; every value is a file offset. */
struct PackLayout {
    u64 header;
    u64 soundTable;    // numSoundPointers u32 offsets (only with sound data)
    u64 soundData;     // soundDataSize bytes
    u64 relocs;        // texture-ID relocations, then the display-list table,
    u64 gxList;        // then the sound-ID relocations
    u64 soundRelocs;
    u64 blob;          // dataSize bytes
    u64 texRelocs;     // the reference table
    u64 pointers;
    u64 end;           // one past the last byte the pack uses
    u64 blockSize;     // the loaded pack's memory block
    u64 soundPartSize; // the sound part as the loader reads it (table rounded to 32, data)
};

/**
 * Lays out the pack whose header starts at `start`, in the release's order
 * (prototype: no padding, reference and pointer tables before the blob; PS2
 * retail: 2,048-byte steps after the header and the sound part), and checks
 * in 64 bits that it ends inside a file of `fileSize` bytes.
 */
bool PackFile_Layout(const DataPackFileHeader& h, u32 release, bool proto, u64 start, u64 fileSize,
                     PackLayout* out, char* why, size_t whySize);

/** Where the song lies in the sound data: at songOffset when not 0, else at 0
 * for a pack with sound data and no sound-ID relocations. False: no song. */
bool PackFile_SongOffset(const DataPackFileHeader& h, u32* offset);

/** The tables of a pack in host order, as the loader holds them. */
struct PackTables {
    const DataPackPair* relocs;
    const DataPackPair* gxList;
    const DataPackPair* soundRelocs;
    const DataPackPair* texRelocs;
    const u32* pointers;
    const u32* soundPointers; // may be null without sound data
};

/**
 * Checks every table entry before relocation or registration writes through
 * it: each slot a whole word (or 16-bit pair) inside the blob, each display
 * list inside it, each local index below its count, each share reference
 * naming one of the two references, each sound pointer inside the sound data.
 */
bool PackFile_CheckTables(const DataPackFileHeader& h, const PackTables& t, char* why, size_t whySize);

/** The 84-byte quadrant-pack header in host order, its runtime words cleared. */
void PackFile_ReadQuadHeader(const void* raw, u32 release, QuadPackHeader* out);

/** Clears the words of a quadrant-pack header that the loader fills (the
 * table handles and the share packs' handles): a file's values are never trusted. */
void PackFile_ClearQuadRuntime(QuadPackHeader* h);

/** Offsets within a quadrant pack of `size` bytes. */
struct QuadLayout {
    u32 relocs, shaderList, texRelocs, pointers, base; // base: start of the quadrant's data
};

/** Lays out a valid quadrant pack and checks that its tables fit in `size` bytes. */
bool PackFile_QuadLayout(const QuadPackHeader& h, u32 size, QuadLayout* out, char* why, size_t whySize);

/** Checks a quadrant pack's tables against its data (from `base` to `size`). */
bool PackFile_CheckQuadTables(const QuadPackHeader& h, const QuadLayout& l, u32 size, const PackTables& t,
                              char* why, size_t whySize);

/**
 * Checks a chunk file held whole in memory (host order): the head, that the
 * offsets and data fit in `size`, and that each offset names a word of the data.
 */
bool PackFile_CheckChunk(const void* file, u64 size, u32* numPointers, u32* dataSize, char* why,
                         size_t whySize);
