// Matrix and vector services: in-place products, projections and the zero vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "mtx.h"

namespace {

// Depth of a view-space point after projection and the division by w.
float ProjectedDepth(const Mtx44 m, float z)
{
    // Multiplies only rows 2 and 3 with the point (0, 0, z, 1), which is enough while those rows
    // hold no x or y terms.
    const float pz = m[2][2] * z + m[2][3];
    const float pw = m[3][2] * z + m[3][3];
    return pz / pw;
}

} // namespace

TEST(Mtx, ConcatInPlaceMatchesSeparateResult)
{
    const Mtx a = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    const Mtx b = {{0.5f, -1, 2, 3}, {1, 0, -2, 1}, {4, 1, 0, -5}};
    Mtx ab;
    PSMTXConcat(a, b, ab);
    // Row 0 by hand: the translation column adds a's own translation.
    EXPECT_FLOAT_EQ(ab[0][0], 1 * 0.5f + 2 * 1 + 3 * 4);
    // 3 + 2 - 15 + 4 = -6. Without the last term, a's own translation, it would be -10.
    EXPECT_FLOAT_EQ(ab[0][3], 1 * 3 + 2 * 1 + 3 * -5 + 4);

    Mtx inA, inB;
    std::memcpy(inA, a, sizeof(Mtx));
    std::memcpy(inB, b, sizeof(Mtx));
    // The output is first the left operand, then the right one. A product written straight into
    // its destination would read elements it had already replaced, so both results must equal the
    // separate one bit for bit.
    PSMTXConcat(inA, b, inA);
    PSMTXConcat(a, inB, inB);
    EXPECT_EQ(0, std::memcmp(inA, ab, sizeof(Mtx)));
    EXPECT_EQ(0, std::memcmp(inB, ab, sizeof(Mtx)));

    Mtx id, s, scaled;
    PSMTXIdentity(id);
    PSMTXConcat(a, id, scaled);
    EXPECT_EQ(0, std::memcmp(scaled, a, sizeof(Mtx)));
    // With the scale on the left, whole rows are multiplied, translation included: row 1 by 3
    // gives 24 in the last column, row 2 by 4 gives 36 in the first.
    PSMTXScale(s, 2, 3, 4);
    PSMTXConcat(s, a, scaled);
    EXPECT_FLOAT_EQ(scaled[1][3], 3 * 8);
    EXPECT_FLOAT_EQ(scaled[2][0], 4 * 9);
}

TEST(Mtx, ProjectionsMapNearToMinusOneAndFarToZero)
{
    Mtx44 o;
    C_MTXOrtho(o, 0, 480, 0, 640, 1, 100);
    // With w fixed at 1, depth is linear in z. The two end points force a slope of -1/99 and an
    // offset of -100/99: z = -1 gives -99/99, z = -100 gives 0.
    EXPECT_FLOAT_EQ(ProjectedDepth(o, -1), -1);
    EXPECT_NEAR(ProjectedDepth(o, -100), 0, 1e-6);
    // x: left edge to -1, right edge to +1; y: top to +1 (t = 0 here), bottom to -1.
    EXPECT_FLOAT_EQ(o[0][0] * 0 + o[0][3], -1);
    EXPECT_FLOAT_EQ(o[0][0] * 640 + o[0][3], 1);
    EXPECT_FLOAT_EQ(o[1][1] * 480 + o[1][3], -1);
    EXPECT_EQ(o[3][3], 1);
    EXPECT_EQ(o[3][0], 0);

    Mtx44 p;
    // Half of 90 degrees has a tangent of 1, so at aspect 1 both scales are 1. The -1 in row 3
    // makes w equal to -z, which is positive for points in front of the viewer.
    C_MTXPerspective(p, 90, 1, 2, 500);
    EXPECT_NEAR(p[0][0], 1, 1e-6);
    EXPECT_NEAR(p[1][1], 1, 1e-6);
    EXPECT_EQ(p[3][2], -1);
    EXPECT_EQ(p[3][3], 0);
    EXPECT_NEAR(ProjectedDepth(p, -2), -1, 1e-6);
    EXPECT_NEAR(ProjectedDepth(p, -500), 0, 1e-6);
    // The angle is the vertical one: the y scale is 1 / tan 30, about 1.732, and the aspect of 2
    // halves the x scale to about 0.866.
    C_MTXPerspective(p, 60, 2, 1, 10);
    EXPECT_NEAR(p[0][0], p[1][1] / 2, 1e-6);
    EXPECT_NEAR(p[1][1], 1 / std::tan(30 * M_PI / 180), 1e-5);
}

TEST(Mtx, VectorOperations)
{
    const Vec a = {1, 2, 3}, b = {4, -5, 6};
    Vec r;
    PSVECAdd(&a, &b, &r);
    EXPECT_EQ(r.x, 5); EXPECT_EQ(r.y, -3); EXPECT_EQ(r.z, 9);
    PSVECSubtract(&a, &b, &r);
    EXPECT_EQ(r.x, -3); EXPECT_EQ(r.y, 7); EXPECT_EQ(r.z, -3);
    PSVECScale(&a, &r, 2);
    EXPECT_EQ(r.z, 6);
    EXPECT_EQ(PSVECDotProduct(&a, &b), 4 - 10 + 18);
    EXPECT_EQ(PSVECSquareMag(&a), 14);
    EXPECT_FLOAT_EQ(PSVECMag(&a), std::sqrt(14.0f));
    EXPECT_EQ(PSVECSquareDistance(&a, &b), 9 + 49 + 9);

    // In place, the output is one of the inputs.
    Vec c = a;
    // Expected is (27, 6, -13). If x were stored before y was computed, y would come out as 3 * 4
    // - 27 * 6 = -150.
    PSVECCrossProduct(&c, &b, &c);
    EXPECT_EQ(c.x, 2 * 6 - 3 * -5);
    EXPECT_EQ(c.y, 3 * 4 - 1 * 6);
    EXPECT_EQ(c.z, 1 * -5 - 2 * 4);

    Vec n = {3, 0, 4};
    PSVECNormalize(&n, &n);
    EXPECT_FLOAT_EQ(n.x, 0.6f);
    EXPECT_FLOAT_EQ(n.z, 0.8f);
    const Vec zero = {0, 0, 0};
    // The nines show that the zero vector is really written to the output. Dividing by the zero
    // length would give NaN, which fails the comparison with 0.
    Vec u = {9, 9, 9};
    PSVECNormalize(&zero, &u);
    EXPECT_EQ(u.x, 0); EXPECT_EQ(u.y, 0); EXPECT_EQ(u.z, 0);
}
