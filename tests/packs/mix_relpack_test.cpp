// Packs of other releases for a mixed build: one pack and its textures read
// straight from a release's archive, the table of an archive from the first
// release that has it, and asset ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_folder.h"
#include "data_pack.h"
#include "file_manager.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_heap.h"
#include "log_capture.h"
#include "gx_tex.h"
#include "mix.h"
#include "pack_writer.h"
#include "port_mix.h"
#include "port_services.h"
#include "standin_calls.h"
#include "test_env.h"
#include "textures.h"

namespace fs = std::filesystem;
using PackWriter::Layout;

namespace {

char* Folder(const char* path) { return SDL_strdup(path); }

u32 Texel(u32 x, u32 y) { return (x * 40 + 3) << 24 | (y * 50 + 7) << 16 | (x * y * 9 + 11) << 8 | (x == 1 ? 128 : 255); }

PackWriter::Archive Sample(Layout l)
{
    PackWriter::Archive a(l);
    PackWriter::Pack& p = a.AddPack(0, 3);
    p.refs[0] = {"FK_share", 8};
    p.data.U32(0);
    p.AddRgba8Texture(8, 4, Texel);
    p.AddRgba8Texture(4, 4, [](u32 x, u32 y) { return Texel(y, x); });
    return a;
}

struct RelPackTest : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixrelpack");
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/gc", "relt", Sample(Layout::GameCube)));
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "relt", Sample(Layout::PC)));
        setenv("ZOLT_MIX_GC", (dir + "/gc").c_str(), 1);
        setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
        setenv("ZOLT_MIX_PS2", (dir + "/none").c_str(), 1);
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
        const std::string recipe = dir + "/r.jsonc";
        const std::string text = R"({"name": "r", "releases": ["gc", "pc"]})";
        ASSERT_TRUE(TestEnv::WriteFile(recipe, text.data(), text.size()));
        SetUpMix();
    }
    void SetUpMix()
    {
        PortMix_Clear();
        char err[256];
        ASSERT_TRUE(Port_MixSetup((dir + "/r.jsonc").c_str(), 0, Folder, err, sizeof err)) << err;
    }
    void TearDown() override
    {
        PortMix_Clear();
        for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR"})
            unsetenv(k);
        fs::remove_all(dir);
    }
};

TEST_F(RelPackTest, TexturesOfEachReleaseDecodeToTheirTexels)
{
    MixPack mp;
    MixPack_Set(&mp, "relt.qgc", 0, 3);
    EXPECT_STREQ(mp.archive, "relt");
    for (s32 rel : {0, 1}) {
        RelPack rp;
        RelPack_Open(&rp, &mp, rel);
        ASSERT_TRUE(rp.ok) << rel;
        EXPECT_EQ(rp.hdr[MIX_HDR_NUMTEX], 2u);
        EXPECT_STREQ(rp.refName[0], "FK_share");
        EXPECT_EQ(rp.refId[0], 8u);
        for (u32 idx = 0; idx < 2; idx++) {
            RelTex t;
            RelTex_Read(&t, &rp, &mp, idx);
            ASSERT_TRUE(t.ok) << rel << " " << idx;
            EXPECT_EQ(t.w, idx ? 4u : 8u);
            EXPECT_EQ(t.h, 4u);
            RelTex_Decode(&t, rel);
            ASSERT_NE(t.rgba, nullptr);
            EXPECT_TRUE(t.alpha);
            for (u32 y = 0; y < t.h; y++)
                for (u32 x = 0; x < t.w; x++) {
                    const u32 want = idx ? Texel(y, x) : Texel(x, y);
                    const u8* px = t.rgba + 4 * (y * t.w + x);
                    // The PC stores its copy brighter; the GameCube's is turned into the PC's colours.
                    u8 gc[4] = {u8(want >> 24), u8(want >> 16), u8(want >> 8), 255};
                    ToPCSpace(gc, 1);
                    for (int c = 0; c < 3; c++) {
                        const u8 level = u8(want >> (24 - 8 * c));
                        EXPECT_EQ(px[c], rel == 1 ? PackWriter::PCReleaseLevel(level) : gc[c])
                            << rel << " " << idx << " " << x << "," << y << " " << c;
                    }
                    EXPECT_EQ(px[3], u8(want));
                }
            RelTex_Free(&t);
        }
        RelTex past;
        RelTex_Read(&past, &rp, &mp, 2);
        EXPECT_FALSE(past.ok);
        RelPack_Close(&rp);
    }
    RelPack none;
    RelPack_Open(&none, &mp, 2);
    EXPECT_FALSE(none.ok) << "a release not in the mix";
    MixPack other;
    MixPack_Set(&other, "relt.qgc", 0, 4);
    RelPack_Open(&none, &other, 0);
    EXPECT_FALSE(none.ok) << "no such pack";
}

TEST(RelTexHeaders, StepsLimitsAndPalettes)
{
    EXPECT_EQ(TexHeader(0, 32, 1), 64u) << "GameCube headers begin on 32-byte steps";
    EXPECT_EQ(TexHeader(1, 32, 1), 48u);
    EXPECT_EQ(TexHeader(0, 32, 3), 128u);

    // A PS2 pack of one 2 x 2 indexed texture, its palette after it.
    std::vector<u8> blob(16 + 4 + 1024, 0);
    const u32 hdr[20] = {u32(blob.size()), 0, 0, 0, 0, 1, 0, 0, 0, 0, /*palettes*/ 1, /*paletteOffset*/ 20};
    blob[12] = 0; // palette 0
    const u8 pix[4] = {0, 8, 16, 255};
    memcpy(&blob[16], pix, 4);
    for (u32 i = 0; i < 256; i++)
        for (int c = 0; c < 4; c++)
            blob[20 + 4 * i + c] = u8(i + c);
    RelTex t{};
    t.fmt = 2;
    t.w = t.h = 2;
    t.levels = 1;
    RelTex_Fill(&t, 2, hdr, blob.data(), u32(blob.size()), 0, 16);
    ASSERT_TRUE(t.ok);
    RelTex_Decode(&t, 2);
    ASSERT_NE(t.rgba, nullptr);
    EXPECT_EQ(t.rgba[0], 0);
    EXPECT_EQ(t.rgba[4], 16) << "index 8 reads palette entry 16";
    EXPECT_EQ(t.rgba[8], 8) << "index 16 reads palette entry 8";
    EXPECT_EQ(t.rgba[12], 255);
    RelTex_Free(&t);

    blob[12] = 1; // past the pack's one palette
    t = RelTex{};
    t.fmt = 2;
    t.w = t.h = 2;
    t.levels = 1;
    RelTex_Fill(&t, 2, hdr, blob.data(), u32(blob.size()), 0, 16);
    EXPECT_FALSE(t.ok);

    struct Case {
        s32 rel;
        u32 fmt, w, h, levels;
        bool ok;
    };
    const Case cases[] = {
        {1, 1, 1025, 16, 1, false}, {1, 1, 16, 16, 1, true},  {1, 1, 16, 16, 12, false}, {1, 2, 4, 4, 1, false},
        {0, 1, 16, 16, 2, false},   {0, 4, 16, 16, 2, true},  {2, 1, 16, 16, 1, true},   {2, 0, 4, 4, 1, false},
        {3, 0, 4, 4, 1, true},      {1, 1, 64, 64, 1, false}, // 16 KB past the blob's end
    };
    std::vector<u8> big(4096, 0);
    const u32 bigHdr[20] = {4096, 0, 0, 0, 0, 1};
    for (const Case& c : cases) {
        RelTex r{};
        r.fmt = c.fmt;
        r.w = c.w;
        r.h = c.h;
        r.levels = c.levels;
        RelTex_Fill(&r, c.rel, bigHdr, big.data(), 4096, 0, 16);
        EXPECT_EQ(bool(r.ok), c.ok) << c.rel << " " << c.fmt << " " << c.w << "x" << c.h << " " << c.levels;
    }
}

TEST_F(RelPackTest, TableComesFromTheFirstCandidateOnly)
{
    MixPack mp;
    FileTOCEntry* toc = nullptr;
    int be = 0;
    ASSERT_EQ(ReadToc("RELT", &mp, &toc, &be), 1u);
    EXPECT_EQ(be, 1) << "the GameCube's copy, first in the recipe";
    EXPECT_EQ(toc[0].type, 0u);
    EXPECT_EQ(toc[0].id, 3u);
    EXPECT_TRUE(Buildable(toc, 0, be));
    free(toc);
    MixBuild b{};
    CountArchive("relt", &b);
    EXPECT_EQ(b.total, 1u);

    // A damaged head in the first release skips the archive, good copy elsewhere or not.
    std::vector<u8> bytes = TestEnv::ReadFile(dir + "/gc/relt.qgc");
    bytes[11] ^= 1;
    ASSERT_TRUE(TestEnv::WriteFile(dir + "/gc/relt.qgc", bytes));
    SetUpMix(); // a new run: no stream of the old file
    EXPECT_EQ(ReadToc("relt", &mp, &toc, &be), 0u);
    EXPECT_EQ(toc, nullptr);
}

// A share pack of every texture kind the releases keep: 512 colours (32-bit
// in every release), 32 (indexed on a palette in the PS2's and the
// prototype's) and, in the prototype's only, 24-bit RGB.
PackWriter::Archive KindsOfTextures(Layout l)
{
    PackWriter::Archive a(l);
    PackWriter::Pack& p = a.AddPack(DATAPACK_SHARE, 1);
    p.data.U32(0);
    p.AddRgba8Texture(32, 16, [](u32 x, u32 y) { return (x * 8 + 1) << 24 | (y * 16 + 2) << 16 | (x ^ y) << 8 | 255; });
    p.AddRgba8Texture(8, 4, Texel);
    if (PackWriter::IsProto(l)) {
        std::vector<u8> rgb;
        for (u32 i = 0; i < 16; i++)
            rgb.insert(rgb.end(), {u8(i * 16), u8(255 - i), u8(i * 7)});
        p.AddTexture(0, 4, 4, 2, rgb); // one level: the prototype stores levels + 1
    }
    return a;
}

u16 Be16(const u8* p) { return u16(p[0] << 8 | p[1]); }

// Level 0 of each texture of share pack 1 of `archive` as the game loaded and
// registered it, in RGBA rows; a GameCube pack's in the PC's colours.
std::vector<std::vector<u8>> LoadedTexels(const char* archive, bool gc)
{
    StandIn_Reset();
    std::vector<std::vector<u8>> out;
    const s32 slot = FileStreaming_LoadDataPack(archive, DATAPACK_SHARE, 1, 0);
    const DataPack* p = slot >= 0 ? FileStreaming_InitializeDataPack(u32(slot), DATAPACK_SHARE, 1) : nullptr;
    for (u32 i = 0; p && p->base && i < p->numTextures; i++) {
        const u8* h = Port_Resolve<const u8>(p->textureData + (gc ? 32 : 16) * i);
        const u16 fmt = Be16(h), w = Be16(h + 2), rows = Be16(h + 4);
        const void* image = Gfx_PortTextureImage(p->textureIDs.get()[i]);
        std::vector<u8> rgba(size_t(w) * rows * 4);
        if (image)
            GX_PortDecodeLevel(fmt == 1 ? TF_RGBA8 : fmt == 4 ? TF_CMPR : GX_TF_PORT + (fmt & 0x0F), image, w, rows,
                               rgba.data());
        if (gc)
            ToPCSpace(rgba.data(), u32(w) * rows);
        out.push_back(std::move(rgba));
    }
    for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
        FileStreaming_ReleaseAllDataPacks(t, 1);
    DataPack_CloseFiles();
    return out;
}

// Every texture of `rel`'s copy read without loading it decodes to what the game loaded.
void ExpectReadAsLoaded(s32 rel, const std::vector<std::vector<u8>>& loaded, u32 count)
{
    ASSERT_EQ(loaded.size(), count) << rel;
    MixPack mp;
    MixPack_Set(&mp, "relt.qgc", DATAPACK_SHARE, 1);
    RelPack rp;
    RelPack_Open(&rp, &mp, rel);
    ASSERT_TRUE(rp.ok) << rel;
    EXPECT_EQ(rp.hdr[MIX_HDR_NUMTEX], count) << rel;
    for (u32 i = 0; i < count; i++) {
        RelTex t;
        RelTex_Read(&t, &rp, &mp, i);
        RelTex_Decode(&t, rel);
        ASSERT_TRUE(t.ok && t.rgba) << rel << " " << i;
        ASSERT_EQ(size_t(t.w) * t.h * 4, loaded[i].size()) << rel << " " << i;
        EXPECT_EQ(memcmp(t.rgba, loaded[i].data(), loaded[i].size()), 0) << "release " << rel << ", texture " << i;
        RelTex_Free(&t);
    }
    RelPack_Close(&rp);
}

TEST(RelPackLayouts, EveryTextureReadsAsTheGameLoadsIt)
{
    EnsureGameHeap();
    const std::string dir = TestEnv::MakeTempDir("mixrellayouts");
    const Layout layouts[] = {Layout::GameCube, Layout::PC, Layout::PS2, Layout::Proto177};
    const char* folders[] = {"gc", "pc", "ps2", "proto"};
    for (int r = 0; r < 4; r++)
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/" + folders[r], "relt", KindsOfTextures(layouts[r])));

    // The prototype's copy is read in its replace mode, which a process decides once.
    const TestEnv::FreshRun proto =
        TestEnv::RunFresh("prototype", {"ZOLT_PROTO=replace", "ZOLT_PROTO_DIR=" + dir + "/proto", "ZOLT_PREF_DIR=" + dir},
                          [&] {
                              TestEnv::UseDataFolder(dir + "/pc");
                              ExpectReadAsLoaded(3, LoadedTexels("~relt", false), 3);
                          });
    EXPECT_TRUE(proto.ran) << proto.err;
    EXPECT_EQ(proto.status, 0) << proto.err;

    std::vector<std::vector<u8>> loaded[3];
    for (int r = 0; r < 3; r++) {
        FileManager_Destroy();
        TestEnv::UseDataFolder(dir + "/" + folders[r]);
        loaded[r] = LoadedTexels("relt", r == 0);
    }
    FileManager_Destroy();
    for (int r = 0; r < 3; r++)
        setenv(std::string("ZOLT_MIX_").append(r == 0 ? "GC" : r == 1 ? "PC" : "PS2").c_str(),
               (dir + "/" + folders[r]).c_str(), 1);
    setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
    const std::string recipe = dir + "/r.jsonc";
    const std::string text = R"({"name": "r", "releases": ["gc", "pc", "ps2"]})";
    ASSERT_TRUE(TestEnv::WriteFile(recipe, text.data(), text.size()));
    PortMix_Clear();
    char err[256];
    ASSERT_TRUE(Port_MixSetup(recipe.c_str(), 0, Folder, err, sizeof err)) << err;
    for (s32 r = 0; r < 3; r++)
        ExpectReadAsLoaded(r, loaded[r], 2);
    PortMix_Clear();
    for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR"})
        unsetenv(k);
    fs::remove_all(dir);
}

// An archive with a pack that loads, one whose share pack is missing and a
// quadrant: the quadrant is not built, the pack that fails is counted and
// logged, and an archive no release has is skipped.
TEST_F(RelPackTest, BuildArchiveCountsAndLogsPacksThatDidNotLoad)
{
    EnsureGameHeap();
    PackWriter::Archive a(Layout::PC);
    a.AddPack(DATAPACK_CAR, 1).BeginScripts(0);
    PackWriter::Pack& broken = a.AddPack(DATAPACK_CAR, 2);
    broken.refs[0] = {"FK_none", 1};
    broken.BeginScripts(0);
    broken.ShareRef(1, 0);
    a.AddQuad(0, 1, 1).data.Zeros(8);
    ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "bld", a));
    StandIn_Reset();
    TestEnv::LogCapture log;
    MixBuild b{};
    CountArchive("bld", &b);
    EXPECT_EQ(b.total, 2u) << "the quadrant is loaded with its world";
    BuildArchive("bld", &b);
    BuildArchive("nothing", &b);
    EXPECT_EQ(b.archives, 1u);
    EXPECT_EQ(b.done, 2u);
    EXPECT_EQ(b.packs, 1u);
    EXPECT_EQ(b.failed, 1u);
    EXPECT_EQ(log.Count("mix: bld car_2 did not load"), 1);
    EXPECT_EQ(log.Count("mix: [1] bld: 1 packs"), 1);
    EXPECT_EQ(log.Count("mix: nothing: no pack archive, skipped"), 1);
}

bool Loaded(const std::string& name) { return FileStreaming_GetPackID(name.c_str(), DATAPACK_SHARE, 1) >= 0; }

// Share packs are loaded before the pack that names them, four levels deep,
// and at most sixteen names are kept for the loader: the list lasts the
// process, so a fresh one.
TEST_F(RelPackTest, ShareChainsStopAtTheFourthLevelAndTheSeventeenthName)
{
    const TestEnv::FreshRun run = TestEnv::RunFresh("refs", {}, [&] {
        // Room for every share pack the test loads (the game keeps three).
        g_MaxStreamingDataPacks[DATAPACK_SHARE] = 20;
        EnsureGameHeap();
        StandIn_Reset();
        // Car 1 names ch1, which names ch2, ... ch5; cars 2 to 14 name s2 to s14.
        PackWriter::Archive a(Layout::PC);
        a.AddPack(DATAPACK_CAR, 1).refs[0] = {"ch1", 1};
        for (u32 id = 2; id <= 14; id++)
            a.AddPack(DATAPACK_CAR, id).refs[0] = {"s" + std::to_string(id), 1};
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "top", a));
        auto share = [&](const std::string& name, const std::string& next) {
            PackWriter::Archive s(Layout::PC);
            PackWriter::Pack& p = s.AddPack(DATAPACK_SHARE, 1);
            p.data.U32(0);
            if (!next.empty())
                p.refs[0] = {next, 1};
            ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", name, s));
        };
        for (int k = 1; k <= 5; k++)
            share("ch" + std::to_string(k), k < 5 ? "ch" + std::to_string(k + 1) : "");
        for (u32 id = 2; id <= 14; id++)
            share("s" + std::to_string(id), "");
        SetUpMix(); // the archives written after the set-up are listed in its stamp too

        LoadRefs("top", DATAPACK_CAR, 1, 0);
        for (int k = 1; k <= 4; k++)
            EXPECT_TRUE(Loaded("ch" + std::to_string(k))) << k;
        EXPECT_FALSE(Loaded("ch5")) << "a fifth level";
        // Four names kept; twelve more fill the list and a seventeenth is not loaded.
        for (u32 id = 2; id <= 14; id++) {
            LoadRefs("top", DATAPACK_CAR, id, 0);
            EXPECT_EQ(Loaded("s" + std::to_string(id)), id <= 13) << id;
        }
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(MixAssetIds, BothForms)
{
    MixPack mp;
    MixPack_Set(&mp, "dir\\FK_Cars.qgc", 0, 12);
    char id[192];
    AssetId(id, sizeof id, &mp, "texture", nullptr, 0, 5);
    EXPECT_STREQ(id, "base://FK_Cars/car_12/texture/5");
    MixPack_Set(&mp, "FK_share.qgc", 8, 1);
    AssetId(id, sizeof id, &mp, "sound", nullptr, 2, 7);
    EXPECT_STREQ(id, "base://FK_share/share_1/sound/ps2:7");
    AssetId(id, sizeof id, &mp, "texture", nullptr, 3, 0);
    EXPECT_STREQ(id, "base://FK_share/share_1/texture/proto:0");
}

} // namespace
