// port_swap.cpp -- the GameCube release's byte-order conversion: fixed-layout
// swaps, and a pack blob typed field by field in a claim map (one byte per
// data byte) before a single swap pass by that map.
#include "port_swap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port.h"
#include "port_bytes.h"

namespace {

void SwapWordAt(void* p) { Port_Store32(p, Port_Swap32(Port_Load32(p))); }

void SwapHalfAt(u8* p) { std::swap(p[0], p[1]); }

// Words of a table that may start on any byte (the tables after a blob of any length).
void SwapWords(void* p, u64 count)
{
    u8* b = static_cast<u8*>(p);
    for (u64 i = 0; i < count; i++)
        SwapWordAt(b + 4 * i);
}

} // namespace

// ---------------------------------------------------------------------------
// Fixed layouts.

void PortSwap_TOC(void* buf, u32 bufWords)
{
    u8* w = static_cast<u8*>(buf);
    // A buffer shorter than the four header words has what it holds swapped. Returning here also
    // keeps n - 4 below from wrapping.
    if (bufWords < 4) {
        SwapWords(w, bufWords);
        return;
    }
    SwapWords(w, 4);
    // The fourth header word, native only after the swap above, counts entries of six words: 10
    // entries make 4 + 60 = 64 words. The 64-bit product is cut to the buffer, so a large count
    // can't run past it.
    const u64 whole = 4 + 6 * u64(Port_Load32(w + 12));
    const u64 n = whole < bufWords ? whole : bufWords;
    SwapWords(w + 16, n - 4);
}

void PortSwap_PackHeader(void* hdr, u32 numWords, u32 numRefs, u32 refSize)
{
    u8* h = static_cast<u8*>(hdr);
    SwapWords(h, numWords);
    u8* ref = h + 4 * size_t(numWords);
    // The first 12 bytes of a ref stay as stored; the two words after them are swapped.
    for (u32 i = 0; i < numRefs; i++, ref += refSize)
        SwapWords(ref + 12, 2);
}

void PortSwap_SFXDescriptors(void* sfx, u32 count)
{
    u8* d = static_cast<u8*>(sfx);
    for (u32 i = 0; i < count; i++, d += 32) {
        SwapWords(d + 4, 3); // length, loop, rate
        SwapHalfAt(d + 18);  // vol
        SwapWords(d + 20, 3);
    }
}

void PortSwap_MIDI(void* song, u32 songSize, void* bank, u32 bankSize)
{
    u8* s = static_cast<u8*>(song);
    if (s) {
        // Each field has its own bound, so a song cut short still gets the fields it holds.
        for (u32 o : {4u, 16u, 30u}) // size, mthdSize, the unaligned trackSize
            if (u64(o) + 4 <= songSize)
                SwapWordAt(s + o);
        for (u32 o : {20u, 22u, 24u}) // format, numTracks, division
            if (u64(o) + 2 <= songSize)
                SwapHalfAt(s + o);
    }
    u8* b = static_cast<u8*>(bank);
    if (!b || bankSize < 32)
        return;
    SwapWordAt(b + 4);
    SwapWords(b + 12, 5);
    const u32 numSamples = Port_Load32(b + 16), sampleData = Port_Load32(b + 20);
    // Entries of 32 bytes follow the 32-byte header and must end before the sample data and the
    // bank do. With sampleData 96, entries 0 and 1 end at 64 and 96 and are swapped; entry 2 would
    // end at 128.
    for (u64 i = 0; i < numSamples && (i + 2) * 32 <= sampleData && 32 + 32 * (i + 1) <= bankSize; i++) {
        u8* e = b + 32 + 32 * i;
        SwapWords(e, 4);
        for (u32 h = 24; h < 32; h += 2)
            SwapHalfAt(e + h);
    }
}

// ---------------------------------------------------------------------------
// The claim map.

u32 Swapper::BE32(u32 o) const { return Fits(o, 4) ? Port_Swap32(Port_Load32(base + o)) : 0; }

u16 Swapper::BE16(u32 o) const { return Fits(o, 2) ? u16(base[o] << 8 | base[o + 1]) : 0; }

// Follows a word only if Swapper_ClaimPointers claimed it, since those words alone are native
// already. Offset 0 is a valid target, so failure is SWAP_NONE and not 0.
u32 Swapper::Ptr(u32 o) const
{
    if (o == SWAP_NONE || !Fits(o, 4) || claim[o] != CLAIM_POINTER)
        return SWAP_NONE;
    const u32 v = Port_Load32(base + o);
    return v < size ? v : SWAP_NONE;
}

u32 Swapper::PtrRoom(u32 o, u64 room) const
{
    const u32 t = Ptr(o);
    return t != SWAP_NONE && Fits(t, room) ? t : SWAP_NONE;
}

void Swapper_Init(Swapper* s, u8* base, u32 size, s32 packType)
{
    s->base = base;
    s->size = size;
    s->packType = packType;
    // One byte at least, because calloc(0) may return null, which would pass for running out of
    // memory.
    s->claim = static_cast<u8*>(calloc(size ? size : 1, 1));
    if (!s->claim)
        Port_Fatal("out of memory swapping a data pack");
}

// Must run before the walkers, which can't follow a slot until it is claimed. A slot named twice
// is swapped once: a second swap would restore the stored order.
void Swapper_ClaimPointers(Swapper* s, const u32* pointers, u32 numPointers, const DataPackPair* refs, u32 numRefs)
{
    auto claimSlot = [&](u32 o) {
        if (!s->Fits(o, 4) || s->claim[o] == CLAIM_POINTER)
            return;
        SwapWordAt(s->base + o);
        memset(s->claim + o, CLAIM_POINTER, 4);
    };
    for (u32 i = 0; i < numPointers; i++)
        claimSlot(PackTable_Word(pointers, i));
    for (u32 i = 0; i < numRefs; i++)
        claimSlot(PackTable_Pair(refs, i).slot);
}

// Sets the top bit of a reloc whose slot the walkers typed as two halves. It needs their finished
// claims and so runs before Swapper_Finish gives up the map.
void Swapper_FlagTextureSlots(Swapper* s, DataPackPair* relocs, u32 count)
{
    for (u32 i = 0; i < count; i++) {
        DataPackPair e = PackTable_Pair(relocs, i);
        const u32 o = e.slot & 0x7FFFFFFFu;
        if (s->Fits(o, 4) && s->claim[o] == CLAIM_HALF && s->claim[o + 2] == CLAIM_HALF) {
            e.slot |= 0x80000000u;
            memcpy(reinterpret_cast<u8*>(relocs) + 8 * size_t(i), &e, sizeof e);
        }
    }
}

void Swapper_Finish(Swapper* s, const char* name)
{
    u8* b = s->base;
    const u8* c = s->claim;
    const u32 words = s->size / 4;
    for (u32 i = 0; i < words; i++, b += 4, c += 4) {
        // A word nobody claimed counts as a 32-bit value. Pointer words fall through both tests
        // below untouched, having been swapped when claimed. Beside a claimed half or byte pair,
        // an unclaimed pair is swapped as a half.
        if (c[0] == CLAIM_WORD || (c[0] | c[1] | c[2] | c[3]) == 0) {
            SwapWordAt(b);
            continue;
        }
        if (c[0] == CLAIM_HALF || (c[0] == 0 && c[1] == 0))
            SwapHalfAt(b);
        if (c[2] == CLAIM_HALF || (c[2] == 0 && c[3] == 0))
            SwapHalfAt(b + 2);
    }
    Port_InvalidateDisplayLists(s->base, s->size);
    PortSwapCheck_Register(s->base, s->size, s->claim, name, s->packType);
    // The map went with the registration above, so no claim may be made through this Swapper from
    // here on.
    s->claim = nullptr;
}

// ---------------------------------------------------------------------------
// Whole packs.

void PortSwap_PackData(void* relocTables, u32 relocTableWords, u8* base, u32 dataSize, DataPackPair* texRelocs,
                       u32 numTexRelocs, u32* pointers, u32 numPointers, u32 textureDataOffset, u32 numTextures,
                       u32 shaderOffset, u32 numShaders, u32 triggerOffset, u32 numTriggers)
{
    // The tables come first: the claims below read their offsets and counts as native words.
    SwapWords(relocTables, relocTableWords);
    SwapWords(texRelocs, 2 * u64(numTexRelocs));
    SwapWords(pointers, numPointers);

    Swapper s;
    Swapper_Init(&s, base, dataSize, g_portSwapPackType);
    Swapper_ClaimPointers(&s, pointers, numPointers, texRelocs, numTexRelocs);
    if (numTextures)
        Claim_Textures(&s, textureDataOffset, numTextures);
    Claim_GeometryScan(&s, pointers, numPointers);
    Claim_GeometryScanRelocs(&s, texRelocs, numTexRelocs);
    Claim_PointerScans(&s, pointers, numPointers);
    Claim_RootWalk(&s);
    for (u32 i = 0; i < numTriggers; i++) {
        const u64 at = u64(triggerOffset) + 44 * u64(i);
        if (at + 44 > dataSize)
            break;
        Claim_TACTrigger(&s, u32(at), 0);
    }
    for (u32 i = 0; i < numShaders && i < 4096; i++) {
        const u64 at = u64(shaderOffset) + 12 * u64(i);
        if (at + 12 > dataSize)
            break;
        const u32 def = s.Ptr(u32(at));
        if (def != SWAP_NONE && s.ClaimAt(def) != CLAIM_BYTE)
            Claim_ShaderDef(&s, def);
    }
    // These two passes come last because they type only what is still unclaimed; run earlier, the
    // string guess could take bytes of a record that a walker knows.
    Claim_LODDistances(&s, pointers, numPointers);
    Claim_StringTargets(&s, pointers, numPointers);
    // A reloc is two words, so the table's word count bounds how many can be flagged.
    const u32 flagged = g_portSwapNumTextureRelocs < relocTableWords / 2 ? g_portSwapNumTextureRelocs
                                                                         : relocTableWords / 2;
    Swapper_FlagTextureSlots(&s, static_cast<DataPackPair*>(relocTables), flagged);
    Swapper_Finish(&s, g_portSwapPackName);
}

void PortSwap_QuadPack(void* data, u32 size, u32 index)
{
    if (size < sizeof(QuadPackHeader))
        return;
    u8* q = static_cast<u8*>(data);
    SwapWords(q, 11);
    // Two 20-byte refs at 44 and 64, with their first 12 bytes left alone as in
    // PortSwap_PackHeader.
    SwapWords(q + 44 + 12, 2);
    SwapWords(q + 64 + 12, 2);
    QuadPackHeader h;
    memcpy(&h, q, sizeof h);
    // A quadrant whose tables overrun it is left as read: the loader refuses it with a line.
    if (!h.valid || !PortData_QuadTablesFit(&h, size))
        return;
    // Checked: the tables and the data after them lie in the pack.
    const u64 pairs = u64(h.numRelocs) + h.numShaders;
    u8* relocs = q + sizeof h;
    u8* texRelocs = relocs + 8 * pairs;
    u8* pointers = texRelocs + 8 * u64(h.numTexRelocs);
    // The tables lie back to back, so one run covers them: two words for a pair, one for a
    // pointer.
    SwapWords(relocs, 2 * pairs + 2 * u64(h.numTexRelocs) + h.numPointers);
    // The h.dataSize bytes between the tables and the blob are stepped over and stay as read.
    const u64 blobAt = u64(pointers - q) + 4 * u64(h.numPointers) + h.dataSize;
    u8* blob = q + blobAt;
    const u32 blobSize = u32(size - blobAt);

    Swapper s;
    Swapper_Init(&s, blob, blobSize, 7);
    const auto* ptrs = reinterpret_cast<const u32*>(pointers);
    const auto* refs = reinterpret_cast<const DataPackPair*>(texRelocs);
    Swapper_ClaimPointers(&s, ptrs, h.numPointers, refs, h.numTexRelocs);
    Claim_GeometryScan(&s, ptrs, h.numPointers);
    Claim_GeometryScanRelocs(&s, refs, h.numTexRelocs);
    Claim_LODDistances(&s, ptrs, h.numPointers);
    Claim_StringTargets(&s, ptrs, h.numPointers);
    Swapper_FlagTextureSlots(&s, reinterpret_cast<DataPackPair*>(relocs), h.numRelocs);
    char name[32];
    snprintf(name, sizeof name, "quad#%u", index);
    Swapper_Finish(&s, name);
}
