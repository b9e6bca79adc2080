// The online menus built from the Multi-Player screen: their rows and lines,
// text cut into lines, the refresh of an open screen, and where go-to events
// into them lead as online play answers (scripted through the fake transport).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "log_capture.h"
#include "menu_fixture.h"
#include "port_hud.h"

namespace {

using PortMenu::OnlineScreen;

// Shared helpers for the tests below. Line reads what a screen now says, Choose runs a row's go-to
// event as the game would, and Players puts the session into the state which that event then asks
// about.
class OnlineMenus : public OnlineScreens {
protected:
    static std::string Line(const OnlineScreen* o, u32 j) { return TextOf(o->objs[o->lineObject[j]]); }
    // Where choosing the row leads: the header to open, or null to stay.
    static InterfaceHeader* Choose(const InterfaceHeader* h, const char* row)
    {
        // This is more than a lookup: Port_MenuEventTarget carries out what the row asks, such as
        // starting to host, before it answers. The row's target goes in as a handle, and the
        // answer comes back as one to be resolved.
        return Port_Resolve<InterfaceHeader>(Port_MenuEventTarget(Port_PtrToHandle(RowGoesTo(h, row))));
    }
    // A host whose lobby holds `players` ports, all with the same mods.
    static void Players(u32 players)
    {
        StandIn_SetOnline(1);
        // One bit for each port from bit 0 up: 4 players give 0b1111 and 5 give 0b11111. The three
        // masks must agree, since this stands for a lobby where everyone present is also verified.
        // The cast to u8 leaves room for eight ports.
        PortOnline::S().present = PortOnline::S().verified = PortOnline::S().lobby = u8((1u << players) - 1);
    }
};

TEST_F(OnlineMenus, ScreensRowsAndLines)
{
    InterfaceHeader* main = menus_.H(menus_.main);
    InterfaceHeader* chooser = RowGoesTo(main, "Multi-Player");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(RowGoesTo(chooser, "Online"), &Screen(ONLINE_SCREEN_ONLINE)->h);
    EXPECT_EQ(Find(chooser, "Multi-Player"), 0) << "the title";

    struct Case {
        PortOnlineScreen screen;
        u32 numText;
        std::vector<const char*> rows;
    };
    // numText counts the text lines that come before the rows, so the tunnel lobby has 5 + 3 = 8
    // lines in all and the waiting screen has a single text line and nothing to choose.
    const Case cases[] = {
        {ONLINE_SCREEN_ONLINE, 2, {"Tunnel Host", "LAN Host", "Connect"}},
        {ONLINE_SCREEN_LOBBY_HOST, 3, {"Start Game", "Leave"}},
        {ONLINE_SCREEN_LOBBY_CLIENT, 2, {"Leave"}},
        {ONLINE_SCREEN_LOBBY_TUNNEL, 5, {"Copy Invite", "Start Game", "Leave"}},
        {ONLINE_SCREEN_MODE, 1, {"Drag Race", "Battle"}}, // no Joyride behind One Player
        {ONLINE_SCREEN_WAITING, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const OnlineScreen* o = Screen(c.screen);
        // Fatal on a mismatch, because the loop below indexes lineObject by this count.
        ASSERT_EQ(o->numLines, c.numText + c.rows.size());
        for (u32 r = 0; r < c.rows.size(); r++) {
            const IfaceObjectDef& d = o->objs[o->lineObject[c.numText + r]];
            EXPECT_STREQ(TextOf(d), c.rows[r]);
            const IfaceRecord* rec = d.record.get();
            ASSERT_NE(rec, nullptr);
            EXPECT_EQ(u32(rec->id), r + 1);
        }
        EXPECT_EQ(o->objs[o->lineObject[0]].record.v, 0u) << "a text line cannot be chosen";
        Open(const_cast<InterfaceHeader*>(&o->h));
    }
    // Eight lines sit closer together.
    const OnlineScreen* tunnel = Screen(ONLINE_SCREEN_LOBBY_TUNNEL);
    EXPECT_FLOAT_EQ(Y(&tunnel->h, "Leave"), 185 + 20 * 7);
    EXPECT_FLOAT_EQ(Y(&Screen(ONLINE_SCREEN_LOBBY_CLIENT)->h, "Leave"), 195 + 23 * 2);
    EXPECT_EQ(FirstDef(RecOf(&tunnel->h, "Leave"))->type, kBack);

    EXPECT_EQ(Line(Screen(ONLINE_SCREEN_WAITING), 0), "Waiting...");
    EXPECT_EQ(Port_MenuOnlineScreen(ONLINE_SCREEN_MAIN), main);
    EXPECT_EQ(Port_MenuOnlineScreen(ONLINE_SCREEN_CAR_SELECT), PortMenu::s_carSelectSolo);
    // Values outside the known screens, above and below, must give null instead of reading past a
    // table.
    EXPECT_EQ(Port_MenuOnlineScreen(PortOnlineScreen(10)), nullptr);
    EXPECT_EQ(Port_MenuOnlineScreen(PortOnlineScreen(-1)), nullptr);
}

TEST_F(OnlineMenus, TextIsCutIntoLines)
{
    struct Case {
        const char* name;
        u32 first, count;
        const char* text;
        const char* lines[5]; // the tunnel lobby's text lines, each "x" before
    };
    // A line holds 15 characters. Longer text is cut after the last break character among those
    // 15, which stays on the upper line, or at 15 when there is none. A break in the very first
    // place does not count, as it would leave one character alone; in the second place it does,
    // giving "a:".
    const Case cases[] = {
        {"hyphen, twelve after", 0, 3, "abcde-fghijklmnopq", {"abcde-", "fghijklmnopq", "", "x", "x"}},
        {"20 characters, no break", 0, 2, "abcdefghijklmnopqrst", {"abcdefghijklmno", "pqrst", "x", "x", "x"}},
        {"':' first", 0, 2, ":bcdefghijklmnopqrs", {":bcdefghijklmno", "pqrs", "x", "x", "x"}},
        {"':' second", 0, 2, "a:cdefghijklmnopqr", {"a:", "cdefghijklmnopq", "x", "x", "x"}},
        {"last break wins", 0, 2, "ab.cd/ef gh:ijklmn", {"ab.cd/ef gh:", "ijklmn", "x", "x", "x"}},
        {"exactly 15", 1, 2, "abcdefghijklmno", {"x", "abcdefghijklmno", "", "x", "x"}},
        {"empty", 0, 5, "", {"", "", "", "", ""}},
        {"past the text lines", 4, 3, "Drag Race: 4 players at most", {"x", "x", "x", "x", "Drag Race: 4 "}},
        {"first at the top of the range", 0xFFFFFFFFu, 2, "abc", {"x", "x", "x", "x", "x"}},
    };
    OnlineScreen* o = Screen(ONLINE_SCREEN_LOBBY_TUNNEL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every text line starts as "x", so a line that the call leaves alone can be told from one
        // it empties.
        for (u32 j = 0; j < 5; j++)
            Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_TUNNEL, j, "x");
        Port_MenuOnlineSetLines(ONLINE_SCREEN_LOBBY_TUNNEL, c.first, c.count, c.text);
        for (u32 j = 0; j < 5; j++)
            EXPECT_EQ(Line(o, j), c.lines[j]) << "line " << j;
        EXPECT_EQ(Line(o, 5), "Copy Invite") << "rows keep their names";
    }
    // Only the screens online play writes; a line past the text is ignored.
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_TUNNEL, 5, "Hijacked");
    EXPECT_EQ(Line(o, 5), "Copy Invite");
    // Neither this screen nor the main menu takes text from online play. No expectation follows
    // these two calls: they have to return without doing harm.
    Port_MenuOnlineSetLine(ONLINE_SCREEN_CAR_SELECT, 0, "nothing");
    Port_MenuOnlineSetLines(ONLINE_SCREEN_MAIN, 0, 2, "nothing");
    // Null text counts as empty text.
    Port_MenuOnlineSetLine(ONLINE_SCREEN_MODE, 0, nullptr);
    EXPECT_EQ(Line(Screen(ONLINE_SCREEN_MODE), 0), "");
}

TEST_F(OnlineMenus, AnOpenScreenChangesOnlyWhenItsTextDoes)
{
    OnlineScreen* o = Screen(ONLINE_SCREEN_LOBBY_HOST);
    const s32 slot = Show(&o->h);
    ASSERT_GE(slot, 0);
    u32 n = 0;
    InterfaceObject* objs = InterfaceManager_Objects(&g_interface[slot], &n);
    InterfaceObject* shown = nullptr;
    // The live object is found by the handle of the definition it was made from, here the host
    // lobby's second text line. The tests then watch this object and not the definition.
    for (u32 i = 0; i < n; i++)
        if (objs[i].def.v == Port_PtrToHandle(&o->objs[o->lineObject[1]]))
            shown = &objs[i];
    ASSERT_NE(shown, nullptr);
    auto text = [&] { return std::string(shown->string ? shown->string.get() : "(none)"); };

    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, "10.0.0.7:50123");
    EXPECT_EQ(text(), "10.0.0.7:50123");
    shown->string.v = 0; // a refresh would show the text again
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, "10.0.0.7:50123");
    EXPECT_EQ(text(), "(none)") << "the same text does not refresh";

    // Past 63 characters only the first 63 count.
    const std::string longer(63, 'a');
    // The "b" is the 64th character and is cut off. The later text ending in "c" is cut to the
    // same 63 letters, so it compares equal to what is stored and causes no refresh.
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, (longer + "b").c_str());
    EXPECT_EQ(text(), longer);
    shown->string = {};
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, (longer + "c").c_str());
    EXPECT_EQ(text(), "(none)");
    // The text must never be used as a format string: its marks would then ask for arguments that
    // nobody passed.
    Port_MenuOnlineSetLine(ONLINE_SCREEN_LOBBY_HOST, 1, "%s%s%n");
    EXPECT_EQ(text(), "%s%s%n") << "peer text is shown as it is";
}

TEST_F(OnlineMenus, GoToEventsAskOnlinePlay)
{
    OnlineScreen* online = Screen(ONLINE_SCREEN_ONLINE);
    OnlineScreen* mode = Screen(ONLINE_SCREEN_MODE);
    InterfaceHeader* host = &Screen(ONLINE_SCREEN_LOBBY_HOST)->h;
    InterfaceHeader* tunnel = &Screen(ONLINE_SCREEN_LOBBY_TUNNEL)->h;
    struct Case {
        const char* name;
        std::function<InterfaceHeader*()> screen;
        const char* row;
        std::function<void()> session; // null: offline
        std::function<InterfaceHeader*()> expected; // null: stay
    };
    auto none = [] { return static_cast<InterfaceHeader*>(nullptr); };
    // Wraps a header in a function, so that plain headers fit the same table as the values that
    // are read when their case runs, such as s_olDrag.
    auto on = [](InterfaceHeader* h) { return [h] { return h; }; };
    auto players = [](u32 n) { return [n] { Players(n); }; };
    auto drag = [] { return PortMenu::s_olDrag; };
    // Start Game stays with one player and leads on with two. Drag Race accepts four and refuses
    // five, Battle accepts five, and offline Drag Race has no such limit.
    const Case cases[] = {
        {"LAN host fails", on(&online->h), "LAN Host", [] { OnlineFake::SetHostResult(NET_ERR_BIND); }, none},
        {"LAN host", on(&online->h), "LAN Host", [] { OnlineFake::SetHostResult(NET_OK); }, on(host)},
        {"copy invite without one", on(tunnel), "Copy Invite", nullptr, none},
        {"start game alone", on(host), "Start Game", players(1), none},
        {"start game with two", on(host), "Start Game", players(2), on(&mode->h)},
        {"drag race refused", on(&mode->h), "Drag Race", players(5), none},
        {"drag race allowed", on(&mode->h), "Drag Race", players(4), drag},
        {"drag race offline", on(&mode->h), "Drag Race", nullptr, drag},
        {"battle", on(&mode->h), "Battle", players(5), [] { return PortMenu::s_battleOptions; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no session and offline. Otherwise a lobby hosted by one case would
        // still be there for the next, and the cases without a session function would not be
        // offline.
        Port_OnlineEnd();
        StandIn_SetOnline(0);
        if (c.session)
            c.session();
        if (std::string(c.name) == "start game with two")
            Port_MenuOnlineSetLine(ONLINE_SCREEN_MODE, 0, "Drag Race: 4 players at most");
        EXPECT_EQ(Choose(c.screen(), c.row), c.expected());
    }
    EXPECT_EQ(Line(mode, 0), "Drag Race: 4 players at most") << "the refusal says why";
    StandIn_SetOnline(0);

    // Tunnel hosting that fails shows why instead of the lobby, and logs it.
    TestEnv::LogCapture log;
    InterfaceHeader* to = Choose(&online->h, "Tunnel Host");
    EXPECT_EQ(log.Count("menu: Tunnel Host: online play did not start hosting, so its information screen opens"), 1);
    ASSERT_NE(to, nullptr);
    ASSERT_NE(to, tunnel);
    EXPECT_GE(Find(to, "Tunnel Host"), 0);
    // The cast relies on the header being the first thing in an OnlineScreen.
    const OnlineScreen* info = reinterpret_cast<const OnlineScreen*>(to);
    EXPECT_EQ(Line(info, 0) + "|" + Line(info, 1) + "|" + Line(info, 2), "Install|cloudflared|to host");
    EXPECT_EQ(FirstDef(RecOf(to, "Back"))->type, kBack);

    // The two-player car select: the host's set-up first, then the one-player car select.
    struct Setup {
        u32 players; // 0: offline
        s32 progression;
        InterfaceHeader* expected;
    };
    // Two players in progression 7 get the one-player car select in place of the two-player one,
    // five in progression 5 stay where they are, and offline the target passes through unchanged.
    const Setup setups[] = {{2, 7, PortMenu::s_carSelectSolo}, {5, 5, nullptr}, {0, 5, PortMenu::s_carSelect}};
    for (const Setup& c : setups) {
        SCOPED_TRACE(testing::Message() << "players " << c.players << " progression " << c.progression);
        StandIn_SetOnline(0);
        if (c.players)
            Players(c.players);
        StateProgressionManager_SetProgressionID(c.progression, 0);
        EXPECT_EQ(Port_Resolve<InterfaceHeader>(Port_MenuEventTarget(Port_PtrToHandle(PortMenu::s_carSelect))),
                  c.expected);
    }
    StandIn_SetOnline(0);
}

TEST_F(OnlineMenus, ConnectTakesTypedAddress)
{
    // The Connect screen is reached through its row and then read as an OnlineScreen, whose header
    // comes first.
    OnlineScreen* connect = reinterpret_cast<OnlineScreen*>(RowGoesTo(&Screen(ONLINE_SCREEN_ONLINE)->h, "Connect"));
    ASSERT_NE(connect, nullptr);
    InterfaceHeader* client = &Screen(ONLINE_SCREEN_LOBBY_CLIENT)->h;
    Port_MenuOnlineUpdate();
    EXPECT_EQ(Line(connect, 0), "") << "not shown: not updated";

    ASSERT_GE(Show(&connect->h), 0);
    // Whatever online.cfg held, typing starts from an empty address.
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.key = SDLK_BACKSPACE;
    // Backspace on an address that is already empty must leave it empty, so sending too many does
    // no harm.
    for (int i = 0; i < 64; i++)
        Port_TextHandleEvent(&key);
    Port_MenuOnlineUpdate();
    // The prompt is cut by the same rule as other text: "Type or paste " is 14 characters with its
    // space, and the break there wins over cutting inside "an".
    EXPECT_EQ(Line(connect, 0) + "|" + Line(connect, 1) + "|" + Line(connect, 2), "Type or paste |an address|");
    EXPECT_EQ(Choose(&connect->h, "Connect"), nullptr) << "no address: stay";
    EXPECT_EQ(Choose(&connect->h, "Paste Address"), nullptr) << "pasting never leaves";

    SDL_Event typed{};
    typed.type = SDL_EVENT_TEXT_INPUT;
    // The space is left out of the address but the "x" after it is kept, giving
    // "race.example.org:4400x". Its first 15 characters end inside "org", so the first line ends
    // at the dot before it.
    typed.text.text = "race.example.org:4400 x";
    Port_TextHandleEvent(&typed);
    Port_MenuOnlineUpdate();
    EXPECT_EQ(Line(connect, 0) + "|" + Line(connect, 1) + "|" + Line(connect, 2), "race.example.|org:4400x|");
    // Eight bytes hold seven characters and the terminator, so the copy is cut to "race.ex".
    char out[8];
    Port_MenuOnlineAddress(out, sizeof out);
    EXPECT_STREQ(out, "race.ex");
    Port_MenuOnlineAddress(out, 0); // writes nothing
    EXPECT_EQ(Choose(&connect->h, "Connect"), client);
    // Ends the join just started, so that the next Connect is a new attempt and meets the scripted
    // error.
    Port_OnlineEnd();
    OnlineFake::SetConnectResult(NET_ERR_ADDRESS);
    EXPECT_EQ(Choose(&connect->h, "Connect"), nullptr) << "a failed join stays";

    // Its release ends typing into the address.
    InterfaceManager_ReleaseInterface(open_.back());
    open_.pop_back();
    // The same typed event is sent again: the address must neither grow nor be cleared by the
    // release.
    Port_TextHandleEvent(&typed);
    char after[64];
    Port_MenuOnlineAddress(after, sizeof after);
    EXPECT_STREQ(after, "race.example.org:4400x");
}

TEST_F(OnlineMenus, AddressFromTheEnvironmentIsFiltered)
{
    // The switch is read once per run.
    const TestEnv::FreshRun run = TestEnv::RunFresh("env", {"ZOLT_ONLINE_ADDRESS=race.example:4400 \"x\""}, [&] {
        OnlineScreen* connect = reinterpret_cast<OnlineScreen*>(RowGoesTo(&Screen(ONLINE_SCREEN_ONLINE)->h, "Connect"));
        ASSERT_GE(Show(&connect->h), 0);
        Port_MenuOnlineUpdate();
        // The value ends at its first space, so the quoted part is gone altogether, unlike typed
        // text, which loses just the space. The 17 characters left are cut after the colon.
        EXPECT_EQ(Line(connect, 0) + "|" + Line(connect, 1) + "|" + Line(connect, 2), "race.example:|4400|");
        char out[64];
        Port_MenuOnlineAddress(out, sizeof out);
        EXPECT_STREQ(out, "race.example:4400");
    });
    // Without this the test would pass even if the body had never been run.
    EXPECT_TRUE(run.ran);
}

} // namespace
