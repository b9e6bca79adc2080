// mtx.cpp -- console matrix and vector services.
#include "mtx.h"

#include <cmath>
#include <cstring>

// Builds affine and projection matrices and does vector arithmetic, keeping no state between
// calls. Results go out through the caller's pointers, and the product and the vector operations
// are computed in full before being stored. The vector length functions rest on PSVECSquareMag.
void PSMTXIdentity(Mtx m)
{
    std::memset(m, 0, sizeof(Mtx));
    m[0][0] = m[1][1] = m[2][2] = 1.0f;
}

void PSMTXConcat(const Mtx a, const Mtx b, Mtx ab)
{
    // Into a temporary first: callers concatenate in place.
    Mtx t;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 4; j++)
            t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        // b's implied fourth row adds a's translation to the last column only: moves of 5 and 2
        // along x give 7.
        t[i][3] += a[i][3];
    }
    std::memcpy(ab, t, sizeof(Mtx));
}

void PSMTXScale(Mtx m, f32 x, f32 y, f32 z)
{
    std::memset(m, 0, sizeof(Mtx));
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
}

void C_MTXOrtho(Mtx44 m, f32 t, f32 b, f32 l, f32 r, f32 n, f32 f)
{
    std::memset(m, 0, sizeof(Mtx44));
    // Opposite planes must differ, or these reciprocals are not finite.
    const f32 rl = 1.0f / (r - l);
    const f32 tb = 1.0f / (t - b);
    const f32 fn = 1.0f / (f - n);
    m[0][0] = 2.0f * rl;
    m[0][3] = -(r + l) * rl;
    m[1][1] = 2.0f * tb;
    m[1][3] = -(t + b) * tb;
    // With n = 1 and f = 11, z = -1 gives 0.1 - 1.1 = -1 and z = -11 gives 0.
    m[2][2] = -1.0f * fn;
    m[2][3] = -f * fn;
    m[3][3] = 1.0f;
}

void C_MTXPerspective(Mtx44 m, f32 fovY, f32 aspect, f32 n, f32 f)
{
    std::memset(m, 0, sizeof(Mtx44));
    // Half the angle, in radians: 90 degrees gives k = 1.
    const f32 k = tanf(fovY * 0.5f * 0.017453292f);
    const f32 cot = 1.0f / k;
    const f32 fn = 1.0f / (f - n);
    m[0][0] = cot / aspect;
    m[1][1] = cot;
    m[2][2] = -n * fn;
    m[2][3] = -(f * n) * fn;
    // Makes w = -z, so points in front, at negative z, get a positive divisor.
    m[3][2] = -1.0f;
}

void PSVECAdd(const Vec* a, const Vec* b, Vec* ab)
{
    *ab = Vec{a->x + b->x, a->y + b->y, a->z + b->z};
}

void PSVECSubtract(const Vec* a, const Vec* b, Vec* a_b)
{
    *a_b = Vec{a->x - b->x, a->y - b->y, a->z - b->z};
}

void PSVECScale(const Vec* src, Vec* dst, f32 scale)
{
    *dst = Vec{src->x * scale, src->y * scale, src->z * scale};
}

f32 PSVECSquareMag(const Vec* v)
{
    return v->x * v->x + v->y * v->y + v->z * v->z;
}

f32 PSVECMag(const Vec* v)
{
    return sqrtf(PSVECSquareMag(v));
}

void PSVECNormalize(const Vec* src, Vec* unit)
{
    const f32 sq = PSVECSquareMag(src);
    // Written negated so that NaN lands here too, as do lengths whose square underflows to 0.
    if (!(sq > 0.0f)) {
        *unit = Vec{0.0f, 0.0f, 0.0f};
        return;
    }
    const f32 mag = sqrtf(sq);
    *unit = Vec{src->x / mag, src->y / mag, src->z / mag};
}

f32 PSVECDotProduct(const Vec* a, const Vec* b)
{
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

void PSVECCrossProduct(const Vec* a, const Vec* b, Vec* axb)
{
    *axb = Vec{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

f32 PSVECSquareDistance(const Vec* a, const Vec* b)
{
    const f32 dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return dx * dx + dy * dy + dz * dz;
}
