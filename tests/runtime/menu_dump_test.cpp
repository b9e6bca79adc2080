// The menu dump: the switch and its level, every reachable screen once with
// its first number, the exact line formats, and the value lists (which are
// dumped, which only once, long lists flushed over several lines); and
// testland's menus dumped by the game's own main loop against the dump kept
// in testland_menus.dump beside this file.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data_span.h"
#include "fresh_process.h"
#include "game_main.h"
#include "gx_recorder.h"
#include "interface_manager.h"
#include "log_capture.h"
#include "mods_writer.h"
#include "port_state.h"
#include "runtime_fixture.h"
#include "script_builder.h"
#include "sdk_card.h"
#include "test_env.h"
#include "testland.h"

using ScriptBuilder::Event;
using ScriptBuilder::Object;
using ScriptBuilder::Placed;
using ScriptBuilder::Screen;
using ScriptBuilder::Var;

namespace {

Object Text(const std::string& text, f32 x = 0.0f, f32 y = 0.0f)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.text = text;
    if (x || y)
        o.pos = {KeyScale{{x, y, 0, 1}, 0, 0, {}, 0.0f, {}}};
    return o;
}

Event GoTo(u32 target, u8 trigger = IFACE_EVENT_A, u8 action = 1)
{
    Event e;
    e.type = trigger;
    e.action = action;
    e.target = target;
    return e;
}

// Three screens: the root goes to B by a row and shows C as a child; B goes
// to C too, and back. C holds a picture list and a conditioned image.
struct Menu {
    PackWriter::Blob blob;
    u32 root = 0;
    Menu()
    {
        Screen c;
        c.id = 3;
        Object pics;
        pics.imageType = 3;
        pics.frames = {7, 8, 9};
        pics.framesVar = 0;
        pics.condType = 1;
        ScriptBuilder::Condition cond;
        cond.value = -1;
        cond.var = IfaceVarValue{0, 0, 1};
        ScriptBuilder::Condition code;
        code.type = 2;
        code.code = 0x12C;
        code.value = 1;
        code.arg = IfaceVarValue{1, 0, 1};
        pics.conditions = {cond, code};
        c.objects = {pics, Object{}};
        c.vars = {Var{IFACE_VAR_CONST, 0, 0, 2, 0}, Var{IFACE_VAR_CONST, 0, -1, 1, 0}};
        const u32 atC = ScriptBuilder::Write(blob, c);

        Screen b;
        b.id = 2;
        Object back = Text("Back");
        back.active = 1;
        back.record = 1;
        Event e;
        e.action = 2;
        e.id = 1;
        Event progression;
        progression.type = 5;
        progression.action = 15;
        progression.args = {IfaceVarValue{1, 0, 3}, IfaceVarValue{0, 0, 7}};
        back.events = {e, GoTo(atC, IFACE_EVENT_START), progression};
        b.objects = {back};
        const u32 atB = ScriptBuilder::Write(blob, b);

        Screen a;
        a.id = 1;
        a.events = {GoTo(atB, 30, 31)};
        Object row = Text("Go \"B\"\nnow", 100.0f, 218.0f);
        row.active = 1;
        row.record = 1;
        row.next[0] = row.next[1] = 2;
        Event actions;
        actions.action = 11;
        ScriptBuilder::Action set;
        set.type = 2;
        set.code = 0x1F4;
        set.value = IfaceVarValue{1, 0, 2};
        ScriptBuilder::Action state;
        state.type = 1;
        state.object = 3;
        state.state = 2;
        actions.actions = {set, state};
        row.events = {GoTo(atB), actions};
        Object child;
        child.type = IFACE_DEF_CHILD;
        child.child = atC;
        a.objects = {Text("Main", 320.0f, 50.0f), row, child, Object{}};
        Var save{IFACE_VAR_CONST, 1, 0, 3, 1};
        Var codeVar{IFACE_VAR_CODE, 0, 0, 9, 0, 0x1F4, 2, true};
        a.vars = {save, codeVar};
        root = ScriptBuilder::Write(blob, a);
    }
};

void DumpMenu()
{
    Menu m;
    Placed p(m.blob);
    const InterfaceHeader* root = p.At<InterfaceHeader>(m.root);
    Port_MenuDump(root);
    Port_MenuDump(root); // once per run
}

// Runs `dump` in a fresh process with ZOLT_MENUDUMP=`value`; the "menudump: " lines it logged.
std::vector<std::string> DumpIn(const char* part, const std::string& value,
                                const std::function<void()>& dump = DumpMenu)
{
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, {"ZOLT_MENUDUMP=" + value}, [&] {
        EnsureGameHeap();
        TestEnv::LogCapture log;
        dump();
        for (const TestEnv::LogCapture::Line& l : log.Lines())
            if (l.text.rfind("menudump: ", 0) == 0 && l.text.find("progression") == std::string::npos)
                printf("LINE %s\n", l.text.substr(0, l.text.find_last_not_of('\n') + 1).c_str());
        fflush(stdout);
    });
    EXPECT_TRUE(run.ran);
    for (const std::string& f : run.failures)
        ADD_FAILURE() << f;
    return TestEnv::PrintedLines(run.out, "LINE ");
}

// The screens' distance from the root depends on the blob's layout; the tests
// compare everything else.
std::string NoOffset(std::string line)
{
    const size_t at = line.find(" +");
    const size_t neg = line.find(" -");
    const size_t from = at != std::string::npos ? at : neg;
    if (line.rfind("menudump: S", 0) == 0 && from != std::string::npos)
        line.erase(from + 1, line.find(' ', from + 1) - from);
    return line;
}

TEST(MenuDump, EveryReachableScreenOnceAtLevelTwo)
{
    std::vector<std::string> lines = DumpIn("level2", "2");
    for (std::string& l : lines)
        l = NoOffset(l);
    const std::vector<std::string> expected = {
        "menudump: S0 id 1, 4 objects, events: 1E>new:S1",
        "menudump:   v0 type 0 0..3 offset 1 save",
        "menudump:   v1 type 1 0..9 offset 0 c1F4(v2)",
        "menudump:    0 type 1 role 0 y 50 \"Main\" x 320 active 0",
        "menudump:    1 type 1 role 0 y 218 \"Go |B||now\" rec 1 [2 2 0 0] 4>go:S1 4>act[c1F4=v2,o3:2] x 100 active 1",
        "menudump:    2 type 6 role 0 y -1 child S2 x -1 active 0",
        "menudump:    3 type 0 role 0 y -1 x -1 active 0",
        "menudump: S1 id 2, 1 objects, events:",
        "menudump:    0 type 1 role 0 y -1 \"Back\" rec 1 [0 0 0 0] 4>back1 15>go:S2 5>prog(v3,7) x -1 active 1",
        "menudump: S2 id 3, 2 objects, events:",
        "menudump:   v0 type 0 0..2 offset 0",
        "menudump:   v1 type 0 -1..1 offset 0",
        "menudump:    0 type 0 role 0 y -1 x -1 active 0 pics(v0,3) if1:v1==-1 1:c12C(v1)==1",
        "menudump:    1 type 0 role 0 y -1 x -1 active 0",
    };
    EXPECT_EQ(lines, expected);
}

TEST(MenuDump, LevelOneKeepsTextsRecordsAndChildrenOnly)
{
    std::vector<std::string> lines = DumpIn("level1", "1");
    for (std::string& l : lines)
        l = NoOffset(l);
    const std::vector<std::string> expected = {
        "menudump: S0 id 1, 4 objects, events: 1E>new:S1",
        "menudump:    0 type 1 role 0 y 50 \"Main\"",
        "menudump:    1 type 1 role 0 y 218 \"Go |B||now\" rec 1 [2 2 0 0] 4>go:S1 4>act[c1F4=v2,o3:2]",
        "menudump:    2 type 6 role 0 y -1 child S2",
        "menudump: S1 id 2, 1 objects, events:",
        "menudump:    0 type 1 role 0 y -1 \"Back\" rec 1 [0 0 0 0] 4>back1 15>go:S2 5>prog(v3,7)",
        "menudump: S2 id 3, 2 objects, events:",
    };
    EXPECT_EQ(lines, expected);
}

TEST(MenuDump, ValuesBeginningWithZeroAreOff)
{
    EXPECT_TRUE(DumpIn("zero", "0").empty());
    EXPECT_TRUE(DumpIn("leadingzero", "02").empty());
}

// A screen the program built in storage of its own, listed as built (as the
// menu patcher lists its copies): its events name one definition inside the
// storage, one starting at its last word and one by a handle issued inside it
// that reaches past its end.
struct BuiltScreen {
    InterfaceHeader h;
    IfaceEvent events[3];
    IfaceEventDef def;
    u32 last;
};
BuiltScreen s_builtScreen;

TEST(MenuDump, EventRecordsRunningPastBuiltStorageAreLeftOut)
{
    const std::vector<std::string> lines = DumpIn("built", "1", [] {
        BuiltScreen& b = s_builtScreen;
        DataSpan_AddBuilt(&b, sizeof b);
        b.h.id = 7;
        b.h.events = IfaceEventList{3, Port_PtrToHandle(b.events)};
        b.def.type = 2;
        b.def.id = 1;
        const u32 defs[] = {Port_PtrToHandle(&b.def), Port_PtrToHandle(&b.last), Port_PtrToHandle(&b.last) + 0x264};
        for (u32 i = 0; i < 3; i++) {
            b.events[i].type = u8(4 + i);
            b.events[i].def.v = defs[i];
        }
        Port_MenuDump(&b.h);
    });
    EXPECT_EQ(lines, std::vector<std::string>{"menudump: S0 own+0 id 7, 0 objects, events: 4>back1"});
}

TEST(MenuDump, AScreenLeftInFreedMemoryIsNotDumped)
{
    // A child cell naming a header whose block was freed, as an earlier pack leaves it.
    const std::vector<std::string> lines = DumpIn("freed", "1", [] {
        PackWriter::Blob blob;
        Screen left;
        left.id = 2;
        const u32 atLeft = ScriptBuilder::Write(blob, left);
        Screen root;
        root.id = 1;
        Object child;
        child.type = IFACE_DEF_CHILD;
        child.child = atLeft;
        root.objects = {child};
        const u32 atRoot = ScriptBuilder::Write(blob, root);
        Placed p(blob);
        // At the end of a large block: what the dump allocates is carved from the free block's start.
        u8* block = static_cast<u8*>(Allocate(64u << 10, 0, "pack"));
        auto* gone = reinterpret_cast<InterfaceHeader*>(block + (63u << 10));
        *gone = *p.At<InterfaceHeader>(atLeft);
        Deallocate(block);
        const InterfaceHeader* h = p.At<InterfaceHeader>(atRoot);
        *Port_Resolve<u32>(h->objects.get()->child.v) = Port_PtrToHandle(gone);
        Port_MenuDump(h);
    });
    std::vector<std::string> got;
    for (const std::string& l : lines)
        got.push_back(NoOffset(l));
    EXPECT_EQ(got, (std::vector<std::string>{"menudump: S0 id 1, 1 objects, events:",
                                             "menudump:    0 type 6 role 0 y -1 child S-1"}));
}

class MenuDumpLists : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        setenv("ZOLT_MENUDUMP", "1", 1);
    }
    void TearDown() override { unsetenv("ZOLT_MENUDUMP"); }
};

Object Pictures(std::vector<u32> frames, s32 var = 0)
{
    Object o;
    o.imageType = 3;
    o.frames = std::move(frames);
    o.framesVar = var;
    return o;
}

Object Names(std::vector<std::string> names, u8 paragraph = 0)
{
    Object o;
    o.type = IFACE_DEF_TEXT;
    o.list = std::move(names);
    o.listVar = 1;
    o.paragraph = paragraph;
    return o;
}

std::vector<std::string> Lines(const TestEnv::LogCapture& log)
{
    std::vector<std::string> out;
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        if (l.text.rfind("menudump: ", 0) == 0)
            out.push_back(l.text.substr(0, l.text.find_last_not_of('\n') + 1));
    return out;
}

TEST_F(MenuDumpLists, ListsOfThreeOrMoreOncePerScreen)
{
    Screen s;
    s.id = 9;
    s.vars = {Var{IFACE_VAR_CONST, 0, 0, 3, 0}, Var{IFACE_VAR_CONST, 0, 0, 2, 0}};
    s.objects = {Pictures({5, 6, 7}), Pictures({5, 6, 7}), Pictures({1, 2}), Pictures({1, 2, 3}, 4),
                 Names({"Red", "Say \"hi\"\nthere", std::string(120, 'w')}, 1), Pictures({4, 5, 6}, -1)};
    ScriptBuilder::PlacedScreen p(s);
    ScriptBuilder::PlacedScreen other(s);
    TestEnv::LogCapture log;
    Port_MenuDumpLists(p.header());
    Port_MenuDumpLists(p.header());
    const std::vector<std::string> expected = {
        "menudump: lists of interface 9 (6 objects), variable 0: 0..3",
        "menudump:   pictures 3 (obj 0): 0 5 | 1 6 | 2 7",
        "menudump: lists of interface 9 (6 objects), variable 4: 0..0",
        "menudump:   pictures 3 (obj 3): 0 1 | 1 2 | 2 3",
        "menudump: lists of interface 9 (6 objects), variable 1: 0..2",
        "menudump:   paragraphs 3 (obj 4): 0 \"Red\" | 1 \"Say |hi||there\" | 2 \"" + std::string(95, 'w') + "\"",
    };
    EXPECT_EQ(Lines(log), expected);

    // The same lists on another screen are that screen's own.
    log.Clear();
    Port_MenuDumpLists(other.header());
    EXPECT_EQ(Lines(log).size(), expected.size());

    setenv("ZOLT_MENUDUMP", "0", 1);
    ScriptBuilder::PlacedScreen third(s);
    log.Clear();
    Port_MenuDumpLists(third.header());
    EXPECT_TRUE(Lines(log).empty());
}

TEST_F(MenuDumpLists, LongListsFlushPastSevenHundredCharacters)
{
    std::vector<std::string> names;
    for (int i = 0; i < 40; i++)
        names.push_back("Name " + std::to_string(i) + std::string(30, '.'));
    Screen s;
    s.id = 10;
    s.objects = {Names(names)};
    ScriptBuilder::PlacedScreen p(s);
    TestEnv::LogCapture log;
    Port_MenuDumpLists(p.header());
    const std::vector<std::string> lines = Lines(log);
    ASSERT_GE(lines.size(), 4u);
    const std::string head = "menudump:   names 40 (obj 0): ";
    std::string all;
    for (size_t i = 1; i < lines.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(lines[i].rfind(head, 0), 0u);
        const std::string entries = lines[i].substr(head.size());
        EXPECT_GT(entries.size(), i + 1 < lines.size() ? 700u : 0u);
        EXPECT_LE(entries.size(), 700u + 50u) << "flushed as soon as it passed 700";
        all += entries;
    }
    std::string expected;
    for (int i = 0; i < 40; i++)
        expected += (i ? " | " : "") + std::to_string(i) + " \"" + names[size_t(i)] + "\"";
    EXPECT_EQ(all, expected);
}

// The pads walk testland's menus from the title through One Player's Joyride
// into the car select and turn its strip both ways.
constexpr const char* kIntoCarSelect = "+40:a,+40:up,+40:a,+40:a,+40:a,+20:right,+20:left";
constexpr int kFrameLimit = 2000, kCarSelectFrames = 80;
constexpr u16 kCarPane = 2;

const Interface* CarPane()
{
    for (const Interface& im : g_interface) {
        const InterfaceHeader* h = im.count ? DataSpan_Whole<InterfaceHeader>(im.header) : nullptr;
        if (h && h->id == kCarPane)
            return &im;
    }
    return nullptr;
}

// In a fresh process: the game's main loop on `data` as the pads walk it;
// prints the dump's and the carousel's lines, and with `content` the content
// registry's too.
void WalkMenus(const std::string& data, bool content = false)
{
    TestEnv::EnsureGameHeap();
    GXRec::Install();
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(data.c_str());
    TestEnv::LogCapture log;
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    int frames = 0, paneFrames = 0;
    while (frames++ < kFrameLimit && paneFrames < kCarSelectFrames && Main_Loop()) {
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
        paneFrames += paneFrames || CarPane();
    }
    EXPECT_EQ(paneFrames, kCarSelectFrames) << "the car select did not stay open";
    // Its strip has come back to rest since its last turn: the direction
    // variable (the constant of -1 to 1) is 0.
    const Interface* pane = CarPane();
    for (u32 k = 0; pane && k < pane->numVars; k++) {
        const IfaceVar* v = InterfaceManager_VarDef(pane, k);
        if (v && v->type == IFACE_VAR_CONST && v->min == -1 && v->max == 1) {
            EXPECT_EQ(InterfaceManager_GetVar(pane, k), 0) << "the strip still turned";
        }
    }
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        if (l.text.rfind("menudump: ", 0) == 0 || l.text.rfind("carousel: ", 0) == 0 ||
            (content && l.text.rfind("content: ", 0) == 0))
            printf("LINE %s\n", l.text.substr(0, l.text.find_last_not_of('\n') + 1).c_str());
    fflush(stdout);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Menus change with testland: ZOLT_UPDATE_GOLDEN=1 writes the dump this run
// made over the kept one instead of comparing (then review its diff).
void ExpectKept(const std::vector<std::string>& lines, const std::string& name)
{
    const std::string kept = TestEnv::SourceDir() + "/tests/runtime/" + name;
    if (getenv("ZOLT_UPDATE_GOLDEN")) {
        std::ostringstream text;
        for (const std::string& l : lines)
            text << l << '\n';
        const std::string bytes = text.str();
        ASSERT_TRUE(TestEnv::WriteFile(kept, bytes.data(), bytes.size())) << kept;
        GTEST_SKIP() << "wrote " << lines.size() << " lines to " << kept;
    }
    const std::vector<std::string> expected = ReadLines(kept);
    ASSERT_FALSE(expected.empty()) << kept << " is missing: ZOLT_UPDATE_GOLDEN=1 writes it";
    for (size_t i = 0; i < std::max(lines.size(), expected.size()); i++) {
        const std::string got = i < lines.size() ? lines[i] : "(none)";
        const std::string want = i < expected.size() ? expected[i] : "(none)";
        ASSERT_EQ(got, want) << "line " << i + 1 << " of " << kept
                             << " differs; when testland's menus changed on purpose, ZOLT_UPDATE_GOLDEN=1 "
                                "rewrites it";
    }
}

TEST(MenuDump, TestlandMenusMatchTheKeptDump)
{
    const std::string data = TestEnv::MakeTempDir("menudump-testland");
    ASSERT_TRUE(Testland::Write(data));
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("walk", {"ZOLT_MENUDUMP=2", "ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1",
                                   std::string("ZOLT_AUTOINPUT=") + kIntoCarSelect},
                          [&] { WalkMenus(data); });
    ASSERT_TRUE(run.ran) << run.err;
    for (const std::string& f : run.failures)
        ADD_FAILURE() << f;
    const std::vector<std::string> lines = TestEnv::PrintedLines(run.out, "LINE ");
    // The strip of the car select is widened once, as the pane opens.
    size_t widened = 0;
    for (const std::string& l : lines)
        widened += l.rfind("carousel: header 2: ", 0) == 0;
    EXPECT_EQ(widened, 1u) << run.out;
    ExpectKept(lines, "testland_menus.dump");
}

// With testland's mod on and a test car: the car select over 35 cars names
// the mod's car and the test car (its alias's name and " (test)"), and the
// joyride's world select offers the mod's track as a second level.
TEST(MenuDump, TestlandWithItsModMatchesTheKeptDump)
{
    const std::string data = TestEnv::MakeTempDir("menudump-testland");
    ASSERT_TRUE(Testland::Write(data));
    const std::string mods = TestEnv::MakeTempDir("menudump-mods"), lock = TestEnv::MakeTempDir("menudump-lock");
    ASSERT_TRUE(ModsWriter::WriteFolder(mods + "/testland", ModsWriter::Files(ModsWriter::TestlandMod())));
    const TestEnv::FreshRun run =
        TestEnv::RunFresh("walk with the mod",
                          {"ZOLT_MENUDUMP=2", "ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_MODS_DIR=" + mods,
                           "ZOLT_IDS_LOCK=" + lock + "/ids.lock", "ZOLT_TEST_EXTRA_CARS=1",
                           std::string("ZOLT_AUTOINPUT=") + kIntoCarSelect},
                          [&] { WalkMenus(data, true); });
    ASSERT_TRUE(run.ran) << run.err;
    for (const std::string& f : run.failures)
        ADD_FAILURE() << f;
    std::vector<std::string> lines = TestEnv::PrintedLines(run.out, "LINE ");
    // The numbers file's path changes from run to run.
    for (std::string& l : lines)
        for (size_t at; (at = l.find(lock)) != std::string::npos;)
            l.replace(at, lock.size(), "LOCK");
    const auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("33 \"Test Racer\"")) << run.out;
    EXPECT_TRUE(has("34 \"Car 3 (test)\"")) << run.out;
    EXPECT_TRUE(has("content: progression 4: level 1 is track 57 (testland)")) << run.out;
    ExpectKept(lines, "testland_mod_menus.dump");
}

} // namespace
