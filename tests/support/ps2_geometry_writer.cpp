// ps2_geometry_writer.cpp -- PS2 model geometry as DMA/VIF/GIF packets.
#include "ps2_geometry_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "geometry_writer.h"

namespace PS2Geometry {

namespace {

// Takes the four bytes at p as they lie in memory, so a float goes out as its bit pattern and a
// vertex's four colour bytes go out together as one word.
void Word(std::vector<u32>& out, const void* p)
{
    u32 w;
    memcpy(&w, p, 4);
    out.push_back(w);
}

// One DMA packet (RET tag) around `codes`, padded to whole quadwords.
u32 DmaPacket(PackWriter::Blob& b, std::vector<u32> codes)
{
    // The packet opens with two words (the tag and a zero), hence the 8. Three codes make 20
    // bytes, so three zero words bring it to 32; with no codes, two zeros still fill the tag's own
    // quadword.
    while ((8 + 4 * codes.size()) % 16)
        codes.push_back(0);
    // The tag counts the quadwords that follow it, without the one it sits in: a 32-byte packet
    // gives 1, a 16-byte one 0.
    const u32 q = u32((8 + 4 * codes.size()) / 16) - 1;
    const u32 at = b.Align(16);
    b.U32(6u << 28 | q);
    b.U32(0);
    for (u32 c : codes)
        b.U32(c);
    return at;
}

u32 Rd32(const std::vector<u8>& v, u32 at)
{
    u32 w;
    memcpy(&w, v.data() + at, 4);
    return w;
}

} // namespace

// Raw codes replace the batches altogether. Otherwise each batch becomes a GIF tag at address 0
// and its vertex arrays from address 1 on.
std::vector<u32> VifCodes(const Packet& p)
{
    if (!p.raw.empty())
        return p.raw;
    std::vector<u32> out;
    for (const Batch& bt : p.batches) {
        const u32 n = u32(bt.v.size());
        out.push_back(Vif(0x01, 0, 0x0404));
        out.push_back(Vif(0x6C, 1, 0));
        // The primitive type sits from bit 47, so it lands in the high word: a strip (4) of five
        // vertices gives the words 5 and 0x20000.
        const u64 gif = u64(bt.prim) << 47 | n;
        out.push_back(u32(gif));
        out.push_back(u32(gif >> 32));
        out.push_back(0);
        out.push_back(0);
        // The cycle now writes one quadword in three, so the arrays unpacked from 1, 2 and 3
        // interleave: vertex k has its position at 1 + 3k, its texture coordinates at 2 + 3k and
        // its normal or colour at 3 + 3k.
        out.push_back(Vif(0x01, 0, 0x0103));
        out.push_back(Vif(0x6C, n, 1));
        for (const Vertex& v : bt.v) {
            Word(out, &v.x);
            Word(out, &v.y);
            Word(out, &v.z);
            out.push_back(v.w);
        }
        out.push_back(Vif(0x64, n, 2));
        for (const Vertex& v : bt.v) {
            Word(out, &v.s);
            Word(out, &v.t);
        }
        if (bt.normals) {
            out.push_back(Vif(0x68, n, 3));
            for (const Vertex& v : bt.v)
                for (float f : v.n)
                    Word(out, &f);
        }
        if (bt.colours) {
            out.push_back(Vif(0x6E, n, 3));
            for (const Vertex& v : bt.v)
                Word(out, v.c);
        }
    }
    return out;
}

// Builds from the leaves up, so that pointers name things already written: packets, then group
// arrays, then distances, then the header with the level records behind it. Only the level records
// are pointed to ahead of time, at a fixed distance from the header.
u32 Write(PackWriter::Blob& b, const Model& m, std::vector<u32>* groupsAt)
{
    // Each group's packet: 16 skipped bytes, then one DMA packet (static) or
    // the bone/packet pairs ending in a zero handle (skinned).
    std::vector<std::vector<u32>> packets(m.levels.size());
    for (size_t l = 0; l < m.levels.size(); l++)
        for (const Group& g : m.levels[l].groups) {
            // Static and shadow levels take this path, which writes just the group's first packet;
            // a group without packets still gets an empty DMA packet to point at.
            if (m.levels[l].kind != 2) {
                const u32 at = b.Align(16);
                b.Zeros(8);
                b.U32(0);
                b.U32(0);
                DmaPacket(b, g.packets.empty() ? std::vector<u32>{} : VifCodes(g.packets[0]));
                packets[l].push_back(at);
                continue;
            }
            std::vector<u32> dma;
            for (const Packet& p : g.packets)
                if (dma.empty() || !g.onePacket)
                    dma.push_back(DmaPacket(b, VifCodes(p)));
            const u32 at = b.Align(16);
            b.Zeros(16);
            for (size_t i = 0; i < g.packets.size(); i++) {
                b.Bytes(g.packets[i].bones, 3);
                b.U8(0);
                b.Pointer(dma[g.onePacket ? 0 : i]);
            }
            b.Zeros(8);
            packets[l].push_back(at);
        }
    std::vector<u32> groupArrays;
    for (size_t l = 0; l < m.levels.size(); l++) {
        const u32 at = b.Align(16);
        for (size_t g = 0; g < m.levels[l].groups.size(); g++) {
            const Group& gr = m.levels[l].groups[g];
            if (groupsAt)
                groupsAt->push_back(b.Size());
            b.U16(0);
            b.U16(gr.flags);
            b.Bytes(&gr.color, 4);
            b.Zeros(4);
            b.Pointer(packets[l][g]);
            b.U32(0);
            b.U16(gr.blendMode);
            b.U16(gr.nameOffset);
            b.U32(gr.texture);
            b.U32(0);
        }
        groupArrays.push_back(at);
    }
    const u32 distances = b.Align(4);
    for (f32 d : m.distances)
        b.F32(d);
    const u32 header = b.Align(16);
    b.U16(0x1005);
    b.U16(u16(m.levels.size()));
    b.Zeros(4);
    // The level records start right behind the 64 header bytes: 16 of counts and pointers, then
    // three 16-byte vectors.
    b.Pointer(header + 64);
    b.Pointer(m.distances.empty() ? header : distances);
    for (const Vector4* v : {&m.bboxMin, &m.bboxMax, &m.center})
        b.F32(v->x), b.F32(v->y), b.F32(v->z), b.F32(v->w);
    for (size_t l = 0; l < m.levels.size(); l++) {
        b.U16(m.levels[l].kind);
        b.U16(u16(m.levels[l].groups.size()));
        b.Zeros(4);
        b.Pointer(groupArrays[l]);
        b.Pointer(header);
        b.Zeros(8);
    }
    return header;
}

// Follows the sizes Write lays down: a 64-byte header, 24-byte level records with the group
// array's pointer at 8, and 32-byte groups. For l = 1 and g = 2 it reads the word at header + 96
// and adds 64. Neither index is checked.
u32 GroupAt(const PackWriter::Blob& b, u32 header, u32 l, u32 g)
{
    return Rd32(b.Host(), header + 64 + 24 * l + 8) + 32 * g;
}

Batch Strip(u32 n, float z)
{
    Batch bt;
    for (u32 i = 0; i < n; i++) {
        Vertex v;
        // The positions zigzag: (0,0), (0,1), (1,0), (1,1), (2,0) and so on, so no two coincide
        // and neighbouring triples form real triangles.
        v.x = float(i / 2);
        v.y = float(i % 2);
        v.z = z;
        v.s = float(i) / 8;
        v.w = i < 2 ? kNoTriangle : 0;
        bt.v.push_back(v);
    }
    return bt;
}

namespace {

// The byte 0..255 whose conversion comes nearest to `level`.
u8 Nearest(u8 level, u32 (*convert)(u32))
{
    // The strict comparison keeps the lowest byte on a tie: 127 and 128 both convert to colour
    // 255, and 127 is chosen. A level no byte reaches gets its neighbour, as 128 gets 64, which
    // converts to 129.
    u32 best = 0;
    for (u32 v = 1; v < 256; v++)
        if (std::abs(int(convert(v)) - int(level)) < std::abs(int(convert(best)) - int(level)))
            best = v;
    return u8(best);
}

// What the game makes of a batch's colour and alpha bytes: the PS2 counts 0x80 as full colour and 0x40 as opaque.
u32 ColourOf(u32 v) { return std::min(255u, 2 * v + v / 64); }
u32 AlphaOf(u32 a) { return std::min(255u, 4 * a + a / 16); }

[[noreturn]] void Refuse(const char* why) { throw std::logic_error(std::string("PS2Geometry::FromConverted: ") + why); }

// Triangles as list batches of at most 255 vertices (85 triangles), each
// vertex with its normal when the group is lit, else with its colour; in a
// skinned level with the matrix slot of its bone among the packet's `bones`.
Packet ListPacket(const GeomWriter::Level& l, const std::vector<u16>& indices, bool lit, const std::vector<u8>& boneOf,
                  u8 firstBone)
{
    // The largest count that is whole triangles and still fits the 8-bit count of a VIF code; 256
    // would be masked to 0 there.
    constexpr size_t kPerBatch = 255;
    if (indices.size() % 3 || indices.size() > kPerBatch * 64)
        Refuse("a group that is no whole triangles or too many for one packet");
    Packet p;
    for (int k = 0; k < 3; k++)
        p.bones[k] = u8(std::min(7, firstBone + k));
    for (size_t at = 0; at < indices.size(); at += kPerBatch) {
        Batch bt;
        bt.prim = 3;
        bt.normals = lit;
        bt.colours = !lit;
        for (size_t k = at; k < std::min(indices.size(), at + kPerBatch); k++) {
            const u16 i = indices[k];
            // Positions and texture coordinates must exist for each index, while a missing normal
            // becomes zeros and a missing colour opaque white.
            if (i >= l.pos.size() || i >= l.uv.size())
                Refuse("an index past the vertex arrays");
            Vertex v;
            v.x = l.pos[i].x, v.y = l.pos[i].y, v.z = l.pos[i].z;
            // With firstBone 3, bone 3 gives 0xFFFFFFFF, bone 4 gives 0 and bone 5 gives 1.
            if (!boneOf.empty())
                v.w = u32(int(boneOf[i]) - int(firstBone) - 1); // slots -1, 0 and 1
            v.s = l.uv[i][0], v.t = l.uv[i][1];
            const Vector4 n = i < l.nrm.size() ? l.nrm[i] : Vector4{};
            v.n[0] = n.x, v.n[1] = n.y, v.n[2] = n.z;
            const GXColor c = i < l.clr.size() ? l.clr[i] : GXColor{255, 255, 255, 255};
            v.c[0] = ColourByte(c.r), v.c[1] = ColourByte(c.g), v.c[2] = ColourByte(c.b), v.c[3] = AlphaByte(c.a);
            bt.v.push_back(v);
        }
        p.batches.push_back(bt);
    }
    return p;
}

// Each vertex's bone, from a skinned level's counts (vertices listed bone by bone).
std::vector<u8> BonesOf(const GeomWriter::Level& l)
{
    // Counts of 2, 0 and 3 expand to bones 0, 0, 2, 2, 2. The result must be as long as the
    // position array, as it is indexed by vertex.
    std::vector<u8> out;
    for (size_t b = 0; b < l.boneCounts.size(); b++)
        out.insert(out.end(), l.boneCounts[b], u8(b));
    if (out.size() != l.pos.size() || (!out.empty() && out.back() > 7))
        Refuse("bone counts that do not cover the vertices, or a bone past 8");
    return out;
}

// A group's packets: one for a static level; for a skinned one, one per three
// bones in turn, each holding the triangles whose vertices all lie on them.
std::vector<Packet> GroupPackets(const GeomWriter::Level& l, const GeomWriter::Group& g, const std::vector<u8>& boneOf)
{
    const bool lit = (g.flags & 0x16) && !(g.flags & 0x81);
    if (boneOf.empty())
        return {ListPacket(l, g.indices, lit, boneOf, 0)};
    // One bucket each for bones 0 to 2, 3 to 5 and 6 to 7; an empty bucket yields no packet. A
    // vertex index past boneOf throws from at().
    std::vector<std::vector<u16>> byTriple(3);
    for (size_t t = 0; t + 2 < g.indices.size(); t += 3) {
        const u32 triple = boneOf.at(g.indices[t]) / 3;
        for (size_t k = 1; k < 3; k++)
            if (boneOf.at(g.indices[t + k]) / 3 != triple)
                Refuse("a triangle across two packets' bones");
        byTriple.at(triple).insert(byTriple[triple].end(), g.indices.begin() + long(t), g.indices.begin() + long(t + 3));
    }
    std::vector<Packet> out;
    for (u32 k = 0; k < byTriple.size(); k++)
        if (!byTriple[k].empty())
            out.push_back(ListPacket(l, byTriple[k], lit, boneOf, u8(3 * k)));
    return out;
}

} // namespace

u8 ColourByte(u8 level) { return Nearest(level, ColourOf); }
u8 AlphaByte(u8 level) { return Nearest(level, AlphaOf); }

Model FromConverted(const GeomWriter::Model& m)
{
    Model out;
    out.distances = m.distances;
    out.bboxMin = m.bboxMin;
    out.bboxMax = m.bboxMax;
    out.center = m.center;
    for (const GeomWriter::Level& l : m.levels) {
        // The first group's flag decides for the whole level, and shadow wins over skinned when
        // the kind is chosen; bone counts are still checked.
        const bool shadow = !l.groups.empty() && (l.groups[0].flags & GROUP_HIDDEN);
        const std::vector<u8> boneOf = l.boneCounts.empty() ? std::vector<u8>{} : BonesOf(l);
        Level level;
        level.kind = shadow ? 3 : boneOf.empty() ? 1 : 2;
        for (const GeomWriter::Group& g : l.groups) {
            Group group;
            group.flags = g.flags;
            group.color = g.color;
            group.blendMode = g.blendMode;
            group.nameOffset = 0xFFFF;
            group.texture = g.textureOverride | u32(g.texture) << 16; // two 16-bit ids in one little-endian word
            // A shadow level's groups keep no triangles here: the game switches PS2 shadows off.
            group.packets = shadow ? std::vector<Packet>{Packet{}} : GroupPackets(l, g, boneOf);
            level.groups.push_back(group);
        }
        out.levels.push_back(level);
    }
    return out;
}

Model SampleModel()
{
    Batch list = Strip(6, 1);
    list.prim = 3;
    list.normals = false;
    list.colours = true;
    for (Vertex& v : list.v)
        v.w = 0;
    Packet still;
    still.batches = {Strip(5), list};
    Packet a, b;
    a.bones[1] = 1;
    a.batches = {Strip(4)};
    b.bones[0] = 2;
    b.bones[2] = 3;
    b.batches = {Strip(4, 2)};
    // These two vertices name slots 1 and -1, which are bones 3 and 2 in this packet.
    b.batches[0].v[2].w = 1;
    b.batches[0].v[3].w = 0xFFFFFFFFu;
    Model m;
    m.levels.push_back(Level{1, {Group{0x16, {still}, 0}, Group{0x8001, {still}, 0}}});
    m.levels.push_back(Level{2, {Group{0x16, {a, b}, 0}}});
    m.levels.push_back(Level{3, {Group{0x4000, {still}, 0}}});
    return m;
}

} // namespace PS2Geometry
