// port_mix_sounds.cpp -- the store of a pack's replacement sounds: what mods
// (and a mixed build) hand in while the pack loads, placed as one block that
// the pack's sound records are pointed into before the sounds are made.
//
// Everything is per thread: a pack loading on the loading thread and one on
// the main thread each have their own replacements.
#include <cstdlib>
#include <utility>
#include <cstring>

#include "component_watch.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_bytes.h"
#include "port_mix.h"
#include "port_ps2.h"
#include "port_services.h"

namespace {

// Gathers replacement samples for the sounds of the pack being loaded and puts them into its
// records. PortMix_SFXPrepare drops what was pending and picks donor sounds from other releases;
// PortMix_SFXSet adds or overrides single ones. PortMix_SFX then copies them into one block and
// rewrites the matching 32-byte records, and PortMix_SFXDone frees both the block and the pending
// samples. Done has to follow on the same thread before the next pack is placed, since the block's
// pointer would be overwritten.
struct NewSfx {
    void* pcm; // 16-bit samples (general heap), null: no replacement
    u32 length, loop, rate;
};

thread_local NewSfx* s_sfx;
// Zero whenever s_sfx is null, so checking an index against it also covers the missing table.
thread_local u32 s_numSfx;
thread_local u8* s_sfxBlock;

constexpr u32 kMaxSounds = 65536;
// One byte short of 256 MB, which keeps the block's size within 32 bits.
constexpr u64 kMaxBlock = 0x0FFFFFFF;

// 33 becomes 64, while 32 and 0 stay as they are. Also used on addresses.
u64 Rounded32(u64 n) { return (n + 31) & ~u64(31); }

u32 Get32(const u8* p, bool be)
{
    return be ? u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]
              : u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}

void ClearPending()
{
    for (u32 i = 0; i < s_numSfx; i++)
        free(s_sfx[i].pcm);
    free(s_sfx);
    s_sfx = nullptr;
    s_numSfx = 0;
}

// Seconds of a base sound as its record says.
double Duration(u32 fmt, const u8* rec, bool be)
{
    // A PS2 length counts 16-byte blocks of 28 samples with the first left out: 48 bytes give 3 *
    // 28 - 28 = 56. Elsewhere byte 17 is the bits per sample, and 16 means two bytes each. A rate
    // of 0 gives 0 seconds, which the caller rejects.
    const u32 length = Get32(rec + 4, be), rate = Get32(rec + 12, be);
    double samples;
    if (fmt == PACK_RELEASE_PS2)
        samples = length < 16 ? 0 : double(length / 16) * 28 - 28;
    else
        samples = rec[17] == 16 ? length / 2 : length;
    return rate ? samples / rate : 0;
}

// A donor's sounds: its copy of the pack, opened once per call.
struct Donor {
    RelPack rp;
    bool tried, ok;
    const u8* data; // the sound data
    u32 size, numSounds, sfxOffset;
};

bool OpenDonor(Donor& d, const MixPack* mp, s32 rel)
{
    // A failure is remembered too, so a donor without this pack isn't opened again for each sound.
    // The data pointer lies inside rp's block and ends with RelPack_Close.
    if (d.tried)
        return d.ok;
    d.tried = true;
    RelPack_Open(&d.rp, mp, rel);
    const u8* block = d.rp.ok ? RelPack_Sound(&d.rp, mp) : nullptr;
    if (!block)
        return false;
    d.data = block + d.rp.soundBase;
    d.size = d.rp.hdr[MIX_HDR_SOUNDSIZE];
    d.numSounds = d.rp.hdr[8];
    d.sfxOffset = d.rp.hdr[9];
    d.ok = true;
    return true;
}

} // namespace

void PortMix_SFXPrepare(u32 fmt, void* desc, u32 count)
{
    WatchCall("PortMix_SFXPrepare");
    // Comes before the early returns, so that replacements left from an earlier pack can't reach
    // this one.
    ClearPending();
    const MixPack* top = PortMix_Top();
    if (!(Port_MixActive() || Port_MixProtoReplace()) || !top || PortMix_Collecting() || !top->pairs ||
        !top->pairs->numSounds || count < 1 || count > kMaxSounds || fmt > 2)
        return;
    MixPack* mp = PortMix_Top();
    PortMixStats& st = PortMix_Stats();
    const bool baseBE = fmt == PACK_RELEASE_GC;
    Donor donors[4] = {};
    for (u32 i = 0; i < count; i++) {
        const u8* rec = static_cast<const u8*>(desc) + 32 * size_t(i);
        const u16* row = PortMix_FindPair(mp, s32(fmt), i, true);
        if (!row) {
            st.sfxKept++;
            continue;
        }
        const double base = Duration(fmt, rec, baseBE);
        char id[192];
        AssetId(id, sizeof id, mp, "sound", row, s32(fmt), i);
        s32 order[4] = {0, 1, 0, 0};
        s32 n = Port_MixAssetRule(id, order);
        // Without a rule the order is GameCube, then PC. A GameCube base thus keeps its own
        // sounds, while a PC base takes the GameCube's where the row has one.
        if (n == -1) {
            order[0] = 0;
            order[1] = 1;
            n = 2;
        }
        s32 donor = -1;
        for (s32 k = 0; k < n && k < 4; k++) {
            const s32 r = order[k];
            if (r == s32(fmt))
                break; // the base's own comes first
            // The PS2's sounds are never taken.
            if (r >= 0 && r < 4 && r != PACK_RELEASE_PS2 && row[r] != 0xFFFF && Port_MixRoot(r)) {
                donor = r;
                break;
            }
        }
        if (donor < 0) {
            st.sfxKept++;
            continue;
        }
        Donor& d = donors[donor];
        const bool be = donor == PACK_RELEASE_GC;
        const u32 idx = row[donor];
        const u64 at = u64(d.sfxOffset) + u64(idx) * 32;
        if (!OpenDonor(d, mp, donor) || idx >= d.numSounds || at + 32 > d.size) {
            st.sfxRejected++;
            continue;
        }
        const u8* dr = d.data + at;
        const u32 data = Get32(dr, be), length = Get32(dr + 4, be), loop = Get32(dr + 8, be),
                  rate = Get32(dr + 12, be);
        // The prototype's sounds are ADPCM: 28 samples a 16-byte block, the first block silent.
        const bool proto = donor == 3;
        // Prototype sounds need whole blocks and at least one after the silent first; others must
        // be 16-bit with an even byte count.
        const bool usable = proto ? length >= 32 && length % 16 == 0 : dr[17] == 16 && length && length % 2 == 0;
        const double samples = proto ? double(length / 16) * 28 - 28 : double(length / 2);
        const double dur = usable && rate ? samples / rate : 0;
        // Guards against wrongly paired sounds: for a base of 2 seconds, lengths from 1.65 to 2.35
        // seconds pass. The sum is 64-bit, so a huge offset can't wrap past the size check.
        if (!usable || u64(data) + length > d.size || base <= 0 || dur < 0.85 * base - 0.05 ||
            dur > 1.15 * base + 0.05) {
            st.sfxRejected++;
            continue;
        }
        if (!s_sfx) {
            // Zeroed entries have null samples, which means the base's sound is kept.
            s_sfx = static_cast<NewSfx*>(calloc(count, sizeof(NewSfx)));
            if (!s_sfx)
                break;
            s_numSfx = count;
        }
        if (proto) {
            u32 pcmLen = 0, pcmLoop = 0xFFFFFFFFu;
            if (void* pcm = PortPS2_DecodeSound(d.data + data, length, loop, &pcmLen, &pcmLoop)) {
                free(s_sfx[i].pcm);
                s_sfx[i] = NewSfx{pcm, pcmLen, pcmLoop, rate};
            }
            mp->protoSfx++;
        } else if (u8* pcm = static_cast<u8*>(malloc(length))) {
            memcpy(pcm, d.data + data, length);
            // GameCube samples are big-endian, so the bytes of each pair are swapped.
            if (be)
                for (u32 b = 0; b + 1 < length; b += 2)
                    std::swap(pcm[b], pcm[b + 1]);
            free(s_sfx[i].pcm);
            s_sfx[i] = NewSfx{pcm, length, loop, rate};
        }
        st.sfxFrom[donor]++;
        Port_MixManifest(id, donor, idx, MixFnv64(d.data + data, length));
    }
    // The samples taken are separate copies by now, so the donors' blocks can go.
    for (Donor& d : donors)
        RelPack_Close(&d.rp);
}

// Takes over pcm, which must come from malloc: it is freed even when the index is out of range.
// The first call fixes the table's size, and a null pcm removes an earlier replacement.
void PortMix_SFXSet(u32 index, u32 count, void* pcm, u32 length, u32 loop, u32 rate)
{
    if (!s_sfx && count >= 1 && count <= kMaxSounds) {
        s_sfx = static_cast<NewSfx*>(calloc(count, sizeof(NewSfx)));
        s_numSfx = s_sfx ? count : 0;
    }
    if (index >= s_numSfx) {
        free(pcm);
        return;
    }
    NewSfx& e = s_sfx[index];
    free(e.pcm);
    e = NewSfx{pcm, length, loop, rate};
}

u32 PortMix_SFXLength(u32 index) { return index < s_numSfx && s_sfx[index].pcm ? s_sfx[index].length : 0; }

// The buffer at out needs room for the length plus 32 bytes of silence. The record is rewritten as
// 16-bit sound at the new place.
void PortMix_SFXFill(u32 index, void* desc, void* out)
{
    if (index >= s_numSfx || !s_sfx[index].pcm)
        return;
    const NewSfx& e = s_sfx[index];
    u8* o = static_cast<u8*>(out);
    memcpy(o, e.pcm, e.length);
    memset(o + e.length, 0, 32);
    u8* d = static_cast<u8*>(desc);
    Port_Store32(d, Port_PtrToHandle(o));
    Qdl_NoteSlot(d);
    Port_Store32(d + 4, e.length);
    Port_Store32(d + 8, e.loop);
    Port_Store32(d + 12, e.rate);
    d[16] = 0;
    d[17] = 16;
}

u32 PortMix_SFX(u32 format, void* desc, u32 count)
{
    if (format == PACK_RELEASE_PS2 || !s_sfx)
        return 0;
    const u32 n = count < s_numSfx ? count : s_numSfx;
    u64 sum = 0;
    // Stops adding once over the limit; nothing has been placed yet, so the records stay as they
    // were.
    for (u32 i = 0; i < n && sum <= kMaxBlock; i++)
        if (s_sfx[i].pcm)
            sum += Rounded32(s_sfx[i].length) + 32;
    if (sum > kMaxBlock) {
        Port_Log("mix: a pack's replaced sounds need more than %u MB: kept the base's", 256u);
        return 0;
    }
    if (sum == 0)
        return 0;
    // The spare 32 bytes allow for moving the start up to a multiple of 32. One sound of 100 bytes
    // takes 128 + 32 = 160, so 192 are allocated and 160 is returned.
    s_sfxBlock = static_cast<u8*>(Allocate(u32(sum + 32), 0, "replaced sounds"));
    Qdl_NoteBlock(3, s_sfxBlock, u32(sum + 32));
    u8* at = reinterpret_cast<u8*>(Rounded32(reinterpret_cast<uintptr_t>(s_sfxBlock)));
    for (u32 i = 0; i < n; i++) {
        if (!s_sfx[i].pcm)
            continue;
        PortMix_SFXFill(i, static_cast<u8*>(desc) + 32 * size_t(i), at);
        at += Rounded32(s_sfx[i].length) + 32;
    }
    return u32(sum);
}

void PortMix_SFXDone()
{
    if (s_sfxBlock) {
        // The sound layer has copied the samples by now.
        Qdl_BlockDone(s_sfxBlock);
        Deallocate(s_sfxBlock);
        s_sfxBlock = nullptr;
    }
    ClearPending();
}
