// Online play's rules over numbers: the snapshot's wire form and checks, a
// copy following its owner's snapshots and replaying its shots, the host's
// start and finish timing, kills once per life, and item contents drawn from
// the level's seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "components.h"
#include "port_online_play.h"
#include "standin_calls.h"

namespace {

// Checks the online rules through plain functions that take the clock, round trip and port mask as
// arguments, so thirty-second waits and late packets are just numbers. One reference snapshot
// feeds the wire, follow and turn-down cases; each case changes the fields it is about and leaves
// the rest valid. Snapshots offered to a remote car are first written to bytes, so reading, range
// checks and ordering are exercised together. Only the item test at the end changes state outside
// its own variables, the online switch and the level seed, and it sets both back to zero.
CarSnapshot Sample(u32 seq = 7)
{
    CarSnapshot s{};
    s.seq = seq;
    s.pos = {10, 20, 30, 1};
    s.vel = {1, 2, 3, 0};
    s.quat = {0, 0.6f, 0, 0.8f}; // x, y, z, w
    s.angularMomentum = {4, 5, 6, 0};
    s.health = -3;
    s.buttons = 0x81;
    s.stickX = -100;
    s.stickY = 90;
    s.throttle = 200;
    s.brake = 7;
    s.flags = SNAPSHOT_FIRE | SNAPSHOT_NO_AMMO_COST;
    s.slot = 3;
    s.ammo = -2;
    s.points = 123456;
    return s;
}

// Joins the bytes by shifts, lowest first, then copies the bits into a float. The result therefore
// does not depend on the machine's byte order or on p being aligned: 00 00 20 41 becomes
// 0x41200000, which is 10.0f.
f32 FloatAt(const u8* p)
{
    u32 v = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    f32 f;
    memcpy(&f, &v, 4);
    return f;
}

TEST(SnapshotWire, SeventySixLittleEndianBytesWithTheQuaternionWFirst)
{
    // The extra byte is a guard: it keeps its 0xEE fill only if the writer stops at SNAPSHOT_SIZE.
    u8 bytes[SNAPSHOT_SIZE + 1];
    memset(bytes, 0xEE, sizeof bytes);
    Snapshot_Write(Sample(), bytes);
    EXPECT_EQ(bytes[SNAPSHOT_SIZE], 0xEE) << "nothing past 76 bytes";
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(FloatAt(bytes + 4), 10.0f);
    // In memory the quaternion is x, y, z, w, but w leads on the wire, so copying the struct as it
    // stands would put 0 here instead of 0.8.
    EXPECT_EQ(FloatAt(bytes + 28), 0.8f) << "w";
    EXPECT_EQ(FloatAt(bytes + 32), 0.0f) << "x";
    EXPECT_EQ(FloatAt(bytes + 36), 0.6f) << "y";
    EXPECT_EQ(FloatAt(bytes + 44), 4.0f);
    // Negative values travel as two's complement, low byte first: health -3 starts with FD, and
    // ammo -2 is the pair FE FF at 70 and 71. The points, 123456 = 0x1E240, start with 40.
    EXPECT_EQ(bytes[56], 0xFD);
    EXPECT_EQ(bytes[64], u8(-100));
    EXPECT_EQ(bytes[68], 3);
    EXPECT_EQ(bytes[70], 0xFE);
    EXPECT_EQ(bytes[71], 0xFF);
    EXPECT_EQ(bytes[72], 0x40);

    CarSnapshot back;
    ASSERT_TRUE(Snapshot_Read(bytes, SNAPSHOT_SIZE, &back));
    const CarSnapshot s = Sample();
    EXPECT_EQ(back.quat.w, s.quat.w);
    EXPECT_EQ(back.quat.y, s.quat.y);
    EXPECT_EQ(back.pos.z, s.pos.z);
    EXPECT_EQ(back.angularMomentum.z, s.angularMomentum.z);
    EXPECT_EQ(back.health, -3);
    EXPECT_EQ(back.buttons, 0x81u);
    EXPECT_EQ(back.stickX, -100);
    EXPECT_EQ(back.throttle, 200);
    EXPECT_EQ(back.brake, 7);
    EXPECT_EQ(back.flags, s.flags);
    EXPECT_EQ(back.slot, 3);
    EXPECT_EQ(back.ammo, -2);
    EXPECT_EQ(back.points, 123456u);
}

TEST(SnapshotWire, ValuesOutOfRangeAreRefused)
{
    const f32 nan = std::numeric_limits<f32>::quiet_NaN(), inf = std::numeric_limits<f32>::infinity();
    // Each row spoils one thing in a snapshot that otherwise reads, so a refusal can only come
    // from that field. The position limit is exclusive: 999,999 passes and -1,000,000 does not. A
    // quaternion need not be of unit length, but 0.4 is too short to take and a part of 2 too
    // large.
    const struct {
        const char* what;
        // NaN and infinity arrive as parameters because only lambdas without captures convert to a
        // plain function pointer.
        void (*spoil)(CarSnapshot&, f32, f32);
        bool taken;
    } cases[] = {
        {"as made", [](CarSnapshot&, f32, f32) {}, true},
        {"a NaN position", [](CarSnapshot& s, f32 n, f32) { s.pos.y = n; }, false},
        {"a position of 2,000,000", [](CarSnapshot& s, f32, f32) { s.pos.x = 2000000; }, false},
        {"a position of -1,000,000", [](CarSnapshot& s, f32, f32) { s.pos.z = -1000000; }, false},
        {"a position of 999,999", [](CarSnapshot& s, f32, f32) { s.pos.x = 999999; }, true},
        {"a velocity of 100,000", [](CarSnapshot& s, f32, f32) { s.vel.x = 100000; }, false},
        {"an infinite velocity", [](CarSnapshot& s, f32, f32 i) { s.vel.z = i; }, false},
        {"angular momentum of 10,000,000", [](CarSnapshot& s, f32, f32) { s.angularMomentum.y = 1e7f; }, false},
        {"a quaternion part of 2", [](CarSnapshot& s, f32, f32) { s.quat.w = 2; }, false},
        {"a NaN quaternion part", [](CarSnapshot& s, f32 n, f32) { s.quat.x = n; }, false},
        {"a quaternion of length 0.4", [](CarSnapshot& s, f32, f32) { s.quat = {0, 0, 0, 0.4f}; }, false},
        {"an unnormalised quaternion of length 1.8", [](CarSnapshot& s, f32, f32) { s.quat = {0, 1.8f, 0, 0}; }, true},
    };
    for (const auto& c : cases) {
        CarSnapshot s = Sample();
        c.spoil(s, nan, inf);
        u8 bytes[SNAPSHOT_SIZE];
        Snapshot_Write(s, bytes);
        CarSnapshot out;
        EXPECT_EQ(Snapshot_Read(bytes, SNAPSHOT_SIZE, &out), c.taken) << c.what;
    }
    u8 bytes[SNAPSHOT_SIZE];
    Snapshot_Write(Sample(), bytes);
    CarSnapshot out;
    // The bytes themselves are valid here, so the length alone causes the refusal.
    EXPECT_FALSE(Snapshot_Read(bytes, SNAPSHOT_SIZE - 1, &out)) << "short";
    EXPECT_FALSE(Snapshot_Read(nullptr, SNAPSHOT_SIZE, &out));
}

TEST(RemoteCars, OldSnapshotsAreDroppedUntilTheCarAppearsAgain)
{
    RemoteCar r{};
    const auto offer = [&](CarSnapshot s, u64 now) {
        u8 bytes[SNAPSHOT_SIZE];
        Snapshot_Write(s, bytes);
        return RemoteCar_Accept(&r, bytes, SNAPSHOT_SIZE, now);
    };
    CarSnapshot s = Sample(5);
    s.buttons = 1;
    ASSERT_TRUE(offer(s, 100));
    EXPECT_FLOAT_EQ(r.snap.quat.w, 0.8f);
    // A stale one (not newer) is told apart from one that does not read.
    const auto stale = [&](CarSnapshot t, u64 now) {
        u8 bytes[SNAPSHOT_SIZE];
        Snapshot_Write(t, bytes);
        // Starts false, so a true result means RemoteCar_Accept itself reported the snapshot as
        // old.
        bool old = false;
        EXPECT_FALSE(RemoteCar_Accept(&r, bytes, SNAPSHOT_SIZE, now, &old));
        return old;
    };
    s.seq = 5;
    EXPECT_TRUE(stale(s, 110)) << "the same number";
    s.seq = 4;
    EXPECT_TRUE(stale(s, 120)) << "older";
    // Number 9 is newer than the stored 5, so age cannot be the reason for this refusal.
    CarSnapshot bad = Sample(9);
    bad.pos.x = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_FALSE(stale(bad, 125)) << "refused, but not for its age";
    EXPECT_EQ(r.receivedAt, 100u) << "the last state is kept";
    EXPECT_EQ(r.snap.pos.x, 10.0f);
    // Taking 6 also shows that the refused 9 was not remembered as the latest number; otherwise 6
    // would count as old.
    s.seq = 6;
    s.buttons = 4;
    s.quat = {0, 1.6f, 0, 0};
    ASSERT_TRUE(offer(s, 130));
    // The new buttons are ORed into those not yet consumed, 1 | 4 = 5, so a press is not lost when
    // two snapshots arrive before the control step runs.
    EXPECT_EQ(r.buttons, 5u) << "buttons gather until consumed";
    EXPECT_FLOAT_EQ(r.snap.quat.y, 1.0f) << "stored normalised";

    RemoteCar_SetAlive(&r, false);
    EXPECT_EQ(r.dead, 1);
    EXPECT_EQ(r.respawn, 0);
    // Death alone does not reset the numbering: 1 is still below 6 and is refused. Only the change
    // back to alive lets a restarted count in.
    s.seq = 1;
    EXPECT_FALSE(offer(s, 140));
    RemoteCar_SetAlive(&r, true);
    EXPECT_EQ(r.dead, 0);
    EXPECT_EQ(r.respawn, 1);
    EXPECT_TRUE(offer(s, 150)) << "after ALIVE 1 a lower number is taken";
}

// A copy's distance from its owner: the snapshot moved on by its age; and the
// percentiles of many such distances, to the histogram's step.
TEST(RemoteCars, HowFarACopyIsFromItsOwner)
{
    RemoteCar r{};
    r.snap = Sample(1);
    r.snap.pos = {10, 0, 0, 1};
    r.snap.vel = {40, 0, 30, 0};
    r.receivedAt = 1000;
    EXPECT_NEAR(Snapshot_CopyOff(r, {10, 0, 0, 1}, 1100), 5.0f, 1e-4f) << "0.1 s on: (4, 0, 3) away";
    // No age here, so this is the plain distance: 3 along x and 4 along y give 5.
    EXPECT_NEAR(Snapshot_CopyOff(r, {13, 4, 0, 1}, 1000), 5.0f, 1e-4f);
    // The times are unsigned, so 900 - 1000 taken directly would wrap to an enormous age; it has
    // to count as zero.
    EXPECT_NEAR(Snapshot_CopyOff(r, {10, 0, 0, 1}, 900), 0.0f, 1e-4f) << "a clock behind the snapshot: no age";

    static OffBy o;
    // Static storage outlives the test body, so it is cleared here for a repeated run in the same
    // process.
    o = OffBy{};
    EXPECT_EQ(OffBy_Percentile(o, 0.5f), 0.0f) << "no samples";
    // With the two samples below this makes 100, so percentiles match ranks: up to 98 is 0.305, 99
    // is 1.505 and 100 is the NaN. The answer is the upper edge of the sample's bin, hence 0.31
    // and 1.51.
    for (int i = 0; i < 98; i++)
        OffBy_Add(&o, 0.305f);
    OffBy_Add(&o, 1.505f);
    OffBy_Add(&o, std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(o.count, 100u);
    EXPECT_NEAR(OffBy_Percentile(o, 0.5f), 0.31f, 1e-4f);
    EXPECT_NEAR(OffBy_Percentile(o, 0.98f), 0.31f, 1e-4f);
    EXPECT_NEAR(OffBy_Percentile(o, 0.99f), 1.51f, 1e-4f);
    EXPECT_NEAR(OffBy_Percentile(o, 1.0f), OFF_BY_BINS * OFF_BY_STEP, 1e-3f) << "NaN counts as far";
}

TEST(RemoteCars, TheCopyAimsAheadByTheSnapshotsAgeAndItsLinks)
{
    // A client adds the whole round trip to the age, 50 + 200 = 250 ms, while the host adds half,
    // 50 + 100 = 150 ms. The sum is capped at 0.3 s: 50 + 400 and a bare age of 400 both give 0.3.
    const struct {
        u64 age;
        u32 rtt;
        bool onHost;
        f32 lead;
    } cases[] = {
        {50, 200, false, 0.25f}, {50, 400, false, 0.3f}, {50, 200, true, 0.15f}, {0, 0, true, 0.0f}, {400, 0, true, 0.3f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(Snapshot_Lead(1000 + c.age, 1000, c.rtt, c.onHost), c.lead)
            << c.age << " ms old, rtt " << c.rtt << (c.onHost ? " on the host" : " on a client");
}

TEST(RemoteCars, AFarCopySnapsAndANearOneIsPulled)
{
    const f32 dt = 1.0f / 60.0f;
    // Distance is weighed together with speed: 70 behind at 150 units/s is still pulled. The long
    // frame snaps although only 10 behind, because a pull of 6 * 0.2 = 1.2 times the gap would
    // overshoot the target.
    const struct {
        const char* what;
        f32 behind, speed, dt;
        bool snapped;
    } cases[] = {
        {"100 behind at 50 units/s", 100, 50, dt, true},
        {"70 behind at 150 units/s", 70, 150, dt, false},
        {"50 behind, slow", 50, 0, dt, false},
        {"a frame longer than 1/6 s", 10, 0, 0.2f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CarSnapshot s = Sample();
        s.pos = {c.behind, 0, 0, 1};
        s.vel = {c.speed, 0, 0, 0};
        const CarFollow f = Snapshot_Follow({0, 0, 0, 1}, {0, 0, 0, 0}, s, 0.0f, c.dt);
        EXPECT_EQ(f.snapped, c.snapped);
        if (c.snapped) {
            EXPECT_FLOAT_EQ(f.pos.x, c.behind);
            EXPECT_FLOAT_EQ(f.vel.x, c.speed);
        } else {
            // A pull closes 6 dt of the position gap and 8 dt of the velocity gap: 70 behind moves
            // 7 in a sixtieth of a second, and 150 units/s adds 20.
            EXPECT_FLOAT_EQ(f.pos.x, c.behind * 6 * c.dt);
            EXPECT_FLOAT_EQ(f.vel.x, c.speed * 8 * c.dt);
        }
    }
    // The target runs ahead of the snapshot by the lead.
    CarSnapshot s = Sample();
    s.pos = {100, 0, 0, 1};
    s.vel = {50, 0, 0, 0};
    // The target is 100 + 50 * 0.2 = 110, and the copy is far enough away to snap onto it.
    EXPECT_FLOAT_EQ(Snapshot_Follow({0, 0, 0, 1}, {}, s, 0.2f, dt).pos.x, 110.0f);
}

TEST(RemoteCars, TheCopyTurnsTheShortWayRound)
{
    // One radian about y. A quaternion and its negation are the same rotation, so both targets
    // must give the same step; without matching signs first, the negated one would send the car
    // the long way round.
    const Quaternion car{0, 0, 0, 1}, half{0, std::sin(0.5f), 0, std::cos(0.5f)};
    const Quaternion negated{-half.x, -half.y, -half.z, -half.w};
    const Quaternion a = Snapshot_TurnToward(car, half, 0.05f), b = Snapshot_TurnToward(car, negated, 0.05f);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.w, b.w);
    EXPECT_GT(a.w, 0.0f);
    EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w, 1.0f, 1e-6f);
    const Quaternion done = Snapshot_TurnToward(car, negated, 1.0f);
    EXPECT_FLOAT_EQ(done.y, half.y) << "all the way, on the car's side";
}

TEST(RemoteCars, TheCopyFiresTheShotsItsOwnerSpent)
{
    // The owner fired two shots of one unit since the last snapshot: 10 -> 8.
    s32 local = 10;
    int shots = 0;
    // Frame one keeps 10 and fires down to 9, frame two fires down to 8, and the other three find
    // nothing left to replay. Ammo is corrected before the fire test, so a shot is judged on the
    // corrected count.
    for (int frame = 0; frame < 5; frame++) {
        local = Snapshot_CopyAmmo(local, 8, 1);
        if (Snapshot_ReplayFire(local, 8, 1)) {
            shots++;
            local--; // the copy's own shot spends it
        }
    }
    EXPECT_EQ(shots, 2);
    EXPECT_EQ(local, 8);
    const struct {
        s32 local, snap;
        u32 perShot;
        s32 kept;
        bool fire;
    } cases[] = {
        {7, 8, 1, 8, false},   // fewer: the owner picked some up
        {12, 8, 1, 8, false},  // more than three shots ahead: taken as the owner's
        {11, 8, 1, 11, true},  // three shots to replay
        {10, 8, 0, 8, false},  // a weapon that spends nothing never replays
        {-1, -1, 1, -1, false}, // unlimited stays unlimited
        {100, 30, 0xFFFFFFFFu, 100, false},
        {32767, -32768, 1, -32768, false}, // differences do not wrap
    };
    // ReplayFire gets the kept count, as in the loop above. For 100 against 30 the gap of 70 is
    // less than one shot of 0xFFFFFFFF, so nothing fires; read as signed, that cost would be -1.
    // For 32767 against -32768 the gap is 65535, which a 16-bit difference would turn into -1.
    for (const auto& c : cases) {
        EXPECT_EQ(Snapshot_CopyAmmo(c.local, c.snap, c.perShot), c.kept) << c.local << " against " << c.snap;
        EXPECT_EQ(Snapshot_ReplayFire(c.kept, c.snap, c.perShot), c.fire) << c.local << " against " << c.snap;
    }
}

TEST(Rounds, GoWaitsForEveryReadyOrThirtySeconds)
{
    const u8 in = 0x07; // the host and ports 2 and 3
    // Indexed by port minus one, each entry holding the stage that port last reported ready for.
    // Entry 0, the host's, stays 0 throughout, yet the start still becomes due: the host does not
    // wait for itself.
    u32 ready[8] = {};
    ready[1] = 1;
    EXPECT_FALSE(Round_GoDue(1000, 1000, ready, in, 1)) << "port 3 is not ready";
    EXPECT_FALSE(Round_GoDue(1000 + 29999, 1000, ready, in, 1));
    EXPECT_TRUE(Round_GoDue(1000 + 30000, 1000, ready, in, 1)) << "waited long enough";
    ready[2] = 1;
    EXPECT_TRUE(Round_GoDue(1000, 1000, ready, in, 1));
    EXPECT_FALSE(Round_GoDue(1000, 1000, ready, in, 2)) << "ready for an older stage";
    ready[4] = 0;
    EXPECT_TRUE(Round_GoDue(1000, 1000, ready, in, 1)) << "port 5 is not in the level";
    // Half of 201 rounded up is 101, added to 5000.
    EXPECT_EQ(Round_HostGoAt(5000, 201), 5101u);
}

TEST(Rounds, TheSmallerClaimWithinTheWindowWins)
{
    const u32 rtt = 100; // window 110 ms
    struct Claim {
        u32 port, elapsed;
        u64 at;
    };
    const struct {
        const char* what;
        std::vector<Claim> claims;
        u32 winner;
    } cases[] = {
        {"30 ms less arriving later", {{2, 1000, 0}, {3, 970, 50}}, 3},
        {"30 ms less arriving first", {{3, 970, 0}, {2, 1000, 50}}, 3},
        {"too late for the window", {{2, 1000, 0}, {3, 970, 111}}, 2},
        {"equal times: the first", {{3, 1000, 0}, {2, 1000, 5}}, 3},
        {"one claim per port", {{2, 1000, 0}, {2, 10, 5}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClaimWindow w;
        u32 winner = 0;
        for (const Claim& k : c.claims) {
            // Asked before each claim is entered, so one arriving at 111 finds the window closed
            // and cannot replace the winner, even with a smaller time.
            if (Round_ClaimDecided(w, k.at, &winner))
                break;
            Round_Claim(&w, k.port, k.elapsed, k.at, rtt);
        }
        // The first claim of every case arrives at 0, so the window closes at exactly 110 whatever
        // came later. Later claims do not extend it.
        EXPECT_FALSE(Round_ClaimDecided(w, 109, &winner));
        ASSERT_TRUE(Round_ClaimDecided(w, 110, &winner));
        EXPECT_EQ(winner, c.winner);
    }
    u32 port = 0;
    // An empty window must not be taken for one opened at time 0, which would long since have run
    // out.
    EXPECT_FALSE(Round_ClaimDecided(ClaimWindow{}, 1u << 30, &port)) << "no claim, no window";
}

TEST(Rounds, AKillCountsOncePerLifeForAKillerInTheSession)
{
    KillLedger k;
    const u8 present = 0x07;
    EXPECT_TRUE(Round_TakeKill(&k, 2, 3, present));
    EXPECT_FALSE(Round_TakeKill(&k, 2, 3, present)) << "a second kill in one life";
    // The arguments are victim, then killer. The ledger goes by victim, so a different killer
    // cannot score the same life again.
    EXPECT_FALSE(Round_TakeKill(&k, 2, 1, present));
    EXPECT_TRUE(Round_TakeKill(&k, 3, 3, present)) << "a self-kill counts, as offline";
    EXPECT_FALSE(Round_TakeKill(&k, 1, 5, present)) << "no port 5 in the session";
    // Port 9 has no bit in the eight-bit mask, so a victim outside the session is refused as well.
    EXPECT_FALSE(Round_TakeKill(&k, 9, 1, present));
    Round_NewLife(&k, 2);
    EXPECT_TRUE(Round_TakeKill(&k, 2, 1, present)) << "its car appeared again";
    Round_NewStage(&k);
    // Port 3's life was already used by the self-kill, and only port 2 got a new one, so this
    // passes only because a new stage clears every entry.
    EXPECT_TRUE(Round_TakeKill(&k, 3, 1, present));
}

TEST(Rounds, ItemContentsAreTheSameForOneSeed)
{
    // Exact results are pinned because each machine works out the contents for itself; a change to
    // the mixing would change them. Changing only the last argument or only the seed gives another
    // draw.
    EXPECT_EQ(Round_ItemRandom(0x12345678u, 0, 10, 3, 7), 1);
    EXPECT_EQ(Round_ItemRandom(0x12345678u, 0, 10, 3, 8), 5);
    EXPECT_EQ(Round_ItemRandom(0xDEADBEEFu, 0, 10, 3, 7), 9);
    EXPECT_EQ(Round_ItemRandom(0x12345678u, -5, 1000, 0, 0), 882);
    // The upper bound is exclusive, so an empty range, and a reversed one on the next line, answer
    // the lower bound; a remainder by a width of zero would be undefined.
    EXPECT_EQ(Round_ItemRandom(0x12345678u, 4, 4, 3, 7), 4);
    EXPECT_EQ(Round_ItemRandom(0x12345678u, 9, 2, 3, 7), 9);
    // The width of this range is 2^32 - 1, which does not fit in s32, so it has to be computed in
    // a wider or unsigned type.
    const s32 wide = Round_ItemRandom(1, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max(), 1, 1);
    EXPECT_LT(wide, std::numeric_limits<s32>::max());

    // Online every machine answers the seed's number; offline the game's own draw.
    StandIn_SetOnline(1);
    OnlinePlay_SetLevelSeed(0x12345678u);
    EXPECT_EQ(Port_OnlineItemRandom(0, 10, 3, 7), 1);
    StandIn_SetOnline(0);
    // The offline draw follows no fixed seed here, so only its range can be checked, over repeated
    // draws.
    for (int i = 0; i < 50; i++) {
        const s32 v = Port_OnlineItemRandom(0, 10, 3, 7);
        EXPECT_TRUE(v >= 0 && v < 10) << v;
    }
    EXPECT_EQ(Port_OnlineItemRandom(4, 4, 3, 7), 4);
    // The level seed outlives this test, so it is put back to zero for whatever runs next in the
    // process.
    OnlinePlay_SetLevelSeed(0);
}

} // namespace
