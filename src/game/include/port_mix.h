// port_mix.h -- the mixed build's game side: reading one pack, and single
// textures of it, from any release's archive without loading it; listing an
// archive's packs; the per-archive steps of a build; asset ids.
#pragma once

#include <vector>

#include "common.h"
#include "data_pack.h"
#include "port_mix_pairs.h"

/** The pack a mixed-build hook works on. */
struct MixPack {
    char file[160];   // the GameCube name of its archive ("testcars.qgc")
    char archive[64]; // the archive's name without folders or extension (the pairing row's spelling)
    u32 type, id;
    const PortMixPairPack* pairs; // its pairing row, or null
    u32 protoTex, protoSfx;       // textures and sounds taken from the prototype
};

/** One pack of one release. */
struct RelPack {
    s32 rel;
    int ok;
    u32 hdr[20];         // DataPackFileHeader's twenty words, host order
    char refName[2][13]; // the share packs' names, zero-terminated
    u32 refId[2];
    u64 soundOff, blobOff;
    u8* blob;  // owned, read on demand
    u8* sound; // owned: the sound pointer table, then the sound data
    u32 soundBase; // bytes of the pointer table in front of the sound data
};

/** One texture copy of a release. */
struct RelTex {
    int ok;
    u32 fmt;      // the release's own format code
    u32 w, h, levels;
    const u8* pix;  // in the blob
    const u8* clut; // PS2 indexed only
    u32 size;       // bytes of all levels
    u32 gx;         // the graphics layer's format code
    u8* rgba;       // owned: level 0 as 32-bit RGBA, made on demand
    int alpha;      // some pixel of rgba is not opaque
};

enum : u32 {
    MIX_HDR_DATASIZE = 0, MIX_HDR_SOUNDSIZE = 1, MIX_HDR_NUMSOUNDPTRS = 2, MIX_HDR_NUMPTRS = 3, MIX_HDR_NUMRELOCS = 4,
    MIX_HDR_NUMTEX = 5, MIX_HDR_TEXOFF = 6, MIX_HDR_NUMSOUNDRELOCS = 7, MIX_HDR_PALETTES = 10, MIX_HDR_PALOFF = 11,
    MIX_HDR_NUMGX = 13, MIX_HDR_NUMTEXRELOCS = 14,
};

/** Fills `mp` for pack (type, id) of the archive `name` (folders and extension allowed). */
void MixPack_Set(MixPack* mp, const char* name, u32 type, u32 id);

void RelPack_Open(RelPack* rp, const MixPack* mp, s32 rel);
const u8* RelPack_Blob(RelPack* rp, const MixPack* mp);
const u8* RelPack_Sound(RelPack* rp, const MixPack* mp);
void RelPack_Close(RelPack* rp);

/** Position of texture header `idx` from the first header at `off`. */
u64 TexHeader(s32 rel, u64 off, u32 idx);
void RelTex_Read(RelTex* t, RelPack* rp, const MixPack* mp, u32 idx);
void RelTex_Fill(RelTex* t, s32 rel, const u32* hdr, const u8* blob, u32 size, u32 h, u32 data);
void RelTex_Decode(RelTex* t, s32 rel);
void RelTex_Free(RelTex* t);
void DecodeLevel(s32 rel, const RelTex* t, const u8* src, u32 w, u32 h, u8* out);
/** Turns GameCube colours into the PC's. */
void ToPCSpace(u8* rgba, u32 pixels);

/** The archive's table from the first candidate release; 0 on failure. `toc` is malloc'd, host order. */
u32 ReadToc(const char* name, MixPack* mp, FileTOCEntry** toc, int* be);
bool Buildable(const FileTOCEntry* toc, u32 i, int be);

/** A build's counts. */
struct MixBuild {
    u32 archives, packs, failed, total, done;
};
void CountArchive(const char* name, void* user);
void BuildArchive(const char* name, void* user);
void LoadRefs(const char* name, u32 type, u32 id, int depth);

/**
 * One asset's id: by its pairing row `pair` (four indices) when given, else by
 * its index in release `rel`'s pack.
 */
void AssetId(char* id, size_t size, const MixPack* mp, const char* kind, const u16* pair, s32 rel, u32 idx);

/** Bytes of one level of a copy of `w` x `h`. */
u64 RelTex_LevelSize(s32 rel, const RelTex* t, u32 w, u32 h);
/** FNV-1a 64 of stored bytes, as manifest lines give them. */
u64 MixFnv64(const void* data, size_t size);

/** The pack record on top of this thread's stack, or null. */
MixPack* PortMix_Top();
/** The pack's pairing row for asset `idx` of release `rel`: its textures' rows, or with `sounds` its sounds'. */
const u16* PortMix_FindPair(const MixPack* mp, s32 rel, u32 idx, bool sounds);
/** Logs the build's statistics. */
void PortMix_LogStats();

/** The build's program-wide counts, by release where four. */
struct PortMixStats {
    u32 packs;
    u32 texFrom[4], texKept, texRejected, texConverted;
    u32 artFrom[4], fontFrom[4], artFallback, artByShape, artByObject, fontOther, uiElsewhere, uiShared;
    u32 sfxFrom[4], sfxKept, sfxRejected;
};
PortMixStats& PortMix_Stats();

/** Which of the GameCube, PC and PS2 copies (null where absent) "best" takes: 0-2, or -1 for none. */
s32 PortMix_BestTexture(const RelTex* const copies[3], bool lookGC);
/** 16 x 16 thumbnail of a decoded copy: colour times alpha, three values a cell. */
void PortMix_Thumb(const RelTex* t, float out[768]);
float PortMix_ThumbDistance(const float a[768], const float b[768]);

/** The silver interface set's colour counts, program-wide. */
struct PortMixColStats {
    u32 packs, headers, headersByObject, headersUnpaired, tracks, tracksByTime, blends, ps2Art, keys, tracksSkipped,
        points, dialog;
};
PortMixColStats& PortMix_ColStats();
/**
 * Pairs the loaded pack's interfaces (release `fmt`, 0 or 1) with the PS2's
 * copy of the same pack, copies the PS2's colours, blend modes and the like
 * into them, shows the objects of the PS2's own art, and fills this thread's
 * object map. `refs` is the reference list, `relocs` the texture slots.
 */
void MixIfaceColours(const MixPack* mp, u32 fmt, u8* base, u32 dataSize, u32 numTex, const u32* pointers,
                     u32 numPointers, const DataPackPair* refs, u32 numRefs, const DataPackPair* relocs,
                     u32 numRelocs);
/** This call's map from base texture index to PS2 texture index (0xFFFF none); null when none was made. */
const u16* PortMix_ObjectMap(u32* count);
void PortMix_ObjectMapFree();
/** The silver set's statistics line. */
void PortMix_LogColourStats();

/**
 * While references are collected: runs the interface scan over a loaded pack
 * and lists every texture of its share packs that its interfaces show.
 */
void PortMix_NoteUiRefs(DataPack* pack, u8* base, u32 dataSize, u32 numTextures, const u32* pointers,
                        u32 numPointers, const DataPackPair* references, u32 numReferences);

/** Points the title screens' press-start lines at the recipe's text: the lines rewritten. */
u32 MixPressStart(DataPack* pack, const MixPack* mp, u8* base, u32 dataSize, const u32* pointers, u32 numPointers,
                  const DataPackPair* refs, u32 numRefs);
/** One mark per texture: 1 interface art, 2 font page (uirefs.txt's entries of a share pack included), else 0. */
std::vector<u8> MixMarks(const DataPack* pack, const MixPack* mp, u8* base, u32 dataSize, u32 numTex,
                         const u32* pointers, u32 numPointers, const DataPackPair* refs, u32 numRefs);
/**
 * Looks in the set's release `rp` for a copy of base texture `idx` (base
 * release `fmt`, decoded copy `own`) by its alpha shape, among textures not
 * yet `taken` (1,024 flags); the index found with its copy in `out`, or -1.
 */
s32 ShapePair(RelPack* rp, const MixPack* mp, s32 fmt, u32 idx, const RelTex* own, u8* taken, RelTex* out);
/** How far apart two font pages' glyphs are (0-255); 255 when one size is not a multiple of the other. */
float GlyphDistance(const RelTex* a, const RelTex* b);
/** What the interface branch of one texture works with. */
struct MixIface {
    const MixPack* mp;
    s32 base, set;     // the pack's release and the art set's (0 or 2)
    RelPack* rp;       // the four releases' copies of the pack
    RelTex* copies;    // four, decoded where `have`
    bool* have;
    u32* index;        // each copy's index in its release
    const u16* row;    // the texture's pairing row, or null
    u8* taken;         // flags of the set's textures taken by shape, or null
};
/** The release an interface texture (`k` 1 art, 2 font page) takes its copy from; may fill the set's copy. */
s32 MixIfaceTexture(MixIface& f, u32 i, u32 k);
