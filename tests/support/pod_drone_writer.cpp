// pod_drone_writer.cpp -- the pod's, the creature's drop and the drone's records.
#include "pod_drone_writer.h"

namespace PodDroneWriter {

u32 WritePodInfo(PackWriter::Blob& b, u32 model)
{
    const u32 at = b.Align(16);
    for (f32 f : {8.0f, 0.0f, 6.0f, 1.0f, 0.0f, 2.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        b.F32(f); // target, drop point, model origin
    b.Zeros(12);
    const u32 slot = b.U32(0);
    if (model)
        b.LinkSlot(slot, model);
    return at;
}

u32 WriteCreatureDrop(PackWriter::Blob& b, s32 health, s32 points, u8 dropType)
{
    const u32 values = b.Align(4);
    for (s32 v : {health, 0, 0, points})
        b.U32(u32(v));
    const u32 at = b.Align(4);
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
