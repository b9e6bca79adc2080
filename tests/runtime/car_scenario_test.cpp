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
#include "frame_of_play.h"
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
#include "thing_manager.h"
#include "trigger.h"

namespace {

constexpr int kFrameLimit = 5000;
constexpr int kTitleFramesBeforeRace = 3;
constexpr u32 kFlagReverse = 0x4, kFlagTurbo = 0x1000;

std::vector<std::string> Lines(const std::string& out, const std::string& prefix)
{
    return TestEnv::PrintedLines(out, prefix);
}

// The sources sounding: started and holding a voice or their slot.
int SourcesSounding()
{
    int n = 0;
    for (u32 i = 0; g_sources && i < SOUND_SOURCES; i++)
        n += g_sources[i].playing && (g_sources[i].voice != -1 || g_sources[i].looping);
    return n;
}

// Each frame of play, each car: "car: <frame> <human> <x> <y> <z> <vy> <wheels
// down> <air ms> <wheel speed> <transmission flags>". Not every player drives
// a car: the level's creatures have minds of their own.
void PrintCars(int frame)
{
    for (u32 i = 0; const Player* p = PlayerManager_GetPlayerByIndex(i); i++)
        if (const auto* car = reinterpret_cast<const CarA*>(Tac_LiveThing(p->vehicle.v, THING_CAR))) {
            const Vector4& pos = car->base.pos();
            printf("car: %d %d %.2f %.2f %.2f %.3f %u %d %.2f %x\n", frame, Player_IsHuman(p) ? 1 : 0, double(pos.x),
                   double(pos.y), double(pos.z), double(car->base.vel.y), car->numWheelsGrounded, car->airTime,
                   double(car->gradeOrReverse), car->transmissionFlags);
        }
}

// Plays `playFor` frames of the level, then ends it (won). Prints the cars
// each frame of play, the frames in which car log lines were written
// ("carlogs: <frame> <human lines> <computer lines>", the counts so far),
// back at the title the sources still sounding ("sounding: <n>"), then every
// log line ("log: ").
void PlayCars(const std::string& data, int playFor)
{
    TestEnv::StartHeadless(data);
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
    f32 x = 0, y = 0, z = 0, vy = 0, wheel = 0;
    u32 wheels = 0, flags = 0;
    int air = 0;
};

std::vector<CarFrame> CarFrames(const std::string& out, bool human)
{
    std::vector<CarFrame> frames;
    for (const std::string& l : Lines(out, "car: ")) {
        CarFrame c;
        if (sscanf(l.c_str(), "%d %d %f %f %f %f %u %d %f %x", &c.frame, &c.human, &c.x, &c.y, &c.z, &c.vy, &c.wheels,
                   &c.air, &c.wheel, &c.flags) == 10 &&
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

// The driving folder with nothing else to hear: no song, no speakers, no item
// chimes, no race (its opening line speaks).
Testland::Model QuietDrive()
{
    Testland::Model m = Testland::Drive();
    m.world.song = false;
    m.world.speakers.clear();
    m.itemChime = false;
    m.world.race.reset();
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

// Player 1's car driven by the pad: A for 4 s along +z, the stick left (a
// quarter turn toward +x, the car's left), X held through a stop into reverse, then A again
// up the ramp, off its top and back onto the floor. Player 1's tile lies back
// at z -100, so that the run ends lined up with the ramp. The computer car
// never moves off its tile.
TEST(CarScenario, DrivenUpTheRampItFliesAndLandsOnItsWheels)
{
    const std::string data = TestEnv::MakeTempDir("car-drive");
    Testland::Model m = Testland::Drive();
    m.world.tiles[0].pos = {-60.0f, 0.0f, -100.0f, 1.0f};
    ASSERT_TRUE(Testland::Write(data, m));
    // Play frame n is retrace n + 19; the start lock ends at frame 60.
    const std::vector<std::string> env = {"ZOLT_CARLOG=1", "ZOLT_AUTOINPUT=90:a*240,330:sleft*65,395:x*120,515:a*600"};
    constexpr int kPlay = 1100, kStick = 330 - 19, kBrake = 395 - 19, kThrottle = 515 - 19;
    const std::string first = RunCars("first", data, kPlay, env);
    const std::string second = RunCars("second", data, kPlay, env);
    std::vector<std::string> mode2 = env;
    mode2.push_back("ZOLT_HANDLING=2");
    const std::string handling = RunCars("handling", data, 120, mode2);

    const std::vector<CarLog> logs = CarLogs(first);
    ASSERT_TRUE(Of(logs, true).empty()) << "computer cars log from level 2 on";
    // The human car's lines are frames 1, 31, ...: line k is frame 30k + 1.
    const auto at = [&](int frame) { return logs.at(size_t((frame - 1) / 30)); };
    ASSERT_GT(logs.size(), size_t(kPlay / 30)) << first;
    for (const CarLog& c : logs)
        EXPECT_EQ(c.mode, 1u);

    // Under A: gear and speed rise, first gear to the top one, up to the top speed.
    std::vector<CarLog> pressed;
    for (int f = 91; f < kStick; f += 30)
        pressed.push_back(at(f));
    ASSERT_GE(pressed.size(), 5u);
    EXPECT_EQ(pressed.front().gear, 1u);
    EXPECT_EQ(pressed.back().gear, 3u) << first;
    for (size_t i = 1; i < pressed.size(); i++) {
        EXPECT_GE(pressed[i].gear, pressed[i - 1].gear) << i;
        if (pressed[i - 1].wheel < Testland::kMaxGrade - 1.0f) {
            EXPECT_GT(pressed[i].speed, pressed[i - 1].speed) << i;
        }
        EXPECT_LE(pressed[i].wheel, Testland::kMaxGrade) << i;
        EXPECT_GT(pressed[i].z, pressed[i - 1].z) << "along +z";
    }
    EXPECT_NEAR(pressed.back().speed, Testland::kMaxGrade, 1.0f) << first;
    // The stick turns it toward +x, its left.
    const CarLog turned = at(kBrake);
    EXPECT_GT(turned.x, pressed.back().x + 5.0f) << first;
    EXPECT_GT(turned.steer, 0.5f) << "full left";

    // X: the car stops, its wheels first (then rocking on its springs), and
    // once braking at a standstill has lasted the delay it reverses, back
    // along -x.
    std::vector<CarLog> braked;
    for (int f = kBrake + 30 - (kBrake - 1) % 30; f < kThrottle; f += 30)
        braked.push_back(at(f));
    ASSERT_GE(braked.size(), 3u);
    const auto stopped = std::find_if(braked.begin(), braked.end(),
                                      [](const CarLog& c) { return std::fabs(c.wheel) < 0.5f && c.rpm < 100.0f; });
    ASSERT_NE(stopped, braked.end()) << first;
    EXPECT_FALSE(stopped->flags & kFlagReverse);
    const auto reversing = std::find_if(stopped, braked.end(), [](const CarLog& c) { return c.flags & kFlagReverse; });
    ASSERT_NE(reversing, braked.end()) << first;
    EXPECT_LT(reversing->rpm, 0.0f);
    EXPECT_LT(reversing->wheel, 0.0f);
    const std::vector<CarFrame> car = CarFrames(first, true);
    ASSERT_EQ(car.size(), size_t(kPlay)) << first;
    const auto furthest = std::max_element(car.begin() + kBrake, car.begin() + kThrottle,
                                           [](const CarFrame& a, const CarFrame& b) { return a.x < b.x; });
    EXPECT_LT(furthest - car.begin(), kThrottle - 30) << "stopped, then backing";
    EXPECT_LT(car[kThrottle - 1].x, furthest->x - 5.0f);
    // Reverse engages once braking with the wheels stopped has lasted the delay.
    const auto still = std::find_if(car.begin() + kBrake, car.end(), [](const CarFrame& c) { return c.wheel < 1.0f; });
    const auto back =
        std::find_if(car.begin() + kBrake, car.end(), [](const CarFrame& c) { return c.flags & kFlagReverse; });
    ASSERT_LT(still, back);
    EXPECT_NEAR(f32(back - still) * 16.667f, f32(Testland::kReverseDelayMs), 20.0f);

    // A again: up the ramp (x 100 to 150, rising 25), off its end into the air, down again.
    const auto onRamp = std::find_if(car.begin() + kThrottle, car.end(),
                                     [](const CarFrame& c) { return c.x > 100.0f && c.x < 150.0f && c.y > 20.0f; });
    ASSERT_NE(onRamp, car.end()) << "up the ramp";
    EXPECT_GT(onRamp->z, -50.0f);
    EXPECT_LT(onRamp->z, 50.0f);
    const auto flying = std::find_if(onRamp, car.end(), [](const CarFrame& c) { return c.wheels == 0 && c.air > 0; });
    ASSERT_NE(flying, car.end()) << "off the end of the ramp";
    EXPECT_GT(flying->x, 145.0f);
    const auto landed = std::find_if(flying, car.end(), [](const CarFrame& c) { return c.wheels > 0; });
    ASSERT_NE(landed, car.end()) << "back on the floor";
    EXPECT_LT(landed->y, 4.0f);
    EXPECT_GT(landed - flying, 10) << "a flight, not a bump";
    const auto four = std::find_if(landed, car.end(), [](const CarFrame& c) { return c.wheels == 4; });
    ASSERT_NE(four, car.end());
    EXPECT_LE(four - landed, 60) << "four wheels down within a second of landing";

    // The computer car stays where it settled.
    const std::vector<CarFrame> parked = CarFrames(first, false);
    ASSERT_EQ(parked.size(), size_t(kPlay));
    for (size_t i = 80; i < parked.size(); i++) {
        EXPECT_NEAR(parked[i].x, parked[79].x, 0.05f) << i;
        EXPECT_NEAR(parked[i].z, parked[79].z, 0.05f) << i;
        EXPECT_EQ(parked[i].wheels, 4u) << i;
    }

    EXPECT_EQ(Lines(second, "log: carlog"), Lines(first, "log: carlog"));
    EXPECT_EQ(Lines(second, "car: "), Lines(first, "car: "));
    const std::vector<CarLog> mode2Logs = CarLogs(handling);
    ASSERT_FALSE(mode2Logs.empty()) << handling;
    for (const CarLog& c : mode2Logs)
        EXPECT_EQ(c.mode, 2u);
}

} // namespace
