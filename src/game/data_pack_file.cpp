// data_pack_file.cpp -- reading pack archives of every release: the table of
// contents, pack headers and layouts, quadrant packs and chunk files. Archives
// come from the user's discs and from mods, so every count and offset is
// checked in 64 bits against what the file holds before anything is read.
#include "data_pack.h"
#include "port_bytes.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Raw archive bytes become host-order structures, then byte positions, then a yes or no on each
// table. A pack goes through PackFile_ReadArchiveHead, PackFile_ReadEntry, PackFile_EntryStart,
// PackFile_ReadHeader, PackFile_Layout and PackFile_CheckTables in that order, since each step
// needs what the one before it produced. Quadrant packs take a shorter path of header, layout and
// table check, and chunk files need a single call. The functions open no file and keep no pack
// state between calls: results go out through pointers, and a failed check returns false through
// Pack_Refuse with its reason in the caller's buffer.
bool IsProtoVersion(u32 v) { return v == PACK_VERSION_PROTO_A || v == PACK_VERSION_PROTO_B; }

// A whole word at `slot` inside `size` bytes.
bool WordInside(u64 slot, u64 size) { return slot + 4 <= size; }

#if defined(__x86_64__) || defined(__i386__)
// Four running maxima of eight lanes each, so the table is read at the
// cache's pace rather than one compare at a time.
__attribute__((target("avx2"))) u32 LargestWordAvx2(const u8* p, u32 count)
{
    // Zero is a neutral start for unsigned maxima, and an empty table gives 0. The epu32 compares
    // are unsigned, so an offset of 0x80000000 or more still counts as large rather than negative.
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    u32 i = 0;
    // Each pass takes 32 words, 128 bytes. With 70 entries two passes cover 64, and the scalar
    // loop below takes the last 6.
    for (; i + 32 <= count; i += 32) {
        // The table may start at any address, so the loads are the unaligned kind.
        const u8* q = p + 4 * size_t(i);
        a = _mm256_max_epu32(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)));
        b = _mm256_max_epu32(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)));
        c = _mm256_max_epu32(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)));
        d = _mm256_max_epu32(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 96)));
    }
    alignas(32) u32 lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_max_epu32(_mm256_max_epu32(a, b), _mm256_max_epu32(c, d)));
    u32 most = 0;
    for (u32 l : lanes)
        most = std::max(most, l);
    for (; i < count; i++)
        most = std::max(most, PackTable_Word(reinterpret_cast<const u32*>(p), i));
    return most;
}
#endif

u32 LargestWord(const u32* table, u32 count)
{
#if defined(__x86_64__) || defined(__i386__)
    // The processor is asked once and the answer kept. The AVX2 routine is built for that
    // instruction set whatever the rest of the program targets, so it must not be reached without
    // this test.
    static const bool s_avx2 = __builtin_cpu_supports("avx2");
    if (s_avx2)
        return LargestWordAvx2(reinterpret_cast<const u8*>(table), count);
#endif
    u32 m[4] = {}; // four running maxima: no chain of dependent compares
    u32 i = 0;
    for (; i + 4 <= count; i += 4)
        for (u32 k = 0; k < 4; k++)
            m[k] = std::max(m[k], PackTable_Word(table, i + k));
    for (; i < count; i++)
        m[0] = std::max(m[0], PackTable_Word(table, i));
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// The first entry of a word table whose word does not lie whole inside `size`
// bytes, or `count`. A pack's pointer table is long and nearly always sound:
// its largest entry is tested first, and only a table that fails is walked.
u32 FirstWordOutside(const u32* table, u32 count, u64 size)
{
    // If the largest word fits, every smaller one does too. An empty table returns here, its count
    // of 0 meaning that nothing failed.
    if (!count || WordInside(LargestWord(table, count), size))
        return count;
    u32 i = 0;
    // The walk needs no bound: the maximum failed the test above, so at least one entry stops it
    // before the end. For a size of 16, entry 12 passes and entry 13 stops it.
    while (WordInside(PackTable_Word(table, i), size))
        i++;
    return i;
}

// Indexed by the pack type number, so the order here must stay that of the type values.
const char* const kTypeNames[DATAPACK_NUM_TYPES] = {
    "car", "interface", "item", "link", "world", "collision",
    "world_texture", "geometry", "share", "audio", "music",
};

} // namespace

// Returns false in every case, so that a check can report and fail in one return statement. A null
// or zero-sized buffer drops the text only, and a long message is cut to fit and still terminated.
bool Pack_Refuse(char* why, size_t whySize, const char* fmt, ...)
{
    if (why && whySize) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(why, whySize, fmt, ap);
        va_end(ap);
    }
    return false;
}

const char* DataPack_TypeName(u32 type) { return type < DATAPACK_NUM_TYPES ? kTypeNames[type] : nullptr; }

u32 PackFile_Word(const void* p, u32 release)
{
    const u32 v = Port_Load32(p);
    // GameCube files are big-endian. The bytes 00 00 00 10 load as 0x10000000 on a little-endian
    // host and are swapped to 0x10.
    return release == PACK_RELEASE_GC ? Port_Swap32(v) : v;
}

// Needs the first 16 bytes of the file at head16. The version pointer may be null but count may
// not, and neither is written unless the head passes.
bool PackFile_ReadArchiveHead(const void* head16, u32 release, bool proto, u64 fileSize, u32* version,
                              u32* count, char* why, size_t whySize)
{
    if (fileSize < PACK_ARCHIVE_HEAD)
        return Pack_Refuse(why, whySize, "the file of %" PRIu64 " bytes is too short for a pack archive", fileSize);
    const u8* h = static_cast<const u8*>(head16);
    if (PackFile_Word(h, release) != PACK_MAGIC0 || PackFile_Word(h + 4, release) != PACK_MAGIC1)
        return Pack_Refuse(why, whySize, "not a pack archive (wrong magic)");
    u32 v = PackFile_Word(h + 8, release);
    // The proto flag widens the test: the current version is still accepted beside the two
    // prototype ones.
    if (v != PACK_VERSION && !(proto && IsProtoVersion(v)))
        return Pack_Refuse(why, whySize, "the pack archive is out of date: version %u, expected %u", v, PACK_VERSION);
    u32 n = PackFile_Word(h + 12, release);
    // The count comes from the file, so the table's size is held against the file's length before
    // a caller indexes entries with it.
    if (PackFile_TOCBytes(n) > fileSize)
        return Pack_Refuse(why, whySize,
                      "the pack archive's table of %u entries needs %" PRIu64 " bytes but the file has %" PRIu64,
                      n, PackFile_TOCBytes(n), fileSize);
    if (version)
        *version = v;
    *count = n;
    return true;
}

// Does not test the index; the caller keeps it below the count that PackFile_ReadArchiveHead
// accepted.
void PackFile_ReadEntry(const void* entries, u32 index, u32 release, FileTOCEntry* out)
{
    const u8* p = static_cast<const u8*>(entries) + u64(index) * sizeof(FileTOCEntry);
    // Six words are written through this pointer, so the entry's fields must stay consecutive
    // 32-bit words beginning with the version.
    u32* w = &out->version;
    for (int i = 0; i < 6; i++)
        w[i] = PackFile_Word(p + i * 4, release);
}

// Gives the pack's position in the file without comparing it to the file's length; PackFile_Layout
// does that once the pack's full extent is known.
bool PackFile_EntryStart(const FileTOCEntry& e, u32 index, u32 count, bool proto, u64* start, char* why,
                         size_t whySize)
{
    if (proto) {
        // A prototype entry's offset counts from the end of that entry itself: for entry 0 from
        // just past the first entry, for entry 2 from just past the third. Other releases count
        // from the end of the whole table.
        if (e.version != PACK_VERSION && !IsProtoVersion(e.version))
            return Pack_Refuse(why, whySize, "the pack entry is out of date: version %u", e.version);
        *start = PACK_ARCHIVE_HEAD + (u64(index) + 1) * sizeof(FileTOCEntry) + e.offset;
        return true;
    }
    if (e.version != PACK_VERSION)
        return Pack_Refuse(why, whySize, "the pack entry is out of date: version %u, expected %u", e.version,
                      PACK_VERSION);
    *start = PackFile_TOCBytes(count) + e.offset;
    return true;
}

void PackFile_ReadHeader(const void* raw, u32 release, DataPackFileHeader* out)
{
    const u8* p = static_cast<const u8*>(raw);
    // The whole header is copied first so that fields which are not words keep their file bytes.
    // The loops below then overwrite the words with their host-order values.
    memcpy(out, p, sizeof *out);
    // The 20 words are read from the start of the raw header and stored from dataSize on, which
    // relies on dataSize being the first field and the other 19 following it without gaps.
    u32* w = &out->dataSize;
    for (int i = 0; i < 20; i++)
        w[i] = PackFile_Word(p + i * 4, release);
    for (int r = 0; r < 2; r++) {
        const u8* ref = p + offsetof(DataPackFileHeader, refs) + r * sizeof(DataPackRef);
        // Only the word 12 bytes into a reference is converted; the bytes before it stay as
        // copied.
        out->refs[r].id = PackFile_Word(ref + 12, release);
        out->refs[r].pack.v = 0; // the loader's to fill: a file's word is never a handle
    }
}

// Works out where each part of a pack lies, as absolute file positions, from the header's counts
// alone. Counts are widened before they are multiplied or added, so a huge one gives a large end
// that is refused rather than a small wrapped one. The output is left untouched on refusal.
bool PackFile_Layout(const DataPackFileHeader& h, u32 release, bool proto, u64 start, u64 fileSize,
                     PackLayout* out, char* why, size_t whySize)
{
    const bool ps2Aligned = release == PACK_RELEASE_PS2 && !proto;
    PackLayout l = {};
    l.header = start;
    u64 pos = start + sizeof(DataPackFileHeader);
    if (ps2Aligned)
        pos = Pack_AlignUp(pos, PACK_PS2_ALIGN);
    const u64 soundTableBytes = u64(h.numSoundPointers) * 4;
    // Without sound data both positions stay here and take no room, whatever numSoundPointers
    // says.
    l.soundTable = l.soundData = pos;
    if (h.soundDataSize) {
        // Prototype packs put the sound data right behind its pointer table; others pad the table
        // to 32 bytes. Five pointers take 20 bytes, so the data starts at pos + 20 or at pos + 32.
        l.soundData = pos + (proto ? soundTableBytes : Pack_AlignUp(soundTableBytes, 32));
        // The padded table size is used for prototypes too, so for them this can exceed the bytes
        // the sound part takes in the file.
        l.soundPartSize = Pack_AlignUp(soundTableBytes, 32) + h.soundDataSize;
        pos = l.soundData + h.soundDataSize;
        if (ps2Aligned)
            pos = Pack_AlignUp(pos, PACK_PS2_ALIGN);
    }
    const u64 t = 8 * (u64(h.numRelocs) + h.numGX + h.numSoundRelocs);
    l.relocs = pos;
    l.gxList = pos + 8 * u64(h.numRelocs);
    l.soundRelocs = l.gxList + 8 * u64(h.numGX);
    const u64 r = 8 * u64(h.numTexRelocs) + 4 * u64(h.numPointers);
    // The two layouts order the same parts differently. A prototype has all its tables first and
    // the blob last. Other packs have the first three tables, padding to 32 bytes, the blob, and
    // then the texture references and pointers. With 40 bytes in the first three tables, the
    // prototype's next table is at pos + 40 and the other layout's blob at pos + 64.
    if (proto) {
        l.texRelocs = pos + t;
        l.pointers = l.texRelocs + 8 * u64(h.numTexRelocs);
        l.blob = l.texRelocs + r;
        l.end = l.blob + h.dataSize;
    } else {
        l.blob = pos + Pack_AlignUp(t, 32);
        l.texRelocs = l.blob + h.dataSize;
        l.pointers = l.texRelocs + 8 * u64(h.numTexRelocs);
        l.end = l.texRelocs + r;
    }
    // A size in memory, not in the file: it adds two bytes for each texture, sound and shader to
    // the data and the tables, and is not part of the end test below.
    l.blockSize = u64(h.dataSize) + 2 * (u64(h.numTextures) + h.numSounds + h.numShaders) +
                  8 * (u64(h.numRelocs) + h.numSoundRelocs + h.numGX + h.numTexRelocs) + 4 * u64(h.numPointers) +
                  96;
    if (l.end > fileSize)
        return Pack_Refuse(why, whySize,
                      "the pack at byte %" PRIu64 " needs %" PRIu64 " bytes but the file ends at %" PRIu64, start,
                      l.end - start, fileSize);
    *out = l;
    return true;
}

// An offset of zero is ambiguous, so it counts as a song at the start only when the pack has sound
// data and no sound relocations. When the answer is false, the offset is not written.
bool PackFile_SongOffset(const DataPackFileHeader& h, u32* offset)
{
    if (h.songOffset) {
        *offset = h.songOffset;
        return true;
    }
    if (h.soundDataSize && h.numSoundRelocs == 0) {
        *offset = 0;
        return true;
    }
    return false;
}

// Expects tables located by PackFile_Layout and already read into memory. Passing means the listed
// slots and pointers fall inside the data, so later code can patch them without testing each one.
// It stops at the first failure.
bool PackFile_CheckTables(const DataPackFileHeader& h, const PackTables& t, char* why, size_t whySize)
{
    const u64 size = h.dataSize;
    if (h.numShaders && u64(h.shaderOffset) + 12 * u64(h.numShaders) > size)
        return Pack_Refuse(why, whySize, "its %u shaders at %u lie outside its %u bytes of data", h.numShaders,
                      h.shaderOffset, h.dataSize);
    // The end may touch the end of the data: with 100 bytes, two triggers at 12 end exactly at 100
    // and pass, while at 16 they would need 104.
    if (h.numTriggers && u64(h.triggerOffset) + 44 * u64(h.numTriggers) > size)
        return Pack_Refuse(why, whySize, "its %u triggers at %u lie outside its %u bytes of data", h.numTriggers,
                      h.triggerOffset, h.dataSize);
    // The records are read word by word where they lie, as the game's own structures.
    if (h.numTriggers && h.triggerOffset % 4)
        return Pack_Refuse(why, whySize, "its %u triggers at %u are not on a 4-byte boundary", h.numTriggers,
                      h.triggerOffset);
    if (h.numTextures && h.textureDataOffset > size)
        return Pack_Refuse(why, whySize, "its textures at %u lie outside its %u bytes of data", h.textureDataOffset,
                      h.dataSize);
    if (h.palettes && h.paletteOffset > size)
        return Pack_Refuse(why, whySize, "its palettes at %u lie outside its %u bytes of data", h.paletteOffset,
                      h.dataSize);
    for (u32 i = 0; i < h.numRelocs; i++) {
        const DataPackPair e = PackTable_Pair(t.relocs, i);
        // The pair flag shares the word with the offset and must be masked off first, or a flagged
        // slot would look far out of range.
        if (!WordInside(e.slot & ~PACK_SLOT_PAIR16, size))
            return Pack_Refuse(why, whySize, "texture slot %u (0x%08X) lies outside its %u bytes of data", i, e.slot,
                          h.dataSize);
        // References up to PACK_LOCAL_LIMIT index this pack's own textures and must be below its
        // count. Larger values are not local indices and are let through.
        if (e.ref <= PACK_LOCAL_LIMIT && e.ref >= h.numTextures)
            return Pack_Refuse(why, whySize, "texture slot %u names texture %u of %u", i, e.ref, h.numTextures);
    }
    for (u32 i = 0; i < h.numGX; i++) {
        const DataPackPair e = PackTable_Pair(t.gxList, i);
        // Only the first byte of a display list is tested, as its length is not in the table.
        if (e.slot >= size)
            return Pack_Refuse(why, whySize, "display list %u at %u lies outside its %u bytes of data", i, e.slot,
                          h.dataSize);
        // Shader numbers have no exemption above the local limit, so a pack with display lists but
        // no shaders is refused.
        if (e.ref >= h.numShaders)
            return Pack_Refuse(why, whySize, "display list %u names shader %u of %u", i, e.ref, h.numShaders);
    }
    for (u32 i = 0; i < h.numSoundRelocs; i++) {
        const DataPackPair e = PackTable_Pair(t.soundRelocs, i);
        if (!WordInside(e.slot, size))
            return Pack_Refuse(why, whySize, "sound slot %u (%u) lies outside its %u bytes of data", i, e.slot,
                          h.dataSize);
        if (e.ref <= PACK_LOCAL_LIMIT && e.ref >= h.numSounds)
            return Pack_Refuse(why, whySize, "sound slot %u names sound %u of %u", i, e.ref, h.numSounds);
    }
    for (u32 i = 0; i < h.numTexRelocs; i++) {
        const u32 slot = PackTable_Pair(t.texRelocs, i).slot;
        if (!WordInside(slot, size))
            return Pack_Refuse(why, whySize, "reference %u (%u) lies outside its %u bytes of data", i, slot, h.dataSize);
    }
    if (const u32 i = FirstWordOutside(t.pointers, h.numPointers, size); i < h.numPointers)
        return Pack_Refuse(why, whySize, "pointer %u (%u) lies outside its %u bytes of data", i,
                           PackTable_Word(t.pointers, i), h.dataSize);
    if (h.soundDataSize) {
        // These offsets are measured against the sound data, not the main blob. A null table makes
        // the index equal the count, which skips the check.
        if (const u32 i = t.soundPointers ? FirstWordOutside(t.soundPointers, h.numSoundPointers, h.soundDataSize)
                                          : h.numSoundPointers;
            i < h.numSoundPointers)
            return Pack_Refuse(why, whySize, "sound pointer %u (%u) lies outside its %u bytes of sound data", i,
                               PackTable_Word(t.soundPointers, i), h.soundDataSize);
        u32 song;
        // The song is tested only if there is one; the call leaves the variable unset otherwise,
        // so the order of the two conditions matters.
        if (PackFile_SongOffset(h, &song) && song >= h.soundDataSize)
            return Pack_Refuse(why, whySize, "its song at %u lies outside its %u bytes of sound data", song,
                          h.soundDataSize);
        if (h.songBankOffset >= h.soundDataSize)
            return Pack_Refuse(why, whySize, "its song bank at %u lies outside its %u bytes of sound data",
                          h.songBankOffset, h.soundDataSize);
    }
    return true;
}

void PackFile_ReadQuadHeader(const void* raw, u32 release, QuadPackHeader* out)
{
    const u8* p = static_cast<const u8*>(raw);
    memcpy(out, p, sizeof *out);
    u32* w = &out->valid;
    for (int i = 0; i < 11; i++)
        w[i] = PackFile_Word(p + i * 4, release);
    for (int r = 0; r < 2; r++) {
        const u8* ref = p + offsetof(QuadPackHeader, refs) + r * sizeof(QuadPackRef);
        out->refs[r].id = PackFile_Word(ref + 12, release);
    }
    // Comes after the copy, which would otherwise bring the file's own words back into these
    // handle fields.
    PackFile_ClearQuadRuntime(out);
}

void PackFile_ClearQuadRuntime(QuadPackHeader* h)
{
    h->relocs.v = 0;
    h->shaderList.v = 0;
    h->refs[0].pack.v = 0;
    h->refs[1].pack.v = 0;
}

// Offsets here count from the start of the quadrant pack, not the file. The tables follow the
// header without padding, then the dataSize bytes, and the base lies behind those.
bool PackFile_QuadLayout(const QuadPackHeader& h, u32 size, QuadLayout* out, char* why, size_t whySize)
{
    if (size < sizeof(QuadPackHeader))
        return Pack_Refuse(why, whySize, "the quadrant pack of %u bytes is shorter than its header", size);
    const u64 relocs = sizeof(QuadPackHeader);
    const u64 shaderList = relocs + 8 * u64(h.numRelocs);
    const u64 texRelocs = shaderList + 8 * u64(h.numShaders);
    const u64 pointers = texRelocs + 8 * u64(h.numTexRelocs);
    const u64 base = pointers + 4 * u64(h.numPointers) + h.dataSize;
    // The data's first two words are the geometry list and the vertex-colour vertices.
    if (base + 8 > size)
        return Pack_Refuse(why, whySize, "the quadrant pack's tables need %" PRIu64 " bytes but it has %u", base + 8,
                      size);
    *out = QuadLayout{u32(relocs), u32(shaderList), u32(texRelocs), u32(pointers), u32(base)};
    return true;
}

bool PackFile_CheckQuadTables(const QuadPackHeader& h, const QuadLayout& l, u32 size, const PackTables& t,
                              char* why, size_t whySize)
{
    // Needs a layout that PackFile_QuadLayout accepted for this same size. That guarantees at
    // least 8 bytes past the base; with another size the unsigned subtraction could wrap.
    const u64 data = size - l.base;
    for (u32 i = 0; i < h.numRelocs; i++) {
        const u32 slot = PackTable_Pair(t.relocs, i).slot;
        if (!WordInside(slot & ~PACK_SLOT_PAIR16, data))
            return Pack_Refuse(why, whySize, "quadrant texture slot %u (0x%08X) lies outside its data", i, slot);
    }
    for (u32 i = 0; i < h.numShaders; i++) {
        const u32 at = PackTable_Pair(t.gxList, i).slot;
        if (at >= data)
            return Pack_Refuse(why, whySize, "quadrant display list %u at %u lies outside its data", i, at);
    }
    for (u32 i = 0; i < h.numTexRelocs; i++) {
        const u32 slot = PackTable_Pair(t.texRelocs, i).slot;
        if (!WordInside(slot, data))
            return Pack_Refuse(why, whySize, "quadrant reference %u (%u) lies outside its data", i, slot);
    }
    if (const u32 i = FirstWordOutside(t.pointers, h.numPointers, data); i < h.numPointers)
        return Pack_Refuse(why, whySize, "quadrant pointer %u (%u) lies outside its data", i,
                           PackTable_Word(t.pointers, i));
    return true;
}

// A chunk is two words, the pointer offsets and then the data. LoadDataChunkFile copies and
// relocates by the two counts given here without further tests, so they are set only once
// everything has passed.
bool PackFile_CheckChunk(const void* file, u64 size, u32* numPointers, u32* dataSize, char* why, size_t whySize)
{
    if (size < 8)
        return Pack_Refuse(why, whySize, "the chunk file of %" PRIu64 " bytes has no head", size);
    const u8* p = static_cast<const u8*>(file);
    u32 n, ds;
    // The head is read in host byte order, as there is no release argument to choose another.
    memcpy(&n, p, 4);
    memcpy(&ds, p + 4, 4);
    // Three pointers and 16 bytes of data need 8 + 12 + 16 = 36 bytes. A longer file is accepted
    // and its tail ignored.
    if (8 + 4 * u64(n) + ds > size)
        return Pack_Refuse(why, whySize, "the chunk file's %u pointers and %u bytes of data pass its %" PRIu64 " bytes",
                      n, ds, size);
    const u32* offsets = reinterpret_cast<const u32*>(p + 8); // read through PackTable_Word: any alignment
    if (const u32 i = FirstWordOutside(offsets, n, ds); i < n)
        return Pack_Refuse(why, whySize, "the chunk file's pointer %u (%u) lies outside its %u bytes of data", i,
                           PackTable_Word(offsets, i), ds);
    *numPointers = n;
    *dataSize = ds;
    return true;
}
