// The online session in one process: hosting and joining from the menus, the
// lobby lines and the mods check, the level's set-up, the car choice and the
// start, the game messages each side takes, and the round summary's paging.
// A fake transport carries the events the heartbeat polls and records what
// the session sends; clients are played by the test.
#include <gtest/gtest.h>

#include <cstring>

#include "game_messages.h"
#include "game_settings.h"
#include "log_capture.h"
#include "menu_fixture.h"
#include "port_state.h"

namespace {

using PortMenu::OnlineScreen;
using namespace PortOnline;
namespace Fake = OnlineFake;

// First value of a HELLO, used to pick the host's greetings out of the sent messages. The tests
// pass the other types as plain numbers: 2 is BACK TO LOBBY, 3 CHOICE, 4 START, 10 BACK IN LOBBY
// and 11 CONTINUE.
constexpr u8 kHello = 16;

// Each test queues events or messages on the fake transport, runs Beat() so the session takes
// them, then checks the session, the screen lines, the log and what was sent. Numbering matters
// throughout: peer p plays as port p + 1, and port n is bit n - 1 of a port mask. The host is peer
// 0 and port 1, so ports 1 to 3 together are 0x07.
class OnlineSession : public OnlineScreens {
protected:
    void SetUp() override
    {
        OnlineScreens::SetUp();
        // Progression 7 is the one the set-up tests name in their messages, so a SETUP for 7
        // matches what this side has.
        StateProgressionManager_SetProgressionID(7, 0);
        // The menus run in the title state, where a lost session says why on the online screen.
        ASSERT_NE(g_pStateManager, nullptr);
        // Kept so that TearDown can put it back; the state manager is a global that outlives the
        // test.
        wasState_ = g_pStateManager->current;
        g_pStateManager->current = STATE_TITLE_SCREEN;
    }
    void TearDown() override
    {
        g_pStateManager->current = wasState_;
        OnlineScreens::TearDown();
    }

    // Reads a screen's line through lineObject, which maps the line number to the object holding
    // its text, so the tests don't depend on object order.
    static std::string Line(PortOnlineScreen n, u32 j)
    {
        const OnlineScreen* o = Screen(n);
        return TextOf(o->objs[o->lineObject[j]]);
    }
    // Hides the base Show so that a test can name a screen by its enum. The result is the
    // interface slot, which Heading() takes and which a test that loops must release itself.
    s32 Show(PortOnlineScreen n) { return OnlineScreens::Show(Port_MenuOnlineScreen(n)); }
    static bool Heading(s32 slot, PortOnlineScreen n)
    {
        // Compares handles, since the slot's next screen is stored as one. It is true as soon as
        // the move is asked for; the screen need not have changed yet.
        return g_interface[slot].next.v == Port_PtrToHandle(Port_MenuOnlineScreen(n));
    }
    static void Beat() { Port_OnlineHeartbeat(); }

    // A host with clients on the given peers, each having sent a HELLO like the host's.
    void HostWith(std::initializer_list<u8> peers)
    {
        // One Beat() takes all the joins and HELLOs together, so every listed peer ends up
        // verified. The Clear() afterwards drops the host's own HELLOs, so a test sees only what
        // it causes itself.
        ASSERT_EQ(Port_OnlineStartHost(), 1);
        for (u8 p : peers) {
            Fake::Push(NET_EV_PEER_JOINED, p);
            Fake::Reliable(p, GameMsg::Hello(0, GameMsg::kNoMods, "no mods"));
        }
        Beat();
        Fake::Clear();
    }
    // A client admitted as port 2, in the lobby.
    void Client()
    {
        // The CONNECTED event gives this side peer number 1, hence port 2; the join of peer 0 is
        // the host. Clear() then drops the HELLO the client sent, so no later count includes it.
        ASSERT_EQ(Port_OnlineStartClient("10.0.0.7"), 1);
        Fake::Push(NET_EV_CONNECTED, 1);
        Fake::Push(NET_EV_PEER_JOINED, 0);
        Beat();
        ASSERT_EQ(S().state, STATE_LOBBY);
        Fake::Clear();
    }

    static GameMsg::Settings CurrentSettings()
    {
        // Reads the values in the order of kSetupSettings, which is the order the message carries
        // them. Call it after changing a setting, since it takes them as they are at that moment.
        GameMsg::Settings v{};
        for (u32 k = 0; k < SETUP_SETTINGS; k++)
            v[k] = GameSettings_GetCodeVariable(kSetupSettings[k].variable, 0);
        return v;
    }

    s32 wasState_ = -1;
};

TEST_F(OnlineSession, HostingShowsTheLobbyAndTheMixedModsAreLeftOut)
{
    {
        // The transport is made to refuse the port, so hosting must return 0, leave no session
        // active and say why on the online screen.
        Fake::SetHostResult(NET_ERR_BIND);
        TestEnv::LogCapture log;
        EXPECT_EQ(Port_OnlineStartHost(), 0);
        EXPECT_EQ(Port_OnlineActive(), 0);
        EXPECT_EQ(log.Count("online: could not open the port"), 1);
        // The reason is broken over two lines at a space, and the space stays on the first line,
        // so joining them gives the whole sentence wherever the break falls.
        EXPECT_EQ(Line(ONLINE_SCREEN_ONLINE, 0) + Line(ONLINE_SCREEN_ONLINE, 1), "could not open the port");
        Fake::SetHostResult(NET_OK);
    }
    // On a port the system chose (--host-port 0), the lobby and the log show which.
    g_port.hostPort = 0;
    {
        TestEnv::LogCapture log;
        ASSERT_EQ(Port_OnlineStartHost(), 1);
        EXPECT_EQ(log.Count("online: hosting at 10.0.0.7:50123"), 1);
        EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 0), "10.0.0.7:50123");
        Port_OnlineEnd();
    }
    // With -1 no port is asked for and the session uses GAME_PORT, unlike the 0 above, which lets
    // the system choose.
    g_port.hostPort = -1;
    const std::string own = "10.0.0.7:" + std::to_string(GAME_PORT);
    TestEnv::LogCapture log;
    ASSERT_EQ(Port_OnlineStartHost(), 1);
    EXPECT_EQ(log.Count("online: hosting at " + own), 1) << "the game's own port";
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 0), own);
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 2), "Waiting...");

    // Three clients join; the third has a mod the host lacks.
    for (u8 p : {1, 2, 3})
        Fake::Push(NET_EV_PEER_JOINED, p);
    Beat();
    // One HELLO goes to each peer as it joins, in the order of joining, so the entry for peer p is
    // at p - 1.
    const auto hellos = Fake::SentOfType(kHello);
    ASSERT_EQ(hellos.size(), 3u);
    for (u8 p : {1, 2, 3}) {
        EXPECT_EQ(hellos[p - 1].peer, p);
        EXPECT_EQ(hellos[p - 1].data, GameMsg::Hello(0, GameMsg::kNoMods, "no mods")) << "byte for byte";
    }
    // Joining is enough to turn the line from waiting to ready; no client has sent its HELLO yet.
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 2), "Ready");
    Fake::Reliable(1, GameMsg::Hello(0, GameMsg::kNoMods, "no mods"));
    Fake::Reliable(2, GameMsg::Hello(0, GameMsg::kNoMods, "no mods"));
    // One mod and a different hash make this peer's mods differ. The \x01 byte in the summary must
    // reach the log as a question mark, and the escape ends there because W is not a hex digit.
    Fake::Reliable(3, GameMsg::Hello(1, 0x1122334455667788ull, "Big\x01Wheels 1.0"));
    Beat();
    EXPECT_EQ(log.Count("online: port 2: the same mods (no mods)"), 1);
    EXPECT_EQ(log.Count("online: a player has other mods: Big?Wheels 1.0; here: no mods"), 1);
    // The player with other mods still counts among the four connected; it is only kept out of the
    // level.
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 1), "Players: 4/8, 1 other mods");
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_HOST, 2), "Player 4 has other mods or prototype");
    EXPECT_EQ(Port_OnlinePlayerCount(), 4);

    // The level's set-up goes to every client, naming only the verified ports.
    GameSettings_SetCodeVariable(200, 0, 2);
    // CurrentSettings() reads these back below, so the comparison shows that the message carries
    // the settings as they stand when the host sets up.
    GameSettings_SetCodeVariable(303, 0, 7);
    GameSettings_SetCodeVariable(304, 0, 12);
    Fake::Clear();
    ASSERT_EQ(Port_OnlineHostSetup(), 1);
    ASSERT_EQ(Fake::SentMessages().size(), 1u);
    EXPECT_EQ(Fake::SentMessages()[0].peer, NET_PEER_ALL);
    // The mask 0x07 is ports 1, 2 and 3. Peer 3 is port 4, bit 0x08, and is missing because its
    // mods differ.
    EXPECT_EQ(Fake::SentMessages()[0].data, GameMsg::Setup(7, 0, 0x07, CurrentSettings()));
    // This is the size with no track named; a track's characters come on top of it.
    EXPECT_EQ(Fake::SentMessages()[0].data.size(), 50u);
    EXPECT_EQ(S().state, STATE_CHOOSING);
    EXPECT_EQ(log.Count("online: setting up progression 7 level 0 (its own) for ports 7"), 1);

    // A lobby screen's back button ends the session.
    EXPECT_EQ(Port_OnlineBack(Port_MenuOnlineScreen(ONLINE_SCREEN_LOBBY_HOST)), 0);
    EXPECT_EQ(Port_OnlineActive(), 0);
    EXPECT_TRUE(Fake::Closed());
    EXPECT_EQ(log.Count("online: session over"), 1);
}

TEST_F(OnlineSession, AClientWithOtherModsIsSentBackToTheOnlineScreen)
{
    const s32 slot = Show(ONLINE_SCREEN_LOBBY_CLIENT);
    ASSERT_GE(slot, 0);
    // The history is filled by hand with the online screen, so that losing the session has a
    // screen to go back to.
    g_interface[slot].history[0] = Port_PtrToHandle(Port_MenuOnlineScreen(ONLINE_SCREEN_ONLINE));
    g_interface[slot].historyCount = 1;
    TestEnv::LogCapture log;
    ASSERT_EQ(Port_OnlineStartClient("10.0.0.7"), 1);
    EXPECT_EQ(log.Count("online: connecting to 10.0.0.7"), 1);
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_CLIENT, 0), "Connecting...");
    Fake::Push(NET_EV_CONNECTED, 1);
    Fake::Push(NET_EV_PEER_JOINED, 0);
    Beat();
    EXPECT_EQ(log.Count("online: connected as port 2"), 1);
    // The join of the host makes the client send its HELLO and nothing else.
    ASSERT_EQ(Fake::SentMessages().size(), 1u);
    EXPECT_EQ(Fake::SentMessages()[0].peer, 0);
    EXPECT_EQ(Fake::SentMessages()[0].data, GameMsg::Hello(0, GameMsg::kNoMods, "no mods"));
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_CLIENT, 1), "Players: 2/8");
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_CLIENT, 0), "Waiting...");

    Fake::Reliable(0, GameMsg::Hello(1, 99, "Big Wheels 1.0"));
    Beat();
    EXPECT_EQ(Port_OnlineActive(), 0);
    EXPECT_EQ(log.Count("online: Mods or prototype differ. Host: Big Wheels 1.0. Here: no mods"), 1);
    // rfind with position 0 can match only at the start, so this checks that the line begins with
    // the word, wherever the rest is wrapped.
    EXPECT_EQ(Line(ONLINE_SCREEN_ONLINE, 0).rfind("Mods ", 0), 0u);
    EXPECT_TRUE(Heading(slot, ONLINE_SCREEN_ONLINE)) << "back through the history";
}

// Sends one SETUP per case to a fresh client. A message that doesn't fit is ignored and leaves the
// lobby as it was, a level or track that can't be found ends the session, and a good one moves to
// the car choice with its values brought into range.
TEST_F(OnlineSession, SetupIsCheckedBeforeAnythingChanges)
{
    // Several values are far out of range: 9 must come out as 2, 500 as 99, and 300000 * 40 as
    // 300000 * 12, which is 3600000 ms. The 99000 is kept.
    const GameMsg::Settings wild = {9, 1, 1, 300000 * 40, 500, 99000, 2, 1, 0, 1, 1};
    // The robot host's rounds of 30 s: not a whole number of the menus' five minutes.
    GameMsg::Settings thirty = wild;
    // Entry 3 is the round time in milliseconds.
    thirty[3] = 30000;
    struct Case {
        const char* name;
        GameMsg::Bytes message;
        OnlineState state;
        // Only the start of the expected log line, so a case needn't spell out a long track name.
        const char* lost; // the session's end, or null
        s32 roundTime = 0; // the round time taken
    };
    // 6 + 248 + 1 = 255 characters, ending in a byte that can't be printed.
    const std::string longTrack = "uid://" + std::string(248, 'q') + "\x7f";
    // The mask 0x05 is ports 1 and 3, so it leaves out this client, which is port 2. The mask 0x03
    // is ports 1 and 2 and includes it.
    const Case cases[] = {
        {"another progression", GameMsg::Setup(2, 0, 0x03, wild), STATE_LOBBY, nullptr},
        {"not our port", GameMsg::Setup(7, 0, 0x05, wild), STATE_LOBBY, nullptr},
        {"cut by one", [&] { auto m = GameMsg::Setup(7, 0, 0x03, wild); m.pop_back(); return m; }(), STATE_LOBBY, nullptr},
        {"past the level count", GameMsg::Setup(7, 1, 0x03, wild), PortOnline::STATE_NONE, "online: The host's level isn't here"},
        {"a track not here (305 bytes)", GameMsg::Setup(5, 0, 0x03, wild, longTrack), PortOnline::STATE_NONE,
         "online: The host's track isn't here: uid://qqq"},
        {"battle", GameMsg::Setup(7, 0, 0x03, wild), STATE_CHOOSING, nullptr, 300000 * 12},
        {"battle of 30 s rounds", GameMsg::Setup(7, 0, 0x03, thirty), STATE_CHOOSING, nullptr, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the long track makes a message this big: 50 bytes without a track and 255 for its
        // name make 305.
        if (c.message.size() > 300) {
            EXPECT_EQ(c.message.size(), 305u);
        }
        // Settings outlive a session, so they are cleared for each case. Otherwise values taken by
        // one case could pass for a result of the next, and the check for zero below would mean
        // nothing.
        for (s32 v : {200, 303})
            GameSettings_SetCodeVariable(v, 0, 0);
        const s32 slot = Show(ONLINE_SCREEN_LOBBY_CLIENT);
        Client();
        // Capturing starts after the client is in the lobby, so only lines caused by the SETUP are
        // counted.
        TestEnv::LogCapture log;
        Fake::Reliable(0, c.message);
        Beat();
        EXPECT_EQ(S().state, c.state);
        if (c.lost) {
            EXPECT_EQ(log.Count(c.lost), 1);
        }
        if (c.state == STATE_CHOOSING) {
            EXPECT_EQ(log.Count("online: setting up progression 7 level 0 for ports 3"), 1);
            EXPECT_EQ(S().in, 0x03);
            EXPECT_EQ(GameSettings_GetCodeVariable(200, 0), 2u) << "difficulty clamped";
            EXPECT_EQ(GameSettings_GetCodeVariable(303, 0), 99u) << "kill target clamped";
            EXPECT_EQ(GameSettings_GetCodeVariable(304, 0), 99000u) << "point target as the host has it";
            // The time is kept in milliseconds and not rounded to the menus' steps: 30000 stays
            // 30000, although one step is 300000.
            EXPECT_EQ(g_codeVariables.versusRoundTime, c.roundTime) << "round time stored straight, clamped";
            EXPECT_TRUE(Heading(slot, ONLINE_SCREEN_CAR_SELECT));
        } else {
            EXPECT_EQ(GameSettings_GetCodeVariable(200, 0), 0u) << "nothing changed";
        }
        // Ends the session for the cases that left it running, so that Client() can start a new
        // one in the next pass.
        Port_OnlineEnd();
        InterfaceManager_ReleaseInterface(slot);
    }
    // Peer text is cut to its field and shown printable.
    EXPECT_EQ(Line(ONLINE_SCREEN_ONLINE, 0) + "|" + Line(ONLINE_SCREEN_ONLINE, 1), "The host's |track isn't her");
}

TEST_F(OnlineSession, EachSideTakesItsMessagesWholeInTheirStates)
{
    // Whether a message did anything: the session or what was sent changed.
    auto Took = [](bool host, OnlineState state, u8 peer, const GameMsg::Bytes& m) {
        // The session is set up directly, without joins or HELLOs, so that each call starts from
        // the same four players and differs only in side, state, sender and message.
        Session& s = S();
        s.state = state;
        s.isHost = host;
        s.port = host ? 1 : 2;
        s.present = 0x0F;
        s.lobby = 0;
        s.in = s.verified = 0x0F;
        // Nobody has chosen, nobody is back in the lobby and no press is pending, so a message
        // that sets one of these leaves a visible change.
        s.chosen = 0;
        s.continuePress = 0;
        Session before;
        // Copied byte by byte, padding included, because memcmp below compares the raw bytes and
        // would see differing padding as a change.
        memcpy(&before, &s, sizeof s);
        Fake::Clear();
        // Called directly and not through Beat(), so that nothing else the heartbeat does can
        // alter the session before it is compared.
        HandleMessage(peer, m.data(), u32(m.size()));
        // Sending counts as well, since a message may be passed on without leaving a mark in the
        // session.
        const bool changed = memcmp(&before, &S(), sizeof before) != 0 || !Fake::SentMessages().empty();
        S() = Session{};
        return changed;
    };
    struct Case {
        const char* name;
        bool host;
        OnlineState state;
        GameMsg::Bytes message;
        // anyState marks messages taken in more states than the one listed; bothSides marks those
        // that host and client both take.
        bool anyState = false, bothSides = false;
    };
    std::array<std::pair<GameMsg::Choice, GameMsg::Choice>, 8> none;
    none.fill({{-1, ""}, {-1, ""}});
    const Case cases[] = {
        {"BACK TO LOBBY", false, STATE_CHOOSING, GameMsg::Bare(2)},
        {"CHOICE", true, STATE_CHOOSING, GameMsg::ChoiceMsg({3, ""}, {1, ""})},
        {"CONTINUE", false, STATE_PLAYING, GameMsg::Bare(11)},
        {"BACK IN LOBBY", true, STATE_PLAYING, GameMsg::Bare(10), true},
        {"PICKUP", true, STATE_PLAYING, GameMsg::Pickup(2, 1, 2, 30)},
        {"ALIVE", true, STATE_PLAYING, GameMsg::Alive(2, 1, 1)},
        {"KILLED", true, STATE_PLAYING, GameMsg::Killed(0, 3)},
        {"HELLO", true, STATE_LOBBY, GameMsg::Hello(0, GameMsg::kNoMods, "no mods"), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sender must be one this side listens to: a client for the host, and peer 0 for a
        // client.
        const u8 from = c.host ? 1 : 0;
        EXPECT_TRUE(Took(c.host, c.state, from, c.message)) << "whole, right side and state";
        GameMsg::Bytes cut = c.message;
        // A bare message is a single byte, so cutting it leaves nothing at all; the others lose
        // the end of their last field.
        cut.pop_back();
        EXPECT_FALSE(Took(c.host, c.state, from, cut)) << "cut by one";
        if (!c.bothSides) {
            // Side and sender are swapped together, so the sender is a fitting one and only the
            // side can be the reason for refusing.
            EXPECT_FALSE(Took(!c.host, c.state, c.host ? 0 : 1, c.message)) << "the other side";
        }
        // Picks a state in which the message must be refused. CHOICE belongs to the car choice, so
        // it is tried while playing; PICKUP belongs to playing, so it is tried in the lobby; those
        // marked anyState are tried while still connecting.
        const OnlineState wrong = c.anyState ? STATE_CONNECTING : c.state == STATE_PLAYING ? STATE_LOBBY : STATE_PLAYING;
        EXPECT_FALSE(Took(c.host, wrong, from, c.message)) << "another state";
        EXPECT_FALSE(Took(c.host, c.state, 9, c.message)) << "a peer past the eighth";
    }
    // Peer 5 would be port 6, and only ports 1 to 4 are present.
    EXPECT_FALSE(Took(true, STATE_LOBBY, 5, GameMsg::Hello(0, 0, "no mods"))) << "a port not present";
    EXPECT_FALSE(Took(false, STATE_LOBBY, 1, GameMsg::Hello(0, 0, "no mods"))) << "a client hears only the host";
    EXPECT_FALSE(Took(true, STATE_LOBBY, 1, GameMsg::Hello(0, 0, std::string(121, 'm')))) << "a summary of 121";
    EXPECT_FALSE(Took(false, STATE_PLAYING, 0, GameMsg::TestCars(1, 2))) << "test cars are nobody's";
    EXPECT_FALSE(Took(false, STATE_PLAYING, 0, {})) << "empty";
}

TEST_F(OnlineSession, RelayedMessagesCarryTheSendersPort)
{
    HostWith({1, 2, 3});
    S().state = STATE_PLAYING;
    // ALIVE and KILLED name a stage, and a KILLED for a stage other than the session's is dropped.
    S().stage = 4;
    struct Case {
        const char* name;
        GameMsg::Bytes sent, relayed;
    };
    // All are sent by peer 2, which is port 3. The ports 5 and 7 it claims are replaced by 3, so a
    // client can't speak for another. KILLED names the killer, not the sender, so its port is left
    // alone.
    const Case cases[] = {
        {"PICKUP", GameMsg::Pickup(5, 1, 2, -3), GameMsg::Pickup(3, 1, 2, -3)},
        {"ALIVE", GameMsg::Alive(7, 4, 1), GameMsg::Alive(3, 4, 1)},
        {"KILLED as it is", GameMsg::Killed(4, 3), GameMsg::Killed(4, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake::Clear();
        Fake::Reliable(2, c.sent);
        Beat();
        const auto& sent = Fake::SentMessages();
        // The host passes it to peers 1 and 3 and not back to peer 2.
        ASSERT_EQ(sent.size(), 2u) << "to each other client";
        EXPECT_EQ(sent[0].peer, 1);
        EXPECT_EQ(sent[1].peer, 3);
        for (const auto& m : sent)
            EXPECT_EQ(m.data, c.relayed);
    }
    // A KILLED counts once per life of the sender's car, and only for a killer in the session.
    auto Relayed = [](const GameMsg::Bytes& m) {
        Fake::Clear();
        Fake::Reliable(2, m);
        Beat();
        return Fake::SentMessages().size();
    };
    // These checks depend on their order: the KILLED in the cases above already used up this life
    // of port 3's car.
    EXPECT_EQ(Relayed(GameMsg::Killed(4, 4)), 0u) << "a second kill in one life";
    // Being alive again starts a new life, so one more KILLED may count.
    EXPECT_EQ(Relayed(GameMsg::Alive(3, 4, 1)), 2u);
    EXPECT_EQ(Relayed(GameMsg::Killed(4, 6)), 0u) << "port 6 is not in the session";
    EXPECT_EQ(Relayed(GameMsg::Killed(3, 4)), 0u) << "another stage";
    // This still counts, which also shows that the two refused messages above didn't use up the
    // life.
    EXPECT_EQ(Relayed(GameMsg::Killed(4, 3)), 2u) << "a new life: a self-kill counts";
    // A client back in the lobby while the others play: its car is gone for them.
    Fake::Clear();
    Fake::Reliable(1, GameMsg::Bare(10));
    Beat();
    // Peer 1 is port 2, bit 0x02: it moves from the players in the level to those in the lobby,
    // and the other two clients are told that its car is no longer alive.
    EXPECT_EQ(S().lobby & 0x02, 0x02);
    EXPECT_EQ(S().in & 0x02, 0);
    ASSERT_EQ(Fake::SentMessages().size(), 2u);
    EXPECT_EQ(Fake::SentMessages()[0].data, GameMsg::Alive(2, 4, 0));
}

TEST_F(OnlineSession, DragRaceTakesFourAtMost)
{
    // Four clients and the host make five players, one more than the mode takes.
    HostWith({1, 2, 3, 4});
    TestEnv::LogCapture log;
    EXPECT_EQ(Port_OnlineModeAllowed(ONLINE_DRAG), 0);
    EXPECT_EQ(log.Count("online: Drag Race: 5 players in, 4 at most"), 1);
    EXPECT_EQ(Line(ONLINE_SCREEN_MODE, 0), "Drag Race: 4 players at most");
    EXPECT_EQ(Port_OnlineModeAllowed(ONLINE_BATTLE), 1);
    StateProgressionManager_SetProgressionID(ONLINE_DRAG, 0);
    // The limit is checked again at the set-up, so choosing the progression without asking for the
    // mode first doesn't get past it, and nothing is sent.
    EXPECT_EQ(Port_OnlineHostSetup(), 0);
    EXPECT_TRUE(Fake::SentMessages().empty());
    // Peer 4 is port 5; without it four players remain, which is just within the limit.
    Fake::Push(NET_EV_PEER_LEFT, 4, {}, NET_ERR_PEER_CLOSED);
    Beat();
    EXPECT_EQ(log.Count("online: port 5 left: left the game"), 1);
    EXPECT_EQ(Port_OnlineModeAllowed(ONLINE_DRAG), 1);
}

TEST_F(OnlineSession, BackFromCarSelectIsTheHostsAlone)
{
    HostWith({1});
    ASSERT_EQ(Port_OnlineHostSetup(), 1);
    Fake::Clear();
    const InterfaceHeader* cars = Port_MenuOnlineScreen(ONLINE_SCREEN_CAR_SELECT);
    // Port_OnlineBack returns 1 to hold the player on the screen and 0 to let the back through.
    EXPECT_EQ(Port_OnlineBack(Port_MenuOnlineScreen(ONLINE_SCREEN_WAITING)), 1) << "waiting cannot go back";
    EXPECT_EQ(Port_OnlineBack(cars), 0);
    EXPECT_EQ(S().state, STATE_LOBBY);
    ASSERT_EQ(Fake::SentMessages().size(), 1u);
    EXPECT_EQ(Fake::SentMessages()[0].peer, NET_PEER_ALL);
    EXPECT_EQ(Fake::SentMessages()[0].data, GameMsg::Bare(2));
    // Host and client share the one session of this process, so the host's must end before the
    // client's part begins.
    Port_OnlineEnd();

    const s32 slot = Show(ONLINE_SCREEN_CAR_SELECT);
    Client();
    Fake::Reliable(0, GameMsg::Setup(7, 0, 0x03, CurrentSettings()));
    Beat();
    ASSERT_EQ(S().state, STATE_CHOOSING);
    EXPECT_EQ(Port_OnlineBack(cars), 1) << "a client's back does nothing";
    // The host's message does what the client's own button can't: it returns the client to the
    // lobby.
    Fake::Reliable(0, GameMsg::Bare(2));
    Beat();
    EXPECT_EQ(S().state, STATE_LOBBY);
    EXPECT_EQ(Line(ONLINE_SCREEN_LOBBY_CLIENT, 0), "Waiting...");
    EXPECT_TRUE(Heading(slot, ONLINE_SCREEN_LOBBY_CLIENT));
}

TEST_F(OnlineSession, StartFollowsTheLastChoiceAlsoAfterALeave)
{
    HostWith({1, 2});
    ASSERT_EQ(Port_OnlineHostSetup(), 1);
    ASSERT_EQ(S().in, 0x07);
    const s32 slot = Show(ONLINE_SCREEN_CAR_SELECT);
    ASSERT_GE(slot, 0);
    // Variable 203 of player 1 holds the host's car choice, and 204 its second one; the START
    // expected below is built from both.
    GameSettings_SetCodeVariable(203, 1, 4);
    EXPECT_EQ(Port_OnlineCarsChosen(slot), 1);
    EXPECT_EQ(S().state, STATE_WAITING);
    EXPECT_TRUE(Heading(slot, ONLINE_SCREEN_WAITING));
    EXPECT_EQ(Port_OnlineCarsChosen(slot), 0) << "chosen once";

    Fake::Reliable(1, GameMsg::ChoiceMsg({7, ""}, {-1, ""}));
    Beat();
    // Ports 1 and 2 have chosen (0x03), but port 3 is in the level too (0x07), so the start has to
    // wait.
    EXPECT_EQ(S().chosen, 0x03);
    EXPECT_TRUE(Fake::SentOfType(4).empty()) << "port 3 has not chosen";

    TestEnv::LogCapture log;
    // Peer 2 is port 3, the only one still choosing. Once it is gone, all who remain have chosen,
    // so its leaving must set off the start; no further CHOICE will come to do it.
    Fake::Push(NET_EV_PEER_LEFT, 2, {}, NET_ERR_TIMEOUT);
    Beat();
    const auto starts = Fake::SentOfType(4);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].peer, NET_PEER_ALL);
    std::array<std::pair<GameMsg::Choice, GameMsg::Choice>, 8> choices;
    // Ports not in the level are sent as -1 with no name, and so is a choice not made.
    choices.fill({{-1, ""}, {-1, ""}});
    choices[0] = {{s32(GameSettings_GetCodeVariable(203, 1)), ""}, {s32(GameSettings_GetCodeVariable(204, 1)), ""}};
    choices[1] = {{7, ""}, {-1, ""}};
    // The seed is read from the session, as the test can't know it beforehand; the check is that
    // the message carries the same one.
    EXPECT_EQ(starts[0].data, GameMsg::Start(0x03, S().levelSeed, choices));
    EXPECT_EQ(S().state, STATE_PLAYING);
    EXPECT_EQ(log.Count("online: starting, this is port 1"), 1);
    EXPECT_EQ(StateManager_QueuedState(), STATE_PROGRESSION_MANAGER);
}

TEST_F(OnlineSession, AClientStartsOnAWholeStartNamingIt)
{
    const std::string id = "uid://" + std::string(249, 'x');
    std::array<std::pair<GameMsg::Choice, GameMsg::Choice>, 8> full;
    // All eight ports carry choices although the mask names only two, which makes the message as
    // long as these ids allow: 8 * 2 * 255 = 4080 of its 4166 bytes are names.
    full.fill({{3, id}, {2, id}});
    const GameMsg::Bytes start = GameMsg::Start(0x03, 1234, full);
    ASSERT_EQ(start.size(), 4166u);
    Client();
    Fake::Reliable(0, GameMsg::Setup(7, 0, 0x03, CurrentSettings()));
    Beat();
    const s32 slot = Show(ONLINE_SCREEN_CAR_SELECT);
    ASSERT_EQ(Port_OnlineCarsChosen(slot), 1);
    const auto choice = Fake::SentOfType(3);
    ASSERT_EQ(choice.size(), 1u);
    EXPECT_EQ(choice[0].peer, 0);

    GameMsg::Bytes cut = start;
    cut.pop_back();
    Fake::Reliable(0, cut);
    Beat();
    EXPECT_EQ(S().state, STATE_WAITING) << "cut by one";
    // The mask 0x05 is ports 1 and 3, so this start is not for port 2.
    Fake::Reliable(0, GameMsg::Start(0x05, 1234, full));
    Beat();
    EXPECT_EQ(S().state, STATE_WAITING) << "not our port";
    TestEnv::LogCapture log;
    Fake::Reliable(0, start);
    Beat();
    EXPECT_EQ(S().state, STATE_PLAYING);
    EXPECT_EQ(S().levelSeed, 1234u);
    EXPECT_EQ(log.Count("online: starting, this is port 2"), 1);
    // The message held a 2 for port 3, but the mask 0x03 leaves that port out, so its choice must
    // be cleared and not taken.
    EXPECT_EQ(GameSettings_GetCodeVariable(204, 3), u32(-1)) << "a port not in the level";
}

// Runs a summary with four slots for six players and then for four. With six the session turns
// pages by the clock, answering the screen's reads and swapping the names' list; with four it
// leaves the screen to the game.
TEST_F(OnlineSession, TheSummaryPagesForMoreThanFourPlayers)
{
    ScriptBuilder::Screen summary;
    ScriptBuilder::Object names = Label("", 100);
    names.list = {"P|0", "P|1", "P|2", "P|3", "P|4", "P|-"};
    names.listVar = 0;
    ScriptBuilder::Object other = Label("", 120);
    other.list = {"a", "b", "c", "d", "e", "f"};
    other.listVar = 0;
    summary.objects = {names, other};
    ScriptBuilder::Var v;
    summary.vars = {v};
    PackWriter::Blob b;
    const u32 at = ScriptBuilder::Write(b, summary);
    ScriptBuilder::Placed placed(b);
    InterfaceHeader* h = placed.At<InterfaceHeader>(at);
    IfaceText* text = Menus::Text(h, 0);
    // Kept to see that the session puts the screen's own list back once the summary closes.
    const u32 ownList = text->list.v;

    for (u32 players : {6u, 4u}) {
        SCOPED_TRACE(players);
        StandIn_SetOnline(1);
        // Sets one bit per player: six give 0x3F, four give 0x0F.
        S().in = u8((1u << players) - 1);
        S().summary = Port_PtrToHandle(h);
        for (u32 p = 1; p <= 8; p++)
            GameSettings_SetCodeVariable(401, p, 10 * p);
        const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
        ASSERT_GE(slot, 0);
        s32 value = -1;
        SummaryStep();
        const bool pages = players > 4;
        EXPECT_EQ(Port_OnlineInterfacePaging(h), pages ? 1 : 0);
        EXPECT_EQ(text->list.v != ownList, pages) << "the names are widened while paging";
        // A result of 0 leaves the read to the game; 1 means the session has answered it and
        // filled in the value.
        EXPECT_EQ(Port_OnlineInterfaceRead(h, 401, 2, &value), 0) << "even pages read the game's";
        // The clock moves only when the test moves it, and the page turns on the next step, not by
        // itself.
        Fake::Clock() += 3000;
        SummaryStep();
        EXPECT_EQ(S().labelPage, pages ? 1u : 0u);
        EXPECT_EQ(Port_OnlineInterfaceRead(h, 401, 2, &value), pages ? 1 : 0);
        if (pages) {
            // On the second page slot 2 stands for port 2 + 4 = 6, whose value is 60.
            EXPECT_EQ(value, 60) << "port 6's";
            const IfaceStringList* wide = text->list.get();
            const u32* table = Port_Resolve<u32>(Port_Resolve<u32>(wide->texts)[1]);
            // Entry 1 of the list, which is "P|1" on the screen's own, now gives the name for port
            // 6, counted from 0.
            EXPECT_STREQ(Port_Resolve<const char>(*table), "P|5");
            EXPECT_EQ(Port_OnlineInterfaceRead(h, 406, 2, &value), 1) << "the labels' reads are taken over";
            EXPECT_EQ(S().labelBlank, 2u) << "blank for the page's first two frames";
            // Each step takes one off the blank count, so two bring it from 2 to 0.
            SummaryStep();
            SummaryStep();
            EXPECT_EQ(S().labelBlank, 0u);
            EXPECT_EQ(Port_OnlineInterfaceRead(h, 401, 5, &value), 0) << "slots 1 to 4 only";
        }
        // The host's summary closing tells the clients; the lists are put back.
        S().isHost = 1;
        // Leaves one client besides the host, so there is someone to tell.
        S().present = 0x03;
        Fake::Clear();
        InterfaceManager_ReleaseInterface(slot);
        // The session notices that the summary is gone only in its next step, and only then
        // restores the list and sends CONTINUE.
        SummaryStep();
        EXPECT_EQ(text->list.v, ownList);
        EXPECT_EQ(Fake::SentOfType(11).size(), 1u);
        StandIn_SetOnline(0);
    }
}

TEST_F(OnlineSession, TheHostsContinuePressesAOnTheSummary)
{
    ScriptBuilder::Screen summary;
    summary.objects = {Label("Round Over", 100)};
    PackWriter::Blob b;
    const u32 at = ScriptBuilder::Write(b, summary);
    ScriptBuilder::Placed placed(b);
    InterfaceHeader* h = placed.At<InterfaceHeader>(at);
    Client();
    S().state = STATE_PLAYING;
    // The summary is named by hand, as no round was played that could have set it.
    S().summary = Port_PtrToHandle(h);
    const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
    ASSERT_GE(slot, 0);
    SummaryStep();
    EXPECT_EQ(Port_OnlinePressA(), 0);
    HandleMessage(0, GameMsg::Bare(11).data(), 1);
    // CONTINUE only notes the request; it takes a step with the summary open to turn it into a
    // press.
    SummaryStep();
    EXPECT_EQ(Port_OnlinePressA(), 1);
    EXPECT_EQ(Port_OnlinePressA(), 0) << "answered once";
    // One millisecond short of the interval, so no second press is due; the single one added below
    // makes it 500.
    Fake::Clock() += 499;
    SummaryStep();
    EXPECT_EQ(Port_OnlinePressA(), 0);
    Fake::Clock() += 1;
    SummaryStep();
    EXPECT_EQ(Port_OnlinePressA(), 1) << "every 500 ms";
    InterfaceManager_ReleaseInterface(slot);
}

} // namespace
