// Screens widened for the registered content as they are made: a car
// select's carousel re-spread over the longer cycle and then widened to
// eleven slots, choice variables of items stretched, names own, borrowed or
// blank, pictures from thumbnails or the alias, a world select offering a
// registered track's level, and a second creation that changes nothing. The
// registry and its lists last the process, so each case runs in a fresh one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "carousel_strip.h"
#include "content_screens.h"
#include "data_folder.h"
#include "data_pack.h"
#include "data_span.h"
#include "file_streaming.h"
#include "fresh_process.h"
#include "game_settings.h"
#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "pack_writer.h"
#include "port_content.h"
#include "progression_writer.h"
#include "script_builder.h"
#include "start_shortcut.h"
#include "test_arena.h"
#include "test_env.h"
#include "tex_writer.h"

namespace {

using ContentScreens::NameList;
using ContentScreens::Numbered;
using ContentScreens::Range;
using ScriptBuilder::Object;
using ScriptBuilder::Screen;
using ScriptBuilder::Var;

// Progression 3 on worlds w0 to w9.
bool UseProgression3()
{
    // Four scripts are needed because progressions are addressed by index, and 3 is the one the
    // world select in these tests belongs to. Indices 0 to 2 get a single filler level so that
    // none of them is empty.
    std::vector<ProgWriter::Script> scripts(4);
    for (u32 k = 0; k < 3; k++)
        scripts[k].levels.push_back(ProgWriter::Level{"x"});
    for (u32 i = 0; i < 10; i++)
        scripts[3].levels.push_back(ProgWriter::Level{"w" + std::to_string(i)});
    return ContentScreens::UseMcp(scripts);
}

// Passing -1 as the number lets the registry pick the next index: 33 for the first car, 12 for the
// first item, 57 for the first track. An explicit number past that leaves the skipped indices as
// placeholders. A null name makes the entry borrow its alias's name followed by the suffix. The
// result is the entry's index, which the tests assert before using it.
s32 Register(s32 kind, const char* id, s32 number, s32 alias, const char* name = nullptr,
             const char* suffix = " (test)", const char* thumbnail = nullptr)
{
    PortContentEntry e{};
    e.id = id;
    e.number = number;
    e.alias = alias;
    e.name = name;
    e.suffix = suffix;
    e.thumbnail = thumbnail;
    return Port_ContentRegisterEntry(kind, &e);
}

// Follows a stored word from the structure that holds it to count elements of T. A zero word gives
// null, but the helpers below dereference the result at once, so they may only be used on objects
// known to have that part.
template <class T> const T* Rd(const void* owner, u32 h, u32 count = 1)
{
    return h ? DataSpan_Word<T>(owner, h, count) : nullptr;
}

// Returns a reference into the placed screen rather than a copy, so calling it again after a patch
// reads the current values. The index v is not checked against the list's count.
const IfaceVar& VarOf(const InterfaceHeader* h, u32 v)
{
    const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars.v);
    return Rd<IfaceVar>(list, list->vars.v, list->count)[v];
}

const IfaceObjectDef& ObjOf(const InterfaceHeader* h, u32 i)
{
    return Rd<IfaceObjectDef>(h, h->objects.v, h->numObjects)[i];
}

// The key list of image object i.
std::vector<u32> Pictures(const InterfaceHeader* h, u32 i, u32* handle = nullptr)
{
    // The path is object, image, texture animation, then key list. The raw word of the key list is
    // handed back through handle, which lets a caller tell one shared list from two lists with
    // equal contents.
    const IfaceObjectDef& d = ObjOf(h, i);
    const IfaceImageDef* img = Rd<IfaceImageDef>(&d, d.sub);
    const IfaceTexAnim* ta = Rd<IfaceTexAnim>(img, img->anim.v);
    const u32* keys = Rd<u32>(ta, ta->anim.keys.v, ta->anim.numKeys);
    if (handle)
        *handle = ta->anim.keys.v;
    return std::vector<u32>(keys, keys + ta->anim.numKeys);
}

// The names of text object i's string list: each entry's text table's first text.
std::vector<std::string> Names(const InterfaceHeader* h, u32 i)
{
    // Two levels of tables are walked: the string list holds one word per entry, that word leads
    // to the entry's own text table, and the table's first word leads to the characters. Reading a
    // widened list this way also proves that its added entries have the same layout.
    const IfaceObjectDef& d = ObjOf(h, i);
    const IfaceText* t = Rd<IfaceText>(&d, d.sub);
    const IfaceStringList* list = Rd<IfaceStringList>(t, t->list.v);
    const u32* tables = Rd<u32>(list, list->texts, list->count);
    std::vector<std::string> out;
    for (u32 k = 0; k < list->count; k++) {
        const u32* table = Rd<u32>(tables, tables[k]);
        out.push_back(Rd<char>(table, table[0]));
    }
    return out;
}

// The code variable and argument of object i's condition c.
std::pair<u32, u32> TestOf(const InterfaceHeader* h, u32 i, u32 c = 0)
{
    // The first value is the code a condition is tested on, the second the value of its argument,
    // which for these screens is the index of the variable supplying the track.
    const IfaceObjectDef& d = ObjOf(h, i);
    const IfaceConditionList* list = Rd<IfaceConditionList>(&d, d.conditions.v);
    const IfaceCondition* conds = Rd<IfaceCondition>(list, list->conds.v, list->count);
    const IfaceCodeVar* cv = Rd<IfaceCodeVar>(&conds[c], conds[c].data);
    return {cv->id, Rd<IfaceVarValue>(cv, cv->arg.v)->value};
}

// Copies the whole placed screen from offset 0, so the copy stays unchanged when the screen is
// patched again and the two can be compared byte for byte.
std::vector<u8> Bytes(const ScriptBuilder::PlacedScreen& p)
{
    const u8* b = reinterpret_cast<const u8*>(p.placed.At<u8>(0));
    return std::vector<u8>(b, b + p.placed.Size());
}

// Checks both that the child process ran and that it ended with status 0, and attaches its error
// text to either failure, since the case's own output belongs to that process.
void ExpectRan(const TestEnv::FreshRun& run)
{
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
}

TEST(ContentWiden, ACarSelectCarouselOverTheRegisteredCars)
{
    ExpectRan(TestEnv::RunFresh("carousel", {"ZOLT_TEST_UNLOCK_CARS=34"}, [] {
        TestEnv::EnsureGameHeap();
        GameSetting_Init();
        // With no name and no picture of its own, car 33 must borrow both from car 5. Car 34 has a
        // name, and a thumbnail in an archive that is not loaded, so its picture falls back to car
        // 7.
        ASSERT_EQ(Register(PORT_CONTENT_CAR, "uid://borrowed", -1, 5), 33);
        ASSERT_EQ(Register(PORT_CONTENT_CAR, "uid://own", -1, 7, "Own Racer", " (test)",
                           "base://nothere/car_3/texture/0"),
                  34);
        // A screen that tests no unlock by index leaves the test unlocks waiting.
        Screen plain;
        plain.vars = {Var{}};
        ScriptBuilder::PlacedScreen other(plain);
        Port_ContentPatchInterface(other.header());
        EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_CAR, 34), 0);

        ScriptBuilder::PlacedScreen placed(ContentScreens::CarSelect());
        InterfaceHeader* h = placed.header();
        TestEnv::LogCapture log;
        Port_ContentPatchInterface(h);
        EXPECT_EQ(Port_ContentUnlocked(PORT_CONTENT_CAR, 34), 1);
        // Expected offsets by variable index; entry 0 is a filler because the loop starts at 1.
        // The cycle now has 35 cars, 0 to 34, so the two slots before car 0 wrap to 33 and 34,
        // while those after it stay at 1 and 2.
        const s32 offsets[7] = {0, 0, 0, 33, 34, 1, 2};
        for (u32 v = 1; v < 7; v++) {
            if (v == CarouselStrip::kLockVar)
                continue;
            EXPECT_EQ(VarOf(h, v).offset, offsets[v]) << v;
            EXPECT_EQ(VarOf(h, v).max, 34) << v;
        }
        // The lock variable does not index cars, so widening must leave its range alone.
        EXPECT_EQ(VarOf(h, CarouselStrip::kLockVar).max, 9);
        // The name list is the last object of this screen. Car 33 shows its alias's name with the
        // suffix, while car 34's own name is used without it.
        const std::vector<std::string> names = Names(h, h->numObjects - 1);
        ASSERT_EQ(names.size(), 35u);
        EXPECT_EQ(names[32], "car32");
        EXPECT_EQ(names[33], "car5 (test)");
        EXPECT_EQ(names[34], "Own Racer");
        // Every resting picture reads the one widened list: the unloaded
        // thumbnail shows the alias's picture, logged once.
        u32 first = 0;
        const std::vector<u32> pics = Pictures(h, 1, &first);
        ASSERT_EQ(pics.size(), 35u);
        // The screen's pictures are numbered from 100, so alias 5 gives 105 and alias 7 gives 107.
        EXPECT_EQ(pics[33], 105u);
        EXPECT_EQ(pics[34], 107u);
        // The other four resting pictures are objects 4, 7, 10 and 13, three apart from object 1.
        for (u32 k = 1; k < 5; k++) {
            u32 handle = 0;
            Pictures(h, 1 + 3 * k, &handle);
            EXPECT_EQ(handle, first) << k;
        }
        EXPECT_EQ(log.Count("content: 34's thumbnail base://nothere/car_3/texture/0: no such texture loaded; "
                            "the alias's picture"),
                  1);
        // One line per stretched variable: 1 to 6 without the lock variable makes five.
        EXPECT_EQ(log.Count("content: interface 2: variable "), 5);
        EXPECT_EQ(log.Count("content: interface 2: the car lists name and picture 35 entries"), 1);

        // Made again: nothing moves and nothing is logged.
        const std::vector<u8> before = Bytes(placed);
        // The log is cleared first so that the count below covers the second patch alone.
        log.Clear();
        Port_ContentPatchInterface(h);
        EXPECT_EQ(Bytes(placed), before);
        EXPECT_EQ(log.Count("content: "), 0);

        // The carousel widening takes the re-spread slots to eleven.
        Port_CarouselPatch(h);
        EXPECT_EQ(log.Count("carousel: header 2: "), 1);
        const IfaceVarList* list = Rd<IfaceVarList>(h, h->vars.v);
        // The screen started with seven variables, 0 to 6, so extra slots must show up as a longer
        // list.
        EXPECT_GT(list->count, 7u);
    }));
}

// Codes 204 and 203 mark the variables that choose an item and a car. The third variable has the
// same range as the item choice but no code, so it and the name list bound to it must keep their
// 12 entries.
TEST(ContentWiden, ChoiceVariablesAndTheirNames)
{
    ExpectRan(TestEnv::RunFresh("choices", {}, [] {
        TestEnv::EnsureGameHeap();
        GameSetting_Init();
        ASSERT_EQ(Register(PORT_CONTENT_ITEM, "uid://item", -1, 11), 12);
        ASSERT_EQ(Register(PORT_CONTENT_CAR, "uid://car", 34, 2), 34); // 33 is a placeholder
        Screen s;
        s.vars = {Var{IFACE_VAR_CODE, 0, 0, 11, 0, 204}, Var{IFACE_VAR_CODE, 0, 0, 32, 0, 203},
                  Var{IFACE_VAR_CONST, 0, 0, 11, 0}};
        std::vector<std::string> items = Numbered("item", 12);
        // The last item's name ends in a star, which the borrowed name must keep at its end: the
        // suffix goes in before it, giving "item11 (test)*".
        items[11] += "*";
        Object carPics;
        carPics.imageType = 3;
        carPics.frames = Range(100, 33);
        carPics.framesVar = 1;
        s.objects = {NameList(items, 0), NameList(Numbered("c", 33), 1), carPics, NameList(items, 2)};
        ScriptBuilder::PlacedScreen placed(s);
        InterfaceHeader* h = placed.header();
        Port_ContentPatchInterface(h);
        EXPECT_EQ(VarOf(h, 0).max, 12);
        EXPECT_EQ(VarOf(h, 1).max, 34);
        EXPECT_EQ(VarOf(h, 2).max, 11); // neither indexed nor bound to a choice
        const std::vector<std::string> itemNames = Names(h, 0);
        ASSERT_EQ(itemNames.size(), 13u);
        EXPECT_EQ(itemNames[12], "item11 (test)*");
        EXPECT_EQ(Names(h, 3).size(), 12u);
        const std::vector<std::string> carNames = Names(h, 1);
        ASSERT_EQ(carNames.size(), 35u);
        // Index 33 was skipped by registering car 34 explicitly. It still needs an entry so that
        // 34 lands in its place, and its name is a single space.
        EXPECT_EQ(carNames[33], " ");
        EXPECT_EQ(carNames[34], "c2 (test)");
        const std::vector<u32> pics = Pictures(h, 2);
        ASSERT_EQ(pics.size(), 35u);
        EXPECT_EQ(pics[33], 132u); // the placeholder: the last picture
        // Car 34 borrows from car 2, so it shows picture 100 + 2.
        EXPECT_EQ(pics[34], 102u);
    }));
}

// Lists laid out as the packs lay them out (each entry a text table): the
// widened entries are tables too, and the screen shows every entry's name,
// own, borrowed with its suffix, or a placeholder's blank, and a blank for
// each added paragraph.
TEST(RealData, AWidenedListShowsEachName)
{
    ExpectRan(TestEnv::RunFresh("widened names", {}, [] {
        TestEnv::EnsureGameHeap();
        GameSetting_Init();
        InterfaceManager_Init();
        ASSERT_EQ(Register(PORT_CONTENT_ITEM, "uid://borrowed", -1, 3), 12);
        ASSERT_EQ(Register(PORT_CONTENT_ITEM, "uid://own", -1, 5, "Own Item"), 13);
        ASSERT_EQ(Register(PORT_CONTENT_ITEM, "uid://gap", 15, 4), 15); // 14 is a placeholder
        Screen s;
        s.vars = {Var{IFACE_VAR_CODE, 0, 0, 11, 0, 204}};
        Object paragraphs = NameList(Numbered("about item", 12), 0);
        paragraphs.paragraph = 1;
        s.objects = {NameList(Numbered("item", 12), 0), paragraphs};
        ScriptBuilder::PlacedScreen placed(s);
        // The screen is not patched by hand here: creating it through the manager must widen it,
        // and the names are then read from the live interface.
        const s32 slot = InterfaceManager_Create(placed.header(), nullptr, nullptr);
        ASSERT_GE(slot, 0);
        std::vector<std::string> names = Numbered("item", 12), about = Numbered("about item", 12);
        // These are entries 12 to 15 in order: borrowed from item 3, own name, the placeholder 14,
        // and borrowed from item 4. The paragraph list grows by the same four entries, all blank.
        for (const char* name : {"item3 (test)", "Own Item", " ", "item4 (test)"}) {
            names.push_back(name);
            about.push_back(" ");
        }
        EXPECT_EQ(IfaceFixture::ListShown(slot, 0), names);
        EXPECT_EQ(IfaceFixture::ListShown(slot, 1), about);
        // The slot is released after both lists have been read, because they are looked up through
        // it.
        InterfaceManager_ReleaseInterface(slot);
    }));
}

TEST(ContentWiden, ThumbnailsFromALoadedPack)
{
    // Car pack 7 of the archive "thumbs" holds two textures; a car's
    // thumbnail names its second, another's a third it does not have.
    ExpectRan(TestEnv::RunFresh("thumbnails", {}, [] {
        TestEnv::EnsureGameHeap();
        const std::string dir = TestEnv::MakeTempDir("zolt-thumbs");
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::Pack& p = a.AddPack(DATAPACK_CAR, 7);
        p.BeginScripts(1);
        p.SetScript(0, p.data.U32(0x7A7A7A7A), 7);
        // Adding t to the colour gives the two textures different pixels.
        for (u32 t = 0; t < 2; t++)
            p.AddTexture(1, 4, 4, 1, TexWriter::Tiled(4, 4, 32, 4, 4, [&](u32, u32) { return 0xFF0000FFu + t; }));
        ASSERT_TRUE(PackWriter::WriteArchive(dir, "thumbs", a));
        TestEnv::UseDataFolder(dir);
        GameSetting_Init();
        // The archive has to be written and its folder selected before this load, and the pack
        // initialised before its texture ids can be read.
        const s32 slot = FileStreaming_LoadDataPack("thumbs", DATAPACK_CAR, 7, 0);
        ASSERT_GE(slot, 0);
        const DataPack* pack = FileStreaming_InitializeDataPack(u32(slot), DATAPACK_CAR, 1);
        ASSERT_TRUE(pack && pack->numTextures == 2 && pack->textureIDs);
        // Texture ids are handed out at run time, so the expected picture is taken from the pack
        // rather than written as a number.
        const u16 second = pack->textureIDs.get()[1];
        // Texture numbers in the path count from 0, so 1 is the second texture and 2 is past the
        // end. The upper-case archive name checks that it matches "thumbs" regardless of case.
        ASSERT_EQ(Register(PORT_CONTENT_CAR, "uid://shown", -1, 4, nullptr, nullptr, "base://THUMBS/car_7/texture/1"),
                  33);
        ASSERT_EQ(Register(PORT_CONTENT_CAR, "uid://past", -1, 6, nullptr, nullptr, "base://thumbs/car_7/texture/2"),
                  34);
        Screen s;
        s.vars = {Var{IFACE_VAR_CODE, 0, 0, 32, 0, 203}};
        Object pics;
        pics.imageType = 3;
        pics.frames = Range(100, 33);
        pics.framesVar = 0;
        s.objects = {pics};
        ScriptBuilder::PlacedScreen placed(s);
        TestEnv::LogCapture log;
        Port_ContentPatchInterface(placed.header());
        const std::vector<u32> got = Pictures(placed.header(), 0);
        ASSERT_EQ(got.size(), 35u);
        EXPECT_EQ(got[33], second);
        // The missing third texture falls back to alias 6's picture, 100 + 6.
        EXPECT_EQ(got[34], 106u);
        EXPECT_EQ(log.Count("content: 34's thumbnail base://thumbs/car_7/texture/2: no such texture loaded"), 1);
        EXPECT_EQ(log.Count("content: 33's thumbnail"), 0);
    }));
}

TEST(ContentWiden, AWorldSelectOffersTheRegisteredTrack)
{
    ExpectRan(TestEnv::RunFresh("world select", {}, [] {
        ASSERT_TRUE(UseProgression3());
        GameSetting_Init();
        // Track 12 is level 2 of the family 10 to 19, so its copy is appended to the progression
        // as level 10, after w0 to w9.
        ASSERT_EQ(Register(PORT_CONTENT_TRACK, "uid://track", -1, 12, nullptr, " (test)",
                           "base://nothere/world_1/texture/0"),
                  57);
        ScriptBuilder::PlacedScreen placed(ContentScreens::WorldSelect());
        InterfaceHeader* h = placed.header();
        TestEnv::LogCapture log;
        Port_ContentPatchInterface(h);
        // Variables 1, 3 and 5 hold levels and now reach 10. Variables 2 and 4 hold track
        // positions, ten above the level beside them, and reach 20, the position just after track
        // 19 that stands for track 57. For example, level 2 in variable 1 pairs with 12 in
        // variable 2.
        const struct {
            u32 var;
            s32 max, offset;
        } vars[] = {{1, 10, 2}, {2, 20, 12}, {3, 10, 3}, {4, 20, 13}, {5, 10, 1}};
        for (const auto& v : vars) {
            EXPECT_EQ(VarOf(h, v.var).max, v.max) << v.var;
            EXPECT_EQ(VarOf(h, v.var).offset, v.offset) << v.var;
        }
        // Each object's unlock test must read the track variable of its own pair, 2 for the first
        // and 4 for the second.
        EXPECT_EQ(TestOf(h, 0), std::make_pair(4355u, 2u));
        EXPECT_EQ(TestOf(h, 1), std::make_pair(4355u, 4u));
        // Picture lists are indexed by level, so the new entry 10 repeats the alias's level 2: 202
        // in one list and 302 in the other.
        const std::vector<u32> pics = Pictures(h, 2), bare = Pictures(h, 3);
        ASSERT_EQ(pics.size(), 11u);
        EXPECT_EQ(pics[10], 202u);
        ASSERT_EQ(bare.size(), 11u);
        EXPECT_EQ(bare[10], 302u);
        EXPECT_EQ(Pictures(h, 5), bare); // the same list, shared
        // The name list is indexed by track position instead, so it grows to 21 entries and
        // position 20 borrows the name of track 12.
        const std::vector<std::string> names = Names(h, 4);
        ASSERT_EQ(names.size(), 21u);
        EXPECT_EQ(names[20], "t12 (test)");
        // The picture without conditions always shows the alias's: one thumbnail line.
        EXPECT_EQ(log.Count("content: 57's thumbnail "), 1);
        EXPECT_EQ(log.Count("content: interface 43: progression 3's world select: levels 0..10, tracks 10..19 and "
                            "57 (locked)"),
                  1);

        const std::vector<u8> before = Bytes(placed);
        log.Clear();
        Port_ContentPatchInterface(h);
        EXPECT_EQ(Bytes(placed), before);
        EXPECT_EQ(log.Count("content: "), 0);

        // Opened at level 7: every window moves by 5 over 11 levels.
        EXPECT_EQ(Port_ContentTrackSelectAt(h, 12), 1);
        EXPECT_EQ(Bytes(placed), before);
        EXPECT_EQ(Port_ContentTrackSelectAt(h, 7), 1);
        // Expected offsets by variable, with entry 0 unused. Variable 1 goes from 2 to 7, and the
        // others shift by the same 5, such as 12 to 17 and 1 to 6, so the level and track pairs
        // stay ten apart.
        const s32 moved[6] = {0, 7, 17, 8, 18, 6};
        for (u32 v = 1; v < 6; v++)
            EXPECT_EQ(VarOf(h, v).offset, moved[v]) << v;
        // A screen without a world select, like a null header, is answered with 0.
        Screen none;
        none.vars = {Var{}};
        ScriptBuilder::PlacedScreen plain(none);
        EXPECT_EQ(Port_ContentTrackSelectAt(plain.header(), 7), 0);
        EXPECT_EQ(Port_ContentTrackSelectAt(nullptr, 7), 0);
    }));
}

} // namespace
