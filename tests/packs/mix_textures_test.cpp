// A mixed build's textures: the record of the pack being loaded, the pairing
// table (the one in packs/mix_pairs.txt), the choice among copies, and a
// mixed load that writes the chosen copies where the pack's headers point.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data_pack.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_heap.h"
#include "audio.h"
#include "game_main.h"
#include "sdk_ax.h"
#include "mix.h"
#include "pack_hooks.h"
#include "mix_fixtures.h"
#include "mix_recipe_test.h"
#include "pack_writer.h"
#include "port_mix.h"
#include "port_services.h"
#include "test_env.h"

namespace fs = std::filesystem;
using PackWriter::Layout;

namespace {

// The result borrows its pixels from px, so px must outlive it, and a second call with the same
// vector rewrites the first copy's texels. Nothing is allocated for the RelTex itself, which is
// why these copies never go through RelTex_Free.
RelTex Copy(u32 w, u32 h, u32 fmt, std::vector<u8>& px, u32 rgba)
{
    px.assign(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = u8(rgba >> 24);
        px[i + 1] = u8(rgba >> 16);
        px[i + 2] = u8(rgba >> 8);
        px[i + 3] = u8(rgba);
    }
    RelTex t{};
    t.ok = 1;
    t.w = w;
    t.h = h;
    t.fmt = fmt;
    t.rgba = px.data();
    // The low byte of rgba is the alpha: 0x80808080 sets the flag, 0x808080FF leaves it clear.
    t.alpha = (rgba & 0xFF) != 255;
    return t;
}

// Each case varies only the fields a rule looks at, so a wrong answer names the rule that broke.
// The wanted value is an index into the three candidates: 0 GameCube, 1 PC, 2 PS2.
TEST(MixTextureChoice, BestCopyByTheFiveRules)
{
    std::vector<u8> a, b, c, many;
    struct Case {
        const char* what;
        bool gc, pc, ps2;
        u32 gcFmt, pcFmt, ps2Fmt;
        u32 pcSide; // the PC copy's side (others 16)
        u32 alpha;
        bool lookGC, manyColours;
        s32 want;
    };
    const Case cases[] = {
        {"sizes differ: the largest", true, true, true, 4, 1, 2, 32, 255, true, false, 1},
        {"a 32-bit PS2 copy", true, true, true, 4, 1, 1, 16, 255, true, false, 2},
        {"a 32-bit GameCube copy, PC look: PS2", true, true, true, 1, 1, 2, 16, 255, false, false, 2},
        {"a 32-bit GameCube copy, GameCube look", true, true, true, 1, 1, 2, 16, 255, true, false, 0},
        {"alpha with PC and PS2: the PS2's", true, true, true, 4, 1, 2, 16, 128, true, false, 2},
        {"alpha, the PC's with many colours", true, true, true, 4, 1, 2, 64, 128, true, true, 1},
        {"alpha without PS2: the PC's", true, true, false, 4, 1, 0, 16, 128, true, false, 1},
        {"alpha, only the GameCube's", true, false, false, 4, 0, 0, 16, 128, true, false, 0},
        {"opaque, GameCube look: the GameCube's", true, true, true, 4, 1, 2, 16, 255, true, false, 0},
        {"opaque, PC look: the PC's", true, true, true, 4, 1, 2, 16, 255, false, false, 1},
        {"opaque, no PC: the GameCube's to convert", true, false, true, 4, 0, 2, 16, 255, false, false, 0},
        {"opaque, only the PS2's", false, false, true, 0, 0, 2, 16, 255, false, false, 2},
        {"opaque, PC format 5 with PS2: by colours", true, true, true, 4, 5, 2, 16, 255, true, false, 2},
        {"opaque, PC format 5 without PS2", true, true, false, 4, 5, 0, 16, 255, true, false, 1},
    };
    for (const Case& k : cases) {
        // In the many-colours case all three copies take the PC's side, 64, so that size cannot
        // decide. Elsewhere the others stay at 16 and only the first case, with a PC side of 32,
        // has a larger copy.
        const u32 side = k.manyColours ? k.pcSide : 16;
        // Only the GameCube copy carries the case's alpha; the other two are opaque. The alpha
        // cases therefore show that transparency in the GameCube's copy is enough to choose those
        // rules.
        RelTex gc = Copy(side, side, k.gcFmt, a, 0x80808000 | k.alpha);
        RelTex pc = Copy(k.pcSide, k.pcSide, k.pcFmt, b, 0x808080FF);
        // Writes the pixel's index over its three colour bytes and leaves alpha at 255. At 64 x 64
        // that gives 4,096 different colours, against the single grey of the other copies.
        if (k.manyColours)
            for (u32 i = 0; i < pc.w * pc.h; i++)
                memcpy(pc.rgba + 4 * i, &i, 3);
        RelTex ps2 = Copy(side, side, k.ps2Fmt, c, 0x808080FF);
        // A release without the texture is passed as a null pointer, though its copy was built
        // above; its format and size must then play no part in the choice.
        const RelTex* const three[3] = {k.gc ? &gc : nullptr, k.pc ? &pc : nullptr, k.ps2 ? &ps2 : nullptr};
        EXPECT_EQ(PortMix_BestTexture(three, k.lookGC), k.want) << k.what;
    }
    // With no candidate at all the answer is -1, which callers have to test before using it as an
    // index.
    const RelTex* const none[3] = {};
    EXPECT_EQ(PortMix_BestTexture(none, true), -1);
}

TEST(MixTextureChoice, ThumbnailsAndColourSpace)
{
    std::vector<u8> a, b;
    RelTex grey = Copy(32, 8, 1, a, 0x808080FF);
    RelTex faded = Copy(32, 8, 1, b, 0x80808000); // transparent: counts as black
    float ta[768], tb[768];
    PortMix_Thumb(&grey, ta);
    PortMix_Thumb(&faded, tb);
    EXPECT_FLOAT_EQ(ta[0], 128.f);
    EXPECT_FLOAT_EQ(tb[0], 0.f);
    EXPECT_FLOAT_EQ(PortMix_ThumbDistance(ta, tb), 128.f);
    EXPECT_FLOAT_EQ(PortMix_ThumbDistance(ta, ta), 0.f);
    // This refills b, the storage behind faded, which is fine only because faded's thumbnail has
    // already been taken. At 3 x 2 the image has fewer pixels than the thumbnail has cells, so
    // pixels are reused; the last float is the blue 0x10, or 16.
    RelTex tiny = Copy(3, 2, 1, b, 0x402010FF); // cells of one pixel at least
    PortMix_Thumb(&tiny, tb);
    EXPECT_FLOAT_EQ(tb[767], 16.f);

    // Four RGBA pixels. For 64, 255 x 64 is 16,320, nearer to 128 squared (16,384) than to 127
    // squared (16,129), so it becomes 128. The value 254 is almost a tie: 64,770 lies 254 above
    // 254 squared and 255 below 255 squared, so it stays 254.
    u8 px[16] = {0, 1, 64, 77, 127, 128, 254, 255, 255, 2, 3, 4, 5, 6, 7, 8};
    ToPCSpace(px, 4);
    // The channel whose square is nearest 255 x c; alpha untouched.
    const u8 want[16] = {0, 16, 128, 77, 180, 181, 254, 255, 255, 23, 28, 4, 36, 39, 42, 8};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(px[i], want[i]) << i;
}

// BeginPack and EndPack work as a stack of records kept for each thread, and Top gives the
// innermost one. The steps below build on each other: the MIXT record opened first stays open
// until the nesting checks are over.
TEST(MixPackRecords, NestingThreadsAndPairingRows)
{
    char err[256];
    const std::string dir = TestEnv::MakeTempDir("mixrec");
    setenv("ZOLT_MIX_GC", dir.c_str(), 1);
    setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
    const std::string recipe = dir + "/r.jsonc";
    const std::string text = R"({"name": "r", "releases": ["gc"]})";
    ASSERT_TRUE(TestEnv::WriteFile(recipe, text.data(), text.size()));
    PortMix_Clear();
    ASSERT_TRUE(Port_MixSetup(recipe.c_str(), 0, MixFixtures::RecipeTest::Folder, err, sizeof err)) << err;

    PortMix_BeginPack("dir\\MIXT", 0, 3);
    MixPack* mp = PortMix_Top();
    ASSERT_NE(mp, nullptr);
    ASSERT_NE(mp->pairs, nullptr);
    EXPECT_STREQ(mp->archive, "mixt") << "the row's spelling";
    // Looks up by a release and that release's own index, here PC texture 4. A row has one column
    // for each release in the order GameCube, PC, PS2, prototype, so row[0] is the GameCube's
    // index.
    const u16* row = PortMix_FindPair(mp, 1, 4, false);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row[0], 5u) << "the PC's 4 is the GameCube's 5";
    EXPECT_EQ(PortMix_FindPair(mp, 0, 6, false), nullptr);
    EXPECT_EQ(PortMix_FindPair(mp, 0, 0, true), nullptr) << "no sound rows";
    char id[192];
    // With a row given, the id comes from the row and not from the release and index passed: PC 4
    // is named by its GameCube index 5, without a prefix. Both releases' copies thus share one id
    // for recipe rules to match.
    AssetId(id, sizeof id, mp, "texture", row, 1, 4);
    EXPECT_STREQ(id, "base://mixt/car_3/texture/5");
    // 0xFFFF marks a release that lacks the asset. With no GameCube index, the next column that
    // has one names the id, so PC 7 wins over PS2 2 and the prefix says whose index it is.
    const u16 pcOnly[4] = {0xFFFF, 7, 2, 0xFFFF};
    AssetId(id, sizeof id, mp, "texture", pcOnly, 0, 0);
    EXPECT_STREQ(id, "base://mixt/car_3/texture/pc:7");

    std::string other;
    // The name is copied into a string while the record is open, since the record is gone after
    // EndPack and belongs to a thread that is about to finish.
    std::thread t([&] {
        PortMix_BeginPack("side", 1, 9);
        other = PortMix_Top() ? PortMix_Top()->archive : "";
        PortMix_EndPack();
    });
    t.join();
    EXPECT_EQ(other, "side");
    EXPECT_EQ(PortMix_Top(), mp) << "the other thread's load left this one's record";

    // MIXT is already open, so the first seven of these fill the eight records and the last one
    // finds no room.
    for (int i = 0; i < 8; i++)
        PortMix_BeginPack("deep.qgc", 2, u32(i));
    EXPECT_EQ(PortMix_Top(), nullptr) << "the ninth load is not recorded";
    // The load that got no record still needs its EndPack. Eight ends must lead back to MIXT; if
    // the unrecorded load were not counted, they would close MIXT as well.
    for (int i = 0; i < 8; i++)
        PortMix_EndPack();
    EXPECT_EQ(PortMix_Top(), mp);
    PortMix_EndPack();
    EXPECT_EQ(PortMix_Top(), nullptr);
    // An EndPack with nothing open must leave the depth at zero, or the next BeginPack would not
    // show up as the top record.
    PortMix_EndPack(); // never below nothing
    PortMix_BeginPack("again.qgc", 0, 0);
    ASSERT_NE(PortMix_Top(), nullptr);
    // A pack with no entry in the pairing table still gets a record, only with null pairs.
    EXPECT_EQ(PortMix_Top()->pairs, nullptr);
    PortMix_EndPack();

    PortMix_Clear();
    unsetenv("ZOLT_MIX_GC");
    unsetenv("ZOLT_QDL_DIR");
    fs::remove_all(dir);
}

// Gives each test a GameCube and a PC copy of the same pack, and a PS2 folder that is never
// created. No recipe is set up here: a test first changes folders or adds archives, then calls
// Setup with its own recipe.
struct MixedLoad : MixFixtures::RecipeTest {
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixload");
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/gc", "mixt", MixFixtures::TexturePack(Layout::GameCube)));
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "mixt", MixFixtures::TexturePack(Layout::PC)));
        setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
        setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
        setenv("ZOLT_MIX_PS2", (dir + "/none").c_str(), 1);
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
    }
};

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
// Reads in the machine's own byte order, unlike Be16: in a loaded texture header the format and
// sizes are big-endian, while the pixel handle was stored by the loader for the host. The memcpy
// avoids an unaligned read.
u32 Host32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

TEST_F(MixedLoad, ChosenCopiesAreWhereTheHeadersPoint)
{
    Setup(R"({"name": "t", "releases": ["gc", "pc"], "look": "pc",
              "assets": [{"match": "base://*/texture/*", "from": ["pc"]}]})");
    DataPack pack{};
    ASSERT_TRUE(DataPack_LoadFile("mixt", &pack, 0, 3));
    const u8* base = pack.base.get();
    // Both values are handles, so their difference is the byte offset of the first texture header
    // from the pack's base.
    const u32 texOff = pack.textureData - pack.base.v;

    MixPack mp;
    MixPack_Set(&mp, "mixt.qgc", 0, 3);
    RelPack gc, pc;
    RelPack_Open(&gc, &mp, 0);
    RelPack_Open(&pc, &mp, 1);
    ASSERT_TRUE(gc.ok && pc.ok);
    // Per GameCube index: the PC index taken, or -1 for the GameCube's own in the PC's colours.
    const int want[7] = {0, 1, -1, -1, 5, 4, -1};
    for (u32 i = 0; i < 7; i++) {
        SCOPED_TRACE(i);
        // The loaded pack is the GameCube's, so its headers are stepped in the GameCube's layout
        // even where the pixels behind them came from the PC.
        const u8* h = base + TexHeader(0, texOff, i);
        const u8* pix = static_cast<const u8*>(Port_HandleToPtr(Host32(h + 8)));
        RelTex t;
        if (want[i] >= 0) {
            RelTex_Read(&t, &pc, &mp, u32(want[i]));
            ASSERT_TRUE(t.ok);
            // A replaced texture's format has 0x100 added, which tells it from the GameCube's own
            // formats. A PC copy of format 1 gives 0x101, the same value as a converted GameCube
            // copy, so the pixels must be compared too.
            EXPECT_EQ(Be16(h), 0x100 + t.fmt);
            EXPECT_EQ(Be16(h + 2), t.w);
            EXPECT_EQ(memcmp(pix, t.pix, t.size), 0) << "the PC's stored bytes";
        } else {
            RelTex_Read(&t, &gc, &mp, i);
            ASSERT_TRUE(t.ok);
            // The GameCube's texels are decoded before comparing, because the load stores them as
            // plain RGBA rows. The PC branch compares stored bytes and needs no decoding.
            RelTex_Decode(&t, 0);
            EXPECT_EQ(Be16(h), 0x101u);
            EXPECT_EQ(Be16(h + 2), t.w);
            EXPECT_EQ(memcmp(pix, t.rgba, size_t(t.w) * t.h * 4), 0) << "decoded to the PC's colours";
        }
        RelTex_Free(&t);
    }
    RelPack_Close(&gc);
    RelPack_Close(&pc);
    const PortMixStats& s = PortMix_Stats();
    // Four taken from the PC and three converted account for all seven textures. A rejected PC
    // copy does not leave a gap: its texture falls back to the converted GameCube one.
    EXPECT_EQ(s.texFrom[1], 4u);
    EXPECT_EQ(s.texRejected, 2u) << "the unlike copy and the one of 1,024 x 512";
    EXPECT_EQ(s.texConverted, 3u);
    DataPack_ReleaseDataPack(&pack);
}

TEST_F(MixedLoad, OnlyTheGameCubeInItsLookLoadsUnchanged)
{
    // Undoes the fixture's PC folder, and has to come before Setup so that the mix is set up
    // without a PC copy.
    setenv("ZOLT_MIX_PC", (dir + "/none").c_str(), 1);
    Setup(R"({"name": "t", "releases": ["gc"], "assets": [{"match": "*", "from": "best"}]})");
    DataPack pack{};
    ASSERT_TRUE(DataPack_LoadFile("mixt", &pack, 0, 3));
    const u8* h = pack.base.get() + (pack.textureData - pack.base.v);
    EXPECT_EQ(Be16(h), 1u) << "the GameCube's own format";
    const PortMixStats& s = PortMix_Stats();
    // None of these counters moves, not even the one for kept textures: with nothing to choose or
    // convert, the pack's textures are not counted at all.
    EXPECT_EQ(s.texConverted + s.texFrom[0] + s.texFrom[1] + s.texKept, 0u);
    DataPack_ReleaseDataPack(&pack);
}

TEST(MixPairsTable, TheBuildStepRefusesBadTables)
{
    const std::string dir = TestEnv::MakeTempDir("mixpairs");
    struct Case {
        const char* text;
        bool ok;
    };
    // A pack line holds name, type, id, number of textures and number of sounds. The rows follow,
    // textures first, with four columns and "-" for a release that lacks the asset. So "4 0 2 1"
    // promises three rows, and the two given are too few. Names are compared without regard to
    // case.
    const Case cases[] = {
        {"", true},
        {"pack a 4 0 1 1\n0 0 - -\n1 - 2 3 # a sound\n", true},
        {"pack a 4 0 2 1\n0 0 - -\n1 - 2 3\n", false},  // rows short of the counts
        {"pack a 4 0 0 0\n0 0 0 0\n", false},           // a row too many
        {"0 0 0 0\n", false},                           // a row before a pack
        {"pack a 256 0 0 0\n", false},                  // type out of range
        {"pack a 4 0 1 0\n65535 0 0 0\n", false},       // 0xFFFF is written "-"
        {"pack a/b 4 0 0 0\n", false},                  // folders in the name
        {"pack a 4 0 0 0\npack A 4 0 0 0\n", false},    // the same pack twice
        {"pack a 4 0 1 0\n1 2 3\n", false},             // three columns
    };
    for (const Case& c : cases) {
        const std::string in = dir + "/t.txt", out = dir + "/t.cpp";
        ASSERT_TRUE(TestEnv::WriteFile(in, c.text, strlen(c.text)));
        // The generator runs as its own program, and a zero exit status means the table was
        // accepted. Its messages are dropped, since most of the cases are meant to fail.
        const std::string cmd = TestEnv::BinDir() + "/mix-pairs-gen " + in + " " + out + " 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()) == 0, c.ok) << c.text;
    }
    fs::remove_all(dir);
}

} // namespace

namespace {

TEST(MixSounds, DonorsOfAboutTheBaseLengthAndModsLast)
{
    const std::string dir = TestEnv::MakeTempDir("mixsfx");
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "mixs", MixFixtures::SoundPack()));
    fs::create_directories(dir + "/gc");
    setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
    setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
    setenv("ZOLT_MIX_PS2", (dir + "/none").c_str(), 1);
    setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
    // Can be called again within the test: it clears the previous mix before setting up the new
    // recipe, and zeroes the counters so that each half checks only its own.
    auto setup = [&](const char* from) {
        const std::string text = std::string(R"({"name": "s", "releases": ["gc", "pc"], "assets": [{"match": "*", "from": )") +
                                 from + "}]}";
        ASSERT_TRUE(TestEnv::WriteFile(dir + "/r.jsonc", text.data(), text.size()));
        PortMix_Clear();
        char err[256];
        ASSERT_TRUE(Port_MixSetup((dir + "/r.jsonc").c_str(), 0, MixFixtures::RecipeTest::Folder, err, sizeof err)) << err;
        PortMix_Stats() = PortMixStats{};
    };
    // Six PS2 records of 1 s: 32 bytes of ADPCM at 28 Hz.
    std::vector<u8> desc(6 * 32, 0);
    // The length is at byte 4 and the rate at byte 12, low byte first as the PS2 stores them; byte
    // 17 holds the bits per sample.
    for (u32 i = 0; i < 6; i++) {
        desc[32 * i + 4] = 32;
        desc[32 * i + 12] = 28;
        desc[32 * i + 17] = 16;
    }

    setup(R"(["pc"])");
    // The record must be open before SFXPrepare, which finds the donors through the current pack.
    // The closing order is the reverse: SFXDone, then EndPack.
    PortMix_BeginPack("mixs", DATAPACK_AUDIO, 1);
    PortMix_SFXPrepare(2, desc.data(), 6);
    // A length of 0 means that the base's own sound stays. The donors run at 2,000 bytes a second,
    // so 1,620 is 0.81 s and 2,380 is 1.19 s; both are within a fifth of the base's 1 s, while
    // 0.79 s and 1.21 s are not.
    const u32 want[6] = {0, 1620, 2380, 0, 0, 0};
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(PortMix_SFXLength(i), want[i]) << i;
    const PortMixStats& s = PortMix_Stats();
    EXPECT_EQ(s.sfxFrom[1], 2u);
    EXPECT_EQ(s.sfxRejected, 3u) << "0.79 s, 1.21 s and the 8-bit donor";
    EXPECT_EQ(s.sfxKept, 1u) << "the sound in no row";
    // A mod's sound handed in later wins over the mix's choice.
    void* pcm = malloc(64);
    memset(pcm, 0, 64);
    // Replaces only entry 1, whose length drops from 1,620 to 64; the donor chosen for entry 2 is
    // untouched. The order matters, as the later call wins.
    PortMix_SFXSet(1, 6, pcm, 64, 0xFFFFFFFFu, 22050);
    EXPECT_EQ(PortMix_SFXLength(1), 64u);
    EXPECT_EQ(PortMix_SFXLength(2), 2380u);
    PortMix_SFXDone();
    PortMix_EndPack();

    // A GameCube base whose rule lists the GameCube first keeps its own.
    setup(R"(["gc", "pc"])");
    std::vector<u8> gc(6 * 32, 0);
    // 64 bytes are 32 samples, or 1 s at 32 Hz. The base is as long as in the first half, so
    // donors 1 and 2 would fit again and only the order in the rule keeps them out.
    for (u32 i = 0; i < 6; i++) {
        gc[32 * i + 7] = 0x40; // 64 bytes of 16-bit samples at 32 Hz, big-endian
        gc[32 * i + 15] = 32;
        gc[32 * i + 17] = 16;
    }
    PortMix_BeginPack("mixs", DATAPACK_AUDIO, 1);
    PortMix_SFXPrepare(0, gc.data(), 6);
    for (u32 i = 0; i < 6; i++)
        EXPECT_EQ(PortMix_SFXLength(i), 0u) << i;
    EXPECT_EQ(PortMix_Stats().sfxKept, 6u);
    PortMix_SFXDone();
    PortMix_EndPack();

    PortMix_Clear();
    for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR"})
        unsetenv(k);
    fs::remove_all(dir);
}

// The prototype's sounds are ADPCM: a donor of about the base's length is
// decoded to 16-bit samples, one too long is refused.
TEST(MixSounds, PrototypeDonorsAreDecoded)
{
    const std::string dir = TestEnv::MakeTempDir("mixproto");
    std::vector<s16> tone(1400);
    // A smooth wave of about 70 samples a period, which ADPCM can follow closely; that is what
    // makes the error limit further down reasonable. The 1,400 samples fill exactly 50 blocks of
    // 28.
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = s16(6000 * std::sin(double(i) * 0.09));
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/proto", "mixp", MixFixtures::ProtoSoundPack(tone)));
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("prototype donor", {"ZOLT_PROTO=replace", "ZOLT_PROTO_DIR=" + dir + "/proto"}, [&] {
            EnsureGameHeap();
            // Takes the place of a recipe: replace mode sets up the mix with the prototype as
            // donor, so no recipe file is written.
            ASSERT_TRUE(Port_MixProtoReplace());
            PortMix_Stats() = PortMixStats{};
            // Two GameCube records of 1 s: 2,800 bytes of 16-bit samples at 1,400 Hz, big-endian.
            std::vector<u8> gc(2 * 32, 0);
            // 0x0AF0 is 2,800 bytes and 0x0578 is 1,400 Hz. Two bytes a sample give 1,400 samples,
            // hence 1 s.
            for (u32 i = 0; i < 2; i++) {
                gc[32 * i + 6] = 0x0A;
                gc[32 * i + 7] = 0xF0;
                gc[32 * i + 14] = 0x05;
                gc[32 * i + 15] = 0x78;
                gc[32 * i + 17] = 16;
            }
            PortMix_BeginPack("mixp", DATAPACK_AUDIO, 2);
            PortMix_SFXPrepare(0, gc.data(), 2);
            EXPECT_EQ(PortMix_SFXLength(0), 2800u) << "50 blocks of 28 samples after the silent one";
            EXPECT_EQ(PortMix_SFXLength(1), 0u) << "1.5 s against 1 s";
            EXPECT_EQ(PortMix_Stats().sfxFrom[3], 1u);
            EXPECT_EQ(PortMix_Stats().sfxRejected, 1u);
            u8 rec[32] = {};
            // Comes from the game's heap, so EnsureGameHeap has to run first and the block goes
            // back through Deallocate.
            u8* out = static_cast<u8*>(Allocate(2800 + 32, 0, "test"));
            ASSERT_NE(out, nullptr);
            // Writes the decoded samples to out and updates the record to describe them. The rate
            // read back below is in host order, although the base's records were big-endian.
            PortMix_SFXFill(0, rec, out);
            const s16* pcm = reinterpret_cast<const s16*>(out);
            int worst = 0;
            for (size_t i = 0; i < tone.size(); i++)
                worst = std::max(worst, std::abs(int(pcm[i]) - tone[i]));
            EXPECT_LT(worst, 400) << "the donor's samples, as ADPCM keeps them";
            u32 rate;
            memcpy(&rate, rec + 12, 4);
            EXPECT_EQ(rate, 1400u);
            EXPECT_EQ(rec[17], 16);
            Deallocate(out);
            PortMix_SFXDone();
            PortMix_EndPack();
        });
    EXPECT_TRUE(run.ran) << run.err;
    // The message is looked for in the child process's error output. It counts one sound, as the
    // donor that was refused is not the prototype's contribution.
    EXPECT_NE(run.err.find("prototype: mixp audio_2: 0 textures and 1 sounds are the prototype's"), std::string::npos)
        << run.err;
    fs::remove_all(dir);
}

// Through the loader: the sound layer makes the paired donor's samples where
// the donor is of about the base's length, and the base's own elsewhere.
TEST_F(MixedLoad, TheSoundLayerGetsTheDonorsSamples)
{
    // Both archives have to exist before Setup; they join the texture packs the fixture wrote in
    // the same folders.
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/gc", "mixs", MixFixtures::BaseSoundPack()));
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "mixs", MixFixtures::SoundPack()));
    Setup(R"({"name": "s", "releases": ["gc", "pc"], "assets": [{"match": "*", "from": ["pc"]}]})");
    DataPack pack{};
    ASSERT_TRUE(DataPack_LoadFile("mixs", &pack, DATAPACK_AUDIO, 1));
    // Copies a sound out of the emulated sound memory. Sound ids start at 1, with 0 for none,
    // hence the id - 1. Both the start and the length count 16-bit samples, so they are doubled to
    // get bytes.
    auto samples = [&](u32 i) {
        const u16 id = pack.soundIDs.get()[i];
        if (!id)
            return std::vector<u8>{};
        const SFX& s = g_sound[id - 1];
        const u8* at = Port_ARAMBase() + 2 * size_t(s.data);
        return std::vector<u8>(at, at + 2 * size_t(s.length));
    };
    for (u32 i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        const std::vector<u8> got = samples(i);
        ASSERT_FALSE(got.empty());
        // Only these two have a donor of fitting length. The expected bytes follow a pattern that
        // depends on the sound, so a swapped donor would show: for sound 1, byte 2 is 2 x 4 + 1,
        // or 9.
        if (i == 1 || i == 2) {
            // The PC's 0.81 s and 1.19 s, byte for byte.
            const u32 bytes = i == 1 ? 1620 : 2380;
            ASSERT_EQ(got.size(), bytes);
            for (u32 k = 0; k < bytes; k++)
                ASSERT_EQ(got[k], u8(k * (i + 3) + i)) << k;
        } else {
            ASSERT_EQ(got.size(), 2000u) << "the base's own";
            s16 v;
            // Byte 500 is sample 250, well inside the sound. Its value tells the base's sounds
            // apart, 400 for sound 3, and reading it in host order also checks the byte order of
            // what was loaded.
            memcpy(&v, got.data() + 500, 2);
            EXPECT_EQ(v, s16(100 * (i + 1)));
        }
    }
    DataPack_ReleaseDataPack(&pack);
}

} // namespace
