// geometry_writer.h -- converted ("PC" layout) models for the geometry tests:
// levels of groups with their vertex arrays and index lists, shadow models,
// skinned levels, and ".gn" named-geometry files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "geometry.h"
#include "pack_writer.h"

namespace GeomWriter {

struct Group {
    u16 flags = 0;
    u16 blendMode = 0;
    u16 texture = 0;
    u16 textureOverride = 0;
    GXColor color{};
    std::vector<u16> indices;            // three per triangle
    std::vector<SilhouetteEdge> edges;   // shadow models: instead of indices
    bool scroll = false;
    ShaderParams scrollRecord{};
    std::string textureName;             // named geometry: kept in the level's name table
};

struct Level {
    u16 layout = GEOMETRY_LAYOUT_PC;
    std::vector<Group> groups;
    std::vector<Vector4> pos;
    std::vector<GXColor> clr;
    std::vector<std::array<f32, 2>> uv;
    std::vector<Vector4> nrm;
    std::vector<u32> boneCounts;
    std::vector<f32> shadowVerts; // shadow models: x, y, z per vertex, in place of the vertex record
};

struct Model {
    std::vector<Level> levels;
    std::vector<f32> distances;
    Vector4 bboxMin{-1, -1, -1, 1.7320508f}, bboxMax{1, 1, 1, 1.7320508f}, center{0, 0, 0, 1};
    u16 skipDraw = 0;
};

/**
 * Writes the model; answers where its Geometry record starts. `groupsAt`, when
 * given, receives where each group record starts, level by level.
 */
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt = nullptr);

/** A cube of side 2 about the origin: 8 corners, 12 triangles in one group (flags given), coloured. */
Level CubeLevel(u16 flags, u16 texture);
/** A level of one quad (two triangles) at z 0 over [-1, 1]. */
Level QuadLevel(u16 flags, u16 texture);
/** A shadow model's level: a box's silhouette edges (flag 0x4000 on its group). */
Level ShadowBoxLevel();

} // namespace GeomWriter
