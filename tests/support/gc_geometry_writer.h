// gc_geometry_writer.h -- GameCube model geometry in host order (as the
// byte-order conversion leaves it: display lists stay big-endian), for the
// geometry conversion tests and the GameCube testland.
#pragma once

#include <vector>

#include "pack_writer.h"

namespace GeomWriter {
struct Model;
}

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
    std::vector<float> distances; // the level-of-detail switching distances, one per level
};

/** A group's display list, padded to 32 bytes as lists are stored. */
std::vector<u8> DisplayList(const Group& g, bool withMtx);
/**
 * Writes the model into `b` and answers its header's offset; every handle is
 * listed in the pointer table. `groupsAt`, when given, receives where each
 * group record starts, level by level.
 */
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt = nullptr);
/** Whether a group of this model carries matrix bytes. */
bool Lit(u16 flags);
/**
 * The testland car's model: two levels, switching at 500 and 1000; a lit strip
 * group and an unlit fan group; the second level skinned.
 */
Model CarModel(bool skinned);
/**
 * CarModel as the GameCube conversion gives it back, the form a PC pack holds:
 * vertices numbered as the display lists first name them (a skinned level's
 * sorted by bone), lit ones white and unlit ones without a normal.
 */
GeomWriter::Model CarModelConverted(bool skinned);

/**
 * A converted model as the GameCube release stores it, from which the
 * GameCube conversion gives `m` back: each drawn level a vertex buffer and,
 * per group, a display list of triangles whose vertex i names position,
 * texture coordinate and normal (lit groups) or colour i; shadow levels as
 * they are, their edges field by field. The conversion numbers vertices in
 * the order the triangles first name them and makes lit vertices white and
 * unlit ones without a normal, so a model that names its vertices otherwise,
 * or holds anything else the GameCube form cannot say (a position's w, a name,
 * a scroll record, bones), throws std::logic_error. Answers where the
 * Geometry record starts; `groupsAt` as GeomWriter::Write.
 */
u32 WriteConverted(PackWriter::Blob& b, const GeomWriter::Model& m, std::vector<u32>* groupsAt = nullptr);

} // namespace GCGeometry
