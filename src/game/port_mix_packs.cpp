// port_mix_packs.cpp -- packs of other releases for a mixed build: one pack
// and its single textures read straight from a release's archive, the
// listing of an archive's packs, the two per-archive steps of a build, the
// share packs a pack refers to, and the names of assets.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file_streaming.h"
#include "game_main.h"
#include "gx_tex.h"
#include "port_mix.h"
#include "port_services.h"

namespace {

// Gets at a release's packs without the game's loader, and drives that loader over whole archives
// for a build. MixPack_Set names a pack, RelPack_Open finds it and works out where its blocks lie,
// and RelPack_Blob and RelPack_Sound read those blocks on first use. RelTex_Read points into the
// blob, so a texture's pixels and palette last until RelPack_Close, while its decoded copy is
// freed by RelTex_Free. CountArchive and BuildArchive walk an archive's table through ReadToc, the
// first to get the total that the second prints as progress. LoadRefs loads referenced packs
// before the pack that needs them.
constexpr u32 kMaxNames = 16;
char s_refNames[kMaxNames][16];
u32 s_numRefNames;

// Releases are numbered 0 GameCube, 1 PC, 2 PS2 and 3 prototype throughout; 0 is the one whose
// words are big-endian.
bool BigEndian(s32 rel) { return rel == 0; }

u32 Word(const u8* p, s32 rel)
{
    return BigEndian(rel) ? u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]
                          : u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}

// A texture header's 16-bit fields: little-endian in every release's file,
// the GameCube's too (its texture loader swaps them), as the pack loader reads them.
u16 Half(const u8* p) { return u16(p[1] << 8 | p[0]); }

// A short read counts as failure, so callers don't go on with a half-filled buffer.
bool Read(s32 rel, const MixPack* mp, u64 at, void* dst, u32 size)
{
    return Port_MixRead(rel, mp->file, at, dst, size) == size;
}

// The PS2's 8-bit palettes hold their entries in blocks of 8 with the middle two swapped.
u8 CSM1(u8 b) { return u8((b & 0xE7) | ((b & 0x08) << 1) | ((b & 0x10) >> 1)); }

// Bytes of all levels of a copy, halving to at least 1.
u64 LevelBytes(s32 rel, const RelTex* t)
{
    // A paletted PS2 texture of 8x2 with three levels takes 8x2 + 4x1 + 2x1 = 22 bytes.
    u64 total = 0;
    u32 w = t->w, h = t->h;
    for (u32 l = 0; l < t->levels; l++) {
        total += RelTex_LevelSize(rel, t, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return total;
}

// The pack of an archive named as the loader names it: "%s.qgc", lower case, "/" folders.
void ArchivePack(MixPack* mp, const char* name, u32 type, u32 id)
{
    char file[128];
    snprintf(file, sizeof file, "%s.qgc", name);
    // The cast matters: tolower is undefined for the negative values that bytes above 127 have
    // where char is signed.
    for (char* c = file; *c; c++)
        *c = *c == '\\' ? '/' : char(tolower(static_cast<unsigned char>(*c)));
    MixPack_Set(mp, file, type, id);
}

const char* RelKey(s32 rel)
{
    static const char* const keys[4] = {"gc", "pc", "ps2", "proto"};
    return rel >= 0 && rel < 4 ? keys[rel] : "gc";
}

} // namespace

u64 RelTex_LevelSize(s32 rel, const RelTex* t, u32 w, u32 h)
{
    return rel <= 1 ? GX_PortLevelSize(t->gx, w, h) : u64(w) * h * (t->fmt == 2 ? 1 : t->fmt == 1 ? 4 : 3);
}

u64 MixFnv64(const void* data, size_t size)
{
    // 64-bit FNV-1a: the byte is xored in before the multiply. Changing either constant or the
    // order changes the hashes handed to Port_MixManifest.
    u64 h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; i++)
        h = (h ^ static_cast<const u8*>(data)[i]) * 0x100000001B3ull;
    return h;
}

void MixPack_Set(MixPack* mp, const char* name, u32 type, u32 id)
{
    // The name must not point into mp itself, because this clears it before the name is read.
    memset(mp, 0, sizeof *mp);
    const char* stem = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\')
            stem = p + 1;
    // Searching from the stem ignores dots in folder names: "a.b/c.d.qgc" gives the archive "c.d",
    // while file keeps the full path.
    const char* dot = strrchr(stem, '.');
    snprintf(mp->archive, sizeof mp->archive, "%.*s", int(dot ? dot - stem : int(strlen(stem))), stem);
    snprintf(mp->file, sizeof mp->file, "%s", name);
    mp->type = type;
    mp->id = id;
}

void RelPack_Open(RelPack* rp, const MixPack* mp, s32 rel)
{
    // Whatever rp held is overwritten unfreed, so an open pack has to be closed first. Early
    // returns below leave ok at 0.
    memset(rp, 0, sizeof *rp);
    rp->rel = rel;
    if (!Port_MixRoot(rel))
        return;
    const bool proto = rel == 3;
    u8 head[16];
    if (!Read(rel, mp, 0, head, 16))
        return;
    u32 version = 0, count = 0;
    // The prototype is parsed with the PS2 layout; the proto flag covers what differs.
    const u32 release = rel == 0 ? PACK_RELEASE_GC : rel == 1 ? PACK_RELEASE_PC : PACK_RELEASE_PS2;
    if (!PackFile_ReadArchiveHead(head, release, proto, UINT64_MAX / 2, &version, &count, nullptr, 0) || count < 1 ||
        count > 65536)
        return;
    u8* table = static_cast<u8*>(malloc(size_t(count) * sizeof(FileTOCEntry)));
    if (!table || !Read(rel, mp, PACK_ARCHIVE_HEAD, table, count * u32(sizeof(FileTOCEntry)))) {
        free(table);
        return;
    }
    u64 start = 0;
    bool found = false;
    for (u32 i = 0; i < count && !found; i++) {
        FileTOCEntry e;
        PackFile_ReadEntry(table, i, release, &e);
        // An entry must also carry the archive's own version. If its start can't be worked out,
        // found stays false and the search goes on to later entries.
        if (e.type == mp->type && e.id == mp->id && e.version == version)
            found = PackFile_EntryStart(e, i, count, proto, &start, nullptr, 0);
    }
    free(table);
    u8 raw[sizeof(DataPackFileHeader)];
    if (!found || !Read(rel, mp, start, raw, sizeof raw))
        return;
    DataPackFileHeader h;
    PackFile_ReadHeader(raw, release, &h);
    memcpy(rp->hdr, &h, sizeof rp->hdr);
    for (int r = 0; r < 2; r++) {
        // The stored name may fill its 12 bytes with no terminator, hence the thirteenth byte.
        memcpy(rp->refName[r], h.refs[r].name, 12);
        rp->refName[r][12] = 0;
        rp->refId[r] = h.refs[r].id;
    }
    const u64 afterHeader = start + sizeof raw;
    const u64 soundTable = u64(h.numSoundPointers) * 4;
    const u64 relocs = (u64(h.numRelocs) + h.numSoundRelocs + h.numGX) * 8;
    // The prototype packs its parts without padding: header, sound pointers and data, relocations,
    // texture relocations, pointers, then the blob. With no sound data, the sound pointers take no
    // room either.
    if (proto) {
        rp->soundBase = u32(soundTable);
        rp->soundOff = afterHeader;
        const u64 soundEnd = afterHeader + (h.soundDataSize ? soundTable + h.soundDataSize : 0);
        rp->blobOff = soundEnd + relocs + u64(h.numTexRelocs) * 8 + u64(h.numPointers) * 4;
    } else {
        // Here the parts are padded: 5 sound pointers take 20 bytes, so the sound data starts at
        // 32, and 5 relocations take 40 bytes, so the blob starts 64 after the sound's end. The
        // PS2 also aligns the sound's start and end to its own larger unit.
        rp->soundBase = u32(Pack_AlignUp(soundTable, 32));
        rp->soundOff = rel == 2 ? Pack_AlignUp(afterHeader, PACK_PS2_ALIGN) : afterHeader;
        u64 soundEnd = rp->soundOff + (h.soundDataSize ? rp->soundBase + u64(h.soundDataSize) : 0);
        if (rel == 2)
            soundEnd = Pack_AlignUp(soundEnd, PACK_PS2_ALIGN);
        rp->blobOff = soundEnd + Pack_AlignUp(relocs, 32);
    }
    // These limits keep later 32-bit sums from wrapping: the pointer table stays at or below
    // 0x4000000 bytes, so soundBase plus the sound size fits. A soundBase cut short above belongs
    // to a pack that is refused here.
    rp->ok = h.dataSize < 0x10000000u && h.soundDataSize < 0x10000000u && h.numSoundPointers < 0x1000000u &&
             (!proto || (h.numTexRelocs < 0x1000000u && h.numPointers < 0x1000000u));
}

// The blob belongs to rp and is kept for later calls. A failed read clears ok, so later calls
// return null at once instead of trying again.
const u8* RelPack_Blob(RelPack* rp, const MixPack* mp)
{
    if (!rp->ok)
        return nullptr;
    if (!rp->blob) {
        const u32 size = rp->hdr[MIX_HDR_DATASIZE];
        // An empty blob still gets one byte, since malloc(0) may return null and would look like a
        // failure.
        rp->blob = static_cast<u8*>(malloc(size ? size : 1));
        if (!rp->blob || !Read(rp->rel, mp, rp->blobOff, rp->blob, size)) {
            free(rp->blob);
            rp->blob = nullptr;
            rp->ok = 0;
        }
    }
    return rp->blob;
}

// The block starts with the pointer table; the sound data lies soundBase bytes in. A null result
// with ok still set means the pack has no sound data.
const u8* RelPack_Sound(RelPack* rp, const MixPack* mp)
{
    if (!rp->ok || !rp->hdr[MIX_HDR_SOUNDSIZE])
        return nullptr;
    if (!rp->sound) {
        const u32 size = rp->soundBase + rp->hdr[MIX_HDR_SOUNDSIZE];
        rp->sound = static_cast<u8*>(malloc(size));
        if (!rp->sound || !Read(rp->rel, mp, rp->soundOff, rp->sound, size)) {
            free(rp->sound);
            rp->sound = nullptr;
            rp->ok = 0;
        }
    }
    return rp->sound;
}

// A zeroed RelPack can be closed as well, because free accepts null.
void RelPack_Close(RelPack* rp)
{
    free(rp->blob);
    free(rp->sound);
    memset(rp, 0, sizeof *rp);
}

u64 TexHeader(s32 rel, u64 off, u32 idx)
{
    // Stepping one header at a time matters on the GameCube because the first offset may not be a
    // multiple of 32: from 16 the headers lie at 16, 32 and 64. On the others they are 16 bytes
    // apart.
    for (u32 i = 0; i < idx; i++)
        off = rel == 0 ? Pack_AlignUp(off + 16, 32) : off + 16;
    return off;
}

void RelTex_Read(RelTex* t, RelPack* rp, const MixPack* mp, u32 idx)
{
    // Pixels decoded earlier into t have to go through RelTex_Free first, or their pointer is lost
    // here.
    memset(t, 0, sizeof *t);
    const u8* blob = RelPack_Blob(rp, mp);
    const u32 size = rp->hdr[MIX_HDR_DATASIZE];
    if (!blob || idx >= rp->hdr[MIX_HDR_NUMTEX])
        return;
    const u64 at = TexHeader(rp->rel, rp->hdr[MIX_HDR_TEXOFF], idx);
    if (at + 16 > size)
        return;
    const u8* h = blob + at;
    t->fmt = Half(h);
    t->w = Half(h + 2);
    t->h = Half(h + 4);
    u32 levels = Half(h + 6);
    // The prototype's stored count is lowered by one: 3 becomes 2, while 0 and 1 both give 1.
    if (rp->rel == 3)
        levels = levels > 1 ? levels - 1 : 1;
    t->levels = levels ? levels : 1;
    RelTex_Fill(t, rp->rel, rp->hdr, blob, size, u32(at), Word(h + 8, rp->rel));
}

// The caller sets fmt, w, h and levels beforehand and has checked that the 16-byte header at
// offset h lies inside the blob; the palette number is read from it unchecked. On success pix and
// clut point into the blob, and a refusal leaves ok at 0.
void RelTex_Fill(RelTex* t, s32 rel, const u32* hdr, const u8* blob, u32 size, u32 h, u32 data)
{
    t->ok = 0;
    // Eleven levels are what 1024 needs to halve down to 1. Requiring data below size also keeps
    // the subtraction further down from wrapping.
    if (t->w < 1 || t->w > 1024 || t->h < 1 || t->h > 1024 || t->levels > 11 || data >= size)
        return;
    if (rel == 0) {
        if (t->fmt == 1 && t->levels == 1)
            t->gx = 6;
        else if (t->fmt == 4)
            t->gx = 14;
        else
            return;
    } else if (rel == 1) {
        if (t->fmt != 0 && t->fmt != 1 && t->fmt != 4 && t->fmt != 5)
            return;
        t->gx = 0x40 + t->fmt;
    } else if (!(t->fmt == 1 || t->fmt == 2 || (rel == 3 && t->fmt == 0))) {
        return;
    }
    if (rel >= 2 && t->fmt == 2) {
        // The header's last word is a palette number, and each palette is 256 entries of 4 bytes:
        // number 2 starts 2048 bytes past the palette offset.
        const u32 pal = Word(blob + h + 12, rel);
        const u64 palAt = u64(hdr[MIX_HDR_PALOFF]) + u64(pal) * 1024;
        if (pal >= hdr[MIX_HDR_PALETTES] || palAt + 1024 > size)
            return;
        t->clut = blob + palAt;
    }
    const u64 bytes = LevelBytes(rel, t);
    if (bytes > u64(size) - data)
        return;
    t->size = u32(bytes);
    t->pix = blob + data;
    t->ok = 1;
}

void DecodeLevel(s32 rel, const RelTex* t, const u8* src, u32 w, u32 h, u8* out)
{
    const size_t n = size_t(w) * h;
    if (rel <= 1) {
        GX_PortDecodeLevel(t->gx, src, w, h, out);
    } else if (t->fmt == 2) {
        // Pixel value 8 takes palette entry 16 and value 16 takes entry 8; values 0 to 7 are
        // unchanged.
        for (size_t i = 0; i < n; i++)
            memcpy(out + 4 * i, t->clut + 4 * CSM1(src[i]), 4);
    } else if (t->fmt == 1) {
        memcpy(out, src, n * 4);
    } else {
        // Three-byte pixels have no alpha, so they are made opaque.
        for (size_t i = 0; i < n; i++) {
            memcpy(out + 4 * i, src + 3 * i, 3);
            out[4 * i + 3] = 255;
        }
    }
}

void RelTex_Decode(RelTex* t, s32 rel)
{
    if (!t->ok)
        return;
    free(t->rgba);
    t->rgba = static_cast<u8*>(malloc(size_t(t->w) * t->h * 4));
    if (!t->rgba) {
        t->ok = 0;
        return;
    }
    // Just the first, largest level is decoded, which is where pix starts. An earlier decode was
    // freed above, so calling again doesn't leak.
    DecodeLevel(rel, t, t->pix, t->w, t->h, t->rgba);
    if (rel == 0)
        ToPCSpace(t->rgba, t->w * t->h);
    t->alpha = 0;
    // Alpha is judged on the final pixels, and the loop stops at the first one that isn't fully
    // opaque.
    for (u32 i = 0; i < t->w * t->h && !t->alpha; i++)
        t->alpha = t->rgba[4 * i + 3] != 255;
}

void RelTex_Free(RelTex* t)
{
    free(t->rgba);
    memset(t, 0, sizeof *t);
}

// Returns the entry count and hands the caller a table to free; on failure it returns 0 with a
// null table.
u32 ReadToc(const char* name, MixPack* mp, FileTOCEntry** toc, int* be)
{
    *toc = nullptr;
    *be = 0;
    ArchivePack(mp, name, 0, 0);
    u8 head[16];
    s32 rel = -1;
    // The first candidate whose head can be read is chosen; if that head then proves wrong, the
    // others are not tried.
    for (s32 k = 0; (rel = Port_MixCandidate(mp->file, k)) >= 0; k++)
        if (Read(rel, mp, 0, head, 16))
            break;
    if (rel < 0)
        return 0;
    const u32 count = Word(head + 12, rel);
    if (Word(head, rel) != PACK_MAGIC0 || Word(head + 8, rel) != PACK_VERSION || count < 1 || count > 65536)
        return 0;
    u8* raw = static_cast<u8*>(malloc(size_t(count) * sizeof(FileTOCEntry)));
    FileTOCEntry* out = static_cast<FileTOCEntry*>(malloc(size_t(count) * sizeof(FileTOCEntry)));
    if (!raw || !out || !Read(rel, mp, PACK_ARCHIVE_HEAD, raw, count * u32(sizeof(FileTOCEntry)))) {
        free(raw);
        free(out);
        return 0;
    }
    const u32 release = rel == 0 ? PACK_RELEASE_GC : rel == 1 ? PACK_RELEASE_PC : PACK_RELEASE_PS2;
    for (u32 i = 0; i < count; i++)
        PackFile_ReadEntry(raw, i, release, &out[i]);
    free(raw);
    *toc = out;
    *be = rel == 0;
    return count;
}

bool Buildable(const FileTOCEntry* toc, u32 i, int be) { return toc[i].type <= 10 && toc[i].type != 7; }

void CountArchive(const char* name, void* user)
{
    MixBuild* b = static_cast<MixBuild*>(user);
    MixPack mp;
    FileTOCEntry* toc = nullptr;
    int be = 0;
    const u32 count = ReadToc(name, &mp, &toc, &be);
    // Uses the same test as BuildArchive, so that its count of done packs can reach the total.
    for (u32 i = 0; i < count; i++)
        b->total += Buildable(toc, i, be) ? 1 : 0;
    free(toc);
}

void LoadRefs(const char* name, u32 type, u32 id, int depth)
{
    MixPack mp;
    ArchivePack(&mp, name, type, id);
    RelPack rp;
    bool opened = false;
    // A failed open is closed before the next candidate. After the loop rp is closed only if
    // opened, since with no candidate it was never initialised.
    for (s32 k = 0, rel; !opened && (rel = Port_MixCandidate(mp.file, k)) >= 0; k++) {
        RelPack_Open(&rp, &mp, rel);
        opened = rp.ok;
        if (!opened)
            RelPack_Close(&rp);
    }
    // The depth limit also ends circles of references, because a pack isn't loaded until the packs
    // it refers to have been.
    if (!opened || depth >= 4) {
        if (opened)
            RelPack_Close(&rp);
        return;
    }
    for (int r = 0; r < 2; r++) {
        const char* ref = rp.refName[r];
        // Skips empty references and packs that already have a slot.
        if (!ref[0] || FileStreaming_GetPackID(ref, 8, rp.refId[r]) >= 0)
            continue;
        // The loader keeps the name for the slot's life: one program-wide copy per name.
        const char* kept = nullptr;
        for (u32 i = 0; i < s_numRefNames && !kept; i++)
            if (strcmp(s_refNames[i], ref) == 0)
                kept = s_refNames[i];
        // Once 16 different names are held, a reference with a new name is skipped; names already
        // held still load.
        if (!kept && s_numRefNames < kMaxNames) {
            snprintf(s_refNames[s_numRefNames], sizeof s_refNames[0], "%s", ref);
            kept = s_refNames[s_numRefNames++];
        }
        if (!kept)
            continue;
        LoadRefs(kept, 8, rp.refId[r], depth + 1);
        const s32 slot = FileStreaming_LoadDataPack(kept, 8, rp.refId[r], 0);
        if (slot >= 0)
            FileStreaming_InitializeDataPack(u32(slot), 8, 1);
    }
    RelPack_Close(&rp);
}

void BuildArchive(const char* name, void* user)
{
    MixBuild* b = static_cast<MixBuild*>(user);
    MixPack mp;
    FileTOCEntry* toc = nullptr;
    int be = 0;
    const u32 count = ReadToc(name, &mp, &toc, &be);
    if (!count) {
        Port_Log("mix: %s: no pack archive, skipped", name);
        return;
    }
    b->archives++;
    u32 built = 0;
    for (u32 i = 0; i < count; i++) {
        if (!Buildable(toc, i, be))
            continue;
        // Flushed before the load starts, because stdout to a pipe is otherwise buffered in
        // blocks. The count of done packs runs on through both passes of PortMix_BuildAll, which
        // doubles the total.
        printf("@convert %u %u %s\n", b->done, b->total, name);
        fflush(stdout);
        b->done++;
        LoadRefs(name, toc[i].type, toc[i].id, 0);
        DataPack* pack = static_cast<DataPack*>(Allocate(sizeof(DataPack), 0, "mix"));
        *pack = DataPack{};
        if (DataPack_LoadFile(name, pack, toc[i].type, toc[i].id) && pack->soundIDs) {
            built++;
        } else {
            b->failed++;
            Port_Log("mix: %s %s_%u did not load", name, DataPack_TypeName(toc[i].type), toc[i].id);
        }
        // Set to zero after failed loads too, so the release sees no items of these kinds.
        pack->numTriggers = pack->numTextures = pack->numShaders = pack->numGX = pack->numSounds = 0;
        DataPack_ReleaseDataPack(pack);
        Deallocate(pack);
    }
    free(toc);
    DataPack_CloseFiles();
    b->packs += built;
    Port_Log("mix: [%u] %s: %u packs", b->archives, name, built);
}

void AssetId(char* id, size_t size, const MixPack* mp, const char* kind, const u16* pair, s32 rel, u32 idx)
{
    const char* type = DataPack_TypeName(mp->type);
    if (pair) {
        // The lowest-numbered release that has the asset names it, so the id is the same whichever
        // release is the base. A row of 0xFFFF, 5, 7, 0xFFFF gives "pc:5"; GameCube assets have a
        // bare number.
        rel = 0;
        while (rel < 3 && pair[rel] == 0xFFFF)
            rel++;
        idx = pair[rel];
    }
    if (rel == 0)
        snprintf(id, size, "base://%s/%s_%u/%s/%u", mp->archive, type ? type : "pack", mp->id, kind, idx);
    else
        snprintf(id, size, "base://%s/%s_%u/%s/%s:%u", mp->archive, type ? type : "pack", mp->id, kind, RelKey(rel),
                 idx);
}
