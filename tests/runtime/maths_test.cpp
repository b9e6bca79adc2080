// The game's maths: angle reduction, the square root, matrix and quaternion
// conventions, planes and the segment test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "math3d.h"

namespace {

constexpr f32 kInf = std::numeric_limits<f32>::infinity();
constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

// Returns the raw bits of a float, because a NaN never compares equal to anything, itself
// included, and can only be matched by its pattern. Copying with memcpy reads the bits without
// breaking the aliasing rules that a pointer cast would.
u32 Bits(f32 f)
{
    u32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Runs Init_Math3D before reading g_identity, so no test relies on another having run first. The
// result is a copy, which a test may change freely.
Matrix4 Identity()
{
    Init_Math3D();
    return g_identity;
}

// Compares x, y and z only; w is ignored, so the w in an expected value carries no meaning.
void ExpectNear3(const Vector4& a, const Vector4& b, f32 eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

TEST(Maths, SinCosReducesDegrees)
{
    struct Case {
        f32 angle, s, c;
    };
    // Angles are in degrees and may lie outside one turn: -450 + 2 * 360 = 270, whose sine is -1
    // and cosine 0.
    static const Case kCases[] = {
        {-90.0f, -1.0f, 0.0f}, {720.0f, 0.0f, 1.0f},  {90.0f, 1.0f, 0.0f},
        {-450.0f, -1.0f, 0.0f}, {359.0f, -0.0174524f, 0.9998477f},
        // Far beyond the stepping range: reduced by a remainder (1e7 = 27777 turns + 280 degrees).
        {1e7f, -0.9848077f, 0.1736482f}, {-1e7f, 0.9848077f, 0.1736482f},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.angle);
        f32 s, c;
        SinCos(&s, &c, k.angle);
        EXPECT_NEAR(s, k.s, 1e-5f);
        EXPECT_NEAR(c, k.c, 1e-5f);
    }
}

TEST(Maths, SinCosOfHugeInfiniteAndNaNAnglesEnds)
{
    // Near 3e38 neighbouring floats are about 2e31 apart, so adding or subtracting 360 leaves the
    // value unchanged and a loop that steps by whole turns would never end. Only the range of the
    // results is checked.
    for (f32 a : {3.0e38f, -3.0e38f}) {
        f32 s, c;
        SinCos(&s, &c, a);
        EXPECT_LE(std::fabs(s), 1.0f);
        EXPECT_LE(std::fabs(c), 1.0f);
    }
    for (f32 a : {kInf, -kInf, kNaN}) {
        // Both start at 0, so a NaN found afterwards must have been written by the call.
        f32 s = 0, c = 0;
        SinCos(&s, &c, a);
        EXPECT_TRUE(std::isnan(s));
        EXPECT_TRUE(std::isnan(c));
    }
    f32 s, c;
    SinCosRad(&s, &c, 3.14159265f / 2.0f);
    EXPECT_NEAR(s, 1.0f, 1e-5f);
    EXPECT_NEAR(c, 0.0f, 1e-5f);
}

TEST(Maths, SqrtValuesAndNaNPattern)
{
    EXPECT_EQ(Sqrt(4.0), 2.0f);
    EXPECT_EQ(Sqrt(0.0), 0.0f);
    EXPECT_FLOAT_EQ(Sqrt(2.0), 1.4142135f);
    EXPECT_FLOAT_EQ(Sqrt(1e-20), 1e-10f);
    // The pattern has a clear sign and every lower bit set. It is compared as an integer because
    // the float comparison would fail even for the right NaN.
    EXPECT_EQ(Bits(Sqrt(-1.0)), 0x7FFFFFFFu);
    EXPECT_EQ(Bits(Sqrt(std::nan(""))), 0x7FFFFFFFu);
}

TEST(Maths, SetOrientationConventions)
{
    Matrix4 m = Identity();
    // Row 3 is the position. It is set before the call so the checks below can tell that
    // SetOrientation writes the orientation rows alone.
    m.v[3] = {5.0f, 6.0f, 7.0f, 1.0f};
    SetOrientation(&m, 0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(m.m[i], g_identity.m[i]) << i;
    EXPECT_EQ(m.v[3].x, 5.0f); // position kept
    EXPECT_EQ(m.v[3].z, 7.0f);

    // The parameter x turns about the Y axis: the X axis goes towards -Z.
    const f32 q = 3.14159265f / 2.0f;
    const Vector4 ex = {1, 0, 0, 0}, ey = {0, 1, 0, 0};
    Vector4 out;
    SetOrientation(&m, q, 0.0f, 0.0f);
    // The matrix still holds the position (5, 6, 7), so a result of plain (0, 0, -1) also shows
    // that this transform adds no translation.
    XformVecOrientation(&m, &ex, &out);
    ExpectNear3(out, {0, 0, -1, 0});
    // y turns about X: Y goes to +Z.
    SetOrientation(&m, 0.0f, q, 0.0f);
    XformVecOrientation(&m, &ey, &out);
    ExpectNear3(out, {0, 0, 1, 0});
    // z turns about Z: X goes to +Y.
    SetOrientation(&m, 0.0f, 0.0f, q);
    XformVecOrientation(&m, &ex, &out);
    ExpectNear3(out, {0, 1, 0, 0});
}

TEST(Maths, MatrixProductsComposeTransforms)
{
    Matrix4 a = Identity(), b = Identity(), ab;
    SetOrientation(&a, 0.3f, -0.7f, 1.1f);
    a.v[3] = {1, 2, 3, 1};
    SetOrientation(&b, -1.2f, 0.4f, 0.25f);
    b.v[3] = {-4, 0.5f, 9, 1};
    // The first factor is applied first: transforming by ab must equal transforming by a and then
    // by b. Swapping the arguments gives a different transform.
    MultiplyMatrix(&a, &b, &ab);
    const Vector4 p = {0.5f, -2.0f, 3.0f, 1.0f};
    Vector4 viaA, viaBoth, direct;
    XformVec(&a, &p, &viaA);
    XformVec(&b, &viaA, &viaBoth);
    XformVec(&ab, &p, &direct);
    ExpectNear3(direct, viaBoth, 1e-4f);
    // Elements 3 and 15 belong to the w column, which must stay exactly 0 and 1 for the product to
    // remain an affine transform.
    EXPECT_EQ(ab.m[3], 0.0f);
    EXPECT_EQ(ab.m[15], 1.0f);

    // The inverse transforms undo a rigid transform.
    Vector4 back;
    InverseXformVec(&a, &viaA, &back);
    ExpectNear3(back, p, 1e-4f);

    // The sub-matrix product may write over either input.
    Matrix4 sep, inPlace = a;
    MultiplySubMatrix(&a, &b, &sep);
    // The output is also the first input, so storing elements before the rest of the product has
    // been read would spoil later ones. The arithmetic is the same as for the separate output,
    // hence the exact comparison of the 12 orientation elements.
    MultiplySubMatrix(&inPlace, &b, &inPlace);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(inPlace.m[i], sep.m[i]) << i;

    Matrix4 t = a;
    // For a pure rotation the transpose is the inverse, so transforming by t must match the
    // inverse transform by a.
    TransposeSubMatrix(&t);
    Vector4 r1, r2;
    InverseXformVecOrientation(&a, &p, &r1);
    XformVecOrientation(&t, &p, &r2);
    ExpectNear3(r1, r2);
}

TEST(Maths, QuaternionsAndMatricesAgree)
{
    const Vector4 axis = {0.0f, 0.0f, 1.0f, 0.0f};
    Quaternion q;
    GenerateQuaternion(&axis, &q, 3.14159265f / 2.0f);
    Matrix4 m = Identity();
    m.v[3] = {1, 2, 3, 1};
    QuaternionToSubMatrix(&q, &m);
    const Vector4 ex = {1, 0, 0, 0};
    Vector4 out;
    XformVecOrientation(&m, &ex, &out);
    ExpectNear3(out, {0, 1, 0, 0});
    EXPECT_EQ(m.v[3].x, 1.0f); // position kept

    Quaternion back;
    // q and -q describe the same rotation, so comparing each component also pins the sign that the
    // conversion returns.
    SubMatrixToQuaternion(&m, &back);
    EXPECT_NEAR(back.x, q.x, 1e-5f);
    EXPECT_NEAR(back.y, q.y, 1e-5f);
    EXPECT_NEAR(back.z, q.z, 1e-5f);
    EXPECT_NEAR(back.w, q.w, 1e-5f);

    // A non-unit quaternion gives the rotation of its normalised form.
    Quaternion q2 = {q.x * 3, q.y * 3, q.z * 3, q.w * 3};
    Matrix4 m2 = Identity();
    // The length must be divided out. Here z and w are both about 2.12, so the usual term 1 - 2 *
    // z * z would give -8 where the rotation has 0.
    QuaternionToSubMatrix(&q2, &m2);
    for (int i = 0; i < 12; i++)
        EXPECT_NEAR(m2.m[i], m.m[i], 1e-5f) << i;

    // Composition: the XYZ quaternion is qy.qx.qz.
    const Vector4 angles = {0.4f, -0.9f, 1.3f, 0.0f};
    const Vector4 ax = {1, 0, 0, 0}, ay = {0, 1, 0, 0}, az = {0, 0, 1, 0};
    Quaternion qx, qy, qz, t, want, got;
    GenerateQuaternion(&ax, &qx, angles.x);
    GenerateQuaternion(&ay, &qy, angles.y);
    GenerateQuaternion(&az, &qz, angles.z);
    // Quaternion products depend on operand order, so qx.qz is formed first and qy then goes on
    // its left. Each angle turns about the axis of its own name here, unlike SetOrientation, whose
    // x turns about Y.
    QuaternionMult(&qx, &qz, &t);
    QuaternionMult(&qy, &t, &want);
    GenerateQuaternionXYZ(&angles, &got);
    EXPECT_NEAR(got.x, want.x, 1e-6f);
    EXPECT_NEAR(got.w, want.w, 1e-6f);

    Vector4 spinAxis;
    f32 angle;
    EXPECT_NEAR(GenerateSpinAngleFromQuaternion(&q, &spinAxis, &angle), 3.14159265f / 2.0f, 1e-5f);
    ExpectNear3(spinAxis, axis);
    // A rotation by nothing has a zero vector part and so no axis to normalise; the X axis is
    // reported with angle 0.
    const Quaternion none = {0, 0, 0, 1};
    EXPECT_EQ(GenerateSpinAngleFromQuaternion(&none, &spinAxis, &angle), 0.0f);
    EXPECT_EQ(spinAxis.x, 1.0f);
}

TEST(Maths, PlanesNormaliseOnlyNonUnitNormals)
{
    const Vector4 point = {1.0f, 2.0f, 3.0f, 1.0f};
    Vector4 plane;
    const Vector4 n2 = {0.0f, 2.0f, 0.0f, 0.0f};
    // The normal of length 2 is scaled to (0, 1, 0), and w is minus its dot product with the
    // point: -(1 * 2) = -2.
    Create_Plane(&plane, &n2, &point);
    EXPECT_EQ(plane.y, 1.0f);
    EXPECT_EQ(plane.w, -2.0f);
    // Create_Plane3 keeps the normal as given, so w is -(2 * 2) = -4 and distances from such a
    // plane come out scaled by the normal's length.
    Create_Plane3(&plane, &n2, &point);
    EXPECT_EQ(plane.y, 2.0f);
    EXPECT_EQ(plane.w, -4.0f);
    const Vector4 zero = {0, 0, 0, 0};
    Create_Plane(&plane, &zero, &point);
    EXPECT_EQ(plane.x, 0.0f);
    EXPECT_EQ(plane.w, 0.0f); // no division by the zero length

    const Vector4 up = {0, 1, 0, 0};
    Create_Plane(&plane, &up, &point);
    const Vector4 above = {7.0f, 5.0f, -1.0f, 1.0f};
    // The distance is signed: 5 - 2 = 3 on the normal's side. Reversing negates the whole plane, w
    // included, which gives -5 + 2 = -3.
    EXPECT_EQ(Distance_Plane(&plane, &above), 3.0f);
    Reverse_Plane(&plane);
    EXPECT_EQ(Distance_Plane(&plane, &above), -3.0f);

    Vector4 planes[4];
    f32 d[4];
    for (int i = 0; i < 4; i++)
        planes[i] = {0, 1, 0, static_cast<f32>(-i)};
    // Plane i lies at y = i, so the distances from a point at y = 5 are 5 - i.
    Distance_Plane_4(planes, &above, d);
    EXPECT_EQ(d[0], 5.0f);
    EXPECT_EQ(d[3], 2.0f);
}

TEST(Maths, SegmentVsSphere)
{
    struct Case {
        Vector4 start, end, center;
        f32 radius;
        u8 hit;
    };
    // The spheres behind the start and past the end are centred on the segment's own line, so a
    // test against the endless line would wrongly report both as hits.
    static const Case kCases[] = {
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {5, 0.5f, 0, 0}, 1.0f, 1},  // crosses near its middle
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {5, 3.0f, 0, 0}, 1.0f, 0},  // passes by
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {-3, 0, 0, 0}, 1.0f, 0},    // sphere behind the start
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {13, 0, 0, 0}, 1.0f, 0},    // sphere past the end
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {0.5f, 0, 0, 0}, 1.0f, 1},  // start inside
        {{0, 0, 0, 0}, {10, 0, 0, 0}, {9.5f, 0, 0, 0}, 1.0f, 1},  // end inside
        {{0, 0, 0, 0}, {0.5f, 0, 0, 0}, {50, 0, 0, 0}, 1.0f, 0},  // short segment far away
        {{0, 0, 0, 0}, {100, 0, 0, 0}, {50, 0.9f, 0, 0}, 1.0f, 1}, // long segment just inside
        {{0, 0, 0, 0}, {100, 0, 0, 0}, {50, 1.1f, 0, 0}, 1.0f, 0}, // long segment just outside
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.center.x);
        EXPECT_EQ(SegmentVsSphere(&k.start, &k.end, &k.center, k.radius), k.hit);
    }
}

TEST(Maths, VectorHelpers)
{
    // The 5 in w must not count towards the length.
    const Vector4 zero = {0, 0, 0, 5};
    EXPECT_EQ(MagnitudeVector(&zero), 0.0f);
    const Vector4 a = {3, 4, 0, 0}, b = {0, 0, 0, 0};
    EXPECT_EQ(MagnitudeVector(&a), 5.0f);
    f32 dist = 0;
    EXPECT_EQ(DistanceXYZ(&a, &b, &dist), 5.0f);
    EXPECT_EQ(dist, 5.0f);
    // The sign tells how the real distance, 5, compares with the one given: 1 when farther, -1
    // when nearer, 0 when equal.
    EXPECT_EQ(CompareDistances(&a, &b, 4.0f), 1);
    EXPECT_EQ(CompareDistances(&a, &b, 6.0f), -1);
    EXPECT_EQ(CompareDistances(&a, &b, 5.0f), 0);

    const Vector4 n = {0, 1, 0, 0}, v = {2, 3, 4, 0};
    Vector4 t;
    // Removes the part along the unit normal: (2, 3, 4) - 3 * (0, 1, 0) = (2, 0, 4).
    ProjectVectorTangential(&v, &n, &t);
    ExpectNear3(t, {2, 0, 4, 0});
    Vector4 c = v;
    // Overwrites its second argument with the part along n, hence the copy of v. Together with the
    // tangential part it adds up to v again.
    GetComponentOfVector(&n, &c);
    ExpectNear3(c, {0, 3, 0, 0});

    const Vector4 s = {0, 0, 0, 0}, e = {2, 0, 0, 0}, p = {1, 1, 0, 0};
    // The result equals the cosine of the angle at s between the directions to p and to e, here 45
    // degrees. With p on s the first direction has no length, and the answer is NaN.
    EXPECT_NEAR(LinearPointTest(&p, &s, &e), 0.70710677f, 1e-6f);
    EXPECT_TRUE(std::isnan(LinearPointTest(&s, &s, &e)));
}

// Floats from data as integers: NaN 0, the type's ends past its range,
// truncation toward zero inside, the last float below each end kept.
TEST(Maths, FloatToIntHoldsDataInRange)
{
    // The expected values are 64-bit so that one type holds both INT32_MIN and UINT32_MAX without
    // conversion.
    struct Case {
        f64 v;
        s64 s32v, u8v, u32v;
    };
    // 2147483520 is 2^31 - 128 and 4294967040 is 2^32 - 256, the largest floats below the ends of
    // s32 and u32; they must pass through unchanged where they fit.
    const Case kCases[] = {
        {kNaN, 0, 0, 0},
        {kInf, INT32_MAX, 255, UINT32_MAX},
        {-kInf, INT32_MIN, 0, 0},
        {-2.5e38, INT32_MIN, 0, 0},
        {2.5e38, INT32_MAX, 255, UINT32_MAX},
        {-1.9, -1, 0, 0},
        {1.9, 1, 1, 1},
        {255.5, 255, 255, 255},
        {256.0, 256, 255, 256},
        {2147483520.0, 2147483520, 255, 2147483520},
        {2147483648.0, INT32_MAX, 255, 2147483648},
        {-2147483648.0, INT32_MIN, 0, 0},
        {4294967040.0, INT32_MAX, 255, 4294967040},
        {4294967296.0, INT32_MAX, 255, UINT32_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Port_FloatToInt<s32>(c.v), c.s32v);
        EXPECT_EQ(Port_FloatToInt<u8>(c.v), c.u8v);
        EXPECT_EQ(Port_FloatToInt<u32>(c.v), c.u32v);
    }
    // 9.3e18 lies just past 2^63, about 9.22e18, and is held at the end, while -9.2e18 is still
    // inside and converts exactly.
    EXPECT_EQ(Port_FloatToInt<s64>(9.3e18), INT64_MAX);
    EXPECT_EQ(Port_FloatToInt<s64>(-9.3e18), INT64_MIN);
    EXPECT_EQ(Port_FloatToInt<s64>(-9.2e18), s64(-9.2e18));
    EXPECT_EQ(Port_FloatToInt<u64>(1.9e19), UINT64_MAX);
}

// The narrow types a mod patch writes: each end held from just past it.
TEST(Maths, FloatToIntHoldsNarrowTypesAtTheirEnds)
{
    struct Case {
        f64 v;
        s64 s8v, u16v, s16v;
    };
    // Truncation comes before the limit matters: -128.9 becomes -128, which s8 can hold, while
    // -129.0 is past its end and is held at -128.
    const Case kCases[] = {
        {kNaN, 0, 0, 0},
        {-0.5, 0, 0, 0},
        {127.9, 127, 127, 127},
        {128.0, 127, 128, 128},
        {-128.9, -128, 0, -128},
        {-129.0, -128, 0, -129},
        {32767.5, 127, 32767, 32767},
        {-32768.5, -128, 0, -32768},
        {65535.5, 127, 65535, 32767},
        {65536.0, 127, 65535, 32767},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(Port_FloatToInt<s8>(c.v), c.s8v);
        EXPECT_EQ(Port_FloatToInt<u16>(c.v), c.u16v);
        EXPECT_EQ(Port_FloatToInt<s16>(c.v), c.s16v);
    }
}

} // namespace
