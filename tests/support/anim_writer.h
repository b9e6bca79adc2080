// anim_writer.h -- keyframe animation records in their three stored formats,
// written into a blob, and blobs placed in a game-heap block with their listed
// words turned into handles, as a loaded pack holds them.
#pragma once

#include <array>
#include <vector>

#include "anim.h"
#include "pack_writer.h"

namespace AnimWriter {

/** A blob copied into one game-heap block; its listed words hold handles. Freed with the object. */
class Placed {
public:
    explicit Placed(const PackWriter::Blob& blob);
    ~Placed();
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    template <class T> T* At(u32 offset) const { return reinterpret_cast<T*>(base_ + offset); }
    u32 Handle(u32 offset) const;
    u8* Base() const { return base_; }

private:
    u8* base_ = nullptr;
    u32 size_ = 0;
};

using Row = std::array<f32, 4>; // a, b, c, d of one cubic

/** Rows s * numCompound ... of segment s; an empty mask is a null handle. */
struct Compound {
    f32 minTime = 0, maxTime = 10;
    std::vector<u16> flags;
    std::vector<f32> times;
    std::vector<u32> mask;
    std::vector<Row> rows;
    std::vector<f32> statics;
    u32 numCompound = 0;
};

/** One key of a compound hybrid block: a cubic of four rows, else a static value. */
struct HybridKey {
    bool cubic = false;
    std::array<Row, 4> rows{};      // cubic: x, y, z, w
    std::array<f32, 4> value{};     // static
};
struct CompoundHybrid {
    f32 minTime = 0, maxTime = 10;
    std::vector<u16> flags;
    std::vector<f32> times;
    std::vector<u32> mask;
    std::vector<std::vector<HybridKey>> segments; // each laid out in order
    u32 numKeysPerFrame = 0, numCompound = 0;     // 0: taken from the first segment
};

struct Track {
    bool cubic = false;
    std::vector<f32> times;
    std::vector<std::array<Row, 4>> blocks; // per key: rows for x, y, z, w
    std::array<f32, 4> value{};
};
/** Two tracks per bone (position, rotation), laid out back to back. */
struct Hybrid {
    f32 minTime = 0, maxTime = 10;
    std::vector<Track> tracks;
};

/** Each answers where its Anim record starts. */
u32 Write(PackWriter::Blob& b, const Compound& a);
u32 Write(PackWriter::Blob& b, const CompoundHybrid& a);
u32 Write(PackWriter::Blob& b, const Hybrid& a);

/** A bone key with its hierarchy bytes. */
AnimBone Bone(Quaternion rot, Vector4 pos, u8 numChildren, u8 pop, u8 next);

} // namespace AnimWriter
