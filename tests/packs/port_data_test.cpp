// The per-release layer on small hand-made inputs: GameCube sounds and song
// banks, the PC song bank, texture headers and geometry marks, quadrant checks
// and the formats it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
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

namespace {

// The marking as first written: every word of the blob is tried as a record,
// with one byte per word for each flag. The marker proper must match it.
void MarkEveryWord(u8* base, u32 size, DataPackPair* relocs, u32 numRelocs, const u32* pointers, u32 numPointers)
{
    std::vector<u8> isSlot(size / 4 + 1), isTexSlot(size / 4 + 1);
    auto slotIn = [&](u64 o) { return o % 4 == 0 && o + 4 <= size && isSlot[o / 4] && Get<u32>(base + o) < size; };
    auto isLevel = [&](u64 lv, bool* shadow) {
        if (lv % 4 || lv + 24 > size || Get<u16>(base + lv) != 0)
            return false;
        const u32 groups = Get<u16>(base + lv + 2);
        if (groups < 1 || groups > 1024 || !slotIn(lv + 8) || !slotIn(lv + 12))
            return false;
        const u64 gt = Get<u32>(base + lv + 8);
        if (gt + 32 * u64(groups) > size)
            return false;
        *shadow = (Get<u16>(base + gt + 2) & 0x4000) != 0;
        if (*shadow)
            return true;
        const u64 v = Get<u32>(base + lv + 12);
        if (v % 4 || !slotIn(v) || !slotIn(v + 8))
            return false;
        for (u32 i = 0; i < groups; i++)
            if (!slotIn(gt + 32 * u64(i) + 28))
                return false;
        return true;
    };
    for (u32 i = 0; i < numPointers; i++)
        if (pointers[i] % 4 == 0 && u64(pointers[i]) + 4 <= size)
            isSlot[pointers[i] / 4] = 1;
    for (u64 i = 0; i + 64 <= size; i += 4) {
        if (Get<u16>(base + i) != 2 || !slotIn(i + 8) || !slotIn(i + 12))
            continue;
        const u32 levels = Get<u16>(base + i + 2);
        if (levels < 1 || levels > 8 || Get<u32>(base + i + 8) != i + 64)
            continue;
        bool shadow[8];
        bool ok = true;
        for (u32 l = 0; l < levels && ok; l++)
            ok = isLevel(i + 64 + 24 * u64(l), &shadow[l]);
        for (u32 l = 0; ok && l < levels; l++) {
            if (shadow[l])
                continue;
            const u64 lv = i + 64 + 24 * u64(l);
            Put<u16>(base + lv, 0x5043);
            const u64 gt = Get<u32>(base + lv + 8);
            for (u32 g = 0; g < Get<u16>(base + lv + 2); g++)
                isTexSlot[(gt + 32 * u64(g) + 24) / 4] = 1;
        }
    }
    for (u32 i = 0; i < numRelocs; i++)
        if (relocs[i].slot % 4 == 0 && u64(relocs[i].slot) + 4 <= size && isTexSlot[relocs[i].slot / 4])
            relocs[i].slot |= 0x80000000u;
}

// A blob of geometry records whose group tables and vertex blocks are laid
// out from `tail` on, plus whatever noise a case adds.
struct GeometryBlob {
    std::vector<u8> blob;
    std::vector<u32> pointers;
    std::vector<DataPackPair> relocs;
    u32 tail;

    GeometryBlob(u32 size, u32 tailAt) : blob(size, 0), tail(tailAt) {}
    void Link(u32 slot, u32 target)
    {
        Put<u32>(&blob[slot], target);
        pointers.push_back(slot);
    }
    u32 Take(u32 bytes)
    {
        const u32 at = tail;
        tail += bytes;
        return at;
    }
    // `shadows` has a bit per level whose group table is a shadow's.
    void Geometry(u32 at, u32 levels, u32 groups, u32 shadows)
    {
        Put<u16>(&blob[at], 2);
        Put<u16>(&blob[at + 2], u16(levels));
        Link(at + 8, at + 64);
        Link(at + 12, Take(16));
        for (u32 l = 0; l < levels; l++) {
            const u32 lv = at + 64 + 24 * l;
            const u32 gt = Take(32 * groups);
            Put<u16>(&blob[lv + 2], u16(groups));
            Link(lv + 8, gt);
            if (shadows >> l & 1) {
                Put<u16>(&blob[gt + 2], 0x4000);
                continue;
            }
            const u32 v = Take(16);
            Link(lv + 12, v);
            Link(v, 0);
            Link(v + 8, 0);
            for (u32 g = 0; g < groups; g++) {
                Link(gt + 32 * g + 28, 0);
                relocs.push_back({gt + 32 * g + 24, 0});
            }
        }
    }
    // Both markers on copies of this blob, with the pointer table as built and
    // in blob order; the blobs and the tables must agree.
    void ExpectMarkedAlike(const std::string& what)
    {
        ExpectMarkedAlikeAs(what + ", table as built");
        const std::vector<u32> asBuilt = pointers;
        std::sort(pointers.begin(), pointers.end());
        ExpectMarkedAlikeAs(what + ", table in order");
        pointers = asBuilt;
    }
    void ExpectMarkedAlikeAs(const std::string& what)
    {
        std::vector<u8> plain = blob, fast = blob;
        std::vector<DataPackPair> plainRelocs = relocs, fastRelocs = relocs;
        MarkEveryWord(plain.data(), u32(plain.size()), plainRelocs.data(), u32(plainRelocs.size()), pointers.data(),
                      u32(pointers.size()));
        PC_MarkGeometries(fast.data(), u32(fast.size()), fastRelocs.data(), u32(fastRelocs.size()), pointers.data(),
                          u32(pointers.size()));
        EXPECT_TRUE(plain == fast) << what;
        EXPECT_EQ(0, memcmp(plainRelocs.data(), fastRelocs.data(), relocs.size() * sizeof(DataPackPair))) << what;
        EXPECT_NE(plain, blob) << what << ": nothing was marked, so nothing was compared";
    }
};

} // namespace

TEST(PortData, PcGeometryMarksMatchAScanOfEveryWord)
{
    // A record whose first level is the second level of one before it: the
    // first marks it, so the second is no record (blob order decides).
    GeometryBlob chain(4096, 1024);
    chain.Geometry(0, 2, 1, 0);
    chain.Geometry(24, 1, 1, 0);
    chain.ExpectMarkedAlike("chained records");

    // Records at the blob's first and last places a record fits, one whose
    // two slots lie across a 256-byte boundary, and a slot in the last word.
    GeometryBlob edges(4096, 2048);
    edges.Geometry(0, 1, 2, 0);
    edges.Geometry(256 + 244, 1, 1, 0);
    edges.Geometry(4096 - 64 - 24, 1, 1, 0);
    edges.Link(4092, 0);
    edges.pointers.push_back(256 + 244 + 8 + 2); // misaligned, between that record's two slots
    edges.pointers.push_back(256 + 244 + 8);     // and its first slot twice
    edges.ExpectMarkedAlike("records at the ends");

    // Many records with shadows, mixed with noise: stray record tags, pointer
    // entries misaligned, past the end, repeated and in any order, and fields
    // of some records spoilt.
    std::mt19937 rng(17);
    for (u32 round = 0; round < 20; round++) {
        GeometryBlob b(1u << 16, 1u << 15);
        for (u32 at = 0; at + 64 + 24 * 8 < (1u << 15); at += 8 * (1 + rng() % 64)) {
            const u32 levels = 1 + rng() % 8;
            if (b.tail + levels * (32 * 4 + 16) + 16 > b.blob.size())
                break;
            b.Geometry(at, levels, 1 + rng() % 4, rng() % 4 == 0 ? rng() : 0);
            at += 64 + 24 * levels;
        }
        for (u32 k = 0; k < 200; k++) {
            const u32 at = 4 * (rng() % (1u << 14));
            switch (rng() % 5) {
            case 0: Put<u16>(&b.blob[at], 2); break;
            case 1: b.pointers.push_back(at + 1 + rng() % 3); break;
            case 2: b.pointers.push_back(u32(b.blob.size()) - 2 + rng() % 8); break;
            case 3: b.pointers.push_back(b.pointers[rng() % b.pointers.size()]); break;
            default: Put<u32>(&b.blob[at], rng() % (1u << 17)); break;
            }
        }
        std::shuffle(b.pointers.begin(), b.pointers.end(), rng);
        b.ExpectMarkedAlike("round " + std::to_string(round));
    }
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
