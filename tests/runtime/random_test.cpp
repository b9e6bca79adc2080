// Table random numbers: the tables come from the platform's LCG, and every
// draw reads the next table entry with wrap-around.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "math3d.h"

namespace {

/** The ANSI generator written out independently of the platform's. */
struct Lcg {
    u32 state;
    int Next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    }
};

void FillFromSeed(u32 seed)
{
    Port_SRand(seed);
    RandomNumberGenerator_FillTables();
}

void SetFloats(std::initializer_list<std::pair<u32, f32>> entries, u32 index)
{
    for (auto [i, v] : entries)
        g_randomNumberGenerator.floats[i] = v;
    g_randomNumberGenerator.index = index;
}

TEST(Random, TablesRepeatForOneSeedAndFollowTheLcg)
{
    FillFromSeed(1234);
    std::vector<u8> first(sizeof g_randomNumberGenerator);
    std::memcpy(first.data(), &g_randomNumberGenerator, first.size());
    FillFromSeed(99);
    EXPECT_NE(std::memcmp(first.data(), &g_randomNumberGenerator, first.size()), 0);
    FillFromSeed(1234);
    EXPECT_EQ(std::memcmp(first.data(), &g_randomNumberGenerator, first.size()), 0);

    // 256 rotations take four draws each; the floats follow.
    Lcg lcg{1234};
    for (int i = 0; i < 1024; i++)
        lcg.Next();
    const RandomNumberGenerator& g = g_randomNumberGenerator;
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ(g.floats[i], static_cast<f32>(lcg.Next()) / 32768.0f) << i;
    EXPECT_EQ(g.index, 0u);
    EXPECT_EQ(g.subMatrixIndex, 0u);

    // Each sub-matrix is a rotation: unit rows, w 0.
    for (int i = 0; i < 768; i++) {
        const Vector4& v = g.vectors[i];
        ASSERT_NEAR(v.x * v.x + v.y * v.y + v.z * v.z, 1.0f, 1e-4f) << i;
        ASSERT_EQ(v.w, 0.0f);
    }
}

TEST(Random, IntegerDrawsTruncateAndNeverReachMax)
{
    FillFromSeed(7);
    for (int i = 0; i < 1024; i++) {
        const s32 n = RandomNumberGenerator_GetRandomInteger(0, 10);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 10);
    }
    struct Case {
        f32 u;
        s32 want;
    };
    static const Case kCases[] = {{0.0f, 0}, {0.0999f, 0}, {0.1f, 1}, {0.55f, 5}, {0.95f, 9}, {32767.0f / 32768.0f, 9}};
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.u);
        SetFloats({{5, k.u}}, 4);
        EXPECT_EQ(RandomNumberGenerator_GetRandomInteger(0, 10), k.want);
        SetFloats({{5, k.u}}, 4);
        EXPECT_EQ(RandomAdd_s32(20, 10), 20 + k.want);
    }
    SetFloats({{1, 0.25f}, {2, 0.25f}, {3, 0.25f}}, 0);
    EXPECT_EQ(RandomNumberGenerator_GetRandomFloat(2.0f, 6.0f), 3.0f);
    EXPECT_EQ(RandomAdd(2.0f, 4.0f), 3.0f);
    EXPECT_EQ(RandomDirVar(10.0f, 2.0f), 9.0f);
}

TEST(Random, DrawsWrapAroundTheTable)
{
    FillFromSeed(7);
    // After start-up the first draw reads entry 1; after 1,023 draws entry 0 comes next.
    SetFloats({{0, 0.5f}, {1, 0.25f}, {1023, 0.75f}}, 0);
    EXPECT_EQ(RandomAdd(0.0f, 1.0f), 0.25f);
    g_randomNumberGenerator.index = 1022;
    EXPECT_EQ(RandomAdd(0.0f, 1.0f), 0.75f);
    EXPECT_EQ(RandomAdd(0.0f, 1.0f), 0.5f);

    // A quaternion takes its angle from the first value and its axis from the second.
    for (u32 start : {1022u, 1023u}) {
        SCOPED_TRACE(start);
        const u32 a = (start + 1) & 1023, b = (start + 2) & 1023;
        SetFloats({{a, 0.25f}, {b, 0.5f}}, start);
        Quaternion q;
        RandomNumberGenerator_GetRandomQuaternion(&q);
        EXPECT_EQ(g_randomNumberGenerator.index, b);
        const Vector4& axis = g_randomNumberGenerator.vectors[384];
        const f32 s = std::sin(6.2831855f * 0.25f * 0.5f);
        EXPECT_NEAR(q.x, axis.x * s, 1e-6f);
        EXPECT_NEAR(q.w, std::cos(6.2831855f * 0.25f * 0.5f), 1e-6f);
    }

    SetFloats({{1, 0.999f}}, 0);
    Vector4 v;
    RandomNumberGenerator_GetRandomVector(&v);
    EXPECT_EQ(std::memcmp(&v, &g_randomNumberGenerator.vectors[767], sizeof v), 0);

    // Sub-matrices go round their own index and leave w and the position alone.
    g_randomNumberGenerator.subMatrixIndex = 255;
    Matrix4 m;
    for (f32& f : m.m)
        f = 9.0f;
    RandomNumberGenerator_GetRandomSubMatrix(&m);
    EXPECT_EQ(g_randomNumberGenerator.subMatrixIndex, 0u);
    EXPECT_EQ(m.v[0].x, g_randomNumberGenerator.vectors[765].x);
    EXPECT_EQ(m.v[2].z, g_randomNumberGenerator.vectors[767].z);
    EXPECT_EQ(m.v[0].w, 9.0f);
    EXPECT_EQ(m.v[3].x, 9.0f);
}

} // namespace
