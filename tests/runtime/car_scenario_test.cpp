// The cars of the driving folder in the real game, headless: each session is
// a fresh process under the deterministic switch that picks the race at the
// title, plays a number of frames with a scripted pad, ends the level and
// goes back to the title. What the cars did is read from their log lines and
// from a line per frame of play on each car.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio.h"
#include "components.h"
#include "fresh_process.h"
#include "game_main.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "log_capture.h"
#include "player.h"
#include "port_state.h"
#include "sdk_card.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "thing_kinds.h"

namespace {

constexpr int kFrameLimit = 5000;
constexpr int kTitleFramesBeforeRace = 3;
constexpr u32 kFlagReverse = 0x4, kFlagTurbo = 0x1000;

std::vector<std::string> Lines(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}

// The sources sounding: started and holding a voice or their slot.
int SourcesSounding()
{
    int n = 0;
    for (u32 i = 0; g_sources && i < SOUND_SOURCES; i++)
        n += g_sources[i].playing && (g_sources[i].voice != -1 || g_sources[i].looping);
    return n;
}

// Each frame of play, each car: "car: <frame> <human> <x> <y> <z> <vy> <wheels down> <air ms>".
void PrintCars(int frame)
{
    for (u32 i = 0; const Player* p = PlayerManager_GetPlayerByIndex(i); i++)
        if (const CarA* car = Port_Resolve<CarA>(p->vehicle)) {
            const Vector4& pos = car->base.pos();
            printf("car: %d %d %.2f %.2f %.2f %.3f %u %d\n", frame, Player_IsHuman(p) ? 1 : 0, double(pos.x),
                   double(pos.y), double(pos.z), double(car->base.vel.y), car->numWheelsGrounded, car->airTime);
        }
}

// Plays `playFor` frames of the level, then ends it (won). Prints the cars
// each frame of play, the frames in which car log lines were written
// ("carlogs: <frame> <human lines> <computer lines>", the counts so far),
// back at the title the sources still sounding ("sounding: <n>"), then every
// log line ("log: ").
void PlayCars(const std::string& data, int playFor)
{
    TestEnv::EnsureGameHeap();
    GXRec::Install();
    SDL_free(g_port.dataDir);
    g_port.dataDir = SDL_strdup(data.c_str());
    TestEnv::LogCapture log;
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    int titleFrames = 0, playFrames = 0, human = 0, ai = 0;
    bool raced = false, ended = false;
    for (int frames = 0; frames < kFrameLimit && Main_Loop(); frames++) {
        // Nothing here reads the recorded draws.
        GXRec::Get().draws.clear();
        GXRec::Get().calls.clear();
        const s32 state = StateManager_CurrState();
        if (state == STATE_TITLE_SCREEN && ended) {
            printf("sounding: %d\n", SourcesSounding());
            break;
        }
        if (state == STATE_TITLE_SCREEN && !raced && ++titleFrames == kTitleFramesBeforeRace) {
            StateProgressionManager_SetProgressionID(0, 0);
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
            raced = true;
        }
        if (state != STATE_GAME_PLAY || ended)
            continue;
        playFrames++;
        PrintCars(playFrames);
        const int h = log.Count("carlog: "), a = log.Count("carlog ai: ");
        if (h != human || a != ai)
            printf("carlogs: %d %d %d\n", playFrames, h, a);
        human = h;
        ai = a;
        if (playFrames == playFor) {
            s32 end[2] = {4, 0};
            ActionEndLevel(end);
            ended = true;
        }
    }
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        printf("log: %s\n", l.text.c_str());
    printf("end: %d frames of play\n", playFrames);
    fflush(stdout);
}

std::string RunCars(const std::string& part, const std::string& data, int playFor, std::vector<std::string> env)
{
    env.push_back("ZOLT_DETERMINISTIC=1");
    env.push_back("ZOLT_NO_VIWAIT=1");
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] { PlayCars(data, playFor); });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out, "end: "), std::vector<std::string>{std::to_string(playFor) + " frames of play"})
        << run.out;
    return run.out;
}

struct CarLog {
    bool ai = false;
    unsigned mode = 0, gear = 0, flags = 0;
    f32 rpm = 0, wheel = 0, speed = 0, steer = 0, x = 0, y = 0, z = 0;
    int turbo = 0;
};

std::vector<CarLog> CarLogs(const std::string& out)
{
    std::vector<CarLog> logs;
    for (const std::string& l : Lines(out, "log: carlog")) {
        CarLog c;
        c.ai = l.compare(0, 3, " ai") == 0;
        const char* body = l.c_str() + (c.ai ? 5 : 2);
        if (sscanf(body, "mode %u gear %u rpm %f wheel %f speed %f steer %f turbo %d flags %x pos %f %f %f", &c.mode,
                   &c.gear, &c.rpm, &c.wheel, &c.speed, &c.steer, &c.turbo, &c.flags, &c.x, &c.y, &c.z) == 11)
            logs.push_back(c);
        else
            ADD_FAILURE() << "carlog" << l;
    }
    return logs;
}

std::vector<CarLog> Of(const std::vector<CarLog>& logs, bool ai)
{
    std::vector<CarLog> some;
    std::copy_if(logs.begin(), logs.end(), std::back_inserter(some), [&](const CarLog& c) { return c.ai == ai; });
    return some;
}

struct CarFrame {
    int frame = 0, human = 0;
    f32 x = 0, y = 0, z = 0, vy = 0;
    u32 wheels = 0;
    int air = 0;
};

std::vector<CarFrame> CarFrames(const std::string& out, bool human)
{
    std::vector<CarFrame> frames;
    for (const std::string& l : Lines(out, "car: ")) {
        CarFrame c;
        if (sscanf(l.c_str(), "%d %d %f %f %f %f %u %d", &c.frame, &c.human, &c.x, &c.y, &c.z, &c.vy, &c.wheels,
                   &c.air) == 8 &&
            c.human == int(human))
            frames.push_back(c);
    }
    return frames;
}

std::vector<f32> ReadDump(const std::string& path)
{
    const std::vector<u8> bytes = TestEnv::ReadFile(path);
    std::vector<f32> s(bytes.size() / sizeof(f32));
    if (!s.empty())
        memcpy(s.data(), bytes.data(), s.size() * sizeof(f32));
    return s;
}

// The driving folder with nothing else to hear: no song, no speakers, no item chimes.
Testland::Model QuietDrive()
{
    Testland::Model m = Testland::Drive();
    m.world.song = false;
    m.world.speakers.clear();
    m.itemChime = false;
    return m;
}

// Both cars come down from their spawn lift onto their wheels; the human car's
// line every 30 frames, the computer car's just after it; a double tap of A
// under the cheats starts the endless turbo and letting go stops it. The
// engine tone is heard while they play and nothing sounds once back at the
// title. A GameCube folder logs the same lines, and so does a second run.
TEST(CarScenario, CarsSettleOnTheirWheelsAndLogTheirLines)
{
    const std::string dir = TestEnv::MakeTempDir("car-settle");
    const std::string pc = dir + "/pc", gc = dir + "/gc", silent = dir + "/silent";
    ASSERT_TRUE(Testland::Write(pc, QuietDrive()));
    ASSERT_TRUE(Testland::Write(gc, QuietDrive(), PackWriter::Layout::GameCube));
    Testland::Model noSounds = QuietDrive();
    noSounds.carSounds = false;
    ASSERT_TRUE(Testland::Write(silent, noSounds));
    // Play starts at about retrace 18 and the start lock lasts 60 frames.
    const std::vector<std::string> env = {"ZOLT_CARLOG=2", "ZOLT_CHEATS=1", "ZOLT_AUTOINPUT=100:a*3,106:a*70"};
    constexpr int kPlay = 300;
    const auto dumped = [&](const char* file) {
        std::vector<std::string> e = env;
        e.push_back("ZOLT_AUDIODUMP=" + dir + "/" + file);
        return e;
    };
    const std::string first = RunCars("first", pc, kPlay, dumped("cars.f32"));
    const std::string second = RunCars("second", pc, kPlay, env);
    const std::string cube = RunCars("gamecube", gc, kPlay, env);
    RunCars("quiet", silent, kPlay, dumped("quiet.f32"));

    if (const char* keep = getenv("CAR_SCENARIO_KEEP"))
        TestEnv::WriteFile(keep, first.data(), first.size());
    const std::vector<CarLog> logs = CarLogs(first);
    const std::vector<CarLog> human = Of(logs, false), ai = Of(logs, true);
    // A line each 30 frames from the first (the human car's, one more in the frame that leaves the level).
    ASSERT_EQ(human.size(), size_t(kPlay / 30 + 1)) << first;
    ASSERT_EQ(ai.size(), size_t(kPlay / 30)) << first;
    // Spawned 10 above their tiles, both are at rest on their wheels before A is first pressed.
    EXPECT_FLOAT_EQ(human[0].y, 10.0f);
    EXPECT_FLOAT_EQ(ai[0].y, 10.0f);
    for (bool computer : {false, true}) {
        const std::vector<CarFrame> car = CarFrames(first, !computer);
        ASSERT_GT(car.size(), 80u) << first;
        const CarFrame& settled = car[79];
        EXPECT_EQ(settled.wheels, 4u) << computer;
        EXPECT_LT(std::fabs(settled.vy), 0.01f) << computer;
        EXPECT_NEAR(settled.y, 2.0f, 0.2f) << computer;
    }
    // The lines' frames: the human car's every 30th, the computer car's in the next one.
    std::vector<int> humanAt, aiAt;
    int h0 = 0, a0 = 0;
    for (const std::string& l : Lines(first, "carlogs: ")) {
        int frame, h, a;
        ASSERT_EQ(sscanf(l.c_str(), "%d %d %d", &frame, &h, &a), 3) << l;
        if (h > h0)
            humanAt.push_back(frame);
        if (a > a0)
            aiAt.push_back(frame);
        h0 = h;
        a0 = a;
    }
    ASSERT_EQ(humanAt.size(), human.size() - 1);
    EXPECT_EQ(humanAt[0], 1);
    ASSERT_EQ(aiAt.size(), humanAt.size());
    for (size_t i = 0; i < humanAt.size(); i++) {
        EXPECT_EQ(aiAt[i], humanAt[i] + 1) << i;
        if (i) {
            EXPECT_EQ(humanAt[i] - humanAt[i - 1], 30) << i;
        }
    }

    // The second press of A starts the turbo, with its higher top speed, while
    // A is held; letting go ends it. The cheat keeps its fuel full.
    const auto turbo = std::find_if(human.begin(), human.end(), [](const CarLog& c) { return c.flags & kFlagTurbo; });
    ASSERT_NE(turbo, human.end()) << first;
    const auto after = std::find_if(turbo, human.end(), [](const CarLog& c) { return !(c.flags & kFlagTurbo); });
    ASSERT_NE(after, human.end()) << first;
    EXPECT_TRUE(std::none_of(after, human.end(), [](const CarLog& c) { return c.flags & kFlagTurbo; }));
    EXPECT_TRUE(std::any_of(turbo, after, [](const CarLog& c) { return c.wheel > Testland::kMaxGrade; })) << first;
    EXPECT_EQ(turbo->turbo, after->turbo);
    EXPECT_GT(turbo->turbo, 0);
    for (const CarLog& c : ai)
        EXPECT_FALSE(c.flags & kFlagTurbo) << "the cheat's turbo is the human players'";

    EXPECT_EQ(Lines(first, "sounding: "), std::vector<std::string>{"0"}) << first;
    EXPECT_EQ(Lines(cube, "log: carlog"), Lines(first, "log: carlog")) << cube;
    EXPECT_EQ(Lines(second, "log: carlog"), Lines(first, "log: carlog")) << second;
    EXPECT_EQ(Lines(second, "car: "), Lines(first, "car: "));

    // The dump holds the cars' sound; the same session with cars without sound sets dumps silence.
    const std::vector<f32> cars = ReadDump(dir + "/cars.f32"), none = ReadDump(dir + "/quiet.f32");
    ASSERT_FALSE(cars.empty());
    ASSERT_FALSE(none.empty());
    const auto loud = [](const std::vector<f32>& s) {
        f32 m = 0.0f;
        for (f32 v : s)
            m = std::max(m, std::fabs(v));
        return m;
    };
    EXPECT_GT(loud(cars), 0.01f);
    EXPECT_EQ(loud(none), 0.0f);
}

} // namespace
