// The crash session on the crash folder, headless, through the game's own
// main loop: player 1's car is sent into the wall until it dies, comes back
// on its start tile while the fire key is held, and takes the points item on
// the road; the level's start plays a blast that shakes the pads round the
// tile. Each run is a fresh process under the deterministic switch; two runs
// print the same.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cara.h"
#include "components.h"
#include "force_feedback.h"
#include "fresh_process.h"
#include "frame_of_play.h"
#include "game_main.h"
#include "game_states.h"
#include "gx_recorder.h"
#include "input.h"
#include "log_capture.h"
#include "math3d.h"
#include "mixer_clock.h"
#include "player.h"
#include "port_state.h"
#include "sdk_card.h"
#include "state.h"
#include "test_arena.h"
#include "test_env.h"
#include "testland.h"
#include "thing_kinds.h"

namespace {

constexpr int kFrameLimit = 3000;
constexpr int kTitleFramesBeforeRace = 3;

using TestEnv::PrintedLines;

// The hand that carries player 1's car. Testland's car has no driving
// suspension yet (it rests on its box), and with every contact taking health
// it would die of its landing: so the car is held a little above the floor
// from the first frame on and sent at the wall from 30 units away, nose
// first at 60 units a second, again after each hit until it dies. Its
// replacement is held where it appears for a few frames, then over the
// points item. Everything else runs as the game runs it.
struct Hand {
    enum Phase { kHold, kSend, kBack, kDead, kBorn, kToItem } phase = kHold;
    int wait = 0;
    s32 health = 0;
    Vector4 at{};   // where the new car appeared
    Vector4 item{}; // the points item's spawner
};

// Item 3, the points item on the road.
Vector4 PointsItem()
{
    for (const Testland::Quadrant& q : Testland::Crash().world.quads)
        for (const Testland::PlacedItem& it : q.items)
            if (it.id == 3)
                return it.pos;
    return Vector4{};
}

constexpr int kUnlockedAfter = 70;  // frames of play: the start lock lasts a second
constexpr int kBetweenHits = 20;
constexpr f32 kHoldY = 10.0f, kItemY = 2.0f;
const Vector4 kSendFrom{-120.0f, kHoldY, 0.0f, 1.0f};

// Nose first at the wall, turned a little so that a front corner meets it first.
Quaternion FacingTheWall()
{
    constexpr f32 yaw = 0.2f; // square on, the wall's face meets the box's and takes two contacts
    for (f32 sign : {-1.0f, 1.0f}) {
        const f32 half = sign * (0.78539816f - yaw * 0.5f);
        Matrix4 m = g_identity;
        const Quaternion q{0.0f, std::sin(half), 0.0f, std::cos(half)};
        QuaternionToSubMatrix(&q, &m);
        if (m.v[2].x < -0.9f)
            return q;
    }
    return Quaternion{0, 0, 0, 1};
}

void Place(Thing* t, const Vector4& pos, const Vector4& vel, bool turn)
{
    t->flags |= THING_FLAG_MOVED;
    t->pos() = pos;
    t->vel = vel;
    if (turn) {
        t->quat = FacingTheWall();
        QuaternionToSubMatrix(&t->quat, &t->mtxRows);
        t->flags |= 0x180; // the oriented box follows
        CarA* car = reinterpret_cast<CarA*>(t);
        car->angularMomentum = Vector4{0, 0, 0, 0};
        CarA_UpdateAngularVelocity(car);
    }
}

void Carry(Hand& h, int frame, Thing* t)
{
    const Vector4 still{0, 0, 0, 0};
    switch (h.phase) {
    case Hand::kHold:
        if (!t)
            return;
        if (frame < kUnlockedAfter) {
            Place(t, Vector4{t->pos().x, kHoldY, t->pos().z, 1.0f}, still, false);
            return;
        }
        h.phase = Hand::kSend;
        h.health = t->health;
        Place(t, kSendFrom, Vector4{-60.0f, 0.0f, 0.0f, 0.0f}, true);
        return;
    case Hand::kSend:
        if (!t) {
            h.phase = Hand::kDead;
            return;
        }
        if (t->health != h.health) {
            h.health = t->health;
            h.phase = Hand::kBack;
            h.wait = kBetweenHits;
            Place(t, t->pos(), Vector4{30.0f, 0.0f, 0.0f, 0.0f}, false);
        }
        t->pos().y = kHoldY;
        t->vel.y = 0.0f;
        return;
    case Hand::kBack:
        if (t && --h.wait > 0) {
            t->pos().y = kHoldY;
            t->vel.y = 0.0f;
            return;
        }
        h.phase = t ? Hand::kSend : Hand::kDead;
        if (t)
            Place(t, kSendFrom, Vector4{-60.0f, 0.0f, 0.0f, 0.0f}, true);
        return;
    case Hand::kDead:
        if (!t)
            return;
        h.phase = Hand::kBorn;
        h.wait = 5;
        h.at = t->pos();
        printf("respawned: %d %.2f %.2f %.2f %d\n", frame, double(t->pos().x), double(t->pos().y),
               double(t->pos().z), t->health);
        [[fallthrough]];
    case Hand::kBorn:
        if (t && --h.wait > 0) {
            Place(t, Vector4{h.at.x, kHoldY, h.at.z, 1.0f}, still, false);
            return;
        }
        h.phase = Hand::kToItem;
        [[fallthrough]];
    case Hand::kToItem:
        if (t)
            Place(t, Vector4{h.item.x, kItemY, h.item.z, 1.0f}, still, false);
        return;
    }
}

// Player 1 each frame of play: "car: <frame> <x> <y> <z> <health> <broken parts> <pad 0 rumbling>
// <info state> <points> <blast active at the car> <its rumble>".
void PrintCar(Hand& h, int frame)
{
    Player* one = PlayerManager_GetHumanPlayerByIndex(0);
    if (!one)
        return;
    Thing* t = one->vehicle ? one->vehicle.get() : nullptr;
    Carry(h, frame, t);
    InterfaceHudInfo info{};
    // The display's read: it takes the lost-vehicle mark, so that shows once.
    const u8 dirty = one->scoreDirty;
    Player_GetInterfaceInfo(one, &info);
    one->scoreDirty = dirty;
    const CarA* car = reinterpret_cast<const CarA*>(t);
    s8 active = 0;
    u8 rumble = 0;
    f32 force = 0.0f;
    if (t)
        ForceFeedback_GetForce(&t->pos(), &active, &rumble, &force);
    printf("car: %d %.2f %.2f %.2f %d %u %d %d %u %d %u\n", frame, t ? double(t->pos().x) : 0.0,
           t ? double(t->pos().y) : 0.0, t ? double(t->pos().z) : 0.0, t ? t->health : -1, car ? car->partVisMask : 0,
           rumbleStatus[0].active, info.state[0], one->stuntPoints, active, rumble);
}

void PlayCrash(const std::string& data, int playFor)
{
    TestEnv::StartHeadless(data);
    TestEnv::LogCapture log;
    CARDInit();
    ASSERT_EQ(Main_Init(), 1);
    ASSERT_TRUE(MixerClock::Take()) << "a fixed game step";
    std::vector<f32> mixed;
    int frames = 0, titleFrames = 0, playFrames = 0;
    Hand hand;
    hand.item = PointsItem();
    while (frames < kFrameLimit && Main_Loop()) {
        frames++;
        mixed.clear();
        MixerClock::Step(&mixed);
        const s32 state = StateManager_CurrState();
        if (state == STATE_TITLE_SCREEN && ++titleFrames == kTitleFramesBeforeRace) {
            StateProgressionManager_SetProgressionID(0, 0);
            StateManager_QueueChange(STATE_PROGRESSION_MANAGER);
        }
        if (state == STATE_GAME_PLAY) {
            PrintCar(hand, ++playFrames);
            if (playFrames == playFor)
                break;
        }
    }
    for (const TestEnv::LogCapture::Line& l : log.Lines())
        printf("log: %s\n", l.text.c_str());
    fflush(stdout);
}

// R is the fire key: held from before the car dies until well after it is back.
constexpr const char* kHoldFire = "120:r*400";
constexpr int kPlayFrames = 330;

std::string RunCrash(const std::string& part, const std::string& data)
{
    const std::vector<std::string> env = {"ZOLT_DETERMINISTIC=1", "ZOLT_NO_VIWAIT=1",
                                          std::string("ZOLT_AUTOINPUT=") + kHoldFire};
    return TestEnv::RunFresh(part, env, [&] { PlayCrash(data, kPlayFrames); }).out;
}

struct Row {
    int frame = 0;
    f32 x = 0, y = 0, z = 0;
    int health = 0;
    u32 parts = 0;
    int rumbling = 0, info = 0;
    u32 points = 0;
    int blastActive = 0;
    u32 blastRumble = 0;
};

std::vector<Row> Rows(const std::string& out)
{
    std::vector<Row> rows;
    for (const std::string& l : PrintedLines(out, "car: ")) {
        Row r;
        if (sscanf(l.c_str(), "%d %f %f %f %d %u %d %d %u %d %u", &r.frame, &r.x, &r.y, &r.z, &r.health, &r.parts,
                   &r.rumbling, &r.info, &r.points, &r.blastActive, &r.blastRumble) == 11)
            rows.push_back(r);
    }
    return rows;
}

TEST(CrashScenario, ThreeWallHitsKillTheCarThatComesBackWithFireHeldAndTakesThePoints)
{
    const std::string data = TestEnv::MakeTempDir("crash");
    const Testland::Model m = Testland::Crash();
    ASSERT_TRUE(Testland::Write(data, m));
    const std::string first = RunCrash("first", data);
    const std::string second = RunCrash("second", data);
    const std::vector<Row> rows = Rows(first);
    ASSERT_EQ(rows.size(), size_t(kPlayFrames)) << first;

    // The level's start sets off the blast beside start tile 0: the car on
    // the tile is within its reach and feels its rumble.
    const auto blasted = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.blastActive; });
    ASSERT_NE(blasted, rows.end()) << first;
    EXPECT_LT(blasted->frame, 10);
    EXPECT_GT(blasted->blastRumble, 0u);
    EXPECT_NEAR(blasted->x, m.world.tiles[0].pos.x, 0.01);
    EXPECT_NEAR(blasted->z, m.world.tiles[0].pos.z, 0.01);

    // Each hit takes 30 health and starts pad 0's rumble; the first breaks
    // the front part; the third kills: the display shows the lost car once,
    // then the dead state.
    std::vector<size_t> hits;
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i].health != rows[i - 1].health && rows[i - 1].health > 0)
            hits.push_back(i);
    ASSERT_EQ(hits.size(), 3u) << first;
    for (size_t k = 0; k < hits.size(); k++) {
        const Row& hit = rows[hits[k]];
        const Row& before = rows[hits[k] - 1];
        SCOPED_TRACE(hit.frame);
        EXPECT_EQ(before.health, Testland::kCarHealth - 30 * int(k));
        EXPECT_EQ(hit.health, k < 2 ? before.health - 30 : -1) << "the third hit leaves no car";
        EXPECT_EQ(before.rumbling, 0);
        EXPECT_EQ(hit.rumbling, 1);
        EXPECT_EQ(before.parts, k == 0 ? 0u : 1u);
        if (k < 2) {
            EXPECT_EQ(hit.parts, 1u);
            EXPECT_EQ(hit.info, 0);
        }
    }
    const size_t death = hits[2];
    EXPECT_EQ(rows[death].info, 1);
    ASSERT_LT(death + 1, rows.size());
    EXPECT_EQ(rows[death + 1].info, 2);

    // With fire held the player comes back once more than 2 s have passed,
    // at start tile 0 (dropped from 10 above it), whole, with its part on.
    const std::vector<std::string> log = PrintedLines(first, "log: ");
    EXPECT_NE(std::find(log.begin(), log.end(), "autoinput: r at frame 120 for 400 frames"), log.end()) << first;
    // The broken part's effect, the end effect and the blast ran their scripts without a fault.
    for (const std::string& l : log)
        EXPECT_NE(l.rfind("effect script:", 0), 0u) << l;
    const std::vector<std::string> respawned = PrintedLines(first, "respawned: ");
    ASSERT_EQ(respawned.size(), 1u) << first;
    int frame = 0, health = 0;
    f32 x = 0, y = 0, z = 0;
    ASSERT_EQ(sscanf(respawned[0].c_str(), "%d %f %f %f %d", &frame, &x, &y, &z, &health), 5);
    const f64 deadMs = f64(frame - rows[death].frame) * 1000.0 / 60.0;
    EXPECT_GT(deadMs, 2000.0);
    EXPECT_LT(deadMs, 2000.0 + 17.0);
    for (int f = rows[death].frame + 1; f < frame; f++)
        EXPECT_EQ(rows[size_t(f - 1)].health, -1) << f;
    const Vector4& tile = m.world.tiles[0].pos;
    EXPECT_NEAR(x, tile.x, 0.01);
    EXPECT_NEAR(y, tile.y + 10.0f, 0.1);
    EXPECT_NEAR(z, tile.z, 0.01);
    EXPECT_EQ(health, Testland::kCarHealth);
    EXPECT_EQ(rows[size_t(frame - 1)].parts, 0u);

    // Carried over item 3, it takes the item's points: its id, 3.
    EXPECT_EQ(rows[size_t(frame - 1)].points, 0u);
    EXPECT_EQ(rows.back().points, 3u) << first;
    EXPECT_EQ(rows.back().health, Testland::kCarHealth);

    EXPECT_EQ(PrintedLines(second, "car: "), PrintedLines(first, "car: "));
    EXPECT_EQ(PrintedLines(second, "respawned: "), respawned);
}

} // namespace
