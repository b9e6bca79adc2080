// port_swap.h -- the GameCube release's byte-order conversion: fixed-layout
// swaps of archive tables, pack headers, songs and sound descriptors, and the
// typed conversion of a pack's data blob through a claim map.
#pragma once

#include <unordered_set>
#include <vector>

#include "common.h"
#include "data_pack.h"

// Set by the pack loader around one pack's load.
extern s32 g_portSwapPackType;      // the pack type being loaded (selects the root walk); -1 outside a load
extern char g_portSwapPackName[96]; // "%s#%u": archive name and pack id
extern u32 g_portSwapNumTextureRelocs;

/** Swaps an archive's table of contents: the four head words, then at most 6 words per entry. */
void PortSwap_TOC(void* buf, u32 bufWords);
/** Swaps `numWords` header words, then the `id` and `pack` words (offset 12) of each following reference. */
void PortSwap_PackHeader(void* hdr, u32 numWords, u32 numRefs, u32 refSize);
/** Converts one pack's tables and its data blob in place; every offset is one into the blob. */
void PortSwap_PackData(void* relocTables, u32 relocTableWords, u8* base, u32 dataSize, DataPackPair* texRelocs,
                       u32 numTexRelocs, u32* pointers, u32 numPointers, u32 textureDataOffset, u32 numTextures,
                       u32 shaderOffset, u32 numShaders, u32 triggerOffset, u32 numTriggers);
/** Converts one quadrant pack of `size` bytes in place; `index` names it in the checks. */
void PortSwap_QuadPack(void* data, u32 size, u32 index);
/** Swaps a copy of a song header and of its instrument bank; nothing outside the two lengths is touched. */
void PortSwap_MIDI(void* song, u32 songSize, void* bank, u32 bankSize);
/** Swaps the number fields of `count` 32-byte sound descriptors. */
void PortSwap_SFXDescriptors(void* sfx, u32 count);

// PS2 sound conversion (another release's converter).
void PortPS2_SFX(void* descriptors, u32 count);
void PortPS2_SFXDone();
void* PortPS2_SongBank(void* bank);
void PortPS2_SongBankDone();
/** The pack's PS2 textures converted into the game's form, in a new block the
 * pack keeps (null when there are none). */
void* PortPS2_Textures(u8* base, u32 size, u32 textureDataOffset, u32 numTextures, u32 paletteOffset,
                       u32 numPalettes, bool proto);

/** Checks a quadrant pack's tables against its size; a pack they overrun is fatal. */
void PortData_CheckQuadTables(const void* hdr, u32 size, u32 index);
/** True when a quadrant pack's tables and the data after them lie in its `size` bytes. */
bool PortData_QuadTablesFit(const void* hdr, u32 size);
/** 1 when the current pack's sound data holds all `len` bytes from `p`. */
s32 PortData_InSound(const void* p, u32 len);
/** Marks PC geometry levels and flags the texture relocations whose slot is a group's texture word. */
void PC_MarkGeometries(u8* base, u32 size, DataPackPair* texIdRelocs, u32 numTexIdRelocs, const u32* pointers,
                       u32 numPointers);

// ---------------------------------------------------------------------------
// The claim map and the record walkers, shared by the converter's files.

enum : u8 {
    CLAIM_NONE = 0,
    CLAIM_POINTER = 1, // already in host order
    CLAIM_WORD = 2,
    CLAIM_HALF = 3,
    CLAIM_BYTE = 4,
};

constexpr u32 SWAP_NONE = 0xFFFFFFFFu;

struct Swapper {
    u8* base;
    u32 size;
    u8* claim;
    s32 packType;
    std::unordered_set<u64> seen; // (walk kind, offset) of records already walked

    bool Fits(u32 o, u64 w) const { return u64(o) + w <= size; }
    void Claim(u32 o, u64 w, u8 v)
    {
        if (!Fits(o, w))
            return;
        for (u64 i = 0; i < w; i++)
            if (claim[o + i] != CLAIM_POINTER)
                claim[o + i] = v;
    }
    void Bytes(u32 o, u64 n) { Claim(o, n, CLAIM_BYTE); }
    void Half(u32 o) { Claim(o, 2, CLAIM_HALF); }
    void Word(u32 o) { Claim(o, 4, CLAIM_WORD); }
    u8 ClaimAt(u32 o) const { return o < size ? claim[o] : u8(CLAIM_NONE); }
    /** The big-endian word at o (0 when it does not fit). */
    u32 BE32(u32 o) const;
    u16 BE16(u32 o) const;
    u8 U8(u32 o) const { return o < size ? base[o] : 0; }
    /** The offset the pointer word at o holds, or SWAP_NONE when o is no claimed pointer into the blob. */
    u32 Ptr(u32 o) const;
    /** Ptr(o) when `room` bytes follow its target, else SWAP_NONE. */
    u32 PtrRoom(u32 o, u64 room) const;
    /** True the first time a record of `kind` at `o` is walked. */
    bool First(u32 kind, u32 o) { return seen.insert((u64(kind) << 32) | o).second; }
};

/** Makes the claim map; "out of memory swapping a data pack" is fatal when it cannot be made. */
void Swapper_Init(Swapper* s, u8* base, u32 size, s32 packType);
/** Claims as pointers (and swaps) every pointer-list slot, then every reference-table slot. */
void Swapper_ClaimPointers(Swapper* s, const u32* pointers, u32 numPointers, const DataPackPair* refs, u32 numRefs);
/** Sets bit 31 of each texture-ID relocation whose slot is typed as two halves. */
void Swapper_FlagTextureSlots(Swapper* s, DataPackPair* relocs, u32 count);
/** The final swap by the claim map, then the display-list purge and the hand-over of the map. */
void Swapper_Finish(Swapper* s, const char* name);

void Claim_Textures(Swapper* s, u32 off, u32 count);
void Claim_GeometryScan(Swapper* s, const u32* pointers, u32 count);
void Claim_GeometryScanRelocs(Swapper* s, const DataPackPair* pairs, u32 count);
void Claim_PointerScans(Swapper* s, const u32* pointers, u32 count);
void Claim_RootWalk(Swapper* s);
void Claim_TACTrigger(Swapper* s, u32 off, u32 depth);
void Claim_ShaderDef(Swapper* s, u32 off);
void Claim_LODDistances(Swapper* s, const u32* pointers, u32 count);
void Claim_StringTargets(Swapper* s, const u32* pointers, u32 count);
