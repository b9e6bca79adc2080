// math3d.h -- the game's maths: vectors, matrices, quaternions, planes, the
// matrix cache and table-driven random numbers.
#pragma once

#include "common.h"

extern Matrix4 g_identity;
extern Vector4 g_zeroVector;
extern Vector4 g_iBasis;
extern Vector4 g_jBasis;
extern Vector4 g_kBasis;

/** Sets the constant matrices and vectors above. */
void Init_Math3D();

// Trigonometry and scalars.
void SinCos(f32* s, f32* c, f32 angle);
void SinCosRad(f32* s, f32* c, f32 rad);
f32 ArcTan(f32 y, f32 x);
/** Square root by refined reciprocal root; 0 for 0, NaN (0x7FFFFFFF) for negative or NaN. */
f32 Sqrt(f64 x);
f32 _fabs(f32 x);
s32 FloatsEqual(f32 a, f32 b, f32 c);

// Vectors: x, y, z only unless stated.
f32 MagnitudeVector(const Vector4* v);
void CopyVector(Vector4* dst, const Vector4* src);
void CopyMatrix(Matrix4* dst, const Matrix4* src);
void AccumulateVector(const Vector4* v, const Vector4* base, Vector4* out, f32 scale);
void ProjectVectorTangential(const Vector4* v, const Vector4* n, Vector4* out);
void ProjectVectorToNormal(const Vector4* n, Vector4* v);
void GetComponentOfVector(const Vector4* n, Vector4* v);
f32 DistanceXYZ(const Vector4* a, const Vector4* b, f32* dist);
s32 CompareDistances(const Vector4* a, const Vector4* b, f32 dist);
void MinMaxVec(Vector4* min, Vector4* max, const Vector4* v);
f32 LinearPointTest(const Vector4* point, const Vector4* start, const Vector4* end);
u8 SegmentVsSphere(const Vector4* start, const Vector4* end, const Vector4* center, f32 radius);
/** Length of the farthest of the eight corners of the box box[0] (minimum) to box[1] (maximum), each moved by `offset`. */
f32 GetBoundingBoxRadius(const Vector4* box, const Vector4* offset);

// Matrices (row vectors on the left).
void XformVec(const Matrix4* m, const Vector4* v, Vector4* out);
void XformVec4x4(const Matrix4* m, const Vector4* v, Vector4* out);
void InverseXformVec(const Matrix4* m, const Vector4* v, Vector4* out);
void XformVecOrientation(const Matrix4* m, const Vector4* v, Vector4* out);
void InverseXformVecOrientation(const Matrix4* m, const Vector4* v, Vector4* out);
/** Rows 0-2 of a times b's rotation; out may be a or b. */
void MultiplySubMatrix(const Matrix4* a, const Matrix4* b, Matrix4* out);
/** Affine a.b; out must be distinct from a and b. */
void MultiplyMatrix(const Matrix4* a, const Matrix4* b, Matrix4* out);
void TransposeSubMatrix(Matrix4* m);
void ScaleMatrix(Matrix4* m, const Vector4* s);
/** Rotation Rz(z).Rx(y).Ry(x) into rows 0-2; the position is kept. */
void SetOrientation(Matrix4* m, f32 x, f32 y, f32 z);

// Quaternions.
void GenerateQuaternion(const Vector4* axis, Quaternion* q, f32 angle);
f32 GenerateSpinAngleFromQuaternion(const Quaternion* q, Vector4* axis, f32* angle);
void QuaternionMult(const Quaternion* a, const Quaternion* b, Quaternion* out);
void GenerateQuaternionXYZ(const Vector4* angles, Quaternion* q);
void QuaternionToSubMatrix(const Quaternion* q, Matrix4* m);
void SubMatrixToQuaternion(const Matrix4* m, Quaternion* q);

// Planes (a, b, c, d): a.x + b.y + c.z + d = 0.
void Create_Plane(Vector4* plane, const Vector4* normal, const Vector4* point);
void Create_Plane3(Vector4* plane, const Vector4* normal, const Vector4* point);
void Reverse_Plane(Vector4* plane);
f32 Distance_Plane(const Vector4* plane, const Vector4* point);
void Distance_Plane_4(const Vector4* planes, const Vector4* point, f32* out);

// ---------------------------------------------------------------------------
// Matrix cache: pooled blocks of matrices for animated models.

struct MatrixCacheEntry {
    u32 mtx; // handle of the owner, 0 = free
    H32<Matrix4> key; // the entry's block
};

constexpr u32 MATRIX_CACHE_SMALL = 96;  // blocks of 4 matrices
constexpr u32 MATRIX_CACHE_MEDIUM = 128; // blocks of 16
constexpr u32 MATRIX_CACHE_LARGE = 4;    // blocks of 64

struct MatrixCacheData {
    MatrixCacheEntry small[MATRIX_CACHE_SMALL];
    MatrixCacheEntry medium[MATRIX_CACHE_MEDIUM];
    MatrixCacheEntry large[MATRIX_CACHE_LARGE];
};
static_assert(sizeof(MatrixCacheData) == 1824);

extern MatrixCacheData* g_pMatrixCacheData;

void MatrixCache_Create();
void MatrixCache_Init();
void MatrixCache_Destroy();
/** A free block for `size` matrices (at most 64), or 0 when its table is full. */
u32 MatrixCache_Get(u32 size, const void* owner);
void MatrixCache_Free(u32 key);

// ---------------------------------------------------------------------------
// Random numbers from tables filled once from the platform's LCG.

struct RandomNumberGenerator {
    Vector4 vectors[768]; // 256 rotation sub-matrices, three rows each, w 0
    u32 subMatrixIndex;
    u32 reserved0;
    u32 index; // last position read in floats
    f32 floats[1024];
    u32 reserved1;
};

extern RandomNumberGenerator g_randomNumberGenerator;

/** Seeds the LCG from the time base (or ZOLT_SEED) and fills the tables. */
void RandomNumberGenerator_Init();
/** Fills the tables from the LCG as it stands. */
void RandomNumberGenerator_FillTables();
f32 RandomNumberGenerator_GetRandomFloat(f32 min, f32 max);
s32 RandomNumberGenerator_GetRandomInteger(s32 min, s32 max);
f32 RandomAdd(f32 base, f32 range);
s32 RandomAdd_s32(s32 base, s32 range);
f32 RandomDirVar(f32 base, f32 var);
void RandomNumberGenerator_GetRandomVector(Vector4* out);
void RandomNumberGenerator_GetRandomSubMatrix(Matrix4* out);
void RandomNumberGenerator_GetRandomQuaternion(Quaternion* out);
