// collision_script.h -- scripted answers for the terrain sweeps and the exact
// thing-against-thing test that the thing manager's frame asks. A program
// that links these (by using the functions below) replaces the product's
// terrain queries and thing test for its whole run: the real terrain is
// tested in programs that do not.
#pragma once

#include <functional>

#include "thing.h"

namespace CollisionScript {

/** The mover's terrain sweep: lower *t and fill hit on a contact; answer nonzero then. */
using TerrainFn = std::function<s32(Thing* mover, f32* t, CollisionInfo* hit)>;
/** The exact test of mover m against o, in the same manner. */
using ThingFn = std::function<s32(Thing* m, Thing* o, f32* t, CollisionInfo* hit)>;
/** The terrain ray from start along dir up to `limit` times dir. */
using RayFn = std::function<s32(const Vector4& start, const Vector4& dir, f32 limit, CollisionInfo* hit)>;

void SetTerrain(TerrainFn fn);
void SetThings(ThingFn fn);
void SetRay(RayFn fn);
/** Back to finding nothing. */
void Clear();

} // namespace CollisionScript
