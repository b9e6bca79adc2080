// gc_geometry_writer.cpp -- GameCube model geometry in host order.
#include "gc_geometry_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "geometry_writer.h"
#include "gx_dl_writer.h"

namespace GCGeometry {

// Needs at least one of the bits 0x02, 0x04 and 0x10, and neither 0x01 nor 0x80: 0x12 is lit, 0x13
// is not. The writer and the checks below share this test, so they agree on which groups carry
// normals.
bool Lit(u16 flags) { return (flags & 0x16) && !(flags & 0x81); }

std::vector<u8> DisplayList(const Group& g, bool withMtx)
{
    // Raw bytes replace the primitives and go out as given, without padding or matrix bytes added.
    if (!g.raw.empty())
        return g.raw;
    DLWriter w;
    for (const Prim& p : g.prims) {
        // A primitive is its opcode, a 16-bit vertex count and the vertices. A vertex takes three
        // 16-bit indices, 6 bytes, or 7 with the matrix byte in front.
        w.U8(p.op).U16(u32(p.v.size()));
        for (const Vertex& v : p.v) {
            if (withMtx)
                w.U8(v.mtx);
            w.U16(v.pos).U16(v.nc).U16(v.uv);
        }
    }
    // GX takes display lists whose length is a multiple of 32 bytes.
    return w.Pad32().bytes;
}

// Writes from the leaves up, because each Pointer needs the offset of something already placed:
// vertices and display lists, then groups, distances and levels, the header last. Answers the
// header's offset; `groupsAt`, when given, gains the offset of each group record, level by level.
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt)
{
    // The vertex buffer: positions, texture coordinates, colours, normals.
    const u32 posSize = u32(m.pos.size() * 4), uvSize = u32(m.uv.size() * 4);
    // Starts count from the first byte after the four header words, and 0 says the array is
    // absent. CarModel has 60 bytes of positions and 32 of texture coordinates, so its colours
    // start at 92, its normals at 100, and the data is 124 bytes long.
    const u32 clrStart = m.clr.empty() ? 0 : posSize + uvSize;
    const u32 nrmStart = m.nrm.empty() ? 0 : posSize + uvSize + u32(m.clr.size() + 3) / 4 * 4;
    const u32 dataSize = nrmStart ? nrmStart + u32(m.nrm.size() * 4) : posSize + uvSize + u32(m.clr.size());
    const u32 vb = b.Align(4);
    b.U32(posSize);
    b.U32(clrStart);
    b.U32(nrmStart);
    b.U32(dataSize);
    for (float f : m.pos)
        b.F32(f);
    for (float f : m.uv)
        b.F32(f);
    // Padded to four bytes so that the normals begin where nrmStart, rounded the same way, says
    // they do.
    if (!m.clr.empty()) {
        b.Bytes(m.clr.data(), m.clr.size());
        b.Align(4);
    }
    for (float f : m.nrm)
        b.F32(f);
    b.Zeros(4);

    // Display lists, then each level's groups.
    std::vector<std::vector<u32>> lists(m.levels.size());
    // Each group adds two entries to its level's list, offset and then byte length, so group g is
    // found at 2 * g and 2 * g + 1.
    for (size_t l = 0; l < m.levels.size(); l++)
        for (const Group& g : m.levels[l].groups) {
            // Only lit groups of a skinned model carry a matrix byte; in unlit ones the vertices'
            // mtx is left out.
            const std::vector<u8> dl = DisplayList(g, m.skinned && Lit(g.flags));
            // GX also wants a display list to start on a 32-byte boundary.
            const u32 at = b.Align(32);
            b.Bytes(dl.data(), dl.size());
            lists[l].push_back(at);
            lists[l].push_back(u32(dl.size()));
        }
    std::vector<u32> groupArrays;
    for (size_t l = 0; l < m.levels.size(); l++) {
        const u32 at = b.Align(4);
        for (size_t g = 0; g < m.levels[l].groups.size(); g++) {
            if (groupsAt)
                groupsAt->push_back(b.Size());
            b.U16(0);
            b.U16(m.levels[l].groups[g].flags);
            b.Zeros(12);
            b.U32(lists[l][2 * g + 1]);
            b.U16(0);      // blend mode
            b.U16(0xFFFF); // no name
            b.U16(0);      // texture override
            b.U16(0xFFFF); // no texture
            b.Pointer(lists[l][2 * g]);
        }
        groupArrays.push_back(at);
    }
    const u32 distances = b.Align(4);
    // A level without a distance of its own gets 0, so the array has one entry per level.
    for (size_t l = 0; l < m.levels.size(); l++)
        b.F32(l < m.distances.size() ? m.distances[l] : 0.0f);
    const u32 levels = b.Align(4);
    // All levels point to the one vertex buffer; they differ in their groups, and so in which
    // vertices they index.
    for (size_t l = 0; l < m.levels.size(); l++) {
        b.U16(m.levels[l].layout);
        b.U16(u16(m.levels[l].groups.size()));
        b.Zeros(4);
        b.Pointer(groupArrays[l]);
        b.Pointer(vb);
        b.Zeros(8);
    }
    const u32 header = b.Align(4);
    b.U16(0x2003);
    b.U16(u16(m.levels.size()));
    b.U16(m.skinned ? 1 : 0);
    b.U16(0);
    b.Pointer(levels);
    b.Pointer(distances);
    // The same 48 bytes in which WriteConverted puts the box's minimum, maximum and centre, four
    // floats each.
    b.Zeros(48);
    return header;
}

// A small model with known contents: a unit square drawn as a lit strip and an unlit fan with its
// apex one unit above. The first level has both groups, the second the fan alone.
// CarModelConverted states the result expected from it, so a change here needs the matching change
// there.
Model CarModel(bool skinned)
{
    Model m;
    m.skinned = skinned;
    m.pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};
    m.uv = {0, 0, 1, 0, 1, 1, 0, 1};
    m.clr = {255, 0, 0, 255, 0, 255, 0, 128};
    m.nrm = {0, 0, 1, 0, 1, 0};
    // GX numbers position matrices by their rows, three to a matrix, so the second matrix is index
    // 3.
    const u8 bone1 = skinned ? 3 : 0;
    // Plain lit: none of the environment-map bits, which the lit test also accepts.
    Group lit{GROUP_LIT, {{0x98, {{0, 0, 0, 0}, {bone1, 1, 1, 1}, {0, 2, 0, 2}, {bone1, 3, 1, 3}}}}, {}};
    // 0xA0 is GX's triangle fan and the strip's 0x98 its triangle strip. The third number of a
    // vertex picks a colour here, while in the lit strip it picks a normal.
    Group unlit{0x00, {{0xA0, {{0, 4, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 2}, {0, 2, 1, 3}}}}, {}};
    m.levels.push_back(Level{0, {lit, unlit}});
    m.levels.push_back(Level{0, {unlit}});
    m.distances = {500.0f, 1000.0f};
    return m;
}

// The model CarModel should become: each display list vertex with its own entry in parallel
// arrays, and the strip and fan turned into separate triangles.
GeomWriter::Model CarModelConverted(bool skinned)
{
    // The lit strip's vertices 0..3, then the unlit fan's: its apex and three corners.
    const Vector4 corner[4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}}, apex{0.5f, 0.5f, 1, 0};
    const Vector4 back{0, 0, 1, 0}, up{0, 1, 0, 0};
    constexpr GXColor kWhite{255, 255, 255, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 128};
    const std::array<f32, 2> uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    GeomWriter::Level fan;
    // The fan names positions 4, 0, 1 and 2, which are the apex and the first three corners; its
    // colours alternate between the two entries.
    fan.pos = {apex, corner[0], corner[1], corner[2]};
    fan.clr = {kRed, kGreen, kRed, kGreen};
    fan.uv = {uv[0], uv[1], uv[2], uv[3]};
    fan.nrm.assign(4, Vector4{});
    GeomWriter::Group unlit;
    unlit.texture = 0xFFFF;
    // A fan of four vertices gives two triangles, both starting at the apex.
    unlit.indices = {0, 1, 2, 0, 2, 3};
    fan.groups = {unlit};

    GeomWriter::Level both;
    both.pos = {corner[0], corner[1], corner[2], corner[3]};
    // The lit strip names normals and no colours, so its vertices are white.
    both.clr.assign(4, kWhite);
    both.uv = {uv[0], uv[1], uv[2], uv[3]};
    both.nrm = {back, up, back, up};
    GeomWriter::Group lit;
    lit.texture = 0xFFFF;
    lit.flags = GROUP_LIT;
    // The strip's second triangle is 2, 1, 3 and not 1, 2, 3: every other triangle of a strip is
    // turned to keep its winding.
    lit.indices = {0, 1, 2, 2, 1, 3};
    both.groups = {lit, unlit};
    // The strip's four vertices come first in the shared arrays, so the fan's 0, 1, 2, 0, 2, 3
    // become 4, 5, 6, 4, 6, 7.
    for (u16& i : both.groups[1].indices)
        i = u16(i + 4);
    both.pos.insert(both.pos.end(), fan.pos.begin(), fan.pos.end());
    both.clr.insert(both.clr.end(), fan.clr.begin(), fan.clr.end());
    both.uv.insert(both.uv.end(), fan.uv.begin(), fan.uv.end());
    both.nrm.insert(both.nrm.end(), fan.nrm.begin(), fan.nrm.end());
    if (skinned) {
        // The strip's vertices 1 and 3 follow bone 1: they move behind bone 0's six.
        const u16 order[8] = {0, 6, 1, 7, 2, 3, 4, 5}; // new place of each vertex
        GeomWriter::Level sorted = both;
        // Vertices and indices must move by the same table. The strip's 0, 1, 2, 2, 1, 3 become 0,
        // 6, 1, 1, 6, 7, and the fan's 4, 5, 6, 4, 6, 7 become 2, 3, 4, 2, 4, 5.
        for (u16 i = 0; i < 8; i++) {
            sorted.pos[order[i]] = both.pos[i];
            sorted.clr[order[i]] = both.clr[i];
            sorted.uv[order[i]] = both.uv[i];
            sorted.nrm[order[i]] = both.nrm[i];
        }
        for (GeomWriter::Group& g : sorted.groups)
            for (u16& i : g.indices)
                i = order[i];
        both = sorted;
        // The counts follow the sorted order: six vertices of bone 0, then two of bone 1. The far
        // level has only the fan, all on bone 0.
        both.boneCounts = {6, 2, 0, 0, 0, 0, 0, 0};
        fan.boneCounts = {4, 0, 0, 0, 0, 0, 0, 0};
    }
    GeomWriter::Model m;
    m.levels = {both, fan};
    m.distances = CarModel(skinned).distances;
    // The GameCube record's word for skinned is the one that says "skip" here, and its box is empty.
    m.skipDraw = skinned ? 1 : 0;
    m.bboxMin = m.bboxMax = m.center = Vector4{};
    return m;
}

} // namespace GCGeometry

namespace GCGeometry {

namespace {

// Throws, so the code after a check may rely on what was checked, such as an index being in range.
void Refuse(const char* why) { throw std::logic_error(std::string("GCGeometry::WriteConverted: ") + why); }

// The first group decides for the whole level.
bool IsShadow(const GeomWriter::Level& l) { return !l.groups.empty() && (l.groups[0].flags & GROUP_HIDDEN); }

// Checks that the conversion would give the level back as it is.
void CheckDrawn(const GeomWriter::Level& l)
{
    if (l.layout != GEOMETRY_LAYOUT_PC)
        Refuse("a drawn level converts to the culled indexed layout only");
    if (!l.boneCounts.empty())
        Refuse("a skinned level");
    const size_t n = l.pos.size();
    // Texture coordinates are required for each vertex; colours and normals may be missing
    // altogether, but not in part.
    if (l.uv.size() != n || (!l.clr.empty() && l.clr.size() != n) || (!l.nrm.empty() && l.nrm.size() != n))
        Refuse("vertex arrays of different lengths");
    // The number of vertices named so far. Vertices must first appear in ascending order, because
    // the conversion numbers them by first use: 0, 1, 2, 2, 1, 3 passes, while 0, 2, 1 is refused
    // at the 2.
    size_t next = 0;
    std::vector<int> litOf(n, -1); // the conversion keeps a lit and an unlit vertex apart
    for (const GeomWriter::Group& g : l.groups) {
        if (g.scroll || !g.textureName.empty() || !g.edges.empty())
            Refuse("a group with a scroll record, a name or edges");
        const bool lit = Lit(g.flags);
        for (u16 i : g.indices) {
            // Must come before litOf[i], which has only n entries.
            if (i > next || i >= n)
                Refuse("a vertex named before the ones ahead of it");
            if (litOf[i] >= 0 && litOf[i] != int(lit))
                Refuse("a vertex named by a lit and an unlit group");
            litOf[i] = int(lit);
            // A vertex named again needs only the lit test above; its data was checked when it
            // first appeared.
            if (i < next)
                continue;
            next++;
            // VertexBuffer writes x, y and z only, so any other w would be lost.
            if (l.pos[i].w != 0.0f)
                Refuse("a position whose w is not 0");
            // Absent arrays stand for white and for zero normals. A display list vertex has one
            // index for either a normal or a colour, so a lit vertex cannot keep a colour, nor an
            // unlit one a normal.
            const GXColor c = l.clr.empty() ? GXColor{255, 255, 255, 255} : l.clr[i];
            const Vector4 v = l.nrm.empty() ? Vector4{} : l.nrm[i];
            if (lit && (c.r != 255 || c.g != 255 || c.b != 255 || c.a != 255))
                Refuse("a lit vertex that is not white");
            if (!lit && (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f || v.w != 0.0f))
                Refuse("an unlit vertex with a normal");
            if (lit && v.w != 0.0f)
                Refuse("a normal whose w is not 0");
        }
    }
    // A vertex that no group indexes appears in no display list, so the conversion could not give
    // it back.
    if (next != n)
        Refuse("a vertex no triangle names");
}

// The level's vertex buffer: positions, texture coordinates, colours, normals.
u32 VertexBuffer(PackWriter::Blob& b, const GeomWriter::Level& l)
{
    // Positions take 12 bytes, texture coordinates 8, colours 4 and normals 12. Eight vertices
    // with all four arrays give starts of 96, 160 and 192 and a size of 288.
    const u32 n = u32(l.pos.size());
    const u32 posSize = 12 * n, clrStart = l.clr.empty() ? 0 : posSize + 8 * n;
    const u32 nrmStart = l.nrm.empty() ? 0 : posSize + 8 * n + 4 * u32(l.clr.size());
    const u32 dataSize = posSize + 8 * n + 4 * u32(l.clr.size()) + 12 * u32(l.nrm.size());
    const u32 vb = b.Align(4);
    b.U32(posSize);
    b.U32(clrStart);
    b.U32(nrmStart);
    b.U32(dataSize);
    for (const Vector4& p : l.pos)
        b.F32(p.x), b.F32(p.y), b.F32(p.z);
    for (const auto& t : l.uv)
        b.F32(t[0]), b.F32(t[1]);
    for (const GXColor& c : l.clr)
        b.Bytes(&c, 4);
    for (const Vector4& v : l.nrm)
        b.F32(v.x), b.F32(v.y), b.F32(v.z);
    return vb;
}

// One group's triangles as lists of at most 16,383 vertices each.
std::vector<u8> Triangles(const GeomWriter::Group& g)
{
    DLWriter w;
    // 16,383 is 3 * 5,461, so a cut never falls inside a triangle, and the count fits its 16 bits.
    // 30,000 indices become lists of 16,383 and 13,617.
    for (size_t at = 0; at < g.indices.size(); at += 16383) {
        const size_t count = std::min<size_t>(16383, g.indices.size() - at);
        // 0x90 is GX's opcode for separate triangles.
        w.Draw(0x90, 0, u32(count));
        // The level's arrays run in parallel, so one index serves for position, normal or colour,
        // and texture coordinate alike.
        for (size_t k = at; k < at + count; k++)
            w.U16(g.indices[k]).U16(g.indices[k]).U16(g.indices[k]);
    }
    return w.Pad32().bytes;
}

} // namespace

// Writes a model in host form as a GameCube record, refusing what the conversion could not give
// back. Levels are checked as they are reached, so after a throw the blob may already hold part of
// the model. Answers the top record's offset.
u32 WriteConverted(PackWriter::Blob& b, const GeomWriter::Model& m, std::vector<u32>* groupsAt)
{
    if (m.levels.empty() || m.levels.size() > 8 || m.distances.empty())
        Refuse("a model without levels or their distances");
    // Write puts its skinned mark in the same word, so a set skipDraw would be read as a skinned
    // model.
    if (m.skipDraw)
        Refuse("the GameCube record's word there says skinned");
    // What the first pass over a level learns and the later tables need: the group records and the
    // level table are written from these offsets.
    struct Placed {
        u32 vertices;                // vertex buffer, or the shadow positions
        std::vector<u32> lists;      // display lists, or edges, per group
        std::vector<u32> listBytes;  // their lengths in bytes, or edge counts
        u32 groups;
    };
    std::vector<Placed> placed(m.levels.size());
    for (size_t i = 0; i < m.levels.size(); i++) {
        const GeomWriter::Level& l = m.levels[i];
        Placed& p = placed[i];
        if (l.groups.empty())
            Refuse("a level without groups");
        // Shadow levels store bare positions without the four-word header, and edge records in
        // place of display lists.
        if (IsShadow(l)) {
            p.vertices = b.Align(4);
            for (f32 f : l.shadowVerts)
                b.F32(f);
            for (const GeomWriter::Group& g : l.groups) {
                p.lists.push_back(b.Align(4));
                // For a shadow group the record's length word holds the number of edges, not
                // bytes.
                p.listBytes.push_back(u32(g.edges.size()));
                // An edge takes 32 bytes: a normal, two 16-bit vertex numbers, the second normal
                // and the type.
                for (const SilhouetteEdge& e : g.edges) {
                    b.F32(e.normal0[0]), b.F32(e.normal0[1]), b.F32(e.normal0[2]);
                    b.U16(e.v0), b.U16(e.v1);
                    b.F32(e.normal1[0]), b.F32(e.normal1[1]), b.F32(e.normal1[2]);
                    b.U32(u32(e.type));
                }
            }
        } else {
            CheckDrawn(l);
            p.vertices = VertexBuffer(b, l);
            for (const GeomWriter::Group& g : l.groups) {
                const std::vector<u8> dl = Triangles(g);
                p.lists.push_back(b.Align(32));
                p.listBytes.push_back(u32(dl.size()));
                b.Bytes(dl.data(), dl.size());
            }
        }
        p.groups = b.Align(4);
        for (size_t k = 0; k < l.groups.size(); k++) {
            const GeomWriter::Group& g = l.groups[k];
            if (groupsAt)
                groupsAt->push_back(b.Size());
            b.U16(0);
            b.U16(g.flags);
            b.Bytes(&g.color, 4);
            b.U32(0);
            b.U32(0); // no scroll record
            b.U32(p.listBytes[k]);
            // A shadow group has no material: nothing types these words.
            const bool shadow = IsShadow(l);
            b.U16(shadow ? 0 : g.blendMode);
            b.U16(shadow ? 0 : 0xFFFF); // no name
            b.U16(shadow ? 0 : g.textureOverride);
            b.U16(shadow ? 0 : g.texture);
            b.Pointer(p.lists[k]);
        }
    }
    const u32 distances = b.Align(4);
    for (f32 d : m.distances)
        b.F32(d);
    const u32 levels = b.Align(4);
    for (size_t i = 0; i < m.levels.size(); i++) {
        const GeomWriter::Level& l = m.levels[i];
        // A drawn level is GEOMETRY_LAYOUT_PC in memory but is written as 0, the layout CarModel's
        // levels have; a shadow level keeps its own.
        b.U16(IsShadow(l) ? l.layout : 0);
        b.U16(u16(l.groups.size()));
        b.Zeros(4);
        b.Pointer(placed[i].groups);
        b.Pointer(placed[i].vertices);
        b.Zeros(8); // no bone counts, no names
    }
    const u32 top = b.Align(16);
    b.U16(0x2003);
    b.U16(u16(m.levels.size()));
    b.U16(0); // not skinned
    b.U16(0);
    b.Pointer(levels);
    b.Pointer(distances);
    for (const Vector4* v : {&m.bboxMin, &m.bboxMax, &m.center})
        b.F32(v->x), b.F32(v->y), b.F32(v->z), b.F32(v->w);
    return top;
}

} // namespace GCGeometry
