// pod_drone_writer.cpp -- the pod's, the creature's drop and the drone's records.
#include "pod_drone_writer.h"

#include "motion.h"

namespace PodDroneWriter {

// Appends binary records to a blob field by field, so the order and width of the writes are the
// layout itself. Child data goes in first and its offset is kept for the parent's link; the record
// writers return the offset of the finished parent. The drone's body is only a filled-in spec, and
// its key-frame file gets a blob of its own.
u32 WritePodInfo(PackWriter::Blob& b, u32 model)
{
    const u32 at = b.Align(16);
    for (f32 f : {8.0f, 0.0f, 6.0f, 1.0f, 0.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        b.F32(f); // target, drop point, model origin
    b.Zeros(2);
    b.U16(0); // the slave tag
    b.U32(0); // the count
    b.Zeros(4);
    // The handle lands at byte 60 (48 of floats, then 2 + 2 + 4 + 4) and stays null when model is
    // 0.
    const u32 slot = b.U32(0);
    if (model)
        b.LinkSlot(slot, model);
    b.Zeros(16);
    return at;
}

u32 WritePodModel(PackWriter::Blob& b)
{
    const u32 nodes = b.Align(16);
    for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f})
        b.F32(v);
    b.Zeros(4); // a leaf
    const u32 skeleton = b.U32(1);
    b.Zeros(12);
    b.Pointer(nodes);
    const u32 ranges = b.Align(4);
    for (f32 v : {0.0f, 4.0f, 4.0f, 12.0f, 12.0f, 16.0f})
        b.F32(v);
    const u32 anim = b.Align(4);
    b.Zeros(20); // no geometries, rigid parts or keys
    b.Pointer(skeleton);
    b.F32(30.0f);
    const u8 modes[4] = {1, MOTION_LOOP_WRAP, 1, 0};
    b.Bytes(modes, 4);
    // A range is two floats, so the three pointers go to ranges + 0, + 8 and + 16.
    for (u32 i = 0; i < 3; i++)
        b.Pointer(ranges + 8 * i);
    b.Zeros(16); // no events, no parts
    return anim;
}

u32 WriteCreatureDrop(PackWriter::Blob& b, s32 health, s32 points, u8 dropType)
{
    const u32 values = b.Align(4);
    for (s32 v : {health, 0, 0, points})
        b.U32(u32(v));
    const u32 at = b.Align(4);
    // The handle follows at byte 84 and the drop type at 88; 84 + 4 + 1 + 27 gives 116 bytes.
    b.Zeros(84);
    const u32 slot = b.U32(0);
    b.LinkSlot(slot, values);
    b.U8(dropType);
    b.Zeros(27);
    return at;
}

DestructibleWriter::Spec DroneBody()
{
    DestructibleWriter::Spec s;
    s.drone = true;
    s.half = {3.4f, 1.0f, 5.6f, 0.0f};
    s.mass = 100.0f;
    s.gravityScale = -30.0f;
    s.maxHealth = 50;
    s.angDamping = 50.0f;
    s.friction = 1.0f;
    return s;
}

std::vector<u8> AniFile(f32 start)
{
    PackWriter::Blob b;
    b.Zeros(8);
    b.F32(start);
    b.Zeros(4);
    return PackWriter::ChunkFile(b);
}

} // namespace PodDroneWriter
