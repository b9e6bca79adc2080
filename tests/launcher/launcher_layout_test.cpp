// The launcher's pages laid out on prepared records: every button's place,
// label, action, source and whether it can be pressed, per page and state;
// the focus moving between them; fitting and wrapping outside text.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher.h"
#include "mods.h"
#include "mods_writer.h"
#include "port_state.h"
#include "test_env.h"

namespace {

// Checks the button table that launcher::Layout builds from a launcher record, with no window
// open. A test prepares a record, sets the state it is about and runs Layout. It then compares the
// buttons, or lets Activate, Move and FirstFocus work on them. Layout has to run again after a
// change of state, since labels, enabled flags and hover are worked out there. g_port and the mods
// folder's environment variable are shared by the whole process, so the tests that change them put
// them back. The last tests need no record and check how long text is shortened and wrapped.
struct Want {
    float x, y;
    const char* label;
    int act;
    int source;
    bool enabled;
};

// The delete comes last because both calls before it still work on the record.
struct Freed {
    void operator()(Launcher* L) const
    {
        launcher::CloseSaves(*L);
        FreeSources(&L->src);
        delete L;
    }
};
using Record = std::unique_ptr<Launcher, Freed>;

// A record as Port_Launcher leaves it before its loop, without a window.
Record Prepared(std::initializer_list<int> copies, int play, int tab)
{
    Record L(new Launcher());
    // Each number is a release slot, used both for the key and for the place in the path array.
    // The path is duplicated because the joined string is gone at the end of the statement. No
    // test here creates these folders.
    for (int r : copies)
        L->src.path[r] = SDL_strdup(("/copies/" + std::string(kReleaseKeys[r])).c_str());
    L->src.play = play;
    L->tab = tab;
    return L;
}

void ExpectPage(Launcher& L, const std::vector<Want>& page)
{
    launcher::Layout(L);
    // Page buttons come first in the table and the tabs after them, so numFocus is both the page's
    // count and the index of the first tab. These two checks also keep the loop inside the table.
    // When one fails it ends this helper, not the test that called it.
    ASSERT_EQ(L.numFocus, int(page.size()));
    ASSERT_EQ(L.numButtons, int(page.size()) + PORT_LAUNCHER_TABS);
    for (size_t i = 0; i < page.size(); i++) {
        SCOPED_TRACE(page[i].label);
        const LauncherButton& b = L.buttons[i];
        EXPECT_EQ(b.r.x, page[i].x);
        EXPECT_EQ(b.r.y, page[i].y);
        // A label takes 8 per character plus 16 for the sides: "Play" is 4 * 8 + 16 = 48 wide. The
        // expected x values of buttons further along a row follow from this, so a changed label
        // moves its neighbours.
        EXPECT_EQ(b.r.w, 8.0f * float(strlen(page[i].label)) + 16);
        EXPECT_EQ(b.r.h, 18);
        EXPECT_STREQ(b.label, page[i].label);
        EXPECT_EQ(b.act, page[i].act);
        EXPECT_EQ(b.source, page[i].source);
        EXPECT_EQ(b.enabled != 0, page[i].enabled);
    }
}

// These two close every page compared here. Play ends at 24 + 48 = 72, and a gap of 8 puts Quit at
// 80.
const Want kPlay{24, 390, "Play", LA_PLAY, -1, true};
const Want kQuit{80, 390, "Quit", LA_QUIT, -1, true};

// Takes its button by value, so the shared constants keep their enabled state.
Want Off(Want w)
{
    w.enabled = false;
    return w;
}

TEST(LauncherLayout, TheTabBarFollowsThePageButtons)
{
    auto L = Prepared({}, -1, 0);
    launcher::Layout(*L);
    const char* names[] = {"Play", "Games", "Saves", "Convert", "Mods", "Settings"};
    // Each tab starts 4 after the end of the one before: "Play" is 48 wide, so "Games" is at 216 +
    // 48 + 4 = 268, and "Games" is 56 wide, so "Saves" is at 328.
    float x = 216;
    for (int t = 0; t < PORT_LAUNCHER_TABS; t++) {
        const LauncherButton& b = L->buttons[L->numFocus + t];
        EXPECT_STREQ(b.label, names[t]);
        EXPECT_EQ(b.r.x, x);
        EXPECT_EQ(b.r.y, 8);
        EXPECT_EQ(b.act, LA_TAB);
        EXPECT_EQ(b.source, t);
        EXPECT_TRUE(b.enabled);
        x += b.r.w + 4;
    }
    // The focus never rests on the tab bar.
    L->focus = 30;
    // This page has four buttons, so a focus of 30 is pulled back to 3, which is Quit.
    launcher::Layout(*L);
    EXPECT_EQ(L->focus, L->numFocus - 1);
}

TEST(LauncherLayout, PlayPage)
{
    {
        SCOPED_TRACE("no copies");
        auto L = Prepared({}, -1, 0);
        // For LA_TAB the source is the page to open, here 1 for Games, and not a release. Play is
        // off because no copy is chosen.
        ExpectPage(*L, {{24, 100, "Import a copy on the Games page", LA_TAB, 1, true},
                        {24, 146, "[ ] Start the game without this window", LA_SKIP, -1, true},
                        Off(kPlay),
                        kQuit});
    }
    {
        SCOPED_TRACE("three copies, the PC one chosen, start without the window");
        auto L = Prepared({0, 1, 2, 3}, 1, 0);
        L->src.skip = 1;
        // Four slots are filled, but slot 3, the prototype, gets no row on this page. The others
        // are 34 apart, and the third row pushes the checkbox from 146 down to 180.
        ExpectPage(*L, {{24, 66, "Play this", LA_CHOOSE, 0, true},
                        {24, 100, "Playing this", LA_CHOOSE, 1, true},
                        {24, 134, "Play this", LA_CHOOSE, 2, true},
                        {24, 180, "[x] Start the game without this window", LA_SKIP, -1, true},
                        kPlay,
                        kQuit});
    }
    {
        SCOPED_TRACE("the mixed game chosen and usable");
        auto L = Prepared({0, 2}, 0, 0);
        // With the mix chosen, release 0 reads "Play this" although play is still 0. The mixed
        // game's row follows the copies and has no release, hence source -1.
        L->src.mix = 1;
        L->mixOk = 1;
        L->mix.releases = 2;
        ExpectPage(*L, {{24, 66, "Play this", LA_CHOOSE, 0, true},
                        {24, 100, "Play this", LA_CHOOSE, 2, true},
                        {24, 134, "Playing this", LA_CHOOSE_MIX, -1, true},
                        {24, 180, "[ ] Start the game without this window", LA_SKIP, -1, true},
                        kPlay,
                        kQuit});
    }
    {
        SCOPED_TRACE("busy: a file dialog is open");
        auto L = Prepared({1}, 1, 0);
        // An open dialog turns off choosing, Play and even Quit, while the checkbox can still be
        // pressed.
        L->dialogOpen = 1;
        ExpectPage(*L, {{24, 66, "Playing this", LA_CHOOSE, 1, false},
                        {24, 146, "[ ] Start the game without this window", LA_SKIP, -1, true},
                        Off(kPlay),
                        Off(kQuit)});
    }
}

TEST(LauncherLayout, GamesPage)
{
    {
        SCOPED_TRACE("the PC copy only");
        auto L = Prepared({1}, 1, 1);
        // Rows are 58 apart, and a filled slot gets a third button. "Import folder..." is 144
        // wide, so the next button is at 24 + 144 + 8 = 176; that one is 176 wide, which puts
        // "Remove" at 360.
        ExpectPage(*L, {{24, 70, "Import folder...", LA_FOLDER, 0, true},
                        {176, 70, "Import disc image...", LA_IMAGE, 0, true},
                        {24, 128, "Change folder...", LA_FOLDER, 1, true},
                        {176, 128, "Import disc image...", LA_IMAGE, 1, true},
                        {360, 128, "Remove", LA_REMOVE, 1, true},
                        {24, 186, "Import folder...", LA_FOLDER, 2, true},
                        {176, 186, "Import disc image...", LA_IMAGE, 2, true},
                        {24, 244, "Import folder...", LA_FOLDER, 3, true},
                        {176, 244, "Import disc image...", LA_IMAGE, 3, true},
                        kPlay,
                        kQuit});
    }
    {
        SCOPED_TRACE("the prototype imported, its cars mode, while a disc import runs");
        auto L = Prepared({3}, -1, 1);
        L->src.proto = 1;
        L->importer = reinterpret_cast<SDL_Thread*>(1); // only looked at, never waited for
        launcher::Layout(*L);
        // Cleared as soon as Layout has looked at it, so that nothing later, the record's deleter
        // included, meets a pointer that is no thread.
        L->importer = nullptr;
        const std::vector<Want> modes = {{24, 272, "( ) Off", LA_PROTO, 0, false},
                                         {102, 272, "(*) Beta cars", LA_PROTO, 1, false},
                                         {228, 272, "( ) Beta added", LA_PROTO, 2, false},
                                         {362, 272, "( ) Beta replaces", LA_PROTO, 3, false}};
        // Three empty rows of two buttons and the prototype's row of three make 9, then come four
        // modes, Play and Quit. The prototype's row therefore starts at index 6 and the modes at
        // 9.
        ASSERT_EQ(L->numFocus, 9 + 4 + 2);
        for (size_t i = 0; i < modes.size(); i++) {
            const LauncherButton& b = L->buttons[9 + i];
            EXPECT_EQ(b.r.x, modes[i].x) << modes[i].label;
            EXPECT_EQ(b.r.y, modes[i].y);
            EXPECT_STREQ(b.label, modes[i].label);
            EXPECT_EQ(b.source, modes[i].source);
            EXPECT_FALSE(b.enabled);
        }
        EXPECT_STREQ(L->buttons[6].label, "Change folder...");
        EXPECT_STREQ(L->buttons[8].label, "Remove");
    }
}

TEST(LauncherLayout, SavesConvertAndSettingsPages)
{
    {
        SCOPED_TRACE("saves");
        auto L = Prepared({}, -1, 2);
        ExpectPage(*L, {{24, 66, "Import saves...", LA_SAVES, -1, true}, Off(kPlay), kQuit});
    }
    {
        SCOPED_TRACE("convert: a GameCube image, a converted PC copy, no mixed game");
        auto L = Prepared({0, 1}, 1, 3);
        // State 3 leaves a disabled convert button; state 1 changes the label to "Convert again"
        // and adds "Delete cache".
        L->convState[0] = 3;
        L->convState[1] = 1;
        ExpectPage(*L, {{24, 98, "Convert to .qdl", LA_CONVERT, 0, false},
                        {24, 150, "Convert again", LA_CONVERT, 1, true},
                        {152, 150, "Delete cache", LA_DELETE_CACHE, 1, true},
                        {24, 300, "Build", LA_BUILD, 4, false},
                        {408, 300, "Menus: Yellow (GameCube)", LA_MENUS, -1, true},
                        kPlay,
                        kQuit});
    }
    {
        SCOPED_TRACE("convert: no copy, a converter running, a built mixed game");
        auto L = Prepared({}, -1, 3);
        L->converter = reinterpret_cast<SDL_Process*>(1); // only looked at
        L->mixOk = 1;
        L->mix.releases = 2;
        L->mixState = 1;
        L->mixHave = 1;
        L->src.ifacePS2 = 1;
        // A running converter turns off building, deleting and the menus choice, but unlike a file
        // dialog it leaves Quit on. "Cancel" and the menus button are placed from the right: 552 +
        // 64 and 448 + 168 both end at 616.
        ExpectPage(*L, {{24, 98, "Import a copy on the Games page", LA_TAB, 1, true},
                        {552, 254, "Cancel", LA_CANCEL_CONVERT, -1, true},
                        {24, 300, "Build again", LA_BUILD, 4, false},
                        {136, 300, "Delete", LA_DELETE_MIX, -1, false},
                        {448, 300, "Menus: Silver (PS2)", LA_MENUS, -1, false},
                        Off(kPlay),
                        kQuit});
        L->converter = nullptr;
    }
    {
        SCOPED_TRACE("settings");
        auto L = Prepared({}, -1, 5);
        const int drawDist = g_port.drawDist, fullscreen = g_port.fullscreen;
        g_port.drawDist = 2;
        g_port.fullscreen = 1;
        launcher::Layout(*L);
        // Put back before the first check, because a failed ASSERT leaves the test at once and
        // later tests would see the changed settings.
        g_port.drawDist = drawDist;
        g_port.fullscreen = fullscreen;
        ASSERT_EQ(L->numFocus, 10);
        EXPECT_STREQ(L->buttons[0].label, "Fullscreen");
        EXPECT_STREQ(L->buttons[6].label, "Everything");
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(L->buttons[i].r.x, 200);
            EXPECT_EQ(L->buttons[i].r.y, 64 + 34 * i);
            EXPECT_EQ(L->buttons[i].act, LA_SETTING);
            EXPECT_EQ(L->buttons[i].source, i);
        }
    }
}

TEST(LauncherLayout, SevenModsShowSix)
{
    const std::string dir = TestEnv::MakeTempDir("zolt-launcher-mods");
    for (int i = 0; i < 7; i++) {
        ModsWriter::Mod m;
        m.id = "uid://mod" + std::to_string(i);
        m.name = "Mod " + std::to_string(i);
        ASSERT_TRUE(ModsWriter::WriteFolder(dir + "/mod" + std::to_string(i), ModsWriter::Files(m)));
    }
    setenv("ZOLT_MODS_DIR", dir.c_str(), 1);
    auto L = Prepared({}, -1, 4);
    launcher::Layout(*L);
    ASSERT_EQ(Port_ModsCount(), 7);
    // Six rows of three buttons, the install button, Play and Quit: 21. The seventh mod is counted
    // but has no row.
    ASSERT_EQ(L->numFocus, 6 * 3 + 1 + 2);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        const LauncherButton* row = &L->buttons[3 * i];
        EXPECT_EQ(row[0].r.x, 448);
        EXPECT_EQ(row[0].r.y, 82 + 34 * i);
        EXPECT_STREQ(row[0].label, "[x]");
        EXPECT_EQ(row[0].act, LA_MOD_TOGGLE);
        EXPECT_EQ(row[1].r.x, 448 + 40 + 8);
        EXPECT_EQ(row[1].enabled != 0, i > 0);
        EXPECT_EQ(row[2].r.x, 448 + 40 + 8 + 32 + 8);
        EXPECT_STREQ(row[2].label, "Remove");
        EXPECT_EQ(row[2].source, i);
    }
    EXPECT_STREQ(L->buttons[18].label, "Install a mod...");
    // The install button follows the six rows at index 18, and 82 + 6 * 34 + 4 gives 290.
    EXPECT_EQ(L->buttons[18].r.y, 290);

    // "Remove" arms its row only; another row's "Sure?" would arm that one instead.
    ASSERT_EQ(launcher::Activate(*L, 3 * 2 + 2), 0);
    // Activate changes the record, and the new label appears once Layout has built the table
    // again. Index 3 * 2 + 2 = 8 is the third button of row 2.
    launcher::Layout(*L);
    EXPECT_STREQ(L->buttons[3 * 2 + 2].label, "Sure?");
    EXPECT_STREQ(L->status, "Press Sure? to delete Mod 2's folder.");
    ASSERT_EQ(launcher::Activate(*L, 3 * 4 + 2), 0);
    launcher::Layout(*L);
    EXPECT_STREQ(L->buttons[3 * 2 + 2].label, "Remove");
    EXPECT_STREQ(L->buttons[3 * 4 + 2].label, "Sure?");
    EXPECT_EQ(Port_ModsCount(), 7);
    // The second press on the same armed row deletes the mod; the presses before it left all seven
    // in place.
    ASSERT_EQ(launcher::Activate(*L, 3 * 4 + 2), 0);
    EXPECT_STREQ(L->status, "Mod 4 removed.");
    EXPECT_EQ(Port_ModsCount(), 6);
    // The variable has to go before the scan, or the scan would read the temporary folder again
    // and leave its mods to later tests.
    unsetenv("ZOLT_MODS_DIR");
    Port_ModsScan();
}

TEST(LauncherLayout, HoverIsTheLastEnabledButtonUnderThePointer)
{
    auto L = Prepared({1}, 1, 0);
    struct Case {
        float x, y;
        int hover;
    };
    // The PC row "Playing this" is 112 wide at (24, 66); edges count.
    const Case kCases[] = {{24, 66, 0}, {136, 84, 0}, {137, 84, -1}, {-1, -1, -1}, {30, 395, 2}, {220, 10, 4}};
    // The row spans 24 to 136 and 66 to 84, so (136, 84) still hits and 137 misses. Index 4 is the
    // first tab: hover reaches the tab bar, which focus does not.
    for (const Case& c : kCases) {
        L->pointer[0] = c.x;
        L->pointer[1] = c.y;
        launcher::Layout(*L);
        EXPECT_EQ(L->hover, c.hover) << c.x << "," << c.y;
    }
    L->dialogOpen = 1; // every button under the pointer disabled
    L->pointer[0] = 30;
    L->pointer[1] = 70;
    launcher::Layout(*L);
    EXPECT_EQ(L->hover, -1);
}

TEST(LauncherFocus, MoveAndFirstFocus)
{
    // Games page with the PC copy: rows of two or three buttons.
    auto L = Prepared({1}, 1, 1);
    launcher::Layout(*L);
    struct Case {
        int from, dx, dy, to;
    };
    // Indexes run row by row: 0 and 1, then 2 to 4 for the PC copy, 5 and 6, 7 and 8, then Play at
    // 9 and Quit at 10. The targets fit the buttons' middles, not their left edges: button 0 and
    // Play both start at 24, but their middles are at 96 and 48, so Play counts as further left.
    const Case kCases[] = {
        {0, 1, 0, 1},  // right along the row
        {1, 1, 0, 4},  // nothing further right in row 0: row 1's "Remove" is
        {0, 0, 1, 2},  // down to the next row's first
        {2, 0, -1, 0}, // and back
        {0, -1, 0, 9}, // Play, far below, is the only button further left
        {7, 0, 1, 10}, // from the last row down: Quit lies nearer straight below than Play
        {9, 1, 0, 10}, // Play to Quit
    };
    for (const Case& c : kCases) {
        L->focus = c.from;
        launcher::Move(*L, c.dx, c.dy);
        EXPECT_EQ(L->focus, c.to) << c.from << " " << c.dx << "," << c.dy;
    }

    launcher::FirstFocus(*L);
    EXPECT_EQ(L->focus, 0);
    L->dialogOpen = 1; // every page button disabled, Play and Quit too
    // FirstFocus goes by the enabled flags, so they have to be rebuilt first. With nothing enabled
    // it falls back to Quit, although Quit is disabled too.
    launcher::Layout(*L);
    launcher::FirstFocus(*L);
    EXPECT_EQ(L->focus, launcher::ButtonFor(*L, LA_QUIT));

    auto empty = Prepared({}, -1, 2);
    empty->dialogOpen = 1;
    launcher::Layout(*empty);
    launcher::FirstFocus(*empty);
    EXPECT_EQ(empty->focus, 2); // Quit
    // An action without a button gives 0, which is also the index of a real button, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(launcher::ButtonFor(*empty, LA_IMPORT), 0);
}

TEST(LauncherText, FitKeepsTheEndAndItsBuffer)
{
    struct Case {
        const char* text;
        int chars;
        size_t size;
        const char* want;
    };
    // The width counts the dots: 10 leaves room for "..." and the last 7 characters. A buffer of 6
    // then cuts that result from the right to 5 characters and the terminator. A width of 2 has no
    // room for the dots, and the text stays whole.
    const Case kCases[] = {
        {"/short", 10, 64, "/short"},
        {"/exactly10", 10, 64, "/exactly10"},
        {"/a/long/path/name", 10, 64, "...th/name"},
        {"/a/long/path/name", 10, 6, "...th"},
        {"abcdef", 2, 64, "abcdef"},
    };
    for (const Case& c : kCases) {
        char out[64];
        launcher::Fit(out, c.size, c.text, c.chars);
        EXPECT_STREQ(out, c.want) << c.text << " " << c.chars;
    }
}

TEST(LauncherText, WrapBreaksAtBlanksAndAlwaysMovesOn)
{
    struct Line {
        std::string text;
        int indent;
        float y;
    };
    // The callback captures nothing, so the vector reaches it through the user pointer. Lines
    // start at y 100 and are 11 apart, and the result is the y below the last one.
    auto wrap = [](const char* text, int chars, int hang, float bottom, std::vector<Line>* lines) {
        return launcher::WrapLines(
            100, bottom, chars, hang, text,
            [](void* user, const char* t, int indent, float y) {
                static_cast<std::vector<Line>*>(user)->push_back({t, indent, y});
            },
            lines);
    };
    std::vector<Line> lines;
    // The hang narrows every line after the first to 9 - 2 = 7 characters, so "three four" does
    // not fit on one line.
    EXPECT_EQ(wrap("one two three four", 9, 2, 200, &lines), 100 + 3 * 11);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "one two");
    EXPECT_EQ(lines[0].indent, 0);
    EXPECT_EQ(lines[1].text, "three");
    EXPECT_EQ(lines[1].indent, 2);
    EXPECT_EQ(lines[2].text, "four");
    EXPECT_EQ(lines[2].y, 122);

    lines.clear();
    wrap("abcdefghij", 4, 0, 200, &lines); // no blank: hard breaks
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].text, "ij");

    lines.clear();
    // A hang as wide as the line still moves on one character at a time.
    wrap("abcdef", 4, 8, 200, &lines);
    // The first line takes "abcd"; the hang leaves no width for the rest, so "e" and "f" each get
    // a line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "e");

    lines.clear();
    // The lines would start at 100, 111 and 122, and the third lies below the bottom of 119.
    wrap("one two three four", 9, 2, 119, &lines); // room for two lines
    EXPECT_EQ(lines.size(), 2u);

    lines.clear();
    const std::string longName(5000, 'x');
    // The width of 100000 exceeds the 5000 characters, so it cannot be what ends the first line.
    wrap(longName.c_str(), 100000, 0, 200, &lines); // the line is cut by the buffer
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines[0].text.size(), 256u);
}

} // namespace
