// port_data.cpp -- the per-release layer of pack loading: every step that
// depends on the release a pack comes from (GameCube big-endian, PC, PS2)
// goes through one function here that dispatches on the file's format.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "pack_hooks.h"
#include "port.h"
#include "port_bytes.h"
#include "port_swap.h"

namespace {

// The sound data of the pack being loaded.
u8* s_soundBase;
u32 s_soundSize;

[[noreturn]] void Unsupported(u32 format) { Port_Fatal("data format %d is not supported yet", int(format)); }

void CheckFormat(u32 format)
{
    if (format > PACK_RELEASE_PS2)
        Unsupported(format);
}

void SwapWordAt(u8* p)
{
    Port_Store32(p, Port_Swap32(Port_Load32(p)));
}

void SwapHalfAt(u8* p) { std::swap(p[0], p[1]); }

u32 BE32(const u8* p) { return Port_Swap32(Port_Load32(p)); }

// 1 when [p, p + len) lies in the current pack's sound data.
bool InSound(const u8* p, u64 len)
{
    if (!s_soundBase || p < s_soundBase)
        return false;
    const u64 at = u64(p - s_soundBase);
    return at <= s_soundSize && len <= s_soundSize - at;
}

// GameCube song bank: its 16-bit samples in host order; the header stays big-endian.
void SwapBankSamples(u8* bank)
{
    if (!InSound(bank, 32) || memcmp(bank, "RIFX", 4) != 0 || memcmp(bank + 8, "sndb", 4) != 0)
        return;
    const u64 size = BE32(bank + 4), count = BE32(bank + 16), sampleData = BE32(bank + 20);
    if (sampleData < (count + 1) * 32 || size + 8 < sampleData || !InSound(bank, size + 8))
        return;
    for (u64 i = 0; i < count; i++) {
        const u8* e = bank + 32 + 32 * i;
        if (e[17] != 16)
            continue;
        const u32 start = BE32(e), length = BE32(e + 4);
        if (sampleData + start + length > size + 8)
            continue;
        bool shared = false;
        for (u64 j = 0; j < i && !shared; j++)
            shared = BE32(bank + 32 + 32 * j) == start;
        if (!shared)
            Port_SwapArray16(bank + sampleData + start, length / 2);
    }
}

// PC song bank: rewritten into the GameCube bank form; the samples stay little-endian.
void PCBankToGameCube(u8* bank)
{
    if (!InSound(bank, 32) || memcmp(bank, "RIFF", 4) != 0 || memcmp(bank + 8, "sndb", 4) != 0)
        return;
    const u64 count = Port_Load32(bank + 16);
    if (!InSound(bank, (count + 1) * 32))
        return;
    for (u64 i = 0; i < count; i++) {
        u8* e = bank + 32 + 32 * i;
        for (u32 w = 0; w < 16; w += 4)
            SwapWordAt(e + w);
        SwapHalfAt(e + 18);
        for (u32 h = 24; h < 32; h += 2)
            SwapHalfAt(e + h);
    }
    memset(bank + 24, 0, 8);
    bank[27] = 1;
    for (u32 w : {4u, 12u, 16u, 20u})
        SwapWordAt(bank + w);
    memcpy(bank, "RIFX", 4);
}

void PCTextureHeaders(u8* base, u32 dataSize, u32 textureDataOffset, u32 numTextures)
{
    for (u32 i = 0; i < numTextures; i++) {
        const u64 h = u64(textureDataOffset) + 16 * u64(i);
        if (h + 16 > dataSize)
            break;
        u8* p = base + h;
        u16 format;
        memcpy(&format, p, 2);
        format |= 0x0100;
        memcpy(p, &format, 2);
        for (u32 k = 0; k < 8; k += 2)
            SwapHalfAt(p + k);
    }
}

// PC geometry marking state: which words are pointer slots, answered by a bit
// per blob word or, for a table in blob order, by a search of the table.
struct PCScan {
    const u8* base;
    u32 size;
    u64* isSlot;       // null when `sorted` answers
    const u32* sorted; // the pointer table, in blob order
    u32 numSorted;

    static bool Bit(const u64* bits, u64 word) { return (bits[word / 64] >> (word % 64)) & 1; }
    static void Set(u64* bits, u64 word) { bits[word / 64] |= u64(1) << (word % 64); }
    u16 U16(u64 o) const
    {
        u16 v;
        memcpy(&v, base + o, 2);
        return v;
    }
    u32 U32(u64 o) const { return Port_Load32(base + o); }
    bool HasSlot(u64 o) const
    {
        if (isSlot)
            return Bit(isSlot, o / 4);
        const u32 at = PackTable_FirstAtLeast(sorted, 0, numSorted, o);
        return at < numSorted && PackTable_Word(sorted, at) == o;
    }
    // The word at o is a pointer slot whose value lies in the blob.
    bool SlotIn(u64 o) const { return o % 4 == 0 && o + 4 <= size && HasSlot(o) && U32(o) < size; }
};

bool PCIsLevel(const PCScan& s, u64 lv, bool* shadow)
{
    if (lv % 4 || lv + 24 > s.size || s.U16(lv) != 0)
        return false;
    const u32 groups = s.U16(lv + 2);
    if (groups < 1 || groups > 1024 || !s.SlotIn(lv + 8) || !s.SlotIn(lv + 12))
        return false;
    const u64 gt = s.U32(lv + 8);
    if (gt + 32 * u64(groups) > s.size)
        return false;
    *shadow = (s.U16(gt + 2) & 0x4000) != 0;
    if (*shadow)
        return true;
    const u64 v = s.U32(lv + 12);
    if (v % 4 || !s.SlotIn(v) || !s.SlotIn(v + 8))
        return false;
    for (u32 i = 0; i < groups; i++)
        if (!s.SlotIn(gt + 32 * u64(i) + 28))
            return false;
    return true;
}

// The record that may start at i: when it and its levels hold, each level
// that is not a shadow's is marked and its groups' texture words are noted.
template <class Note> void PCMarkRecord(const PCScan& s, u8* base, u64 i, Note note)
{
    if (s.U16(i) != 2 || !s.SlotIn(i + 8) || !s.SlotIn(i + 12))
        return;
    const u32 levels = s.U16(i + 2);
    if (levels < 1 || levels > 8 || s.U32(i + 8) != i + 64)
        return;
    bool shadow[8];
    bool ok = true;
    for (u32 l = 0; l < levels && ok; l++)
        ok = PCIsLevel(s, i + 64 + 24 * u64(l), &shadow[l]);
    if (!ok)
        return;
    for (u32 l = 0; l < levels; l++) {
        if (shadow[l])
            continue;
        const u64 lv = i + 64 + 24 * u64(l);
        const u16 mark = 0x5043;
        memcpy(base + lv, &mark, 2);
        const u64 gt = s.U32(lv + 8);
        for (u32 g = 0; g < s.U16(lv + 2); g++)
            note((gt + 32 * u64(g) + 24) / 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) u32 PCInOrderAvx2(const u8* p, u32 n, std::vector<u32>* close)
{
    const __m256i one = _mm256_set1_epi32(1), three = _mm256_set1_epi32(3);
    u32 k = 0;
    for (; k + 9 <= n; k += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * size_t(k)));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * size_t(k) + 4));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(a, b), b)) != -1)
            return 0xFFFFFFFFu;
        const __m256i gap = _mm256_sub_epi32(_mm256_sub_epi32(b, a), one);
        const __m256i near = _mm256_cmpeq_epi32(_mm256_min_epu32(gap, three), gap);
        for (u32 m = u32(_mm256_movemask_ps(_mm256_castsi256_ps(near))); m; m &= m - 1)
            close->push_back(k + u32(__builtin_ctz(m)));
    }
    return k;
}
#endif

// True when the table runs in blob order (no entry below the one before it);
// `close` then lists each entry whose next one lies 1 to 4 bytes above it.
bool PCTableInOrder(const u32* table, u32 n, std::vector<u32>* close)
{
    u32 k = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool s_avx2 = __builtin_cpu_supports("avx2");
    if (s_avx2 && (k = PCInOrderAvx2(reinterpret_cast<const u8*>(table), n, close)) == 0xFFFFFFFFu)
        return false;
#endif
    for (; k + 1 < n; k++) {
        const u32 a = PackTable_Word(table, k), b = PackTable_Word(table, k + 1);
        if (b < a)
            return false;
        if (b - a - 1 < 4)
            close->push_back(k);
    }
    return true;
}

// Marking for a table in blob order. A record needs slots 8 and 12 bytes in:
// such a pair is two entries at most 4 apart, with only misaligned entries
// between, so the last entry of the first slot's value is in `close`. Records
// are tried in blob order, as by a scan of every word.
void PCMarkInOrder(u8* base, u32 size, DataPackPair* texIdRelocs, u32 numTexIdRelocs, const u32* pointers,
                   u32 numPointers, const std::vector<u32>& close)
{
    PCScan s{base, size, nullptr, pointers, numPointers};
    std::vector<u32> texWords;
    for (const u32 k : close) {
        const u64 o = PackTable_Word(pointers, k);
        if (o % 4 || o < 8 || o + 8 > size || !s.HasSlot(o + 4))
            continue;
        if (o - 8 + 64 > size)
            break;
        PCMarkRecord(s, base, o - 8, [&](u64 word) { texWords.push_back(u32(word)); });
    }
    if (texWords.empty())
        return;
    std::sort(texWords.begin(), texWords.end());
    for (u32 i = 0; i < numTexIdRelocs; i++) {
        DataPackPair e = PackTable_Pair(texIdRelocs, i);
        if (e.slot % 4 == 0 && u64(e.slot) + 4 <= size &&
            std::binary_search(texWords.begin(), texWords.end(), e.slot / 4)) {
            e.slot |= 0x80000000u;
            memcpy(reinterpret_cast<u8*>(texIdRelocs) + 8 * size_t(i), &e, sizeof e);
        }
    }
}

} // namespace

void PC_MarkGeometries(u8* base, u32 size, DataPackPair* texIdRelocs, u32 numTexIdRelocs, const u32* pointers,
                       u32 numPointers)
{
    std::vector<u32> close;
    if (PCTableInOrder(pointers, numPointers, &close)) {
        PCMarkInOrder(base, size, texIdRelocs, numTexIdRelocs, pointers, numPointers, close);
        return;
    }
    // Otherwise a bit per word (a few hundred KB for the largest packs).
    const size_t lanes = (size_t(size) / 4 + 1 + 63) / 64;
    u64* flags = static_cast<u64*>(calloc(2 * lanes, sizeof(u64)));
    if (!flags)
        return;
    PCScan s{base, size, flags, nullptr, 0};
    u64* isTexSlot = flags + lanes;
    // Slots of one lane are gathered in a register: a store per slot would
    // wait on the one before.
    size_t lane = 0;
    u64 gathered = 0;
    for (u32 i = 0; i < numPointers; i++) {
        const u32 o = PackTable_Word(pointers, i);
        if (o % 4 || u64(o) + 4 > size)
            continue;
        if (o / 256 != lane) {
            s.isSlot[lane] |= gathered;
            lane = o / 256;
            gathered = 0;
        }
        gathered |= u64(1) << (o / 4 % 64);
    }
    s.isSlot[lane] |= gathered;
    // A geometry record has pointer slots 8 and 12 bytes in, so only the words
    // 8 bytes before two slots in a row can start one. Those are tried, in
    // blob order (a level marked here fails any later record that names it),
    // instead of every word of the blob.
    for (lane = 0; lane < lanes; lane++) {
        const u64 next = lane + 1 < lanes ? s.isSlot[lane + 1] : 0;
        for (u64 bits = s.isSlot[lane] & (s.isSlot[lane] >> 1 | next << 63); bits; bits &= bits - 1) {
            const u64 slot = 4 * (64 * u64(lane) + u64(__builtin_ctzll(bits)));
            if (slot < 8)
                continue;
            if (slot - 8 + 64 > size)
                break;
            PCMarkRecord(s, base, slot - 8, [&](u64 word) { PCScan::Set(isTexSlot, word); });
        }
    }
    for (u32 i = 0; i < numTexIdRelocs; i++) {
        DataPackPair e = PackTable_Pair(texIdRelocs, i);
        if (e.slot % 4 == 0 && u64(e.slot) + 4 <= size && PCScan::Bit(isTexSlot, e.slot / 4)) {
            e.slot |= 0x80000000u;
            memcpy(reinterpret_cast<u8*>(texIdRelocs) + 8 * size_t(i), &e, sizeof e);
        }
    }
    free(flags);
}

void PortData_Words(u32 format, void* words, u32 count)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC)
        Port_SwapArray32(words, count);
}

void PortData_TOC(u32 format, void* words, u32 count)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC)
        PortSwap_TOC(words, count);
}

void PortData_PackHeader(u32 format, void* header, u32 words, u32 numRefs, u32 refSize)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC)
        PortSwap_PackHeader(header, words, numRefs, refSize);
}

void PortData_SoundPointers(u32 format, u32* table, u32 count, u8* soundBase)
{
    CheckFormat(format);
    if (format != PACK_RELEASE_GC)
        return;
    u8* t = reinterpret_cast<u8*>(table);
    for (u32 i = 0; i < count; i++)
        SwapWordAt(t + 4 * size_t(i));
    // Only words that lie in the recorded sound data: the loader refuses the
    // other slots after this, so nothing outside it may be touched first.
    for (u32 i = 0; i < count; i++) {
        u8* slot = soundBase + Port_Load32(t + 4 * size_t(i));
        if (Port_Load32(t + 4 * size_t(i)) <= s_soundSize && InSound(slot, 4))
            SwapWordAt(slot);
    }
}

void PortData_SoundData(u8* soundBase, u32 size)
{
    s_soundBase = soundBase;
    s_soundSize = soundBase ? size : 0;
}

s32 PortData_InSound(const void* p, u32 len) { return InSound(static_cast<const u8*>(p), len) ? 1 : 0; }

void PortData_SFX(u32 format, void* descriptors, u32 count)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_PS2) {
        PortPS2_SFX(descriptors, count);
        return;
    }
    if (format != PACK_RELEASE_GC)
        return;
    u8* d = static_cast<u8*>(descriptors);
    PortSwap_SFXDescriptors(d, count);
    for (u32 i = 0; i < count; i++) {
        u8* e = d + 32 * size_t(i);
        const u32 data = Port_Load32(e);
        if (e[17] != 16 || !data)
            continue;
        // The data word is a handle once relocated; it is placed by its distance from the sound data's.
        const u32 at = s_soundBase ? data - Port_PtrToHandle(s_soundBase) : 0xFFFFFFFFu;
        const u32 length = Port_Load32(e + 4);
        if (!s_soundBase || at > s_soundSize || length > s_soundSize - at) {
            memset(e + 4, 0, 4);
            continue;
        }
        u8* samples = s_soundBase + at;
        bool shared = false;
        for (u32 j = 0; j < i && !shared; j++) {
            const u8* o = d + 32 * size_t(j);
            shared = Port_Load32(o) == data && o[17] == 16 && Port_Load32(o + 4) != 0;
        }
        if (!shared)
            Port_SwapArray16(samples, length / 2);
    }
}

void PortData_SFXDone(u32 format)
{
    if (format == PACK_RELEASE_PS2)
        PortPS2_SFXDone();
}

void* PortData_SongBank(u32 format, void* bank)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC)
        SwapBankSamples(static_cast<u8*>(bank));
    else if (format == PACK_RELEASE_PC)
        PCBankToGameCube(static_cast<u8*>(bank));
    else
        return PortPS2_SongBank(bank);
    return bank;
}

void PortData_SongBankDone(u32 format)
{
    if (format == PACK_RELEASE_PS2)
        PortPS2_SongBankDone();
}

void PortData_PackData(u32 format, void* tables, u32 tableWords, u8* blob, u32 dataSize, DataPackPair* references,
                       u32 numReferences, u32* pointers, u32 numPointers, u32 textureDataOffset, u32 numTextures,
                       u32 shaderOffset, u32 numShaders, u32 triggerOffset, u32 numTriggers)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC) {
        PortSwap_PackData(tables, tableWords, blob, dataSize, references, numReferences, pointers, numPointers,
                          textureDataOffset, numTextures, shaderOffset, numShaders, triggerOffset, numTriggers);
    } else if (format == PACK_RELEASE_PC) {
        PCTextureHeaders(blob, dataSize, textureDataOffset, numTextures);
        const u32 relocs = g_portSwapNumTextureRelocs < tableWords / 2 ? g_portSwapNumTextureRelocs : tableWords / 2;
        PC_MarkGeometries(blob, dataSize, static_cast<DataPackPair*>(tables), relocs, pointers, numPointers);
    }
}

namespace {

// 0 when they fit, 1 when the tables overrun the pack, 2 when the data after them does.
int QuadOverrun(const void* hdr, u32 size)
{
    QuadPackHeader h;
    memcpy(&h, hdr, sizeof h);
    const u64 tables = (2 * (u64(h.numShaders) + h.numRelocs + h.numTexRelocs) + u64(h.numPointers) + 21) * 4;
    if (size < tables)
        return 1;
    return size < tables + h.dataSize ? 2 : 0;
}

} // namespace

void PortData_CheckQuadTables(const void* hdr, u32 size, u32 index)
{
    const int overrun = QuadOverrun(hdr, size);
    if (overrun == 1)
        Port_Fatal("quad pack %u: tables overrun the pack", index);
    if (overrun == 2)
        Port_Fatal("quad pack %u: data overruns the pack", index);
}

bool PortData_QuadTablesFit(const void* hdr, u32 size) { return QuadOverrun(hdr, size) == 0; }

void PortData_QuadPack(u32 format, void* data, u32 size, u32 index)
{
    CheckFormat(format);
    if (format == PACK_RELEASE_GC) {
        PortSwap_QuadPack(data, size, index);
        return;
    }
    if (size < sizeof(QuadPackHeader))
        return;
    u8* q = static_cast<u8*>(data);
    QuadPackHeader h;
    memcpy(&h, q, sizeof h);
    // A quadrant whose tables overrun it is left as read: the loader refuses it with a line.
    if (!h.valid || !PortData_QuadTablesFit(&h, size) || format != PACK_RELEASE_PC)
        return;
    const u64 pointersAt = sizeof h + 8 * (u64(h.numRelocs) + h.numShaders + h.numTexRelocs);
    const u64 blobAt = pointersAt + 4 * u64(h.numPointers) + h.dataSize;
    if (blobAt > size)
        return;
    PC_MarkGeometries(q + blobAt, u32(size - blobAt), reinterpret_cast<DataPackPair*>(q + sizeof h), h.numRelocs,
                      reinterpret_cast<const u32*>(q + pointersAt), h.numPointers);
}
