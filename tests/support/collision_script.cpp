// collision_script.cpp -- the scripted collision answers (collision_script.h).
#include "collision_script.h"

#include "thing_manager.h"

namespace {
// An empty function means no contact: each answer below tests its function first and returns 0
// without touching t or hit.
CollisionScript::TerrainFn s_terrain;
CollisionScript::ThingFn s_things;
CollisionScript::RayFn s_ray;

// Both sweeps are handed the mover's velocity, which is the first field of its head.
Thing* MoverOf(Vector4* vel) { return reinterpret_cast<Thing*>(vel); }
} // namespace

namespace CollisionScript {
void SetTerrain(TerrainFn fn) { s_terrain = std::move(fn); }
void SetThings(ThingFn fn) { s_things = std::move(fn); }
void SetRay(RayFn fn) { s_ray = std::move(fn); }
void Clear()
{
    s_terrain = nullptr;
    s_things = nullptr;
    s_ray = nullptr;
}
} // namespace CollisionScript

// A field placed before vel would make MoverOf return a pointer that is not the start of the
// Thing.
static_assert(offsetof(Thing, vel) == 0);

s32 OBoxHitsTerrain(CollisionOBox*, Vector4* vel, f32* t, CollisionInfo* hit)
{
    return s_terrain ? s_terrain(MoverOf(vel), t, hit) : 0;
}
s32 RayHitsTerrain_Aux3(Vector4*, Vector4* vel, f32* t, CollisionInfo* hit)
{
    return s_terrain ? s_terrain(MoverOf(vel), t, hit) : 0;
}
s32 RayHitsTerrain(Vector4* start, Vector4* end, f32* t, CollisionInfo* hit)
{
    // dir spans the whole ray, unnormalised, so the limit counts in ray lengths: 1 is the end
    // point. The limit goes by value, so a script cannot lower *t here.
    const Vector4 dir{end->x - start->x, end->y - start->y, end->z - start->z, 0.0f};
    return s_ray ? s_ray(*start, dir, *t, hit) : 0;
}
s32 Thing_TestThingCollision(Thing* m, Thing* o, f32* dt, CollisionInfo* hit)
{
    return s_things ? s_things(m, o, dt, hit) : 0;
}
