// What the collision tests share: game memory, oriented boxes whose matrices
// live there, and comparisons of vectors.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "collision.h"
#include "collision_writer.h"
#include "game_main.h"
#include "math3d.h"
#include "test_arena.h"
#include "time_handler.h"

namespace ctest {

inline Vector4 V(f32 x, f32 y, f32 z, f32 w = 0.0f) { return {x, y, z, w}; }
inline Vector4 P(f32 x, f32 y, f32 z) { return {x, y, z, 1.0f}; }

/** A matrix in game memory (boxes name its rows by handle): a rotation of `deg` about axis 0 x, 1 y, 2 z. */
inline Matrix4* NewMatrix(Vector4 pos, int axis = 1, f32 deg = 0.0f)
{
    auto* m = static_cast<Matrix4*>(Allocate(sizeof(Matrix4), 0, "test matrix"));
    const f32 r = deg * 3.14159265358979f / 180.0f, c = std::cos(r), s = std::sin(r);
    *m = g_identity;
    if (axis == 0) {
        m->v[1] = {0, c, s, 0};
        m->v[2] = {0, -s, c, 0};
    } else if (axis == 1) {
        m->v[0] = {c, 0, -s, 0};
        m->v[2] = {s, 0, c, 0};
    } else {
        m->v[0] = {c, s, 0, 0};
        m->v[1] = {-s, c, 0, 0};
    }
    m->v[3] = {pos.x, pos.y, pos.z, 1.0f};
    return m;
}

/** A box of half sizes `half` about pos, turned as NewMatrix turns; box and matrix in game memory. */
struct Box {
    Matrix4* m;
    CollisionOBox* b;
    Box(Vector4 pos, Vector4 half, int axis = 1, f32 deg = 0.0f) : m(NewMatrix(pos, axis, deg))
    {
        b = static_cast<CollisionOBox*>(Allocate(sizeof(CollisionOBox), 0, "test box"));
        std::memset(static_cast<void*>(b), 0, sizeof *b); // raw storage: no box lives there yet
        Vector4 bounds[2] = {V(-half.x, -half.y, -half.z, 1), V(half.x, half.y, half.z, 1)};
        BuildOOB(bounds, m, b);
    }
    ~Box()
    {
        Deallocate(b);
        Deallocate(m);
    }
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;
    /** Fills the projections as the swept cell test does before the edge tests. */
    void Project(const Vector4& vel)
    {
        for (int k = 0; k < 3; k++) {
            const Vector4& a = *b->axis[k];
            b->centerProj[k] = a.x * b->center.x + a.y * b->center.y + a.z * b->center.z;
            b->velProj[k] = -(a.x * vel.x + a.y * vel.y + a.z * vel.z);
        }
    }
};

inline ::testing::AssertionResult Near(const Vector4& got, const Vector4& want, f32 tol = 1e-4f, bool withW = false)
{
    const bool ok = std::fabs(got.x - want.x) <= tol && std::fabs(got.y - want.y) <= tol &&
                    std::fabs(got.z - want.z) <= tol && (!withW || std::fabs(got.w - want.w) <= tol);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ", " << got.w
                                         << ") is not (" << want.x << ", " << want.y << ", " << want.z << ", "
                                         << want.w << ")";
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureGameHeap();
        Init_Math3D();
        CollisionTriCache_Clear();
        CollisionPairCache_Clear();
        OBoxHolder_Init();
        OConvexHullHolder_Init();
    }
};

} // namespace ctest
