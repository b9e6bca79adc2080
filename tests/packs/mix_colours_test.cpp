// The silver interface set on a PC or GameCube base: the base pack's screens
// paired with the PS2 copy's take its colours, blend modes and textures, and
// show the objects of the PS2's own art.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "data_pack.h"
#include "file_streaming.h"
#include "game_heap.h"
#include "iface_script.h"
#include "log_capture.h"
#include "mix.h"
#include "mix_iface_fixtures.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_mix.h"
#include "port_services.h"
#include "script_builder.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace MixIfaceFixtures;
using PackWriter::Layout;

namespace {

// The result is a separate SDL_strdup copy, never the argument itself, and SDL_free is what
// releases it.
char* Folder(const char* path) { return SDL_strdup(path); }

// The cast checks nothing, so T has to match what the handle refers to. The result is a view into
// the pack's memory rather than a copy, so the tests finish reading before they release the pack.
template <class T> const T* At(u32 handle) { return static_cast<const T*>(Port_HandleToPtr(handle)); }

// Packs c[0] into the highest byte and c[3] into the lowest, so expected colours read as RGBA
// literals whatever the machine's byte order: {0x21, 0x21, 0x21, 0xFF} gives 0x212121FF.
u32 Rgba(const KeyColor& k) { return u32(k.c[0]) << 24 | u32(k.c[1]) << 16 | u32(k.c[2]) << 8 | k.c[3]; }

std::vector<u32> Colours(const KeyTrack& t)
{
    std::vector<u32> out;
    const KeyColor* keys = At<KeyColor>(t.keys);
    for (u32 i = 0; i < t.count; i++)
        out.push_back(Rgba(keys[i]));
    return out;
}

// `header` is a byte offset from `base`, while the objects field inside it is a handle and goes
// through At. The index is not checked against the screen's object count.
const IfaceObjectDef& Object(const u8* base, u32 header, u32 i)
{
    return At<IfaceObjectDef>(reinterpret_cast<const InterfaceHeader*>(base + header)->objects.v)[i];
}

struct SilverColours : ::testing::Test {
    static void SetUpTestSuite() { EnsureGameHeap(); }
    std::string dir;
    // Kept for the whole test because its header offsets locate the screens in a loaded pack, and
    // its blob and relocations serve as a base for direct calls. The PS2 pack is needed only on
    // disk.
    IfacePack pc = ColourPack(Layout::PC, false);

    void SetUp() override
    {
        dir = TestEnv::MakeTempDir("mixcol");
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/pc", "ifc", pc.archive));
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/ps2", "ifc", ColourPack(Layout::PS2, true).archive));
        // Nothing creates this folder. Setting the variable still matters, as it replaces a value
        // inherited from the environment.
        setenv("ZOLT_MIX_GC", (dir + "/none").c_str(), 1);
        setenv("ZOLT_MIX_PC", (dir + "/pc").c_str(), 1);
        setenv("ZOLT_MIX_PS2", (dir + "/ps2").c_str(), 1);
        setenv("ZOLT_QDL_DIR", (dir + "/qdl").c_str(), 1);
        // The base rule matches every pack and takes it from the PC, while the interface set is
        // the PS2's, so each load has to combine the two.
        const std::string text = R"({"name": "s", "releases": ["pc", "ps2"], "interface": "ps2",
                                     "base": [{"match": "*", "from": "pc"}]})";
        ASSERT_TRUE(TestEnv::WriteFile(dir + "/r.jsonc", text.data(), text.size()));
        PortMix_Clear();
        char err[256];
        ASSERT_TRUE(Port_MixSetup((dir + "/r.jsonc").c_str(), 0, Folder, err, sizeof err)) << err;
        // Reset after the setup, so the counts a test reads cover only its own work.
        PortMix_ColStats() = PortMixColStats{};
    }
    void TearDown() override
    {
        // Files are closed before the folder holding them is removed, and the variables are unset
        // so that later tests do not inherit paths to a deleted folder.
        PortMix_ObjectMapFree();
        DataPack_CloseFiles();
        PortMix_Clear();
        for (const char* k : {"ZOLT_MIX_GC", "ZOLT_MIX_PC", "ZOLT_MIX_PS2", "ZOLT_QDL_DIR"})
            unsetenv(k);
        fs::remove_all(dir);
    }
};

TEST_F(SilverColours, ALoadTakesThePS2sColoursAndShowsItsArt)
{
    // Capture has to begin before the load, because the messages counted further down are written
    // during it.
    TestEnv::LogCapture log;
    DataPack pack{};
    ASSERT_TRUE(DataPack_LoadFile("ifc", &pack, DATAPACK_INTERFACE, 1));
    const u8* base = pack.base.get();
    // The letters do not follow the header order: c is header 1 and b is header 2.
    const u32 a = pc.headers[0], c = pc.headers[1], b = pc.headers[2], e = pc.headers[3];

    // The PS2's first key covers 0 to 1 s and its second 1 to 6 s. The base key at 0 s takes the
    // first colour; those at 1 and 2 s take the second, so a key on the boundary belongs to the
    // later span.
    const IfaceObjectDef& image = Object(base, a, 0);
    EXPECT_EQ(Colours(At<IfaceObjAnim>(image.anim.v)->color), (std::vector<u32>{kPS2Key0, kPS2Key1, kPS2Key1}))
        << "three keys starting at 0, 1 and 2 s against keys of 1 and 5 s: by time";
    const IfaceStateDef* states = At<IfaceStateDef>(image.states.v);
    EXPECT_EQ(Colours(At<IfaceStateAnim>(states[0].anim.v)->color), (std::vector<u32>{0x212121FF, 0xB2B2B2FF}));
    EXPECT_EQ(Colours(At<IfaceStateAnim>(states[1].anim.v)->color), (std::vector<u32>{0x333333FF}))
        << "a state type the PS2 lacks";
    EXPECT_EQ(At<IfaceImageDef>(image.sub)->blendMode, 2);
    EXPECT_EQ(At<IfaceText>(Object(base, a, 1).sub)->blend, 5);
    const IfaceDialogEntry* entry = At<IfaceDialogEntry>(At<IfaceDialogList>(Object(base, a, 2).sub)->entries.v);
    EXPECT_EQ(*At<IfaceDialogChar>(entry->chr.v)->color.get(), 0xD1D2D3D4u);
    const IfacePolyPoint* points = At<IfacePolyPoint>(At<IfacePoly>(Object(base, a, 3).sub)->points.v);
    // One point is checked in its first channel and the other in its last, which covers both ends
    // of the colour array.
    EXPECT_EQ(points[0].rgba[0], 0xE1);
    EXPECT_EQ(points[1].rgba[3], 0xF4);
    EXPECT_EQ(Colours(At<IfaceObjAnim>(Object(base, c, 1).anim.v)->color), (std::vector<u32>{0x515151FF}))
        << "paired object by object past the PS2's added object";
    EXPECT_EQ(Colours(At<IfaceObjAnim>(Object(base, e, 0).anim.v)->color), (std::vector<u32>{0x717171FF}))
        << "paired past the screen the PS2 inserted";

    // Shown: the image under the condition, the subtitle (role 9), the text anchored to the image.
    const s32 want[6] = {0, 0, 0, 1, 1, 1};
    for (u32 i = 0; i < 6; i++) {
        const IfaceConditionList* list = At<IfaceConditionList>(Object(base, b, i).conditions.v);
        EXPECT_EQ(At<IfaceCondition>(list->conds.v)->value, want[i]) << "object " << i;
    }
    // One message for each of the three objects whose value is 1 above; ps2Art below has to agree.
    EXPECT_EQ(log.Count("the PS2's own art, shown"), 3);
    // The scan also takes a condition of B for a screen of one object, alike on both sides.
    EXPECT_EQ(log.Count("5 of 6 interfaces paired with the PS2's (6 there)"), 1) << "the screen the PS2 lacks";

    const PortMixColStats& s = PortMix_ColStats();
    EXPECT_EQ(s.packs, 1u);
    // These 5 and the 1 unpaired add up to the 6 interfaces in the log message.
    EXPECT_EQ(s.headers, 5u);
    EXPECT_EQ(s.headersByObject, 1u);
    EXPECT_EQ(s.headersUnpaired, 1u);
    // The image, its first state, and one object each in screens c and e. Their 3, 2, 1 and 1 keys
    // make the 7 counted next.
    EXPECT_EQ(s.tracks, 4u);
    EXPECT_EQ(s.keys, 7u) << "only the keys whose colour changed";
    EXPECT_EQ(s.tracksByTime, 1u);
    EXPECT_EQ(s.tracksSkipped, 1u);
    // The image's blend mode and the text's blend.
    EXPECT_EQ(s.blends, 2u);
    EXPECT_EQ(s.points, 2u);
    EXPECT_EQ(s.dialog, 1u);
    EXPECT_EQ(s.ps2Art, 3u);
    DataPack_ReleaseDataPack(&pack);
}

TEST_F(SilverColours, TheObjectMapAndTheGameCubesOwnRelease)
{
    // The colour pass is called directly with release 0, the GameCube's, on the PC-layout pack, so
    // no GameCube archive is needed.
    PackWriter::Pack& p = pc.archive.PackAt(0);
    MixPack mp;
    MixPack_Set(&mp, "ifc.qgc", DATAPACK_INTERFACE, 1);
    // Map entries are 16 bits wide and 0xFFFF means no replacement. With 65,536 textures the last
    // index, 65535, would be that same value.
    for (u32 numTex : {4u, 65536u}) {
        SCOPED_TRACE(numTex);
        // Placed anew in each pass, because the call rewrites colours and condition values in
        // place.
        ScriptBuilder::Placed placed(p.data);
        u8* base = placed.At<u8>(0);
        MixIfaceColours(&mp, 0, base, placed.Size(), numTex, p.data.Pointers().data(),
                        u32(p.data.Pointers().size()), nullptr, 0, p.relocs.data(), u32(p.relocs.size()));
        u32 count = 0;
        const u16* map = PortMix_ObjectMap(&count);
        if (numTex == 4) {
            ASSERT_NE(map, nullptr);
            // 0 first shown as 2 and later as 1; 1 as itself, then as 3; 3 as itself, then as 0.
            EXPECT_EQ(std::vector<u16>(map, map + count), (std::vector<u16>{2, 3, 0xFFFF, 0}));
        } else {
            EXPECT_EQ(map, nullptr) << "no map for 65,536 textures";
        }
        // Checked for both texture counts: going without a map does not stop the colours or
        // conditions from being applied.
        EXPECT_EQ(Colours(At<IfaceObjAnim>(Object(base, pc.headers[0], 0).anim.v)->color)[0], kPS2Key0);
        const IfaceConditionList* list = At<IfaceConditionList>(Object(base, pc.headers[2], 0).conditions.v);
        EXPECT_EQ(At<IfaceCondition>(list->conds.v)->value, 2) << "the GameCube's own value of variable 600";
        PortMix_ObjectMapFree();
    }
}

TEST_F(SilverColours, TooManyScreensToAlignPairNothing)
{
    struct Case {
        u32 screens;
        bool refused;
    };
    // Aligning 8 screens with 8 means 64 possible pairs; 4096 with 4096 means 16,777,216.
    for (const Case k : {Case{8, false}, Case{4096, true}}) {
        SCOPED_TRACE(k.screens);
        // A separate stem per case keeps the second case from finding the first one's archive.
        const std::string stem = "many" + std::to_string(k.screens);
        ASSERT_TRUE(PackWriter::WriteArchive(dir + "/ps2", stem, ManyScreens(Layout::PS2, k.screens, 0x22222222)));
        // The two sides differ in colour, so the first key shows which one won: 0x11111111 is the
        // base's own, 0x22222222 the PS2's.
        PackWriter::Archive base = ManyScreens(Layout::PC, k.screens, 0x11111111);
        PackWriter::Pack& p = base.PackAt(0);
        ScriptBuilder::Placed placed(p.data);
        MixPack mp;
        MixPack_Set(&mp, (stem + ".qgc").c_str(), DATAPACK_INTERFACE, 1);
        // Without this reset the 8 headers of the first case would still be counted in the second,
        // which expects 0.
        PortMix_ColStats() = PortMixColStats{};
        TestEnv::LogCapture log;
        MixIfaceColours(&mp, 1, placed.At<u8>(0), placed.Size(), 4, p.data.Pointers().data(),
                        u32(p.data.Pointers().size()), nullptr, 0, p.relocs.data(), u32(p.relocs.size()));
        // Reaches the first screen through the script table's handle, as this pack comes without
        // the header offsets that Object needs.
        const u32 first = At<DataPackScript>(placed.At<DataPackScripts>(0)->entries.v)[0].script;
        const IfaceObjectDef& o = At<IfaceObjectDef>(At<InterfaceHeader>(first)->objects.v)[0];
        EXPECT_EQ(Colours(At<IfaceObjAnim>(o.anim.v)->color)[0], k.refused ? 0x11111111u : 0x22222222u);
        EXPECT_EQ(log.Count("no room to align 4096 with 4096 interfaces of the PS2's"), k.refused ? 1 : 0);
        // Refusal is all or nothing: either 8 paired and 0 unpaired, or 0 paired and 4096
        // unpaired.
        EXPECT_EQ(PortMix_ColStats().headers, k.refused ? 0u : k.screens);
        EXPECT_EQ(PortMix_ColStats().headersUnpaired, k.refused ? k.screens : 0u);
        PortMix_ObjectMapFree();
    }
}

} // namespace
