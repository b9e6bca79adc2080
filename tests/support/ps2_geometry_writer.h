// ps2_geometry_writer.h -- PS2 model geometry as the vector unit takes it: DMA
// packets of VIF codes that unpack a GIF tag and the vertex arrays of each
// batch, for the PS2 geometry conversion tests and fuzz seeds.
#pragma once

#include <vector>

#include "pack_writer.h"

namespace PS2Geometry {

constexpr u32 kNoTriangle = 0x8000; // a strip vertex that closes no triangle (fourth position word)

struct Vertex {
    float x = 0, y = 0, z = 0;
    u32 w = 0; // no-triangle bit, or the matrix slot (-1, 0, 1) in skinned levels
    float s = 0, t = 0;
    float n[3] = {0, 0, 1};
    u8 c[4] = {0x80, 0x80, 0x80, 0x80};
};
struct Batch {
    u32 prim = 4; // 3 triangle list, 4 triangle strip
    std::vector<Vertex> v;
    bool normals = true, colours = false; // the arrays unpacked beside positions and texture coordinates
};
struct Packet {
    u8 bones[3] = {0, 0, 0}; // bones of matrix slots -1, 0 and 1 (skinned levels)
    std::vector<Batch> batches;
    std::vector<u32> raw; // VIF codes used instead of the batches when not empty
};
struct Group {
    u16 flags = 0;
    std::vector<Packet> packets; // one for a static level
    u32 texture = 0;             // the word at 24
    bool onePacket = false;      // skinned: the first packet written alone, every pair naming it (a crafted pack)
};
struct Level {
    u16 kind = 1; // 1 static, 2 skinned, 3 shadow
    std::vector<Group> groups;
};
struct Model {
    std::vector<Level> levels;
};

/** The VIF codes of one packet's batches. */
std::vector<u32> VifCodes(const Packet& p);
/** A VIF code. */
constexpr u32 Vif(u32 cmd, u32 num, u32 imm) { return cmd << 24 | (num & 0xFF) << 16 | imm; }
/** Writes the model into `b` and answers its header's offset; every handle is listed in the pointer table. */
u32 Write(PackWriter::Blob& b, const Model& m);
/** The offset of group `g` of level `l` in the model the header at `header` heads (host-order blob). */
u32 GroupAt(const PackWriter::Blob& b, u32 header, u32 l, u32 g);
/** A strip of `n` vertices on a fan of distinct positions, its first two with the no-triangle bit. */
Batch Strip(u32 n, float z = 0);

/** A model with a static level (a strip batch with normals, a list batch with
 * colours), a skinned level over two packets and a shadow level. */
Model SampleModel();

} // namespace PS2Geometry
