// The thing manager's frame against real terrain: a box thing falling onto
// the floor comes to rest on it, and a ray mover stops at the wall.
#include <map>
#include <vector>

#include "collision_fixture.h"
#include "testland.h"
#include "thing_manager.h"

using namespace ctest;

namespace {

constexpr f32 kFrame = 1.0f / 60.0f;
constexpr f32 kGravity = 30.0f;

struct Probe {
    CollisionOBox box{};
    int impacts = 0;
    Vector4 lastNormal{};
    std::vector<CollisionInfo> hits;
};
std::map<const Thing*, Probe> s_probes;

s32 FallPreMove(Thing* t)
{
    t->vel.y -= kGravity * kFrame;
    return 1;
}
void* FallBox(Thing* t)
{
    Vector4 bounds[2] = {P(-1, -1, -1), P(1, 1, 1)};
    BuildOOB(bounds, &t->mtxRows, &s_probes[t].box);
    return &s_probes[t].box;
}
// A unit mass taking the frame's impulse along the contact normal.
void TakeImpulse(Thing* t, CollisionInfo* hit, s32, f32 impulse)
{
    Probe& p = s_probes[t];
    p.impacts++;
    p.lastNormal = hit->normal;
    p.hits.push_back(*hit);
    t->vel.x += hit->normal.x * impulse;
    t->vel.y += hit->normal.y * impulse;
    t->vel.z += hit->normal.z * impulse;
}
s32 Still(Thing*) { return 1; }
f32 UnitMass(Thing*) { return 1.0f; }

ThingVTable s_table;

class CollisionFrame : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_table[i] = g_debrisVTable[i];
        s_table[THING_V_INIT] = FnHandle(&Thing_Init);
        s_table[THING_V_PRE_MOVE] = FnHandle(&FallPreMove);
        s_table[THING_V_MOVE] = FnHandle(&Still);
        s_table[THING_V_GET_ORIENTED_COLLISION] = FnHandle(&FallBox);
        s_table[THING_V_DYNAMIC_COLLIDE_IMPACT] = FnHandle(&TakeImpulse);
        s_table[THING_V_GET_MASS] = FnHandle(&UnitMass);
        s_probes.clear();
        const Vector4 lo{0, 0, 0, 1}, hi{40, 20, 40, 1};
        Grid_Init(&lo, &hi, 4, 4);
        ThingManager_VORDA_Init();
        g_fDeltaTimeSec = kFrame;
        g_iDeltaTimeMS = 16;
        g_bFreezeWorld = 0;
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        terrain_.reset();
    }
    Thing* Make(s16 collisionType, Vector4 pos, Vector4 vel)
    {
        Thing* t = ThingManager_VORDA_CreateThing(THING_PHYSICAL, nullptr);
        t->vtable = H32<u32>::From(s_table);
        t->mtxRows = g_identity;
        t->pos() = pos;
        t->vel = vel;
        t->flags |= THING_FLAG_DYNAMIC;
        t->health = 100;
        t->radius = 1.8f;
        t->collisionType = collisionType;
        Thing_AddToGrid(t, 0);
        return t;
    }
    std::unique_ptr<CollisionWriter::Terrain> terrain_;
};

TEST_F(CollisionFrame, ABoxDroppedOnTheFloorComesToRestOnIt)
{
    for (u32 mode : {TERRAIN_MODE_POLYS, TERRAIN_MODE_BSP}) {
        SCOPED_TRACE(mode ? "BSP mode" : "polygon mode");
        terrain_.reset(); // the old level hands back the world it found first
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(mode));
        ThingManager_VORDA_Init();
        s_probes.clear();
        Thing* box = Make(THING_COLLIDE_OBOX, P(5, 4, 5), V(0, -6, 0));
        f32 lowest = 99.0f, settledLow = 99.0f, settledHigh = -99.0f;
        for (int f = 0; f < 180; f++) {
            ThingManager_VORDA_Heartbeat();
            const f32 under = box->pos().y - 1.0f;
            lowest = std::fmin(lowest, under);
            if (f >= 120) {
                settledLow = std::fmin(settledLow, under);
                settledHigh = std::fmax(settledHigh, under);
            }
        }
        EXPECT_GT(s_probes[box].impacts, 0);
        EXPECT_TRUE(Near(s_probes[box].lastNormal, V(0, 1, 0)));
        EXPECT_GE(lowest, -0.01f) << "never through the floor";
        // Settled: for the last second the underside stays within the near-contact offset above the floor
        // (in BSP mode each corner contact lifts it by the offset, so it keeps a small hop there).
        EXPECT_GE(settledLow, -0.01f);
        EXPECT_LE(settledHigh, 0.31f);
        EXPECT_FLOAT_EQ(box->pos().x, 5.0f);
    }
}

TEST_F(CollisionFrame, ARayMoverStopsAtTheWall)
{
    for (u32 mode : {TERRAIN_MODE_POLYS, TERRAIN_MODE_BSP}) {
        SCOPED_TRACE(mode ? "BSP mode" : "polygon mode");
        terrain_.reset(); // the old level hands back the world it found first
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Sample(mode));
        ThingManager_VORDA_Init();
        s_probes.clear();
        s_table[THING_V_PRE_MOVE] = FnHandle(&Still);
        Thing* ray = Make(THING_COLLIDE_RAY, P(25, 15, 25), V(30, 0, 0));
        f32 farthest = 0.0f;
        for (int f = 0; f < 60; f++) {
            ThingManager_VORDA_Heartbeat();
            farthest = std::fmax(farthest, ray->pos().x);
        }
        s_table[THING_V_PRE_MOVE] = FnHandle(&FallPreMove);
        EXPECT_GT(s_probes[ray].impacts, 0);
        EXPECT_TRUE(Near(s_probes[ray].lastNormal, V(-1, 0, 0)));
        EXPECT_LE(farthest, 35.0f) << "never past the wall";
        EXPECT_GT(farthest, 34.0f) << "it reached the wall";
        EXPECT_LE(ray->vel.x, 0.0f);
    }
}

// A box driven square into testland's wall (x = -150, z -100..100) meets it
// face on: every contact lies on the box's leading face with the wall's
// normal, never at one of the wall's far corners; the static test of a box
// pressed against it answers the same.
TEST_F(CollisionFrame, ABoxDrivenSquareIntoTestlandsWallMeetsItFaceOn)
{
    terrain_ = std::make_unique<CollisionWriter::Terrain>(Testland::Terrain());
    const Vector4 lo{-200, -10, -100, 1}, hi{0, 40, 100, 1};
    Grid_Init(&lo, &hi, 4, 4);
    s_table[THING_V_PRE_MOVE] = FnHandle(&Still);
    for (f32 heading : {0.0f, 90.0f}) {
        SCOPED_TRACE(heading);
        ThingManager_VORDA_Init();
        s_probes.clear();
        Thing* box = Make(THING_COLLIDE_OBOX, P(-140, 10, 20), V(-30, 0, 0));
        box->mtxRows = *NewMatrix(box->pos(), 1, heading);
        for (int f = 0; f < 30; f++)
            ThingManager_VORDA_Heartbeat();
        const std::vector<CollisionInfo>& hits = s_probes[box].hits;
        ASSERT_FALSE(hits.empty()) << "it reached the wall";
        for (const CollisionInfo& h : hits) {
            EXPECT_EQ(h.type, 2) << "a corner of the box against the wall's face";
            EXPECT_TRUE(Near(h.normal, V(1, 0, 0)));
            EXPECT_NEAR(h.pos.x, -150.0f, 1e-3f);
            EXPECT_LE(std::fabs(h.pos.y - 10.0f), 1.0f + 1e-3f);
            EXPECT_LE(std::fabs(h.pos.z - 20.0f), 1.0f + 1e-3f);
        }
        EXPECT_GT(box->pos().x, -149.0f - 1e-3f) << "never into the wall";
    }
    s_table[THING_V_PRE_MOVE] = FnHandle(&FallPreMove);

    Box pressed(P(-149.5f, 10, 20), V(1, 1, 1));
    CollisionInfo hit{};
    ASSERT_EQ(OBoxHitsTerrainZeroTimeEdgesOnly(pressed.b, &hit), 1);
    EXPECT_TRUE(Near(hit.normal, V(1, 0, 0)));
    EXPECT_NEAR(hit.pos.x, -150.5f, 1e-3f) << "the box's corner in the wall";
    EXPECT_LE(std::fabs(hit.pos.z - 20.0f), 1.0f + 1e-3f);
}

} // namespace
