// Keyframe animation: the three stored formats sampled at a table of times,
// data that cannot be sampled keeping the rest pose, hierarchies into bone
// matrices, and blowing branches off a skeleton.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "anim.h"
#include "anim_writer.h"
#include "log_capture.h"
#include "math3d.h"
#include "runtime_fixture.h"

namespace {

using namespace AnimWriter;
using PackWriter::Blob;

constexpr f32 kS = 0.70710678f; // sin 45 degrees

/** A rest pose every sampled channel must overwrite and every other must keep. */
std::vector<AnimBone> RestPose(size_t n)
{
    std::vector<AnimBone> bones(n);
    for (size_t i = 0; i < n; i++)
        bones[i] = Bone({7, 7, 7, 7}, {77, 77, 77, 1}, 1, 2, 3);
    for (AnimBone& b : bones)
        b.pad = 4;
    return bones;
}

void ExpectInfoKept(const AnimBone& b)
{
    EXPECT_EQ(b.numChildren, 1);
    EXPECT_EQ(b.pop, 2);
    EXPECT_EQ(b.next, 3);
    EXPECT_EQ(b.pad, 4);
}

class Anims : public RuntimeTest {};

TEST_F(Anims, CompoundSamplesItsSegmentAndWalksBothStreams)
{
    // Bone 0 stores position x (animated) and rotation w (static); bone 1
    // stores nothing and so takes no mask bit; bone 2 stores position y (animated).
    Compound c;
    c.minTime = 0, c.maxTime = 6;
    c.flags = {ANIM_POS_X | ANIM_ROT_W, 0, ANIM_POS_Y};
    c.times = {0, 2, 4};
    c.mask = {0b101};
    c.numCompound = 2;
    c.rows = {{0, 0, 1, 0}, {0, 1, 0, 0},  // segment 0: t, t^2
              {0, 0, 0, 5}, {1, 0, 0, 0}}; // segment 1: 5, t^3
    c.statics = {0.5f};
    Blob b;
    const u32 at = Write(b, c);
    Placed placed(b);

    struct Case {
        f32 time, px, py;
    };
    static const Case kCases[] = {
        {-1, 0, 0},  // clamped to minTime
        {1, 1, 1},   {2, 2, 4},   // times[1] >= t: still segment 0
        {3, 5, 27},  // segment 1
        {5, 5, 25},  // past the last time: segment 0, not the last
        {9, 6, 36},  // clamped to maxTime, segment 0
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.time);
        std::vector<AnimBone> out = RestPose(3);
        AnimExtractKeyFrame(placed.At<Anim>(at), k.time, out.data(), 3);
        EXPECT_FLOAT_EQ(out[0].pos[0], k.px);
        EXPECT_FLOAT_EQ(out[0].rot.w, 0.5f);
        EXPECT_FLOAT_EQ(out[2].pos[1], k.py);
        // Everything not stored keeps the rest pose.
        EXPECT_EQ(out[0].pos[1], 77);
        EXPECT_EQ(out[0].rot.x, 7);
        EXPECT_EQ(0, memcmp(&out[1], &RestPose(1)[0], sizeof(AnimBone)));
        EXPECT_EQ(out[2].pos[0], 77);
        ExpectInfoKept(out[2]);
    }
}

TEST_F(Anims, TheThirtyThirdChannelReadsTheSecondMaskWord)
{
    // Five bones of seven channels: 35 bits, channel 32 (bone 4's rotation x)
    // the only animated one.
    Compound c;
    c.flags = std::vector<u16>(5, 0x7F);
    c.times = {0};
    c.mask = {0, 1};
    c.numCompound = 1;
    c.rows = {{0, 0, 0, 9}};
    for (int i = 0; i < 34; i++)
        c.statics.push_back(f32(100 + i));
    Blob b;
    const u32 at = Write(b, c);
    Placed placed(b);
    std::vector<AnimBone> out = RestPose(5);
    AnimExtractKeyFrame(placed.At<Anim>(at), 1, out.data(), 5);
    EXPECT_EQ(out[0].pos[0], 100);
    EXPECT_EQ(out[0].rot.w, 103); // channel order: position x, y, z, rotation w, x, y, z
    EXPECT_EQ(out[0].rot.z, 106);
    EXPECT_EQ(out[4].rot.w, 131);
    EXPECT_EQ(out[4].rot.x, 9);
    EXPECT_EQ(out[4].rot.y, 132); // the static stream did not advance for the animated channel
    EXPECT_EQ(out[4].rot.z, 133);
}

TEST_F(Anims, CompoundHybridKeysKeepTheHierarchyBytes)
{
    // Bone 0: a cubic position key; bone 1 nothing; bone 2: a static rotation key.
    CompoundHybrid c;
    c.flags = {ANIM_POS_X, 0, ANIM_ROT_Z};
    c.times = {0, 1, 2};
    c.mask = {0b01};
    HybridKey cubic{true, {Row{0, 0, 1, 0}, Row{0, 1, 0, 0}, Row{1, 0, 0, 0}, Row{0, 0, 0, 99}}, {}};
    HybridKey still{false, {}, {0.1f, 0.2f, 0.3f, 0.4f}};
    HybridKey cubic2{true, {Row{0, 0, 0, 1}, Row{0, 0, 0, 2}, Row{0, 0, 0, 3}, Row{0, 0, 0, 99}}, {}};
    HybridKey still2{false, {}, {1, 0, 0, 0}};
    c.segments = {{cubic, still}, {cubic2, still2}};
    Blob b;
    const u32 at = Write(b, c);
    Placed placed(b);

    struct Case {
        f32 time;
        Vector4 pos;
        Quaternion rot;
    };
    static const Case kCases[] = {
        {0.5f, {0.5f, 0.25f, 0.125f, 0}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {1.5f, {1, 2, 3, 0}, {1, 0, 0, 0}},
        {2, {1, 2, 3, 0}, {1, 0, 0, 0}},                // times[2] >= t: segment 1
        {4, {4, 16, 64, 0}, {0.1f, 0.2f, 0.3f, 0.4f}}, // past the last time: segment 0
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.time);
        std::vector<AnimBone> out = RestPose(3);
        AnimExtractKeyFrame(placed.At<Anim>(at), k.time, out.data(), 3);
        EXPECT_FLOAT_EQ(out[0].pos[0], k.pos.x);
        EXPECT_FLOAT_EQ(out[0].pos[1], k.pos.y);
        EXPECT_FLOAT_EQ(out[0].pos[2], k.pos.z);
        EXPECT_FLOAT_EQ(out[2].rot.x, k.rot.x);
        EXPECT_FLOAT_EQ(out[2].rot.w, k.rot.w);
        ExpectInfoKept(out[0]);
        ExpectInfoKept(out[2]);
        EXPECT_EQ(out[0].rot.x, 7);
        EXPECT_EQ(out[2].pos[0], 77);
        EXPECT_EQ(0, memcmp(&out[1], &RestPose(1)[0], sizeof(AnimBone)));
    }
}

/** The block a cubic track uses, by its definition: times[k - 1] < t <= times[k]. */
u32 ExpectedBlock(const std::vector<f32>& times, f32 t)
{
    if (t <= times[0])
        return 0;
    for (u32 k = 1; k < times.size(); k++)
        if (times[k - 1] < t && t <= times[k])
            return k;
    return u32(times.size() - 1);
}

TEST_F(Anims, HybridTracksFindTheirKeyByHalving)
{
    // Bone 0: cubic position (block k gives t + 100 k + j), constant rotation;
    // bone 1: constant position, cubic rotation of two keys.
    Track pos{true, {1, 2, 3, 4, 5}, {}, {}};
    for (int k = 0; k < 5; k++)
        pos.blocks.push_back({Row{0, 0, 1, f32(100 * k)}, Row{0, 0, 1, f32(100 * k + 1)},
                              Row{0, 0, 1, f32(100 * k + 2)}, Row{0, 0, 0, 0}});
    Track rot0{false, {}, {}, {0, 0, 0, 1}};
    Track pos1{false, {}, {}, {4, 5, 6, 0}};
    Track rot1{true, {0, 10}, {{Row{0, 0, 0, 1}, Row{0, 0, 0, 2}, Row{0, 0, 0, 3}, Row{0, 0, 0, 4}},
                              {Row{0, 0, 0, 5}, Row{0, 0, 0, 6}, Row{0, 0, 0, 7}, Row{0, 0, 0, 8}}},
               {}};
    Hybrid h;
    h.maxTime = 20;
    h.tracks = {pos, rot0, pos1, rot1};
    Blob b;
    const u32 at = Write(b, h);
    Placed placed(b);

    for (f32 t : {0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 6.0f}) {
        SCOPED_TRACE(t);
        std::vector<AnimBone> out = RestPose(2);
        AnimExtractKeyFrame(placed.At<Anim>(at), t, out.data(), 2);
        const f32 k = f32(ExpectedBlock(pos.times, t));
        EXPECT_FLOAT_EQ(out[0].pos[0], t + 100 * k);
        EXPECT_FLOAT_EQ(out[0].pos[2], t + 100 * k + 2);
        EXPECT_EQ(out[0].rot.w, 1);
        EXPECT_EQ(out[1].pos[1], 5);
        const f32 r = t <= 0 ? 1 : 5; // two keys at 0 and 10: block 1 for every t above 0
        EXPECT_EQ(out[1].rot.x, r);
        EXPECT_EQ(out[1].rot.w, r + 3);
        ExpectInfoKept(out[1]);
    }
}

TEST_F(Anims, UnreadableDataKeepsTheRestPoseAndLogsOnce)
{
    TestEnv::LogCapture log;
    auto compound = [](u32 bones, u32 rows, bool mask) {
        Compound c;
        c.flags = std::vector<u16>(bones, 0x7F);
        c.times = {0};
        c.numCompound = rows;
        c.rows = std::vector<Row>(rows, Row{0, 0, 0, 1});
        c.statics = std::vector<f32>(7 * bones, 2);
        if (mask)
            c.mask = std::vector<u32>((7 * bones + 31) / 32, 0);
        return c;
    };
    Track cubic{true, {0, 1}, {{}, {}}, {}};
    Track constant{false, {}, {}, {0, 0, 0, 1}};
    struct Case {
        const char* what;
        std::function<u32(Blob&)> write;
        s32 count;
    } cases[] = {
        {"65 bones", [&](Blob& b) { return Write(b, compound(65, 0, true)); }, 65},
        {"more bones than the caller holds", [&](Blob& b) { return Write(b, compound(3, 0, true)); }, 2},
        {"449 rows", [&](Blob& b) { return Write(b, compound(1, 449, true)); }, 1},
        {"33 channels without a mask", [&](Blob& b) { return Write(b, compound(5, 0, false)); }, 5},
        {"a cubic track of one key",
         [&](Blob& b) {
             Track one = cubic;
             one.times = {0};
             one.blocks.resize(1);
             return Write(b, Hybrid{0, 10, {one, constant}});
         },
         1},
        {"a cubic track without a follower",
         [&](Blob& b) {
             const u32 at = Write(b, Hybrid{0, 10, {constant, cubic}});
             const u32 next = ((at + 52 + 15) & ~15u) + 32 + 12; // the second track's `next`
             std::erase(b.Pointers(), next);
             b.SetU32(next, 0);
             return at;
         },
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Blob b;
        const u32 at = k.write(b);
        Placed placed(b);
        std::vector<AnimBone> out = RestPose(size_t(k.count));
        const std::vector<AnimBone> rest = out;
        AnimExtractKeyFrame(placed.At<Anim>(at), 1, out.data(), k.count);
        EXPECT_EQ(0, memcmp(out.data(), rest.data(), rest.size() * sizeof(AnimBone)));
    }
    EXPECT_LE(log.Count("keeps the rest pose"), 1);

    // No format bits: nothing is written, nothing logged.
    Compound none = compound(1, 1, true);
    Blob b;
    const u32 at = Write(b, none);
    Placed placed(b);
    placed.At<Anim>(at)->kind = 0;
    std::vector<AnimBone> out = RestPose(1);
    AnimExtractKeyFrame(placed.At<Anim>(at), 1, out.data(), 1);
    EXPECT_EQ(out[0].pos[0], 77);
}

// Rotation rows of a turn of 90 degrees about z (row-vector convention): x goes to y.
const Quaternion kZ90 = {0, 0, kS, kS};
const Quaternion kNone = {0, 0, 0, 1};

TEST_F(Anims, AChainAndAThreeChildBoneGiveHandMultipliedMatrices)
{
    const f32 z90[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    const f32 z180[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    auto rows = [](const f32 (&r)[3][3], Vector4 p) {
        std::array<std::array<f32, 3>, 4> m{};
        for (int i = 0; i < 3; i++)
            m[i] = {r[i][0], r[i][1], r[i][2]};
        m[3] = {p.x, p.y, p.z};
        return m;
    };
    auto expect = [](const Matrix4& m, const std::array<std::array<f32, 3>, 4>& e) {
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR((&m.v[r].x)[c], e[r][c], 1e-5f) << "row " << r << " column " << c;
    };

    // A chain: each bone's one child lies at its position in the parent's frame.
    const AnimBone chain[3] = {Bone(kZ90, {10, 0, 0, 1}, 1, 0, 3), Bone(kZ90, {1, 0, 0, 1}, 1, 0, 2),
                               Bone(kNone, {2, 0, 0, 1}, 0, 0, 1)};
    Matrix4 m[4];
    memset(m, 0xAB, sizeof m);
    const Matrix4 untouched = m[3];
    AnimTraverseHeirarchyToMatrices(chain, 3, m);
    {
        SCOPED_TRACE("chain");
        expect(m[0], rows(z90, {10, 0, 0, 1}));
        expect(m[1], rows(z180, {10, 1, 0, 1}));
        expect(m[2], rows(z180, {8, 1, 0, 1}));
        EXPECT_EQ(0, memcmp(&m[3], &untouched, sizeof untouched));
    }

    // The world form starts from a quarter turn at (100, 0, 0).
    const Vector4 base = {100, 0, 0, 1};
    TEST_AnimTraverseHeirarchyToMatricesWorld(&kZ90, &base, 0, chain, 3, m);
    {
        SCOPED_TRACE("world");
        expect(m[0], rows(z180, {100, 10, 0, 1}));
        EXPECT_EQ(m[0].v[3].w, 1);
    }

    // A root of three children: child 2 has a child of its own, child 3 is the last bone.
    const AnimBone tree[5] = {Bone(kZ90, {5, 0, 0, 1}, 3, 0, 5), Bone(kNone, {1, 0, 0, 1}, 0, 0, 1),
                              Bone(kZ90, {0, 2, 0, 1}, 1, 0, 2), Bone(kNone, {3, 0, 0, 1}, 0, 0, 1),
                              Bone(kNone, {0, 0, 4, 1}, 0, 1, 1)};
    Matrix4 t[5];
    AnimTraverseHeirarchyToMatrices(tree, 5, t);
    SCOPED_TRACE("three children");
    expect(t[0], rows(z90, {5, 0, 0, 1}));
    expect(t[1], rows(z90, {5, 1, 0, 1}));
    expect(t[2], rows(z180, {3, 0, 0, 1})); // child 2's position was pushed through the root's matrix
    expect(t[3], rows(z180, {0, 0, 0, 1}));
    expect(t[4], rows(z90, {5, 0, 4, 1})); // back to the root's rotation on the stack
}

TEST_F(Anims, BrokenHierarchyBytesStayInsideTheStacksAndTheCount)
{
    // Every bone claims 255 children that lie nowhere, and leaves pop 200 entries.
    std::vector<AnimBone> bones(70, Bone(kNone, {1, 0, 0, 1}, 255, 200, 0));
    for (size_t i = 0; i < bones.size(); i += 2)
        bones[i] = Bone(kZ90, {1, 1, 0, 1}, 0, 200, 200);
    std::vector<Matrix4> m(71);
    memset(&m[70], 0xCD, sizeof(Matrix4));
    const Matrix4 untouched = m[70];
    AnimTraverseHeirarchyToMatrices(bones.data(), 70, m.data());
    EXPECT_EQ(0, memcmp(&m[70], &untouched, sizeof untouched));
    for (int i = 0; i < 70; i++)
        EXPECT_TRUE(std::isfinite(m[size_t(i)].v[3].x)) << i;
}

TEST_F(Anims, BlowBranchMarksTheSubtreeOnce)
{
    auto node = [](u8 children, u8 next, u8 flags) {
        AnimNode n{};
        n.rot = kNone;
        n.numChildren = children;
        n.next = next;
        n.flags = flags;
        return n;
    };
    // Root of three children; child 2 has one child; child 3 is protected.
    AnimNode nodes[5] = {node(3, 5, 0), node(0, 1, 0), node(1, 2, 0), node(0, 1, 0), node(0, 1, ANIM_NODE_PROTECTED)};
    EXPECT_EQ(AnimNodes_BlowBranch(&nodes[2], 3), 2);
    EXPECT_EQ(nodes[3].flags, ANIM_NODE_BLOWN);
    EXPECT_EQ(AnimNodes_BlowBranch(&nodes[0], 5), 2); // the root and child 1: child 2's branch is gone, child 3 protected
    EXPECT_EQ(nodes[4].flags, ANIM_NODE_PROTECTED);
    EXPECT_EQ(AnimNodes_BlowBranch(&nodes[0], 5), 0);

    // A node claiming more children than the skeleton holds reads none past it.
    AnimNode short2[2] = {node(9, 1, 0), node(0, 1, 0)};
    EXPECT_EQ(AnimNodes_BlowBranch(short2, 2), 2);
}

} // namespace
