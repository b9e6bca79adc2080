// gc_geometry_writer.cpp -- GameCube model geometry in host order.
#include "gc_geometry_writer.h"

#include "gx_dl_writer.h"

namespace GCGeometry {

bool Lit(u16 flags) { return (flags & 0x16) && !(flags & 0x81); }

std::vector<u8> DisplayList(const Group& g, bool withMtx)
{
    if (!g.raw.empty())
        return g.raw;
    DLWriter w;
    for (const Prim& p : g.prims) {
        w.U8(p.op).U16(u32(p.v.size()));
        for (const Vertex& v : p.v) {
            if (withMtx)
                w.U8(v.mtx);
            w.U16(v.pos).U16(v.nc).U16(v.uv);
        }
    }
    return w.Pad32().bytes;
}

u32 Write(PackWriter::Blob& b, const Model& m)
{
    // The vertex buffer: positions, texture coordinates, colours, normals.
    const u32 posSize = u32(m.pos.size() * 4), uvSize = u32(m.uv.size() * 4);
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
    if (!m.clr.empty()) {
        b.Bytes(m.clr.data(), m.clr.size());
        b.Align(4);
    }
    for (float f : m.nrm)
        b.F32(f);
    b.Zeros(4);

    // Display lists, then each level's groups.
    std::vector<std::vector<u32>> lists(m.levels.size());
    for (size_t l = 0; l < m.levels.size(); l++)
        for (const Group& g : m.levels[l].groups) {
            const std::vector<u8> dl = DisplayList(g, m.skinned && Lit(g.flags));
            const u32 at = b.Align(32);
            b.Bytes(dl.data(), dl.size());
            lists[l].push_back(at);
            lists[l].push_back(u32(dl.size()));
        }
    std::vector<u32> groupArrays;
    for (size_t l = 0; l < m.levels.size(); l++) {
        const u32 at = b.Align(4);
        for (size_t g = 0; g < m.levels[l].groups.size(); g++) {
            b.U16(0);
            b.U16(m.levels[l].groups[g].flags);
            b.Zeros(12);
            b.U32(lists[l][2 * g + 1]);
            b.Zeros(8);
            b.Pointer(lists[l][2 * g]);
        }
        groupArrays.push_back(at);
    }
    const u32 levels = b.Align(4);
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
    b.Pointer(vb);
    b.Zeros(48);
    return header;
}

Model CarModel(bool skinned)
{
    Model m;
    m.skinned = skinned;
    m.pos = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 1};
    m.uv = {0, 0, 1, 0, 1, 1, 0, 1};
    m.clr = {255, 0, 0, 255, 0, 255, 0, 128};
    m.nrm = {0, 0, 1, 0, 1, 0};
    const u8 bone1 = skinned ? 3 : 0;
    Group lit{0x16, {{0x98, {{0, 0, 0, 0}, {bone1, 1, 1, 1}, {0, 2, 0, 2}, {bone1, 3, 1, 3}}}}, {}};
    Group unlit{0x00, {{0xA0, {{0, 4, 0, 0}, {0, 0, 1, 1}, {0, 1, 0, 2}, {0, 2, 1, 3}}}}, {}};
    m.levels.push_back(Level{0, {lit, unlit}});
    m.levels.push_back(Level{0, {unlit}});
    return m;
}

} // namespace GCGeometry
