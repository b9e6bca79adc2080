// What mods change in a pack as it loads, through the real loader over
// writer-made packs: record patches and their report lines, texture recipes
// through the real colour modifiers, replacement sounds decoded from the
// mod's files into the store of replacements, "@mod" pack files, and music
// track lists.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio.h"
#include "audio_fixtures.h"
#include "audiodec.h"
#include "data_folder.h"
#include "data_pack.h"
#include "file_streaming.h"
#include "gx_tex.h"
#include "log_capture.h"
#include "mods.h"
#include "mods_writer.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "port_services.h"
#include "qdl_fixtures.h"
#include "sdk_ax.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "test_env.h"
#include "textures.h"

using namespace PackWriter;

namespace {

constexpr u32 kCarId = 12;
constexpr u32 kRed = 0xFF0000FFu, kGrey = 0x646464FFu; // RGBA, red in the top byte

// A GameCube-format car pack: CarAInfo 0 linking an engine and a heads-up record (no
// collider), a red and a grey texture, a looping and a one-shot sound.
Archive CarArchive()
{
    Archive a(Layout::GameCube);
    Pack& p = a.AddPack(DATAPACK_CAR, kCarId);
    p.BeginScripts(1);
    CarAEngine engine{};
    // Four different values, each exact in binary, so a patched or an untouched element can be
    // told apart and compared without a tolerance.
    const f32 torque[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
    std::copy(torque, torque + 4, engine.torqueCurve);
    engine.steerRate = 3.0f;
    const u32 engineAt = p.data.Record(engine);
    const u32 hudAt = p.data.Record(CarAHud{});
    CarAInfo car{};
    car.maxRpm = 6000.0f;
    car.damagePercent = 7;
    car.skidLife = 40;
    const u32 at = p.data.Record(car);
    // Link makes a field of one record point to another. The collider gets no link, and the patch
    // test relies on that for its "points to nothing" report.
    p.data.Link(at, &CarAInfo::engine, engineAt);
    p.data.Link(at, &CarAInfo::hud, hudAt);
    // DataPack_GetScript finds the record by this id, so Car() depends on it being kCarId.
    p.SetScript(0, at, kCarId);
    p.AddRgba8Texture(4, 4, [](u32, u32) { return kRed; });
    p.AddRgba8Texture(4, 4, [](u32, u32) { return kGrey; });
    std::vector<s16> tone(1000);
    // A ramp that ends at 999 * 7 = 6993, well inside s16. No two samples are equal, so a shift or
    // a cut would show.
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = s16(i * 7);
    // The extra 0 makes this sound loop from its first sample; the next call leaves it out and
    // gives the one-shot. Replacement sounds take over the base's loop, so the difference matters
    // below.
    p.AddSound(tone, 22050, 0);
    p.AddSound(tone, 22050);
    return a;
}

// Copies instead of casting, so the address needs no alignment and no aliasing rule is broken.
// Float does the same.
u32 Word(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
f32 Float(const u8* p)
{
    f32 v;
    memcpy(&v, p, 4);
    return v;
}

class ModChanges : public ::testing::Test {
protected:
    // The heap is set up once for the suite. A fixture driven by hand has to call this itself, as
    // ModSoundFromTheCache does.
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        data_.Open("modchanges");
        StandIn_Reset();
        // Ends in a slash, so tests can append a folder or file name directly.
        mods_ = TestEnv::MakeTempDir("modchanges-mods") + "/";
        setenv("ZOLT_MODS_DIR", mods_.c_str(), 1);
        // Unset means mods are on, so a value from the shell that started the tests can't turn
        // them off. One test sets it to "0" for that purpose.
        unsetenv("ZOLT_MODS");
        ASSERT_TRUE(WriteArchive(data_, "FK_Cars", CarArchive()));
    }
    void TearDown() override
    {
        // Packs are released and their files closed while the data folder is still open.
        ReleaseAll();
        unsetenv("ZOLT_MODS");
        ModsWriter::TurnOffMods();
        data_.Close();
    }
    // Writes one mod and scans again, so it applies from the next pack load. The folder is also
    // the mod's name, which starts its report lines ("Patcher: ..."). Putting the same folder
    // again replaces the mod's text. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void Put(const std::string& folder, const std::string& id, const std::string& members,
             const std::vector<ModsWriter::File>& files = {})
    {
        ModsWriter::Mod m;
        m.id = id;
        m.name = folder;
        m.members = members;
        m.files = files;
        ASSERT_TRUE(ModsWriter::WriteFolder(mods_ + folder, ModsWriter::Files(m)));
        Port_ModsScan();
    }
    // The car pack loaded and refreshed as a race would have it.
    DataPack* LoadCar()
    {
        // A negative slot means the load failed. The slot must not be turned into a u32 before
        // that is checked, and callers get a null pointer instead.
        const s32 slot = FileStreaming_LoadDataPack("FK_Cars", DATAPACK_CAR, kCarId, 0);
        return slot < 0 ? nullptr : FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
    }
    static void ReleaseAll()
    {
        for (s32 t = 0; t < s32(DATAPACK_NUM_TYPES); t++)
            FileStreaming_ReleaseAllDataPacks(t, 1);
        FileStreaming_HeartBeat();
        DataPack_CloseFiles();
    }
    // The report is separate from the log: a problem met again at a second load isn't listed
    // twice, while the log gets its lines at every load.
    static std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        for (int i = 0; i < Port_ModsReportCount(); i++)
            lines.push_back(Port_ModsReportLine(i));
        return lines;
    }
    // The CarAInfo record itself, inside the loaded pack. It is valid only until ReleaseAll.
    static u8* Car(DataPack* pack) { return static_cast<u8*>(DataPack_GetScript(pack, kCarId)); }
    // Texture i of the pack decoded as RGBA, with its modifier.
    static std::vector<u8> Texels(DataPack* pack, u32 i)
    {
        // 4 by 4 texels of 4 bytes each, the size of both textures in CarArchive. A failed decode
        // is recorded as a failure and leaves zeros.
        std::vector<u8> rgba(4 * 4 * 4);
        EXPECT_TRUE(GX_PortDecodeTexObj(&m_gxTexObjArray[pack->textureIDs.get()[i]], 0, rgba.data()));
        return rgba;
    }
    // Sound i of the pack as the sound layer made it.
    static std::vector<s16> Samples(DataPack* pack, u32 i, u32* loop = nullptr, u32* rate = nullptr)
    {
        // Sound ids count from 1 and 0 stands for no sound, so id 1 is g_sound[0].
        const u16 id = pack->soundIDs.get()[i];
        if (!id)
            return {};
        const SFX& s = g_sound[id - 1];
        // The base is cast to s16 before s.data is added, so s.data counts samples, not bytes. The
        // samples are copied out below because they don't outlast the pack.
        const s16* at = reinterpret_cast<const s16*>(Port_ARAMBase()) + s.data;
        if (loop)
            *loop = s.loop;
        if (rate)
            *rate = s.rate;
        return std::vector<s16>(at, at + s.length);
    }

    TestEnv::DataFolder data_;
    std::string mods_;
};

// ---------------------------------------------------------------------------
// Patches.

TEST_F(ModChanges, PatchesSetFieldsByPathAndReportWhatTheyCannot)
{
    // The pack as it loads without mods, to compare every other byte with.
    DataPack* plain = LoadCar();
    ASSERT_NE(plain, nullptr);
    // Copied before the release, because the pack's memory can be used again by the next load.
    const std::vector<u8> before(plain->base.get(), plain->base.get() + plain->dataSize);
    const u32 carOffset = u32(Car(plain) - plain->base.get());
    // The words at 128 and 132 are the car's links to its engine and heads-up records. They hold
    // handles, so taking away the pack's own handle gives offsets that can be used with any later
    // load.
    const u32 engineOffset = Word(Car(plain) + 128) - plain->base.v, hudOffset = Word(Car(plain) + 132) - plain->base.v;
    ReleaseAll();

    const std::string key = "base://FK_Cars/car_12/CarAInfo/0";
    // Covers one case in each member: 300 doesn't fit a u8, "x" isn't a number, null keeps the
    // value, and the fifth torqueCurve element is past the array's four and is dropped without a
    // report. The second key spells the archive in lower case and still matches. Keys of car_13
    // and item_12 belong to other packs, so they pass silently, while car_12 keys that lead
    // nowhere are reported. The "cars" entry reaches the heads-up record by a path relative to its
    // pack.
    Put("Patcher", "uid://patcher",
        "\"patches\": {\n"
        "  \"" + key + "\": {\"maxRpm\": 7000, \"damagePercent\": 300, \"driveMode\": true, \"skidLife\": \"x\",\n"
        "    \"damageLevel\": null, \"engine\": {\"torqueCurve\": [1, null, 3, 4, 5]}, \"collider\": {\"mass\": 1},\n"
        "    \"steerAnim\": 1, \"nope\": 1, \"hud\": 5},\n"
        "  \"base://fk_cars/car_12/CarAInfo/0/engine\": {\"steerRate\": 2.5},\n"
        "  \"base://FK_Cars/car_13/CarAInfo/0\": {\"maxRpm\": 1},\n"
        "  \"base://FK_Cars/item_12/ItemRecord/0\": {\"value\": 1},\n"
        "  \"base://FK_Cars/car_12/CarAInfo/0/engine/torqueCurve\": {\"x\": 1},\n"
        "  \"base://FK_Cars/car_12/CarAInfo/1\": {\"maxRpm\": 1},\n"
        "  \"base://FK_Cars/car_12/CarAInfo/0/engine/0/1\": {\"steerRate\": 1},\n"
        "  \"base://FK_Cars/car_12/CarAInfo/0x\": {\"maxRpm\": 1}\n"
        "},\n"
        "\"cars\": {\"base://FK_Cars/car_12\": {\"patch\": {\"CarAInfo/0/hud\": {\"stats\": [9, 300]}}}}");
    TestEnv::LogCapture log;
    // The second load shows that patches go onto a fresh copy each time, and that the report lines
    // don't double.
    for (int load = 0; load < 2; load++) {
        SCOPED_TRACE(load);
        DataPack* pack = LoadCar();
        ASSERT_NE(pack, nullptr);
        const u8* base = pack->base.get();
        const u8* car = base + carOffset;
        // The patched fields are read by their byte offsets in the records: maxRpm at 28,
        // damagePercent at 16 and driveMode at 17. In the engine, steerRate is at 20 and the four
        // floats of torqueCurve start at 36, so element 1, the one given as null, is at 40.
        EXPECT_EQ(Float(car + 28), 7000.0f);
        EXPECT_EQ(car[16], 255) << "300 into a u8 stores 255";
        EXPECT_EQ(car[17], 1) << "true is 1";
        const u8* engine = base + engineOffset;
        EXPECT_EQ(Float(engine + 36), 1.0f);
        EXPECT_EQ(Float(engine + 40), 0.25f) << "null keeps the element";
        EXPECT_EQ(Float(engine + 44), 3.0f);
        EXPECT_EQ(Float(engine + 48), 4.0f);
        EXPECT_EQ(Float(engine + 20), 2.5f);
        EXPECT_EQ(base[hudOffset + 52], 9);
        EXPECT_EQ(base[hudOffset + 53], 255);
        // Nothing else of the pack changed.
        std::vector<u8> after(base, base + pack->dataSize);
        // Puts the old values back over the patched fields, so the rest must match byte for byte.
        // Offset 40 is left out on purpose: if null had changed that element, the comparison would
        // show it.
        for (u32 at : {carOffset + 28, engineOffset + 36, engineOffset + 44, engineOffset + 48, engineOffset + 20})
            memcpy(&after[at], &before[at], 4);
        for (u32 at : {carOffset + 16, carOffset + 17, hudOffset + 52, hudOffset + 53})
            after[at] = before[at];
        // The links in the pack hold handles, so this also needs both loads to put the pack where
        // the plain one was. That is why each load is released before the next.
        EXPECT_TRUE(after == before);
        ReleaseAll();
    }
    const std::string w = "Patcher: " + key + ": ";
    // Follows the order of the mod's text, with the "cars" entry after the "patches". A field that
    // isn't known and one that can't be patched get the same line.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           w + "CarAInfo.damagePercent: out of its type's range, clamped to 255",
                           w + "CarAInfo.skidLife takes a number",
                           w + "CarAInfo.collider points to nothing in this release's pack",
                           w + "CarAInfo.steerAnim isn't a field a patch can set",
                           w + "CarAInfo.nope isn't a field a patch can set",
                           w + "CarAInfo.hud is an object: patch it as one",
                           "Patcher: base://FK_Cars/car_12/CarAInfo/0/engine/torqueCurve: no such object in this "
                           "release's pack",
                           "Patcher: base://FK_Cars/car_12/CarAInfo/1: no such object in this release's pack",
                           "Patcher: base://FK_Cars/car_12/CarAInfo/0/engine/0/1: no such object in this release's pack",
                           "Patcher: base://FK_Cars/car_12/CarAInfo/0x: no such object in this release's pack",
                           "Patcher: base://FK_Cars/car_12: CarAHud.stats: a value out of its type's range, clamped",
                       }));
    // Counted over both loads, so 2 means once a load. The 6 values are maxRpm, damagePercent,
    // driveMode and the three torqueCurve elements that aren't null; skipped members don't count.
    EXPECT_EQ(log.Count("mods: Patcher: 6 values of " + key), 2);
    EXPECT_EQ(log.Count("mods: Patcher: 1 values of base://fk_cars/car_12/CarAInfo/0/engine"), 2);
    EXPECT_EQ(log.Count("mods: Patcher: 2 values of base://FK_Cars/car_12"), 2);

    // A mod for another release, and mods turned off, change nothing.
    for (const char* how : {"releases", "off"}) {
        // The pack is in the GameCube format, so a mod made for "pc" and "ps2" doesn't apply and
        // maxRpm keeps its 6000.
        SCOPED_TRACE(how);
        if (std::string(how) == "releases")
            Put("Patcher", "uid://patcher", "\"releases\": [\"pc\", \"ps2\"], \"patches\": {\"" + key +
                                                "\": {\"maxRpm\": 7000}}");
        else
            setenv("ZOLT_MODS", "0", 1);
        DataPack* pack = LoadCar();
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(Float(pack->base.get() + carOffset + 28), 6000.0f);
        ReleaseAll();
    }
}

// An "items" entry is keyed by the item's content id and finds the item pack
// that item plays on; an entry of another item leaves the pack alone.
TEST_F(ModChanges, ItemEntriesPatchThePackOfTheirItem)
{
    Archive a(Layout::GameCube);
    // Both packs start with the same record, so a patch that reached the wrong item would show in
    // the other one.
    for (u32 id : {2u, 3u}) {
        Pack& p = a.AddPack(DATAPACK_ITEM, id);
        p.BeginScripts(1);
        ItemRecord item{};
        item.value = 5;
        item.radius = 1.0f;
        p.SetScript(0, p.data.Record(item), id);
    }
    ASSERT_TRUE(WriteArchive(data_, "FK_Items", a));
    Put("Itemiser", "uid://itemiser",
        "\"items\": {\"base://mcp/item/2\": {\"patch\": {\"ItemRecord/0\": {\"value\": 9, \"radius\": 2.5}}},\n"
        "  \"base://mcp/item/99\": {\"patch\": {\"ItemRecord/0\": {\"value\": 1}}}}");
    for (u32 id : {2u, 3u}) {
        SCOPED_TRACE(id);
        const s32 slot = FileStreaming_LoadDataPack("FK_Items", DATAPACK_ITEM, id, 0);
        ASSERT_GE(slot, 0);
        DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_ITEM, 1);
        ASSERT_NE(pack, nullptr);
        const u8* item = static_cast<u8*>(DataPack_GetScript(pack, id));
        ASSERT_NE(item, nullptr);
        u16 value;
        // ItemRecord keeps value, a u16, at byte 2 and radius at byte 12.
        memcpy(&value, item + 2, 2);
        EXPECT_EQ(value, id == 2 ? 9 : 5);
        EXPECT_EQ(Float(item + 12), id == 2 ? 2.5f : 1.0f);
        ReleaseAll();
    }
    // The entry for item 99 matches neither pack and isn't a mistake to report: its pack may
    // simply not be loaded.
    EXPECT_EQ(Lines(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Recipes.

TEST_F(ModChanges, RecipesRecolourThroughTheModifiersUntilTheRelease)
{
    // "pc:1" limits a recipe to another release's texture; if it applied here, brightness 0 would
    // turn the grey texture black. "gc:1" does apply to this pack. 99999999999 doesn't fit 32 bits
    // and must be reported as missing, not wrapped round to some other texture. An op with no "op"
    // member is skipped silently, unlike "spin", which is named in the report.
    Put("Painter", "uid://painter",
        "\"recipes\": {\n"
        "  \"base://FK_Cars/car_12/texture/0\": [{\"op\": \"hue_shift\", \"degrees\": 120}],\n"
        "  \"base://FK_Cars/car_12/texture/pc:1\": [{\"op\": \"brightness\", \"amount\": 0}],\n"
        "  \"base://FK_Cars/car_12/texture/9\": [],\n"
        "  \"base://FK_Cars/car_12/texture/99999999999\": []\n"
        "},\n"
        "\"cars\": {\"base://FK_Cars/car_12\": {\"recipes\": {\"texture/gc:1\": [{\"op\": \"tint\", \"color\": [0.5, 1, "
        "1]}, {\"op\": \"brightness\", \"amount\": 2}, {\"op\": \"spin\"}, {\"no\": 1}]}}}");
    DataPack* pack = LoadCar();
    ASSERT_NE(pack, nullptr);
    const std::vector<u8> green = Texels(pack, 0);
    // Turning red by 120 degrees gives green. The tolerance of 1 allows for rounding in the colour
    // arithmetic.
    EXPECT_NEAR(green[0], 0, 1);
    EXPECT_NEAR(green[1], 255, 1);
    EXPECT_NEAR(green[2], 0, 1);
    const std::vector<u8> grey = Texels(pack, 1);
    // The grey is 100 in each channel. Red goes 100 * 0.5 = 50, then 50 * 2 = 100; green and blue
    // keep their 100 and double to 200.
    EXPECT_NEAR(grey[0], 100, 1) << "tint halves red, then brightness doubles it back";
    EXPECT_NEAR(grey[1], 200, 1);
    EXPECT_NEAR(grey[2], 200, 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Painter: base://FK_Cars/car_12/texture/9: no such texture in this release's pack",
                           "Painter: base://FK_Cars/car_12/texture/99999999999: no such texture in this release's pack",
                           "Painter: base://FK_Cars/car_12: no recipe op spin",
                       }));
    // One modifier for each recoloured texture, not for each op: the tint and the brightness on
    // texture 1 share one.
    EXPECT_EQ(g_gxTexMods, 2u);
    ReleaseAll();
    EXPECT_EQ(g_gxTexMods, 0u) << "the pack's modifiers go with it";
}

// Each op on the red texture: partial or malformed "matrix" rows keep the
// identity where they give nothing, out-of-range results clamp, and an
// unknown op is reported and skipped while the rest still apply.
TEST_F(ModChanges, RecipeOpsClampAndSkipWhatTheyCannotRead)
{
    // The texture is pure red, 255, 0, 0. The first matrix swaps red and green and gives no third
    // row, so blue stays. Saturation works from the mean, 255 / 3 = 85: amount 0 gives 85 in every
    // channel, 5 gives 85 + 5 * 170 = 935 for red and a negative for the others, clamped to 255
    // and 0, and -1 gives 85 - 170, clamped to 0, and 85 + 85 = 170.
    struct Case {
        const char* ops;
        u8 r, g, b;
        const char* report;
    } const kCases[] = {
        {"{\"op\": \"matrix\", \"rows\": [[0, 1, 0, 0], [1, 0, 0, 0]]}", 0, 255, 0, nullptr},
        {"{\"op\": \"matrix\", \"rows\": [[\"x\", 0, 0, 0], 5]}", 255, 0, 0, nullptr},
        {"{\"op\": \"matrix\", \"rows\": \"x\"}", 255, 0, 0, nullptr},
        {"{\"op\": \"saturation\", \"amount\": 0}", 85, 85, 85, nullptr},
        {"{\"op\": \"saturation\", \"amount\": 5}", 255, 0, 0, nullptr},
        {"{\"op\": \"saturation\", \"amount\": -1}", 0, 170, 170, nullptr},
        {"{\"op\": \"invert\"}, {\"op\": \"saturation\", \"amount\": 0}", 85, 85, 85,
         "Painter: base://FK_Cars/car_12/texture/0: no recipe op invert"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ops);
        // The same folder and id each time, so a case replaces the recipe of the one before
        // instead of adding to it.
        Put("Painter", "uid://painter",
            std::string("\"recipes\": {\"base://FK_Cars/car_12/texture/0\": [") + c.ops + "]}");
        DataPack* pack = LoadCar();
        ASSERT_NE(pack, nullptr);
        const std::vector<u8> t = Texels(pack, 0);
        EXPECT_NEAR(t[0], c.r, 1);
        EXPECT_NEAR(t[1], c.g, 1);
        EXPECT_NEAR(t[2], c.b, 1);
        EXPECT_EQ(Lines(), c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
        ReleaseAll();
    }
}

// ---------------------------------------------------------------------------
// Sounds.

TEST_F(ModChanges, SoundsAreDecodedMadeMonoAtTheBaseRateAndPlaced)
{
    const std::vector<s16> stereo = AudioFixtures::Signal(4800, 2, 48000);
    const std::vector<s16> tagged = AudioFixtures::Signal(1000, 1, 22050);
    // The second file carries its own loop, from sample 100 to 399. Its rate is already the
    // base's, so these positions stay the same after decoding.
    const std::vector<u8> a = AudioFixtures::Wav16(48000, 2, stereo), b = AudioFixtures::Wav16(22050, 1, tagged, 100, 399);
    // Replaced again by the later mod.
    Put("Early", "uid://early", "\"sounds\": {\"base://FK_Cars/car_12/sound/1\": \"stereo48.wav\"}",
        {{"stereo48.wav", std::string(a.begin(), a.end())}});
    // Sounds 0 and 1 are replaced by the first two members. The rest must not disturb them:
    // "ps2:1" is another release's, "1x" isn't a number, 5 is past the pack's two sounds, a path
    // with ".." leaves the mod's folder, and car_13 is another pack. The last member names sound 0
    // again with a file that doesn't exist; it is reported, and the replacement already made
    // stands.
    Put("Sounder", "uid://sounder",
        "\"sounds\": {\n"
        "  \"base://FK_Cars/car_12/sound/0\": {\"file\": \"stereo48.wav\"},\n"
        "  \"base://FK_Cars/car_12/sound/1\": {\"file\": \"tagged.wav\", \"loop\": 5},\n"
        "  \"base://FK_Cars/car_12/sound/ps2:1\": \"stereo48.wav\",\n"
        "  \"base://FK_Cars/car_12/sound/1x\": \"stereo48.wav\",\n"
        "  \"base://FK_Cars/car_12/sound/99999\": \"stereo48.wav\",\n"
        "  \"base://FK_Cars/car_12/sound/5\": \"stereo48.wav\",\n"
        "  \"base://FK_Cars/car_12/sound/gc:0\": {\"file\": \"../stereo48.wav\"},\n"
        "  \"base://FK_Cars/car_13/sound/0\": \"missing.wav\",\n"
        "  \"base://FK_Cars/car_12/sound/0\": \"missing.wav\"\n"
        "}",
        {{"stereo48.wav", std::string(a.begin(), a.end())}, {"tagged.wav", std::string(b.begin(), b.end())}});
    DataPack* pack = LoadCar();
    ASSERT_NE(pack, nullptr);

    // What the decoder makes of each file at the base's 22,050 Hz.
    auto expected = [&](const char* file) {
        AudioDecoded d{};
        EXPECT_TRUE(AudioDec_File((mods_ + "Sounder/" + file).c_str(), &d, nullptr, 0));
        int16_t* mono = AudioDec_Mono(&d);
        u32 n = 0;
        int16_t* r = AudioDec_Resample(mono, d.frames, d.rate, 22050, &n);
        std::vector<s16> out(r, r + n);
        free(mono);
        free(r);
        AudioDec_Free(&d);
        return out;
    };
    u32 loop = 0, rate = 0;
    // The stereo file comes out in mono at the base sound's 22,050 Hz, not at its own 48,000.
    EXPECT_EQ(Samples(pack, 0, &loop, &rate), expected("stereo48.wav"));
    EXPECT_EQ(rate, 22050u);
    EXPECT_EQ(loop, 0u) << "no \"loop\": the looping base's loop, from the first sample";
    // The loop's last sample, 399, is included, so 400 samples remain of the file's 1000.
    std::vector<s16> cut = expected("tagged.wav");
    cut.resize(400);
    EXPECT_EQ(Samples(pack, 1, &loop), cut) << "the file's own loop ends the samples";
    EXPECT_EQ(loop, 100u) << "the file's tags win over \"loop\"";
    const std::string w = "Sounder: base://FK_Cars/car_12/sound/";
    const std::vector<std::string> lines = Lines();
    // Looks for each line wherever it stands, so the order of the report isn't fixed here. The
    // count below makes sure that only one other line was added.
    for (const std::string& line : {w + "5: this release's pack has 2 sounds",
                                    w + "gc:0: needs a file of the mod (\"file\")", w + "0: missing.wav can't be opened"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    EXPECT_EQ(lines.size(), 4u) << "and the two mods' shared sound; the other members pass silently";
    ReleaseAll();
    // The store of replacements holds samples only while a pack's sounds are being made, so
    // nothing is carried over to the next pack.
    EXPECT_EQ(PortMix_SFXLength(0), 0u) << "the replacements go once the sounds are made";
}

TEST_F(ModChanges, PackStackIsPerThread)
{
    Put("Sounder", "uid://sounder", "\"sounds\": {\"base://FK_Cars/car_12/sound/0\": \"a.wav\"}");
    Port_ModsBeginPack("packs/FK_Cars", DATAPACK_CAR, kCarId);
    EXPECT_EQ(Port_ModsPackSounds(), 1);
    s32 other = -1, nested = -1;
    std::thread t([&] {
        other = Port_ModsPackSounds();
        // Car 13 has no sounds in the mod, so the answer is 0 even with a pack open on this
        // thread. Had the two threads shared a stack, this pack would be on top of the main
        // thread's.
        Port_ModsBeginPack("FK_Cars", DATAPACK_CAR, kCarId + 1);
        nested = Port_ModsPackSounds();
        Port_ModsEndPack();
    });
    t.join();
    EXPECT_EQ(other, 0) << "no pack loads on that thread";
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(Port_ModsPackSounds(), 1);
    // With the pack already open, the eighth of these is the ninth depth. The stack has 8 places,
    // so no pack is recorded at the top and the answer is 0, although the same pack is named each
    // time.
    for (int i = 0; i < 8; i++)
        Port_ModsBeginPack("FK_Cars", DATAPACK_CAR, kCarId);
    EXPECT_EQ(Port_ModsPackSounds(), 0) << "a ninth depth is counted, not recorded";
    // Nine packs are open and ten are ended. The depth past the limit has to be counted for these
    // to pair up, and the tenth finds nothing to end.
    for (int i = 0; i < 10; i++)
        Port_ModsEndPack();
    EXPECT_EQ(Port_ModsPackSounds(), 0);
}

// A car pack recorded in the converted-pack cache, then played with a mod
// that replaces its looping sound: the sound is the mod's, not the original
// the cache holds; without the mod the cache gives the original again. The
// archive's bodies are spoilt while only the cache may give the pack, so a
// pass that took the source would show.
class ModSoundFromTheCache : public ModChanges {
public:
    // The class is used as a plain object inside a TEST, so googletest doesn't call its steps and
    // Walk does it in the same order. The check for a fatal failure stands in for googletest's own
    // rule that the body doesn't run after SetUp has failed.
    void Walk()
    {
        SetUpTestSuite();
        SetUp();
        if (!HasFatalFailure())
            TestBody();
        TearDown();
        // The pack cache's modes belong to the whole process and would otherwise stay on for the
        // tests that follow.
        Qdl_SetModes(0, 0);
    }
    void TestBody() override
    {
        const std::string archive = data_ + "/" + ArchivePath(Layout::GameCube, "FK_Cars");
        // The layout of the archive as SetUp wrote it, which SpoilPackBodies needs to change the
        // same file.
        const Built built = CarArchive().Build();
        // Loads the car pack, copies its looping sound and releases everything, so the next call
        // has to load the pack again. A failed load is reported under the name of its step and
        // gives an empty list.
        auto sound = [&](const char* why) {
            DataPack* pack = LoadCar();
            EXPECT_NE(pack, nullptr) << why;
            const std::vector<s16> out = pack ? Samples(pack, 0) : std::vector<s16>{};
            ReleaseAll();
            return out;
        };
        // A new, empty folder, so the first load can't find the pack in the cache and has to read
        // the archive.
        Qdl_Use(TestEnv::MakeTempDir("modchanges-qdl").c_str(), 1, 1);
        const std::vector<s16> original = sound("recorded from the source");
        ASSERT_FALSE(original.empty());
        // The same call spoils the bodies and, made a second time, puts them back. The calls have
        // to stay in pairs around a step that needs the archive whole.
        QdlFixtures::SpoilPackBodies(archive, built);
        EXPECT_EQ(sound("placed from the cache"), original);
        QdlFixtures::SpoilPackBodies(archive, built); // whole again, its time kept: the cache stays current

        // Mono at the base sound's rate, so no mixing or resampling changes it and the result can
        // be compared with the tone itself.
        const std::vector<s16> tone = AudioFixtures::Signal(2205, 1, 22050);
        const std::vector<u8> wav = AudioFixtures::Wav16(22050, 1, tone);
        Put("Sounder", "uid://sounder", "\"sounds\": {\"base://FK_Cars/car_12/sound/0\": \"tone.wav\"}",
            {{"tone.wav", std::string(wav.begin(), wav.end())}});
        EXPECT_EQ(sound("with the mod"), tone) << "the mod's sound, never the cached original";

        std::filesystem::remove_all(mods_ + "Sounder");
        // The folder is already gone from the disk, but the mods are known from the last scan, so
        // it must run again before the load.
        Port_ModsScan();
        // Spoils the archive once more, so the original can come only from the cache.
        QdlFixtures::SpoilPackBodies(archive, built);
        EXPECT_EQ(sound("the mod gone"), original) << "the mod's load neither took nor spoilt the cached pack";
    }
};

TEST(RealData, AModsSoundPlayedFromThePackCacheIsTheMods) { ModSoundFromTheCache().Walk(); }

// The store's own edges, as the loader calls it.
TEST_F(ModChanges, StoreKeepsTheLastSetAndPlacesOnBoundaries)
{
    // Three sound records of 32 bytes, all zero, so a record that was written to can be told from
    // one that wasn't.
    u8 records[3 * 32] = {};
    // The buffers come from malloc because the store takes them over and frees them; the test
    // never does.
    auto samples = [](s16 v, u32 n) {
        s16* p = static_cast<s16*>(malloc(n * 2));
        std::fill(p, p + n, v);
        return p;
    };
    PortMix_SFXSet(5, 3, samples(1, 10), 20, 0xFFFFFFFFu, 22050); // past the list: freed
    PortMix_SFXSet(1, 3, samples(2, 10), 20, 0xFFFFFFFFu, 22050);
    // Sound 1 is set a second time. Lengths are in bytes, so its 6 samples are 12, and the loop
    // and rate are the new ones too.
    PortMix_SFXSet(1, 3, samples(3, 6), 12, 4, 11025);
    PortMix_SFXSet(2, 3, samples(4, 3), 6, 0xFFFFFFFFu, 8000);
    EXPECT_EQ(PortMix_SFXLength(0), 0u);
    EXPECT_EQ(PortMix_SFXLength(1), 12u);
    EXPECT_EQ(PortMix_SFXLength(5), 0u);
    EXPECT_EQ(PortMix_SFX(PACK_RELEASE_PS2, records, 3), 0u) << "a PS2 pack's converter places them";
    // The answer is the room taken in bytes. The 12 and the 6 bytes are each rounded up to 32 and
    // followed by 32 more, so 64 for each sound and 128 in all.
    EXPECT_EQ(PortMix_SFX(PACK_RELEASE_PC, records, 3), 2u * (32 + 32));
    EXPECT_EQ(Word(records), 0u) << "sound 0 keeps its own";
    // The first word of a record is a handle to its samples. Records 1 and 2 start at bytes 32 and
    // 64.
    const s16* one = static_cast<const s16*>(Port_HandleToPtr(Word(records + 32)));
    const s16* two = static_cast<const s16*>(Port_HandleToPtr(Word(records + 64)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<const u8*>(two) - reinterpret_cast<const u8*>(one), 64);
    EXPECT_EQ(std::vector<s16>(one, one + 6), std::vector<s16>(6, 3)) << "the last set wins";
    EXPECT_EQ(one[6], 0) << "zeros after the samples";
    // In record 1, which starts at 32, the length in bytes is at +4, the loop at +8 and the rate
    // at +12. They are the values of the second set.
    EXPECT_EQ(Word(records + 36), 12u);
    EXPECT_EQ(Word(records + 40), 4u);
    EXPECT_EQ(Word(records + 44), 11025u);
    EXPECT_EQ(records[49], 16);
    PortMix_SFXDone();
    EXPECT_EQ(PortMix_SFXLength(1), 0u);
    EXPECT_EQ(PortMix_SFX(PACK_RELEASE_PC, records, 3), 0u) << "nothing pending";

    // Replacements over 256 MB together are refused whole: the pack keeps its
    // own sounds. The lengths are only claimed: a refusal reads no sample.
    TestEnv::LogCapture log;
    std::fill(records, records + sizeof records, u8(0));
    // 0x10000000 is 256 MB. This length with its 32 bytes of room comes to exactly that, so the
    // first sound alone would still fit, and the 64 bytes for the second take the pack over the
    // limit.
    PortMix_SFXSet(1, 3, samples(1, 1), 0x10000000u - 32, 0xFFFFFFFFu, 22050);
    PortMix_SFXSet(2, 3, samples(1, 1), 2, 0xFFFFFFFFu, 22050);
    EXPECT_EQ(PortMix_SFX(PACK_RELEASE_PC, records, 3), 0u);
    EXPECT_EQ(log.Count("mix: a pack's replaced sounds need more than 256 MB: kept the base's"), 1);
    // The refusal comes before any record is written, so the pack doesn't end up with one sound
    // replaced and the other not.
    EXPECT_TRUE(std::all_of(records, records + sizeof records, [](u8 b) { return b == 0; }));
    // Drops the replacements that were refused, so their claimed lengths don't reach a later test.
    PortMix_SFXDone();
}

// ---------------------------------------------------------------------------
// "@mod" files and music.

TEST_F(ModChanges, ModPathsFindTheModsPackFiles)
{
    // Two mods may have the same id. The later one is asked first, and a file that only the
    // earlier one has is still found there.
    Put("a-first", "uid://mytrack", "", {{"worlds/other.qgc", "x"}});
    Put("b-second", "uid://mytrack", "", {{"worlds/track1.qpc", "x"}, {"worlds/track1.qps", "x"}});
    const std::string name64(64, 'n');
    Put("long", "uid://" + name64, "", {{"worlds/track1.qgc", "x"}});
    Put("off", "uid://offmod", "", {{"worlds/track1.qgc", "x"}});
    // Turns the mod off by its place in the list. The next line makes sure that place 3 is the mod
    // meant, since the list's order decides it.
    Port_ModsSetEnabled(3, 0);
    ASSERT_STREQ(Port_ModsInfo(3)->id, "uid://offmod");
    struct Case {
        std::string path;
        std::string found; // "" none
        int format;
    };
    // The first two show that backslashes and leading slashes are accepted, and that the ending
    // asked for is ignored: .QGC still finds the .qpc, which also goes before the .qps beside it.
    // The format is 0 for .qgc and 1 for .qpc. After those come a path with "..", one with no file
    // after the id, a name that only begins like "@mod", an id of 64 characters, a mod turned off
    // and an ordinary path; none finds a file.
    const Case kCases[] = {
        {"@mod\\mytrack\\worlds\\track1", "b-second/worlds/track1.qpc", 1},
        {"//@mod/mytrack/worlds/track1.QGC", "b-second/worlds/track1.qpc", 1},
        {"@mod/mytrack/worlds/other", "a-first/worlds/other.qgc", 0},
        {"@mod/mytrack/worlds/../worlds/track1", "", 0},
        {"@mod/mytrack", "", 0},
        {"@modx/mytrack/worlds/track1", "", 0},
        {"@mod/" + name64 + "/worlds/track1", "", 0},
        {"@mod/offmod/worlds/track1", "", 0},
        {"worlds/track1", "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        int format = -1;
        char* got = Port_ModsResolveFile(c.path.c_str(), &format);
        EXPECT_EQ(got ? std::string(got) : "", c.found.empty() ? "" : mods_ + c.found);
        if (got) {
            EXPECT_EQ(format, c.format);
        }
        // The caller owns the path. SDL_free accepts the null pointer of a path that wasn't found.
        SDL_free(got);
    }
}

TEST_F(ModChanges, MusicComesFromTheLastModThatNamesThePack)
{
    Put("a", "uid://a", "\"music\": {\"base://FK_level/world_0\": \"good.ogg\"}");
    // This mod names the same pack in lower case and replaces the other mod's list as a whole, so
    // good.ogg isn't played. The key for world_1 belongs to another pack.
    Put("b", "uid://b",
        "\"music\": {\"base://FK_level/world_1/song/1\": \"x.ogg\", \"base://fk_level/world_0/song/0\": "
        "[\"a.ogg\", {\"file\": \"b.ogg\", \"intro\": \"b_in.ogg\", \"volume\": 9, \"loopStart\": 10.7, "
        "\"loopEnd\": 0}, {\"file\": \"c.ogg\", \"loop\": false, \"volume\": -1, \"loopEnd\": 20}, 7]}");
    PortModMusic* t = nullptr;
    // Three files make four tracks, because an "intro" becomes a track of its own in front of its
    // song. The 7 at the end is no file: it is reported and left out.
    ASSERT_EQ(Port_ModsMusic("FK_level", DATAPACK_WORLD, 0, &t), 4);
    struct Want {
        const char* file;
        s64 start, end;
        int loop;
        float volume;
        int intro;
    };
    // Values are brought into range: volume 9 becomes 4 and -1 becomes 0, loopStart 10.7 loses its
    // fraction, and a loopEnd of 0 counts as not given, -1. The intro shares its song's volume but
    // doesn't loop.
    const Want kWant[] = {{"a.ogg", -1, -1, 1, 1.0f, 0},
                          {"b_in.ogg", -1, -1, 0, 4.0f, 1},
                          {"b.ogg", 10, -1, 1, 4.0f, 0},
                          {"c.ogg", -1, 20, 0, 0.0f, 0}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(t[i].path), mods_ + "b/" + kWant[i].file);
        EXPECT_EQ(t[i].loopStart, kWant[i].start);
        EXPECT_EQ(t[i].loopEnd, kWant[i].end);
        EXPECT_EQ(t[i].loop, kWant[i].loop);
        EXPECT_EQ(t[i].volume, kWant[i].volume);
        EXPECT_EQ(t[i].intro, kWant[i].intro);
    }
    // Takes the count because the list holds a path for each track.
    Port_ModsMusicFree(t, 4);
    EXPECT_EQ(Lines(), std::vector<std::string>{"b: music base://fk_level/world_0/song/0: not a file of the mod"});

    // The last mod decides even when it yields nothing.
    Put("c", "uid://c", "\"music\": {\"base://FK_level/world_0\": [\"../a.ogg\", {\"file\": \"/b.ogg\"}]}");
    // t still holds the address of the list just freed, so the null below shows that the call
    // clears it. The mod's list names no file it may use, and the music of the earlier mods isn't
    // taken in its place.
    EXPECT_EQ(Port_ModsMusic("FK_level", DATAPACK_WORLD, 0, &t), 0);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(Port_ModsMusic("FK_level", DATAPACK_WORLD, 2, &t), 0) << "no mod names that pack";
}

} // namespace
