// Online play in step in one process: real cars of up to three ports, the
// session's events fed through its heartbeat, a fake transport and clock.
// Each test plays one machine (host or client) at a time; a kill is followed
// across all three by playing each machine in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <limits>

#include "car_info_builder.h"
#include "drive_car.h"
#include "components.h"
#include "game_messages.h"
#include "game_settings.h"
#include "game_states.h"
#include "level_arena.h"
#include "log_capture.h"
#include "online_fake.h"
#include "port_online_local.h"
#include "port_online_play.h"
#include "port_online_spawn.h"
#include "port_online_test.h"
#include "progression.h"
#include "script_writer.h"
#include "services.h"
#include "state.h"
#include "test_arena.h"
#include "test_players.h"
#include "thing.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"

namespace {

using namespace PortOnline;
namespace Fake = OnlineFake;

constexpr u8 kReady = 5, kGo = 6, kClaim = 7, kRoundWon = 8, kKilled = 14, kRoundOver = 15;

// Two item spawns in the second of the world's two quadrants (quadrant 1).
QuadItem* TwoSpawns(TestEnv::LevelArena& level)
{
    World* w = level.world();
    QuadItem* spawns = level.New(std::array<QuadItem, 2>{})->data();
    QuadContents* contents = level.New(QuadContents{});
    contents->numItems = 2;
    level.Link(&contents->items, spawns);
    std::array<WorldQuad, 2>* quads = level.New(std::array<WorldQuad, 2>{});
    level.Link(&(*quads)[1].contents, contents);
    level.Link(&w->quads, quads->data());
    w->numQuads = 2;
    return spawns;
}

std::string Joined(const TestEnv::LogCapture& log)
{
    std::string all;
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        all += l.text + "\n";
    return all;
}


class OnlinePlay : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        saved_ = g_pStateManager;
        states_ = StateManager{};
        states_.current = STATE_GAME_PLAY;
        g_pStateManager = &states_;
        g_fDeltaTimeSec = 1.0f / 60.0f;
        ThingManager_VORDA_Init();
    }
    void TearDown() override
    {
        Leave();
        ThingManager_VORDA_Release();
        g_pStateManager = saved_;
    }

    static void Leave()
    {
        S() = Session{};
        Port_OnlineExpandSpawns(nullptr);
        Port_OnlineLevelLoading();
        OnlinePlay_ForgetRemotes();
        OnlineSpawn_SetSession(0, 0);
        Fake::Remove();
        g_bFreezeWorld = 0;
        Trigger_PauseTACSystem(0);
    }

    // This machine as `port` of a level that the ports of `in` play, each with a
    // car in a row along x; the level's first stage begun.
    void Play(u32 port, u8 in)
    {
        Leave();
        ThingManager_VORDA_Release();
        ThingManager_VORDA_Init();
        Fake::Install();
        TestPlayers::Reset();
        Session& s = S();
        s.state = STATE_PLAYING;
        s.isHost = port == 1;
        s.port = port;
        s.present = s.in = in;
        s.levelSeed = 7;
        PlayLevelStarting();
        Port_OnlineLevelLoading();
        for (u32 p = 1; p <= MAX_PLAYERS; p++) {
            players_[p] = nullptr;
            cars_[p] = nullptr;
            if (!(in & PortBit(p)))
                continue;
            Player* player = TestPlayers::Human(s32(p));
            ASSERT_NE(player, nullptr);
            Thing* car = ThingManager_VORDA_CreateThing(
                THING_CAR, TestEnv::TestCarParams({f32(p) * 20, 0, 0, 1}, Port_PtrToHandle(player)));
            ASSERT_NE(car, nullptr);
            player->vehicle = H32<Thing>::From(car);
            car->player = H32<Player>::From(player);
            Port_OnlineSetupPlayer(player, nullptr);
            players_[p] = player;
            cars_[p] = car;
        }
        Port_OnlineLevelStarted();
    }

    static void Beat() { Port_OnlineHeartbeat(); }
    static void Later(u64 ms) { Fake::Clock() += ms; }
    static void From(u8 peer, const GameMsg::Bytes& m)
    {
        Fake::Reliable(peer, m);
        Beat();
    }
    static void Latest(u8 peer, u8 key, const CarSnapshot& snap)
    {
        u8 bytes[SNAPSHOT_SIZE];
        Snapshot_Write(snap, bytes);
        Fake::Push(NET_EV_LATEST, peer, Fake::Bytes(bytes, bytes + SNAPSHOT_SIZE), NET_OK, key);
        Beat();
    }
    static CarSnapshot Snap(u32 seq, f32 x, f32 vx = 0)
    {
        CarSnapshot s{};
        s.seq = seq;
        s.pos = {x, 0, 0, 1};
        s.vel = {vx, 0, 0, 0};
        s.quat = {0, 0, 0, 1};
        s.health = 100;
        return s;
    }
    // The host releases its start: every client ready, then half the largest round trip.
    void HostReleases()
    {
        for (u32 port = 2; port <= MAX_PLAYERS; port++)
            if (S().in & PortBit(port))
                From(u8(port - 1), GameMsg::Stage(kReady, S().stage));
        Later(1000);
        Beat();
        ASSERT_EQ(S().hold, 0);
    }

    // A car destroyed by a hit from the killer's car, as the game's damage does it.
    void Destroy(u32 victim, u32 killer) { TestEnv::DestroyCar(cars_[victim], cars_[killer]); }

    StateManager states_{};
    StateManager* saved_ = nullptr;
    Player* players_[MAX_PLAYERS + 1] = {};
    Thing* cars_[MAX_PLAYERS + 1] = {};
};

TEST_F(OnlinePlay, TheHostGoesWhenEveryoneIsReadyOrAfterThirtySeconds)
{
    Play(1, 0x07);
    Fake::SetRtt(0, 40);
    Fake::SetRtt(1, 100);
    EXPECT_EQ(S().stage, 1u);
    EXPECT_EQ(S().hold, 1);
    EXPECT_EQ(Port_OnlineHolding(), 1);
    EXPECT_EQ(g_bFreezeWorld, 1);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 1);
    Beat();
    EXPECT_TRUE(Fake::SentLatestValues().empty()) << "no snapshots while held";

    From(1, GameMsg::Stage(kReady, 1));
    EXPECT_TRUE(Fake::SentOfType(kGo).empty()) << "port 3 is not ready yet";
    From(2, GameMsg::Stage(kReady, 1));
    const auto go = Fake::SentOfType(kGo);
    ASSERT_EQ(go.size(), 1u);
    EXPECT_EQ(go[0].peer, NET_PEER_ALL);
    EXPECT_EQ(go[0].data, GameMsg::Stage(kGo, 1));

    TestEnv::LogCapture log;
    Later(50);
    Beat();
    EXPECT_EQ(S().hold, 1) << "the host releases half the largest round trip plus 1 ms later";
    Later(1);
    Beat();
    EXPECT_EQ(S().hold, 0);
    EXPECT_EQ(g_bFreezeWorld, 0);
    EXPECT_EQ(Trigger_IsTACSystemPaused(), 0);
    EXPECT_EQ(log.Count("online: go, stage 1"), 1);

    // Thirty snapshots a second of the local car, under its own key, to everyone.
    ASSERT_EQ(Fake::SentLatestValues().size(), 1u);
    const Fake::SentLatest first = Fake::SentLatestValues()[0];
    EXPECT_EQ(first.peer, NET_PEER_ALL);
    EXPECT_EQ(first.key, 0);
    CarSnapshot snap;
    ASSERT_TRUE(Snapshot_Read(first.data.data(), u32(first.data.size()), &snap));
    EXPECT_EQ(snap.seq, 1u);
    EXPECT_FLOAT_EQ(snap.pos.x, 20.0f);
    Later(32);
    Beat();
    EXPECT_EQ(Fake::SentLatestValues().size(), 1u);
    Later(1);
    Beat();
    EXPECT_EQ(Fake::SentLatestValues().size(), 2u);

    // The next round: only port 2 reports; the host goes after 30 s without port 3.
    Fake::Clear();
    Port_OnlineRoundReset();
    EXPECT_EQ(S().stage, 2u);
    EXPECT_EQ(S().hold, 1);
    From(1, GameMsg::Stage(kReady, 2));
    Later(29999);
    Beat();
    EXPECT_TRUE(Fake::SentOfType(kGo).empty());
    Later(1);
    Beat();
    ASSERT_EQ(Fake::SentOfType(kGo).size(), 1u);
    EXPECT_EQ(Fake::SentOfType(kGo)[0].data, GameMsg::Stage(kGo, 2));
    Later(51);
    Beat();
    ASSERT_FALSE(Fake::SentLatestValues().empty());
    ASSERT_TRUE(Snapshot_Read(Fake::SentLatestValues().back().data.data(), SNAPSHOT_SIZE, &snap));
    EXPECT_EQ(snap.seq, 3u) << "the sequence goes on after the hold";
}

TEST_F(OnlinePlay, AClientReportsReadyAndALateLoaderGoesAtOnce)
{
    Play(2, 0x07);
    auto ready = Fake::SentOfType(kReady);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].peer, 0);
    EXPECT_EQ(ready[0].data, GameMsg::Stage(kReady, 1));
    From(0, GameMsg::Stage(kGo, 1));
    EXPECT_EQ(S().hold, 0);

    // The host's GO of the next stage comes before this machine's round restarts.
    Fake::Clear();
    From(0, GameMsg::Stage(kGo, 2));
    EXPECT_EQ(S().hold, 0);
    Port_OnlineRoundReset();
    EXPECT_EQ(S().hold, 0) << "released at once";
    EXPECT_TRUE(Fake::SentOfType(kReady).empty()) << "and no READY";

    // An old GO does not release the next stage.
    Port_OnlineRoundReset();
    From(0, GameMsg::Stage(kGo, 2));
    EXPECT_EQ(S().hold, 1);
}

TEST_F(OnlinePlay, TheHostTakesEachClientsOwnSnapshotsAndPassesThemOn)
{
    Play(1, 0x07);
    // Heard while the start is held, a snapshot left its car in the stage before.
    Latest(1, 1, Snap(3, 90));
    EXPECT_EQ(OnlinePlay_Remote(2)->have, 0);
    EXPECT_TRUE(Fake::SentLatestValues().empty());
    EXPECT_EQ(PlayStaleSnapshots(), 1u);
    HostReleases();
    Fake::Clear();
    Latest(1, 1, Snap(5, 10));
    const RemoteCar* r = OnlinePlay_Remote(2);
    ASSERT_EQ(r->have, 1);
    ASSERT_EQ(Fake::SentLatestValues().size(), 1u) << "relayed to port 3 alone";
    EXPECT_EQ(Fake::SentLatestValues()[0].peer, 2);
    EXPECT_EQ(Fake::SentLatestValues()[0].key, 1);

    const struct {
        const char* what;
        u8 peer, key;
        CarSnapshot snap;
    } dropped[] = {
        {"another port's key", 1, 2, Snap(9, 30)},
        {"an older sequence", 1, 1, Snap(4, 30)},
        {"NaN", 1, 1, Snap(9, std::numeric_limits<f32>::quiet_NaN())},
        {"2,000,000 away", 1, 1, Snap(9, 2000000)},
        {"this machine's own key", 1, 0, Snap(9, 30)},
    };
    for (const auto& d : dropped) {
        SCOPED_TRACE(d.what);
        Fake::Clear();
        Latest(d.peer, d.key, d.snap);
        EXPECT_EQ(OnlinePlay_Remote(2)->seq, 5u);
        EXPECT_FLOAT_EQ(OnlinePlay_Remote(2)->snap.pos.x, 10.0f) << "the copy keeps its last state";
        EXPECT_EQ(OnlinePlay_Remote(3)->have, 0);
        EXPECT_TRUE(Fake::SentLatestValues().empty());
    }
    EXPECT_EQ(PlayStaleSnapshots(), 2u) << "the older sequence counts as stale, the bad values do not";
    // The car comes back: its next snapshot counts whatever its number.
    From(1, GameMsg::Alive(2, 1, 1));
    Latest(1, 1, Snap(1, 40));
    EXPECT_EQ(OnlinePlay_Remote(2)->seq, 1u);

    // A port that left is forgotten, and its car counts as gone.
    Fake::Push(NET_EV_PEER_LEFT, 1);
    Beat();
    EXPECT_EQ(OnlinePlay_Remote(2)->have, 0);
    EXPECT_EQ(OnlinePlay_Remote(2)->dead, 1);
}

TEST_F(OnlinePlay, ACopyOnAClientLeadsByItsAgeAndBothLinks)
{
    Play(2, 0x07);
    From(0, GameMsg::Stage(kGo, 1));
    Fake::SetRtt(0, 200);
    Latest(0, 2, Snap(1, 60, 40));
    Later(50);
    const f32 before = cars_[3]->pos().x;
    Port_OnlineRemoteControl(players_[3]);
    // Lead 0.05 + 0.2 s: the target is 70; pulled by 6 dt of the error.
    EXPECT_NEAR(cars_[3]->pos().x, before + (70.0f - before) * 6.0f / 60.0f, 1e-3f);
}

TEST_F(OnlinePlay, TheSmallerFinishTimeWinsWithinTheWindow)
{
    Play(1, 0x07);
    Fake::SetRtt(1, 100);
    HostReleases();
    TestEnv::LogCapture log;
    From(2, GameMsg::Claim(1, 1030));
    Later(30);
    From(1, GameMsg::Claim(1, 1000));
    From(1, GameMsg::Claim(1, 900)); // a port's second claim
    From(2, GameMsg::Claim(2, 10));  // another stage
    Later(79);
    Beat();
    EXPECT_TRUE(Fake::SentOfType(kRoundWon).empty()) << "the window is open for 100 / 2 + 60 ms";
    Later(1);
    Beat();
    const auto won = Fake::SentOfType(kRoundWon);
    ASSERT_EQ(won.size(), 1u);
    EXPECT_EQ(won[0].data, GameMsg::RoundWon(1, 2));
    EXPECT_EQ(log.Count("online: round won by 2"), 1);
    EXPECT_EQ(Port_OnlineHoldRoundComplete(1), 1) << "the triggers never complete the round online";
    From(1, GameMsg::Claim(1, 1));
    Later(1000);
    Beat();
    EXPECT_EQ(Fake::SentOfType(kRoundWon).size(), 1u) << "decided";
}

TEST_F(OnlinePlay, AClientClaimsOnceAndTakesTheHostsResult)
{
    Play(3, 0x07);
    From(0, GameMsg::Stage(kGo, 1));
    Later(1234);
    TestEnv::LogCapture log;
    EXPECT_EQ(Port_OnlineHoldRoundComplete(2), 1);
    EXPECT_TRUE(Fake::SentOfType(kClaim).empty()) << "another port's finish";
    EXPECT_EQ(Port_OnlineHoldRoundComplete(3), 1);
    EXPECT_EQ(Port_OnlineHoldRoundComplete(3), 1);
    const auto claims = Fake::SentOfType(kClaim);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].data, GameMsg::Claim(1, 1234));
    // The client's rules wait for the host's ROUND OVER, which sets the scores and ends the round.
    EXPECT_EQ(Port_OnlineRoundOver(0, 3), 1);
    EXPECT_EQ(Port_OnlineRoundOver(1, 3), 0);
    From(0, GameMsg::RoundOver(1, 2, {0, 4, 1, 0, 0, 0, 0, 0}, {0, 500, 70, 0, 0, 0, 0, 0}));
    EXPECT_EQ(players_[2]->kills, 4);
    EXPECT_EQ(players_[3]->stuntPoints, 70u);
    EXPECT_EQ(log.Count("online: the host ended the round, winner 2"), 1);
    EXPECT_EQ(log.Count("rules: the round ends, player 2 wins it"), 1);

    // The next stage is won by a finish: ROUND WON ends it, and the ROUND OVER that follows only sets the scores.
    Port_OnlineRoundReset();
    From(0, GameMsg::Stage(kGo, 2));
    From(0, GameMsg::RoundWon(3, 3));
    From(0, GameMsg::RoundWon(2, 9));
    EXPECT_EQ(log.Count("online: round won by"), 0) << "another stage, a port past 8";
    From(0, GameMsg::RoundWon(2, 2));
    From(0, GameMsg::RoundWon(2, 3));
    EXPECT_EQ(log.Count("online: round won by 2"), 1);
    EXPECT_EQ(log.Count("online: round won by"), 1);
    From(0, GameMsg::RoundOver(2, 2, {0, 5, 1, 0, 0, 0, 0, 0}, {0, 600, 70, 0, 0, 0, 0, 0}));
    EXPECT_EQ(players_[2]->kills, 5);
    EXPECT_EQ(log.Count("online: the host ended the round, winner 2"), 2);
    EXPECT_EQ(log.Count("rules: the round ends, player 2 wins it"), 1) << "not ended twice";
}

TEST_F(OnlinePlay, TheHostsRoundOverCarriesEveryPortsScore)
{
    Play(1, 0x07);
    players_[2]->kills = 3;
    players_[3]->stuntPoints = 900;
    // Also an end that the host's finish result forced: the scores are the host's.
    TestEnv::LogCapture log;
    EXPECT_EQ(Port_OnlineRoundOver(1, -1), 0);
    EXPECT_EQ(Port_OnlineRoundOver(0, 2), 0);
    const auto over = Fake::SentOfType(kRoundOver);
    ASSERT_EQ(over.size(), 1u) << "once a stage";
    EXPECT_EQ(over[0].data, GameMsg::RoundOver(1, 255, {0, 3, 0, 0, 0, 0, 0, 0}, {0, 0, 900, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.Count("online: stage 1 result: winner nobody, kills/points 1:0/0 2:3/0 3:0/900"), 1);
}

// The host's log says why each round ended, and every game logs the same
// result line; a client logs it from the host's ROUND OVER.
TEST_F(OnlinePlay, EveryRoundEndSaysWhyAndEveryGameLogsTheResult)
{
    GameSettings_SetCodeVariable(301, 0, 2); // kills decide
    GameSettings_SetCodeVariable(303, 0, 3);
    struct Case {
        const char* what;
        s32 forced, winner, kills; // port 2's kills
        bool decided;              // a finish was judged first
        const char* why;
    };
    const Case cases[] = {
        {"the round's time ran out", 0, 2, 1, false, "time up"},
        {"the kill target", 0, 2, 3, false, "kills 3"},
        {"a finish", 1, 2, 0, true, "finished first"},
        {"a forced end of the level's", 1, -1, 0, false, "ended by the level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Play(1, 0x07);
        HostReleases();
        players_[2]->kills = c.kills;
        if (c.decided) {
            From(1, GameMsg::Claim(1, 500));
            Later(100);
            Beat();
        }
        Later(c.decided ? 19900 : 20000);
        TestEnv::LogCapture log;
        EXPECT_EQ(Port_OnlineRoundOver(c.forced, c.winner), 0);
        EXPECT_EQ(log.Count(std::string("online: round over after 20.0 s: ") + c.why), 1) << Joined(log);
    }
    GameSettings_SetCodeVariable(301, 0, 0);
    GameSettings_SetCodeVariable(303, 0, 0);

    Play(3, 0x07);
    From(0, GameMsg::Stage(kGo, 1));
    TestEnv::LogCapture log;
    From(0, GameMsg::RoundOver(1, 2, {0, 4, 1, 0, 0, 0, 0, 0}, {0, 500, 70, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.Count("online: stage 1 result: winner 2, kills/points 1:0/0 2:4/500 3:1/70"), 1);
    EXPECT_EQ(log.Count("online: copies off while moving: p50 0.00, p99 0.00, 0 samples; at a steady"), 1);

    // A round the host gave nobody: every line names nobody, none a port past 8.
    Port_OnlineRoundReset();
    From(0, GameMsg::Stage(kGo, 2));
    From(0, GameMsg::RoundOver(2, 255, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log.Count("online: the host ended the round, winner nobody"), 1);
    EXPECT_EQ(log.Count("online: stage 2 result: winner nobody, kills/points 1:0/0 2:0/0 3:0/0"), 1);
    EXPECT_EQ(log.Count("rules: the round ends, the scores decide who wins it"), 1);
    EXPECT_EQ(log.Count("4294967295"), 0) << Joined(log);
    EXPECT_EQ(log.Count("255"), 0) << Joined(log);
}

// While a copy's owner drives, each frame measures how far the copy is from
// where its owner has it; a standing car is not measured.
TEST_F(OnlinePlay, CopiesAreMeasuredWhileTheyMove)
{
    Play(2, 0x07);
    From(0, GameMsg::Stage(kGo, 1));
    // Port 1 stands; port 3 moves at 40 units a second, its copy (at x 60) 1.455 units behind.
    Latest(0, 0, Snap(1, 20));
    Latest(0, 2, Snap(1, 61.455f, 40));
    Later(25);
    for (int f = 0; f < 4; f++)
        Beat();
    // This game stalls for 100 ms: the frame after it is counted, but not as at a steady 60 Hz.
    Later(100);
    Beat();
    TestEnv::LogCapture log;
    From(0, GameMsg::RoundOver(1, 255, {}, {}));
    // One frame as the snapshot came, then four with it 25 ms old (moved on by 1 unit: 2.455
    // ahead) and one 125 ms old (6.455 ahead).
    EXPECT_EQ(log.Count("online: copies off while moving: p50 2.46, p99 6.46, 6 samples; "
                        "at a steady 60 Hz: p50 2.46, p99 2.46, 5 samples"),
              1)
        << Joined(log);
    // A snapshot more than 70 ms after the one before keeps that copy out of
    // the steady count for half a second, the frames at 50 Hz all the while.
    const auto frames = [](int n) {
        for (int f = 0; f < n; f++) {
            Later(20);
            Beat();
        }
    };
    frames(25); // over the stall
    Port_OnlineRoundReset();
    From(0, GameMsg::Stage(kGo, 2));
    Latest(0, 2, Snap(1, 61.455f, 40));
    frames(4);
    Later(20);
    Latest(0, 2, Snap(2, 65.455f, 40));
    frames(20);
    log.Clear();
    From(0, GameMsg::RoundOver(2, 255, {}, {}));
    EXPECT_EQ(log.Count(", 26 samples; at a steady 60 Hz: p50 "), 1) << Joined(log);
    EXPECT_EQ(log.Count(", 5 samples"), 1) << Joined(log);
}

// A PICKUP where it arrives: the sender's copy takes the item that still lies
// there; one already gone still gives the copy its weapon and ammunition; a
// spawn the world lacks, this machine's own port and a port past 8 change nothing.
TEST_F(OnlinePlay, APickupArrivesAsTheSendersCopyTakingTheItem)
{
    TestEnv::CarSpec spec;
    spec.gameHeap = true;
    TestEnv::CarInfoBuilder armed(spec); // its item record carries a weapon
    armed.weapon->maxAmmo = 50;
    TestEnv::LevelArena level;
    QuadItem* spawns = TwoSpawns(level);
    ItemRecord* plain = level.New(ItemRecord{}); // type 0: it stays where it lies
    plain->names = 0x77;
    ItemThing* lying = level.New(ItemThing{});
    lying->base.type = THING_ITEM;
    lying->record = H32<ItemRecord>::From(plain);
    lying->spawner = H32<QuadItem>::From(&spawns[0]);
    spawns[0].thing.v = Port_PtrToHandle(lying);
    spawns[0].record = H32<ItemRecord>::From(plain);
    spawns[1].record = H32<ItemRecord>::From(armed.item);
    level.Install();

    Play(2, 0x07);
    CarA* copy3 = reinterpret_cast<CarA*>(cars_[3]);
    CarA* copy1 = reinterpret_cast<CarA*>(cars_[1]);
    const auto racked = [](CarA* car, const ItemRecord* rec) {
        auto* rack = reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK));
        s32 ammo = -1;
        for (u32 i = 0; rack && i < 12; i++)
            if (rack->slots[i].item.v == Port_PtrToHandle(rec))
                ammo = rack->slots[i].ammo;
        return ammo;
    };
    ASSERT_EQ(racked(copy1, armed.item), -1);

    const struct {
        const char* what;
        GameMsg::Bytes message;
    } ignored[] = {
        {"a quadrant the world lacks", GameMsg::Pickup(3, 2, 0, 1)},
        {"an index past the quadrant's", GameMsg::Pickup(3, 1, 2, 1)},
        {"this machine's own port", GameMsg::Pickup(2, 1, 0, 1)},
        {"a port past 8", GameMsg::Pickup(9, 1, 0, 1)},
    };
    for (const auto& i : ignored) {
        SCOPED_TRACE(i.what);
        From(0, i.message);
        EXPECT_EQ(reinterpret_cast<CarA*>(cars_[2])->pickupId, 0u);
        EXPECT_EQ(copy3->pickupId, 0u);
    }
    From(0, GameMsg::Pickup(3, 1, 0, 5));
    EXPECT_EQ(copy3->pickupId, 0x77u) << "port 3's copy took the lying item";
    EXPECT_EQ(copy1->pickupId, 0u);
    From(0, GameMsg::Pickup(1, 1, 1, 4));
    EXPECT_EQ(racked(copy1, armed.item), 4) << "the item is gone: its weapon, with the ammunition sent";
    From(0, GameMsg::Pickup(3, 1, 1, 0));
    EXPECT_EQ(racked(copy3, armed.item), -1) << "no ammunition, no weapon";
}

// In the shared mode a spawn that a pick-up trigger watches is taken once on
// every machine: the first word of it counts (another car's PICKUP, or this
// car's own take), and the same spawn named again changes nothing.
TEST_F(OnlinePlay, AWatchedItemOfTheSharedModeIsTakenOnce)
{
    struct Triggers {
        Triggers()
        {
            Trigger_Init();
            Action_Init();
        }
        ~Triggers()
        {
            Action_ReleaseAllActions();
            Trigger_Destroy();
            StateProgressionManager_SetProgressionID(0, 0);
        }
    } triggers;
    TestEnv::LevelArena level;
    World* w = level.world();
    TileCar* start = level.New(TileCar{});
    start->port = 1;
    start->vehicle = u32(-1);
    level.Link(&w->tileCars, start);
    w->numTileCars = 1;
    QuadItem* spawns = TwoSpawns(level);
    ItemRecord* records = level.New(std::array<ItemRecord, 2>{})->data();
    records[0].names = 0x51;
    records[1].names = 0x52;
    for (u32 i = 0; i < 2; i++)
        spawns[i].record = H32<ItemRecord>::From(&records[i]);
    level.Install();
    // A pick-up trigger watching both spawns, for no tile in particular.
    ScriptBlock script;
    Trigger watch{};
    watch.type = TRIGGER_ITEM_PICKUP;
    watch.param.v = script.Words({2, Port_PtrToHandle(&spawns[0]), Port_PtrToHandle(&spawns[1]), 0});
    watch.numActions = 1;
    watch.actions.v = script.Actions({ScriptAction(ACTION_SPEAKER_CHANGE_MODE, 0)});
    ASSERT_EQ(Trigger_AddTrigger(script.Add(watch), nullptr), 1);
    const auto fired = [] {
        u32 n = 0;
        for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
            n += Action_Entry(i) != nullptr;
        Action_ReleaseAllActions();
        return n;
    };

    Play(2, 0x07);
    // The shared mode's level: its one start is the script spawn.
    StateProgressionManager_SetProgressionID(4, 0);
    Port_OnlineExpandSpawns(w);
    ASSERT_NE(OnlineSpawn_ScriptSpawn(), nullptr);
    From(0, GameMsg::Stage(kGo, 1));
    CarA* local = reinterpret_cast<CarA*>(cars_[2]);

    From(0, GameMsg::Pickup(1, 1, 0, 0));
    EXPECT_EQ(spawns[0].spawned, 1);
    EXPECT_EQ(fired(), 1u) << "its trigger fires here too";
    EXPECT_EQ(local->pickupId, 0x51u) << "the item is this player's too";
    local->pickupId = 0;
    From(0, GameMsg::Pickup(3, 1, 0, 0));
    EXPECT_EQ(fired(), 0u) << "port 3 took the same spawn at once: once only";
    EXPECT_EQ(local->pickupId, 0u);

    // This car takes the other spawn itself; port 3's word for it comes after.
    ItemThing item{};
    item.spawner = H32<QuadItem>::From(&spawns[1]);
    EXPECT_EQ(Port_OnlinePickup(local, &item), 0);
    From(0, GameMsg::Pickup(3, 1, 1, 0));
    EXPECT_EQ(fired(), 0u);
    EXPECT_EQ(local->pickupId, 0u);
}

TEST_F(OnlinePlay, AKillIsCreditedOnceOnEveryMachine)
{
    // Port 2's car destroys port 3's. On port 3 (its owner) the kill counts and KILLED goes to the host.
    Play(3, 0x07);
    Destroy(3, 2);
    EXPECT_EQ(players_[2]->kills, 1);
    auto killed = Fake::SentOfType(kKilled);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].peer, 0);
    const GameMsg::Bytes report = killed[0].data;
    EXPECT_EQ(report, GameMsg::Killed(1, 2));

    // On the host the copy's destruction credits nothing; the report does, and goes on to port 2.
    Play(1, 0x07);
    Destroy(3, 2);
    EXPECT_EQ(players_[2]->kills, 0);
    From(2, report);
    EXPECT_EQ(players_[2]->kills, 1);
    killed = Fake::SentOfType(kKilled);
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].peer, 1);
    From(2, report);
    EXPECT_EQ(players_[2]->kills, 1) << "a second report in one life";

    // On port 2 (the killer's) likewise.
    Play(2, 0x07);
    Destroy(3, 2);
    EXPECT_EQ(players_[2]->kills, 0);
    From(0, report);
    EXPECT_EQ(players_[2]->kills, 1);
    EXPECT_TRUE(Fake::SentOfType(kKilled).empty()) << "a client passes nothing on";
}

TEST_F(OnlinePlay, ALocalPickupIsReportedByItsSpawnAndARemoteCarTakesNothing)
{
    // A world of two quadrants, the second with two item spawns.
    TestEnv::LevelArena level;
    QuadItem* spawns = TwoSpawns(level);
    level.Install();

    Play(1, 0x07);
    ItemThing item{};
    item.spawner = H32<QuadItem>::From(&spawns[1]);
    item.ammo = -2;
    CarA* local = reinterpret_cast<CarA*>(cars_[1]);
    EXPECT_EQ(Port_OnlinePickup(local, &item), 0) << "the local car takes it";
    const auto sent = Fake::SentOfType(12);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].peer, NET_PEER_ALL);
    EXPECT_EQ(sent[0].data, GameMsg::Pickup(1, 1, 1, -2));

    Fake::Clear();
    EXPECT_EQ(Port_OnlinePickup(reinterpret_cast<CarA*>(cars_[2]), &item), 1) << "a copy waits for its owner's word";
    ItemThing loose{};
    EXPECT_EQ(Port_OnlinePickup(local, &loose), 0) << "an item of no spawn is taken as usual";
    EXPECT_TRUE(Fake::SentMessages().empty());
}

} // namespace

namespace {

TEST(OnlineTestSettings, ReadFromTheVariablesItems)
{
    const struct {
        const char* text;
        s32 host;
        u32 players, progression, level, car, rounds, roundMs, summaryMs, lobbyMs;
    } cases[] = {
        {"", 0, 2, 7, 0, 0, 2, 30000, 6000, 2000},
        {"host,players=3,rounds=1,time=20,lobby=1", 1, 3, 7, 0, 0, 1, 20000, 6000, 1000},
        {"players=0:mode=drag:world=2:car=5:summary=9", 0, 1, 5, 2, 5, 2, 30000, 9000, 2000},
        {"players=12,mode=joyride,bogus=4,host", 1, 8, 4, 0, 0, 2, 30000, 6000, 2000},
        {"mode=race,time=99999999999,lobby=-3", 0, 2, 7, 0, 0, 2, 4294967000u, 6000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const OnlineTestSettings t = OnlineTest_Parse(c.text);
        EXPECT_EQ(t.host, c.host);
        EXPECT_EQ(t.players, c.players);
        EXPECT_EQ(t.progression, c.progression);
        EXPECT_EQ(t.level, c.level);
        EXPECT_EQ(t.car, c.car);
        EXPECT_EQ(t.rounds, c.rounds);
        EXPECT_EQ(t.roundMs, c.roundMs);
        EXPECT_EQ(t.summaryMs, c.summaryMs);
        EXPECT_EQ(t.lobbyMs, c.lobbyMs);
    }
}

} // namespace
