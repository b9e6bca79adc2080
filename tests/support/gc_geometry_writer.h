// gc_geometry_writer.h -- GameCube model geometry in host order (as the
// byte-order conversion leaves it: display lists stay big-endian), for the
// geometry conversion tests and the GameCube testland.
#pragma once

#include <vector>

#include "pack_writer.h"

namespace GCGeometry {

struct Vertex {
    u8 mtx;          // matrix byte (bone * 3); written only in lit groups of skinned models
    u16 pos, nc, uv; // position, normal-or-colour and texture-coordinate indices
};
struct Prim {
    u8 op; // 0x90 triangles, 0x98 strip, 0xA0 fan (low bits: vertex format)
    std::vector<Vertex> v;
};
struct Group {
    u16 flags; // 0x16 without 0x81: lit; 0x4000 on the first group: a shadow level
    std::vector<Prim> prims;
    std::vector<u8> raw; // used instead of prims when not empty
};
struct Level {
    u16 layout = 0;
    std::vector<Group> groups;
};
struct Model {
    bool skinned = false;
    std::vector<float> pos, uv, nrm; // xyz, st, xyz per entry
    std::vector<u8> clr;             // rgba per entry
    std::vector<Level> levels;
};

/** A group's display list, padded to 32 bytes as lists are stored. */
std::vector<u8> DisplayList(const Group& g, bool withMtx);
/** Writes the model into `b` and answers its header's offset; every handle is listed in the pointer table. */
u32 Write(PackWriter::Blob& b, const Model& m);
/** Whether a group of this model carries matrix bytes. */
bool Lit(u16 flags);
/** The testland car's model: two levels; a lit strip group and an unlit fan group; the second level skinned. */
Model CarModel(bool skinned);

} // namespace GCGeometry
