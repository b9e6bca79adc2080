// destructible_writer.h -- thing records with their physical data (box, hull,
// spheres or geometry-bound shapes, damage, surface) and mover tracks, written
// into a blob for packs and seeds, or placed in game memory for tests.
#pragma once

#include <memory>
#include <vector>

#include "anim_writer.h"
#include "pack_writer.h"
#include "world.h"

namespace DestructibleWriter {

struct Spec {
    bool info = true;      // false: the record names no physical data
    u8 type = 0;           // shape: 0 box, 1 or 6 hull, 3 box from the geometry, 7 spheres, others none
    Vector4 half{0.5f, 0.5f, 0.5f, 0.0f}; // box and hull half sizes
    std::vector<std::pair<Vector4, f32>> spheres; // centre, radius
    bool geometry = true;  // a geometry head whose bounds are the box
    f32 inertia[3] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f};
    u8 takesDamage = 0;
    s32 maxHealth = 0, armour = 0, deathTime = -1;
    f32 mass = 1.0f, gravityScale = -30.0f, angDamping = 0.5f;
    bool material = true;
    f32 friction = 0.5f, restitution = 0.3f;
    std::vector<u32> endFx, debris; // event-sequence ids
    u8 noDraw = 2;                  // 2: nothing of its own to draw or spawn
    u8 collides = 1;
    u8 hasDrawDist = 0;
    f32 drawDist = 0.0f;
    bool drone = false; // the data also at the drone's word (16) and the radius in the box's third entry
};

/** A crate: a 1-unit box that weighs 10, falls at 30 units/s² and takes damage 100 above armour 5. */
Spec Crate();

/** Writes the record and everything it names; returns the ThingRecord's offset. */
u32 Write(PackWriter::Blob& b, const Spec& s);

/** A one-bone track whose position runs linearly through `points` at `times`, unrotated. */
u32 WriteTrack(PackWriter::Blob& b, const std::vector<Vector4>& points, const std::vector<f32>& times);

/** Records placed in one game-memory block, as a loaded pack holds them. */
class Placed {
public:
    explicit Placed(const PackWriter::Blob& b) : placed_(std::make_unique<AnimWriter::Placed>(b)) {}
    u32 Handle(u32 offset) const { return placed_->Handle(offset); }
    template <class T> T* At(u32 offset) const { return placed_->At<T>(offset); }

private:
    std::unique_ptr<AnimWriter::Placed> placed_;
};

} // namespace DestructibleWriter
