// A battle on the synthetic data folder, headless, walked into by the pads:
// One Player's Battle row sets the rules' code variables through its options,
// its world select starts the battle progression on the arena, the car and
// item selects lead into the level, whose rounds the rules time (five minutes:
// the test ends each a second in, as the round-complete action does); the
// rules score the rounds and the match, and its end wins the level, or loses
// it when the rules judged the match lost. Each run is a fresh process under
// the deterministic switch.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "components.h"
#include "drive_car.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "game_settings.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "mixer_clock.h"
#include "player.h"
#include "port_state.h"
#include "sdk_card.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "thing_manager.h"

namespace {

constexpr int kFrameLimit = 3000;

// Title, One Player, down to Battle, its options, its world, the car (A in
// the pane), the item (A confirms): each press once the screen has come in.
constexpr const char* kIntoBattle = "ZOLT_AUTOINPUT=+40:a,+40:down,+40:a,+40:a,+40:a,+40:a,+40:a";

// Runs the game from its start until it is back at the title after play (or
// the frame limit); prints the log ("log: ") and, as play starts, the rules'
// code variables the options set ("rules: "; points are kept in thousands).
void Session(const std::string& data, const std::function<void()>& eachFrameOfPlay = {})
{
    TestEnv::StartHeadless(data);
    TestEnv::LogCapture log;
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    ASSERT_TRUE(MixerClock::Take()) << "a fixed game step";
    std::vector<f32> mixed;
    bool played = false;
    for (int frame = 0; frame < kFrameLimit && Main_Loop(); frame++) {
        mixed.clear();
        MixerClock::Step(&mixed);
        const s32 state = StateManager_CurrState();
        if (state == STATE_GAME_PLAY && !played) {
            played = true;
            printf("rules: round check %u, versus mode %u, point target %u, rounds %u\n",
                   GameSettings_GetCodeVariable(300, 0), GameSettings_GetCodeVariable(301, 0),
                   GameSettings_GetCodeVariable(304, 0), GameSettings_GetCodeVariable(305, 0));
        }
        if (played && state == STATE_TITLE_SCREEN)
            break;
        if (state == STATE_GAME_PLAY && eachFrameOfPlay)
            eachFrameOfPlay();
    }
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        printf("log: %s\n", l.text.c_str());
    fflush(stdout);
}

// Each round ends a second in, won by `first` until a match is over and by `then` after.
std::function<void()> EndEachRound(u32 first, u32 then)
{
    return [first, then] {
        static bool over = false;
        static u32 round = 0, frames = 0;
        over = over || GameSettings_GetCodeVariable(407, 0) != 0;
        const u32 now = (over ? 100 : 0) + GameSettings_GetCodeVariable(400, 0);
        if (now != round) {
            round = now;
            frames = 0;
        }
        if (++frames == 60 && !g_bWaitingForRoundReset)
            GameRules_ForceRoundEnd(over ? then : first);
    };
}

std::string RunBattle(const std::string& part, const std::string& data, const std::function<void()>& eachFrame)
{
    return TestEnv::RunFresh(part, {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", kIntoBattle},
                             [&] { Session(data, eachFrame); })
        .out;
}

// The log lines of the rules, the progression and the state changes, in order.
std::vector<std::string> Match(const std::string& out)
{
    std::vector<std::string> lines;
    for (const std::string& l : TestEnv::PrintedLines(out, "log: "))
        if (l.rfind("rules: ", 0) == 0 || l.rfind("progression: ", 0) == 0 || l.rfind("state ", 0) == 0 ||
            l.rfind("data pack ", 0) == 0)
            lines.push_back(l);
    return lines;
}

// A story's line "<frame of play> <what> [value]" as the run printed it.
struct StoryLine {
    int at = 0;
    std::string what;
    f64 value = 0;
};

std::vector<StoryLine> Story(const std::string& out, const std::string& prefix)
{
    std::vector<StoryLine> lines;
    for (const std::string& l : TestEnv::PrintedLines(out, prefix)) {
        StoryLine s;
        char what[8] = {};
        EXPECT_GE(sscanf(l.c_str(), "%d %7s %lf", &s.at, what, &s.value), 2) << l;
        s.what = what;
        lines.push_back(s);
    }
    return lines;
}

TEST(BattleScenario, PadsIntoBattlePlayTwoRoundsThatPlayerOneWinsAndTheLevelIsWon)
{
    const std::string data = TestEnv::MakeTempDir("battle");
    ASSERT_TRUE(Testland::Write(data));
    const std::string first = RunBattle("first", data, EndEachRound(1, 1));
    const std::string second = RunBattle("second", data, EndEachRound(1, 1));

    EXPECT_EQ(TestEnv::PrintedLines(first, "rules: "),
              std::vector<std::string>{"round check 1, versus mode 1, point target 99000, rounds 2"})
        << first;
    const std::vector<std::string> match = Match(first);
    // The battle progression on the arena, two rounds, the match and the win, in that order.
    const std::vector<std::string> expected = {
        "progression: script 3 level 0 of 1",
        "data pack " + std::string(Testland::kArena),
        "rules: the round ends, player 1 wins it",
        "rules: the round ends, player 1 wins it",
        "rules: all rounds complete, player 1 won",
        "progression: the level ends: won (sequence 0)",
    };
    size_t at = 0;
    for (const std::string& e : expected) {
        while (at < match.size() && match[at].rfind(e, 0) != 0)
            at++;
        EXPECT_LT(at, match.size()) << "missing in order: " << e << "\n" << first;
    }
    const auto count = [&](const std::string& line) { return std::count(match.begin(), match.end(), line); };
    EXPECT_EQ(count("rules: the round ends, player 1 wins it"), 2) << first;
    EXPECT_EQ(count("rules: all rounds complete, player 1 won"), 1) << first;
    EXPECT_EQ(Match(second), match) << second;
}

// The computer's car (port 2 once the rules number it) takes both rounds:
// the rules judge the match lost, and the level ends lost with them, not won;
// a lost level is played again, and that match player 1 wins.
TEST(BattleScenario, AMatchPlayerOneLosesEndsTheLevelLost)
{
    const std::string data = TestEnv::MakeTempDir("battle-lost");
    ASSERT_TRUE(Testland::Write(data));
    const std::string out = RunBattle("lost", data, EndEachRound(2, 1));
    std::vector<std::string> rules;
    for (const std::string& l : Match(out))
        if (l.rfind("rules: ", 0) == 0 || l.rfind("progression: the level ends", 0) == 0)
            rules.push_back(l);
    const std::vector<std::string> expected = {
        "rules: the round ends, player 2 wins it",  "rules: the round ends, player 2 wins it",
        "rules: all rounds complete, player 1 lost", "progression: the level ends: lost (sequence 0)",
        "rules: the round ends, player 1 wins it",  "rules: the round ends, player 1 wins it",
        "rules: all rounds complete, player 1 won",  "progression: the level ends: won (sequence 0)",
    };
    EXPECT_EQ(rules, expected) << out;
}

// make-testland's folder: the arena's computer drives car 1 on the car's own
// fight script against the person's car, which stands where it started. It
// seeks it, fires at it (its rockets once it has switched to them), hits it
// and kills it, within the first round. Prints "fight: <frame of play> fire|hit <health>|kill" on the
// first shot, each health the person's car drops to and each kill.
TEST(BattleScenario, TheArenasComputerFightsThePersonsCarWithItsOwnScript)
{
    const std::string data = TestEnv::MakeTempDir("battle-fight");
    ASSERT_TRUE(Testland::Write(data, Testland::ComputerRace()));
    int frame = 0, fired = 0;
    s32 health = -1, kills = 0;
    const auto story = [&] {
        frame++;
        for (u32 i = 0; Player* p = PlayerManager_GetPlayerByIndex(i); i++) {
            const Thing* car = p->vehicle.get();
            if (Player_IsHuman(p)) {
                if (car && car->health != health && health >= 0 && car->health < health)
                    printf("fight: %d hit %d\n", frame, car->health);
                health = car ? car->health : -1;
            } else {
                if (!fired && (p->buttonsHeld & (1u << ACTION_FIRE)))
                    printf("fight: %d fire\n", fired = frame);
                if (p->kills != kills)
                    printf("fight: %d kill\n", frame);
                kills = p->kills;
            }
        }
    };
    const std::string out = TestEnv::RunFresh("fight", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", kIntoBattle},
                                              [&] { Session(data, story); })
                                .out;
    int firstFire = 0, hits = 0, firstKill = 0;
    for (const StoryLine& l : Story(out, "fight: ")) {
        if (l.what == "fire" && !firstFire)
            firstFire = l.at;
        hits += l.what == "hit";
        if (l.what == "kill" && !firstKill)
            firstKill = l.at;
    }
    EXPECT_GT(firstFire, 0) << out;
    EXPECT_GE(hits, 2) << out;
    EXPECT_GT(firstKill, firstFire) << out;
}

// The autopilot against the arena's computer: the two cars go round each
// other at close quarters, never 20 units from where they were, yet moving;
// the fight goes on (no verdict ends the run) until the autopilot scores.
TEST(BattleScenario, TheAutopilotFightsAtCloseQuartersUntilItScores)
{
    const std::string data = TestEnv::MakeTempDir("battle-autopilot");
    ASSERT_TRUE(Testland::Write(data, Testland::ComputerRace()));
    const std::string out =
        TestEnv::RunFresh("autopilot", {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_AUTOPILOT=1", kIntoBattle},
                          [&] { Session(data); })
            .out;
    const std::vector<std::string> log = TestEnv::PrintedLines(out, "log: ");
    const auto logged = [&](const char* text) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(text, 0) == 0; });
    };
    EXPECT_TRUE(logged("autopilot: the combat AI takes over at ")) << out;
    EXPECT_FALSE(logged("autopilot: FAILED")) << out;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("autopilot: kills at ", 0) == 0 && l.find(": player 1 1,") != std::string::npos;
    })) << out;
}

// The autopilot fights for player 1 in the arena and its car is destroyed
// (here by a blow that takes all its health) on a start that `respawns` or
// not; where it does not, the test ends the round a while later (which ends
// an unattended run once the next car has come). Prints "respawn: <frame of
// play> blow", "gone", "fire" (the first frame the player without a car
// presses it), "back X Z" and, two seconds after, "moved D" (from where it
// came); answers what the run printed.
constexpr int kBlowAt = 240, kDriveFrames = 120, kRoundEndAt = 600;

struct CarLost {
    int gone = 0, fire = 0, back = 0, moved = 0;
    f64 distance = 0;
    std::vector<std::string> log;
    std::string out;
    bool Logged(const char* first, const char* then) const
    {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) {
            return l.rfind(first, 0) == 0 && l.find(then) != std::string::npos;
        });
    }
};

CarLost LoseTheCar(bool respawns)
{
    Testland::Model m = Testland::ComputerRace();
    m.extraWorlds[0].tiles[0].respawn = respawns;
    const std::string data = TestEnv::MakeTempDir(respawns ? "battle-respawn" : "battle-no-respawn");
    EXPECT_TRUE(Testland::Write(data, m));
    int frame = 0, backAt = 0, fired = 0;
    const Thing* last = nullptr;
    Vector4 cameAt{};
    const auto story = [&] {
        frame++;
        Player* person = nullptr;
        for (u32 i = 0; Player* p = PlayerManager_GetPlayerByIndex(i); i++)
            if (Player_IsHuman(p))
                person = p;
        Thing* car = person ? person->vehicle.get() : nullptr;
        if (frame == kBlowAt && car) {
            printf("respawn: %d blow\n", frame);
            TestEnv::DestroyCar(car);
        }
        if (frame == kRoundEndAt && !respawns)
            GameRules_ForceRoundEnd(2);
        if (last && !car)
            printf("respawn: %d gone\n", frame);
        if (person && !car && person->buttonFire && !fired)
            printf("respawn: %d fire\n", fired = frame);
        if (car && last != car && frame > kBlowAt && !backAt) {
            backAt = frame;
            cameAt = car->pos();
            printf("respawn: %d back %.0f %.0f\n", frame, f64(cameAt.x), f64(cameAt.z));
        }
        if (backAt && frame == backAt + kDriveFrames && car) {
            const Vector4 at = car->pos();
            const f64 dx = f64(at.x) - f64(cameAt.x), dz = f64(at.z) - f64(cameAt.z);
            printf("respawn: %d moved %.1f\n", frame, std::sqrt(dx * dx + dz * dz));
        }
        last = car;
    };
    CarLost r;
    r.out = TestEnv::RunFresh(respawns ? "respawn" : "no-respawn",
                              {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_AUTOPILOT=1", kIntoBattle},
                              [&] { Session(data, story); })
                .out;
    for (const StoryLine& l : Story(r.out, "respawn: ")) {
        if (l.what == "gone" && !r.gone)
            r.gone = l.at;
        if (l.what == "fire")
            r.fire = l.at;
        if (l.what == "back")
            r.back = l.at;
        if (l.what == "moved") {
            r.moved = l.at;
            r.distance = l.value;
        }
    }
    r.log = TestEnv::PrintedLines(r.out, "log: ");
    return r;
}

// It holds fire as a person does, the next car comes once the player has been
// without one for two seconds, and the autopilot drives that one too.
TEST(BattleScenario, TheAutopilotBringsItsDestroyedCarBackAndDrivesTheNextOne)
{
    const CarLost r = LoseTheCar(true);
    ASSERT_GE(r.gone, kBlowAt) << r.out;
    // Two seconds without a car, at 60 frames a second, and a few frames of the blow.
    EXPECT_GE(r.fire, r.gone) << r.out;
    EXPECT_GE(r.back, r.gone + 120) << r.out;
    EXPECT_LT(r.back, r.gone + 180) << r.out;
    EXPECT_GT(r.moved, 0) << r.out;
    EXPECT_GT(r.distance, 5.0) << r.out;
    EXPECT_TRUE(r.Logged("autopilot: the car was destroyed at ", ": firing for the next")) << r.out;
    EXPECT_TRUE(r.Logged("autopilot: the next car at ", "")) << r.out;
}

// A start that gives no other car would take the player out of the game at
// the press: the autopilot never presses it, and the player, still in the
// game, gets the next round's car.
TEST(BattleScenario, TheAutopilotWaitsForTheNextRoundWhereItsStartGivesNoOtherCar)
{
    const CarLost r = LoseTheCar(false);
    ASSERT_GE(r.gone, kBlowAt) << r.out;
    EXPECT_EQ(r.fire, 0) << r.out;
    EXPECT_GT(r.back, kRoundEndAt) << r.out;
}

} // namespace

