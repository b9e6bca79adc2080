// Where effect spawns start: every offset shape and direction mode on a
// random table whose next draws the test sets, so each output names the draw
// it came from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "effect_writer.h"
#include "event_seq.h"
#include "math3d.h"
#include "thing_kinds.h"
#include "thing_ops.h"
#include "components.h"

using namespace EffectWriter;

namespace {

// The table's next draws are `floats`, then rotation `rotation`: the first
// turns the axes round (its third row (1, 0, 0)); the vector at 0.5 is
// (0.6, 0, 0.8).
void Draws(const std::vector<f32>& floats, u32 rotation = 0)
{
    RandomNumberGenerator& g = g_randomNumberGenerator;
    // The floats go in from slot 1 while index is set to 0, because a draw reads the slot after
    // index. After n draws index therefore equals n, which is how the tests below count the floats
    // used.
    for (size_t i = 0; i < floats.size(); i++)
        g.floats[1 + i] = floats[i];
    g.index = 0;
    g.subMatrixIndex = rotation;
    g.vectors[0] = Vector4{0, 1, 0, 0};
    g.vectors[1] = Vector4{0, 0, 1, 0};
    g.vectors[2] = Vector4{1, 0, 0, 0};
    // The second rotation turns them the other way (its third row (0, 1, 0)).
    g.vectors[3] = Vector4{0, 0, 1, 0};
    g.vectors[4] = Vector4{1, 0, 0, 0};
    g.vectors[5] = Vector4{0, 1, 0, 0};
    // A float draw picks its vector by scaling to 768 entries: 0.5 x 768 = 384. The vector has
    // length 1, since 0.36 + 0.64 = 1, so expected speeds need no correction.
    g.vectors[384] = Vector4{0.6f, 0, 0.8f, 0};
}

// Builds a sequence on the stack through EventSeq_Init, without the thing manager. The velocity of
// 4 along x must show up only in the case that inherits it; a leak into another case would fail
// that case's velocity.
EventSeq Seq(Quaternion quat = {0, 0, 0, 1})
{
    EventSeq seq{};
    DebrisParams p{};
    p.pos = Vector4{10, 20, 30, 1};
    p.quat = quat;
    p.vel = Vector4{4, 0, 0, 0};
    EventSeq_Init(&seq.base, &p);
    return seq;
}

// Ranges stay zero, so the drawn speed and spin equal their bases whatever the table holds. The
// two floats are still drawn, and the expected counts include them.
EventSeqEmit Base(u8 dirType, f32 speed = 5.0f, f32 spin = 0.0f)
{
    EventSeqEmit e{};
    e.dirType = dirType;
    e.speedBase = speed;
    e.spinBase = spin;
    return e;
}

struct Pose {
    Vector4 pos, vel, spin;
    Quaternion quat;
};

// One row of the table. The draws are listed in the order the placement takes them: offset first,
// then speed and spin, then a direction vector if the mode needs one.
struct Case {
    const char* name;
    std::function<u32(Block&)> build; // the placement's offset
    std::vector<f32> draws;
    Vector4 pos, vel, spin;
    std::vector<Vector4> rows; // the rotation's rows; empty: the sequence's own
    u32 used;                  // floats drawn
    bool directional = true;
    u32 rotation = 0; // which table rotation comes next
};

void ExpectVec(const Vector4& got, const Vector4& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

// The six floats are a base and a range for x, y and z in turn. With {1, 2, 3, 0, -1, 4} and draws
// 0.5, 0.9 and 0.25 the offset is 1 + 2 x 0.5 = 2, 3 + 0 x 0.9 = 3 and -1 + 4 x 0.25 = 0.
u32 Box(Block& b, EventSeqEmit e, std::initializer_list<f32> range)
{
    e.offsetType = EVSEQ_OFFSET_BOX;
    return Emit(b, e, b.Floats(range));
}

// Shaped offsets take two steps: the emission points to adv, and adv.data points to the record of
// the shape itself. That record is already in the block, and its offset is linked in once adv has
// its own place.
u32 Shape(Block& b, EventSeqEmit e, EventSeqAdvanced adv, u32 data)
{
    e.offsetType = EVSEQ_OFFSET_SHAPED;
    const u32 at = b.Add(adv);
    b.Link(at + offsetof(EventSeqAdvanced, data), data);
    return Emit(b, e, at);
}

// The axis codes used here are 1 for -z, 3 for -y, 4 for +x and 5 for -x. The stretch matters to
// the hemisphere case: the drawn (0.6, 0, 0.8) is turned over to the -z side and doubled along z,
// giving (0.6, 0, -1.6) and so a z of 28.4.
EventSeqDir Half(u8 axis, f32 stretch = 1.0f)
{
    EventSeqDir d{};
    d.scale.x = stretch;
    d.axis = axis;
    return d;
}

// A half-space mode that turns over the drawn third row turns over a second row with it. Two sign
// changes keep the matrix a proper rotation; one alone would make a mirror image, which no
// quaternion can hold.
TEST(EffectPlacement, ShapesAndModesFollowTheirDraws)
{
    const f32 inv13 = 1.0f / std::sqrt(13.0f);
    const Case cases[] = {
        {"no offset, mode 0: along local z with speed then spin",
         [](Block& b) { return Emit(b, [] { auto e = Base(0); e.speedRange = 2; e.spinBase = 100; return e; }()); },
         {0.5f, 0.0f}, {10, 20, 30}, {0, 0, 6}, {0, 0, 0.1f}, {}, 2},
        {"box drawn x, y, z; mode 3 outward from it",
         [](Block& b) { return Box(b, Base(3), {1, 2, 3, 0, -1, 4}); },
         {0.5f, 0.9f, 0.25f, 0, 0}, {12, 23, 30}, {2 * 5 * inv13, 3 * 5 * inv13, 0}, {}, {}, 5},
        {"mode 3 with no offset: local z", [](Block& b) { return Emit(b, Base(3)); }, {0, 0}, {10, 20, 30},
         {0, 0, 5}, {}, {}, 2},
        {"mode 1: one unit out along the drawn rotation, turned as it",
         [](Block& b) { return Emit(b, Base(1, 5, 1000)); }, {0, 0}, {11, 20, 30}, {5, 0, 0}, {1, 0, 0},
         {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 2},
        {"mode 1 non-directional: a drawn vector, not moved out, own rotation",
         [](Block& b) { return Emit(b, Base(1)); }, {0, 0, 0.5f}, {10, 20, 30}, {3, 0, 4}, {}, {}, 3, false},
        {"mode 4 -x: the drawn row and the second turn over",
         [](Block& b) { return Emit(b, Base(4), -1, b.Add(Half(5))); }, {0, 0}, {9, 20, 30}, {-5, 0, 0}, {},
         {{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}, 2},
        {"mode 4 -y: the drawn row and the first turn over",
         [](Block& b) { return Emit(b, Base(4), -1, b.Add(Half(3))); }, {0, 0}, {10, 19, 30}, {0, -5, 0}, {},
         {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}}, 2, true, 1},
        {"mode 4 -z non-directional: only the sign", [](Block& b) { return Emit(b, Base(4), -1, b.Add(Half(1))); },
         {0, 0, 0.5f}, {10, 20, 30}, {3, 0, -4}, {}, {}, 3, false},
        {"mode 4 with the drawn row inside its half: kept",
         [](Block& b) { return Emit(b, Base(4), -1, b.Add(Half(4))); }, {0, 0}, {11, 20, 30}, {5, 0, 0}, {},
         {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 2},
        {"hemisphere -z stretched along its axis",
         [](Block& b) { return Shape(b, Base(0, 0), {1, 0, 0, EVSEQ_SHAPE_HEMISPHERE, {}, 0}, b.Add(Half(1, 2))); },
         {0, 0.5f, 0, 0}, {10.6f, 20, 28.4f}, {}, {}, {}, 4},
        {"ellipsoid: size times the drawn vector times the scales",
         [](Block& b) { return Shape(b, Base(0, 0), {2, 0, 0, EVSEQ_SHAPE_ELLIPSOID, {}, 0}, b.Floats({1, 2, 3})); },
         {0, 0.5f, 0, 0}, {11.2f, 20, 34.8f}, {}, {}, {}, 4},
        {"circle spinning with range 0: angle 360 x speed",
         [](Block& b) {
             // Size 3 is the radius and 2 the height along axis 1 (y). The speed of 0.25 gives an
             // angle of 90 degrees, which puts the radius on z: (10, 20 + 2, 30 + 3).
             return Shape(b, Base(0, 0), {3, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0},
                          b.Add(EventSeqCircle{2, 0, 1, 0.25f, 1, 0, 1, 0}));
         },
         {0, 0, 0, 0}, {10, 22, 33}, {}, {}, {}, 4},
        {"damped circle of scale 0: radius undamped, angle 0",
         [](Block& b) {
             return Shape(b, Base(0, 0), {2, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0},
                          b.Add(EventSeqCircle{0, 4, 0, 1, 2, 1, 1, 0}));
         },
         {0, 0.5f, 0, 0}, {12, 20, 32}, {}, {}, {}, 4},
        {"damped circle: the height fraction shrinks the radius",
         [](Block& b) {
             // The height along z is 4 x 0.5 = 2, as in the case before, but with scale 2 the
             // radius drops from 2 to 1.5, so x is 11.5. The speed of 0 keeps the angle at 0,
             // leaving the damping as the one thing tested.
             return Shape(b, Base(0, 0), {2, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0},
                          b.Add(EventSeqCircle{0, 4, 2, 0, 2, 1, 1, 0}));
         },
         {0, 0.5f, 0, 0}, {11.5f, 20, 32}, {}, {}, {}, 4},
        {"circle without spin: a drawn angle",
         [](Block& b) {
             // The third draw is the angle as a part of a full turn: 0.25 gives 90 degrees, which
             // around x puts the radius of 1 on z. This case uses five floats where a spinning
             // circle uses four.
             return Shape(b, Base(0, 0), {1, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0},
                          b.Add(EventSeqCircle{0, 0, 1, 1, 0, 0, 0, 0}));
         },
         {0, 0, 0.25f, 0, 0}, {10, 20, 31}, {}, {}, {}, 5},
        {"half the sequence's velocity inherited",
         [](Block& b) { return Emit(b, [] { auto e = Base(0, 6); e.inheritVel = 1; e.inheritScale = 0.5f; return e; }()); },
         {0, 0}, {10, 20, 30}, {2, 0, 6}, {}, {}, 2},
        {"unknown mode: at rest at the offset, no direction drawn",
         [](Block& b) { return Box(b, Base(9), {1, 0, 0, 0, 0, 0}); }, {0, 0, 0, 0.5f}, {11, 20, 30}, {}, {}, {}, 3},
        {"unknown shape: at rest at the sequence",
         [](Block& b) { return Shape(b, Base(0), {1, 0, 0, 7, {}, 0}, b.Floats({1, 1, 1})); }, {0, 0.5f},
         {10, 20, 30}, {}, {}, {}, 1},
        {"circle axis 3: at rest at the sequence",
         [](Block& b) {
             return Shape(b, Base(0), {1, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0}, b.Add(EventSeqCircle{0, 0, 1, 1, 3, 0, 0, 0}));
         },
         {0, 0, 0, 0.5f}, {10, 20, 30}, {}, {}, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b;
        const u32 at = c.build(b);
        Placed placed(b);
        EventSeq seq = Seq();
        Draws(c.draws, c.rotation);
        Pose out{};
        // Junk that is no unit rotation, so a call that left the rotation unwritten would fail the
        // row check below.
        out.quat = Quaternion{9, 9, 9, 9};
        const EventSeqEmit* emit = placed.At<EventSeqEmit>(at);
        const s32 ok = c.directional
                           ? EventSeq_Advanced_GetInitData(emit, &seq, &out.vel, &out.pos, &out.quat, &out.spin)
                           : EventSeq_Advanced_GetInitData_NonDirectional(emit, &seq, &out.vel, &out.pos, &out.quat,
                                                                          &out.spin);
        // The unknown modes and shapes also answer 1: the spawn goes ahead at rest. Answer 0 is
        // kept for missing records.
        EXPECT_EQ(ok, 1);
        ExpectVec(out.pos, c.pos, "position");
        EXPECT_EQ(out.pos.w, 1.0f);
        ExpectVec(out.vel, c.vel, "velocity");
        ExpectVec(out.spin, c.spin, "spin");
        // Compared as matrix rows and not as quaternions, since q and -q are the same rotation.
        Matrix4 m = g_identity;
        QuaternionToSubMatrix(&out.quat, &m);
        const std::vector<Vector4> rows =
            c.rows.empty() ? std::vector<Vector4>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}} : c.rows;
        for (u32 r = 0; r < 3; r++)
            ExpectVec(m.v[r], rows[r], "rotation row");
        EXPECT_EQ(g_randomNumberGenerator.index, c.used) << "floats drawn";
    }
}

TEST(EffectPlacement, SetAnglesDrawXThenYThenZAndTurnTheSequence)
{
    Block b;
    EventSeqEmit e = Base(EVSEQ_DIR_ANGLES, 5, 1000);
    // Pairs of a middle and a spread, in degrees, with a draw d giving middle + spread x (2d - 1):
    // 0.75 on {0, 10} gives 5 and 0.25 on {90, 10} gives 85. The first draw goes to x although the
    // first pair belongs to y.
    const u32 at = Emit(b, e, -1, b.Floats({90, 10, 0, 10, 0, 0}));
    Placed placed(b);
    // A yaw of a quarter turn on the sequence.
    const f32 h = std::sqrt(0.5f);
    EventSeq seq = Seq({0, h, 0, h});
    Draws({0.75f, 0.25f, 0.5f, 0, 0});
    Pose out{};
    ASSERT_EQ(EventSeq_Advanced_GetInitData(placed.At<EventSeqEmit>(at), &seq, &out.vel, &out.pos, &out.quat,
                                            &out.spin),
              1);
    // x = 5 from the second pair, y = 85 from the first (used negated), z = 0.
    Matrix4 t = g_identity, r = g_identity, want;
    SetOrientation(&t, 5 * 0.017453292f, -85 * 0.017453292f, 0);
    QuaternionToSubMatrix(&seq.base.quat, &r);
    // The set angles apply first and the sequence's turn second; the other order would turn about
    // the wrong axes. Flight and spin both follow the third row of the product, with the spin base
    // of 1000 scaled to 1.
    MultiplyMatrix(&t, &r, &want);
    ExpectVec(out.vel, Vector4{want.v[2].x * 5, want.v[2].y * 5, want.v[2].z * 5, 0}, "velocity");
    ExpectVec(out.spin, want.v[2], "spin");
    Matrix4 got = g_identity;
    QuaternionToSubMatrix(&out.quat, &got);
    for (u32 i = 0; i < 3; i++)
        ExpectVec(got.v[i], want.v[i], "rotation row");
    ExpectVec(out.pos, Vector4{10, 20, 30}, "position");
}

TEST(EffectPlacement, TheSequencesRotationTurnsOffsetAndFlight)
{
    Block b;
    const u32 at = Box(b, Base(0, 6), {0, 0, 0, 0, 2, 0});
    Placed placed(b);
    const f32 h = std::sqrt(0.5f);
    EventSeq seq = Seq({0, h, 0, h});
    Matrix4 r = g_identity;
    QuaternionToSubMatrix(&seq.base.quat, &r);
    // The expected values below come from the same matrix, so this check makes sure that the turn
    // is real; fabs leaves its direction open.
    ASSERT_GT(std::fabs(r.v[2].x), 0.99f) << "a quarter yaw turns local z onto the x axis";
    Draws({0, 0, 0, 0, 0});
    Pose out{};
    ASSERT_EQ(EventSeq_Advanced_GetInitData(placed.At<EventSeqEmit>(at), &seq, &out.vel, &out.pos, &out.quat,
                                            &out.spin),
              1);
    ExpectVec(out.pos, Vector4{10 + 2 * r.v[2].x, 20, 30 + 2 * r.v[2].z}, "position");
    ExpectVec(out.vel, Vector4{6 * r.v[2].x, 0, 6 * r.v[2].z}, "velocity");
    EXPECT_NEAR(out.quat.y, h, 1e-6f);
}

TEST(EffectPlacement, MissingRecordsDropTheSpawnWithDefinedOutputs)
{
    struct Missing {
        const char* name;
        EventSeqEmit emit;
    };
    // These emissions lie outside a block with no links set, so each asks for a kind of record and
    // has none.
    EventSeqEmit box = Base(0), shaped = Base(0), angles = Base(EVSEQ_DIR_ANGLES), half = Base(EVSEQ_DIR_HALF);
    box.offsetType = EVSEQ_OFFSET_BOX;
    shaped.offsetType = EVSEQ_OFFSET_SHAPED;
    const Missing cases[] = {{"box without its range", box},
                             {"shape without its record", shaped},
                             {"set angles without their pairs", angles},
                             {"half space without its axis", half}};
    for (const Missing& c : cases) {
        SCOPED_TRACE(c.name);
        EventSeq seq = Seq();
        Draws({0.5f, 0.5f, 0.5f});
        Pose out;
        // A float of all one bits is a NaN, and no NaN passes EXPECT_NEAR, so velocity, spin and
        // position must be written even when the answer is 0.
        std::memset(&out, 0xFF, sizeof out);
        EXPECT_EQ(EventSeq_Advanced_GetInitData(&c.emit, &seq, &out.vel, &out.pos, &out.quat, &out.spin), 0);
        ExpectVec(out.vel, Vector4{}, "velocity");
        ExpectVec(out.spin, Vector4{}, "spin");
        ExpectVec(out.pos, Vector4{10, 20, 30}, "position");
    }
    // A shaped offset whose own record is missing.
    Block b;
    // Here the first link is good and the second, from the shape's record to its circle, is 0, so
    // the chain has to be checked at both steps.
    EventSeqEmit e = Base(0);
    e.offsetType = EVSEQ_OFFSET_SHAPED;
    const u32 at = Emit(b, e, b.Add(EventSeqAdvanced{1, 0, 0, EVSEQ_SHAPE_CIRCLE, {}, 0}));
    Placed placed(b);
    EventSeq seq = Seq();
    Pose out{};
    EXPECT_EQ(EventSeq_Advanced_GetInitData(placed.At<EventSeqEmit>(at), &seq, &out.vel, &out.pos, &out.quat,
                                            &out.spin),
              0);
}

TEST(EffectPlacement, FixedPlacementOffsetsWhenAskedAndTurnsWhenGivenRows)
{
    Block b;
    const u32 plain = FixedEmit(b, {});
    const u32 offset = FixedEmit(b, {1, 2, 0, 0, 0, 0});
    EventSeqEmit broken{};
    broken.randomOffset = 1;
    const u32 missing = b.Add(broken);
    Placed placed(b);
    const f32 h = std::sqrt(0.5f);
    EventSeq seq = Seq({0, h, 0, h});
    Matrix4 r = g_identity;
    QuaternionToSubMatrix(&seq.base.quat, &r);
    Vector4 pos;
    Draws({0.5f, 0, 0});
    ASSERT_EQ(EventSeq_FixedPlacement(placed.At<EventSeqEmit>(plain), &seq, &r, &pos), 1);
    ExpectVec(pos, Vector4{10, 20, 30}, "no offset");
    EXPECT_EQ(g_randomNumberGenerator.index, 0u) << "nothing drawn";
    // The draws are not set again before this call: as nothing was drawn, it still gets 0.5 first
    // and moves 1 + 2 x 0.5 = 2 along the turned x row.
    ASSERT_EQ(EventSeq_FixedPlacement(placed.At<EventSeqEmit>(offset), &seq, &r, &pos), 1);
    ExpectVec(pos, Vector4{10 + 2 * r.v[0].x, 20, 30 + 2 * r.v[0].z}, "turned");
    Draws({0.5f, 0, 0});
    ASSERT_EQ(EventSeq_FixedPlacement(placed.At<EventSeqEmit>(offset), &seq, nullptr, &pos), 1);
    ExpectVec(pos, Vector4{12, 20, 30}, "along the world's axes");
    EXPECT_EQ(EventSeq_FixedPlacement(placed.At<EventSeqEmit>(missing), &seq, &r, &pos), 0);
}

} // namespace
