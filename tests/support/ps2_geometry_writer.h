// ps2_geometry_writer.h -- PS2 model geometry as the vector unit takes it: DMA
// packets of VIF codes that unpack a GIF tag and the vertex arrays of each
// batch, for the PS2 geometry conversion tests and fuzz seeds.
#pragma once

#include <vector>

#include "gx.h"
#include "pack_writer.h"

namespace GeomWriter {
struct Model;
}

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
    GXColor color{};             // the group record's colour and blend mode, as a GameCube group keeps them
    u16 blendMode = 0;
    u16 nameOffset = 0; // 0xFFFF: no texture name
};
struct Level {
    u16 kind = 1; // 1 static, 2 skinned, 3 shadow
    std::vector<Group> groups;
};
struct Model {
    std::vector<Level> levels;
    // The top record's switching distances and bounds; without distances the
    // word at 12 names the header itself and the bounds are zeros.
    std::vector<f32> distances;
    Vector4 bboxMin{}, bboxMax{}, center{};
};

/** The VIF codes of one packet's batches. */
std::vector<u32> VifCodes(const Packet& p);
/** A VIF code. */
constexpr u32 Vif(u32 cmd, u32 num, u32 imm) { return cmd << 24 | (num & 0xFF) << 16 | imm; }
/**
 * Writes the model into `b` and answers its header's offset; every handle is
 * listed in the pointer table. `groupsAt`, when given, receives where each
 * group record starts, level by level.
 */
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt = nullptr);
/** The offset of group `g` of level `l` in the model the header at `header` heads (host-order blob). */
u32 GroupAt(const PackWriter::Blob& b, u32 header, u32 l, u32 g);
/** A strip of `n` vertices on a fan of distinct positions, its first two with the no-triangle bit. */
Batch Strip(u32 n, float z = 0);

/** A colour byte as a PS2 batch holds it: the value whose conversion gives `level` (the nearest one where none does). */
u8 ColourByte(u8 level);
/** An alpha byte as a PS2 batch holds it, the same way. */
u8 AlphaByte(u8 level);
/**
 * A converted model as the PS2 release stores it: each group's triangles in
 * list batches (normals in lit groups, colours at the PS2's scale in unlit
 * ones), one packet a group, or in a skinned level one packet per three bones
 * whose matrix slots its vertices name; a shadow level as a shadow kind whose
 * packets draw nothing. Throws on what it cannot lay out (a triangle across
 * two packets' bones, a group too big for one packet).
 */
Model FromConverted(const GeomWriter::Model& m);

/** A model with a static level (a strip batch with normals, a list batch with
 * colours), a skinned level over two packets and a shadow level. */
Model SampleModel();

} // namespace PS2Geometry
