// The PS2 converters on hand-made inputs in game memory: ADPCM blocks and
// sounds, textures with palettes, sound records, song banks and the
// prototype's tracker modules, with the damaged forms each refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adpcm_writer.h"
#include "game_heap.h"
#include "game_main.h"
#include "log_capture.h"
#include "pack_hooks.h"
#include "port_ps2.h"
#include "port_swap.h"
#include "song_writer.h"

using TestEnv::LogCapture;

namespace {

// Both helpers go through memcpy, so a field may sit at any offset without an aligned pointer. The
// bytes keep the host's order, which is the form the tests give as input.
template <class T> void Put(u8* p, T v) { memcpy(p, &v, sizeof v); }
template <class T> T Get(const u8* p)
{
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}
// Converted headers hold their 16-bit and 32-bit fields big-endian, so the tests read those with
// BE16 and BE32. Fields that a refused record keeps, and handles, are read back with Get.
u16 BE16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 BE32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

// Bytes in game memory, recorded as the pack's sound data while alive.
struct GameBytes {
    u8* p;
    u32 size;
    // The room is added after the given bytes and stays zero, because the whole allocation is
    // cleared before the copy.
    explicit GameBytes(const std::vector<u8>& bytes, u32 room = 0) : size(u32(bytes.size()) + room)
    {
        EnsureGameHeap();
        p = static_cast<u8*>(Allocate(size, 0, "test bytes"));
        memset(p, 0, size);
        memcpy(p, bytes.data(), bytes.size());
        // The converters are handed handles and sizes that tests deliberately push outside this
        // range, so it has to be recorded before any of them is called.
        PortData_SoundData(p, size);
    }
    ~GameBytes()
    {
        // The record is cleared before the memory goes back to the heap, so it never names freed
        // bytes. It is cleared whichever GameBytes was made last, so of two alive at once the
        // other must not be converted after this.
        PortData_SoundData(nullptr, 0);
        Deallocate(p);
    }
    u32 Handle(u32 at) const { return Port_PtrToHandle(p + at); }
};

std::vector<s16> Decode(const std::vector<u8>& blocks)
{
    // Each 16-byte block gives 28 samples: 32 bytes of blocks make 56. The sample history runs on
    // from block to block within this one call.
    std::vector<s16> out(blocks.size() / 16 * 28);
    DecodeADPCM(blocks.data(), u32(blocks.size() / 16), out.data());
    return out;
}

std::vector<s16> Sine(u32 n, double hz, double rate, double amp)
{
    std::vector<s16> s(n);
    for (u32 i = 0; i < n; i++)
        s[i] = s16(std::lround(amp * std::sin(2 * M_PI * hz * i / rate)));
    return s;
}

// The level of the difference from `want` against want's own (ADPCM is lossy).
double Error(const s16* got, const s16* want, size_t n)
{
    double err = 0, sig = 0;
    for (size_t i = 0; i < n; i++) {
        err += double(got[i] - want[i]) * (got[i] - want[i]);
        sig += double(want[i]) * want[i];
    }
    return std::sqrt(err / sig);
}

} // namespace

TEST(Ps2Adpcm, BlocksDecodeByShiftFilterAndClamp)
{
    using AdpcmWriter::Block;
    std::array<u8, 28> ones{}, sevens{}, eights{};
    ones.fill(1), sevens.fill(7), eights.fill(8);
    struct Case {
        const char* what;
        std::vector<std::array<u8, 16>> blocks;
        std::vector<std::pair<u32, s16>> expect; // (sample index, value)
    };
    const Case cases[] = {
        {"shift 0 puts the nibble in the top bits", {Block(0, 0, 0, ones)}, {{0, 4096}, {27, 4096}}},
        {"shift 12 leaves the nibble", {Block(12, 0, 0, ones)}, {{0, 1}, {27, 1}}},
        {"a nibble of 8 is -8", {Block(0, 0, 0, eights)}, {{0, -32768}}},
        {"shift 4 of -8", {Block(4, 0, 0, eights)}, {{0, -2048}}},
        // filter 1: s = raw + (60 s1 + 32) >> 6
        {"filter 1 adds 60/64 of the last", {Block(12, 1, 0, ones)}, {{0, 1}, {1, 1 + ((60 + 32) >> 6)}}},
        // filter 2 (115, -52) from s1 = 4096, s2 = 0 after a block of filter 0
        {"filter 2 runs on across blocks",
         {Block(0, 0, 0, ones), Block(12, 2, 0, {})},
         {{28, s16((115 * 4096 - 52 * 4096 + 32) >> 6)}}},
        {"filter 3", {Block(0, 0, 0, ones), Block(12, 3, 0, {})}, {{28, s16((98 * 4096 - 55 * 4096 + 32) >> 6)}}},
        {"filter 4", {Block(0, 0, 0, ones), Block(12, 4, 0, {})}, {{28, s16((122 * 4096 - 60 * 4096 + 32) >> 6)}}},
        {"filters above 4 predict nothing", {Block(0, 0, 0, ones), Block(12, 5, 0, {})}, {{28, 0}, {29, 0}}},
        {"filter 7 too", {Block(0, 0, 0, ones), Block(12, 7, 0, ones)}, {{28, 1}}},
        {"the sum clamps high", {Block(0, 1, 0, sevens)}, {{0, 28672}, {1, 32767}, {27, 32767}}},
        {"and low", {Block(0, 1, 0, eights)}, {{0, -32768}, {1, -32768}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes;
        for (const auto& b : c.blocks)
            bytes.insert(bytes.end(), b.begin(), b.end());
        const std::vector<s16> out = Decode(bytes);
        for (const auto& [i, v] : c.expect)
            EXPECT_EQ(out[i], v) << "sample " << i;
    }
}

TEST(Ps2Adpcm, SoundsSkipTheirFirstBlockAndMoveTheirLoops)
{
    const std::vector<u8> silent31(31, 0x11);
    u32 len = 1, loop = 1;
    EXPECT_EQ(PortPS2_DecodeSound(silent31.data(), 31, 0xFFFFFFFFu, &len, &loop), nullptr);
    EXPECT_EQ(PortPS2_DecodeSound(silent31.data(), 76695872, 0xFFFFFFFFu, &len, &loop), nullptr);

    struct Case {
        u32 loop, expect;
    };
    for (const Case c : {Case{0xFFFFFFFFu, 0xFFFFFFFFu}, Case{8, 0}, Case{15, 0}, Case{48, 112}, Case{16, 0}}) {
        // The first block is louder than anything: it must not be heard.
        std::vector<u8> bytes(32, 0);
        bytes[0] = 0x00, bytes[2] = 0x77;
        bytes[16] = 12;
        bytes[18] = 0x21;
        void* pcm = PortPS2_DecodeSound(bytes.data(), 32, c.loop, &len, &loop);
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(len, 56u);
        EXPECT_EQ(loop, c.expect);
        const s16* s = static_cast<const s16*>(pcm);
        EXPECT_EQ(s[0], 1);
        EXPECT_EQ(s[1], 2);
        free(pcm);
    }
}

TEST(Ps2Adpcm, AnEncodedSineDecodesCloseToItself)
{
    const std::vector<s16> sine = Sine(28 * 100, 440, 22050, 16000);
    const std::vector<u8> adpcm = AdpcmWriter::Encode(sine);
    u32 len, loop;
    s16* pcm = static_cast<s16*>(PortPS2_DecodeSound(adpcm.data(), u32(adpcm.size()), 0xFFFFFFFFu, &len, &loop));
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(len, sine.size() * 2);
    EXPECT_LT(Error(pcm, sine.data(), sine.size()), 0.01);
    free(pcm);
}

namespace {

// A pack's data in game memory: texture headers at 0, palettes at 256, pixels after.
struct TexData {
    std::vector<u8> bytes = std::vector<u8>(256 + 2 * 1024 + 4096, 0);
    static constexpr u32 kPal = 256, kPixels = 256 + 2 * 1024;
};

} // namespace

TEST(Ps2Textures, IndexedAnd32BitTexturesBecomeRowsOfRgba)
{
    TexData t;
    // Palette 1: entry k is (k, 255 - k, 7, k ^ 0x80).
    for (u32 k = 0; k < 256; k++) {
        u8* e = t.bytes.data() + TexData::kPal + 1024 + 4 * k;
        e[0] = u8(k), e[1] = u8(255 - k), e[2] = 7, e[3] = u8(k ^ 0x80);
    }
    const u8 indices[] = {0x00, 0x08, 0x10, 0x18, 0x07, 0xEF, 0xFF, 0x2A};
    memcpy(t.bytes.data() + TexData::kPixels, indices, 8);
    GameBytes g(t.bytes);
    // 0: indexed 4 x 2 on palette 1; 1: 32-bit 2 x 2; 2: indexed 1,025 wide; 3: palette past the count.
    const u32 rgbaAt = TexData::kPixels + 64;
    for (u32 k = 0; k < 16; k++)
        g.p[rgbaAt + k] = u8(0xA0 + k);
    auto header = [&](u32 i, u16 f, u16 w, u16 h, u16 l, u32 at, u32 pal) {
        u8* p = g.p + 16 * i;
        Put<u16>(p, f), Put<u16>(p + 2, w), Put<u16>(p + 4, h), Put<u16>(p + 6, l);
        Put<u32>(p + 8, g.Handle(at)), Put<u32>(p + 12, pal);
    };
    header(0, 2, 4, 2, 0, TexData::kPixels, 1);
    header(1, 1, 2, 2, 1, rgbaAt, 0);
    header(2, 2, 1025, 1, 1, TexData::kPixels, 0);
    header(3, 2, 4, 2, 1, TexData::kPixels, 2);
    LogCapture log;
    void* block = PortPS2_Textures(g.p, g.size, 0, 4, TexData::kPal, 2, false);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(log.Count("PS2 textures: 2 of 4 not converted (unknown format, damaged or out of memory)"), 1);

    EXPECT_EQ(BE16(g.p), 257);
    EXPECT_EQ(BE16(g.p + 2), 4);
    EXPECT_EQ(BE16(g.p + 4), 2);
    const u8* out = static_cast<const u8*>(Port_HandleToPtr(Get<u32>(g.p + 8)));
    EXPECT_EQ(Port_PtrToHandle(out) % 32, 0u);
    // Bits 3 and 4 of the index are swapped: 0x08 reads 0x10, 0x10 reads 0x08, 0x18 itself.
    const u8 entries[] = {0x00, 0x10, 0x08, 0x18, 0x07, 0xF7, 0xFF, 0x32};
    for (u32 k = 0; k < 8; k++) {
        SCOPED_TRACE(k);
        const u8* e = t.bytes.data() + TexData::kPal + 1024 + 4 * entries[k];
        EXPECT_EQ(0, memcmp(out + 4 * k, e, 4));
    }
    // The 32-bit texture keeps its pixels.
    EXPECT_EQ(BE16(g.p + 16), 257);
    EXPECT_EQ(BE16(g.p + 16 + 2), 2);
    EXPECT_EQ(Get<u32>(g.p + 16 + 8), g.Handle(rgbaAt));
    // The refused ones stay as they were.
    EXPECT_EQ(Get<u16>(g.p + 32), 2);
    EXPECT_EQ(Get<u16>(g.p + 32 + 2), 1025);
    EXPECT_EQ(Get<u16>(g.p + 48), 2);
    Deallocate(block);
}

TEST(Ps2Textures, ThePrototypesLevelsAndRgbTexturesAreMended)
{
    TexData t;
    GameBytes g(t.bytes);
    // 8 x 4 RGB with levels stored as 3 (two levels): 32 + 8 texels.
    const u32 at = TexData::kPixels;
    for (u32 k = 0; k < 40 * 3; k++)
        g.p[at + k] = u8(k);
    auto header = [&](u32 i, u16 f, u16 w, u16 h, u16 l) {
        u8* p = g.p + 16 * i;
        Put<u16>(p, f), Put<u16>(p + 2, w), Put<u16>(p + 4, h), Put<u16>(p + 6, l);
        Put<u32>(p + 8, g.Handle(at)), Put<u32>(p + 12, 0);
    };
    header(0, 0, 8, 4, 3);
    header(1, 1, 4, 4, 2);  // stored 2: one level
    header(2, 5, 4, 4, 1);  // an unknown format
    void* block = PortPS2_Textures(g.p, g.size, 0, 3, TexData::kPal, 1, true);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(BE16(g.p + 6), 2);
    EXPECT_EQ(BE16(g.p + 16 + 6), 0);
    EXPECT_EQ(Get<u16>(g.p + 32 + 6), 0) << "the levels are mended before the format is looked at";
    const u8* out = static_cast<const u8*>(Port_HandleToPtr(Get<u32>(g.p + 8)));
    for (u32 k = 0; k < 40; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(out[4 * k], u8(3 * k));
        EXPECT_EQ(out[4 * k + 2], u8(3 * k + 2));
        EXPECT_EQ(out[4 * k + 3], 255);
    }
    // Not the PS2 release's: a 24-bit texture there is refused.
    header(0, 0, 8, 4, 1);
    EXPECT_EQ(PortPS2_Textures(g.p, g.size, 0, 1, TexData::kPal, 1, false), nullptr);
    Deallocate(block);
}

TEST(Ps2Sounds, RecordsAreDecodedIntoOneBlockOrSilenced)
{
    const std::vector<s16> tone = Sine(56, 1000, 22050, 8000);
    const std::vector<u8> adpcm = AdpcmWriter::Encode(tone); // 48 bytes: 56 samples
    std::vector<u8> bytes(5 * 32 + 48 + 31, 0);
    memcpy(bytes.data() + 160, adpcm.data(), adpcm.size());
    GameBytes g(bytes);
    auto rec = [&](u32 i, u32 data, u32 length, u32 loop) {
        u8* e = g.p + 32 * i;
        Put<u32>(e, data), Put<u32>(e + 4, length), Put<u32>(e + 8, loop), Put<u32>(e + 12, 22050);
        e[16] = 3, e[17] = 4;
    };
    rec(0, g.Handle(160), 48, 32);
    rec(1, g.Handle(208), 31, 0xFFFFFFFFu); // too short to hold a sound
    rec(2, g.Handle(160), 4800, 0);         // past the sound data
    rec(3, 0, 48, 0);                       // no samples
    rec(4, g.Handle(160), 48, 0);           // replaced
    std::vector<s16> replacement(10, 77);
    void* pcm = malloc(20);
    memcpy(pcm, replacement.data(), 20);
    PortMix_SFXSet(4, 5, pcm, 20, 4, 11025);
    PortPS2_SFX(g.p, 5);
    const u8* e = g.p;
    EXPECT_EQ(Get<u32>(e + 4), 112u);
    EXPECT_EQ(Get<u32>(e + 8), 56u);
    EXPECT_EQ(e[16], 0);
    EXPECT_EQ(e[17], 16);
    const s16* out = static_cast<const s16*>(Port_HandleToPtr(Get<u32>(e)));
    EXPECT_EQ(Port_PtrToHandle(out) % 32, 0u);
    EXPECT_LT(Error(out, tone.data(), 56), 0.05);
    for (u32 i = 56; i < 72; i++)
        EXPECT_EQ(out[i], 0) << "the zeros after it";
    for (u32 i : {1u, 2u, 3u})
        EXPECT_EQ(Get<u32>(g.p + 32 * i + 4), 0u) << "record " << i;
    const u8* r = g.p + 4 * 32;
    EXPECT_EQ(Get<u32>(r + 4), 20u);
    EXPECT_EQ(Get<u32>(r + 12), 11025u);
    const s16* placed = static_cast<const s16*>(Port_HandleToPtr(Get<u32>(r)));
    EXPECT_EQ(placed[9], 77);
    EXPECT_EQ(reinterpret_cast<const u8*>(placed) - reinterpret_cast<const u8*>(out), 112 + 16 + 32)
        << "the next sound starts at the 32-byte step after the zeros";
    PortPS2_SFXDone();
    PortMix_SFXDone();
}

TEST(Ps2SongBanks, ABankBecomesTheLoadedFormWithItsSamplesDecoded)
{
    SongWriter::MidiInstrument a, b;
    a.samples = Sine(28 * 4, 500, 22050, 9000);
    a.loop = 28;
    a.program = 3, a.lowNote = 10, a.highNote = 90, a.attack = 0x1234, a.release = 0x0102;
    b.samples = Sine(28 * 2, 300, 22050, 5000);
    b.loop = -1;
    b.rate = 22050;
    const std::vector<u8> ps2 = SongWriter::MidiBank({a, b}, SongWriter::BankForm::PS2);
    const std::vector<u8> loaded = SongWriter::MidiBank({a, b}, SongWriter::BankForm::Loaded);
    GameBytes g(ps2);
    const u8* out = static_cast<const u8*>(PortPS2_SongBank(g.p));
    ASSERT_NE(out, nullptr);
    const u32 headerLen = 96;
    EXPECT_EQ(0, memcmp(out, loaded.data(), headerLen)) << "the head and records as the player reads them";
    EXPECT_EQ(BE32(out + 4), loaded.size() - 8);
    const s16* pcm = reinterpret_cast<const s16*>(out + headerLen);
    EXPECT_LT(Error(pcm, a.samples.data(), a.samples.size()), 0.05);
    EXPECT_GE(PortPS2_SongBankSize(), loaded.size());
    PortPS2_SongBankDone();
    EXPECT_EQ(PortPS2_SongBankSize(), 0u);

    struct Case {
        const char* what;
        u32 at, value;
    };
    const Case refused[] = {
        {"4,097 samples", 16, 4097},
        {"a header shorter than its records", 20, 64},
        {"a header past the sound data", 20, 4096},
        {"a sample decoding past 128 MB", 32 + 4, 0x4A00000},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bad = ps2;
        Put<u32>(bad.data() + c.at, c.value);
        GameBytes gb(bad);
        EXPECT_EQ(PortPS2_SongBank(gb.p), nullptr);
    }
    std::vector<u8> notBank = ps2;
    memcpy(notBank.data() + 8, "sndx", 4);
    GameBytes gn(notBank);
    EXPECT_EQ(PortPS2_SongBank(gn.p), nullptr);
}

namespace {

SongWriter::ItModule OneSampleModule(bool adpcm)
{
    SongWriter::ItModule m;
    m.adpcm = adpcm;
    m.orders = {0, 255};
    m.patterns = {{{{0, 60, -1, 64}}, {}, {}, {}}};
    SongWriter::ItSample s;
    s.pcm = Sine(28 * 10, 700, 22050, 12000);
    s.loop = true;
    s.loopBegin = 28 * 3;
    m.samples = {s, s};
    m.samples[1].loop = false;
    return m;
}

// The module and its bank in one piece of sound data, the bank after the module.
struct ItData {
    std::vector<u8> module, bank;
    explicit ItData(const SongWriter::ItModule& m) { SongWriter::BuildIt(m, &module, &bank); }
    std::vector<u8> Joined() const
    {
        std::vector<u8> v = module;
        v.insert(v.end(), bank.begin(), bank.end());
        return v;
    }
    u32 Sample(u32 i) const
    {
        const u32 table = 192 + Get<u16>(module.data() + 32) + 4 * Get<u16>(module.data() + 34);
        return Get<u32>(module.data() + table + 4 * i);
    }
};

} // namespace

TEST(Ps2ProtoModules, AdpcmSamplesAreDecodedAndTheirLoopsReadFromTheBlocks)
{
    const ItData adpcm(OneSampleModule(true)), pcm(OneSampleModule(false));
    GameBytes g(adpcm.Joined());
    LogCapture log;
    const u8* block = static_cast<const u8*>(
        PortPS2_ProtoIT(g.p, u32(adpcm.module.size()), g.p + adpcm.module.size(), u32(adpcm.bank.size())));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(log.Count("prototype: music \"test module\", 2 samples decoded (1 KB)"), 1);
    for (u32 i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const u8* h = g.p + adpcm.Sample(i);
        const u8* twin = pcm.module.data() + pcm.Sample(i);
        EXPECT_EQ(h[18], twin[18]) << "16-bit, looped as the PCM twin";
        for (u32 at : {48u, 52u, 56u})
            EXPECT_EQ(Get<u32>(h + at), Get<u32>(twin + at)) << "field " << at;
        EXPECT_EQ(Get<u32>(h + 72), 560 * i);
        const s16* s = reinterpret_cast<const s16*>(block + Get<u32>(h + 72));
        const s16* want = reinterpret_cast<const s16*>(pcm.bank.data() + Get<u32>(twin + 72));
        EXPECT_LT(Error(s, want, 280), 0.05);
    }
    PortPS2_SongBankDone();
}

TEST(Ps2ProtoModules, DamagedModulesAreRefusedWithTheirNumbers)
{
    const ItData d(OneSampleModule(true));
    const u32 smpTable = 192 + 2;
    struct Case {
        const char* what;
        u32 at, value, width;
        const char* log; // null: refused without a word
    };
    const u32 size = u32(d.module.size());
    const std::string sizeText = std::to_string(size);
    const std::string offsetLine = "prototype: music refused (offset " + sizeText + " past its " + sizeText + " bytes)";
    const std::string countLine =
        "prototype: music refused (song " + sizeText + " of " + sizeText + " bytes, 0 instruments, 101 samples, 1 patterns)";
    const Case cases[] = {
        {"101 samples", 36, 101, 2, countLine.c_str()},
        {"a sample offset at the size", smpTable, size, 4, offsetLine.c_str()},
        {"no samples", 36, 0, 2, "prototype: music refused (song"},
        {"a size past what is there", 56, size + 1, 4, "prototype: music refused (song"},
        {"a stereo PCM sample", d.Sample(0) + 18, 0x04 | 0x02, 1, "prototype: music refused (sample 0 is stereo PCM)"},
        {"a sample without its mark", d.Sample(1), 0, 4, nullptr},
        {"not a module", 0, 0, 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> bytes = d.Joined();
        if (c.width == 1)
            bytes[c.at] = u8(c.value);
        else if (c.width == 2)
            Put<u16>(bytes.data() + c.at, u16(c.value));
        else
            Put<u32>(bytes.data() + c.at, c.value);
        GameBytes g(bytes);
        LogCapture log;
        EXPECT_EQ(PortPS2_ProtoIT(g.p, size, g.p + size, u32(d.bank.size())), nullptr);
        EXPECT_EQ(log.Count("prototype: music refused"), c.log ? 1 : 0);
        if (c.log) {
            EXPECT_EQ(log.Count(c.log), 1);
        }
    }
    // A bank outside the sound data.
    GameBytes g(d.module);
    EXPECT_EQ(PortPS2_ProtoIT(g.p, size, g.p + size, 64), nullptr);
}
