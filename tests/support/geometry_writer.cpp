// geometry_writer.cpp -- converted models for tests.
#include "geometry_writer.h"

#include <cstring>

namespace GeomWriter {

namespace {

// Aligns before taking the offset, so the offset returned is that of the first element and not of
// the padding. Elements are copied byte for byte as they lie in memory, so a change to the layout
// of T changes what is written.
template <class T> u32 Array(PackWriter::Blob& b, const std::vector<T>& v, u32 align = 16)
{
    b.Align(align);
    const u32 at = b.Size();
    for (const T& e : v)
        b.Bytes(&e, sizeof e);
    return at;
}

u32 Floats(PackWriter::Blob& b, const std::vector<f32>& v)
{
    b.Align(16);
    const u32 at = b.Size();
    for (f32 f : v)
        b.F32(f);
    return at;
}

void Vec(PackWriter::Blob& b, const Vector4& v)
{
    b.F32(v.x), b.F32(v.y), b.F32(v.z), b.F32(v.w);
}

} // namespace

// Each record goes out first with zero handles, and SetPointer fills a handle in once the block it
// names has been placed. A handle left at zero therefore means the part is absent. A model without
// levels ends after the header, with both of its handles still zero.
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt)
{
    b.Align(16);
    const u32 top = b.Size();
    b.U16(0x0002); // the PC release's geometry marker
    b.U16(u16(m.levels.size()));
    b.U16(m.skipDraw);
    b.U16(0);
    b.U32(0); // levels
    b.U32(0); // distances
    Vec(b, m.bboxMin);
    Vec(b, m.bboxMax);
    Vec(b, m.center);
    if (m.levels.empty())
        return top;
    b.SetPointer(top + 0x0C, Floats(b, m.distances));
    // The level records are written as one unbroken array before the data of any level, because
    // the loop below finds a record by its index alone.
    b.Align(16);
    const u32 levels = b.Size();
    for (size_t l = 0; l < m.levels.size(); l++) {
        b.U16(m.levels[l].layout);
        b.U16(u16(m.levels[l].groups.size()));
        b.U32(0);
        b.U32(0), b.U32(0), b.U32(0), b.U32(0);
    }
    b.SetPointer(top + 8, levels);
    for (size_t l = 0; l < m.levels.size(); l++) {
        const Level& lv = m.levels[l];
        // A level record takes 24 bytes: layout and group count, a zero word, then handles at +8
        // (groups), +0x0C (vertices), +0x10 (bone counts) and +0x14 (names). Level 1 thus starts
        // at levels + 24.
        const u32 at = levels + u32(l) * 24;
        // Names first, so groups can point into the table.
        std::vector<u16> nameOffsets;
        u32 names = 0;
        for (const Group& g : lv.groups)
            if (!g.textureName.empty()) {
                // Zero serves as "no table yet"; the model header is already in the blob, so no
                // table can start at offset 0.
                if (!names) {
                    b.Align(4);
                    names = b.Size();
                }
                // Offsets count from the start of this level's table and are held in 16 bits, and
                // 0xFFFF marks a group without a name, so a table has to stay below that size.
                nameOffsets.push_back(u16(b.Size() - names));
                b.Text(g.textureName);
            } else {
                nameOffsets.push_back(0xFFFF);
            }
        if (names)
            b.SetPointer(at + 0x14, names);
        b.Align(16);
        const u32 groups = b.Size();
        // Each pass writes exactly 32 bytes; the index handle at +0x1C, the scroll handle at +0x0C
        // and the offsets given to groupsAt all rely on that size.
        for (size_t i = 0; i < lv.groups.size(); i++) {
            const Group& g = lv.groups[i];
            b.U16(0);
            b.U16(g.flags);
            b.Bytes(&g.color, 4);
            b.U32(0);
            b.U32(0); // uvScroll
            // Silhouette edges take precedence over indices, here and where the data is written.
            // Otherwise the count is of triangles: the cube's 36 indices give 12.
            b.U32(u32(g.edges.empty() ? g.indices.size() / 3 : g.edges.size()));
            b.U16(g.blendMode);
            b.U16(nameOffsets[i]);
            b.U16(g.textureOverride);
            b.U16(g.texture);
            b.U32(0); // indices
        }
        if (!lv.groups.empty())
            b.SetPointer(at + 8, groups);
        // Offsets are appended and the caller's vector is not cleared, so a vector reused for a
        // second model keeps the earlier entries in front.
        for (size_t i = 0; groupsAt && i < lv.groups.size(); i++)
            groupsAt->push_back(groups + u32(i) * 32);
        for (size_t i = 0; i < lv.groups.size(); i++) {
            const Group& g = lv.groups[i];
            const u32 ga = groups + u32(i) * 32;
            if (!g.edges.empty())
                b.SetPointer(ga + 0x1C, Array(b, g.edges));
            else if (!g.indices.empty()) {
                b.Align(4);
                const u32 idx = b.Size();
                for (u16 v : g.indices)
                    b.U16(v);
                b.SetPointer(ga + 0x1C, idx);
            }
            if (g.scroll)
                b.SetPointer(ga + 0x0C, Array(b, std::vector<ShaderParams>{g.scrollRecord}));
        }
        // Shadow vertices and the vertex record share the handle at +0x0C. Shadow vertices win
        // when both are set, and the handle then leads straight to the floats rather than to a
        // record of four array handles.
        if (!lv.shadowVerts.empty()) {
            b.SetPointer(at + 0x0C, Floats(b, lv.shadowVerts));
        } else if (!lv.pos.empty()) {
            const u32 pos = Array(b, lv.pos);
            // Zero can stand for a missing array, since the header already occupies that offset.
            const u32 clr = lv.clr.empty() ? 0 : Array(b, lv.clr);
            const u32 uv = lv.uv.empty() ? 0 : Array(b, lv.uv);
            const u32 nrm = lv.nrm.empty() ? 0 : Array(b, lv.nrm);
            b.Align(16);
            const u32 vb = b.Size();
            b.U32(0), b.U32(0), b.U32(0), b.U32(0);
            b.SetPointer(vb, pos);
            if (clr)
                b.SetPointer(vb + 4, clr);
            if (uv)
                b.SetPointer(vb + 8, uv);
            if (nrm)
                b.SetPointer(vb + 12, nrm);
            b.SetPointer(at + 0x0C, vb);
        }
        if (!lv.boneCounts.empty())
            b.SetPointer(at + 0x10, b.Words(lv.boneCounts));
    }
    return top;
}

Level CubeLevel(u16 flags, u16 texture)
{
    Level l;
    for (int i = 0; i < 8; i++) {
        // The low three bits of i pick the signs of x, y and z: corner 5 (binary 101) is (1, -1,
        // 1). The face table below depends on this numbering.
        const f32 x = (i & 1) ? 1 : -1, y = (i & 2) ? 1 : -1, z = (i & 4) ? 1 : -1;
        l.pos.push_back({x, y, z, 1});
        // 0.57735 is 1 / sqrt(3), which makes the diagonal corner normals unit length.
        l.nrm.push_back({x * 0.57735f, y * 0.57735f, z * 0.57735f, 0});
        l.clr.push_back({u8(i * 30), 200, 100, 128});
        l.uv.push_back({(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f});
    }
    Group g;
    g.flags = flags;
    g.texture = texture;
    static const u16 kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    // A face a, b, c, d becomes triangles a b c and a c d, so 0, 2, 3, 1 gives 0 2 3 and 0 3 1.
    for (const auto& f : kFaces)
        g.indices.insert(g.indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
    l.groups.push_back(g);
    return l;
}

Level QuadLevel(u16 flags, u16 texture)
{
    Level l;
    const f32 c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& p : c) {
        l.pos.push_back({p[0], p[1], 0, 1});
        l.nrm.push_back({0, 0, 1, 0});
        l.clr.push_back({255, 255, 255, 255});
        l.uv.push_back({(p[0] + 1) / 2, (p[1] + 1) / 2});
    }
    Group g;
    g.flags = flags;
    g.texture = texture;
    g.indices = {0, 1, 2, 0, 2, 3};
    l.groups.push_back(g);
    return l;
}

Level ShadowBoxLevel()
{
    Level l;
    // A flat square (four corners) whose four edges join its top face (+y) to its side faces.
    l.shadowVerts = {-1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
    Group g;
    g.flags = GROUP_HIDDEN;
    const f32 sides[4][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}};
    for (u16 i = 0; i < 4; i++) {
        SilhouetteEdge e{};
        e.normal0[1] = 1;
        memcpy(e.normal1, sides[i], sizeof e.normal1);
        e.v0 = i;
        // The modulo closes the square: edge 3 runs from corner 3 back to corner 0. Edge 0 joins
        // the two corners at z -1, which is why its side normal is (0, 0, -1).
        e.v1 = u16((i + 1) % 4);
        g.edges.push_back(e);
    }
    l.groups.push_back(g);
    return l;
}

} // namespace GeomWriter
