// port_ps2.cpp -- the PS2 release's and the PS2 prototype's data in the form
// the game reads: indexed and 24-bit textures to 32-bit rows, SPU ADPCM sound
// effects and song-bank samples to 16-bit PCM, song banks to the big-endian
// "RIFX" bank, and the prototype's tracker modules with their ADPCM bank.
//
// Every converter checks what it reads against the pack's data or sound data
// (sums in 64 bits) and leaves what it refuses as it was: textures stay
// unconverted, sounds silent, songs without a bank.
#include <cstdlib>
#include <cstring>

#include "game_main.h"
#include "pack_hooks.h"
#include "port.h"
#include "port_bytes.h"
#include "port_ps2.h"
#include "port_services.h"
#include "port_swap.h"

namespace {

// Turns PS2 textures, sound effects, song banks and tracker samples into forms the game can use,
// each into a fresh heap block. The texture, effect and module converters first walk their headers
// to validate and add up the output size, then allocate once and walk again to fill, so both walks
// must reach the same decisions. DecodeADPCM does the sample work for the sound paths. The effects
// block and the song block are held in file state until PortPS2_SFXDone and PortPS2_SongBankDone
// free them; the song bank and the prototype module share one slot, so one must be done before the
// other starts.
constexpr u32 kMaxAdpcm = 76695871;      // the largest sound whose decoded size stays below 256 MB
constexpr u64 kMaxBlock = 0x0FFFFFFF;     // textures and sound effects
constexpr u64 kMaxBank = 0x8000000;       // a song bank's samples
constexpr u64 kMaxModuleSamples = 0x4000000;
constexpr u32 kMaxBankSamples = 4096;
constexpr u32 kMaxSide = 1024, kMaxLevels = 16, kPalette = 1024;
constexpr u16 kFormatRgba = 257;

// The published SPU filter table, in 1/64.
constexpr s32 s_filter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// The one converted sound block and the one converted song bank: the loader
// makes a pack's sounds and song before another pack converts.
u8* s_sfxBlock;
// Holds the start as allocated, which Deallocate needs; callers are given the 32-byte aligned
// address inside it.
u8* s_bank;
u32 s_bankSize; // bytes from the converted bank's start

u16 Le16(const u8* p) { return u16(p[0] | p[1] << 8); }
void PutBE16(u8* p, u16 v) { p[0] = u8(v >> 8), p[1] = u8(v); }
void PutBE32(u8* p, u32 v) { p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v); }
// Rounds up to a multiple of 32: 33 becomes 64, and 32 stays 32.
u64 Up32(u64 n) { return (n + 31) & ~u64(31); }
// Moves the pointer by up to 31 bytes, which is why the blocks passed here are allocated with at
// least 32 bytes to spare.
u8* Aligned(u8* p) { return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31)); }

// The pointer of a handle into the arena, or null: pack words are outside input.
u8* ArenaPtr(u32 h)
{
    // The lower bound is tested first, so the subtraction cannot wrap.
    if (h < PORT_ARENA_BASE || u64(h - PORT_ARENA_BASE) >= u64(g_portArenaSize))
        return nullptr;
    return static_cast<u8*>(Port_HandleToPtr(h));
}

u32 DecodedLoop(u32 loop)
{
    // All ones is a marker, not an offset, and passes through unscaled.
    if (loop == 0xFFFFFFFFu)
        return loop;
    // Byte offsets go from 16-byte blocks to 56 bytes of PCM, less the skipped first block: 32
    // becomes 2 * 56 - 56 = 56, the start of the second decoded block.
    return loop < 16 ? 0 : (loop / 16) * 56 - 56;
}

// Bytes an ADPCM sound of `len` bytes decodes to, its first block skipped (0 below 32 bytes).
u64 DecodedSize(u64 len) { return len < 32 ? 0 : (len / 16) * 56 - 56; }

// A texture header of the walk, little-endian as loaded.
struct TexHeader {
    u16 format, width, height, levels;
    u32 pixels, palette;
};

TexHeader ReadHeader(const u8* h)
{
    return {Le16(h), Le16(h + 2), Le16(h + 4), Le16(h + 6), Port_Load32(h + 8), Port_Load32(h + 12)};
}

// Texels of all levels, each halving and never below 1.
u64 LevelTexels(const TexHeader& t)
{
    u64 n = 0;
    // A level count of 0 means the base level alone. An 8x2 texture with 3 levels has 16 + 4 + 2 =
    // 22 texels. Callers must have passed PixelsAt first, whose cap on levels keeps the shifts
    // below the width of the type.
    const u32 levels = t.levels ? t.levels : 1;
    for (u32 l = 0; l < levels; l++) {
        const u64 w = t.width >> l ? t.width >> l : 1, h = t.height >> l ? t.height >> l : 1;
        n += w * h;
    }
    return n;
}

// Where the pixels of a texture of `bytesPerTexel` lie in the data, or -1 when they don't fit.
s64 PixelsAt(const u8* base, u32 size, const TexHeader& t, u32 bytesPerTexel)
{
    if (!t.width || !t.height || t.width > kMaxSide || t.height > kMaxSide || t.levels > kMaxLevels)
        return -1;
    const u32 baseHandle = Port_PtrToHandle(base);
    // This wraps when the handle lies before the base; the next test catches that before the value
    // is used. Testing at > size first likewise keeps size - at from wrapping.
    const u64 at = u64(t.pixels) - baseHandle;
    if (t.pixels < baseHandle || at > size || LevelTexels(t) * bytesPerTexel > size - at)
        return -1;
    return s64(at);
}

// The 16-bit fields go out big-endian while the pixel handle is stored in the order Port_Load32
// reads, and the palette word stays as it was. Afterwards ReadHeader no longer gives the right
// fields, so a header may pass here once.
void SwapHeaderOut(u8* h, const TexHeader& t, u32 pixels)
{
    PutBE16(h, kFormatRgba);
    PutBE16(h + 2, t.width);
    PutBE16(h + 4, t.height);
    PutBE16(h + 6, t.levels);
    Port_Store32(h + 8, pixels);
}

// The PS2 keeps an 8-bit palette's entries with bits 3 and 4 of the index swapped.
u8 Csm1(u8 b) { return u8((b & 0xE7) | (b & 0x08) << 1 | (b & 0x10) >> 1); }

// A zeroed block of the game heap that the pack cache records as segment
// `seg`; null when the heap has no room.
u8* NewBlock(u64 bytes, s32 seg, const char* name)
{
    u8* block = static_cast<u8*>(Allocate(u32(bytes), 0, name));
    if (!block)
        return nullptr;
    Qdl_NoteBlock(seg, block, u32(bytes));
    memset(block, 0, size_t(bytes));
    return block;
}

// The recorder keeps the block's bytes as they are now; then it goes.
void FreeBlock(u8** block)
{
    // Makes a Done call harmless when nothing was converted or it has already run.
    if (!*block)
        return;
    Qdl_BlockDone(*block);
    Deallocate(*block);
    *block = nullptr;
}

// An IT sample header's fields.
u32 SmpLength(const u8* h) { return Port_Load32(h + 48); }
u32 SmpPosition(const u8* h) { return Port_Load32(h + 72); }

} // namespace

// Decodes 16-byte blocks to 28 samples each, 56 bytes. Byte 0 holds shift and filter, byte 1 holds
// flags that are not looked at here, and 14 bytes hold two samples each. The last two outputs feed
// the next prediction across block borders, so a sound must be decoded in one call from its start.
void DecodeADPCM(const u8* src, u32 blocks, void* dst)
{
    s32 s1 = 0, s2 = 0;
    u8* out = static_cast<u8*>(dst);
    for (u32 b = 0; b < blocks; b++) {
        const u8* block = src + 16 * size_t(b);
        const u32 shift = block[0] & 0x0F;
        const u32 filter = (block[0] >> 4) & 0x07;
        // The table has five filters; numbers 5 to 7 predict nothing rather than read past it.
        const s32 f0 = filter <= 4 ? s_filter[filter][0] : 0;
        const s32 f1 = filter <= 4 ? s_filter[filter][1] : 0;
        for (u32 i = 0; i < 28; i++) {
            const u8 byte = block[2 + i / 2];
            // The low half of a byte is the earlier sample.
            const u32 nibble = i & 1 ? byte >> 4 : byte & 0x0F;
            // Putting the nibble in the top four bits gives it its sign: 0xF becomes 0xF000, or
            // -4096, and a shift of 4 makes that -256.
            const s32 raw = s32(s16(u16(nibble << 12))) >> shift;
            // Adding 32 before the shift rounds to nearest: filter 1 after a sample of 100 gives
            // (6000 + 32) >> 6 = 94.
            s32 s = raw + ((f0 * s1 + f1 * s2 + 32) >> 6);
            // The clamped value, not the raw sum, goes into the history.
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            const s16 v = s16(s);
            memcpy(out, &v, 2);
            out += 2;
            s2 = s1;
            s1 = s;
        }
    }
}

// Decodes one sound into a malloc buffer that the caller must free. On null the two out values are
// untouched. A 64-byte sound has 3 blocks after the skipped first one, so 168 bytes of PCM.
void* PortPS2_DecodeSound(const void* adpcm, u32 len, u32 loop, u32* pcmLen, u32* pcmLoop)
{
    if (!adpcm || len < 32 || len > kMaxAdpcm)
        return nullptr;
    const u32 blocks = len / 16 - 1;
    s16* out = static_cast<s16*>(malloc(size_t(blocks) * 56));
    if (!out)
        return nullptr;
    DecodeADPCM(static_cast<const u8*>(adpcm) + 16, blocks, out);
    *pcmLen = blocks * 56;
    *pcmLoop = DecodedLoop(loop);
    return out;
}

// Accepts an 8-bit texture whose palette number is in range and whose palette and pixels both lie
// inside the data. The palette offset is summed in 64 bits, so a large number cannot wrap into
// range.
bool Indexed(const u8* base, u32 size, const u8* h, u32 palOff, u32 numPal)
{
    const TexHeader t = ReadHeader(h);
    if (t.format != 2 || t.palette >= numPal || u64(t.palette) * kPalette + palOff + kPalette > size)
        return false;
    return PixelsAt(base, size, t, 1) >= 0;
}

bool RGB24(const u8* base, u32 size, const u8* h)
{
    const TexHeader t = ReadHeader(h);
    return t.format == 0 && PixelsAt(base, size, t, 3) >= 0;
}

// Returns the block as allocated, not the aligned address, or null when nothing was converted.
// Headers are rewritten in place.
void* PortPS2_Textures(u8* base, u32 size, u32 texOff, u32 numTex, u32 palOff, u32 numPal, bool proto)
{
    if (!base || !numTex)
        return nullptr;
    u32 walked = 0;
    u64 sum = 0;
    // The walk ends at the first header that would cross the data's end; the headers after it are
    // counted as failed, not read.
    for (; walked < numTex && u64(texOff) + 16 * u64(walked) + 16 <= size; walked++) {
        u8* h = base + texOff + 16 * size_t(walked);
        if (proto) {
            // The prototype stores levels + 1.
            const u16 levels = Le16(h + 6);
            // Written back in the first walk alone, so that both walks see the corrected count: 4
            // becomes 3, while 1 and 2 become 0.
            Port_Store16(h + 6, levels < 3 ? 0 : u16(levels - 1));
        }
        if (Indexed(base, size, h, palOff, numPal) || (proto && RGB24(base, size, h)))
            sum += LevelTexels(ReadHeader(h)) * 4;
    }
    u8* block = sum && sum <= kMaxBlock ? NewBlock(sum + 32, 7, "PS2 textures") : nullptr;
    u8* at = block ? Aligned(block) : nullptr;
    u32 failed = numTex - walked;
    for (u32 i = 0; i < walked; i++) {
        u8* h = base + texOff + 16 * size_t(i);
        const TexHeader t = ReadHeader(h);
        // This format needs no new pixels: the header is swapped and its old handle kept, and it
        // takes no part in the size sum.
        if (t.format == 1) {
            SwapHeaderOut(h, t, t.pixels);
            continue;
        }
        // These are the tests of the first walk on the same headers, which keeps the output within
        // the size summed there.
        const bool indexed = Indexed(base, size, h, palOff, numPal);
        const bool rgb = !indexed && proto && RGB24(base, size, h);
        if (!at || (!indexed && !rgb)) {
            failed++;
            continue;
        }
        const u8* src = base + (t.pixels - Port_PtrToHandle(base));
        const u64 texels = LevelTexels(t);
        u8* out = at;
        if (indexed) {
            const u8* pal = base + palOff + size_t(t.palette) * kPalette;
            // A palette is 256 entries of 4 bytes, and the index has its two bits swapped first:
            // pixel value 8 reads entry 16.
            for (u64 k = 0; k < texels; k++)
                memcpy(out + 4 * k, pal + 4 * size_t(Csm1(src[k])), 4);
        } else {
            for (u64 k = 0; k < texels; k++) {
                memcpy(out + 4 * k, src + 3 * k, 3);
                out[4 * k + 3] = 255;
            }
        }
        at += texels * 4;
        SwapHeaderOut(h, t, Port_PtrToHandle(out));
        Qdl_NoteSlot(h + 8);
    }
    if (failed)
        Port_Log("PS2 textures: %d of %u not converted (unknown format, damaged or out of memory)", int(failed), numTex);
    return block;
}

// Converts a table of 32-byte descriptors in place: handle at 0, length at 4, loop at 8. The first
// pass sets refused lengths to 0 and sums the space; the second decodes. A 64-byte sound counts
// 168 bytes rounded to 192, plus 32.
void PortPS2_SFX(void* descriptors, u32 count)
{
    u8* d = static_cast<u8*>(descriptors);
    u64 total = 0;
    for (u32 i = 0; i < count; i++) {
        u8* e = d + 32 * size_t(i);
        const u32 data = Port_Load32(e);
        const u32 length = Port_Load32(e + 4);
        const u8* samples = ArenaPtr(data);
        const u32 replacement = PortMix_SFXLength(i);
        // With a replacement the sound's own length may exceed the limit, since its data is not
        // going to be decoded.
        if (!samples || !PortData_InSound(samples, length) || (!replacement && length >= 32 && length > kMaxAdpcm))
            Port_Store32(e + 4, 0);
        // One more than kMaxBlock, so the total is already refused; stopping here keeps the sum
        // from growing while the checks go on.
        if (total >= 0x10000000)
            continue;
        if (replacement)
            total += Up32(replacement) + 32;
        else if (Port_Load32(e + 4) < 32)
            total += 32;
        else
            total += Up32(DecodedSize(Port_Load32(e + 4))) + 32;
    }
    // Every sound adds at least 32, so the total is 0 only for an empty table. A total too large
    // silences the whole set.
    if (!total || total > kMaxBlock) {
        for (u32 i = 0; i < count; i++)
            Port_Store32(d + 32 * size_t(i) + 4, 0);
        return;
    }
    s_sfxBlock = NewBlock(total + 32, 3, "PS2 sounds");
    if (!s_sfxBlock) {
        for (u32 i = 0; i < count; i++)
            Port_Store32(d + 32 * size_t(i) + 4, 0);
        return;
    }
    u8* at = Aligned(s_sfxBlock);
    for (u32 i = 0; i < count; i++) {
        u8* e = d + 32 * size_t(i);
        // PortMix_SFXLength must give the same answer as in the first pass, or the space summed
        // there would not match.
        if (const u32 replacement = PortMix_SFXLength(i)) {
            PortMix_SFXFill(i, e, at);
            at += Up32(replacement) + 32;
            continue;
        }
        const u32 length = Port_Load32(e + 4);
        const u64 decoded = DecodedSize(length);
        // Refused sounds arrive here too, their length having been set to 0, so the ArenaPtr below
        // gets a handle that was already checked.
        if (!decoded) {
            Port_Store32(e + 4, 0);
            continue;
        }
        DecodeADPCM(ArenaPtr(Port_Load32(e)) + 16, length / 16 - 1, at);
        memset(at + decoded, 0, 32);
        Port_Store32(e, Port_PtrToHandle(at));
        Qdl_NoteSlot(e);
        Port_Store32(e + 4, u32(decoded));
        Port_Store32(e + 8, DecodedLoop(Port_Load32(e + 8)));
        e[16] = 0;
        e[17] = 16;
        at += Up32(decoded) + 32;
    }
}

void PortPS2_SFXDone() { FreeBlock(&s_sfxBlock); }

// Builds a big-endian bank with the same header length and descriptor order, but PCM samples laid
// end to end. Returns the aligned address, while s_bank keeps the allocation; null means the bank
// was refused.
void* PortPS2_SongBank(void* bankIn)
{
    const u8* bank = static_cast<const u8*>(bankIn);
    if (!bank || !PortData_InSound(bank, 32) || memcmp(bank, "RIFF", 4) != 0 || memcmp(bank + 8, "sndb", 4) != 0)
        return nullptr;
    const u32 riffSize = Port_Load32(bank + 4), count = Port_Load32(bank + 16), headerLen = Port_Load32(bank + 20);
    // The header must hold its own 32 bytes and 32 for each descriptor: 3 samples need at least
    // 128.
    if (count > kMaxBankSamples || u64(headerLen) < (u64(count) + 1) * 32 || !PortData_InSound(bank, headerLen))
        return nullptr;
    u64 total = 0;
    for (u32 i = 0; i < count; i++) {
        total += DecodedSize(Port_Load32(bank + 32 + 32 * size_t(i) + 4));
        if (total > kMaxBank)
            return nullptr;
    }
    const u64 size = u64(headerLen) + total;
    u8* block = NewBlock(size + 64, 2, "PS2 song bank");
    if (!block)
        return nullptr;
    u8* out = Aligned(block);
    memcpy(out, "RIFX", 4);
    // A RIFF size leaves out the tag and the size word itself, hence 8 less.
    PutBE32(out + 4, u32(size - 8));
    memcpy(out + 8, "sndb", 4);
    PutBE32(out + 12, Port_Load32(bank + 12));
    // The count is the low half of a big-endian word at 16; the zeroed block supplies the high
    // half, and kMaxBankSamples fits in 16 bits.
    PutBE16(out + 18, u16(count));
    PutBE32(out + 20, headerLen);
    PutBE32(out + 24, 1);
    u32 pcmAt = 0;
    for (u32 i = 0; i < count; i++) {
        const u8* e = bank + 32 + 32 * size_t(i);
        u8* o = out + 32 + 32 * size_t(i);
        const u32 dataOff = Port_Load32(e), len = Port_Load32(e + 4);
        const u32 pcmLen = u32(DecodedSize(len));
        PutBE32(o, pcmAt);
        PutBE32(o + 4, pcmLen);
        PutBE32(o + 8, DecodedLoop(Port_Load32(e + 8)));
        PutBE32(o + 12, Port_Load32(e + 12));
        o[16] = e[16];
        o[17] = 16;
        memcpy(o + 18, e + 18, 14);
        // The 14 bytes were copied unswapped; these offsets are the 16-bit fields among them, and
        // bytes 20 to 23 stay in order.
        for (u32 k : {18u, 24u, 26u, 28u, 30u})
            std::swap(o[k], o[k + 1]);
        const u8* src = bank + headerLen + dataOff;
        // A sample outside the bank is not decoded but keeps its length and place, so it plays as
        // the zeros of the block and the later offsets still hold. The end is capped at the u32
        // maximum because a plain cast would wrap it to a small value.
        if (pcmLen && u64(headerLen) + dataOff + len <= u64(riffSize) + 8 &&
            PortData_InSound(bank, u64(headerLen) + dataOff + len > 0xFFFFFFFF ? 0xFFFFFFFF
                                                                               : u32(u64(headerLen) + dataOff + len)))
            DecodeADPCM(src + 16, len / 16 - 1, out + headerLen + pcmAt);
        pcmAt += pcmLen;
    }
    s_bank = block;
    s_bankSize = u32(size + 64 - u64(out - block));
    return out;
}

void PortPS2_SongBankDone()
{
    FreeBlock(&s_bank);
    s_bankSize = 0;
}

u32 PortPS2_SongBankSize() { return s_bank ? s_bankSize : 0; }

// Caps a length, counted in samples, by what the bank holds from its position on. With 100 bytes
// left that is 6 whole blocks or 168 samples for ADPCM, 50 for 16-bit and 100 for 8-bit; a
// position past the end gives 0.
u32 ProtoSampleLen(const u8* h, u32 bankSize)
{
    const u32 pos = SmpPosition(h);
    const u64 avail = pos < bankSize ? bankSize - pos : 0;
    const u8 flags = h[18];
    const u64 n = flags & 0x08 ? avail / 16 * 28 : flags & 0x02 ? avail / 2 : avail;
    const u32 len = SmpLength(h);
    return n < len ? u32(n) : len;
}

// Checks the whole module before it changes anything, then edits its sample headers in place and
// returns a new bank of samples. The caller must therefore pass a writable song, and go on using
// it with the returned bank.
void* PortPS2_ProtoIT(void* songIn, u32 songAvail, const void* bankIn, u32 bankSize)
{
    u8* song = static_cast<u8*>(songIn);
    const u8* bank = static_cast<const u8*>(bankIn);
    if (!song || songAvail < 192 || memcmp(song, "IMPM", 4) != 0 || !bank || !PortData_InSound(bank, bankSize))
        return nullptr;
    const u32 orders = Le16(song + 32), ins = Le16(song + 34), smp = Le16(song + 36), ptrn = Le16(song + 38);
    const u32 size = Port_Load32(song + 56);
    if (smp < 1 || smp > 100 || ins > 100 || ptrn > 200 || size > songAvail ||
        192 + u64(orders) + 4 * (u64(ins) + smp + ptrn) > size) {
        Port_Log("prototype: music refused (song %u of %u bytes, %u instruments, %u samples, %u patterns)", size,
                 songAvail, ins, smp, ptrn);
        return nullptr;
    }
    const u8* table = song + 192 + orders;
    // Covers instruments, samples and patterns in one run, as their offset tables lie one after
    // another.
    for (u32 i = 0; i < ins + smp + ptrn; i++)
        if (Port_Load32(table + 4 * size_t(i)) >= size) {
            Port_Log("prototype: music refused (offset %u past its %u bytes)", Port_Load32(table + 4 * size_t(i)), size);
            return nullptr;
        }
    const u8* smpTable = table + 4 * size_t(ins);
    u64 total = 0;
    for (u32 i = 0; i < smp; i++) {
        const u32 o = Port_Load32(smpTable + 4 * size_t(i));
        if (u64(o) + 80 > size || memcmp(song + o, "IMPS", 4) != 0)
            return nullptr;
        const u8 flags = song[o + 18];
        if ((flags & 0x04) && !(flags & 0x08)) {
            Port_Log("prototype: music refused (sample %u is stereo PCM)", i);
            return nullptr;
        }
        // Room is counted in units of 28 samples at 56 bytes whatever the format: 100 samples take
        // 4 units, 224 bytes, enough for 16-bit data and ample for 8-bit.
        total += (u64(ProtoSampleLen(song + o, bankSize)) + 27) / 28 * 56;
    }
    if (total > kMaxModuleSamples) {
        Port_Log("prototype: music refused (%llu bytes of samples)", static_cast<unsigned long long>(total));
        return nullptr;
    }
    u8* block = NewBlock(total + 64, 2, "prototype music");
    if (!block)
        return nullptr;
    u8* out = Aligned(block);
    u32 placed = 0;
    for (u32 i = 0; i < smp; i++) {
        u8* h = song + Port_Load32(smpTable + 4 * size_t(i));
        // Length, flags and source must be read before the header is edited, since ProtoSampleLen
        // works from the very fields that change below.
        const u32 len = ProtoSampleLen(h, bankSize);
        const u8 flags = h[18];
        const u8* src = bank + SmpPosition(h);
        Port_Store32(h + 48, len);
        for (u32 k = 52; k < 68; k += 4)
            if (Port_Load32(h + k) > len)
                Port_Store32(h + k, len);
        const u32 blocks = (len + 27) / 28;
        if (flags & 0x08) {
            DecodeADPCM(src, blocks, out + placed);
            // The result is 16-bit, neither packed nor stereo, so 0x08 and 0x04 are cleared and
            // 0x02 set.
            u8 f = u8((flags & ~0x0C) | 0x02);
            bool repeat = false;
            u32 loopStart = 0;
            bool found = false;
            // Loop marks sit in the second byte of the ADPCM blocks: 0x02 in any block turns the
            // loop on, and the first 0x04 sets its start, so block 3 gives sample 84. Without a
            // 0x04 the loop starts at 0.
            for (u32 b = 0; b < blocks; b++) {
                const u8 bf = src[16 * size_t(b) + 1];
                repeat = repeat || (bf & 0x02);
                if (!found && (bf & 0x04)) {
                    loopStart = b * 28;
                    found = true;
                }
            }
            if (repeat) {
                f |= 0x10;
                Port_Store32(h + 52, loopStart < len ? loopStart : len);
                Port_Store32(h + 56, len);
            }
            h[18] = f;
        } else {
            memcpy(out + placed, src, flags & 0x02 ? size_t(len) * 2 : len);
        }
        // Positions now count from the returned aligned bank, no longer from the one passed in.
        Port_Store32(h + 72, placed);
        placed += blocks * 56; // the room counted for it
    }
    Port_Log("prototype: music \"%.26s\", %u samples decoded (%u KB)", reinterpret_cast<const char*>(song + 4), smp,
             u32(total / 1024));
    s_bank = block;
    s_bankSize = u32(total + 64 - u64(out - block));
    return out;
}
