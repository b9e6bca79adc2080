// Car 0's weapons in a session of the driving folder, headless: the game's own
// main loop from the title into the level in a fresh process under the
// deterministic switch, the pad scripted. Each press of R fires the selected
// burst gun, its shot falling onto the ground ahead and leaving a hole that
// fades and goes; L selects the homing launcher, whose shot flies to tile 1's
// parked car; braking from speed under the handling switch lays skid marks.
// What happened is read from a line per frame of play.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "components.h"
#include "data_gen.h"
#include "frame_of_play.h"
#include "fresh_process.h"
#include "marks.h"
#include "player.h"
#include "test_env.h"
#include "testland.h"
#include "thing_kinds.h"
#include "thing_manager.h"
#include "trigger.h"
#include "weapons.h"

namespace {

// A press at retrace n is seen in play frame n - 25; the start lock ends at play frame 60.
constexpr int kRetraceOfPlay = 25;
constexpr int kShots[3] = {100, 130, 160}; // R, retraces
constexpr int kSwitch = 200;               // L
constexpr int kHoming = 240;               // R
constexpr int kThrottle = 300, kBrake = 480;
constexpr int kPlay = 720;
// The rack's slots: the start items go to the highest free slots in turn, the launcher first.
constexpr u32 kLauncherSlot = 11, kGunSlot = 10;

// Presses of R and L last one frame: a held R fires again as soon as the weapon is ready.
const std::string kInput = "ZOLT_AUTOINPUT=" + std::to_string(kShots[0]) + ":r*1," + std::to_string(kShots[1]) +
                           ":r*1," + std::to_string(kShots[2]) + ":r*1," + std::to_string(kSwitch) + ":l*1," +
                           std::to_string(kHoming) + ":r*1," + std::to_string(kThrottle) + ":a*" +
                           std::to_string(kBrake - kThrottle) + "," + std::to_string(kBrake) + ":x*60";

// The first car of a human, or of a computer player: the level's creatures have
// players of their own.
Thing* CarOf(bool human)
{
    for (u32 i = 0; const Player* p = PlayerManager_GetPlayerByIndex(i); i++)
        if (Thing* car = Tac_LiveThing(p->vehicle.v, THING_CAR); car && Player_IsHuman(p) == human)
            return car;
    return nullptr;
}

// Each frame of play: "w: <frame> <selected slot> <gun ammo> <launcher ammo>
// <shots> <homing shots> <homing shot's distance to the parked car, -1 none>
// <holes> <oldest hole's alpha, -1 none> <skid segments> <streak points, the
// most of a live tracer> <x y z of the first plain shot, or ->".
void PrintWeapons(int frame)
{
    const Thing* car = CarOf(true);
    const Thing* parked = CarOf(false);
    const CarA* a = reinterpret_cast<const CarA*>(car);
    const auto* rack =
        a ? reinterpret_cast<const WildCardRack*>(ThingManagerList_GetByType(
                const_cast<ThingList*>(&a->motionState.slaves), THING_RACK))
          : nullptr;
    int shots = 0, homing = 0;
    f32 homingDist = -1.0f;
    std::string shotAt = "-";
    for (const ThingSlotProjectile& p : g_thingManager_VORDA.projectiles) {
        if (p.base.flags & (THING_FLAG_FREE | THING_FLAG_RELEASED))
            continue;
        shots++;
        const Vector4& at = p.base.pos();
        if (p.base.vtable.v == Port_PtrToHandle(&g_smartProjectileAVTable)) {
            homing++;
            if (parked) {
                const Vector4& c = parked->pos();
                homingDist = std::sqrt((at.x - c.x) * (at.x - c.x) + (at.y - c.y) * (at.y - c.y) +
                                       (at.z - c.z) * (at.z - c.z));
            }
        } else if (shotAt == "-") {
            char b[64];
            snprintf(b, sizeof b, "%.2f %.2f %.2f", double(at.x), double(at.y), double(at.z));
            shotAt = b;
        }
    }
    int holes = 0, oldest = -1, skids = 0;
    s32 least = 0;
    for (u32 i = 1; i < BULLET_HOLES; i++)
        if (g_bulletData[i].life > 0) {
            holes++;
            if (oldest < 0 || g_bulletData[i].life < least) {
                least = g_bulletData[i].life;
                oldest = int(g_bulletData[i].a);
            }
        }
    for (u32 i = 1; i < TRAIL_SEGMENTS; i++)
        skids += g_TrialData[i].life > 0 && g_TrialData[i].active;
    int streak = 0;
    for (const TracerThing& t : g_thingManager_VORDA.tracers)
        if (!(t.base.flags & THING_FLAG_FREE) && t.index < TRACER_STREAKS && tracers[t.index].active)
            streak = std::max(streak, int(tracers[t.index].numPoints));
    printf("w: %d %d %d %d %d %d %.2f %d %d %d %d %s\n", frame, rack ? rack->cur : -1,
           rack ? rack->slots[kGunSlot].ammo : -1, rack ? rack->slots[kLauncherSlot].ammo : -1, shots, homing,
           double(homingDist), holes, oldest, skids, streak, shotAt.c_str());
}

struct Frame {
    int frame = 0, cur = 0, gun = 0, launcher = 0, shots = 0, homing = 0;
    f32 homingDist = -1.0f;
    int holes = 0, alpha = -1, skids = 0, streak = 0;
};

std::vector<Frame> Frames(const std::string& out)
{
    std::vector<Frame> frames;
    for (const std::string& l : TestEnv::PrintedLines(out, "w: ")) {
        Frame f;
        if (sscanf(l.c_str(), "%d %d %d %d %d %d %f %d %d %d %d", &f.frame, &f.cur, &f.gun, &f.launcher, &f.shots,
                   &f.homing, &f.homingDist, &f.holes, &f.alpha, &f.skids, &f.streak) == 11)
            frames.push_back(f);
        else
            ADD_FAILURE() << l;
    }
    return frames;
}

std::string RunWeapons(const std::string& part, const std::string& data)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1", "ZOLT_HANDLING=2", kInput};
    const TestEnv::FreshRun run = TestEnv::RunFresh(part, env, [&] {
        TestEnv::PlayFromTitle(data, kPlay, {}, PrintWeapons);
        fflush(stdout);
    });
    EXPECT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(WeaponScenario, ShotsHolesHomingAndSkids)
{
    const std::string data = TestEnv::MakeTempDir("weapon-scenario");
    ASSERT_TRUE(Testland::Write(data, Testland::Drive()));
    const std::string first = RunWeapons("first", data), second = RunWeapons("second", data);
    const std::vector<Frame> f = Frames(first);
    ASSERT_EQ(f.size(), size_t(kPlay)) << first;
    const auto at = [&](int retrace) { return f.at(size_t(retrace - kRetraceOfPlay - 1)); };

    // The gun is selected from the start, both weapons full.
    EXPECT_EQ(at(kShots[0] - 1).cur, int(kGunSlot));
    EXPECT_EQ(at(kShots[0] - 1).gun, Testland::kGunAmmo);
    EXPECT_EQ(at(kShots[0] - 1).launcher, Testland::kLauncherAmmo);
    // Each press fires one shot: the ammunition falls by a shot's worth then, and only then.
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const int before = Testland::kGunAmmo - int(i) * Testland::kGunAmmoPerShot;
        EXPECT_EQ(at(kShots[i] - 1).gun, before) << first;
        EXPECT_EQ(at(kShots[i] + 1).gun, before - Testland::kGunAmmoPerShot) << first;
        EXPECT_EQ(at(kShots[i] + 20).gun, before - Testland::kGunAmmoPerShot) << first;
    }
    // Every shot bursts on the ground, each leaving a hole.
    const auto holesAt = [&](int retrace) { return at(retrace).holes; };
    EXPECT_EQ(holesAt(kShots[0] - 1), 0);
    EXPECT_EQ(holesAt(kShots[2] + 40), 3) << first;
    EXPECT_EQ(at(kShots[2] + 40).shots, 0) << "the gun's shots burst";
    // Each trails a streak that grows to its full ring of points in flight.
    EXPECT_EQ(at(kShots[0] - 1).streak, 0);
    EXPECT_EQ(at(kShots[0] + 20).streak, int(TRACER_POINTS)) << first;
    // A hole shows full until its last two seconds, fades over them and goes.
    constexpr int kLifeFrames = Testland::kHoleLifeMs * 60 / 1000;
    const auto made = std::find_if(f.begin(), f.end(), [](const Frame& fr) { return fr.holes > 0; });
    ASSERT_NE(made, f.end());
    const size_t h1 = size_t(made - f.begin());
    EXPECT_EQ(f[h1].alpha, 255);
    EXPECT_EQ(f[h1 + kLifeFrames - 125].alpha, 255) << first;
    // The fade value is life x 128 / 2000 ms: 64 with a second left.
    EXPECT_NEAR(f[h1 + kLifeFrames - 60].alpha, 64, 4);
    EXPECT_EQ(f[h1 + kLifeFrames - 2].holes, 3);
    EXPECT_EQ(f[h1 + kLifeFrames + 2].holes, 2) << "the first hole is gone";
    EXPECT_EQ(holesAt(kShots[2] + 60 + kLifeFrames), 0) << first;

    // L selects the launcher, whose shot homes on the parked car and bursts there.
    EXPECT_EQ(at(kSwitch + 2).cur, int(kLauncherSlot)) << first;
    EXPECT_EQ(at(kHoming + 2).launcher, Testland::kLauncherAmmo - 1) << first;
    EXPECT_EQ(at(kHoming + 2).gun, Testland::kGunAmmo - 3 * Testland::kGunAmmoPerShot);
    f32 nearest = 1e9f;
    int last = 0;
    for (const Frame& fr : f)
        if (fr.homing) {
            nearest = std::min(nearest, fr.homingDist);
            last = fr.frame;
        }
    ASSERT_GT(last, 0) << "a homing shot flew: " << first;
    // Its fuse bursts it within its radius (1) and the car's (4.6) of the car.
    EXPECT_LT(nearest, 5.6f) << first;
    EXPECT_GT(at(kHoming).homingDist, 10.0f) << "fired from beside it";
    EXPECT_LT(last + kRetraceOfPlay, kHoming + 120) << "it burst within two seconds, long before its life ends";

    // Braking from speed lays skids; none before. (Under the first handling a
    // wheel skids only past a slip of 110, which testland's top speed of 30 never reaches.)
    EXPECT_EQ(at(kBrake - 1).skids, 0) << first;
    int skids = 0;
    for (int r = kBrake; r < kBrake + 60; r++)
        skids = std::max(skids, at(r).skids);
    EXPECT_GT(skids, 4) << first;

    EXPECT_EQ(TestEnv::PrintedLines(second, "w: "), TestEnv::PrintedLines(first, "w: "));
}

} // namespace
