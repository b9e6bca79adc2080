// qdl.cpp -- the converted-pack cache. While a pack loads from its source
// archive, a record notes every block the pack ends up in and every pointer
// slot in them; at the end the blocks are copied, each pointer becomes an
// offset in one of them plus a fix-up, and the pack is appended to the
// archive's ".qdl" file. A later load finds the pack there and places it:
// one copy per block and one addition per fix-up.
//
// The files are outside input as much as the archives: every row, size and
// fix-up is checked before anything is placed, and each pack's sections carry
// their CRC-32 so that a flipped byte refuses the entry (the pack then loads
// from its source). A file changes only by appending behind a header that
// still describes the old, complete file, or by a new file written beside it
// and renamed over it, so a process that ends mid-write loses nothing.
#include "qdl.h"

#include <SDL3/SDL.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "fileio.h"
#include "port_services.h"

void (*g_qdlWriteWatch)(const char* step);

namespace {

constexpr u32 kRawReadMax = 51199;
constexpr u32 kMaxExtraBlocks = 8;
constexpr u32 kMaxKept = 4;
constexpr s32 kSegExtraFirst = 7;
constexpr u8 kListed = 1, kConverter = 2, kCrossPack = 4;

int s_reading = -1;
int s_writing = -1;
char* s_dir;

bool EnvOn(const char* name)
{
    const char* v = Port_Env(name);
    return v && *v && atoi(v) != 0;
}

void Watch(const char* step)
{
    if (g_qdlWriteWatch)
        g_qdlWriteWatch(step);
}

u64 AlignUp64(u64 v) { return (v + 63) & ~u64(63); }

} // namespace

namespace {

struct CrcTables {
    u32 v[8][256];
};

const CrcTables& Crc32Tables()
{
    static const CrcTables table = [] {
        CrcTables t{};
        for (u32 i = 0; i < 256; i++) {
            u32 c = i;
            for (int k = 0; k < 8; k++)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[0][i] = c;
        }
        for (u32 i = 0; i < 256; i++)
            for (int k = 1; k < 8; k++)
                t.v[k][i] = (t.v[k - 1][i] >> 8) ^ t.v[0][t.v[k - 1][i] & 0xFF];
        return t;
    }();
    return table;
}

// Eight bytes a step (slicing by 8); `crc` and the answer are the running
// register, not inverted.
u32 Crc32Slices(const u8* p, size_t size, u32 crc)
{
    const CrcTables& table = Crc32Tables();
    for (; size >= 8; size -= 8, p += 8) {
        u32 lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        lo ^= crc;
        crc = table.v[7][lo & 0xFF] ^ table.v[6][(lo >> 8) & 0xFF] ^ table.v[5][(lo >> 16) & 0xFF] ^
              table.v[4][lo >> 24] ^ table.v[3][hi & 0xFF] ^ table.v[2][(hi >> 8) & 0xFF] ^
              table.v[1][(hi >> 16) & 0xFF] ^ table.v[0][hi >> 24];
    }
    for (; size; size--, p++)
        crc = table.v[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QDL_CRC_FOLD 1

// Four 16-byte lanes folded 64 bytes a step by carry-less multiplication,
// then into one lane; that lane's 16 bytes and the tail go through the
// tables, which give the same register as the tables over all of it. The
// constants are x^(4*128+32), x^(4*128-32), x^(128+32) and x^(128-32)
// modulo the polynomial, bit-reflected. `size` is at least 64.
#define QDL_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

QDL_FOLD_TARGET inline __m128i Load16(const u8* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The lane `x` carried over the bits the constants `k` stand for, added to `next`.
QDL_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

QDL_FOLD_TARGET u32 Crc32Fold(const u8* p, size_t size, u32 crc)
{
    const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596ll, 0x154442bd4ll);
    const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
    __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x0 = Fold(x0, k1k2, Load16(p));
        x1 = Fold(x1, k1k2, Load16(p + 16));
        x2 = Fold(x2, k1k2, Load16(p + 32));
        x3 = Fold(x3, k1k2, Load16(p + 48));
    }
    __m128i x = Fold(Fold(Fold(x0, k3k4, x1), k3k4, x2), k3k4, x3);
    for (; size >= 16; p += 16, size -= 16)
        x = Fold(x, k3k4, Load16(p));
    alignas(16) u8 lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
    return Crc32Slices(p, size, Crc32Slices(lane, 16, 0));
}

bool HaveFold()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

// The same folding four lanes to a 512-bit register, sixteen lanes in flight:
// four times the speed where the processor multiplies whole registers. The
// lanes fold 256 bytes a step (x^(2048+32), x^(2048-32)), the four registers
// then into one 64 bytes apart (the constants above), its four lanes into
// the last (384, 256 and 128 bits apart), and the rest as above. `size` is
// at least 256.
#define QDL_WIDE_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1")))

QDL_WIDE_TARGET inline __m512i FoldWide(__m512i x, __m512i k, __m512i next)
{
    // 0x96: the three-way exclusive or.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                     0x96);
}

QDL_WIDE_TARGET inline __m128i Carry(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// A 128-bit constant in each lane (high word first, as _mm_set_epi64x).
#define K2(hi, lo) hi, lo, hi, lo, hi, lo, hi, lo

// The masked forms: the plain ones leave a lane undefined, which the compiler
// reports as a read of an uninitialised value.
template <int N> QDL_WIDE_TARGET inline __m128i Lane(__m512i x) { return _mm512_maskz_extracti32x4_epi32(0xF, x, N); }

QDL_WIDE_TARGET u32 Crc32Wide(const u8* p, size_t size, u32 crc)
{
    const __m512i k2048 = _mm512_set_epi64(K2(0x1322d1430ll, 0x11542778all));
    const __m512i k512 = _mm512_set_epi64(K2(0x1c6e41596ll, 0x154442bd4ll));
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_maskz_mov_epi32(1, _mm512_set1_epi32(int(crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    size -= 256;
    for (; size >= 256; p += 256, size -= 256) {
        x0 = FoldWide(x0, k2048, _mm512_loadu_si512(p));
        x1 = FoldWide(x1, k2048, _mm512_loadu_si512(p + 64));
        x2 = FoldWide(x2, k2048, _mm512_loadu_si512(p + 128));
        x3 = FoldWide(x3, k2048, _mm512_loadu_si512(p + 192));
    }
    __m512i x = FoldWide(FoldWide(FoldWide(x0, k512, x1), k512, x2), k512, x3);
    for (; size >= 64; p += 64, size -= 64)
        x = FoldWide(x, k512, _mm512_loadu_si512(p));
    const __m128i k384 = _mm_set_epi64x(0x174359406ll, 0x3db1ecdcll);
    const __m128i k256 = _mm_set_epi64x(0x15a546366ll, 0xf1da05aall);
    const __m128i k128 = _mm_set_epi64x(0x0ccaa009ell, 0x1751997d0ll);
    __m128i lane = _mm_xor_si128(
        _mm_xor_si128(Carry(Lane<0>(x), k384), Carry(Lane<1>(x), k256)),
        _mm_xor_si128(Carry(Lane<2>(x), k128), Lane<3>(x)));
    for (; size >= 16; p += 16, size -= 16)
        lane = _mm_xor_si128(Carry(lane, k128), Load16(p));
    alignas(16) u8 bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), lane);
    return Crc32Slices(p, size, Crc32Slices(bytes, 16, 0));
}

bool HaveWide()
{
    static const bool have = HaveFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
    return have;
}
#endif

} // namespace

// Placing checks every byte it copies: large sections take the folding path
// where the processor has it.
u32 Qdl_Crc32(const void* data, size_t size, u32 crc)
{
    const u8* p = static_cast<const u8*>(data);
#ifdef QDL_CRC_FOLD
    if (size >= 1024 && HaveWide())
        return ~Crc32Wide(p, size, ~crc);
    if (size >= 256 && HaveFold())
        return ~Crc32Fold(p, size, ~crc);
#endif
    return ~Crc32Slices(p, size, ~crc);
}

// ---------------------------------------------------------------------------
// Files and their index

// A segment's bytes as read back for placing. They are read over at once,
// so they are not cleared when made; a file keeps the buffers of the packs
// it placed for the next ones (packs load one at a time), so their pages are
// not made anew for every pack.
// Segment bytes of 2 MB and more are mapped in huge pages and made at once:
// a cache read faulting in fresh pages one by one costs more than the read.
struct QdlSegFree {
    size_t mapped = 0; // bytes mapped, 0 for the heap's
    void operator()(u8* p) const
    {
        if (mapped)
            munmap(p, mapped);
        else
            delete[] p;
    }
};

struct QdlSegBytes {
    std::unique_ptr<u8[], QdlSegFree> data;
    size_t size = 0, cap = 0;
    bool empty() const { return size == 0; }
};

struct QdlFile {
    std::string path;
    std::string source;
    QdlHeader want{};
    SDL_IOStream* io = nullptr; // open only while the file is read from
    std::vector<QdlSection> sections;
    std::vector<QdlTocEntry> toc;
    u32 refs = 1;
    std::vector<QdlSegBytes> spare;
};

namespace {

bool ReadAt(SDL_IOStream* io, u64 at, void* dst, u64 size)
{
    if (!size)
        return true;
    if (SDL_SeekIO(io, s64(at), SDL_IO_SEEK_SET) < 0)
        return false;
    return SDL_ReadIO(io, dst, size_t(size)) == size;
}

bool HasEntry(const std::vector<QdlTocEntry>& toc, u32 srcOffset)
{
    for (const QdlTocEntry& e : toc)
        if (e.srcOffset == srcOffset)
            return true;
    return false;
}

// The header, section table and table of contents of the file open in `io`,
// checked against `want`; false (and both lists empty) when any check fails.
bool LoadIndex(SDL_IOStream* io, const QdlHeader& want, std::vector<QdlSection>* sections,
               std::vector<QdlTocEntry>* toc)
{
    sections->clear();
    toc->clear();
    const s64 fileSize = SDL_GetIOSize(io);
    QdlHeader h;
    if (fileSize < s64(sizeof h) || !ReadAt(io, 0, &h, sizeof h))
        return false;
    if (memcmp(&h, &want, 32) != 0 || h.settings != want.settings || h.reserved[0] != want.reserved[0])
        return false;
    if (h.numSections < 1 || h.numSections > QDL_MAX_SECTIONS)
        return false;
    const u64 tableBytes = u64(h.numSections) * sizeof(QdlSection);
    if (u64(h.sectionTableOffset) + tableBytes > u64(fileSize))
        return false;
    std::vector<QdlSection> rows;
    std::vector<QdlTocEntry> entries;
    try {
        rows.resize(h.numSections);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadAt(io, h.sectionTableOffset, rows.data(), tableBytes) ||
        Qdl_Crc32(rows.data(), size_t(tableBytes)) != h.reserved[1])
        return false;
    for (const QdlSection& s : rows)
        if (s.offset < 64 || s.offset > u64(fileSize) || u64(s.size) > u64(fileSize) - s.offset)
            return false;
    const QdlSection& last = rows.back();
    if (last.kind != QDL_KIND_TOC || last.size % sizeof(QdlTocEntry))
        return false;
    try {
        entries.resize(last.size / sizeof(QdlTocEntry));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!ReadAt(io, last.offset, entries.data(), last.size) || Qdl_Crc32(entries.data(), last.size) != h.reserved[2])
        return false;
    for (const QdlTocEntry& e : entries)
        if (e.packSection >= rows.size() || rows[e.packSection].kind != QDL_KIND_PACK)
            return false;
    *sections = std::move(rows);
    *toc = std::move(entries);
    return true;
}

// The root: Qdl_Use's folder, else ZOLT_QDL_DIR, else the preference folder's "qdl".
const char* Root()
{
    if (!s_dir) {
        const char* env = Port_Env("ZOLT_QDL_DIR");
        if (env && *env) {
            s_dir = SDL_strdup(env);
        } else if (char* pref = Port_PrefPath()) {
            SDL_asprintf(&s_dir, "%sqdl", pref);
            SDL_free(pref);
        } else {
            s_dir = SDL_strdup("qdl");
        }
    }
    return s_dir;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(SDL_tolower(static_cast<unsigned char>(c)));
    return s;
}

// The cache file's path for the archive `name`, or empty when the name is not
// an archive's: its stem only (no folders of the name), so no name reaches
// outside the cache's folder.
std::string CachePath(const char* name, u32 fmt, const char* folder)
{
    while (*name == '/')
        name++;
    const size_t len = strlen(name);
    if (len < 4 || SDL_strcasecmp(name + len - 4, ".qgc") != 0)
        return {};
    const char* stem = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            stem = p + 1;
    const size_t stemLen = size_t(name + len - 4 - stem);
    if (!stemLen || (stemLen <= 2 && std::string(stem, stemLen).find_first_not_of('.') == std::string::npos))
        return {};
    std::string dir;
    bool lowerAll = false;
    if (folder) {
        dir = folder;
    } else if (Port_MixActive()) {
        dir = Port_MixCacheName();
        lowerAll = true;
    } else {
        static const char* const plain[] = {"gc", "pc", "ps2"};
        static const char* const proto[] = {"gc+proto", "pc+proto", "ps2+proto"};
        dir = Port_MixProtoReplace() ? proto[fmt] : plain[fmt];
    }
    std::string rest = dir + "/" + Lower(std::string(stem, stemLen)) + ".qdl";
    if (lowerAll)
        rest = Lower(rest);
    return std::string(Root()) + "/" + rest;
}

QdlFile* NewFile()
{
    return new (std::nothrow) QdlFile;
}

void Release(QdlFile* f)
{
    if (!f || --f->refs)
        return;
    if (f->io)
        SDL_CloseIO(f->io);
    delete f;
}

} // namespace

int Qdl_Reading()
{
    if (s_reading < 0)
        s_reading = EnvOn("ZOLT_QDL") || Port_MixActive() ? 1 : 0;
    return s_reading;
}

int Qdl_Writing()
{
    if (s_writing < 0)
        s_writing = EnvOn("ZOLT_QDL_WRITE") || Port_MixActive() ? 1 : 0;
    return s_writing;
}

void Qdl_SetModes(int reading, int writing)
{
    s_reading = reading ? 1 : 0;
    s_writing = writing ? 1 : 0;
}

void Qdl_Use(const char* dir, int reading, int writing)
{
    SDL_free(s_dir);
    s_dir = dir ? SDL_strdup(dir) : nullptr;
    Qdl_SetModes(reading, writing);
}

int Qdl_EnvSet()
{
    return Port_Env("ZOLT_QDL") || Port_Env("ZOLT_QDL_WRITE") || Port_Env("ZOLT_QDL_DIR") ? 1 : 0;
}

void Qdl_Stamp(u32* version, u32* compiler, u32* settings)
{
    *version = 1;
    *compiler = 1;
    *settings = EnvOn("ZOLT_PS2CULL") ? 1 : 0;
}

QdlFile* Qdl_OpenFile(const char* name, u32 fmt, const char* sourcePath)
{
    return Qdl_OpenFileIn(name, fmt, sourcePath, nullptr);
}

QdlFile* Qdl_OpenFileIn(const char* name, u32 fmt, const char* sourcePath, const char* folder)
{
    const int reading = Qdl_Reading(), writing = Qdl_Writing();
    if ((!reading && !writing) || !name || !sourcePath || fmt > 2)
        return nullptr;
    SDL_PathInfo info;
    if (!SDL_GetPathInfo(sourcePath, &info) || info.type != SDL_PATHTYPE_FILE)
        return nullptr;
    const std::string path = CachePath(name, fmt, folder);
    if (path.empty())
        return nullptr;
    QdlFile* f = NewFile();
    if (!f)
        return nullptr;
    f->path = path;
    f->source = sourcePath;
    QdlHeader& w = f->want;
    memcpy(w.magic, "QDL1", 4);
    w.version = 1;
    w.compiler = 1;
    w.source = fmt;
    if (Port_MixActive()) {
        w.source += 0x100;
        w.reserved[0] = Port_MixStamp();
    }
    w.sourceSize = info.size;
    w.sourceTime = info.modify_time;
    u32 version, compiler;
    Qdl_Stamp(&version, &compiler, &w.settings);

    if (SDL_IOStream* io = SDL_IOFromFile(path.c_str(), "rb")) {
        const bool loaded = LoadIndex(io, w, &f->sections, &f->toc);
        if (reading && loaded) {
            Port_Log("qdl: %s", path.c_str());
            f->io = io;
            return f;
        }
        if (reading)
            Port_Log("qdl: %s is out of date, loading the source", path.c_str());
        SDL_CloseIO(io);
    }
    if (writing)
        return f;
    Release(f);
    return nullptr;
}

QdlFile* Qdl_OpenStream(SDL_IOStream* io, const QdlHeader& want, const char* path)
{
    QdlFile* f = NewFile();
    if (!f) {
        SDL_CloseIO(io);
        return nullptr;
    }
    f->path = path ? path : "";
    f->want = want;
    if (!LoadIndex(io, want, &f->sections, &f->toc)) {
        SDL_CloseIO(io);
        delete f;
        return nullptr;
    }
    f->io = io;
    return f;
}

const char* Qdl_Path(const QdlFile* f) { return f ? f->path.c_str() : nullptr; }

u32 Qdl_NumEntries(const QdlFile* f) { return f ? u32(f->toc.size()) : 0; }
u32 Qdl_EntryOffset(const QdlFile* f, u32 i) { return f && i < f->toc.size() ? f->toc[i].srcOffset : 0; }

void Qdl_CloseFile(QdlFile* f) { Release(f); }

const char* Qdl_SourcePath(QdlFile* f) { return f ? f->source.c_str() : nullptr; }

// ---------------------------------------------------------------------------
// Recording

namespace {

struct RecSeg {
    u8* at = nullptr;
    u32 size = 0;
    std::vector<u8> copy;
    bool hasCopy = false;
    bool live = false;
};

struct RecSlot {
    uintptr_t addr;
    u8 how;
};

struct Rec {
    QdlFile* f = nullptr;
    bool active = false;
    u32 srcOffset = 0, type = 0, id = 0;
    u8 header[QDL_HEADER_MAX]{};
    u32 headerSize = 0;
    RecSeg seg[QDL_SEGMENTS];
    u32 numBlocks = 0;
    std::vector<RecSlot> slots;
    std::vector<QdlFixup> fixups;
    s32 bankSeg = -1;
    u32 bankOff = 0;
    u32 fallback = 0;
    void* soundData = nullptr;
    struct Kept {
        u8* at;
        u32 value;
    } kept[kMaxKept]{};
    u32 numKept = 0;
    const char* failed = nullptr;
};

// Null entries are loads whose record could not be made: they only pop.
thread_local std::vector<Rec*> s_rec;

Rec* Top()
{
    if (s_rec.empty())
        return nullptr;
    Rec* r = s_rec.back();
    return r && r->active ? r : nullptr;
}

void Fail(Rec* r, const char* why)
{
    if (!r->failed)
        r->failed = why;
}

// Copies the segment's block now; false (the record failed) when out of memory.
bool Snapshot(Rec* r, RecSeg& s)
{
    try {
        s.copy.assign(s.at, s.at + s.size);
    } catch (const std::bad_alloc&) {
        Fail(r, "out of memory");
        return false;
    }
    s.hasCopy = true;
    return true;
}

void NoteSlot(Rec* r, uintptr_t addr, u8 how)
{
    if (r->failed)
        return;
    try {
        if (r->slots.capacity() == 0)
            r->slots.reserve(1024);
        r->slots.push_back({addr, how});
    } catch (const std::bad_alloc&) {
        Fail(r, "out of memory");
    }
}

bool Holds(const RecSeg& s, uintptr_t addr, u64 bytes)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(s.at);
    return s.at && addr >= start && u64(addr - start) + bytes <= s.size;
}

// Turns the slot list into offsets in the snapshots and fix-ups: slots in the
// segments `slotSegs`, pointers into `targetSegs` (the end of a block counts
// as inside it), a listed pointer outside them all taken as pointing into
// `fallbackSeg`.
void Resolve(Rec* r, const std::vector<s32>& slotSegs, const std::vector<s32>& targetSegs, s32 fallbackSeg)
{
    std::vector<RecSlot>& slots = r->slots;
    std::sort(slots.begin(), slots.end(), [](const RecSlot& a, const RecSlot& b) { return a.addr < b.addr; });
    size_t n = 0;
    for (size_t i = 0; i < slots.size(); i++) {
        if (n && slots[n - 1].addr == slots[i].addr)
            slots[n - 1].how |= slots[i].how;
        else
            slots[n++] = slots[i];
    }
    slots.resize(n);
    for (const RecSlot& slot : slots) {
        if (r->failed)
            break;
        s32 in = -1;
        for (s32 s : slotSegs)
            if (Holds(r->seg[s], slot.addr, 4)) {
                in = s;
                break;
            }
        if (in < 0) {
            Fail(r, "a pointer slot outside the pack");
            break;
        }
        RecSeg& from = r->seg[in];
        const u32 offset = u32(slot.addr - reinterpret_cast<uintptr_t>(from.at));
        if (slot.how & kCrossPack) {
            if (slot.how != kCrossPack) {
                Fail(r, "a cross-pack relocation is also a pointer slot");
                break;
            }
            memset(from.copy.data() + offset, 0, 4);
            continue;
        }
        u32 v;
        memcpy(&v, reinterpret_cast<const void*>(slot.addr), 4);
        if (!v)
            continue;
        s32 target = -1;
        for (s32 t : targetSegs) {
            const u64 start = Port_PtrToHandle(r->seg[t].at);
            if (r->seg[t].at && start <= v && u64(v) <= start + r->seg[t].size) {
                target = t;
                break;
            }
        }
        if (target < 0) {
            if (!(slot.how & kListed)) {
                Fail(r, "a converter's pointer outside the pack");
                break;
            }
            target = fallbackSeg;
            r->fallback++;
        }
        const u32 stored = v - Port_PtrToHandle(r->seg[target].at);
        memcpy(from.copy.data() + offset, &stored, 4);
        try {
            if (r->fixups.capacity() == 0)
                r->fixups.reserve(1024);
            r->fixups.push_back({offset, u16(in), u16(target)});
        } catch (const std::bad_alloc&) {
            Fail(r, "out of memory");
        }
    }
    slots.clear();
}

// One section's bytes as the writer lays them out.
struct Piece {
    QdlSection row;
    std::vector<u8> bytes;
};

struct FileOut {
    std::string path;
    SDL_IOStream* io = nullptr; // the existing file, opened for update and locked
    int fd = -1;
};

int StreamFd(SDL_IOStream* io)
{
    const SDL_PropertiesID props = SDL_GetIOProperties(io);
    if (FILE* fp = static_cast<FILE*>(SDL_GetPointerProperty(props, SDL_PROP_IOSTREAM_STDIO_FILE_POINTER, nullptr)))
        return fileno(fp);
    return int(SDL_GetNumberProperty(props, SDL_PROP_IOSTREAM_FILE_DESCRIPTOR_NUMBER, -1));
}

bool MakeFolders(const std::string& path)
{
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        const std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteIO(SDL_IOStream* io, u64 at, const void* data, size_t size)
{
    Watch("write");
    return SDL_SeekIO(io, s64(at), SDL_IO_SEEK_SET) >= 0 && SDL_WriteIO(io, data, size) == size;
}

bool SyncIO(SDL_IOStream* io)
{
    Watch("sync");
    return Port_SyncIO(io) != 0;
}

// The record's pack as sections (rows numbered from `firstRow`), then the
// table of contents: `oldToc` followed by this pack.
void LayOut(Rec* r, u32 firstRow, const std::vector<QdlTocEntry>& oldToc, std::vector<Piece>* out)
{
    const u32 packIndex = u32(oldToc.size());
    QdlPackInfo info{};
    info.type = r->type;
    info.id = r->id;
    info.srcOffset = r->srcOffset;
    info.headerSize = r->headerSize;
    memcpy(info.header, r->header, r->headerSize);
    info.bankSeg = r->bankSeg;
    info.bankOff = r->bankOff;
    info.numFixups = u32(r->fixups.size());
    auto add = [&](u32 kind, u32 seg, std::vector<u8> bytes) {
        Piece p{};
        p.row.kind = kind;
        p.row.pack = packIndex;
        p.row.size = u32(bytes.size());
        p.row.rawSize = p.row.size;
        p.row.align = 64;
        p.row.seg = seg;
        p.bytes = std::move(bytes);
        out->push_back(std::move(p));
        return firstRow + u32(out->size() - 1);
    };
    for (u32 s = 0; s < QDL_SEGMENTS; s++) {
        RecSeg& seg = r->seg[s];
        if (!seg.hasCopy || seg.copy.empty())
            continue;
        info.seg[s].size = u32(seg.copy.size());
        info.seg[s].role = seg.at && seg.at == r->soundData ? 0 : 1;
        info.seg[s].section = add(QDL_KIND_SEGMENT, s, std::move(seg.copy));
    }
    std::vector<u8> fix(r->fixups.size() * sizeof(QdlFixup));
    if (!fix.empty())
        memcpy(fix.data(), r->fixups.data(), fix.size());
    info.fixupSection = add(QDL_KIND_FIXUPS, 0, std::move(fix));
    std::vector<u8> infoBytes(sizeof info);
    memcpy(infoBytes.data(), &info, sizeof info);
    const u32 packRow = add(QDL_KIND_PACK, 0, std::move(infoBytes));
    std::vector<u8> checks;
    for (const Piece& p : *out) {
        const u32 pair[2] = {u32(firstRow + (&p - out->data())), Qdl_Crc32(p.bytes.data(), p.bytes.size())};
        checks.insert(checks.end(), reinterpret_cast<const u8*>(pair), reinterpret_cast<const u8*>(pair) + 8);
    }
    add(QDL_KIND_CHECKS, 0, std::move(checks));
    std::vector<QdlTocEntry> toc = oldToc;
    toc.push_back({r->type, r->id, r->srcOffset, packRow});
    std::vector<u8> tocBytes(toc.size() * sizeof(QdlTocEntry));
    memcpy(tocBytes.data(), toc.data(), tocBytes.size());
    Piece& t = out->at(add(QDL_KIND_TOC, 0, std::move(tocBytes)) - firstRow);
    t.row.pack = 0xFFFFFFFF;
}

// The file as it stands, opened for update and locked (`*io`), with its rows
// and contents when they read back (`*append`). False when there is nothing
// to write: another process holds the file, or it has the pack already (then
// the record's file takes the index read).
bool OpenExisting(Rec* r, SDL_IOStream** io, std::vector<QdlSection>* oldRows, std::vector<QdlTocEntry>* oldToc,
                  bool* append)
{
    QdlFile* f = r->f;
    *io = SDL_IOFromFile(f->path.c_str(), "r+b");
    if (!*io)
        return true;
    const int fd = StreamFd(*io);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Another process is writing this file: it records the packs.
        SDL_CloseIO(*io);
        return false;
    }
    if (LoadIndex(*io, f->want, oldRows, oldToc)) {
        if (HasEntry(*oldToc, r->srcOffset)) {
            f->sections = std::move(*oldRows);
            f->toc = std::move(*oldToc);
            SDL_CloseIO(*io);
            return false;
        }
        oldRows->pop_back(); // the old table of contents; its bytes stay
        *append = true;
    } else {
        oldRows->clear();
        oldToc->clear();
    }
    return true;
}

// Where the new sections and the section table go: each piece's offset from
// `first` (64-byte aligned), the rows of the whole file, and the header that
// names them. False when the table would not fit the format.
struct Placement {
    u64 first = 64, tableAt = 0, tableBytes = 0;
    std::vector<QdlSection> rows;
    QdlHeader h{};
};

bool PlacePieces(QdlFile* f, SDL_IOStream* io, bool append, const std::vector<QdlSection>& oldRows,
                 std::vector<Piece>* pieces, Placement* out)
{
    u64 at = 64;
    if (append) {
        const s64 size = SDL_GetIOSize(io);
        at = size < 64 ? 64 : AlignUp64(u64(size));
    }
    out->first = at;
    out->rows = oldRows;
    for (Piece& p : *pieces) {
        p.row.offset = at;
        at = AlignUp64(at + p.bytes.size());
        out->rows.push_back(p.row);
    }
    out->tableAt = at;
    out->tableBytes = u64(out->rows.size()) * sizeof(QdlSection);
    if (out->rows.size() > QDL_MAX_SECTIONS || out->tableAt + out->tableBytes > 0xFFFFFFFEu)
        return false;
    const Piece& tocPiece = pieces->back();
    out->h = f->want;
    out->h.numSections = u32(out->rows.size());
    out->h.sectionTableOffset = u32(out->tableAt);
    out->h.reserved[1] = Qdl_Crc32(out->rows.data(), size_t(out->tableBytes));
    out->h.reserved[2] = Qdl_Crc32(tocPiece.bytes.data(), tocPiece.bytes.size());
    return true;
}

// Sections and table in one buffer from `first` (the gaps zeroed);
// std::bad_alloc when there is no memory for it.
std::vector<u8> BodyOf(const std::vector<Piece>& pieces, const Placement& at)
{
    std::vector<u8> body(size_t(at.tableAt + at.tableBytes - at.first), 0);
    for (const Piece& p : pieces)
        if (!p.bytes.empty())
            memcpy(body.data() + (p.row.offset - at.first), p.bytes.data(), p.bytes.size());
    memcpy(body.data() + (at.tableAt - at.first), at.rows.data(), size_t(at.tableBytes));
    return body;
}

// Appends in place: the sections and table, synced, before the header that
// names them, synced. Closes `io` (dropping the lock).
bool WriteAppended(SDL_IOStream* io, const std::vector<u8>& body, const Placement& at)
{
    const size_t sectionBytes = size_t(at.tableAt - at.first);
    const bool ok = WriteIO(io, at.first, body.data(), sectionBytes) &&
                    WriteIO(io, at.tableAt, body.data() + sectionBytes, size_t(at.tableBytes)) && SyncIO(io) &&
                    WriteIO(io, 0, &at.h, sizeof at.h) && SyncIO(io);
    SDL_CloseIO(io);
    return ok;
}

// Writes the whole file beside the old one, synced, and puts it in its
// place. Closes `io` when there was one (the replaced file's lock).
bool WriteAnew(QdlFile* f, SDL_IOStream* io, const std::vector<u8>& body, const Placement& at)
{
    const char* path = f->path.c_str();
    std::vector<u8> whole(64, 0);
    memcpy(whole.data(), &at.h, sizeof at.h);
    whole.insert(whole.end(), body.begin(), body.end());
    const std::string tmp = f->path + ".tmp";
    Watch("write");
    bool ok = Port_WriteFileSynced(tmp.c_str(), whole.data(), whole.size()) != 0;
    if (ok) {
        Watch("rename");
        ok = Port_ReplaceFile(tmp.c_str(), path) != 0;
        if (!ok)
            remove(tmp.c_str());
    }
    if (!ok)
        Port_Log("qdl: can't write %s: %s", path, SDL_GetError());
    if (io)
        SDL_CloseIO(io);
    return ok;
}

// The file written: the record's file reads its new index from now on.
void AdoptWritten(Rec* r, bool append, Placement* at, const Piece& tocPiece)
{
    QdlFile* f = r->f;
    const char* path = f->path.c_str();
    if (r->fallback)
        Port_Log("qdl: pack at 0x%x of %s: %u listed pointers outside the pack, relocated as listed", r->srcOffset,
                 path, r->fallback);
    f->sections = std::move(at->rows);
    std::vector<QdlTocEntry> toc(tocPiece.bytes.size() / sizeof(QdlTocEntry));
    memcpy(toc.data(), tocPiece.bytes.data(), tocPiece.bytes.size());
    f->toc = std::move(toc);
    if (!append && f->io) {
        // The stream read the file just replaced.
        SDL_CloseIO(f->io);
        f->io = nullptr;
    }
    if (Qdl_Reading() && !f->io)
        f->io = SDL_IOFromFile(path, "rb");
}

// Appends the record's pack to its file, or writes the file anew.
void WritePack(Rec* r)
{
    QdlFile* f = r->f;
    const char* path = f->path.c_str();
    if (!MakeFolders(f->path)) {
        Port_Log("qdl: can't write %s: %s", path, strerror(errno));
        return;
    }
    std::vector<QdlSection> oldRows;
    std::vector<QdlTocEntry> oldToc;
    bool append = false;
    SDL_IOStream* io = nullptr;
    if (!OpenExisting(r, &io, &oldRows, &oldToc, &append))
        return;
    std::vector<Piece> pieces;
    try {
        LayOut(r, u32(oldRows.size()), oldToc, &pieces);
    } catch (const std::bad_alloc&) {
        Port_Log("qdl: pack at 0x%x of %s not cached: out of memory", r->srcOffset, path);
        if (io)
            SDL_CloseIO(io);
        return;
    }
    Placement at;
    std::vector<u8> body;
    bool placed = PlacePieces(f, io, append, oldRows, &pieces, &at);
    if (placed) {
        try {
            body = BodyOf(pieces, at);
        } catch (const std::bad_alloc&) {
            placed = false;
        }
    }
    if (!placed) {
        Port_Log("qdl: writing %s failed", path);
        if (io)
            SDL_CloseIO(io);
        return;
    }
    if (append) {
        if (!WriteAppended(io, body, at)) {
            Port_Log("qdl: writing %s failed", path);
            return;
        }
    } else if (!WriteAnew(f, io, body, at)) {
        return;
    }
    AdoptWritten(r, append, &at, pieces.back());
}

void Pop()
{
    if (s_rec.empty())
        return;
    Rec* r = s_rec.back();
    s_rec.pop_back();
    if (r)
        Release(r->f);
    delete r;
}

} // namespace

void Qdl_BeginPack(QdlFile* f, u32 srcOffset, u32 type, u32 id)
{
    Rec* r = new (std::nothrow) Rec;
    try {
        s_rec.push_back(r);
    } catch (const std::bad_alloc&) {
        Port_Fatal("qdl: out of memory");
    }
    if (!r) {
        if (f && Qdl_Writing())
            Port_Log("qdl: pack at 0x%x of %s not cached: out of memory", srcOffset, f->path.c_str());
        return;
    }
    r->f = f;
    if (f)
        f->refs++;
    r->srcOffset = srcOffset;
    r->type = type;
    r->id = id;
    r->active = Qdl_Writing() && f && !HasEntry(f->toc, srcOffset);
}

void Qdl_PackHeader(const void* header, u32 size)
{
    Rec* r = Top();
    if (!r)
        return;
    if (size > QDL_HEADER_MAX) {
        Fail(r, "pack header too big");
        return;
    }
    memcpy(r->header, header, size);
    r->headerSize = size;
}

void Qdl_RawRead(u32 seg, const void* bytes, u32 size)
{
    Rec* r = Top();
    if (!r || r->failed || seg < 4 || seg > 6 || size < 1 || size > kRawReadMax + 31 || !Qdl_Writing())
        return;
    RecSeg& s = r->seg[seg];
    try {
        s.copy.assign(static_cast<const u8*>(bytes), static_cast<const u8*>(bytes) + size);
    } catch (const std::bad_alloc&) {
        Fail(r, "out of memory");
        return;
    }
    s.hasCopy = true;
    s.size = size;
}

void Qdl_NoteBlock(s32 seg, void* block, u32 size)
{
    Rec* r = Top();
    if (!r || !block || r->failed)
        return;
    if (seg == kSegExtraFirst) {
        if (r->numBlocks == kMaxExtraBlocks) {
            Fail(r, "too many blocks");
            return;
        }
        seg = kSegExtraFirst + s32(r->numBlocks++);
    } else if (seg != 2 && seg != 3) {
        return;
    }
    RecSeg& s = r->seg[seg];
    if (s.at || s.hasCopy) {
        Fail(r, "a segment allocated twice");
        return;
    }
    if (Port_PtrToHandle(block) % 32) {
        Fail(r, "a block not 32-byte aligned");
        return;
    }
    s.at = static_cast<u8*>(block);
    s.size = size;
    s.live = true;
}

void Qdl_NoteSlot(void* slot)
{
    if (Rec* r = Top())
        NoteSlot(r, reinterpret_cast<uintptr_t>(slot), kConverter);
}

void Qdl_BlockDone(void* block)
{
    Rec* r = Top();
    if (!r || !block)
        return;
    for (RecSeg& s : r->seg)
        if (s.live && s.at == block) {
            if (!r->failed)
                Snapshot(r, s);
            s.live = false;
        }
}

void Qdl_KeepValue(void* slot)
{
    Rec* r = Top();
    if (!r || !slot)
        return;
    if (r->numKept == kMaxKept) {
        Fail(r, "too many kept values");
        return;
    }
    Rec::Kept& k = r->kept[r->numKept++];
    k.at = static_cast<u8*>(slot);
    memcpy(&k.value, slot, 4);
}

void Qdl_Sound(void* start, u32 size, const u32* pointers, u32 numPointers, void* soundBase, void* songBank)
{
    Rec* r = Top();
    if (!r || r->failed)
        return;
    RecSeg& s = r->seg[1];
    if (s.at || s.hasCopy) {
        Fail(r, "a segment allocated twice");
        return;
    }
    s.at = static_cast<u8*>(start);
    s.size = size;
    if (!Snapshot(r, s))
        return;
    s.live = true;
    const uintptr_t base = reinterpret_cast<uintptr_t>(soundBase);
    for (u32 i = 0; i < numPointers; i++) {
        u32 e;
        memcpy(&e, pointers + i, 4);
        NoteSlot(r, base + e, kListed);
    }
    std::vector<s32> targets = {1};
    if (r->seg[3].at)
        targets.push_back(3);
    Resolve(r, {1}, targets, 1);
    s.live = false; // the main part is read over it
    if (songBank && !r->failed) {
        const uintptr_t b = reinterpret_cast<uintptr_t>(songBank);
        for (s32 seg : {1, 2})
            if (Holds(r->seg[seg], b, 0)) {
                r->bankSeg = seg;
                r->bankOff = u32(b - reinterpret_cast<uintptr_t>(r->seg[seg].at));
                break;
            }
        if (r->bankSeg < 0)
            Fail(r, "the song bank is outside the pack");
    }
}

void Qdl_EndPack(void* soundData, void* main, u32 size, void* base, const u32* pointers, u32 numPointers,
                 const void* refs, u32 numRefs)
{
    Rec* r = Top();
    if (!r) {
        Pop();
        return;
    }
    if (!r->failed) {
        RecSeg& m = r->seg[0];
        if (m.at || m.hasCopy) {
            Fail(r, "a segment allocated twice");
        } else {
            m.at = static_cast<u8*>(main);
            m.size = size;
            m.live = true;
        }
    }
    std::vector<s32> segs;
    for (s32 s : {0, 2, 3, 7, 8, 9, 10, 11, 12, 13, 14})
        if (!r->failed && r->seg[s].live) {
            if (Snapshot(r, r->seg[s]) && (s == 0 || s >= kSegExtraFirst))
                segs.push_back(s);
        }
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    for (u32 i = 0; i < numPointers && !r->failed; i++) {
        u32 e;
        memcpy(&e, pointers + i, 4);
        NoteSlot(r, b + e, kListed);
    }
    for (u32 i = 0; i < numRefs && !r->failed; i++) {
        u32 pair[2];
        memcpy(pair, static_cast<const u8*>(refs) + 8 * size_t(i), 8);
        NoteSlot(r, b + pair[0], pair[1] < 0x10000 ? kListed : kCrossPack);
    }
    if (!r->failed)
        Resolve(r, segs, segs, 0);
    for (u32 i = 0; i < r->numKept && !r->failed; i++) {
        const uintptr_t at = reinterpret_cast<uintptr_t>(r->kept[i].at);
        bool placed = false;
        for (RecSeg& s : r->seg)
            if (s.hasCopy && Holds(s, at, 4)) {
                memcpy(s.copy.data() + (at - reinterpret_cast<uintptr_t>(s.at)), &r->kept[i].value, 4);
                placed = true;
                break;
            }
        if (!placed)
            Fail(r, "a kept value outside the pack");
    }
    r->soundData = soundData;
    if (r->failed)
        Port_Log("qdl: pack at 0x%x of %s not cached: %s", r->srcOffset, r->f->path.c_str(), r->failed);
    else
        WritePack(r);
    Pop();
}

void Qdl_AbortPack() { Pop(); }

// ---------------------------------------------------------------------------
// Reading back

struct QdlPack {
    QdlFile* f;
    QdlPackInfo info;
    // Read over at once, so not cleared when made.
    std::unique_ptr<QdlFixup[]> fixups;
    u32 numFixups;
    // The fix-ups from segment s into segment t are applied once both are
    // placed, all at the same moment: done[s][t] says they have been.
    bool done[QDL_SEGMENTS][QDL_SEGMENTS];
    u8* placed[QDL_SEGMENTS];
    QdlSegBytes bytes[QDL_SEGMENTS];
};

namespace {

std::unique_ptr<u8[], QdlSegFree> NewSegBytes(size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr size_t kHuge = size_t(2) << 20;
    if (size >= kHuge) {
        const size_t mapped = (size + kHuge - 1) & ~(kHuge - 1);
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        // Advice only: without it the pages still come, one by one.
        madvise(p, mapped, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
        madvise(p, mapped, MADV_POPULATE_WRITE);
#endif
        return std::unique_ptr<u8[], QdlSegFree>(static_cast<u8*>(p), QdlSegFree{mapped});
    }
#endif
    return std::unique_ptr<u8[], QdlSegFree>(new u8[size]);
}

// `size` bytes, in the smallest of the file's spare buffers that holds them,
// else new (std::bad_alloc when there is no memory).
QdlSegBytes SegBytes(QdlFile* f, size_t size)
{
    size_t best = f->spare.size();
    for (size_t i = 0; i < f->spare.size(); i++)
        if (f->spare[i].cap >= size && (best == f->spare.size() || f->spare[i].cap < f->spare[best].cap))
            best = i;
    QdlSegBytes b;
    if (best < f->spare.size()) {
        b = std::move(f->spare[best]);
        f->spare.erase(f->spare.begin() + ptrdiff_t(best));
    } else {
        b.data = NewSegBytes(size);
        b.cap = size;
    }
    b.size = size;
    return b;
}

// Reads `size` bytes at `at` into `dst` a piece at a time, each piece summed
// while it is still in the processor's cache: the sum then costs little
// beside the read. `crc` gets the CRC-32 of the whole.
bool ReadSummed(SDL_IOStream* io, u64 at, u8* dst, u64 size, u32* crc)
{
    constexpr u64 kPiece = 256u << 10;
    *crc = 0;
    if (!size)
        return true;
    if (SDL_SeekIO(io, s64(at), SDL_IO_SEEK_SET) < 0)
        return false;
    for (u64 done = 0, n; done < size; done += n) {
        n = std::min(kPiece, size - done);
        if (SDL_ReadIO(io, dst + done, size_t(n)) != n)
            return false;
        *crc = Qdl_Crc32(dst + done, size_t(n), *crc);
    }
    return true;
}

// The pack's sections, read and checked; false when anything disagrees.
bool ReadPack(QdlFile* f, const QdlTocEntry& e, QdlPack* p)
{
    const std::vector<QdlSection>& rows = f->sections;
    const QdlSection& infoRow = rows[e.packSection];
    if (infoRow.kind != QDL_KIND_PACK || infoRow.size != sizeof(QdlPackInfo))
        return false;
    if (!ReadAt(f->io, infoRow.offset, &p->info, sizeof p->info))
        return false;
    // The checks row follows the pack info; each of the pack's sections must match its CRC.
    const u32 checksRow = e.packSection + 1;
    if (checksRow >= rows.size() || rows[checksRow].kind != QDL_KIND_CHECKS || rows[checksRow].size % 8)
        return false;
    std::vector<u32> checks(rows[checksRow].size / 4);
    if (!ReadAt(f->io, rows[checksRow].offset, checks.data(), rows[checksRow].size))
        return false;
    auto crcOf = [&](u32 row, u32 crc) {
        for (size_t i = 0; i + 1 < checks.size(); i += 2)
            if (checks[i] == row)
                return checks[i + 1] == crc;
        return false;
    };
    if (!crcOf(e.packSection, Qdl_Crc32(&p->info, sizeof p->info)))
        return false;
    const QdlPackInfo& info = p->info;
    if (info.fixupSection >= rows.size() || info.headerSize > QDL_HEADER_MAX)
        return false;
    for (u32 s = 0; s < QDL_SEGMENTS; s++) {
        const QdlSegInfo& si = info.seg[s];
        if (!si.size)
            continue;
        if (si.section >= rows.size() || rows[si.section].kind != QDL_KIND_SEGMENT || rows[si.section].size != si.size)
            return false;
        p->bytes[s] = SegBytes(f, si.size);
        u32 crc;
        if (!ReadSummed(f->io, rows[si.section].offset, p->bytes[s].data.get(), si.size, &crc) ||
            !crcOf(si.section, crc))
            return false;
    }
    if (info.bankSeg != -1 && (info.bankSeg < 0 || info.bankSeg > 14 || info.bankOff > info.seg[info.bankSeg].size))
        return false;
    const QdlSection& fixRow = rows[info.fixupSection];
    if (fixRow.kind != QDL_KIND_FIXUPS || u64(fixRow.size) != u64(info.numFixups) * sizeof(QdlFixup))
        return false;
    p->fixups.reset(new QdlFixup[info.numFixups]);
    p->numFixups = info.numFixups;
    u32 crc;
    if (!ReadSummed(f->io, fixRow.offset, reinterpret_cast<u8*>(p->fixups.get()), fixRow.size, &crc) ||
        !crcOf(info.fixupSection, crc))
        return false;
    const u8* bytes[QDL_SEGMENTS];
    u64 size[QDL_SEGMENTS];
    for (u32 s = 0; s < QDL_SEGMENTS; s++) {
        bytes[s] = p->bytes[s].data.get();
        size[s] = info.seg[s].size;
    }
    const QdlFixup* fix = p->fixups.get();
    for (u32 i = 0; i < p->numFixups; i++) {
        const QdlFixup x = fix[i];
        if (x.slotSeg > 14 || x.target > 14 || u64(x.slot) + 4 > size[x.slotSeg])
            return false;
        u32 v;
        memcpy(&v, bytes[x.slotSeg] + x.slot, 4);
        if (v > size[x.target])
            return false;
    }
    return true;
}

} // namespace

QdlPack* Qdl_FindPack(QdlFile* f, u32 srcOffset)
{
    if (!f || !f->io || f->toc.empty())
        return nullptr;
    const QdlTocEntry* e = nullptr;
    for (const QdlTocEntry& t : f->toc)
        if (t.srcOffset == srcOffset) {
            e = &t;
            break;
        }
    if (!e)
        return nullptr;
    QdlPack* p = new (std::nothrow) QdlPack{};
    bool ok = false;
    if (p) {
        try {
            ok = ReadPack(f, *e, p);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) {
        Port_Log("qdl: pack at 0x%x of %s is damaged, loading the source", srcOffset, f->path.c_str());
        delete p;
        return nullptr;
    }
    p->f = f;
    f->refs++;
    return p;
}

u32 Qdl_HeaderSize(QdlPack* p) { return p ? p->info.headerSize : 0; }

void Qdl_Header(QdlPack* p, void* header, u32 size)
{
    if (p->info.headerSize != size)
        Port_Fatal("qdl: %s holds a pack header of %u bytes, not %u", p->f->path.c_str(), p->info.headerSize, size);
    memcpy(header, p->info.header, size);
}

u32 Qdl_SegSize(QdlPack* p, s32 seg) { return p && seg >= 0 && seg < s32(QDL_SEGMENTS) ? p->info.seg[seg].size : 0; }

u32 Qdl_BlockRole(QdlPack* p, s32 seg) { return p && seg >= 0 && seg < s32(QDL_SEGMENTS) ? p->info.seg[seg].role : 0; }

s32 Qdl_BankRef(QdlPack* p, u32* off)
{
    *off = p->info.bankOff;
    return p->info.bankSeg;
}

void Qdl_ReadSeg(QdlPack* p, s32 seg, void* dst, u32 from, u32 size)
{
    if (!size)
        return;
    if (seg < 0 || seg >= s32(QDL_SEGMENTS) || p->bytes[seg].empty() || u64(from) + size > p->bytes[seg].size)
        Port_Fatal("qdl: can't read segment %d of the pack at 0x%x in %s", seg, p->info.srcOffset, p->f->path.c_str());
    memcpy(dst, p->bytes[seg].data.get() + from, size);
}

void Qdl_PlaceSeg(QdlPack* p, s32 seg, void* at)
{
    if (seg < 0 || seg >= s32(QDL_SEGMENTS))
        return;
    p->placed[seg] = static_cast<u8*>(at);
    if (!at)
        return;
    // The segment pairs this placing completes; most calls complete none.
    bool now[QDL_SEGMENTS][QDL_SEGMENTS] = {};
    bool any = false;
    const u32 s = u32(seg);
    for (u32 other = 0; other < QDL_SEGMENTS; other++) {
        if (!p->placed[other])
            continue;
        now[s][other] = !p->done[s][other];
        now[other][s] = !p->done[other][s];
        any = any || now[s][other] || now[other][s];
    }
    if (!any)
        return;
    // Kept in locals, which the stores into the blocks cannot change.
    u8* base[QDL_SEGMENTS];
    u32 handle[QDL_SEGMENTS];
    for (u32 i = 0; i < QDL_SEGMENTS; i++) {
        base[i] = p->placed[i];
        handle[i] = Port_PtrToHandle(base[i]);
    }
    const QdlFixup* fix = p->fixups.get();
    for (u32 i = 0; i < p->numFixups; i++) {
        const QdlFixup x = fix[i];
        if (!now[x.slotSeg][x.target])
            continue;
        u8* slot = base[x.slotSeg] + x.slot;
        u32 v;
        memcpy(&v, slot, 4);
        v += handle[x.target];
        memcpy(slot, &v, 4);
    }
    for (u32 a = 0; a < QDL_SEGMENTS; a++)
        for (u32 b = 0; b < QDL_SEGMENTS; b++)
            p->done[a][b] = p->done[a][b] || now[a][b];
}

void Qdl_RefusePack(QdlPack* p)
{
    if (!p)
        return;
    Port_Log("qdl: pack at 0x%x of %s is damaged, loading the source", p->info.srcOffset, p->f->path.c_str());
    Qdl_FreePack(p);
}

void Qdl_FreePack(QdlPack* p)
{
    if (!p)
        return;
    for (QdlSegBytes& b : p->bytes)
        if (b.data && p->f->spare.size() < QDL_SEGMENTS)
            p->f->spare.push_back(std::move(b));
    Release(p->f);
    delete p;
}
