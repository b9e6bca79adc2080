// projectile_local.h -- what the plain and the homing projectile share
// beyond their table slots.
#pragma once

#include "thing_manager.h"

inline ThingSlotProjectile* AsProjectile(Thing* t) { return reinterpret_cast<ThingSlotProjectile*>(t); }

Vector4 Cross3(const Vector4& a, const Vector4& b);
/** Unit length, unless the vector is zero or not finite. */
void Normalise3(Vector4& v);
/** Into [-1, 1], for the arc cosines of dot products that rounding pushed past it. */
f32 ClampUnit(f32 v);
/** The point GET_TARGET_POS gives for the thing. */
Vector4 Projectile_TargetPoint(Thing* t);
/** A free event sequence of `script` (none when 0), unspun, owned by the player handle `owner`. */
void Projectile_Effect(u32 script, const Vector4& pos, const Quaternion& quat, const Vector4& vel, u32 owner);
/** An event sequence of `script` at rest on `host` at `worldPos`, tagged `tag` on its slave list. */
void Projectile_AttachEffect(Thing* host, u32 script, const Vector4& worldPos, const Quaternion& quat, u32 owner, u8 tag);
/** The quaternion becomes quat x by (`after`) or by x quat, and the axes follow. */
void Projectile_Turn(Thing* t, const Quaternion& by, bool after);
