// math3d.cpp -- vectors, matrices and quaternions in the game's conventions.
#include "math3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

Matrix4 g_identity;
Vector4 g_zeroVector;
Vector4 g_iBasis;
Vector4 g_jBasis;
Vector4 g_kBasis;

// The constants are all zero until this has run, so it must come before any code that reads them;
// Main_Init calls it second.
void Init_Math3D()
{
    std::memset(&g_identity, 0, sizeof g_identity);
    g_identity.m[0] = g_identity.m[5] = g_identity.m[10] = g_identity.m[15] = 1.0f;
    g_zeroVector = {0.0f, 0.0f, 0.0f, 1.0f};
    g_iBasis = {1.0f, 0.0f, 0.0f, 1.0f};
    g_jBasis = {0.0f, 1.0f, 0.0f, 0.0f};
    g_kBasis = {0.0f, 0.0f, 1.0f, 1.0f};
}

// ---------------------------------------------------------------------------
// Trigonometry and scalars.

void SinCos(f32* s, f32* c, f32 angle)
{
    // Stepping by 360 matches the original rounding for everyday angles; far
    // out (or infinite) the steps stop changing the value, so take a remainder.
    if (std::fabs(angle) < 360.0f * 16.0f) {
        // Angles are in degrees and are brought into 0 to 360: -90 becomes 270 and 725 becomes 5.
        while (angle < 0.0f)
            angle += 360.0f;
        while (angle >= 360.0f)
            angle -= 360.0f;
    } else {
        angle = std::fmod(angle, 360.0f);
        if (angle < 0.0f)
            angle += 360.0f;
        // A tiny negative remainder plus 360 can round to exactly 360, which this brings back to
        // 0.
        if (angle >= 360.0f)
            angle -= 360.0f;
    }
    // The product is rounded to f32 before it is widened, so the sine and cosine see a
    // single-precision angle.
    const f64 rad = static_cast<f64>(angle * 0.017453292f);
    *s = static_cast<f32>(std::sin(rad));
    *c = static_cast<f32>(std::cos(rad));
}

// Goes through degrees, so the angle gets the same wrapping and rounding as in SinCos.
void SinCosRad(f32* s, f32* c, f32 rad)
{
    SinCos(s, c, rad * 57.29578f);
}

f32 ArcTan(f32 y, f32 x)
{
    return std::atan2(y, x);
}

f32 Sqrt(f64 x)
{
    if (x > 0.0) {
        // g approximates 1 / sqrt(x), each Newton step refines it, and x * g is then the root. For
        // x = 4, g is 0.5, a step gives 0.25 * (3 - 1) = 0.5 again, and the result is 2.
        f64 g = 1.0 / std::sqrt(x);
        for (int i = 0; i < 4; i++)
            g = g * 0.5 * (3.0 - g * g * x);
        return static_cast<f32>(x * g);
    }
    if (x == 0.0)
        return 0.0f;
    // Negative and NaN input ends here and gets one fixed NaN bit pattern.
    const u32 bits = 0x7FFFFFFFu;
    f32 nan;
    std::memcpy(&nan, &bits, sizeof nan);
    return nan;
}

f32 _fabs(f32 x)
{
    return std::fabs(x);
}

// The tolerance is exclusive: with c at 0 even identical values are unequal, and a NaN gives 0.
s32 FloatsEqual(f32 a, f32 b, f32 c)
{
    return std::fabs(a - b) < c ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Vectors.

static inline f32 Dot3(const Vector4& a, const Vector4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

static inline Vector4 Sub3(const Vector4& a, const Vector4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}

// Only x, y and z count; w plays no part in the length.
f32 MagnitudeVector(const Vector4* v)
{
    if (v->x == 0.0f && v->y == 0.0f && v->z == 0.0f)
        return 0.0f;
    return std::sqrt(Dot3(*v, *v));
}

void CopyVector(Vector4* dst, const Vector4* src)
{
    *dst = *src;
}

void CopyMatrix(Matrix4* dst, const Matrix4* src)
{
    std::memcpy(dst, src, sizeof *dst);
}

// All three sums are made before the first store, so out may be the same vector as v or base. The
// w of out is left as it was.
void AccumulateVector(const Vector4* v, const Vector4* base, Vector4* out, f32 scale)
{
    const f32 x = v->x * scale + base->x, y = v->y * scale + base->y, z = v->z * scale + base->z;
    out->x = x;
    out->y = y;
    out->z = z;
}

// Takes away the part of v along n, which must be of unit length. With v (3, 4, 0) and n (0, 1,
// 0), d is 4 and the result is (3, 0, 0).
void ProjectVectorTangential(const Vector4* v, const Vector4* n, Vector4* out)
{
    const f32 d = Dot3(*v, *n);
    const f32 x = v->x - n->x * d, y = v->y - n->y * d, z = v->z - n->z * d;
    out->x = x;
    out->y = y;
    out->z = z;
}

// Does the same as ProjectVectorTangential but in place, and with the normal as the first
// argument.
void ProjectVectorToNormal(const Vector4* n, Vector4* v)
{
    const f32 d = Dot3(*n, *v);
    v->x -= n->x * d;
    v->y -= n->y * d;
    v->z -= n->z * d;
}

// Keeps the part the two functions above remove: (3, 4, 0) against (0, 1, 0) becomes (0, 4, 0).
void GetComponentOfVector(const Vector4* n, Vector4* v)
{
    const f32 d = Dot3(*n, *v);
    v->x = n->x * d;
    v->y = n->y * d;
    v->z = n->z * d;
}

f32 DistanceXYZ(const Vector4* a, const Vector4* b, f32* dist)
{
    const Vector4 d = Sub3(*a, *b);
    *dist = Sqrt(Dot3(d, d));
    return *dist;
}

// Gives 1 when the points are farther apart than dist, -1 when nearer and 0 when equal. Comparing
// squares saves the root, but it also means a dist of -5 acts as 5.
s32 CompareDistances(const Vector4* a, const Vector4* b, f32 dist)
{
    const Vector4 d = Sub3(*a, *b);
    const f32 d2 = Dot3(d, d), r2 = dist * dist;
    if (d2 > r2)
        return 1;
    if (d2 < r2)
        return -1;
    return 0;
}

// fmin and fmax pass over a NaN, so a bad component in v leaves the bounds as they were. The
// bounds must hold starting values before the first call.
void MinMaxVec(Vector4* min, Vector4* max, const Vector4* v)
{
    min->x = std::fmin(min->x, v->x);
    min->y = std::fmin(min->y, v->y);
    min->z = std::fmin(min->z, v->z);
    min->w = std::fmin(min->w, v->w);
    max->x = std::fmax(max->x, v->x);
    max->y = std::fmax(max->y, v->y);
    max->z = std::fmax(max->z, v->z);
    max->w = std::fmax(max->w, v->w);
}

// The result is the cosine of the angle at start between the segment and the point: 1 straight
// ahead, 0 square to it, -1 behind. Start must differ from both other points, or this divides 0 by
// 0.
f32 LinearPointTest(const Vector4* point, const Vector4* start, const Vector4* end)
{
    const Vector4 seg = Sub3(*end, *start);
    const Vector4 rel = Sub3(*point, *start);
    return Dot3(rel, seg) / (MagnitudeVector(&seg) * MagnitudeVector(&rel));
}

// The comparisons are strict, so a segment that only touches the sphere does not count as a hit.
u8 SegmentVsSphere(const Vector4* start, const Vector4* end, const Vector4* center, f32 radius)
{
    const f32 r2 = radius * radius;
    const Vector4 t = Sub3(*center, *end);
    if (r2 > Dot3(t, t))
        return 1;
    const Vector4 s = Sub3(*center, *start);
    if (r2 > Dot3(s, s))
        return 1;
    // Neither end is inside: the closest point must lie between them.
    const Vector4 d = Sub3(*start, *end);
    // d points from end to start, so a negative product means the centre lies past the end, and
    // the next test does the same for the start. From (0, 0, 0) to (10, 0, 0), a centre at x 12
    // gives 2 * -10 = -20 and is rejected.
    if (Dot3(t, d) < 0.0f)
        return 0;
    if (Dot3(s, d) > 0.0f)
        return 0;
    // Distance from the centre to the line, scaled by |d|.
    const Vector4 x = {t.y * d.z - t.z * d.y, t.z * d.x - t.x * d.z, t.x * d.y - t.y * d.x, 0.0f};
    // Squares on both sides avoid a root and a division. For that segment with centre (5, 3, 0)
    // and radius 4, it compares 16 * 100 with 30 * 30, a hit.
    return r2 * Dot3(d, d) > Dot3(x, x) ? 1 : 0;
}

// Gives the distance from the origin to the farthest corner of the shifted box; box[0] and box[1]
// are its two opposite corners.
f32 GetBoundingBoxRadius(const Vector4* box, const Vector4* offset)
{
    f32 radius = -99999.9f;
    for (int corner = 0; corner < 8; corner++) {
        // The three low bits of corner choose the side per axis: corner 5 takes x and z from
        // box[1] and y from box[0].
        const Vector4 p = {(corner & 1 ? box[1].x : box[0].x) + offset->x,
                           (corner & 2 ? box[1].y : box[0].y) + offset->y,
                           (corner & 4 ? box[1].z : box[0].z) + offset->z, 0.0f};
        radius = std::max(radius, MagnitudeVector(&p));
    }
    return radius;
}

// ---------------------------------------------------------------------------
// Matrices.

void XformVec(const Matrix4* m, const Vector4* v, Vector4* out)
{
    // Vectors are rows here: rows 0 to 2 hold the axes and row 3 the position. The matrix
    // functions below keep to this.
    const Vector4* r = m->v;
    const f32 x = v->x * r[0].x + v->y * r[1].x + v->z * r[2].x + r[3].x;
    const f32 y = v->x * r[0].y + v->y * r[1].y + v->z * r[2].y + r[3].y;
    const f32 z = v->x * r[0].z + v->y * r[1].z + v->z * r[2].z + r[3].z;
    out->x = x;
    out->y = y;
    out->z = z;
}

// Despite the name, the fourth column and v's w are not used, and out's w is not written.
void XformVec4x4(const Matrix4* m, const Vector4* v, Vector4* out)
{
    XformVec(m, v, out);
}

void InverseXformVec(const Matrix4* m, const Vector4* v, Vector4* out)
{
    // The position is taken off first, then each axis is measured by a dot product. That undoes
    // XformVec only when the three axes are of unit length and square to each other.
    const Vector4 d = Sub3(*v, m->v[3]);
    const f32 x = Dot3(d, m->v[0]), y = Dot3(d, m->v[1]), z = Dot3(d, m->v[2]);
    out->x = x;
    out->y = y;
    out->z = z;
}

// Leaves the position out, as suits directions and normals.
void XformVecOrientation(const Matrix4* m, const Vector4* v, Vector4* out)
{
    const Vector4* r = m->v;
    const f32 x = v->x * r[0].x + v->y * r[1].x + v->z * r[2].x;
    const f32 y = v->x * r[0].y + v->y * r[1].y + v->z * r[2].y;
    const f32 z = v->x * r[0].z + v->y * r[1].z + v->z * r[2].z;
    out->x = x;
    out->y = y;
    out->z = z;
}

void InverseXformVecOrientation(const Matrix4* m, const Vector4* v, Vector4* out)
{
    // The copy lets out be the same vector as v, since the stores come between the reads.
    const Vector4 s = *v;
    out->x = Dot3(s, m->v[0]);
    out->y = Dot3(s, m->v[1]);
    out->z = Dot3(s, m->v[2]);
}

// The result turns by a first and then by b.
void MultiplySubMatrix(const Matrix4* a, const Matrix4* b, Matrix4* out)
{
    Matrix4 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            r.m[i * 4 + j] = a->m[i * 4 + 0] * b->m[0 * 4 + j] + a->m[i * 4 + 1] * b->m[1 * 4 + j] +
                             a->m[i * 4 + 2] * b->m[2 * 4 + j];
    // The whole matrix is copied out, so row 3 of the target is zeroed, its last element included;
    // a caller that needs the position must set it afterwards.
    r.v[3] = {0.0f, 0.0f, 0.0f, 0.0f};
    *out = r;
}

void MultiplyMatrix(const Matrix4* a, const Matrix4* b, Matrix4* out)
{
    Matrix4 r;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            r.m[i * 4 + j] = a->m[i * 4 + 0] * b->m[0 * 4 + j] + a->m[i * 4 + 1] * b->m[1 * 4 + j] +
                             a->m[i * 4 + 2] * b->m[2 * 4 + j];
        r.m[i * 4 + 3] = 0.0f;
    }
    // The position of a is carried through the axes of b, then b's own is added: (1, 0, 0)
    // followed by an unturned b at (0, 5, 0) gives (1, 5, 0).
    for (int j = 0; j < 3; j++)
        r.m[12 + j] = a->m[12] * b->m[0 * 4 + j] + a->m[13] * b->m[1 * 4 + j] + a->m[14] * b->m[2 * 4 + j] +
                      b->m[12 + j];
    r.m[15] = 1.0f;
    *out = r;
}

// For a pure rotation this is also its inverse. Row 3 and the fourth column stay as they are.
void TransposeSubMatrix(Matrix4* m)
{
    std::swap(m->m[1], m->m[4]);
    std::swap(m->m[2], m->m[8]);
    std::swap(m->m[6], m->m[9]);
}

// Each row has its own factor, and w scales row 3, so a w of 1 leaves the position unchanged.
void ScaleMatrix(Matrix4* m, const Vector4* s)
{
    const f32 k[4] = {s->x, s->y, s->z, s->w};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            m->m[i * 4 + j] *= k[i];
}

static inline void CosSinNarrow(f32 angle, f32* c, f32* s)
{
    *c = static_cast<f32>(std::cos(static_cast<f64>(angle)));
    *s = static_cast<f32>(std::sin(static_cast<f64>(angle)));
}

// Angles are in radians, unlike SinCos. The turns are made about z, then about x by the y
// argument, then about y by the x argument. With x a quarter turn and the rest 0, row 2 goes from
// (0, 0, 1) to (1, 0, 0).
void SetOrientation(Matrix4* m, f32 x, f32 y, f32 z)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            m->m[i * 4 + j] = i == j ? 1.0f : 0.0f;
    // Of row 3 only this element is set, so a position already in the matrix survives.
    m->m[15] = 1.0f;
    f32 c, s;
    // NaN compares unequal to 0 and so counts as an angle.
    if (z != 0.0f) {
        CosSinNarrow(z, &c, &s);
        m->v[0].x = c;
        m->v[0].y = s;
        m->v[0].z = 0.0f;
        m->v[1].x = -s;
        m->v[1].y = c;
        m->v[1].z = 0.0f;
    }
    if (y != 0.0f) {
        CosSinNarrow(y, &c, &s);
        for (int i = 0; i < 3; i++) {
            // Both old values are needed for both results, so they are saved before the first
            // store.
            const f32 c1 = m->v[i].y, c2 = m->v[i].z;
            m->v[i].y = c1 * c - c2 * s;
            m->v[i].z = c1 * s + c2 * c;
        }
    }
    if (x != 0.0f) {
        CosSinNarrow(x, &c, &s);
        for (int i = 0; i < 3; i++) {
            const f32 c0 = m->v[i].x, c2 = m->v[i].z;
            m->v[i].x = c0 * c + c2 * s;
            m->v[i].z = -c0 * s + c2 * c;
        }
    }
}

// ---------------------------------------------------------------------------
// Quaternions.

void GenerateQuaternion(const Vector4* axis, Quaternion* q, f32 angle)
{
    if (angle == 0.0f) {
        *q = {0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    // The axis must be of unit length for the quaternion to be so too. Half the angle goes in: a
    // half turn about z gives about (0, 0, 1, 0).
    const f32 s = std::sin(angle * 0.5f), c = std::cos(angle * 0.5f);
    *q = {axis->x * s, axis->y * s, axis->z * s, c};
}

f32 GenerateSpinAngleFromQuaternion(const Quaternion* q, Vector4* axis, f32* angle)
{
    // For a unit quaternion this is half the turn, and its sine is the length of the xyz part,
    // which the divisions below take out again.
    const f32 a = std::acos(q->w);
    const f32 s = std::sin(a);
    if (s != 0.0f) {
        axis->x = q->x / s;
        axis->y = q->y / s;
        axis->z = q->z / s;
        *angle = 2.0f * a;
        return *angle;
    }
    // Without a turn there is no axis to recover, so the x axis stands in.
    axis->x = 1.0f;
    axis->y = 0.0f;
    axis->z = 0.0f;
    *angle = a;
    return 0.0f;
}

// The product turns by b first and then by a. It is built in r because GenerateQuaternionXYZ
// passes the same quaternion as b and out.
void QuaternionMult(const Quaternion* a, const Quaternion* b, Quaternion* out)
{
    const Quaternion r = {
        a->y * b->z - a->z * b->y + a->w * b->x + a->x * b->w,
        a->z * b->x - a->x * b->z + a->w * b->y + a->y * b->w,
        a->x * b->y - a->y * b->x + a->w * b->z + a->z * b->w,
        a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z,
    };
    *out = r;
}

void GenerateQuaternionXYZ(const Vector4* angles, Quaternion* q)
{
    static const Vector4 kX = {1, 0, 0, 0}, kY = {0, 1, 0, 0}, kZ = {0, 0, 1, 0};
    // Starting from no turn, each new factor goes on the left and so acts after the earlier ones:
    // z, then x, then y, the order SetOrientation uses.
    Quaternion r = {0, 0, 0, 1}, f;
    GenerateQuaternion(&kZ, &f, angles->z);
    QuaternionMult(&f, &r, &r);
    GenerateQuaternion(&kX, &f, angles->x);
    QuaternionMult(&f, &r, &r);
    GenerateQuaternion(&kY, &f, angles->y);
    QuaternionMult(&f, &r, &r);
    *q = r;
}

void QuaternionToSubMatrix(const Quaternion* q, Matrix4* m)
{
    const f32 x = q->x, y = q->y, z = q->z, w = q->w;
    // Dividing by the squared length makes a quaternion that has drifted from unit length still
    // give a pure rotation; it must not be all zero.
    const f32 h = 1.0f / (x * x + y * y + z * z + w * w);
    const f32 h2 = 2.0f * h;
    f32* e = m->m;
    e[0] = (x * x + w * w - y * y - z * z) * h;
    e[5] = (w * w - x * x + y * y - z * z) * h;
    e[10] = (w * w - x * x - y * y + z * z) * h;
    e[1] = (x * y + w * z) * h2;
    e[2] = (x * z - w * y) * h2;
    e[4] = (x * y - w * z) * h2;
    e[6] = (y * z + w * x) * h2;
    e[8] = (x * z + w * y) * h2;
    e[9] = (y * z - w * x) * h2;
    e[3] = e[7] = e[11] = 0.0f;
    e[15] = 1.0f;
}

void SubMatrixToQuaternion(const Matrix4* m, Quaternion* q)
{
    const f32* e = m->m;
    // The diagonal sums to 1 + 2 cos(angle), so t is the cosine of the turn.
    const f32 t = (e[0] + e[5] + e[10] - 1.0f) * 0.5f;
    if (t <= -0.99999f) {
        *q = {e[6] - e[9], e[8] - e[2], e[1] - e[4], 1e-13f};
        return;
    }
    // This is the half-angle formula. A quarter turn has t = 0, so w is about 0.707 and k about
    // 0.354; each difference of elements equals 4 * w times its component, which k undoes.
    const f32 w = Sqrt((t + 1.0f) * 0.5f);
    const f32 k = 1.0f / (4.0f * w);
    *q = {(e[6] - e[9]) * k, (e[8] - e[2]) * k, (e[1] - e[4]) * k, w};
}
