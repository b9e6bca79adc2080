// port_mix_art.cpp -- a mixed build's interface art: the title screens'
// press-start lines read the recipe's text, the textures that interfaces show
// are marked, and each of them comes from one art set (by its pairing row, by
// its shape, or by what its paired object shows), with font pages from the PC
// when their glyphs match.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "game_main.h"
#include "iface_scan.h"
#include "pack_hooks.h"
#include "port_mix.h"
#include "port_services.h"
#include "releases.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
// Bounds both the candidate loop and the same-index test in ShapePair, so `taken` is not indexed
// at or past it.
constexpr u32 kMaxShape = 1024;

// Copies the bytes out because `base + off` need not be aligned for a u32. There is no bounds
// check here, so the caller must know that off + 4 lies within the data.
u32 Word(const u8* base, u32 off)
{
    u32 v;
    memcpy(&v, base + off, 4);
    return v;
}

const char* TypeName(u32 type)
{
    // Types above 10 are not passed to DataPack_TypeName, and a null name becomes "pack", so the
    // log calls get a printable string.
    const char* name = type > 10 ? "car" : DataPack_TypeName(type);
    return name ? name : "pack";
}

// Some row of the pack pairs texture `j` of release `set` with a base texture other than `except`.
bool PairedElsewhere(const MixPack* mp, s32 set, s32 b, u32 j, u32 except)
{
    const PortMixPairPack* pp = mp->pairs;
    if (!pp)
        return false;
    // The second bound keeps a pack's row range inside the pairing table. A row whose base entry
    // is 0xFFFF pairs nothing and does not reserve `j`.
    for (u32 r = pp->first; r < pp->first + pp->numTextures && r < g_portMixNumPairs; r++)
        if (g_portMixPairs[r][set] == j && g_portMixPairs[r][b] != 0xFFFF && g_portMixPairs[r][b] != except)
            return true;
    return false;
}

// Mean absolute difference of alpha over all pixels of two copies of one size.
float AlphaScore(const RelTex* a, const RelTex* b)
{
    const u64 n = u64(a->w) * a->h;
    u64 sum = 0;
    for (u64 p = 0; p < n; p++)
        sum += u32(std::abs(int(a->rgba[4 * p + 3]) - int(b->rgba[4 * p + 3])));
    // An empty texture scores 255, the worst possible mean, so it cannot pass as a match.
    return n ? float(double(sum) / double(n)) : 255.f;
}

// Reads texture `j` of the set's release when it has the base copy's size.
bool ReadSized(RelTex* t, RelPack* rp, const MixPack* mp, u32 j, const RelTex* own)
{
    RelTex_Read(t, rp, mp, j);
    // Size is compared before decoding, so a candidate of the wrong size costs no decode. On false
    // the texture is already freed; on true the caller owns it and must free it.
    if (!t->ok || t->w != own->w || t->h != own->h) {
        RelTex_Free(t);
        return false;
    }
    RelTex_Decode(t, rp->rel);
    if (!t->ok) {
        RelTex_Free(t);
        return false;
    }
    return true;
}

} // namespace

// Finds the lines by following each interface header to its 108-byte objects and on to their text,
// then repoints the matching text pointers at one new string. The old text is not overwritten, so
// the recipe's text may be longer. Returns the number of pointers changed, 0 when there is nothing
// to do.
u32 MixPressStart(DataPack* pack, const MixPack* mp, u8* base, u32 dataSize, const u32* pointers, u32 numPointers,
                  const DataPackPair* refs, u32 numRefs)
{
    const char* text = Port_MixPressStart();
    if (!Port_MixActive() || !text || !*text || !base)
        return 0;
    PortIfaceScan scan;
    if (!Port_IfaceScanInit(&scan, base, dataSize, Port_PtrToHandle(base), pointers, numPointers, refs, numRefs))
        return 0;
    u32 headers = 0;
    u8* map = Port_IfaceHeaders(&scan, &headers);
    const u32 len = u32(strlen(text));
    u8* copy = nullptr;
    u32 count = 0;
    for (u64 h = 0; map && h + 64 <= dataSize; h += 4) {
        if (!map[h / 4])
            continue;
        const u32 n = Word(base, u32(h) + 12);
        const u32 objects = Port_IfaceTo(&scan, u32(h) + 16);
        for (u32 i = 0; objects != kNone && i < n; i++) {
            // Computed in 64 bits so that a huge object count cannot wrap the offset; the check
            // below then ends the list at the first object that would overrun the data.
            const u64 o = objects + 108 * u64(i);
            if (o + 108 > dataSize)
                break;
            if (base[o] != 9 || base[o + 1] != 1)
                continue;
            // Three pointers lie between an object and its text. kNone from one step is carried
            // through the rest, and `rec` is kept because it holds the pointer word that gets
            // replaced.
            const u32 sub = Port_IfaceTo(&scan, u32(o) + 20);
            const u32 rec = sub == kNone ? kNone : Port_IfaceTo(&scan, sub);
            const u32 at = rec == kNone ? kNone : Port_IfaceTo(&scan, rec);
            // The range check must come before the compare, which may read 11 bytes. Only the
            // prefix is tested, in either case, so "PRESS START BUTTON" matches too.
            if (at == kNone || u64(at) + 11 > dataSize ||
                strncasecmp(reinterpret_cast<const char*>(base + at), "press start", 11) != 0)
                continue;
            // Allocated at the first match and shared by all later ones, so a pack without such a
            // line costs nothing. The zeroed bytes past `len` terminate the string. A failed
            // allocation leaves only the current object list; the next header tries again.
            if (!copy) {
                copy = static_cast<u8*>(Allocate(len + 33, 0, "mix press start"));
                if (!copy)
                    break;
                memset(copy, 0, len + 33);
                memcpy(copy, text, len);
                Qdl_NoteBlock(7, copy, len + 33);
                PortGeometry_Keep(pack, copy);
            }
            const u32 handle = Port_PtrToHandle(copy);
            memcpy(base + rec, &handle, 4);
            Qdl_NoteSlot(base + rec);
            count++;
        }
    }
    free(map);
    Port_IfaceScanFree(&scan);
    if (count)
        Port_Log("mix: %s %s_%u: %u press-start lines read \"%s\"", mp->archive, TypeName(mp->type), mp->id, count,
                 text);
    return count;
}

// Returns one mark per texture, 0 meaning that no interface was found to show it. If the scan
// cannot be set up, all marks stay 0.
std::vector<u8> MixMarks(const DataPack* pack, const MixPack* mp, u8* base, u32 dataSize, u32 numTex,
                         const u32* pointers, u32 numPointers, const DataPackPair* refs, u32 numRefs)
{
    std::vector<u8> marks(numTex, 0);
    // Which slot shows which texture: the pack's texture relocations.
    const DataPackPair* texRelocs = pack ? pack->relocs.get() : nullptr;
    const u32 numTexRelocs = texRelocs ? pack->numRelocs : 0;
    PortIfaceScan scan;
    if (!Port_IfaceScanInit(&scan, base, dataSize, Port_PtrToHandle(base), pointers, numPointers, refs, numRefs))
        return marks;
    const bool silver = Port_MixInterface() == 2;
    Port_IfaceTextures(&scan, texRelocs, numTexRelocs, marks.data(), numTex);
    if (mp->type == DATAPACK_SHARE) {
        PortMixStats& st = PortMix_Stats();
        u32 count = 0;
        const PortMixUiRef* list = PortMix_UiRefs(&count);
        for (u32 r = 0; r < count; r++) {
            const PortMixUiRef& e = list[r];
            if (e.id != mp->id || strcasecmp(e.archive, mp->archive) != 0)
                continue;
            if (e.what == PORTMIX_UI_ART || e.what == PORTMIX_UI_FONT) {
                // Mark 1 is final, while other marks can be replaced by a reference. Only a
                // texture that had no mark yet adds to uiShared.
                if (e.index < numTex && marks[e.index] != 1) {
                    st.uiShared += marks[e.index] == 0 ? 1 : 0;
                    marks[e.index] = e.what;
                }
            } else if (e.what == PORTMIX_UI_GEOMETRY && silver) {
                // A geometry reference counts 4-byte words, so index 5 means byte offset 20.
                st.uiShared += Port_IfaceGeometryTextures(&scan, u32(e.index) * 4, texRelocs, numTexRelocs,
                                                       marks.data(), numTex);
            }
        }
    }
    Port_IfaceScanFree(&scan);
    // Mark 4 is provisional: it becomes art for the silver set and is dropped otherwise, so
    // callers don't see it.
    for (u8& m : marks)
        if (m == 4)
            m = silver ? 1 : 0;
    return marks;
}

// Returns the index of the matching texture in the set's release, or -1. On success `out` holds a
// decoded copy that the caller must free, and the index is marked in `taken`, so earlier calls get
// first choice.
s32 ShapePair(RelPack* rp, const MixPack* mp, s32 fmt, u32 idx, const RelTex* own, u8* taken, RelTex* out)
{
    memset(out, 0, sizeof *out);
    if (!rp->ok || !own->ok || !own->rgba)
        return -1;
    const s32 set = rp->rel;
    const u64 count = u64(own->w) * own->h;
    u64 clear = 0;
    for (u64 p = 0; p < count; p++)
        clear += own->rgba[4 * p + 3] < 128 ? 1 : 0;
    s32 found = -1;
    // For 64x64, count / 50 is 81, so fewer than 81 or more than 4015 clear pixels counts as
    // uniform. Below 50 pixels the margin is 0 and the shape comparison is always used.
    if (clear < count / 50 || clear > count - count / 50) {
        // Nearly uniform alpha says nothing of the shape: the same index, if it is free.
        if (idx < kMaxShape && !taken[idx] && !PairedElsewhere(mp, set, fmt, idx, idx) && ReadSized(out, rp, mp, idx, own))
            found = s32(idx);
    } else {
        const u32 n = std::min(rp->ok ? rp->hdr[MIX_HDR_NUMTEX] : 0, kMaxShape);
        float best = 1e9f, second = 1e9f, ownScore = 1e9f;
        s32 bestJ = -1;
        for (u32 j = 0; j < n; j++) {
            // 0xFFFFFFFF excepts no base texture, so any row that pairs `j` rules it out. The
            // same-index case above instead tolerates a row pairing `idx` with itself.
            if (taken[j] || PairedElsewhere(mp, set, fmt, j, 0xFFFFFFFFu))
                continue;
            RelTex t;
            if (!ReadSized(&t, rp, mp, j, own))
                continue;
            const float d = AlphaScore(own, &t);
            RelTex_Free(&t);
            // Kept apart from the ranking because the same index is the fallback when no candidate
            // wins clearly. If it was skipped, the score stays at 1e9 and the fallback fails.
            if (j == idx)
                ownScore = d;
            if (d < best) {
                second = best;
                best = d;
                bestJ = s32(j);
            } else if (d < second) {
                second = d;
            }
        }
        s32 pick = -1;
        // The winner must stand well clear of the runner-up: a best of 3 needs a second of at
        // least 10. Two equal scores fail this unless the same index settles it. A lone candidate
        // passes, since `second` is still 1e9, but must itself score below 24.
        if (bestJ >= 0 && second >= 2 * best + 4)
            pick = best < 24 ? bestJ : -1;
        else if (ownScore < 24)
            pick = s32(idx);
        // The loop frees each candidate after scoring it, so the chosen one is read again.
        if (pick >= 0 && ReadSized(out, rp, mp, u32(pick), own))
            found = pick;
    }
    if (found < 0)
        return -1;
    taken[found] = 1;
    PortMix_Stats().artByShape++;
    char id[192];
    AssetId(id, sizeof id, mp, "texture", nullptr, fmt, idx);
    Port_Log("mix: %s: the %s's %u by its shape", id, kReleaseKeys[set], u32(found));
    return found;
}

// Averages each block of the larger page down to one pixel of the smaller and returns the mean
// channel difference, 0 to 255. Pages that cannot be compared return 255; argument order does not
// matter.
float GlyphDistance(const RelTex* a, const RelTex* b)
{
    if (!a->ok || !b->ok || !a->rgba || !b->rgba)
        return 255.f;
    const bool aLarger = u64(a->w) * a->h >= u64(b->w) * b->h;
    const RelTex* big = aLarger ? a : b;
    const RelTex* small = aLarger ? b : a;
    // The zero tests must come first, as they guard the remainders. Only whole-number ratios are
    // accepted: 512x512 against 256x256 gives 2x2 blocks.
    if (!small->w || !small->h || big->w % small->w || big->h % small->h)
        return 255.f;
    const u32 fx = big->w / small->w, fy = big->h / small->h;
    if (!fx || !fy)
        return 255.f;
    double sum = 0;
    for (u32 y = 0; y < small->h; y++)
        for (u32 x = 0; x < small->w; x++) {
            double mean[4] = {};
            for (u32 yy = 0; yy < fy; yy++)
                for (u32 xx = 0; xx < fx; xx++) {
                    const u8* p = big->rgba + 4 * (size_t(y * fy + yy) * big->w + x * fx + xx);
                    // Colour is weighted by alpha, so whatever colour a fully transparent pixel
                    // stores counts as 0.
                    for (u32 k = 0; k < 3; k++)
                        mean[k] += p[k] * p[3] / 255.0;
                    mean[3] += p[3];
                }
            const u8* q = small->rgba + 4 * (size_t(y) * small->w + x);
            const double cells = double(fx) * fy;
            for (u32 k = 0; k < 3; k++)
                sum += std::abs(mean[k] / cells - q[k] * q[3] / 255.0);
            sum += std::abs(mean[3] / cells - q[3]);
        }
    // Four channels share the mean: black pages whose alpha differs by 40 everywhere score 10,
    // within the limit of 12 used below.
    return float(sum / (double(small->w) * small->h * 4));
}

// Returns which entry of `copies` to use. The set's copy may first be found by shape, then
// replaced through the object map, and only then is the choice made; both steps update `copies`,
// `have` and `index` together.
s32 MixIfaceTexture(MixIface& f, u32 i, u32 k)
{
    PortMixStats& st = PortMix_Stats();
    const s32 b = f.base, S = f.set;
    RelTex* copies = f.copies;
    bool* have = f.have;
    u32* index = f.index;
    if (S != b && !have[S] && f.rp[S].ok && f.taken) {
        RelTex t;
        const s32 j = ShapePair(&f.rp[S], f.mp, b, i, &copies[b], f.taken, &t);
        if (j >= 0) {
            // The old copy is released before the struct assignment, which hands the pixels of `t`
            // to `copies`.
            RelTex_Free(&copies[S]);
            copies[S] = t;
            have[S] = true;
            index[S] = u32(j);
        }
    }
    u32 mapped = 0;
    const u16* objTex = PortMix_ObjectMap(&mapped);
    // The map is per thread and describes the pack MixIfaceColours last handled, so that call must
    // have been for this same pack. 0xFFFF marks a base texture without a paired object.
    if (S == 2 && k == 1 && b != 2 && i < mapped && objTex[i] != 0xFFFF && f.rp[2].ok) {
        const u32 was = have[2] ? index[2] : 0xFFFF;
        const u32 m = objTex[i];
        RelTex t;
        // The current copy is freed only after the new one has been read at the base's size, so a
        // failed read leaves the earlier choice in place.
        if (m != was && ReadSized(&t, &f.rp[2], f.mp, m, &copies[b])) {
            RelTex_Free(&copies[2]);
            copies[2] = t;
            have[2] = true;
            index[2] = m;
            char id[192];
            AssetId(id, sizeof id, f.mp, "texture", f.row, b, i);
            Port_Log("mix: %s: the ps2's %u, as its object shows (not %u)", id, m, was);
            st.artByObject++;
        }
    }
    // The PC's page, when its glyphs are the other copy's; never one past 512.
    auto pcMatches = [&](s32 other) {
        if (!have[1] || copies[1].w > 512 || copies[1].h > 512)
            return false;
        const float d = GlyphDistance(&copies[1], &copies[other]);
        if (d < 12)
            return true;
        char id[192];
        AssetId(id, sizeof id, f.mp, "texture", f.row, b, i);
        Port_Log("mix: %s: the PC's font page has other glyphs (%ux%u vs %ux%u, distance %.1f), the %s's kept", id,
                 copies[1].w, copies[1].h, copies[other].w, copies[other].h, double(d), kReleaseKeys[other]);
        st.fontOther++;
        return false;
    };
    // A copy wider or taller than 512 is passed over here and the base copy is considered instead.
    // Art takes the set's copy directly, while a font goes to the PC's page if the glyphs agree.
    if (have[S] && copies[S].w <= 512 && copies[S].h <= 512) {
        if (k == 1 || S == 1)
            return S;
        return pcMatches(S) ? 1 : S;
    }
    // Without a usable copy from the set, a font may still take the PC's page, now compared with
    // the base's glyphs.
    if (k == 2 && b != 1)
        return pcMatches(b) ? 1 : b;
    if (k == 1 && S != b)
        st.artFallback++;
    return b;
}
