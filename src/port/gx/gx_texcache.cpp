// gx_texcache.cpp -- texture objects to renderer textures: one upload per
// distinct image, shared between byte-identical images, compressed blocks
// kept when the GPU draws them exactly, a memory budget, and the EFB copy.
#include "gx_tex_internal.h"

#include "gfx_config.h"
#include "sdk_os.h"

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace gxtex;

namespace {

// Turns a texture object into a renderer texture and sampler settings. GX_TexGet describes the
// object, looks it up in an open-addressed table, and on a miss replaces the least recently used
// entry, then shares an upload with equal content or makes a new one. Entries point to
// reference-counted texture records, and the table, records, image range and statistics have to
// change together, which RemoveEntry takes care of. A hit checks at most the first 256 bytes of an
// image, so code that changes or frees image memory has to call GX_TexInvalidate.
constexpr u32 kEntries = 1024;
// Twice the entry count, so the table is at most half full and a probe soon meets an empty slot.
// It must stay a power of two because slots wrap with a mask.
constexpr u32 kSlots = 2048;
constexpr u32 kMaxSide = 2048;

// One renderer texture, shared by refs entries; refs of 0 marks a free record. bytes is what the
// renderer holds, rgba what the same levels would take as RGBA8.
struct TexData {
    u64 content;
    void* tex;
    u32 refs;
    u32 bytes;
    u32 rgba;
    u8 gxr;
};

// One image as a texture object describes it. A null data marks a free entry, whose lastUse of 0
// makes it the first to be reused.
struct TexEntry {
    u32 image;
    u32 key;
    u32 hash;
    TexData* data;
    u64 lastUse; // use order: 32 bits wrap within hours of play and evict the newest
};

TexEntry s_cache[kEntries];
TexData s_data[kEntries];
u16 s_hashIdx[kSlots]; // 1-based entry index, 0 empty
// Range of image handles in the cache, empty while low is above high. Evictions do not shrink it,
// so it may be too wide but never too narrow.
u32 s_imgLo = ~0u, s_imgHi = 0;
u64 s_useClock = 0;
GXTexStats s_stats;
std::vector<u8> s_scratch;

// The latest frame copy. An image of 0 matches no texture object, since Describe refuses a null
// image, while tex can stay for the next copy.
struct CopyTex {
    u32 image;
    void* tex;
    int w, h;
} s_copy;

struct Switches {
    bool loaded;
    bool share;
    bool forceDecode;
    bool cmprClose;
    u64 budget;
} s_env;

const Switches& Env()
{
    if (!s_env.loaded) {
        const char* share = Port_Env("ZOLT_TEX_SHARE");
        // Sharing is on when the variable is unset, empty or starts with 1; any other text turns
        // it off.
        s_env.share = !share || !*share || share[0] == '1';
        const char* decode = Port_Env("ZOLT_TEX_DECODE");
        s_env.forceDecode = decode && decode[0] == '1';
        const char* cmpr = Port_Env("ZOLT_TEX_CMPR");
        s_env.cmprClose = cmpr && std::strcmp(cmpr, "close") == 0;
        const char* budget = Port_Env("ZOLT_TEX_BUDGET");
        long mb = budget ? std::strtol(budget, nullptr, 10) : 0;
        // The budget is in MiB. Missing, unreadable or below 1 means 512, which is 536,870,912
        // bytes.
        s_env.budget = static_cast<u64>(mb >= 1 ? mb : 512) << 20;
        s_env.loaded = true;
    }
    return s_env;
}

// ---------------------------------------------------------------------------
// The texture object's words and the sampler.

struct Desc {
    // The object's fields unpacked. mod is borrowed from the modifier list and is not freed here.
    u32 image;
    u32 w, h;
    u32 fmt;
    u32 levels;
    bool squared;
    const GXTexMod* mod;
};

inline const u32* Words(const GXTexObj* obj)
{
    static_assert(sizeof(GXTexObj) == 32, "a texture object is eight words");
    return reinterpret_cast<const u32*>(obj);
}

u32 Levels(const u32* w)
{
    if (!w[4])
        return 1;
    f32 lod;
    std::memcpy(&lod, &w[6], 4);
    // Drops the fraction of the largest level number and adds one: 3.7 gives 4 levels. The range
    // allows at most 12, a full chain for 2,048 pixels, and NaN fails it and gives 1.
    return lod > -1.0f && lod < 12.0f ? static_cast<u32>(static_cast<int>(lod)) + 1 : 1;
}

void Sampler(const u32* w, u32 levels, GXSampler* s)
{
    const u32 min = (w[5] >> 8) & 0xFF, mag = w[5] & 0xFF;
    if (levels <= 1) {
        s->mip = 0;
        s->minLinear = min != 0;
        s->magLinear = mag != 0;
    } else if (!w[5]) {
        // A mipmapped object whose filter word is zero gets linear filtering throughout instead of
        // the point sampling that zero means elsewhere.
        s->minLinear = s->magLinear = 1;
        s->mip = 2;
    } else {
        s->magLinear = mag != 0;
        // The mask ignores bit 1, so filters 0 and 2 both take this branch.
        if ((min & 0xFD) == 0) {
            s->minLinear = 0;
            s->mip = 1;
        } else {
            s->minLinear = 1;
            s->mip = 2;
        }
    }
    const u32 ws = (w[3] >> 8) & 0xFF, wt = w[3] & 0xFF;
    s->wrapS = static_cast<u8>(ws < 3 ? ws : 0);
    s->wrapT = static_cast<u8>(wt < 3 ? wt : 0);
}

// Fails on a null image or a side outside 1 to 2,048, leaving the later fields unset. Width is the
// high half of its word: 0x01000080 is 256 x 128.
bool Describe(const GXTexObj* obj, Desc* d)
{
    const u32* w = Words(obj);
    d->image = w[0];
    d->w = w[1] >> 16;
    d->h = w[1] & 0xFFFF;
    d->fmt = w[2];
    if (!d->image || d->w < 1 || d->w > kMaxSide || d->h < 1 || d->h > kMaxSide)
        return false;
    d->levels = Levels(w);
    d->squared = GX_PortIsPCFormat(d->fmt) && Port_PCTexturesLookGC();
    d->mod = GX_TexModFind(d->image);
    return true;
}

// Stops at one pixel, so level 5 of 64 x 16 is 2 x 1.
inline u32 LevelSide(u32 side, u32 level) { return std::max(1u, side >> level); }

// ---------------------------------------------------------------------------
// Hash table over the entries.

inline u32 SlotOf(u32 key, u32 image, u32 hash)
{
    u32 slot = key * 0x85EBCA77u ^ image * 0x9E3779B1u ^ hash * 0x165667B1u;
    // Brings high bits down, since the mask keeps just the low eleven.
    slot ^= slot >> 15;
    return slot & (kSlots - 1);
}

// Takes the first free slot from the entry's home slot on. The entry must already be filled in,
// because its key, image and hash decide where it goes.
void HashInsert(u32 index)
{
    const TexEntry& e = s_cache[index];
    u32 slot = SlotOf(e.key, e.image, e.hash);
    for (u32 probes = 1; s_hashIdx[slot] && probes < kSlots; probes++)
        slot = (slot + 1) & (kSlots - 1);
    s_hashIdx[slot] = static_cast<u16>(index + 1);
}

// Finds the slot by the entry's own fields, so call it before they are cleared.
void HashRemove(u32 index)
{
    const TexEntry& e = s_cache[index];
    u32 slot = SlotOf(e.key, e.image, e.hash);
    for (u32 probes = 0; s_hashIdx[slot] != index + 1; probes++) {
        if (!s_hashIdx[slot] || probes == kSlots)
            return;
        slot = (slot + 1) & (kSlots - 1);
    }
    s_hashIdx[slot] = 0;
    // Entries after the hole may have probed past it: place them again.
    for (u32 next = (slot + 1) & (kSlots - 1); s_hashIdx[next]; next = (next + 1) & (kSlots - 1)) {
        // The slot is emptied first, so the entry can return to it if no earlier place is free.
        // Without this, the hole would end a lookup before it reached entries behind it.
        const u32 moved = s_hashIdx[next] - 1u;
        s_hashIdx[next] = 0;
        HashInsert(moved);
    }
}

void Release(TexData* d)
{
    // Counted once per entry, while bytes is counted once per texture. Three entries sharing one
    // 256 x 256 RGBA8 level count 786,432 here and 262,144 there.
    s_stats.rgbaBytes -= d->rgba;
    if (--d->refs == 0) {
        if (g_gxr && d->tex)
            GX_ReleaseOnDrawThread(g_gxr->texDestroy, d->tex);
        s_stats.bytes -= d->bytes;
        s_stats.textures--;
        *d = TexData{};
    }
}

// Does nothing for a free entry. The order matters: the table needs the entry's fields, and the
// record is released before the pointer to it is wiped.
void RemoveEntry(u32 index)
{
    TexEntry& e = s_cache[index];
    if (!e.data)
        return;
    HashRemove(index);
    Release(e.data);
    e = TexEntry{};
}

// ---------------------------------------------------------------------------
// Content hash: equal images share one upload, so it covers every byte and
// everything that changes the decoded result.

constexpr u64 kK1 = 0x9E3779B97F4A7C15ull, kK2 = 0xC2B2AE3D27D4EB4Full;

inline u64 Rotl(u64 v, int r) { return v << r | v >> (64 - r); }
inline u64 Step(u64 h, u64 w) { return Rotl(h ^ (w * kK1), 31) * kK2; }
// Each step can be undone, so two different values never become the same one here.
inline u64 Finish(u64 h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

u64 ContentHash(const Desc& d, const u8* p, u64 n)
{
    // Size, format, level count and look go in first, so equal bytes that decode differently do
    // not share an upload.
    u64 h = static_cast<u64>(d.h) << 16 ^ static_cast<u64>(d.w) << 32 ^ static_cast<u64>(d.fmt) << 48 ^
            static_cast<u64>(d.levels) << 4 ^ (d.squared ? 1u : 0u);
    u64 i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 w;
        std::memcpy(&w, p + i, 8);
        // Reads words as little-endian, so image bytes hash alike on hosts of either byte order.
        h = Step(h, SDL_Swap64LE(w));
    }
    u64 t = 0;
    const u64 rest = n - i;
    // Packs the last 0 to 7 bytes low first: 01 02 03 becomes 0x030201.
    for (u64 k = 0; k < rest; k++)
        t |= static_cast<u64>(p[i + k]) << (8 * k);
    h ^= (t + rest) * kK1;
    h = Finish(h);
    if (d.mod) {
        u8 m[48];
        std::memcpy(m, d.mod->m, sizeof m);
        for (int k = 0; k < 6; k++) {
            u64 w;
            std::memcpy(&w, m + 8 * k, 8);
            h = Step(h, SDL_Swap64LE(w));
        }
        h = Finish(h);
    }
    return h;
}

// ---------------------------------------------------------------------------
// Keeping compressed blocks.

inline u16 BE16(const u8* p) { return static_cast<u16>(p[0] << 8 | p[1]); }
inline u16 LE16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// The 8-byte CMPR block that lands at BC1 block (bx, by) of a level w pixels wide.
inline const u8* CmprBlock(const u8* level, u32 w, u32 bx, u32 by)
{
    // CMPR stores 8 x 8 pixel tiles of four blocks, 32 bytes each. In a level 16 wide, block (3,
    // 1) is in tile 1 as its fourth block, at byte 32 + 24 = 56.
    const u32 tile = (by >> 1) * ((w + 7) / 8) + (bx >> 1);
    return level + tile * 32 + ((by & 1) * 2 + (bx & 1)) * 8;
}

// Calls fn on each block of every level until one answers false. Sides round up to whole blocks,
// and blockBytes is not used for CMPR, whose blocks are found by tile.
template <class Fn> bool EveryBlock(const Desc& d, const u8* image, u32 blockBytes, Fn fn)
{
    const u8* level = image;
    for (u32 l = 0; l < d.levels; l++) {
        const u32 lw = LevelSide(d.w, l), lh = LevelSide(d.h, l);
        const u32 bw = (lw + 3) / 4, bh = (lh + 3) / 4;
        for (u32 by = 0; by < bh; by++)
            for (u32 bx = 0; bx < bw; bx++) {
                const u8* b = d.fmt == TF_CMPR ? CmprBlock(level, lw, bx, by) : level + (by * bw + bx) * blockBytes;
                if (!fn(b))
                    return false;
            }
        level += GX_PortLevelSize(d.fmt, lw, lh);
    }
    return true;
}

// A DXT1 texture can use BC1 with alpha only if no pixel asks for the
// three-colour mode's black, which BC1 draws transparent and the PC drew opaque.
bool DxtNoTransparentBlack(const Desc& d, const u8* image)
{
    return EveryBlock(d, image, 8, [](const u8* b) {
        // The first colour being larger selects four-colour mode, where index 3 is an ordinary
        // colour.
        if (LE16(b) > LE16(b + 2))
            return true;
        for (int i = 4; i < 8; i++)
            for (int s = 0; s < 8; s += 2)
                if (((b[i] >> s) & 3) == 3)
                    return false;
        return true;
    });
}

// Tells whether BC1 would draw the blocks as CMPR does, by comparing the palette entries that
// pixels use. With close set, differences in entry 2 are accepted, and so is every four-colour
// block.
bool CmprExactInBC1(const Desc& d, const u8* image, bool close)
{
    return EveryBlock(d, image, 8, [close](const u8* b) {
        const u16 c0 = BE16(b), c1 = BE16(b + 2);
        bool used[4] = {};
        for (int i = 4; i < 8; i++)
            for (int s = 0; s < 8; s += 2)
                used[(b[i] >> s) & 3] = true;
        if (close) {
            if (c0 > c1 || !used[3])
                return true;
            used[2] = false;
        } else if (!used[2] && !used[3]) {
            // Indices 0 and 1 are the stored colours themselves; the two formats can differ only
            // in the derived entries 2 and 3.
            return true;
        }
        u8 cmpr[4][4], bc1[4][4];
        BlockPalette(c0, c1, cmpr);
        DecodeDXTColor(c0, c1, false, false, bc1);
        for (int k = 2; k < 4; k++)
            if (used[k] && std::memcmp(cmpr[k], bc1[k], 4) != 0)
                return false;
        return true;
    });
}

int HostFormat(const Desc& d, const u8* image)
{
    // A modifier or the look changes pixels, which needs them decoded. Sides that are not
    // multiples of 4 are decoded as well.
    if (d.mod || Env().forceDecode || d.squared || d.w % 4 || d.h % 4)
        return GXR_TEX_RGBA8;
    switch (d.fmt) {
    case TF_PC_DXT1:
        // BC1 without alpha draws index 3 of a three-colour block opaque, so it needs no scan. The
        // alpha kind is the second choice, and only when no pixel uses that index.
        if (g_gxr->texFormat(GXR_TEX_BC1_RGB))
            return GXR_TEX_BC1_RGB;
        if (g_gxr->texFormat(GXR_TEX_BC1) && DxtNoTransparentBlack(d, image))
            return GXR_TEX_BC1;
        return GXR_TEX_RGBA8;
    case TF_PC_DXT5:
        return g_gxr->texFormat(GXR_TEX_BC3) ? GXR_TEX_BC3 : GXR_TEX_RGBA8;
    case TF_CMPR:
        if (!g_gxr->texFormat(GXR_TEX_BC1))
            return GXR_TEX_RGBA8;
        if (CmprExactInBC1(d, image, Env().cmprClose))
            return GXR_TEX_BC1;
        s_stats.inexact++;
        return GXR_TEX_RGBA8;
    default:
        return GXR_TEX_RGBA8;
    }
}

// Grows and never shrinks. A later call may move or overwrite the buffer, so finish with one level
// before asking for the next.
u8* Scratch(size_t n)
{
    if (s_scratch.size() < n)
        s_scratch.resize(n);
    return s_scratch.data();
}

// Decodes one level to RGBA8 the way it is drawn: modifier, then the look.
void DecodeDrawn(const Desc& d, const u8* src, u32 lw, u32 lh, u8* rgba)
{
    // An unknown format writes no pixels. Clearing makes it transparent black instead of whatever
    // an earlier level left in the scratch buffer.
    std::memset(rgba, 0, static_cast<size_t>(lw) * lh * 4);
    GX_PortDecodeLevel(d.fmt, src, lw, lh, rgba);
    if (d.mod)
        GX_TexModApply(d.mod, rgba, lw, lh);
    if (d.squared)
        SquareColours(rgba, lw * lh);
}

// Uploads every level; answers the bytes the renderer holds.
u32 Upload(void* tex, int gxr, const Desc& d, const u8* image)
{
    u32 bytes = 0;
    const u8* level = image;
    for (u32 l = 0; l < d.levels; l++) {
        const u32 lw = LevelSide(d.w, l), lh = LevelSide(d.h, l);
        const u32 bw = (lw + 3) / 4, bh = (lh + 3) / 4;
        if (gxr == GXR_TEX_RGBA8) {
            u8* rgba = Scratch(static_cast<size_t>(lw) * lh * 4);
            DecodeDrawn(d, level, lw, lh, rgba);
            g_gxr->texUpload(tex, gxr, static_cast<int>(l), static_cast<int>(lw), static_cast<int>(lh), rgba);
            bytes += lw * lh * 4;
        } else if (d.fmt == TF_CMPR) {
            u8* out = Scratch(static_cast<size_t>(bw) * bh * 8);
            for (u32 by = 0; by < bh; by++)
                for (u32 bx = 0; bx < bw; bx++) {
                    const u8* b = CmprBlock(level, lw, bx, by);
                    u8* o = out + (by * bw + bx) * 8;
                    // The two colours are big-endian in CMPR and little-endian in BC1. Swapping
                    // the bytes keeps their values, and so keeps which of them is larger and the
                    // block's mode.
                    o[0] = b[1];
                    o[1] = b[0];
                    o[2] = b[3];
                    o[3] = b[2];
                    for (int i = 4; i < 8; i++) {
                        const u8 v = b[i];
                        // CMPR keeps the leftmost pixel in the top two bits, BC1 in the bottom
                        // two, so the four indices are reversed: 0x1B becomes 0xE4.
                        o[i] = static_cast<u8>((v >> 6) | ((v >> 2) & 0x0C) | ((v << 2) & 0x30) | (v << 6));
                    }
                }
            g_gxr->texUpload(tex, gxr, static_cast<int>(l), static_cast<int>(lw), static_cast<int>(lh), out);
            bytes += bw * bh * 8;
        } else {
            // PC blocks already have the layout the renderer wants and go up straight from the
            // image.
            g_gxr->texUpload(tex, gxr, static_cast<int>(l), static_cast<int>(lw), static_cast<int>(lh), level);
            bytes += bw * bh * (gxr == GXR_TEX_BC3 ? 16 : 8);
        }
        // Steps by the size in the source format, not by what was uploaded.
        level += GX_PortLevelSize(d.fmt, lw, lh);
    }
    return bytes;
}

// Drops the least recently used entries until the total fits. Removing one of several sharers
// frees no bytes, so the loop goes on. The entry just made is the newest, so reaching it means it
// is the last one, and it stays even if it exceeds the budget alone.
void ApplyBudget(u32 justMade)
{
    while (s_stats.bytes > Env().budget) {
        u32 pick = kEntries;
        for (u32 i = 0; i < kEntries; i++)
            if (s_cache[i].data && (pick == kEntries || s_cache[i].lastUse < s_cache[pick].lastUse))
                pick = i;
        if (pick == kEntries || pick == justMade)
            return;
        RemoveEntry(pick);
    }
}

// The image's place and size come from pack data: levels that would be read
// past the heap block holding the image, or past the arena's end, make no
// texture, and neither does an image in heap memory no live block holds (a
// released pack's). The first refusal is logged, every one counted.
bool ImageFits(const Desc& d, const u8* image, u64 size)
{
    const char* why = nullptr;
    const u8 *lo, *hi;
    // An image below the arena's base wraps to a large offset here, which normally puts it outside
    // the arena test.
    const u32 inArena = d.image - PORT_ARENA_BASE;
    if (Port_HeapBlockAt(image, &lo, &hi)) {
        if (size > u64(hi - image))
            why = "run past the end of the heap block holding them";
    } else if (Port_HeapFreeAt(image)) {
        why = "lie in freed heap memory";
    } else if (inArena < g_portArenaSize && u64(inArena) + size > g_portArenaSize) {
        // The sum is made in 64 bits so that a large size cannot wrap past the check.
        why = "run past the end of game memory";
    }
    if (!why)
        return true;
    if (!s_stats.refused++)
        Port_Log("texture at 0x%08X: its %llu bytes of levels %s", d.image, static_cast<unsigned long long>(size), why);
    return false;
}

} // namespace

// Returns null when there is no renderer, the object or image is unusable, or creation fails. The
// texture stays the cache's property, and a later call may evict it, so fetch it again for each
// use.
void* GX_TexGet(const GXTexObj* obj, GXSampler* samp)
{
    Desc d;
    if (!obj || !g_gxr || !Describe(obj, &d))
        return nullptr;
    const u8* image = static_cast<const u8*>(Port_HandleToPtr(d.image));
    if (!image)
        return nullptr;
    const u32* w = Words(obj);

    // An image that is the copy's destination is drawn from the copy texture, with no mipmaps and
    // no filtering. This has to precede the cache lookup, because the pixels are in the renderer
    // and not in game memory.
    if (d.image == s_copy.image && s_copy.tex) {
        Sampler(w, 1, samp);
        samp->minLinear = samp->magLinear = 0;
        samp->mip = 0;
        return s_copy.tex;
    }
    // From here on the image's bytes are read.
    const u64 size = LevelsSize(d.fmt, d.w, d.h, d.levels);
    if (!ImageFits(d, image, size))
        return nullptr;
    Sampler(w, d.levels, samp);

    // Format and size, plus the look and modifier, so switching either one misses the old entry.
    u32 key = d.fmt * 0x9E3779B1u ^ w[1];
    if (d.squared)
        key ^= 0x80000000u;
    if (d.mod)
        key ^= d.mod->key;
    const u32 level0 = GX_PortLevelSize(d.fmt, d.w, d.h);
    // Kept short because it runs on every lookup.
    const u32 hash = Fnv1a32(image, std::min(level0, 256u)) ^ d.levels;

    // Starts at 1, so every used entry is newer than a free one.
    const u64 clock = ++s_useClock;
    u32 slot = SlotOf(key, d.image, hash);
    for (u32 probes = 0; s_hashIdx[slot] && probes < kSlots; probes++) {
        TexEntry& e = s_cache[s_hashIdx[slot] - 1];
        if (e.image == d.image && e.key == key && e.hash == hash) {
            e.lastUse = clock;
            return e.data->tex;
        }
        slot = (slot + 1) & (kSlots - 1);
    }

    const u64 start = SDL_GetPerformanceCounter();
    u32 index = 0;
    // Free entries have lastUse 0 and win over used ones, so an image is evicted only when all
    // entries are taken.
    for (u32 i = 1; i < kEntries; i++)
        if (s_cache[i].lastUse < s_cache[index].lastUse)
            index = i;
    // Done before looking for a record: with one entry free, at most 1,023 records are in use and
    // one is left.
    RemoveEntry(index);
    TexEntry& e = s_cache[index];

    const u64 content = ContentHash(d, image, size);
    TexData* data = nullptr;
    if (Env().share) {
        for (TexData& t : s_data)
            if (t.refs && t.content == content) {
                data = &t;
                data->refs++;
                s_stats.shared++;
                break;
            }
    }
    if (!data) {
        for (TexData& t : s_data)
            if (!t.refs) {
                data = &t;
                break;
            }
        if (!data)
            return nullptr;
        const int gxr = HostFormat(d, image);
        void* tex = g_gxr->texCreate(gxr, static_cast<int>(d.w), static_cast<int>(d.h), static_cast<int>(d.levels));
        if (!tex)
            return nullptr;
        // Adds up all levels to get the size this texture would have as RGBA8, which is kept
        // beside its real size.
        u32 pixels = 0;
        for (u32 l = 0; l < d.levels; l++)
            pixels += LevelSide(d.w, l) * LevelSide(d.h, l);
        *data = TexData{content, tex, 1, Upload(tex, gxr, d, image), pixels * 4, static_cast<u8>(gxr)};
        s_stats.created++;
        if (gxr == GXR_TEX_RGBA8)
            s_stats.decoded++;
        else
            s_stats.kept++;
        s_stats.textures++;
        s_stats.bytes += data->bytes;
    }

    e = TexEntry{d.image, key, hash, data, clock};
    s_imgLo = std::min(s_imgLo, d.image);
    s_imgHi = std::max(s_imgHi, d.image);
    // Needs the entry filled in above, since its fields choose the slot.
    HashInsert(index);
    s_stats.ticks += SDL_GetPerformanceCounter() - start;
    s_stats.rgbaBytes += data->rgba;
    // Runs after the new bytes are counted. Passing the index keeps the entry that is about to be
    // returned.
    ApplyBudget(index);
    return data->tex;
}

// Keeps a single copy texture, so a copy to a new destination replaces the last one. rect holds
// left, top, right and bottom; an empty or reversed one does nothing.
void GX_TexCopyEFB(void* dest, const int rect[4])
{
    if (!g_gxr || !rect)
        return;
    const int w = rect[2] - rect[0], h = rect[3] - rect[1];
    if (w <= 0 || h <= 0)
        return;
    // A texture's size is fixed when it is created, so a copy of another size needs a new one.
    if (s_copy.tex && (s_copy.w != w || s_copy.h != h)) {
        g_gxr->texDestroy(s_copy.tex);
        s_copy.tex = nullptr;
    }
    if (!s_copy.tex) {
        s_copy.tex = g_gxr->texCreate(GXR_TEX_RGBA8, w, h, 1);
        s_copy.w = w;
        s_copy.h = h;
    }
    s_copy.image = Port_PtrToHandle(dest);
    if (s_copy.tex)
        g_gxr->copyEFB(s_copy.tex, rect);
}

// Drops cached images that start inside the given bytes; the end is exclusive. The bounds are
// 64-bit so that a range up to the top of the handle space does not wrap.
void GX_TexInvalidate(const void* p, u32 size)
{
    if (!p || !size)
        return;
    const u64 lo = Port_PtrToHandle(p), hi = lo + size;
    // Freed memory is no longer the copy's destination: a texture loaded
    // there later must show its own pixels, not the last frame copy.
    if (s_copy.image >= lo && s_copy.image < hi)
        s_copy.image = 0;
    if (!s_stats.textures)
        return;
    // Skips the walk over all entries when the range misses every cached image.
    if (s_imgLo >= hi || s_imgHi < lo)
        return;
    // Rebuilt from the entries that survive, which also narrows a range left wide by evictions.
    s_imgLo = ~0u;
    s_imgHi = 0;
    for (u32 i = 0; i < kEntries; i++) {
        TexEntry& e = s_cache[i];
        if (!e.data)
            continue;
        if (e.image >= lo && e.image < hi) {
            RemoveEntry(i);
        } else {
            s_imgLo = std::min(s_imgLo, e.image);
            s_imgHi = std::max(s_imgHi, e.image);
        }
    }
}

void GX_TexStats(GXTexStats* st)
{
    if (st)
        *st = s_stats;
}

// Needs neither a renderer nor the image's bytes, since everything comes from the object's words
// and the modifier list.
int GX_PortTexObjInfo(const GXTexObj* obj, GXPortTexInfo* info)
{
    Desc d;
    if (!obj || !info || !Describe(obj, &d))
        return 0;
    GXSampler s{};
    Sampler(Words(obj), d.levels, &s);
    info->fmt = static_cast<int>(d.fmt);
    info->w = static_cast<int>(d.w);
    info->h = static_cast<int>(d.h);
    info->levels = static_cast<int>(d.levels);
    info->wrapS = s.wrapS;
    info->wrapT = s.wrapT;
    info->minLinear = s.minLinear;
    info->magLinear = s.magLinear;
    info->mip = s.mip;
    info->squared = d.squared;
    info->mod = d.mod != nullptr;
    info->bytes = static_cast<u32>(LevelsSize(d.fmt, d.w, d.h, d.levels));
    return 1;
}

int GX_PortDecodeTexObj(const GXTexObj* obj, int level, void* rgba)
{
    Desc d;
    if (!obj || !rgba || !Describe(obj, &d) || level < 0 || static_cast<u32>(level) >= d.levels)
        return 0;
    const u8* image = static_cast<const u8*>(Port_HandleToPtr(d.image));
    if (!image)
        return 0;
    const u32 l = static_cast<u32>(level);
    // Levels are stored one after another, so the bytes of the l levels before this one give its
    // offset.
    DecodeDrawn(d, image + LevelsSize(d.fmt, d.w, d.h, l), LevelSide(d.w, l), LevelSide(d.h, l),
                static_cast<u8*>(rgba));
    return 1;
}

// Call it while g_gxr is still set: with no renderer the records are cleared but their textures
// are not destroyed.
void GX_TexCacheReset()
{
    for (u32 i = 0; i < kEntries; i++)
        RemoveEntry(i);
    if (s_copy.tex && g_gxr)
        GX_ReleaseOnDrawThread(g_gxr->texDestroy, s_copy.tex);
    s_copy = CopyTex{};
    std::memset(s_hashIdx, 0, sizeof s_hashIdx);
    s_imgLo = ~0u;
    s_imgHi = 0;
    s_useClock = 0;
    // Zeroes the refusal count as well, so the next refused texture is logged again.
    s_stats = GXTexStats{};
    s_env = Switches{};
}
