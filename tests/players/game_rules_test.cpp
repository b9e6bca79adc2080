// The round rules: round ends by force, by the round timer and by the versus
// targets, the scores and match end in the code variables, the round triggers
// of a registered script, the computer players' ports and the round reset.
#include <algorithm>
#include <memory>

#include "car_info_builder.h"
#include "components.h"
#include "game_settings.h"
#include "grid.h"
#include "level_arena.h"
#include "log_capture.h"
#include "players_fixture.h"
#include "script_writer.h"
#include "thing_manager.h"
#include "thing_kinds.h"
#include "trigger.h"

namespace {

// Drives the rules as a game would: settings go into code variables, GameRules_Init reads them,
// players are given scores, and GameRules_HeartBeat judges the round. The outcome is read back
// from three places: the result variables, g_bWaitingForRoundReset, and two scripts whose queued
// actions show which trigger fired. GameRules_ResetRound then opens the next round. Order matters
// throughout: settings must stand before GameRules_Init, and scores or an expired timer must be
// set after it and before the heartbeat.
constexpr s32 CV_CHECK = 300, CV_MODE = 301, CV_TIME = 302, CV_KILL_TARGET = 303, CV_POINT_TARGET = 304,
              CV_ROUNDS = 305, CV_USE_WINS = 306, CV_ROUND = 400, CV_WINS = 401, CV_POINTS = 402, CV_KILLS = 403,
              CV_WINNER = 404, CV_COMPLETE = 407;

// The second argument is a port for per-player values such as wins or points; match-wide values
// such as CV_ROUND and CV_COMPLETE use the default 0.
u32 Cv(s32 n, u32 a = 0) { return GameSettings_GetCodeVariable(n, a); }
void SetCv(s32 n, u32 a, u32 v) { GameSettings_SetCodeVariable(n, a, v); }

// Builds a small world with one round timer and one car tile, then registers a script for each of
// the two end triggers. The defaults set here are shared by the tests, which override only what a
// case needs, normally before GameRules_Init.
class GameRules : public PlayersTest {
protected:
    void SetUp() override
    {
        PlayersTest::SetUp();
        GameSetting_Init();
        TestEnv::TestCarParams(); // the matrix cache, made on first use: before the grid
        const Vector4 lo{-1000, -50, -1000, 1}, hi{1000, 50, 1000, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
        arena_ = std::make_unique<TestEnv::LevelArena>();
        // One round timer of type 12 behind a slot of the world's timer list.
        WorldTimer t{};
        t.type = 12;
        timer_ = arena_->New(t);
        arena_->world()->numTimers = 1;
        arena_->world()->timers.v = arena_->Array(std::vector<u32>{TestEnv::LevelArena::Handle(timer_)});
        TileCar tile{};
        tile.pos = Vector4{40, 0, 0, 1};
        tile.info.v = TestEnv::TestCarInfo();
        arena_->world()->numTileCars = 1;
        arena_->world()->tileCars.v = arena_->Array(std::vector<TileCar>{tile});
        // Array stores a copy of the local tile, so the test must look at the stored one to see
        // the car handle a reset writes.
        tile_ = Port_Resolve<TileCar>(arena_->world()->tileCars.v);
        arena_->Install();
        Trigger_Init();
        Action_Init();
        // The scripts can only be registered once Trigger_Init and Action_Init have run.
        roundOver_ = Script(TRIGGER_GAME_ROUND_X_COMPLETE);
        matchOver_ = Script(TRIGGER_GAME_ROUNDS_COMPLETE);
        SetCv(CV_CHECK, 0, 1);
        SetCv(CV_TIME, 0, 1); // 300,000 ms
        SetCv(CV_POINT_TARGET, 0, 5); // 5,000 points
        SetCv(CV_KILL_TARGET, 0, 3);
        SetCv(CV_ROUNDS, 0, 3);
        SetCv(CV_USE_WINS, 0, 0);
    }
    void TearDown() override
    {
        // The queue holds pointers to the scripts' actions, so it is emptied before the triggers
        // go. In the same way g_worldData is blanked before arena_ frees the level memory.
        Action_ReleaseAllActions();
        Trigger_Destroy();
        GameSetting_Init();
        ThingManager_VORDA_Release();
        g_worldData = WorldData{};
        arena_.reset();
        PlayersTest::TearDown();
    }
    // A registered script of `type` with one counted action, so that its firing shows.
    Trigger* Script(u32 type)
    {
        Trigger t{};
        t.type = type;
        t.numActions = 1;
        t.actions.v = s_.Actions({ScriptAction(ACTION_SPEAKER_CHANGE_MODE, s_.Words({0}), 0, 5)});
        Trigger* added = s_.Add(t);
        // An ASSERT cannot be used here, because googletest allows it only in functions returning
        // void.
        EXPECT_EQ(Trigger_AddTrigger(added, nullptr), 1);
        return added;
    }
    // Whether the script's action waits in the queue.
    static bool Fired(const Trigger* t)
    {
        // An entry is matched by the address of the script's action, so the two scripts are told
        // apart although their actions have the same type. The whole queue is searched because the
        // slot isn't known, and empty slots are skipped.
        for (u32 i = 0; i < ACTION_QUEUE_SIZE; i++)
            if (Action_Entry(i) && Action_Entry(i) == t->actions.get())
                return true;
        return false;
    }
    // Without this a firing from one case or round would still sit in the queue and pass for one
    // of the next. The count goes back to the 5 that Script gave it, so that a used-up action
    // can't hide a later firing.
    void Rearm()
    {
        Action_ReleaseAllActions();
        for (Trigger* t : {roundOver_, matchOver_})
            t->actions->count = 5;
    }
    struct Who {
        s32 port;
        u32 points;
        s32 kills;
    };
    // People in creation order: the active list holds the last made first.
    std::vector<Player*> Make(const std::vector<Who>& who)
    {
        // The result keeps the order of `who`, so index i of both belongs to the same player.
        std::vector<Player*> made;
        for (const Who& w : who) {
            Player* p = TestPlayers::Human(w.port);
            p->stuntPoints = w.points;
            p->kills = w.kills;
            made.push_back(p);
        }
        return made;
    }
    std::unique_ptr<TestEnv::LevelArena> arena_;
    ScriptBlock s_;
    WorldTimer* timer_ = nullptr;
    TileCar* tile_ = nullptr;
    Trigger* roundOver_ = nullptr;
    Trigger* matchOver_ = nullptr;
};

TEST_F(GameRules, RoundEndsAndWinners)
{
    // Stands for "no forced end". It can't be -1, since that is a real argument which leaves the
    // decision to the scores.
    constexpr s64 kNone = -2;
    struct Case {
        const char* name;
        u32 mode;
        std::vector<Who> who;
        bool timeUp;
        s64 forced;
        // A port number is that player's win, and -1 means the round ends with no winner.
        s32 winner;       // 0: the round goes on
        const char* line; // the forced end's log line, after "rules: the round ends, "; null: none
    };
    // The point target is 5 x 1,000, so 5,000 ends a round and 4,999 does not. When both players
    // have reached it, the active list decides and not the higher score: the later made player
    // comes first in it. In mode 2 the 3 kills of player 1 beat the 9,000 points of player 2, as
    // points count there only at time out and only when nobody has a kill.
    const Case cases[] = {
        {"points target in the same frame: the later made", 1, {{1, 5000, 0}, {2, 6000, 0}}, false, kNone, 2, nullptr},
        {"points target not reached", 1, {{1, 4999, 9}}, false, kNone, 0, nullptr},
        {"kill target", 2, {{1, 0, 3}, {2, 9000, 2}}, false, kNone, 1, nullptr},
        {"mode 2 time out: kills before points", 2, {{1, 10, 1}, {2, 20, 0}}, true, kNone, 1, nullptr},
        {"mode 2 time out without kills: points", 2, {{1, 10, 0}, {2, 20, 0}}, true, kNone, 2, nullptr},
        {"mode 2 time out without points: nobody", 2, {{1, 0, 0}, {2, 0, 0}}, true, kNone, -1, nullptr},
        {"mode 0: only a forced end", 0, {{1, 99999, 99}}, true, kNone, 0, nullptr},
        {"forced", 0, {{1, 50, 0}, {2, 0, 0}}, false, 2, 2, "player 2 wins it"},
        {"forced -1: the scores", 1, {{1, 50, 0}, {2, 70, 0}}, false, -1, 2, "the scores decide who wins it"},
        {"forced 255 from a peer: nobody", 1, {{1, 80, 0}, {2, 70, 0}}, false, 255, -1, "nobody wins it (no player 255)"},
        {"forced to a port nobody holds: nobody", 1, {{1, 80, 0}, {2, 70, 0}}, false, 3, -1,
         "nobody wins it (no player 3)"},
        {"forced -1 in mode 3: nobody", 3, {{1, 80, 0}}, false, -1, -1, "the scores decide who wins it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayers::Reset();
        Rearm();
        SetCv(CV_MODE, 0, c.mode);
        timer_->time = 0.0f;
        GameRules_Init();
        // Only modes 1 and 2 start the timer; in the others it keeps the 0 set above, which must
        // not end the round.
        EXPECT_EQ(timer_->time, c.mode == 1 || c.mode == 2 ? 300000.0f : 0.0f);
        std::vector<Player*> players = Make(c.who);
        // Has to follow GameRules_Init, which would wind the timer up again.
        if (c.timeUp)
            timer_->time = 0.0f;
        {
            // The capture closes before the heartbeat, so the line must come from
            // GameRules_ForceRoundEnd itself, and a case without a forced end must log nothing by
            // then.
            TestEnv::LogCapture log;
            if (c.forced != kNone)
                GameRules_ForceRoundEnd(u32(c.forced));
            const std::vector<TestEnv::LogCapture::Line> lines = log.Lines();
            ASSERT_EQ(lines.size(), c.line ? 1u : 0u);
            if (c.line) {
                EXPECT_EQ(lines[0].text, std::string("rules: the round ends, ") + c.line);
            }
        }
        GameRules_HeartBeat();
        EXPECT_EQ(g_bWaitingForRoundReset, c.winner != 0);
        EXPECT_EQ(Fired(roundOver_), c.winner != 0);
        EXPECT_FALSE(Fired(matchOver_));
        for (size_t i = 0; i < players.size(); i++) {
            const u32 port = u32(c.who[i].port);
            const bool won = c.winner == c.who[i].port;
            // One win is expected in each decided case, so GameRules_Init must also clear the wins
            // left by the case before.
            EXPECT_EQ(Cv(CV_WINS, port), won ? 1u : 0u) << "port " << port;
            EXPECT_EQ(Cv(CV_WINNER, port), won ? 1u : 0u) << "port " << port;
            if (c.winner != 0) {
                EXPECT_EQ(Cv(CV_POINTS, port), c.who[i].points);
                EXPECT_EQ(Cv(CV_KILLS, port), u32(c.who[i].kills));
            }
        }
        // Nothing more is looked at until the reset.
        if (g_bWaitingForRoundReset) {
            Rearm();
            // These scores would meet either target, and a forced end is added on top, yet the
            // waiting flag must keep the trigger from firing again.
            players[0]->stuntPoints = players[0]->kills = 99999;
            GameRules_ForceRoundEnd(u32(c.who[0].port));
            GameRules_HeartBeat();
            EXPECT_FALSE(Fired(roundOver_));
        }
    }
}

TEST_F(GameRules, KillsFollowDuringPlayAndTheCheckCanBeOff)
{
    SetCv(CV_MODE, 0, 2);
    GameRules_Init();
    // Both stay below the kill target of 3, so the round runs on while the heartbeat copies the
    // kills out.
    Make({{1, 0, 2}, {2, 0, 1}});
    GameRules_HeartBeat();
    EXPECT_EQ(Cv(CV_KILLS, 1), 2u);
    EXPECT_EQ(Cv(CV_KILLS, 2), 1u);
    SetCv(CV_CHECK, 0, 0);
    GameRules_ForceRoundEnd(1);
    GameRules_HeartBeat();
    EXPECT_FALSE(g_bWaitingForRoundReset) << "the rules are off";
}

TEST_F(GameRules, MatchEndsAfterItsRoundsOrAtTheLatchedWins)
{
    struct Case {
        const char* name;
        u32 useWins, rounds;
        std::vector<s32> winners; // forced winner of each round
        u32 endsAfter;            // rounds played when the match ends
        std::vector<u32> matchWinners;
        const char* line; // the match end's log line, after "rules: all rounds complete, "
    };
    // With useWins 0, `rounds` is the number of rounds to play; with 1 it is the number of wins
    // needed. In "three wins" the score is 2 to 2 after four rounds, and round five gives player 2
    // the third win. Port 255 belongs to nobody, so those rounds end without adding a win.
    const Case cases[] = {
        {"by rounds", 0, 2, {2, 1}, 2, {1, 2}, "player 1 won, tied with 1 more on 1 wins"},
        {"by rounds, one ahead", 0, 3, {2, 1, 2}, 3, {2}, "player 1 lost"},
        {"three wins", 1, 3, {1, 2, 1, 2, 2}, 5, {2}, "player 1 lost"},
        {"player 1 alone", 0, 2, {1, 1}, 2, {1}, "player 1 won"},
        // Every player has the most wins, none: each is a winner to the scripts.
        {"no round won", 0, 2, {255, 255}, 2, {1, 2}, "nobody won a round"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPlayers::Reset();
        Rearm();
        SetCv(CV_MODE, 0, 1);
        SetCv(CV_USE_WINS, 0, c.useWins);
        SetCv(CV_ROUNDS, 0, c.rounds);
        GameRules_Init();
        Make({{1, 0, 0}, {2, 0, 0}});
        TestEnv::LogCapture log;
        for (u32 r = 1; r <= c.winners.size(); r++) {
            SCOPED_TRACE(r);
            Rearm();
            GameRules_ForceRoundEnd(u32(c.winners[r - 1]));
            GameRules_HeartBeat();
            EXPECT_TRUE(g_bWaitingForRoundReset);
            // The last round fires the match trigger in place of the round trigger, so exactly one
            // of the two is queued after each round.
            EXPECT_EQ(Fired(matchOver_), r == c.endsAfter);
            EXPECT_EQ(Fired(roundOver_), r != c.endsAfter);
            EXPECT_EQ(Cv(CV_COMPLETE), r == c.endsAfter ? 1u : 0u);
            // Leaves before the reset, which would clear the CV_WINNER values checked below.
            if (r == c.endsAfter)
                break;
            GameRules_ResetRound(0, 0, 0);
            EXPECT_EQ(Cv(CV_ROUND), r + 1);
        }
        for (u32 port : {1u, 2u}) {
            const bool won = std::find(c.matchWinners.begin(), c.matchWinners.end(), port) != c.matchWinners.end();
            // At the match end this variable names the match winners, not the last round's. In "by
            // rounds" player 1 takes the last round, but both have one win and both are marked.
            EXPECT_EQ(Cv(CV_WINNER, port), won ? 1u : 0u) << "port " << port;
        }
        const std::vector<TestEnv::LogCapture::Line> lines = log.Lines();
        std::vector<std::string> ends;
        for (const auto& l : lines)
            if (l.text.rfind("rules: all rounds complete", 0) == 0)
                ends.push_back(l.text);
        // Comparing whole lists also proves that the match end is logged once, not in every round.
        EXPECT_EQ(ends, std::vector<std::string>{std::string("rules: all rounds complete, ") + c.line});
    }
}

// With people on 1 and 3, ports 2 and 4 are free. They go out in active list order, last made
// first, so d gets 2, c gets 4, and b and a keep what they had.
TEST_F(GameRules, ComputerPlayersAboveThePeopleTakeTheFreePortsOnce)
{
    TestPlayers::Human(1);
    TestPlayers::Human(3);
    Player* a = TestPlayers::Computer();
    Player* b = TestPlayers::Computer();
    Player* c = TestPlayers::Computer();
    Player* d = TestPlayers::Computer();
    a->port = 5; // made first: last in the active list
    b->port = 6;
    c->port = 7;
    // A computer's own port (Player_SetName's -1) is all bits set: above the people's too.
    d->port = -1;
    SetCv(CV_MODE, 0, 0);
    GameRules_Init();
    GameRules_HeartBeat();
    EXPECT_EQ(d->port, 2) << "first in the active list";
    EXPECT_EQ(c->port, 4);
    EXPECT_EQ(b->port, 6) << "no port left";
    EXPECT_EQ(a->port, 5) << "no port left";
    // Gives two computers the same port, which a second assignment would have to touch; the later
    // heartbeat must leave it alone.
    a->port = 6;
    GameRules_HeartBeat();
    EXPECT_EQ(a->port, 6) << "only on the first heartbeat";
}

TEST_F(GameRules, ResetClearsScoresRestoresScriptsAndSpawnsMissingCars)
{
    SetCv(CV_MODE, 0, 1);
    GameRules_Init();
    // The script's counted action is used up, then the round ends.
    Trigger_GameRoundXComplete();
    ASSERT_NE(Action_Entry(0), nullptr);
    // Runs the queued action, so the count of 5 expected after the reset has to come from the
    // saved value.
    Action_Heartbeat();
    Player* p = TestPlayers::Computer();
    p->port = 1;
    p->tileCar = TestEnv::LevelArena::Handle(tile_);
    p->kills = 4;
    p->stuntPoints = 6000;
    GameRules_HeartBeat();
    ASSERT_TRUE(g_bWaitingForRoundReset);
    ASSERT_EQ(Cv(CV_WINNER, 1), 1u);
    timer_->time = 12.0f;
    // From here on only the calls made by the reset are counted.
    StandIn_Calls().clear();

    GameRules_ResetRound(0, 0, 0);
    EXPECT_FALSE(g_bWaitingForRoundReset);
    EXPECT_EQ(Cv(CV_ROUND), 2u);
    EXPECT_EQ(Cv(CV_WINNER, 1), 0u);
    EXPECT_EQ(Cv(CV_KILLS, 1), 0u);
    EXPECT_EQ(Cv(CV_WINS, 1), 1u) << "wins stay";
    EXPECT_EQ(p->kills, 0);
    EXPECT_EQ(p->stuntPoints, 0u);
    EXPECT_EQ(timer_->time, 300000.0f);
    EXPECT_EQ(roundOver_->actions->count, 5u) << "the count saved at the start";
    Thing* car = p->vehicle.get();
    ASSERT_NE(car, nullptr) << "a car from its tile";
    EXPECT_EQ(tile_->car.v, p->vehicle.v);
    EXPECT_EQ(car->trigger, TestEnv::LevelArena::Handle(tile_));
    EXPECT_FLOAT_EQ(car->pos().x, 40.0f);
    // The tile lies at height 0, so the car is spawned 10 units above it.
    EXPECT_FLOAT_EQ(car->pos().y, 10.0f);
    EXPECT_EQ(Calls("InterfaceManager_ReleaseAllInterfaces"), 1);

    // Moved and spun, then put back on its tile.
    car->pos() = Vector4{-300, 5, 70, 1};
    car->vel = Vector4{9, 9, 9, 0};
    reinterpret_cast<CarA*>(car)->navPointIndex = 4;
    car->health = 1;
    GameRules_ResetRound(1, 1, 0);
    // The same handle as before: an existing car is moved back, not replaced by a new one.
    EXPECT_EQ(p->vehicle.v, Port_PtrToHandle(car));
    // Only x and z are compared, with half a unit of tolerance; the height is left open.
    EXPECT_NEAR(car->pos().x, 40.0f, 0.5f);
    EXPECT_NEAR(car->pos().z, 0.0f, 0.5f);
    EXPECT_TRUE(car->flags & THING_FLAG_IN_TELEPORTER);
    EXPECT_EQ(reinterpret_cast<CarA*>(car)->navPointIndex, -1);
    EXPECT_GT(car->health, 1);
}

TEST_F(GameRules, ACarThePoolRefusesLeavesThePlayerWithout)
{
    GameRules_Init();
    Player* p = TestPlayers::Computer();
    p->tileCar = TestEnv::LevelArena::Handle(tile_);
    u32 made = 0;
    // Fills the pool until creation returns null. The count must equal the pool size, which shows
    // that no car was there before and none can be made now.
    while (ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams()))
        made++;
    ASSERT_EQ(made, ThingManager_PoolSize(THING_CAR));
    StandIn_Calls().clear();
    GameRules_ResetRound(1, 1, 1);
    // Both the player and the tile must be left with a null handle, and the reset must still go on
    // to its AI_Car_Reset call after the failed spawn.
    EXPECT_EQ(p->vehicle.v, 0u);
    EXPECT_EQ(tile_->car.v, 0u);
    EXPECT_EQ(Calls("AI_Car_Reset"), 1);
}

} // namespace
