// The per-release layer on small hand-made inputs: GameCube sounds and song
// banks, the PC song bank, texture headers and geometry marks, quadrant checks
// and the formats it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data_pack.h"
#include "game_heap.h"
#include "game_main.h"
#include "pack_hooks.h"
#include "port_swap.h"

namespace {

void PutBE32(u8* p, u32 v)
{
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}

u32 GetBE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

template <class T> void Put(u8* p, T v) { memcpy(p, &v, sizeof v); }
template <class T> T Get(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Sound data in game memory: descriptors at 0, samples after them.
struct SoundData {
    u8* p;
    u32 size;
    explicit SoundData(u32 n) : size(n)
    {
        EnsureGameHeap();
        p = static_cast<u8*>(Allocate(n, 0, "test sound"));
        memset(p, 0, n);
    }
    ~SoundData()
    {
        PortData_SoundData(nullptr, 0);
        Deallocate(p);
    }
};

} // namespace

TEST(PortData, GameCubeSoundsSharingSamplesAreSwappedOnce)
{
    SoundData s(256);
    // Three descriptors on the samples at 128: two of 16 bits, one of 8 bits; a fourth past the data.
    const u32 data = Port_PtrToHandle(s.p + 128);
    for (u32 i = 0; i < 4; i++) {
        u8* d = s.p + 32 * i;
        Put<u32>(d, i == 3 ? data + 200 : data); // relocated already
        PutBE32(d + 4, 8);                       // length
        d[17] = i == 2 ? 8 : 16;
    }
    const u8 samples[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    memcpy(s.p + 128, samples, 8);
    PortData_SoundData(s.p, s.size);
    PortData_SFX(PACK_RELEASE_GC, s.p, 4);
    const u8 once[8] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
    EXPECT_EQ(memcmp(s.p + 128, once, 8), 0);
    EXPECT_EQ(Get<u32>(s.p + 4), 8u);
    EXPECT_EQ(Get<u32>(s.p + 96 + 4), 0u) << "samples past the sound data: silenced";
}

TEST(PortData, GameCubeSongBankSwapsEachSampleRunOnce)
{
    SoundData s(256);
    u8* bank = s.p;
    memcpy(bank, "RIFX", 4);
    memcpy(bank + 8, "sndb", 4);
    PutBE32(bank + 4, 160 - 8); // size
    PutBE32(bank + 16, 2);      // entries
    PutBE32(bank + 20, 96);     // sample data
    for (u32 e = 0; e < 2; e++) {
        u8* entry = bank + 32 + 32 * e;
        PutBE32(entry, 0);     // both start at the sample data
        PutBE32(entry + 4, 4); // 4 bytes
        entry[17] = 16;
    }
    const u8 samples[4] = {1, 2, 3, 4};
    memcpy(bank + 96, samples, 4);
    PortData_SoundData(s.p, s.size);
    EXPECT_EQ(PortData_SongBank(PACK_RELEASE_GC, bank), bank);
    const u8 once[4] = {2, 1, 4, 3};
    EXPECT_EQ(memcmp(bank + 96, once, 4), 0);
    EXPECT_EQ(GetBE32(bank + 16), 2u) << "the header stays big-endian";
}

TEST(PortData, PcSongBankIsRewrittenIntoTheGameCubeForm)
{
    SoundData s(128);
    u8* bank = s.p;
    memcpy(bank, "RIFF", 4);
    memcpy(bank + 8, "sndb", 4);
    Put<u32>(bank + 4, 88);
    Put<u32>(bank + 12, 5);
    Put<u32>(bank + 16, 1);
    Put<u32>(bank + 20, 64);
    u8* entry = bank + 32;
    Put<u32>(entry, 0);
    Put<u32>(entry + 4, 16);
    Put<u16>(entry + 18, 0x1234);
    Put<u16>(entry + 24, 0xABCD);
    entry[17] = 16;
    PortData_SoundData(s.p, s.size);
    EXPECT_EQ(PortData_SongBank(PACK_RELEASE_PC, bank), bank);
    EXPECT_EQ(memcmp(bank, "RIFX", 4), 0);
    EXPECT_EQ(GetBE32(bank + 4), 88u);
    EXPECT_EQ(GetBE32(bank + 12), 5u);
    EXPECT_EQ(GetBE32(bank + 16), 1u);
    EXPECT_EQ(GetBE32(bank + 20), 64u);
    EXPECT_EQ(GetBE32(bank + 24), 1u);
    EXPECT_EQ(GetBE32(entry + 4), 16u);
    EXPECT_EQ(entry[18] << 8 | entry[19], 0x1234);
    EXPECT_EQ(entry[24] << 8 | entry[25], 0xABCD);
    // The player's own swap of the GameCube form gives the values back.
    std::vector<u8> copy(bank, bank + 64);
    PortSwap_MIDI(nullptr, 0, copy.data(), u32(copy.size()));
    EXPECT_EQ(Get<u32>(&copy[16]), 1u);
    EXPECT_EQ(Get<u32>(&copy[20]), 64u);
    EXPECT_EQ(Get<u32>(&copy[32 + 4]), 16u);
}

TEST(PortData, PcTextureHeaderCarriesThePcFlag)
{
    u8 blob[32] = {};
    Put<u16>(blob, 4);
    Put<u16>(blob + 2, 64);
    g_portSwapNumTextureRelocs = 0;
    PortData_PackData(PACK_RELEASE_PC, nullptr, 0, blob, sizeof blob, nullptr, 0, nullptr, 0, 0, 1, 0, 0, 0, 0);
    // The texture loader swaps the halves it reads.
    EXPECT_EQ(Port_Swap16(Get<u16>(blob)), 0x0104);
    EXPECT_EQ(Port_Swap16(Get<u16>(blob + 2)), 64);
}

namespace {

// A PC geometry at 0: its level at 64 (or elsewhere), one group at 88, a vertex block at 120.
struct PcGeometry {
    std::vector<u8> blob = std::vector<u8>(160, 0);
    std::vector<u32> pointers;
    DataPackPair reloc{88 + 24, 0};

    PcGeometry(u32 levelAt, u16 groupFlags)
    {
        Put<u16>(&blob[0], 2);
        Put<u16>(&blob[2], 1);
        Link(8, levelAt);
        Link(12, 140);
        Put<u16>(&blob[levelAt + 2], 1);
        Link(levelAt + 8, 88);
        Link(levelAt + 12, 120);
        Put<u16>(&blob[88 + 2], groupFlags);
        Link(88 + 28, 140);
        Link(120, 140);
        Link(128, 140);
    }
    void Link(u32 slot, u32 target)
    {
        Put<u32>(&blob[slot], target);
        pointers.push_back(slot);
    }
    void Mark() { PC_MarkGeometries(blob.data(), u32(blob.size()), &reloc, 1, pointers.data(), u32(pointers.size())); }
};

} // namespace

TEST(PortData, PcGeometryMarksOnlyLevelsThatFollowTheirRecordAndAreNotShadows)
{
    PcGeometry plain(64, 0);
    plain.Mark();
    EXPECT_EQ(Get<u16>(&plain.blob[64]), 0x5043);
    EXPECT_EQ(plain.reloc.slot, 0x80000000u | (88 + 24));

    PcGeometry shadow(64, 0x4000);
    shadow.Mark();
    EXPECT_EQ(Get<u16>(&shadow.blob[64]), 0);
    EXPECT_EQ(shadow.reloc.slot, 88u + 24);

    PcGeometry apart(68, 0); // the level table does not follow the record
    apart.Mark();
    EXPECT_EQ(Get<u16>(&apart.blob[68]), 0);
    EXPECT_EQ(apart.reloc.slot, 88u + 24);
}

TEST(PortData, QuadrantChecksAndUnknownFormats)
{
    // A PS2 quadrant of 84 bytes or more whose `valid` is 0 is not checked (its counts would overrun).
    std::vector<u8> quad(100, 0);
    Put<u32>(&quad[4], 1000); // numPointers
    PortData_QuadPack(PACK_RELEASE_PS2, quad.data(), u32(quad.size()), 3);
    Put<u32>(&quad[0], 1);
    EXPECT_DEATH(PortData_CheckQuadTables(quad.data(), u32(quad.size()), 3), "quad pack 3: tables overrun the pack");
    Put<u32>(&quad[4], 0);
    Put<u32>(&quad[36], 100); // dataSize
    EXPECT_DEATH(PortData_CheckQuadTables(quad.data(), u32(quad.size()), 3), "quad pack 3: data overruns the pack");
    u32 word = 0;
    EXPECT_DEATH(PortData_Words(3, &word, 1), "data format 3 is not supported yet");
    // The dispatchers without a branch of their own never fail.
    PortData_SFXDone(7);
    PortData_SongBankDone(7);
}
