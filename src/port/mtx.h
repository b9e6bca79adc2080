// mtx.h -- console matrix and vector services, in plain single precision.
//
// A Mtx is three rows of four: points are columns multiplied on the right
// (p' = M p), rotation and scale in columns 0 to 2, translation in column 3,
// the fourth row (0, 0, 0, 1) implied. Projections are full 4x4 matrices in
// the same convention.
#pragma once

#include "port.h"

typedef f32 Mtx[3][4];
typedef f32 Mtx44[4][4];
typedef f32 (*MtxPtr)[4];
typedef f32 (*Mtx44Ptr)[4];

/** A 3-vector; the functions read and write x, y and z only. */
struct Vec {
    f32 x, y, z;
};
typedef Vec* VecPtr;

/** m = identity. */
void PSMTXIdentity(Mtx m);
/** ab = a b for affine matrices; ab may be a or b. */
void PSMTXConcat(const Mtx a, const Mtx b, Mtx ab);
/** m = diagonal (x, y, z) with no translation. */
void PSMTXScale(Mtx m, f32 x, f32 y, f32 z);

/**
 * Orthographic projection from top, bottom, left, right, near and far: the
 * near plane maps to depth -1, the far plane to 0.
 */
void C_MTXOrtho(Mtx44 m, f32 t, f32 b, f32 l, f32 r, f32 n, f32 f);
/**
 * Perspective projection with a vertical field of view in degrees: after the
 * division by w the near plane maps to depth -1, the far plane to 0.
 */
void C_MTXPerspective(Mtx44 m, f32 fovY, f32 aspect, f32 n, f32 f);

/** ab = a + b; ab may be a or b. */
void PSVECAdd(const Vec* a, const Vec* b, Vec* ab);
/** a_b = a - b; a_b may be a or b. */
void PSVECSubtract(const Vec* a, const Vec* b, Vec* a_b);
/** dst = src scale; dst may be src. */
void PSVECScale(const Vec* src, Vec* dst, f32 scale);
/** x^2 + y^2 + z^2. */
f32 PSVECSquareMag(const Vec* v);
/** The length of v. */
f32 PSVECMag(const Vec* v);
/** unit = src / |src|; a vector of no length gives (0, 0, 0). unit may be src. */
void PSVECNormalize(const Vec* src, Vec* unit);
f32 PSVECDotProduct(const Vec* a, const Vec* b);
/** axb = a x b; axb may be a or b. */
void PSVECCrossProduct(const Vec* a, const Vec* b, Vec* axb);
/** |a - b|^2. */
f32 PSVECSquareDistance(const Vec* a, const Vec* b);
