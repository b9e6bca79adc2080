// random_number.cpp -- random numbers read from tables that the platform's
// LCG fills once at start-up; every caller shares one position.
#include "math3d.h"
#include "sdk.h"

// Hands out random floats, integers, vectors and rotations by stepping through filled tables
// rather than running the generator on each request. RandomNumberGenerator_Init seeds the
// generator and fills the tables, so it has to run before the first draw. Float draws move one
// shared index, so a draw made in one place changes what the next caller gets. Sub-matrices step a
// counter of their own.
RandomNumberGenerator g_randomNumberGenerator;

namespace {
constexpr f32 kInv32768 = 1.0f / 32768.0f;

f32 NextFloat()
{
    RandomNumberGenerator& g = g_randomNumberGenerator;
    g.index = (g.index + 1) & 1023;
    return g.floats[g.index];
}

const Vector4& VectorFor(f32 u)
{
    // u must stay below 1: 0.999 picks entry 767, the last one filled, while 1.0 would pick 768.
    return g_randomNumberGenerator.vectors[static_cast<u32>(768.0f * u)];
}
} // namespace

void RandomNumberGenerator_FillTables()
{
    RandomNumberGenerator& g = g_randomNumberGenerator;
    // Each pass stores the three rows of one rotation, so a triple that starts at a multiple of 3
    // is a whole matrix for RandomNumberGenerator_GetRandomSubMatrix.
    for (u32 i = 0; i < 256; i++) {
        Vector4 axis;
        axis.x = static_cast<f32>((Port_Rand() & 0xFF) - 127);
        axis.y = static_cast<f32>((Port_Rand() & 0xFF) - 127);
        axis.z = static_cast<f32>((Port_Rand() & 0xFF) - 127);
        axis.w = 0.0f;
        const f32 angle = static_cast<f32>(Port_Rand()) * 3.1415927f * kInv32768;
        Quaternion q;
        Matrix4 m = {};
        GenerateQuaternion(&axis, &q, angle);
        QuaternionToSubMatrix(&q, &m);
        for (u32 r = 0; r < 3; r++)
            g.vectors[i * 3 + r] = {m.v[r].x, m.v[r].y, m.v[r].z, 0.0f};
    }
    g.subMatrixIndex = 0;
    g.index = 0;
    for (f32& f : g.floats)
        f = static_cast<f32>(Port_Rand()) * kInv32768;
}

void RandomNumberGenerator_Init()
{
    Port_SRand(Port_Seed(OSGetTick()));
    RandomNumberGenerator_FillTables();
}

f32 RandomNumberGenerator_GetRandomFloat(f32 min, f32 max)
{
    return min + (max - min) * NextFloat();
}

s32 RandomNumberGenerator_GetRandomInteger(s32 min, s32 max)
{
    const f32 u = NextFloat();
    // The difference is taken in f64 because max - min can exceed the s32 range.
    return Port_FloatToInt<s32>(static_cast<f32>(f64(max) - f64(min)) * u + static_cast<f32>(min));
}

f32 RandomAdd(f32 base, f32 range)
{
    return base + range * NextFloat();
}

s32 RandomAdd_s32(s32 base, s32 range)
{
    const f32 u = NextFloat();
    // Pack values reach here: a sum past the s32 range is held at its end.
    return Port_FloatToInt<s32>(static_cast<f32>(range) * u + static_cast<f32>(base));
}

f32 RandomDirVar(f32 base, f32 var)
{
    // With base 10 and var 2, a draw of 0 gives 8 and a draw of 0.5 gives 10.
    return var * 2.0f * NextFloat() + (base - var);
}

void RandomNumberGenerator_GetRandomVector(Vector4* out)
{
    *out = VectorFor(NextFloat());
}

void RandomNumberGenerator_GetRandomQuaternion(Quaternion* out)
{
    const f32 angle = 6.2831855f * NextFloat();
    const Vector4 axis = VectorFor(NextFloat());
    GenerateQuaternion(&axis, out, angle);
}

void RandomNumberGenerator_GetRandomSubMatrix(Matrix4* out)
{
    RandomNumberGenerator& g = g_randomNumberGenerator;
    const Vector4* src = &g.vectors[g.subMatrixIndex * 3];
    // The w column and the fourth row of the output keep what the caller had there.
    for (u32 r = 0; r < 3; r++) {
        out->v[r].x = src[r].x;
        out->v[r].y = src[r].y;
        out->v[r].z = src[r].z;
    }
    g.subMatrixIndex = (g.subMatrixIndex + 1) & 255;
}
