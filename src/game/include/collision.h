// collision.h -- the terrain collision records as the collision pack stores
// them, the runtime oriented boxes and hulls with their pools and contact
// caches, and every query that answers from them.
#pragma once

#include "thing_kinds.h"
#include "world.h"

// ---------------------------------------------------------------------------
// Terrain records (collision pack data; every pointer a 32-bit handle).

constexpr u16 TERRAIN_NO_CHILD = 0xFFFF;
constexpr u32 TERRAIN_MODE_POLYS = 0;
constexpr u32 TERRAIN_MODE_BSP = 1;

/** One record of the cell grid: a list of polygons, or a small BSP with its edges. */
struct TerrainBSPNode;

struct TerrainCell {
    Vector4 min;
    Vector4 max;
    u8 reserved20[16];
    H32<TerrainBSPNode> nodes; // TerrainBSPNode[], root at 0; 0 none
    u32 reserved34;
    H32<u32> polys; // u32[numPolys], indices into WorldCollision::polys
    u32 numPolys;
    u32 numEdges;
    H32<u16> edges; // u16[numEdges], indices into WorldCollision::edges
    u8 reserved48[8];
};
static_assert(sizeof(TerrainCell) == 80 && offsetof(TerrainCell, nodes) == 0x30 &&
              offsetof(TerrainCell, polys) == 0x38 && offsetof(TerrainCell, numEdges) == 0x40 &&
              offsetof(TerrainCell, edges) == 0x44);

/** A node of a cell's BSP: an empty front leaf or a solid back leaf when the child is TERRAIN_NO_CHILD. */
struct TerrainBSPNode {
    Vector4 plane; // n.p + w > 0 in front
    u32 material;  // index into WorldCollision::materials
    u16 front;
    u16 back;
    u8 reserved18[8];
};
static_assert(sizeof(TerrainBSPNode) == 32 && offsetof(TerrainBSPNode, material) == 0x10 &&
              offsetof(TerrainBSPNode, back) == 0x16);

/** A convex polygon hit from its front side. Each vertex's w holds the index of its reference vertex. */
struct TerrainPoly {
    Vector4 plane;
    H32<Vector4> verts; // Vector4[numVerts]
    u32 numVerts;
    u32 sweep;
    u32 material;
};
static_assert(sizeof(TerrainPoly) == 32 && offsetof(TerrainPoly, verts) == 0x10 && offsetof(TerrainPoly, material) == 0x1C);

struct TerrainEdge {
    Vector4 a;
    Vector4 b;
    u32 sweep;
    u32 material;
    u8 reserved28[8];
};
static_assert(sizeof(TerrainEdge) == 48 && offsetof(TerrainEdge, sweep) == 0x20 && offsetof(TerrainEdge, material) == 0x24);

/** A node of the compact BSP: type bit 1 a front child follows, bit 2 a back child lies `next` nodes on. */
struct BSPNode {
    Vector4 plane;
    u8 type;
    u8 pad;
    u16 next;
    u8 reserved14[12];
};
static_assert(sizeof(BSPNode) == 32 && offsetof(BSPNode, type) == 0x10 && offsetof(BSPNode, next) == 0x12);

// ---------------------------------------------------------------------------
// Hulls and the contact caches.

/** A face of a pack hull: its normal and the list of its vertex indices (the first one is used). */
struct ConvexHullFace {
    Vector4 normal;
    u32 reserved10;
    H32<u32> indices; // u32[]
    u8 reserved18[8];
};
static_assert(sizeof(ConvexHullFace) == 32 && offsetof(ConvexHullFace, indices) == 0x14);

struct ConvexHull {
    u8 reserved0[8];
    u32 numFaces;
    u32 numVerts;
    u8 reserved10[8];
    H32<ConvexHullFace> faces; // ConvexHullFace[numFaces]
    H32<Vector4> verts;        // Vector4[numVerts], local positions
};
static_assert(sizeof(ConvexHull) == 32 && offsetof(ConvexHull, faces) == 0x18 && offsetof(ConvexHull, verts) == 0x1C);

constexpr u32 HULL_MAX_VERTS = 32;
constexpr u32 HULL_MAX_FACES = 16;

/** A hull in world space. `hull` is the source ConvexHull; while taken but not built, its owner; 0 free. */
struct OConvexHull {
    Vector4 verts[HULL_MAX_VERTS];
    Vector4 planes[HULL_MAX_FACES];
    u32 hull;
    u8 pad[12];
    Vector4 pos;
};

struct CollisionPair {
    Vector4 pos;
    Vector4 normal;
    H32<CollisionOBox> objectA; // 0 marks a free slot
    H32<CollisionOBox> objectB;
    s32 time;    // ms since last use
};

struct CollisionTri {
    Vector4 pos;
    Vector4 normal;
    u32 triId1; // the polygon or edge
    H32<CollisionOBox> triId0; // the box; 0 marks a free slot
    u32 time;
};

/** One candidate separating axis: A's and B's intervals, A's speed relative to B, the common contact interval. */
struct DividingAxis {
    f32 dir;
    f32 minA, maxA;
    f32 minB, maxB;
    f32 tEnter, tExit;
};

constexpr u32 OBOX_POOL_SIZE = 512;
constexpr u32 HULL_POOL_SIZE = 8;
constexpr u32 CONTACT_CACHE_SLOTS = 4;

extern CollisionOBox g_aOBox[OBOX_POOL_SIZE];
extern OConvexHull g_aOConvexHull[HULL_POOL_SIZE];
extern CollisionPair g_aCollisionPairCache[CONTACT_CACHE_SLOTS];
extern CollisionTri g_aCollisionTriPairCache[CONTACT_CACHE_SLOTS];

// ---------------------------------------------------------------------------
// Boxes, hulls, box-against-box and the small ray tests.

/** A box over local bounds[0]..bounds[1] in the frame of mtx; its axes are mtx's Z, X, Y rows. */
void BuildOOB(Vector4* bounds, Matrix4* mtx, CollisionOBox* oob);
/** As BuildOOB with the reference point moved to the local point `rot`; the axes still name mtx's rows. */
void BuildOOBOffset(Vector4* bounds, Matrix4* mtx, Vector4* rot, CollisionOBox* out);
/** The hull in world space; a hull past 32 vertices or 16 faces, or with a bad face index, is not built (0). */
s32 BuildOConvexHullOffset(OConvexHull* out, ConvexHull* hull, Matrix4* pos, Vector4* rot);
void OBoxHolder_Init();
/** The first free box of the pool, or null when all 512 are taken. */
CollisionOBox* OBoxHolder_Get();
void OBoxHolder_Release(CollisionOBox* box);
void OConvexHullHolder_Init();
OConvexHull* OConvexHullHolder_Get(void* owner);
void OConvexHullHolder_Release(OConvexHull* hull);
/** Time of first contact of the two moving boxes; maxT when they cannot touch before it. */
f32 OBoxHitsOBox(CollisionOBox* boxA, Vector4* velA, CollisionOBox* boxB, Vector4* velB, CollisionInfo* hitInfo, f32 maxT);
s8 OBoxHitsOBoxZeroTime(CollisionOBox* a, CollisionOBox* b, CollisionInfo* hit);
void CollisionPairCache_Clear();
void CollisionPairCache_Heartbeat();
void OBoxCache_Set(u32 box0, u32 box1, Vector4* pos, Vector4* normal);
/** box: lower, upper corner. hit (optional): position then normal. A start inside is no hit. */
f32 RayBoxTest(Vector4* start, Vector4* dir, Vector4* box, f32 t, Vector4* hit);
f32 RaySphereTest(Vector4* start, Vector4* dir, Vector4* center, f32 radius, f32 t, CollisionInfo* hit);
f32 PhysicalProperties_CollideWithRay(CarACollider* props, Matrix4* mtx, Vector4* start, Vector4* dir, f32 t, CollisionInfo* hit);

// ---------------------------------------------------------------------------
// Box against one terrain polygon or edge, and the terrain contact cache.

/** 0 separated, 1 overlapping, 2 latest entry with A coming down onto B, 3 with A coming up. */
s32 Collision_ProcessDividingAxis(DividingAxis* axis);
f32 OOBHitsPoly(CollisionOBox* box, TerrainPoly* poly, Vector4* vel, CollisionInfo* hit, f32 maxT);
s8 OBoxHitsPolyZeroTime(CollisionOBox* box, TerrainPoly* p, CollisionInfo* hit);
/** seg: the two end points of a TerrainEdge. Reads the box's centerProj and velProj. */
f32 OBoxHitsSegment(CollisionOBox* box, Vector4* vel, Vector4* seg, f32 maxT, CollisionInfo* hit);
s8 OBoxHitsSegmentZeroTime(CollisionOBox* box, Vector4* seg, CollisionInfo* hit);
void CollisionTriCache_Clear();
void CollisionTriCache_Heartbeat();
s32 CollisionTriCache_Get(u32 triId0, u32 triId1, Vector4* pos, Vector4* normal);
void CollisionTriCache_Set(u32 triId0, u32 triId1, Vector4* pos, Vector4* normal);

// ---------------------------------------------------------------------------
// Terrain queries, against the loaded world's collision record. None may run
// inside another: they share the sweep number and the marks in the pack.

/** The ray from start along end - start for *t: on a hit *t becomes the hit time. */
s32 RayHitsTerrain(Vector4* start, Vector4* end, f32* t, CollisionInfo* info);
s32 RayHitsTerrain_Aux3(Vector4* start, Vector4* dir, f32* t, CollisionInfo* info);
s8 VectorHitsTerrain(Vector4* point);
s32 OBoxHitsTerrain(CollisionOBox* obox, Vector4* vel, f32* t, CollisionInfo* info);
s8 OBoxHitsTerrainZeroTimeEdgesOnly(CollisionOBox* obox, CollisionInfo* info);
TerrainCell* TerrainGrid_GetCellXYZ(WorldCollision* grid, s32 x, s32 y, s32 z);
s8 OBoxHitsCell(CollisionOBox* obox, Vector4* vel, TerrainCell* cell, f32* time, CollisionInfo* info);
s32 RayHitsCell(Vector4* start, Vector4* dir, TerrainCell* cell, f32* time, CollisionInfo* info);
f32 RayHitsPoly(Vector4* start, Vector4* dir, TerrainPoly* p, f32 t);
u32 RayHitsBSP(Vector4* start, Vector4* dir, TerrainCell* cell, f32* time, Vector4* plane);
u32 RayHitsBSP2(Vector4* start, Vector4* end, TerrainCell* bsp, u32 node, s32 depth, Vector4* plane, f32* t, Vector4* hit);
s8 OBoxHitsBSP(CollisionOBox* obox, Vector4* vel, TerrainCell* bsp, f32* time, CollisionInfo* info);
s8 OBoxHitsBSPZeroTime(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info);
s8 OBoxHitsBSPZeroTimeEdgesOnly(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info);
s8 OBoxHitsCellZeroTimeEdgesOnly(CollisionOBox* obox, TerrainCell* cell, CollisionInfo* info);
s8 BSPN0_CollideWithVector(BSPNode* node, Vector4* point);
/**
 * As above, for a tree whose nodes may only lie among the `room` nodes from
 * `root` on: a walk that would step past them answers outside.
 */
s8 BSPN0_CollideWithVectorWithin(BSPNode* root, Vector4* point, u64 room);
Vector4* BSPN0_CollideWithSegment(BSPNode* node, Vector4* hit, Vector4* p0, Vector4* p1);

/**
 * Checks a collision pack's data (`size` bytes at `data`, pointers already
 * relocated) before any query reads it.
 *
 * \returns null when every count, handle and index is sound, else the reason.
 */
const char* Collision_CheckPack(const u8* data, u32 size);
