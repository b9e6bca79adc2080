// data_pack_load.cpp -- the pack loader: finds a pack in its archive through
// per-type cached tables of contents, reads it into one game-heap block,
// creates its sounds, relocates it, resolves its share references, and
// registers and releases what it holds. Every table entry is checked against
// the pack's own sizes before anything writes through it: mods add packs.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_geometry.h"
#include "port_services.h"
#include "port_swap.h"
#include "proto.h"
#include "port_ps2.h"
#include "shader_holder.h"

s32 g_fileID = -1;
s32 g_openFileDataPackType = DATAPACK_NO_TYPE;
u8 g_bSoundLoadingEnabled = 1;
s32 g_portSwapPackType = -1;
char g_portSwapPackName[96];
u32 g_portSwapNumTextureRelocs;

namespace {

constexpr u32 kNameMax = 75;

struct FileTOCCacheEntry {
    u32 count;
    char name[kNameMax + 1];
};

FileTOCCacheEntry g_fileTOCCache[DATAPACK_NUM_TYPES];
FileTOCEntry* s_tocEntries[DATAPACK_NUM_TYPES];
u32 s_tocCap[DATAPACK_NUM_TYPES];
u8 g_buffer[PACK_TOC_FIRST_READ];
s32 s_openSize;   // bytes of the open archive
u32 s_qdlType, s_qdlId;

bool s_loadTimeRead, s_loadTime;
u32 s_loadDepth;
// The packs whose loads are running, outermost first (share packs load inside
// the pack that names them). A share reference back to one of them names a
// pack whose tables are not in place yet.
constexpr u32 kMaxNestedLoads = 16;
const DataPack* s_underLoad[kMaxNestedLoads];
u32 s_numUnderLoad;

bool UnderLoad(const DataPack* pack)
{
    for (u32 i = 0; i < s_numUnderLoad; i++)
        if (s_underLoad[i] == pack)
            return true;
    return false;
}
u64 s_loadStart, s_loadTotal;

bool LoadTiming()
{
    if (!s_loadTimeRead) {
        s_loadTime = Port_Env("ZOLT_LOADTIME") != nullptr;
        s_loadTimeRead = true;
    }
    return s_loadTime;
}


void CloseArchive()
{
    if (g_fileID != -1)
        File_Close(g_fileID);
    g_fileID = -1;
    g_openFileDataPackType = DATAPACK_NO_TYPE;
}

bool OpenArchive(const char* name, const char* path, u32 type)
{
    CloseArchive();
    s32 size = 0;
    g_fileID = File_Open(FILE_DEVICE_DISC, path, 0, &size);
    if (g_fileID == -1) {
        if (strcmp(name, "mcp") != 0)
            Dprintf("Could not open the data pack: %s\n", path);
        return false;
    }
    s_openSize = size;
    g_openFileDataPackType = s32(type);
    return true;
}

bool GrowToc(u32 type, u32 count)
{
    if (count <= s_tocCap[type])
        return true;
    void* p = realloc(s_tocEntries[type], size_t(count) * sizeof(FileTOCEntry));
    if (!p)
        return false;
    s_tocEntries[type] = static_cast<FileTOCEntry*>(p);
    s_tocCap[type] = count;
    return true;
}

bool SameName(const char* cached, const char* name)
{
    return cached[0] && strncmp(cached, name, kNameMax) == 0 && strlen(name) <= kNameMax;
}

// Reads the open archive's table of contents into this type's cache.
bool ReadToc(const char* name, const char* path, u32 type, bool proto)
{
    const u32 format = Port_FileFormat(g_fileID);
    const u32 first = u32(std::min<s32>(s_openSize, PACK_TOC_FIRST_READ));
    memset(g_buffer, 0, sizeof g_buffer);
    if (first < PACK_ARCHIVE_HEAD || File_Seek(g_fileID, 0, 0) < 0 || File_Read(g_fileID, s32(first), g_buffer) <= 0) {
        CloseArchive();
        return false;
    }
    PortData_TOC(format, g_buffer, PACK_TOC_FIRST_READ / 4);
    // From here on the words are in host order.
    const u32 magic0 = PackFile_Word(g_buffer, PACK_RELEASE_PC);
    const u32 magic1 = PackFile_Word(g_buffer + 4, PACK_RELEASE_PC);
    const u32 version = PackFile_Word(g_buffer + 8, PACK_RELEASE_PC);
    const u32 count = PackFile_Word(g_buffer + 12, PACK_RELEASE_PC);
    if (magic0 != PACK_MAGIC0 || magic1 != PACK_MAGIC1) {
        CloseArchive();
        return false;
    }
    const bool versionOk =
        version == PACK_VERSION || (proto && (version == PACK_VERSION_PROTO_A || version == PACK_VERSION_PROTO_B));
    if (!versionOk) {
        CloseArchive();
        Dprintf("The data pack is out of date: %s. Packfile:%d,  Code:%d\nYou need to repack the data using the "
                "latest Quillmark\n",
                path, version, PACK_VERSION);
        return false;
    }
    const u64 tocBytes = PackFile_TOCBytes(count);
    if (tocBytes > u64(s_openSize)) {
        // A count the file cannot hold is never allocated for.
        Port_Log("data pack %s: its TOC of %u packs can't be read", name, count);
        CloseArchive();
        return false;
    }
    if (!GrowToc(type, count)) {
        Port_Log("data pack %s: out of memory for a TOC of %u packs", name, count);
        CloseArchive();
        return false;
    }
    if (tocBytes <= PACK_TOC_FIRST_READ) {
        memcpy(s_tocEntries[type], g_buffer + PACK_ARCHIVE_HEAD, size_t(count) * sizeof(FileTOCEntry));
    } else {
        u8* whole = static_cast<u8*>(malloc(size_t(tocBytes)));
        bool ok = whole && File_Seek(g_fileID, 0, 0) >= 0 && File_Read(g_fileID, s32(tocBytes), whole) > 0;
        if (ok) {
            PortData_TOC(format, whole, u32(tocBytes / 4));
            memcpy(s_tocEntries[type], whole + PACK_ARCHIVE_HEAD, size_t(count) * sizeof(FileTOCEntry));
        }
        free(whole);
        if (!ok) {
            Port_Log("data pack %s: its TOC of %u packs can't be read", name, count);
            CloseArchive();
            return false;
        }
    }
    g_fileTOCCache[type].count = count;
    snprintf(g_fileTOCCache[type].name, sizeof g_fileTOCCache[type].name, "%s", name);
    return true;
}

// Picks the cached table of contents for (name, type) and makes sure the
// archive is open; reopening and rereading only when the cache says so.
bool ChooseArchive(const char* name, const char* path, u32 type, bool proto)
{
    FileTOCCacheEntry* mine = &g_fileTOCCache[type];
    const s32 owner = g_openFileDataPackType;
    auto ownerHolds = [&] { return owner >= 0 && owner < s32(DATAPACK_NUM_TYPES) && SameName(g_fileTOCCache[owner].name, name); };
    if (SameName(mine->name, name)) {
        if (g_fileID != -1 && (owner == s32(type) || ownerHolds()))
            return true;
        return OpenArchive(name, path, type);
    }
    for (u32 other = 0; other < DATAPACK_NUM_TYPES; other++) {
        if (other == type || !SameName(g_fileTOCCache[other].name, name))
            continue;
        const u32 count = g_fileTOCCache[other].count;
        if (!GrowToc(type, count)) {
            Port_Log("data pack %s: out of memory for a TOC of %u packs", name, count);
            CloseArchive();
            return false;
        }
        if (count)
            memcpy(s_tocEntries[type], s_tocEntries[other], size_t(count) * sizeof(FileTOCEntry));
        *mine = g_fileTOCCache[other];
        if (g_fileID == -1)
            return OpenArchive(name, path, type);
        if (owner == s32(other)) {
            g_openFileDataPackType = s32(type);
            return true;
        }
        if (owner != s32(type) && ownerHolds())
            return true;
        return OpenArchive(name, path, type);
    }
    if (!OpenArchive(name, path, type))
        return false;
    return ReadToc(name, path, type, proto);
}

u64 NowNs()
{
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}

// Undoes a load refused part-way: only its sounds and its song were handed
// out, nothing was registered.
void RefuseDamaged(DataPack* pack, const char* why)
{
    Port_Log("data pack %s (type %u) is damaged and was not loaded: %s", g_portSwapPackName, s_qdlType, why);
    if (pack->songLoaded)
        DestroyMusic();
    pack->numTextures = pack->numShaders = pack->numGX = pack->numTriggers = 0;
    pack->base.v = 0;
    DataPack_ReleaseDataPack(pack);
}

// Names which of the pack's two share references a table entry above
// 0xFFFF points into; -1 when neither.
int ShareRefIndex(const DataPackRef* refs, u32 target)
{
    const u32 id = target >> 16;
    if (refs[0].id == id)
        return 0;
    if (refs[1].id == id)
        return 1;
    return -1;
}

// The share pack a reference names, loaded and registered on first use.
DataPack* SharePack(DataPackRef* ref)
{
    if (ref->pack)
        return ref->pack.get();
    char name[sizeof ref->name + 1];
    memcpy(name, ref->name, sizeof ref->name);
    name[sizeof ref->name] = 0;
    if (!name[0])
        return nullptr;
    const s32 slot = FileStreaming_LoadDataPack(name, DATAPACK_SHARE, ref->id, 0);
    if (slot < 0)
        return nullptr;
    const StreamingPack* sp = FileStreaming_Slot(u32(slot), DATAPACK_SHARE);
    if (sp && UnderLoad(&sp->pack)) {
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_SHARE);
        return nullptr;
    }
    DataPack* share = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_SHARE, 1);
    if (!share || !share->base) {
        // A share pack that did not load gives its slot back: share slots are
        // few, and missing packs would otherwise hold them all.
        FileStreaming_ReleaseDataPack(u32(slot), DATAPACK_SHARE);
        return nullptr;
    }
    ref->pack.v = Port_PtrToHandle(share);
    return share;
}


// Segments of a converted pack as the loader names them.
enum : s32 {
    kSegMain = 0,
    kSegSound = 1,
    kSegBank = 2,
    kSegDescriptors = 3,
    kRawHeader = 4,
    kRawSound = 5,
    kRawMain = 6,
    kSegExtraFirst = 7,
    kSegExtraLast = 14,
};
constexpr u32 kRawReadMax = 51199;

// A source read of 1 to 51,199 bytes takes a bounce block from the game heap;
// placing from the cache makes the same allocation, so the heap's sequence of
// blocks is the same either way.
void SkipRead(QdlPack* cached, s32 raw, u64 size)
{
    if (size < 1 || size > kRawReadMax)
        return;
    const u32 rounded = u32(Pack_AlignUp(size, 32));
    u8* scratch = static_cast<u8*>(Allocate(rounded + 64, 0, "SkipRead"));
    Qdl_ReadSeg(cached, raw, scratch, 0, std::min<u32>(u32(size), Qdl_SegSize(cached, raw)));
    Deallocate(scratch);
}

// Hands the bytes just read to the recorder while converted packs are written.
void RecordRead(s32 file, s32 raw, u64 size)
{
    if (size < 1 || size > kRawReadMax || !Qdl_Writing())
        return;
    std::vector<u8> bytes(Pack_AlignUp(size, 32));
    const u32 got = Port_FilePeek(file, u32(Port_FileTell(file) - s32(size)), bytes.data(), u32(bytes.size()));
    Qdl_RawRead(u32(raw), bytes.data(), got);
}

// A game-heap block holding a cached segment, placed; null for an empty one.
u8* QdlBlock(QdlPack* cached, s32 seg)
{
    const u32 size = Qdl_SegSize(cached, seg);
    if (!size)
        return nullptr;
    u8* block = static_cast<u8*>(Allocate(size, 0, "qdl block"));
    if (!block || (reinterpret_cast<uintptr_t>(block) & 31))
        Port_Fatal("out of memory loading a cached pack, or not 32-byte aligned");
    Qdl_ReadSeg(cached, seg, block, 0, size);
    Qdl_PlaceSeg(cached, seg, block);
    return block;
}

// One pack's load, from its source or placed from the converted-pack cache
// (`cached`). Every part of a source read starts at its place in the layout.
struct PackLoad {
    s32 file;
    DataPack* pack;
    QdlPack* cached;
    u32 format;
    bool proto;
    DataPackFileHeader h;
    PackLayout layout;
    u8* block;
    u32 blockSize;
    u32 soundsMade; // descriptors that lie inside the sound data
    char* why;
    size_t whySize;
};

// The main part as it lies in the pack's block.
struct MainPart {
    u8* tables;
    u8* blob;
    DataPackPair* relocs;
    DataPackPair* gxList;
    DataPackPair* soundRelocs;
    DataPackPair* references;
    u32* pointers;
    u64 t, pad, r, size;
};

// The main part's sizes: tables, the gap before the blob, the tables after it, the whole.
void MainPartSizes(const DataPackFileHeader& h, MainPart* m)
{
    m->t = 8 * (u64(h.numRelocs) + h.numGX + h.numSoundRelocs);
    m->pad = Pack_AlignUp(m->t, 32) - m->t;
    m->r = 8 * u64(h.numTexRelocs) + 4 * u64(h.numPointers);
    m->size = m->t + m->pad + h.dataSize + m->r;
}

// What placing would find wrong is checked before anything is placed: a
// cached entry whose header or segment sizes disagree loads from the source.
bool CachedPackFits(s32 file, QdlPack* cached, u32 position)
{
    u8 raw[sizeof(DataPackFileHeader)];
    if (Qdl_HeaderSize(cached) != sizeof raw)
        return false;
    Qdl_Header(cached, raw, sizeof raw);
    DataPackFileHeader h;
    PackFile_ReadHeader(raw, PACK_RELEASE_PC, &h);
    PackLayout layout;
    char why[256];
    if (!PackFile_Layout(h, Port_FileFormat(file), Port_FileProto(file) != 0, position, u64(s_openSize), &layout, why,
                         sizeof why))
        return false;
    MainPart m{};
    MainPartSizes(h, &m);
    if (Qdl_SegSize(cached, kSegMain) != Pack_AlignUp(m.size, 32))
        return false;
    return !h.soundDataSize || Qdl_SegSize(cached, kSegSound) == Pack_AlignUp(layout.soundPartSize, 32);
}

// Reads `size` bytes at `pos` of the source file.
bool ReadAt(const PackLoad& l, u64 pos, u64 size, void* to)
{
    return !size || (File_Seek(l.file, s32(pos), 0) >= 0 && File_Read(l.file, s32(size), to) > 0);
}

// The header, the pack's counts and its block.
bool ReadHeader(PackLoad& l)
{
    const s32 headerPos = Port_FileTell(l.file);
    u8 raw[sizeof(DataPackFileHeader)];
    if (l.cached) {
        // The cache holds the header as converted; the source is not read.
        SkipRead(l.cached, kRawHeader, sizeof raw);
        Qdl_Header(l.cached, raw, sizeof raw);
    } else {
        if (File_Read(l.file, sizeof raw, raw) <= 0)
            return Pack_Refuse(l.why, l.whySize, "its header can't be read");
        RecordRead(l.file, kRawHeader, sizeof raw);
        PortData_PackHeader(l.format, raw, 20, 2, 20);
        Qdl_PackHeader(raw, sizeof raw);
    }
    DataPackFileHeader& h = l.h;
    PackFile_ReadHeader(raw, PACK_RELEASE_PC, &h);
    if (!PackFile_Layout(h, l.format, l.proto, u64(headerPos), u64(s_openSize), &l.layout, l.why, l.whySize))
        return false;

    DataPack* pack = l.pack;
    pack->numRelocs = h.numRelocs;
    pack->numSoundRelocs = h.numSoundRelocs;
    pack->numTextures = h.numTextures;
    pack->numSounds = h.numSounds;
    pack->numShaders = h.numShaders;
    pack->numGX = h.numGX;
    pack->dataSize = h.dataSize;
    pack->numTriggers = h.numTriggers;
    memcpy(pack->refs, h.refs, sizeof pack->refs);
    pack->songLoaded = 0;
    pack->palettes = l.format == PACK_RELEASE_PS2 ? 0 : h.palettes;
    if (l.proto)
        Port_ProtoRefs(pack->refs);

    // Texture, sound and shader counts size the block but no table of the
    // file: a count the file cannot hold would ask the heap for gigabytes.
    if (u64(h.numTextures) + h.numSounds + h.numShaders > u64(s_openSize))
        return Pack_Refuse(l.why, l.whySize, "its %u textures, %u sounds and %u shaders pass its file's %d bytes",
                           h.numTextures, h.numSounds, h.numShaders, s_openSize);
    // Without sound data the sound pointer count is never read.
    const u64 soundScratch = h.soundDataSize ? u64(h.soundDataSize) + 4 * u64(h.numSoundPointers) + 128 : 0;
    if (l.layout.blockSize > 0x7FFFFFFF || soundScratch > 0x7FFFFFFF)
        Port_Fatal("a data pack (type %u, id %u) has a damaged header: its sizes pass 2 GB", s_qdlType, s_qdlId);

    l.blockSize = u32(l.layout.blockSize);
    l.block = static_cast<u8*>(Allocate(l.blockSize, 0, g_portSwapPackName));
    pack->soundIDs.v = Port_PtrToHandle(l.block);
    // Sound numbers past the sounds made stay 0; the rest of the block is
    // cleared where the main part's read leaves it.
    memset(l.block, 0, 2 * size_t(h.numSounds));

    // Sounds whose descriptors lie inside the sound data.
    u32 n = 0;
    if (h.soundDataSize && h.sfxOffset <= h.soundDataSize)
        n = std::min<u32>(h.numSounds, (h.soundDataSize - h.sfxOffset) / 32);
    if (n != h.numSounds)
        Port_Log("pack (type %u, id %u): %u of its %u sound descriptors lie outside its %u bytes of sound data, "
                 "not loaded",
                 s_qdlType, s_qdlId, h.numSounds - n, h.numSounds, h.soundDataSize);
    l.soundsMade = n;
    return true;
}

// Where the sound part lies while it loads: the pointer table, then the sound
// data, in the block or in a block of its own.
struct SoundArea {
    u64 size = 0;            // the part's bytes
    u8* separate = nullptr;  // its own block when it doesn't fit the pack's
    u8* area = nullptr;
    u32* table = nullptr;
    u8* soundBase = nullptr;
    u8* song = nullptr;
    u32 songOffset = 0;
    u8* bank = nullptr;
    u8* bankBlock = nullptr; // a bank the cache converted into a block of its own
};

void PlaceSoundArea(const PackLoad& l, SoundArea& a)
{
    const DataPackFileHeader& h = l.h;
    a.size = l.layout.soundPartSize;
    const u64 numbers = 2 * u64(h.numSounds);
    if (u64(l.blockSize) - numbers >= a.size + 96) {
        a.area = l.block + Pack_AlignUp(numbers, 64);
    } else {
        a.separate = static_cast<u8*>(Allocate(u32(a.size + 96), 0, g_portSwapPackName));
        a.area = a.separate;
    }
    a.area = reinterpret_cast<u8*>(Pack_AlignUp(reinterpret_cast<uintptr_t>(a.area), 64));
    a.table = reinterpret_cast<u32*>(a.area);
    a.soundBase = a.area + Pack_AlignUp(4 * u64(h.numSoundPointers), 32);
}

// The part's bytes from the cache or the source file.
bool ReadSoundBytes(const PackLoad& l, const SoundArea& a)
{
    const DataPackFileHeader& h = l.h;
    if (l.cached) {
        if (Qdl_SegSize(l.cached, kSegSound) != Pack_AlignUp(a.size, 32))
            Port_Fatal("a cached pack's sound size doesn't match its header: delete the .qdl cache");
        SkipRead(l.cached, kRawSound, a.size);
        // The segment's padding past the part is not needed and may not fit.
        Qdl_ReadSeg(l.cached, kSegSound, a.area, 0, u32(a.size));
        Qdl_PlaceSeg(l.cached, kSegSound, a.area);
        return true;
    }
    if (l.proto)
        return ReadAt(l, l.layout.soundTable, 4 * u64(h.numSoundPointers), a.table) &&
               ReadAt(l, l.layout.soundData, h.soundDataSize, a.soundBase);
    if (!ReadAt(l, l.layout.soundTable, a.size, a.area))
        return false;
    RecordRead(l.file, kRawSound, a.size);
    return true;
}

// The sound pointers converted, checked and relocated.
bool RelocateSoundPointers(PackLoad& l, const SoundArea& a)
{
    const DataPackFileHeader& h = l.h;
    // Recorded first as well, so the pointer swap knows where the sound data ends.
    PortData_SoundData(a.soundBase, h.soundDataSize);
    if (!l.cached)
        PortData_SoundPointers(l.format, a.table, h.numSoundPointers, a.soundBase);
    // Only the sound part's own entries are checked here: the main
    // tables are read later into this same memory.
    DataPackFileHeader soundOnly = h;
    soundOnly.numRelocs = soundOnly.numGX = soundOnly.numSoundRelocs = soundOnly.numTexRelocs = 0;
    soundOnly.numPointers = soundOnly.numShaders = soundOnly.numTriggers = soundOnly.numTextures = 0;
    soundOnly.palettes = 0;
    PackTables st{};
    st.soundPointers = a.table;
    if (!PackFile_CheckTables(soundOnly, st, l.why, l.whySize))
        return false;
    PortData_SoundData(a.soundBase, h.soundDataSize);
    if (!l.cached)
        UpdatePointers(a.table, h.numSoundPointers, a.soundBase);
    return true;
}

// The song and its sample bank: where the cache put the bank, the
// prototype's tracker module's bank beside it, or the release's bank converted.
void FindSongBank(const PackLoad& l, SoundArea& a)
{
    const DataPackFileHeader& h = l.h;
    a.song = PackFile_SongOffset(h, &a.songOffset) ? a.soundBase + a.songOffset : nullptr;
    if (l.cached) {
        u32 bankOffset = 0;
        const s32 bankSeg = Qdl_BankRef(l.cached, &bankOffset);
        if (bankSeg == kSegBank) {
            a.bankBlock = QdlBlock(l.cached, kSegBank);
            a.bank = a.bankBlock ? a.bankBlock + bankOffset : nullptr;
        } else if (bankSeg >= 0 && h.songBankOffset) {
            a.bank = a.soundBase + h.songBankOffset;
        }
    } else if (h.songBankOffset && l.proto && a.song && a.songOffset < h.soundDataSize &&
               h.soundDataSize - a.songOffset >= 4 && memcmp(a.song, "IMPM", 4) == 0) {
        // The prototype's tracker module and its sample bank share the sound
        // data: whichever comes first runs to the other, the other to the end.
        const u32 bankOffset = h.songBankOffset, end = h.soundDataSize;
        const bool songFirst = a.songOffset < bankOffset;
        const u32 songLength = songFirst ? bankOffset - a.songOffset : end - a.songOffset;
        const u32 bankLength = songFirst ? end - bankOffset : a.songOffset - bankOffset;
        if (bankOffset < end && bankLength)
            a.bank = static_cast<u8*>(PortPS2_ProtoIT(a.song, songLength, a.soundBase + bankOffset, bankLength));
    } else if (h.songBankOffset) {
        a.bank = static_cast<u8*>(PortData_SongBank(l.format, a.soundBase + h.songBankOffset));
    }
}

// The song handed to the music player, which may read up to the end of the
// sound data and of its bank.
void LoadSong(const PackLoad& l, const SoundArea& a)
{
    const DataPackFileHeader& h = l.h;
    if (!a.song || !a.bank || !g_bSoundLoadingEnabled)
        return;
    const u8* soundEnd = a.soundBase + h.soundDataSize;
    // A bank converted into a block of its own reaches to that block's end.
    const u8* bankEnd = a.bankBlock                                  ? a.bankBlock + Qdl_SegSize(l.cached, kSegBank)
                        : a.bank >= a.soundBase && a.bank < soundEnd ? soundEnd
                                                                     : a.bank + PortPS2_SongBankSize();
    Music_SetSongRoom(soundEnd, bankEnd);
    SongManager_LoadSong(a.song, a.bank);
    Music_SetSongRoom(nullptr, nullptr);
    l.pack->songLoaded = 1;
}

// The descriptors the sounds are made from: converted and patched by the
// hooks, or as the cache holds them. Fills where each descriptor's samples
// were before the hooks ran.
u8* PrepareDescriptors(const PackLoad& l, const SoundArea& a, std::vector<u32>& packData, u8** descriptorBlock)
{
    const DataPackFileHeader& h = l.h;
    const u32 n = l.soundsMade;
    u8* sfxData = a.soundBase + h.sfxOffset;
    // A hook may point a sound at samples of its own, which are its to check.
    for (u32 i = 0; i < n; i++)
        memcpy(&packData[i], sfxData + 32 * i, 4);
    u8* descriptors = sfxData;
    if (l.cached) {
        Deallocate(a.bankBlock);
        // A converter may have rewritten the descriptors into a block of their own.
        *descriptorBlock = QdlBlock(l.cached, kSegDescriptors);
        if (*descriptorBlock)
            descriptors = *descriptorBlock;
    } else {
        PortData_SongBankDone(l.format);
        PortMix_SFXPrepare(l.format, sfxData, n);
        Port_ModsSFX(l.format, sfxData, n);
        PortData_SFX(l.format, sfxData, n);
        PortMix_SFX(l.format, sfxData, n);
        Qdl_Sound(a.area, u32(Pack_AlignUp(a.size, 32)), a.table, h.numSoundPointers, a.soundBase, a.bank);
    }
    return descriptors;
}

// The sounds made from their descriptors: the sound layer copies `length`
// bytes from the samples, so those the pack gives must lie in its sound data.
void MakeSounds(const PackLoad& l, const SoundArea& a, u8* descriptors, const std::vector<u32>& packData)
{
    const DataPackFileHeader& h = l.h;
    const u32 n = l.soundsMade;
    const u64 soundFrom = u64(a.soundBase - g_portArena) + PORT_ARENA_BASE;
    std::vector<bool> outside(n);
    u32 numOutside = 0;
    for (u32 i = 0; i < n; i++) {
        u32 words[2];
        memcpy(words, descriptors + 32 * i, 8);
        if (words[0] == packData[i] &&
            (words[0] < soundFrom || words[0] - soundFrom + u64(words[1]) > h.soundDataSize)) {
            outside[i] = true;
            numOutside++;
        }
    }
    if (numOutside && g_bSoundLoadingEnabled)
        Port_Log("pack (type %u, id %u): %u of its %u sounds have samples outside its %u bytes of sound data, "
                 "not loaded",
                 s_qdlType, s_qdlId, numOutside, n, h.soundDataSize);
    u16* soundIDs = reinterpret_cast<u16*>(l.block);
    for (u32 i = 0; i < n; i++) {
        u8* desc = descriptors + 32 * i;
        u16 number = 0;
        if (g_bSoundLoadingEnabled && !outside[i]) {
            number = CreateSFX(desc);
            if (!number) {
                u32 length;
                memcpy(&length, desc + 4, 4);
                Dprintf("Could not load the SFX, out of sound space.  SFX size = %d\n", length);
            }
        }
        soundIDs[i] = number;
    }
}

// The sound part: read into the block where it fits (the main part replaces
// it once the sounds and the song have been handed over), relocated, its song
// handed to the music player and its sounds made.
bool ReadSoundPart(PackLoad& l)
{
    const DataPackFileHeader& h = l.h;
    if (!h.soundDataSize) {
        l.pack->soundDataSize = 0;
        return true;
    }
    SoundArea a;
    PlaceSoundArea(l, a);
    if (!ReadSoundBytes(l, a)) {
        Deallocate(a.separate);
        return Pack_Refuse(l.why, l.whySize, "its sound part can't be read");
    }
    if (!RelocateSoundPointers(l, a)) {
        Deallocate(a.separate);
        return false;
    }
    FindSongBank(l, a);
    l.pack->soundDataSize = h.soundDataSize;
    LoadSong(l, a);
    std::vector<u32> packData(l.soundsMade);
    u8* descriptorBlock = nullptr;
    u8* descriptors = PrepareDescriptors(l, a, packData, &descriptorBlock);
    MakeSounds(l, a, descriptors, packData);
    if (l.cached) {
        Deallocate(descriptorBlock);
        Qdl_PlaceSeg(l.cached, kSegSound, nullptr);
    } else {
        PortData_SFXDone(l.format);
        PortMix_SFXDone();
    }
    Deallocate(a.separate);
    return true;
}

// The main part: numbers, then the tables from a 64-byte boundary, the blob
// from a 32-byte one, then the reference and pointer tables. Read, converted
// and checked; nothing is relocated yet.
bool ReadMainPart(PackLoad& l, MainPart* m)
{
    const DataPackFileHeader& h = l.h;
    DataPack* pack = l.pack;
    u16* soundIDs = reinterpret_cast<u16*>(l.block);
    u16* textureIDs = soundIDs + h.numSounds;
    u16* shaderIDs = textureIDs + h.numTextures;
    m->tables = reinterpret_cast<u8*>(Pack_AlignUp(reinterpret_cast<uintptr_t>(shaderIDs + h.numShaders), 64));
    MainPartSizes(h, m);
    m->blob = m->tables + m->t + m->pad;
    m->references = reinterpret_cast<DataPackPair*>(m->blob + h.dataSize);
    m->pointers = reinterpret_cast<u32*>(m->blob + h.dataSize + 8 * u64(h.numTexRelocs));
    // What the read leaves of the block is cleared: the numbers and the gap
    // before the tables, and the slack after the pointer table.
    memset(textureIDs, 0, size_t(m->tables - reinterpret_cast<u8*>(textureIDs)));
    u8* blockEnd = l.block + l.blockSize;
    u8* readEnd = m->tables + m->size;
    bool read = true;
    if (l.cached) {
        if (Qdl_SegSize(l.cached, kSegMain) != Pack_AlignUp(m->size, 32))
            Port_Fatal("a cached pack's size doesn't match its header: delete the .qdl cache");
        SkipRead(l.cached, kRawMain, m->size);
        Qdl_ReadSeg(l.cached, kSegMain, m->tables, 0, u32(m->size));
        Qdl_PlaceSeg(l.cached, kSegMain, m->tables);
        if (l.format == PACK_RELEASE_GC)
            Port_InvalidateDisplayLists(m->blob, h.dataSize);
    } else if (l.proto) {
        // The prototype keeps the reference and pointer tables before the blob.
        read = ReadAt(l, l.layout.relocs, m->t, m->tables) && ReadAt(l, l.layout.texRelocs, m->r, m->references) &&
               ReadAt(l, l.layout.blob, h.dataSize, m->blob);
        if (read && m->pad)
            memset(m->tables + m->t, 0, size_t(m->pad));
    } else {
        read = File_Seek(l.file, s32(l.layout.relocs), 0) >= 0 && File_ReadWide(l.file, s32(m->size), m->tables) > 0;
        if (read)
            RecordRead(l.file, kRawMain, m->size);
    }
    if (!read)
        return Pack_Refuse(l.why, l.whySize, "its data can't be read");
    if (readEnd < blockEnd)
        memset(readEnd, 0, size_t(blockEnd - readEnd));

    g_portSwapNumTextureRelocs = h.numRelocs;
    if (!l.cached)
        PortData_PackData(l.format, m->tables, u32(m->t / 4), m->blob, h.dataSize, m->references, h.numTexRelocs,
                          m->pointers, h.numPointers, h.textureDataOffset, h.numTextures, h.shaderOffset,
                          h.numShaders, h.triggerOffset, h.numTriggers);

    m->relocs = reinterpret_cast<DataPackPair*>(m->tables);
    m->gxList = m->relocs + h.numRelocs;
    m->soundRelocs = m->gxList + h.numGX;
    PackTables mt{m->relocs, m->gxList, m->soundRelocs, m->references, m->pointers, nullptr};
    DataPackFileHeader mainOnly = h;
    mainOnly.soundDataSize = 0;
    if (!PackFile_CheckTables(mainOnly, mt, l.why, l.whySize))
        return false;
    // Share references are checked here, before any share pack is loaded.
    for (u32 i = 0; i < h.numRelocs; i++)
        if (m->relocs[i].ref > PACK_LOCAL_LIMIT && ShareRefIndex(pack->refs, m->relocs[i].ref) < 0)
            return Pack_Refuse(l.why, l.whySize,
                               "texture slot %u names pack id %u, which is not one of its share packs", i,
                               m->relocs[i].ref >> 16);
    for (u32 i = 0; i < h.numSoundRelocs; i++)
        if (m->soundRelocs[i].ref > PACK_LOCAL_LIMIT && ShareRefIndex(pack->refs, m->soundRelocs[i].ref) < 0)
            return Pack_Refuse(l.why, l.whySize, "sound slot %u names pack id %u, which is not one of its share packs",
                               i, m->soundRelocs[i].ref >> 16);

    pack->relocs.v = Port_PtrToHandle(m->relocs);
    pack->gxList.v = Port_PtrToHandle(m->gxList);
    pack->soundRelocs.v = Port_PtrToHandle(m->soundRelocs);
    pack->textureIDs.v = Port_PtrToHandle(textureIDs);
    pack->shaderIDs.v = Port_PtrToHandle(shaderIDs);
    pack->base.v = Port_PtrToHandle(m->blob);
    return true;
}

// The reference table: local slots get the blob's handle added, share slots
// the word their share pack exports (the share pack loaded on first use).
bool ResolveReferences(PackLoad& l, const MainPart& m)
{
    DataPack* pack = l.pack;
    const u32 baseHandle = pack->base.v;
    for (u32 i = 0; i < l.h.numTexRelocs; i++) {
        const DataPackPair e = PackTable_Pair(m.references, i);
        u8* slot = m.blob + e.slot;
        if (e.ref <= PACK_LOCAL_LIMIT) {
            if (l.cached)
                continue; // placed already relocated
            u32 w;
            memcpy(&w, slot, 4);
            w += baseHandle;
            memcpy(slot, &w, 4);
            continue;
        }
        const int which = ShareRefIndex(pack->refs, e.ref);
        if (which < 0)
            return Pack_Refuse(l.why, l.whySize, "reference %u names pack id %u, which is not one of its share packs",
                               i, e.ref >> 16);
        DataPack* share = SharePack(&pack->refs[which]);
        if (!share)
            return Pack_Refuse(l.why, l.whySize, "reference %u names share pack %.12s#%u, which can't be loaded", i,
                               pack->refs[which].name, pack->refs[which].id);
        const u64 word = e.ref & 0xFFFF;
        if (4 * word + 4 > share->dataSize)
            return Pack_Refuse(l.why, l.whySize,
                               "reference %u names word %" PRIu64 " of share pack %.12s#%u, which has %u bytes", i,
                               word, pack->refs[which].name, pack->refs[which].id, share->dataSize);
        memcpy(slot, share->base.get() + 4 * word, 4);
    }
    return true;
}

// Relocation and the release's conversion of the blob (or the cached blocks
// that hold it), the cache record, and the places of the blob's tables.
void FinishMainPart(PackLoad& l, const MainPart& m)
{
    const DataPackFileHeader& h = l.h;
    DataPack* pack = l.pack;
    if (l.cached) {
        for (s32 seg = kSegExtraFirst; seg <= kSegExtraLast; seg++) {
            u8* block = QdlBlock(l.cached, seg);
            if (block && Qdl_BlockRole(l.cached, seg))
                PortGeometry_Keep(pack, block);
            else if (block)
                pack->soundData.v = Port_PtrToHandle(block);
        }
        Qdl_FreePack(l.cached);
    } else {
        UpdatePointersWide(m.pointers, h.numPointers, m.blob, m.tables, m.size);
        if (l.format == PACK_RELEASE_GC) {
            pack->soundData.v = Port_PtrToHandle(
                PortGeometry_ConvertGC(m.blob, h.dataSize, m.pointers, h.numPointers, m.references, h.numTexRelocs));
        } else if (l.format == PACK_RELEASE_PS2) {
            pack->soundData.v = Port_PtrToHandle(
                PortGeometry_ConvertPS2(m.blob, h.dataSize, m.pointers, h.numPointers, m.relocs, h.numRelocs));
            PortGeometry_Keep(pack, PortPS2_Textures(m.blob, h.dataSize, h.textureDataOffset, h.numTextures,
                                                     h.paletteOffset, h.palettes, l.proto));
        }
        PortMix_Textures(pack, l.format, m.blob, h.dataSize, h.textureDataOffset, h.numTextures, m.pointers,
                         h.numPointers, m.references, h.numTexRelocs);
        Qdl_EndPack(pack->soundData.get(), m.tables, u32(Pack_AlignUp(m.size, 32)), m.blob, m.pointers, h.numPointers,
                    m.references, h.numTexRelocs);
    }
    Port_ViewerNotePack(pack, m.pointers, h.numPointers, m.references, h.numTexRelocs);
    if (s_qdlType == DATAPACK_WORLD)
        Port_LevelNotePack(pack, m.pointers, h.numPointers);
    const u32 baseHandle = pack->base.v;
    pack->paletteData.v = baseHandle + h.paletteOffset;
    pack->shaders.v = baseHandle + h.shaderOffset;
    pack->textureData = baseHandle + h.textureDataOffset;
    pack->triggers.v = baseHandle + h.triggerOffset;
}

// The read and conversion of a pack from its source, or its placing from the
// converted-pack cache (`cached`); false with `why` when the pack is damaged
// (the caller releases what was made).
bool LoadFromSource(s32 file, DataPack* pack, QdlPack* cached, char* why, size_t whySize)
{
    PackLoad l{};
    l.file = file;
    l.pack = pack;
    l.cached = cached;
    l.format = Port_FileFormat(file);
    l.proto = Port_FileProto(file) != 0;
    l.why = why;
    l.whySize = whySize;
    pack->portFormat = u8(l.format);
    pack->portProto = u8(l.proto);
    MainPart m{};
    if (!ReadHeader(l))
        return false;
    // The helpers wake while the sound part is read, ready for the main part's read.
    if (!cached && l.layout.blockSize >= u64(PORT_WIDE_READ))
        Port_HelpersWake();
    if (!ReadSoundPart(l) || !ReadMainPart(l, &m) || !ResolveReferences(l, m))
        return false;
    FinishMainPart(l, m);
    return true;
}

// Places the pack from the converted-pack cache when it holds it, else loads
// it from its source and records it. A pack whose sounds a mod replaces is
// neither looked up nor recorded.
bool LoadPack(s32 file, DataPack* pack, char* why, size_t whySize)
{
    const u32 position = u32(Port_FileTell(file));
    QdlPack* cached = nullptr;
    if (Port_ModsPackSounds())
        Qdl_BeginPack(nullptr, position, s_qdlType, s_qdlId);
    else if ((cached = Qdl_FindPack(Port_FileQdl(file), position)) && !CachedPackFits(file, cached, position)) {
        Qdl_RefusePack(cached);
        cached = nullptr;
    }
    if (!cached && !Port_ModsPackSounds())
        Qdl_BeginPack(Port_FileQdl(file), position, s_qdlType, s_qdlId);
    if (LoadFromSource(file, pack, cached, why, whySize))
        return true;
    // Refused before its record was ended or its cached copy let go.
    if (cached)
        Qdl_FreePack(cached);
    else
        Qdl_AbortPack();
    return false;
}

} // namespace

void DataPack_Initialize()
{
    for (auto& c : g_fileTOCCache)
        c.name[0] = 0;
}

void DataPack_CloseFiles()
{
    if (g_fileID > 0)
        CloseArchive();
}

namespace {
// LoadPack, with the pack noted as under load while it runs.
bool LoadNested(s32 file, DataPack* pack, char* why, size_t whySize)
{
    if (s_numUnderLoad == kMaxNestedLoads) {
        snprintf(why, whySize, "share packs nest more than %u deep", kMaxNestedLoads);
        return false;
    }
    s_underLoad[s_numUnderLoad++] = pack;
    const bool ok = LoadPack(file, pack, why, whySize);
    s_numUnderLoad--;
    return ok;
}
} // namespace

void DataPack_EnableLoadingSounds(s8 enabled) { g_bSoundLoadingEnabled = u8(enabled); }

void DataPack_LoadDataPack(s32 file, DataPack* pack)
{
    *pack = DataPack{};
    char why[256];
    if (!LoadNested(file, pack, why, sizeof why))
        RefuseDamaged(pack, why);
}

s32 DataPack_LoadFile(const char* requested, DataPack* pack, u32 type, u32 id)
{
    if (type >= DATAPACK_NUM_TYPES) {
        *pack = DataPack{};
        return 0;
    }
    char requestedCopy[64];
    snprintf(requestedCopy, sizeof requestedCopy, "%s", requested);
    const char* name = requestedCopy;
    const u32 lookId = Port_ContentPackSource(requestedCopy, type, id, &name);
    const bool proto = Port_ProtoName(name) != nullptr;
    char path[128];
    snprintf(path, sizeof path, "%s.qgc", name);

    if (!ChooseArchive(name, path, type, proto))
        return 0;

    const u32 count = g_fileTOCCache[type].count;
    const FileTOCEntry* entries = s_tocEntries[type];
    u32 index = 0;
    while (index < count && !(entries[index].type == type && entries[index].id == lookId))
        index++;
    if (index == count) {
        Dprintf("Could not load the data pack with Pack ID: %d. Within the file: %s\n.Check the PackID and repack "
                "using the latest Quillmark.\n",
                id, path);
        CloseArchive();
        return 0;
    }
    const FileTOCEntry& e = entries[index];
    u64 start = 0;
    char why[256];
    const bool retail = e.version == PACK_VERSION && !proto;
    const bool protoRead = proto && (e.version == PACK_VERSION_PROTO_A || e.version == PACK_VERSION_PROTO_B);
    if ((!retail && !protoRead) || !PackFile_EntryStart(e, index, count, proto, &start, why, sizeof why)) {
        Dprintf("The data pack is out of date: %s. Packfile:%d,  Code:%d\nYou need to repack the data using the "
                "latest Quillmark\n",
                path, e.version, PACK_VERSION);
        CloseArchive();
        return 0;
    }
    if (start + sizeof(DataPackFileHeader) > u64(s_openSize) || File_Seek(g_fileID, s32(start), 0) < 0) {
        Port_Log("data pack %s#%u (type %u) is damaged and was not loaded: its entry starts past the file's end", name,
                 id, type);
        *pack = DataPack{};
        return 0;
    }

    const u32 outerType = s_qdlType, outerId = s_qdlId;
    const s32 outerSwapType = g_portSwapPackType;
    char outerName[sizeof g_portSwapPackName];
    memcpy(outerName, g_portSwapPackName, sizeof outerName);
    g_portSwapPackType = s32(type);
    snprintf(g_portSwapPackName, sizeof g_portSwapPackName, "%s#%u", name, id);
    Port_Log("data pack %s: type %u id %u", name, type, id);
    s_qdlType = type;
    s_qdlId = lookId;
    if (LoadTiming() && s_loadDepth++ == 0)
        s_loadStart = NowNs();

    PortMix_BeginPack(name, type, lookId);
    PortStream_SetPack(requestedCopy, type, id);
    Port_ModsBeginPack(name, type, lookId);
    *pack = DataPack{};
    const bool ok = LoadNested(g_fileID, pack, why, sizeof why);
    if (!ok)
        RefuseDamaged(pack, why);
    Port_ModsEndPack();
    PortStream_SetPack(nullptr, 0, 0);
    PortMix_EndPack();

    if (LoadTiming() && --s_loadDepth == 0) {
        const u64 took = NowNs() - s_loadStart;
        s_loadTotal += took;
        Port_Log("loadtime: %s#%u %.3f ms, packs %.3f ms", name, id, took / 1e6, s_loadTotal / 1e6);
    }
    // A nested share load ran in between: the outer load's names come back.
    s_qdlType = outerType;
    s_qdlId = outerId;
    memcpy(g_portSwapPackName, outerName, sizeof outerName);
    g_portSwapPackType = outerSwapType;
    return ok ? 1 : 0;
}

namespace {
// The shader table's place comes from the pack and need not be word-aligned.
u32 ShaderWord(const u8* shaders, u32 j)
{
    u32 def;
    memcpy(&def, shaders + j * sizeof(DataPackShader) + offsetof(DataPackShader, shader), 4);
    return def;
}

// A shader word is a pack word: the definition it names lies whole, and on
// its alignment, in the pack's data or in a share pack the loader pointed it into.
bool ShaderDefInPacks(const DataPack* pack, u32 def)
{
    if (def % alignof(ShaderDef) != 0)
        return false;
    if (DataPack_HoldsRange(pack, def, sizeof(ShaderDef)))
        return true;
    for (const DataPackRef& ref : pack->refs) {
        const DataPack* share = ref.pack.get();
        if (share && share->base && DataPack_HoldsRange(share, def, sizeof(ShaderDef)))
            return true;
    }
    return false;
}
} // namespace

void DataPack_RefreshTextures(DataPack* pack)
{
    if (!pack->base)
        return;
    Gfx_LoadPalettes_RAM(pack->paletteData.v, pack->palettes);
    u16* ids = pack->textureIDs.get();
    u32 cursor = pack->textureData;
    const u32 end = pack->base.v + pack->dataSize;
    for (u32 i = 0; i < pack->numTextures; i++) {
        // A converted or mixed-in texture's image lies in a block the pack keeps.
        u32 begin = pack->base.v, stop = end, image;
        if (cursor >= begin && cursor < end && end - cursor >= 16) {
            memcpy(&image, Port_Resolve<const u8>(cursor + 8), 4);
            if (!PortGeometry_KeptRange(pack, image, &begin, &stop))
                begin = pack->base.v, stop = end;
        }
        ids[i] = Gfx_LoadTexture_RAM(&cursor, pack->base.v, end, begin, stop);
        if (pack->portFormat == PACK_RELEASE_GC)
            cursor = (cursor + 31) & ~31u;
    }
    u8* base = pack->base.get();
    const DataPackPair* relocs = pack->relocs.get();
    for (u32 i = 0; i < pack->numRelocs; i++) {
        const u32 ref = relocs[i].ref;
        u32 number;
        if (ref <= PACK_LOCAL_LIMIT) {
            number = ids[ref];
        } else {
            const int which = ShareRefIndex(pack->refs, ref);
            DataPack* share = which < 0 ? nullptr : SharePack(&pack->refs[which]);
            if (!share || (ref & 0xFFFF) >= share->numTextures || !share->textureIDs) {
                Port_Log("data pack: texture slot %u names texture %u of share pack id %u, which it lacks", i,
                         ref & 0xFFFF, ref >> 16);
                continue;
            }
            number = share->textureIDs.get()[ref & 0xFFFF];
        }
        DataPack_WriteTextureSlot(base, relocs[i].slot, number);
    }
}

void DataPack_RefreshPtrs(DataPack* pack)
{
    if (!pack->base)
        return;
    DataPack_RefreshTextures(pack);
    u8* base = pack->base.get();
    const u16* soundIDs = pack->soundIDs.get();
    const DataPackPair* soundRelocs = pack->soundRelocs.get();
    for (u32 i = 0; i < pack->numSoundRelocs; i++) {
        const u32 ref = soundRelocs[i].ref;
        u32 number;
        if (ref <= PACK_LOCAL_LIMIT) {
            number = soundIDs[ref];
        } else {
            const int which = ShareRefIndex(pack->refs, ref);
            DataPack* share = which < 0 ? nullptr : SharePack(&pack->refs[which]);
            if (!share || (ref & 0xFFFF) >= share->numSounds || !share->soundIDs) {
                Port_Log("data pack: sound slot %u names sound %u of share pack id %u, which it lacks", i,
                         ref & 0xFFFF, ref >> 16);
                continue;
            }
            number = share->soundIDs.get()[ref & 0xFFFF];
        }
        memcpy(base + soundRelocs[i].slot, &number, 4);
    }
    // The shader and trigger tables were checked only for packs that have
    // them: an empty table's offset may lie anywhere.
    u16* shaderIDs = pack->shaderIDs.get();
    const u8* shaders = pack->numShaders ? reinterpret_cast<const u8*>(pack->shaders.get()) : nullptr;
    for (u32 j = 0; j < pack->numShaders; j++) {
        const u32 def = ShaderWord(shaders, j);
        shaderIDs[j] = !def || ShaderDefInPacks(pack, def) ? ShaderHolder_AddShader(def) : SHADER_NONE;
    }
    const DataPackPair* gx = pack->gxList.get();
    for (u32 i = 0; i < pack->numGX; i++)
        ShaderHolder_AddGX(base + gx[i].slot, shaderIDs[gx[i].ref]);
    u8* triggers = pack->numTriggers ? pack->triggers.get() : nullptr;
    for (u32 i = 0; i < pack->numTriggers; i++)
        Trigger_AddTrigger(triggers + 44 * i, pack);
}

void DataPack_ReleaseDataPack(DataPack* pack)
{
    Port_ModsPackReleased(pack);
    if (!pack->soundIDs)
        return;
    const u16* soundIDs = pack->soundIDs.get();
    for (u32 i = 0; i < pack->numSounds; i++)
        if (soundIDs[i])
            DestroySFX(soundIDs[i]);
    if (pack->base) {
        const DataPackPair* gx = pack->gxList.get();
        for (u32 i = 0; i < pack->numGX; i++)
            ShaderHolder_RemoveGX(pack->base.v + gx[i].slot);
        const u8* shaders = pack->numShaders ? reinterpret_cast<const u8*>(pack->shaders.get()) : nullptr;
        for (u32 j = 0; j < pack->numShaders; j++)
            ShaderHolder_RemoveShader(ShaderWord(shaders, j));
        const u16* textureIDs = pack->textureIDs.get();
        for (u32 i = 0; i < pack->numTextures; i++)
            Gfx_UnLoadTexture(textureIDs[i]);
        if (pack->numTriggers) {
            // Only the records the refresh registered: one it refused, or every
            // one of a pack released before its refresh, is not read.
            u8* triggers = pack->triggers.get();
            for (u32 i = 0; i < pack->numTriggers; i++)
                if (Trigger_IsRegistered(triggers + 44 * i))
                    Trigger_ReleaseTrigger(triggers + 44 * i);
            Action_ReleaseAllActions();
        }
    }
    Deallocate(pack->soundIDs.get());
    if (pack->soundData)
        Deallocate(pack->soundData.get());
    PortGeometry_Release(pack);
    *pack = DataPack{};
}

// ---------------------------------------------------------------------------
// Quadrant packs: a world's geometry, one pack per quadrant, relocated against
// the start of the quadrant's data and registered against the world texture pack.

namespace {

u64 s_quadTotal;

void RefuseQuad(QuadPack* quad, const char* why)
{
    Port_Log("quadrant pack %u (pack id %u) is damaged and was not loaded: %s", quad->id, quad->packId & 0xFFFF, why);
    Deallocate(quad->alloc.get());
    quad->alloc.v = 0;
    quad->gxObject.v = 0;
    quad->gxBase = 0;
    quad->data.v = quad->vertices.v = 0;
    quad->enabled = 0; // never tried again
}

// One quadrant pack's load: where its bytes are, the copy placed in their
// stead, and its tables once laid out.
struct QuadLoad {
    s32 file;
    QuadPack* quad;
    u32 size;
    u32 format;
    u8* start;       // the pack's bytes, 64-aligned in its allocation
    QdlPack* cached; // its converted copy, placed instead of reading the file
    QuadPackHeader* header;
    DataPackPair* relocs;
    DataPackPair* gxList;
    DataPackPair* references;
    u32* pointers;
    u8* base; // the quadrant's data
};

// A refused quadrant lets go of its cached copy or its record.
void RefuseLoad(const QuadLoad& q, const char* why)
{
    if (q.cached)
        Qdl_FreePack(q.cached);
    else
        Qdl_AbortPack();
    RefuseQuad(q.quad, why);
}

// Reads the pack into fresh memory: its converted copy when one of its size
// is recorded, else the file's bytes turned into host order. False when
// refused.
bool ReadQuad(QuadLoad* q)
{
    QuadPack* quad = q->quad;
    char why[256];
    if (File_Seek(q->file, quad->fileOffset, 0) < 0 || q->size > 0x7FFFFFC0u) {
        snprintf(why, sizeof why, "its %u bytes at %d can't be read", q->size, quad->fileOffset);
        RefuseQuad(quad, why);
        return false;
    }
    u8* alloc = static_cast<u8*>(Allocate(q->size + 64, 0, "quadrant pack"));
    if (!alloc) { // only an optional copy's load may be refused memory
        RefuseQuad(quad, "no memory for it");
        return false;
    }
    quad->alloc.v = Port_PtrToHandle(alloc);
    q->start = reinterpret_cast<u8*>(Pack_AlignUp(reinterpret_cast<uintptr_t>(alloc), 64));
    q->format = Port_FileFormat(q->file);
    q->cached = Qdl_FindPack(Port_FileQdl(q->file), u32(quad->fileOffset));
    if (q->cached && Qdl_SegSize(q->cached, kSegMain) != Pack_AlignUp(q->size, 32)) {
        // Recorded for a quadrant of another size: its world's record says otherwise.
        Qdl_RefusePack(q->cached);
        q->cached = nullptr;
    }
    if (q->cached) {
        SkipRead(q->cached, kRawMain, q->size);
        Qdl_ReadSeg(q->cached, kSegMain, q->start, 0, q->size);
        Qdl_PlaceSeg(q->cached, kSegMain, q->start);
        return true;
    }
    Qdl_BeginPack(Port_FileQdl(q->file), u32(quad->fileOffset), DATAPACK_GEOMETRY, quad->enabled);
    if (!q->size || File_Read(q->file, s32(q->size), q->start) <= 0) {
        snprintf(why, sizeof why, "its %u bytes at %d can't be read", q->size, quad->fileOffset);
        RefuseLoad(*q, why);
        return false;
    }
    RecordRead(q->file, kRawMain, q->size);
    PortData_QuadPack(q->format, q->start, q->size, quad->enabled);
    return true;
}

// The header and the tables it lays out, checked against the pack's size,
// and every texture slot's share pack among the pack's own. False when
// refused, or when the header marks the quadrant empty: it is held then,
// without data.
bool CheckQuad(QuadLoad* q)
{
    if (q->size < sizeof(QuadPackHeader)) {
        RefuseLoad(*q, "it is shorter than its header");
        return false;
    }
    QuadPackHeader* header = q->header = reinterpret_cast<QuadPackHeader*>(q->start);
    PackFile_ClearQuadRuntime(header);
    q->quad->gxObject.v = Port_PtrToHandle(header);
    if (!header->valid) {
        q->quad->data.v = 0;
        if (q->cached)
            Qdl_FreePack(q->cached);
        else
            Qdl_AbortPack();
        return false;
    }
    char why[256];
    QuadLayout l;
    if (!PackFile_QuadLayout(*header, q->size, &l, why, sizeof why)) {
        RefuseLoad(*q, why);
        return false;
    }
    q->relocs = reinterpret_cast<DataPackPair*>(q->start + l.relocs);
    q->gxList = reinterpret_cast<DataPackPair*>(q->start + l.shaderList);
    q->references = reinterpret_cast<DataPackPair*>(q->start + l.texRelocs);
    q->pointers = reinterpret_cast<u32*>(q->start + l.pointers);
    q->base = q->start + l.base;
    PackTables t{q->relocs, q->gxList, nullptr, q->references, q->pointers, nullptr};
    if (!PackFile_CheckQuadTables(*header, l, q->size, t, why, sizeof why)) {
        RefuseLoad(*q, why);
        return false;
    }
    for (u32 i = 0; i < header->numRelocs; i++) {
        if (q->relocs[i].ref > PACK_LOCAL_LIMIT && ShareRefIndex(header->refs, q->relocs[i].ref) < 0) {
            snprintf(why, sizeof why, "texture slot %u names pack id %u, which is not one of its share packs", i,
                     q->relocs[i].ref >> 16);
            RefuseLoad(*q, why);
            return false;
        }
    }
    return true;
}

// Relocates the pack's references: local ones against the quadrant's data
// (a cached copy is placed relocated already), the others to the word of the
// share pack they name. False when refused.
bool RelocateQuad(QuadLoad* q)
{
    QuadPackHeader* header = q->header;
    char why[256];
    for (u32 i = 0; i < header->numTexRelocs; i++) {
        const DataPackPair e = PackTable_Pair(q->references, i);
        if (e.ref <= PACK_LOCAL_LIMIT) {
            if (q->cached)
                continue; // placed already relocated
            u32 w;
            memcpy(&w, q->base + e.slot, 4);
            w += u32(q->quad->gxBase);
            memcpy(q->base + e.slot, &w, 4);
            continue;
        }
        const int which = ShareRefIndex(header->refs, e.ref);
        if (which < 0) {
            snprintf(why, sizeof why, "reference %u names pack id %u, which is not one of its share packs", i,
                     e.ref >> 16);
            RefuseLoad(*q, why);
            return false;
        }
        if (!header->refs[which].pack && Port_DrawDistSkipRef())
            continue;
        DataPack* share = SharePack(&header->refs[which]);
        const u64 word = e.ref & 0xFFFF;
        if (!share || 4 * word + 4 > share->dataSize) {
            snprintf(why, sizeof why, "reference %u names word %u of share pack %.12s#%u, which it lacks", i,
                     u32(word), header->refs[which].name, header->refs[which].id);
            RefuseLoad(*q, why);
            return false;
        }
        memcpy(q->base + e.slot, share->base.get() + 4 * word, 4);
    }
    return true;
}

// The quadrant's geometry: the cached copy's converted blocks, or the
// pointers relocated, the release's geometry converted and the converted
// copy recorded.
void KeepQuadGeometry(QuadLoad* q)
{
    QuadPackHeader* header = q->header;
    const u32 dataSize = q->size - u32(q->base - q->start);
    if (q->cached) {
        for (s32 seg = kSegExtraFirst; seg <= kSegExtraLast; seg++)
            if (u8* block = QdlBlock(q->cached, seg))
                PortGeometry_Keep(q->quad, block);
        Qdl_FreePack(q->cached);
        return;
    }
    UpdatePointers(q->pointers, header->numPointers, q->base);
    if (q->format == PACK_RELEASE_GC)
        PortGeometry_Keep(q->quad, PortGeometry_ConvertGC(q->base, dataSize, q->pointers, header->numPointers,
                                                          q->references, header->numTexRelocs));
    else if (q->format == PACK_RELEASE_PS2)
        PortGeometry_Keep(q->quad, PortGeometry_ConvertPS2(q->base, dataSize, q->pointers, header->numPointers,
                                                           q->relocs, header->numRelocs));
    Qdl_EndPack(nullptr, q->start, u32(Pack_AlignUp(q->size, 32)), q->base, q->pointers, header->numPointers,
                q->references, header->numTexRelocs);
}

} // namespace

void DataPack_LoadQuadPack(s32 file, QuadPack* quad)
{
    if (!quad->enabled)
        return;
    if (quad->fileOffset == 0) {
        quad->enabled = 0;
        return;
    }
    const u64 begin = LoadTiming() ? NowNs() : 0;
    QuadLoad q{};
    q.file = file;
    q.quad = quad;
    q.size = quad->size;
    if (!ReadQuad(&q))
        return;
    if (!CheckQuad(&q))
        return;
    QuadPackHeader* header = q.header;
    if (!q.cached) {
        // The snapshot keeps the share packs unresolved: they are found again when placed.
        Qdl_KeepValue(&header->refs[0].pack);
        Qdl_KeepValue(&header->refs[1].pack);
    }
    header->relocs.v = header->numRelocs ? Port_PtrToHandle(q.relocs) : 0;
    header->shaderList.v = header->numShaders ? Port_PtrToHandle(q.gxList) : 0;
    quad->gxBase = s32(Port_PtrToHandle(q.base));
    if (q.cached && q.format == PACK_RELEASE_GC)
        Port_InvalidateDisplayLists(q.base, q.size - u32(q.base - q.start));
    if (!RelocateQuad(&q))
        return;
    KeepQuadGeometry(&q);
    memcpy(&quad->data.v, q.base, 4);
    memcpy(&quad->vertices.v, q.base + 4, 4);
    if (LoadTiming()) {
        const u64 took = NowNs() - begin;
        s_quadTotal += took;
        Port_Log("loadtime: quadrant %u %.3f ms, quadrants %.3f ms", quad->enabled, took / 1e6, s_quadTotal / 1e6);
    }
}

void DataPack_RefreshQuadPackPtrs(DataPack* worldTexturePack, QuadPack* quad)
{
    if (!quad->gxObject || !quad->gxBase)
        return;
    QuadPackHeader* header = quad->gxObject.get();
    u8* base = static_cast<u8*>(Port_HandleToPtr(u32(quad->gxBase)));
    const DataPackPair* relocs = header->relocs.get();
    for (u32 i = 0; relocs && i < header->numRelocs; i++) {
        const u32 ref = relocs[i].ref;
        const DataPack* from = worldTexturePack;
        if (ref > PACK_LOCAL_LIMIT) {
            const int which = ShareRefIndex(header->refs, ref);
            from = which < 0 ? nullptr : SharePack(&header->refs[which]);
        }
        if (!from || !from->textureIDs || (ref & 0xFFFF) >= from->numTextures) {
            Port_Log("quadrant pack %u: texture slot %u names texture %u that its world lacks", quad->id, i,
                     ref & 0xFFFF);
            continue;
        }
        DataPack_WriteTextureSlot(base, relocs[i].slot, from->textureIDs.get()[ref & 0xFFFF]);
    }
    const DataPackPair* gx = header->shaderList.get();
    for (u32 i = 0; gx && i < header->numShaders; i++) {
        if (!worldTexturePack || !worldTexturePack->shaderIDs || gx[i].ref >= worldTexturePack->numShaders) {
            Port_Log("quadrant pack %u: display list %u names shader %u that its world lacks", quad->id, i, gx[i].ref);
            continue;
        }
        ShaderHolder_AddGX(base + gx[i].slot, worldTexturePack->shaderIDs.get()[gx[i].ref]);
    }
    if (quad->vertices)
        VertexColorSeqManager_AddVertices(quad->vertices.v);
}

void DataPack_ReleaseQuadPack(QuadPack* quad)
{
    if (!quad->gxObject)
        return;
    const QuadPackHeader* header = quad->gxObject.get();
    const DataPackPair* gx = quad->gxBase ? header->shaderList.get() : nullptr;
    for (u32 i = 0; gx && i < header->numShaders; i++)
        ShaderHolder_RemoveGX(u32(quad->gxBase) + gx[i].slot);
    if (quad->vertices)
        VertexColorSeqManager_RemoveVertices(quad->vertices.v);
    Deallocate(quad->alloc.get());
    PortGeometry_Release(quad);
    quad->alloc.v = 0;
    quad->gxBase = 0;
    quad->flag34 = 0;
    quad->data.v = 0;
    quad->vertices.v = 0;
    quad->gxObject.v = 0;
}
