// port_mix_textures.cpp -- a mixed build's pack hooks: the record of the pack
// being loaded, and the replacement of its textures by the copies the recipe
// prefers from the other releases, found through the pairing table. Without a
// mix the same hooks serve the prototype's replace mode.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "component_watch.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

constexpr u32 kStack = 8;
constexpr u32 kMaxBlock = 0x10000000;

// A pack load can start another (its share packs) and loads run on two
// threads: each thread keeps its own stack.
thread_local MixPack s_stack[kStack];
thread_local u32 s_depth;

PortMixStats s_stats;

bool Hooked() { return Port_MixActive() || Port_MixProtoReplace(); }

const char* TypeName(u32 type)
{
    const char* name = type > 10 ? "car" : DataPack_TypeName(type);
    return name ? name : "pack";
}

// One chosen copy, ready for the new block.
struct NewTex {
    u8* pix = nullptr;
    u32 size = 0, fmt = 0, w = 0, h = 0, levels = 0;
};

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
void PutBe16(u8* p, u32 v)
{
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}

// The base's own copy as the loaded pack holds it: a big-endian header whose
// format carries 0x100 for a PC code, pixels where its handle points. Answers
// the release the copy decodes as (0 or 1), or -1 when it is not usable.
s32 BaseCopy(RelTex* t, const u8* base, u32 dataSize, u64 at)
{
    memset(t, 0, sizeof *t);
    if (at + 16 > dataSize)
        return -1;
    const u8* h = base + at;
    const u32 code = Be16(h);
    const s32 rel = code >= 0x100 ? 1 : 0;
    t->fmt = rel ? code - 0x100 : code;
    t->w = Be16(h + 2);
    t->h = Be16(h + 4);
    t->levels = std::max<u32>(1, Be16(h + 6));
    u32 handle;
    memcpy(&handle, h + 8, 4); // a pointer slot: host order, like every relocated word
    const u32 data = handle - Port_PtrToHandle(base);
    u32 hdr[20] = {};
    RelTex_Fill(t, rel, hdr, base, dataSize, u32(at), data);
    if (!t->ok)
        return -1;
    RelTex_Decode(t, rel);
    return t->ok ? rel : -1;
}

bool Opaque(const RelTex* t) { return !t->alpha; }

// More than `limit` different 32-bit colours, counted on a sorted copy.
bool MoreColours(const RelTex* t, u32 limit)
{
    const u32 n = t->w * t->h;
    if (n <= limit)
        return false;
    std::vector<u32> c(n);
    memcpy(c.data(), t->rgba, size_t(n) * 4);
    std::sort(c.begin(), c.end());
    u32 distinct = 1;
    for (u32 i = 1; i < n && distinct <= limit; i++)
        distinct += c[i] != c[i - 1] ? 1 : 0;
    return distinct > limit;
}

// A GameCube copy stays as stored, or is turned into 32-bit RGBA in the PC's colours.
bool MakeTex(NewTex* nt, s32 rel, const RelTex* t, bool toPC)
{
    *nt = NewTex{};
    nt->w = t->w;
    nt->h = t->h;
    nt->levels = t->levels < 2 ? 0 : t->levels;
    const bool stored = (rel == 0 && !toPC) || rel == 1 || (rel >= 2 && t->fmt == 1);
    if (stored) {
        nt->pix = static_cast<u8*>(malloc(t->size ? t->size : 1));
        if (!nt->pix)
            return false;
        memcpy(nt->pix, t->pix, t->size);
        nt->size = t->size;
        nt->fmt = rel == 0 ? t->fmt : rel == 1 ? t->fmt + 0x100 : 0x101;
        return true;
    }
    u64 total = 0;
    for (u32 l = 0, w = t->w, h = t->h; l < t->levels; l++, w = std::max(1u, w / 2), h = std::max(1u, h / 2))
        total += u64(w) * h * 4;
    nt->pix = static_cast<u8*>(malloc(size_t(total)));
    if (!nt->pix)
        return false;
    const u8* src = t->pix;
    u8* out = nt->pix;
    for (u32 l = 0, w = t->w, h = t->h; l < t->levels; l++, w = std::max(1u, w / 2), h = std::max(1u, h / 2)) {
        DecodeLevel(rel, t, src, w, h, out);
        if (rel == 0)
            ToPCSpace(out, w * h);
        src += RelTex_LevelSize(rel, t, w, h);
        out += size_t(w) * h * 4;
    }
    nt->size = u32(total);
    nt->fmt = 0x101;
    return true;
}

// Writes the chosen copies into one block that the pack keeps, and points
// the texture headers at them.
void PlaceTextures(DataPack* pack, s32 fmt, u8* base, u32 dataSize, u32 texOff, NewTex* made, u32 numTex)
{
    u64 total = 0;
    for (u32 i = 0; i < numTex; i++)
        if (made[i].pix)
            total += Pack_AlignUp(made[i].size, 32) + 32;
    if (!total || total >= kMaxBlock)
        return;
    u8* block = static_cast<u8*>(Allocate(u32(total + 32), 0, "mix textures"));
    if (!block)
        return;
    memset(block, 0, size_t(total + 32));
    Qdl_NoteBlock(7, block, u32(total + 32));
    PortGeometry_Keep(pack, block);
    u8* at = reinterpret_cast<u8*>(Pack_AlignUp(reinterpret_cast<uintptr_t>(block), 32));
    u64 hdr = texOff;
    for (u32 i = 0; i < numTex; i++, hdr = TexHeader(fmt == 0 ? 0 : 1, hdr, 1)) {
        if (hdr + 16 > dataSize)
            break;
        if (!made[i].pix)
            continue;
        const NewTex& nt = made[i];
        memcpy(at, nt.pix, nt.size);
        u8* h = base + hdr;
        PutBe16(h, nt.fmt);
        PutBe16(h + 2, nt.w);
        PutBe16(h + 4, nt.h);
        PutBe16(h + 6, nt.levels);
        const u32 handle = Port_PtrToHandle(at);
        memcpy(h + 8, &handle, 4);
        Qdl_NoteSlot(h + 8);
        at += Pack_AlignUp(nt.size, 32) + 32;
    }
}

} // namespace

PortMixStats& PortMix_Stats() { return s_stats; }

MixPack* PortMix_Top() { return s_depth >= 1 && s_depth <= kStack ? &s_stack[s_depth - 1] : nullptr; }

const u16* PortMix_FindPair(const MixPack* mp, s32 rel, u32 idx, bool sounds)
{
    const PortMixPairPack* pp = mp ? mp->pairs : nullptr;
    if (!pp || rel < 0 || rel > 3)
        return nullptr;
    const u32 first = pp->first + (sounds ? pp->numTextures : 0);
    const u32 count = sounds ? pp->numSounds : pp->numTextures;
    for (u32 r = first; r < first + count && r < g_portMixNumPairs; r++)
        if (g_portMixPairs[r][rel] == idx)
            return g_portMixPairs[r];
    return nullptr;
}

void PortMix_BeginPack(const char* name, u32 type, u32 id)
{
    WatchCall("PortMix_BeginPack");
    if (!Hooked())
        return;
    if (++s_depth > kStack)
        return;
    MixPack* mp = &s_stack[s_depth - 1];
    memset(mp, 0, sizeof *mp);
    // The GameCube's name of the archive, as other releases' copies are read by it.
    snprintf(mp->file, sizeof mp->file, "%s.qgc", name ? name : "");
    for (char* c = mp->file; *c; c++)
        *c = *c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(*c)));
    const char* stem = name ? name : "";
    for (const char* p = stem; *p; p++)
        if (*p == '/' || *p == '\\')
            stem = p + 1;
    snprintf(mp->archive, sizeof mp->archive, "%s", stem);
    mp->type = type;
    mp->id = id;
    for (u32 i = 0; i < g_portMixNumPairPacks; i++) {
        const PortMixPairPack& p = g_portMixPairPacks[i];
        if (p.type == type && p.id == id && strcasecmp(p.archive, mp->archive) == 0) {
            mp->pairs = &p;
            snprintf(mp->archive, sizeof mp->archive, "%s", p.archive);
            break;
        }
    }
    s_stats.packs++;
}

void PortMix_EndPack()
{
    WatchCall("PortMix_EndPack");
    if (!Hooked())
        return;
    if (const MixPack* mp = PortMix_Top())
        if (mp->protoTex || mp->protoSfx)
            Port_Log("prototype: %s %s_%u: %u textures and %u sounds are the prototype's", mp->archive,
                     TypeName(mp->type), mp->id, mp->protoTex, mp->protoSfx);
    if (s_depth)
        s_depth--;
}

void ToPCSpace(u8* rgba, u32 pixels)
{
    // The channel whose square is nearest 255 x c, the smaller on a tie.
    static const auto table = [] {
        struct T {
            u8 v[256];
        } t{};
        for (u32 c = 0; c < 256; c++) {
            const u32 target = 255 * c;
            u32 r = u32(std::sqrt(double(target)));
            while (r * r > target)
                r--;
            while ((r + 1) * (r + 1) <= target)
                r++;
            t.v[c] = u8((r + 1) * (r + 1) - target < target - r * r ? r + 1 : r);
        }
        return t;
    }();
    for (u32 i = 0; i < pixels; i++)
        for (u32 k = 0; k < 3; k++)
            rgba[4 * size_t(i) + k] = table.v[rgba[4 * size_t(i) + k]];
}

void PortMix_Thumb(const RelTex* t, float out[768])
{
    for (u32 y = 0; y < 16; y++)
        for (u32 x = 0; x < 16; x++) {
            const u32 x0 = t->w * x / 16, y0 = t->h * y / 16;
            const u32 x1 = std::max(x0 + 1, t->w * (x + 1) / 16), y1 = std::max(y0 + 1, t->h * (y + 1) / 16);
            double sum[3] = {};
            for (u32 yy = y0; yy < y1; yy++)
                for (u32 xx = x0; xx < x1; xx++) {
                    const u8* p = t->rgba + 4 * (size_t(yy) * t->w + xx);
                    for (u32 k = 0; k < 3; k++)
                        sum[k] += p[k] * p[3] / 255.0;
                }
            const double n = double(x1 - x0) * (y1 - y0);
            for (u32 k = 0; k < 3; k++)
                out[3 * (y * 16 + x) + k] = float(sum[k] / n);
        }
}

float PortMix_ThumbDistance(const float a[768], const float b[768])
{
    double sum = 0;
    for (u32 i = 0; i < 768; i++)
        sum += std::fabs(double(a[i]) - b[i]);
    return float(sum / 768);
}

s32 PortMix_BestTexture(const RelTex* const c[3], bool lookGC)
{
    const RelTex *gc = c[0], *pc = c[1], *ps2 = c[2];
    s32 first = -1;
    bool sameSize = true;
    for (s32 r = 0; r < 3; r++) {
        if (!c[r])
            continue;
        if (first < 0)
            first = r;
        else if (c[r]->w != c[first]->w || c[r]->h != c[first]->h)
            sameSize = false;
    }
    if (first < 0)
        return -1;
    if (!sameSize) {
        s32 best = first;
        for (s32 r = first + 1; r < 3; r++)
            if (c[r] && u64(c[r]->w) * c[r]->h > u64(c[best]->w) * c[best]->h)
                best = r;
        return best;
    }
    if (ps2 && ps2->fmt == 1)
        return 2;
    if (gc && gc->fmt == 1)
        return ps2 && !lookGC ? 2 : 0;
    // With a PS2 copy the PC's wins only when it has more colours than the PS2's palettes hold.
    auto byColours = [&]() -> s32 { return pc && pc->w * pc->h > 1024 && MoreColours(pc, 1024) ? 1 : 2; };
    const bool anyAlpha = (gc && !Opaque(gc)) || (pc && !Opaque(pc)) || (ps2 && !Opaque(ps2));
    if (anyAlpha) {
        if (ps2)
            return byColours();
        return pc ? 1 : first;
    }
    if (!pc) {
        if (gc)
            return 0;
        return 2;
    }
    if (pc->fmt == 5)
        return ps2 ? byColours() : 1;
    return gc && lookGC ? 0 : 1;
}

namespace {

/** One pack's texture mix: its base release, the other releases' copies and the interface's marks. */
struct TexMix {
    MixPack* mp;
    s32 b;          // the base release
    u8* base;
    u32 dataSize;
    bool withOthers; // the pack pairs with the other releases
    bool lookGC;
    s32 set;         // the interface's art set
    std::vector<u8> marks, taken;
    RelPack rp[4] = {};
};

/** One texture's copies in each release, with the pack's rule for it. */
struct TexChoice {
    const u16* row = nullptr; // its pairing row, or null
    char id[192];
    s32 order[4] = {};
    s32 verdict = 0;
    u32 k = 0;                // the interface kind: 1 art, 2 font page, 0 none
    RelTex copies[4] = {};
    bool have[4] = {};
    u32 index[4] = {};
    s32 baseRel = -1;         // how the base's own copy decodes
};

/** Texture i's id, its rule and interface kind, the base's own copy and, where the rule may want them, the others'. */
void ReadCopies(TexMix& x, u32 i, u64 at, TexChoice& c)
{
    const s32 b = x.b;
    c.row = x.withOthers ? PortMix_FindPair(x.mp, b, i, false) : nullptr;
    AssetId(c.id, sizeof c.id, x.mp, "texture", c.row, b, i);
    c.verdict = Port_MixAssetRule(c.id, c.order);
    c.k = i < x.marks.size() && (x.marks[i] == 1 || x.marks[i] == 2) ? x.marks[i] : 0;
    if (!c.k && c.verdict == -2)
        c.k = 1;
    for (u32& n : c.index)
        n = i;
    if (b == 2) {
        if (x.rp[2].ok) {
            RelTex_Read(&c.copies[2], &x.rp[2], x.mp, i);
            RelTex_Decode(&c.copies[2], 2);
            c.baseRel = c.copies[2].ok ? 2 : -1;
        }
    } else {
        c.baseRel = BaseCopy(&c.copies[b], x.base, x.dataSize, at);
    }
    c.have[b] = c.baseRel >= 0;
    if (c.row && (c.verdict != 0 || c.k))
        for (s32 r = 0; r < 4; r++) {
            if (r == b || !x.rp[r].ok || c.row[r] == 0xFFFF)
                continue;
            RelTex_Read(&c.copies[r], &x.rp[r], x.mp, c.row[r]);
            RelTex_Decode(&c.copies[r], r);
            c.have[r] = c.copies[r].ok != 0;
            c.index[r] = c.row[r];
        }
}

/** The release whose copy is made: b with the base's own copy, -1 with none. */
s32 ChooseCopy(TexMix& x, u32 i, TexChoice& c)
{
    const s32 b = x.b;
    s32 use = b;
    if (!c.have[b]) {
        s_stats.texKept++;
        use = -1;
    } else if (c.k) {
        MixIface f{x.mp, b, x.set, x.rp, c.copies, c.have, c.index, c.row, x.taken.empty() ? nullptr : x.taken.data()};
        use = MixIfaceTexture(f, i, c.k);
    } else if (c.verdict == -1) {
        const RelTex* const three[3] = {c.have[0] ? &c.copies[0] : nullptr, c.have[1] ? &c.copies[1] : nullptr,
                                        c.have[2] ? &c.copies[2] : nullptr};
        const s32 best = PortMix_BestTexture(three, x.lookGC);
        use = best >= 0 ? best : b;
    } else if (c.verdict > 0) {
        for (s32 n = 0; n < c.verdict && n < 4; n++)
            if (c.order[n] >= 0 && c.order[n] < 4 && c.have[c.order[n]]) {
                use = c.order[n];
                break;
            }
    }
    // Interface textures come from their set as they are; others must look like the base's.
    if (use >= 0 && use != b && !c.k) {
        const RelTex& t = c.copies[use];
        float ta[768], tb[768];
        bool ok = t.w <= 512 && t.h <= 512;
        if (ok) {
            PortMix_Thumb(&t, ta);
            PortMix_Thumb(&c.copies[b], tb);
            ok = PortMix_ThumbDistance(ta, tb) < 24;
        }
        if (!ok) {
            s_stats.texRejected++;
            use = b;
        }
    }
    return use;
}

/** Makes the chosen copy (or the base's own in the PC's colours) and counts where each texture came from. */
void MakeChosen(const TexMix& x, TexChoice& c, s32 use, NewTex* made)
{
    const s32 b = x.b;
    if (use >= 0 && use != b) {
        if (MakeTex(made, use, &c.copies[use], use == 0 && !x.lookGC)) {
            s_stats.texFrom[use]++;
            if (use == 3)
                x.mp->protoTex++;
            if (!c.k)
                Port_MixManifest(c.id, use, c.index[use], MixFnv64(c.copies[use].pix, c.copies[use].size));
        } else {
            s_stats.texKept++;
            use = b;
        }
    } else if (use == b) {
        if (c.baseRel == 0 && !x.lookGC && MakeTex(made, 0, &c.copies[b], true))
            s_stats.texConverted++;
        else
            s_stats.texKept++;
    }
    if (c.k && use >= 0 && use < 3) {
        (c.k == 1 ? s_stats.artFrom : s_stats.fontFrom)[use]++;
        if (x.mp->type != DATAPACK_INTERFACE)
            s_stats.uiElsewhere++;
        Port_MixManifestUI(c.id, use, c.index[use], MixFnv64(c.copies[use].pix, c.copies[use].size),
                           c.k == 1 ? "art" : "font");
    }
}

} // namespace

void PortMix_Textures(DataPack* pack, u32 fmt, u8* base, u32 dataSize, u32 texOff, u32 numTex, const u32* pointers,
                      u32 numPointers, const DataPackPair* references, u32 numReferences)
{
    WatchCall("PortMix_Textures");
    MixPack* mp = PortMix_Top();
    if (!Hooked() || !mp || !numTex || numTex > 65536 || fmt > 2)
        return;
    if (PortMix_Collecting()) {
        PortMix_NoteUiRefs(pack, base, dataSize, numTex, pointers, numPointers, references, numReferences);
        return;
    }
    const bool mixOn = Port_MixActive() != 0;
    if (mixOn)
        MixPressStart(pack, mp, base, dataSize, pointers, numPointers, references, numReferences);
    const bool lookGC = mixOn ? Port_MixLookGC() != 0 : true;
    const s32 b = s32(fmt);
    // The object map lives for this call.
    struct ObjectMapScope {
        ~ObjectMapScope() { PortMix_ObjectMapFree(); }
    } objectMap;
    if (mixOn && Port_MixInterface() == 2 && b != 2 && Port_MixRoot(2))
        MixIfaceColours(mp, fmt, base, dataSize, numTex, pointers, numPointers, references, numReferences,
                        pack->relocs.get(), pack->numRelocs);
    u32 others = 0;
    for (s32 r = 0; r < 4; r++)
        others += r != b && Port_MixRoot(r) ? 1 : 0;
    const bool gcToPC = b == 0 && !lookGC;
    bool withOthers = false;
    if (others && mp->pairs && mp->pairs->numTextures)
        withOthers = true;
    else if (others && !gcToPC) {
        s_stats.texKept += numTex;
        return;
    } else if (!others && !gcToPC)
        return;

    TexMix x{mp, b, base, dataSize, withOthers, lookGC, Port_MixInterface() == 2 ? 2 : 0};
    if (mixOn) {
        x.marks = MixMarks(pack, mp, base, dataSize, numTex, pointers, numPointers, references, numReferences);
        if (x.set != b)
            x.taken.assign(1024, 0);
    }
    for (s32 r = 0; r < 4; r++)
        if (withOthers && (r != b || b == 2))
            RelPack_Open(&x.rp[r], mp, r);

    std::vector<NewTex> made(numTex);
    u64 at = texOff;
    for (u32 i = 0; i < numTex; i++, at = TexHeader(b == 0 ? 0 : 1, at, 1)) {
        TexChoice c;
        ReadCopies(x, i, at, c);
        MakeChosen(x, c, ChooseCopy(x, i, c), &made[i]);
        for (RelTex& t : c.copies)
            RelTex_Free(&t);
    }
    for (RelPack& r : x.rp)
        RelPack_Close(&r);
    PlaceTextures(pack, b, base, dataSize, texOff, made.data(), numTex);
    for (NewTex& nt : made)
        free(nt.pix);
}

void PortMix_LogStats()
{
    if (Port_MixInterface() == 2)
        PortMix_LogColourStats();
    const PortMixStats& s = s_stats;
    Port_Log("mix: %u packs; textures from gc %u, pc %u, ps2 %u, prototype %u, base's own %u (%u of them not like their "
             "pair), to the PC's colours %u; sounds from gc %u, pc %u, prototype %u, base's own %u (%u not like their "
             "pair)",
             s.packs, s.texFrom[0], s.texFrom[1], s.texFrom[2], s.texFrom[3], s.texKept + s.texRejected, s.texRejected,
             s.texConverted, s.sfxFrom[0], s.sfxFrom[1], s.sfxFrom[3], s.sfxKept + s.sfxRejected, s.sfxRejected);
    u32 refs = 0;
    PortMix_UiRefs(&refs);
    Port_Log("mix: interface %s: art from gc %u, pc %u, ps2 %u (%u the paired PS2 object's, %u paired by shape; %u the "
             "base's own: the set has no copy); font pages from gc %u, pc %u, ps2 %u (%u with other glyphs on the PC); "
             "%u of them in packs other than interface packs; %u of them shown by other packs' interfaces (%u found)",
             Port_MixInterface() == 2 ? "silver (ps2)" : "yellow (gc)", s.artFrom[0], s.artFrom[1], s.artFrom[2],
             s.artByObject, s.artByShape, s.artFallback, s.fontFrom[0], s.fontFrom[1], s.fontFrom[2], s.fontOther,
             s.uiElsewhere, s.uiShared, refs);
}
