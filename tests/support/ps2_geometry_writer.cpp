// ps2_geometry_writer.cpp -- PS2 model geometry as DMA/VIF/GIF packets.
#include "ps2_geometry_writer.h"

#include <cstring>

namespace PS2Geometry {

namespace {

void Word(std::vector<u32>& out, const void* p)
{
    u32 w;
    memcpy(&w, p, 4);
    out.push_back(w);
}

// One DMA packet (RET tag) around `codes`, padded to whole quadwords.
u32 DmaPacket(PackWriter::Blob& b, std::vector<u32> codes)
{
    while ((8 + 4 * codes.size()) % 16)
        codes.push_back(0);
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

std::vector<u32> VifCodes(const Packet& p)
{
    if (!p.raw.empty())
        return p.raw;
    std::vector<u32> out;
    for (const Batch& bt : p.batches) {
        const u32 n = u32(bt.v.size());
        out.push_back(Vif(0x01, 0, 0x0404));
        out.push_back(Vif(0x6C, 1, 0));
        const u64 gif = u64(bt.prim) << 47 | n;
        out.push_back(u32(gif));
        out.push_back(u32(gif >> 32));
        out.push_back(0);
        out.push_back(0);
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

u32 Write(PackWriter::Blob& b, const Model& m)
{
    // Each group's packet: 16 skipped bytes, then one DMA packet (static) or
    // the bone/packet pairs ending in a zero handle (skinned).
    std::vector<std::vector<u32>> packets(m.levels.size());
    for (size_t l = 0; l < m.levels.size(); l++)
        for (const Group& g : m.levels[l].groups) {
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
            b.U16(0);
            b.U16(gr.flags);
            b.Zeros(8);
            b.Pointer(packets[l][g]);
            b.U32(0);
            b.Zeros(4);
            b.U32(gr.texture);
            b.U32(0);
        }
        groupArrays.push_back(at);
    }
    const u32 header = b.Align(16);
    b.U16(0x1005);
    b.U16(u16(m.levels.size()));
    b.Zeros(4);
    b.Pointer(header + 64);
    b.Pointer(header);
    b.Zeros(48);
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

u32 GroupAt(const PackWriter::Blob& b, u32 header, u32 l, u32 g)
{
    return Rd32(b.Host(), header + 64 + 24 * l + 8) + 32 * g;
}

Batch Strip(u32 n, float z)
{
    Batch bt;
    for (u32 i = 0; i < n; i++) {
        Vertex v;
        v.x = float(i / 2);
        v.y = float(i % 2);
        v.z = z;
        v.s = float(i) / 8;
        v.w = i < 2 ? kNoTriangle : 0;
        bt.v.push_back(v);
    }
    return bt;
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
    b.batches[0].v[2].w = 1;
    b.batches[0].v[3].w = 0xFFFFFFFFu;
    Model m;
    m.levels.push_back(Level{1, {Group{0x16, {still}, 0}, Group{0x8001, {still}, 0}}});
    m.levels.push_back(Level{2, {Group{0x16, {a, b}, 0}}});
    m.levels.push_back(Level{3, {Group{0x4000, {still}, 0}}});
    return m;
}

} // namespace PS2Geometry
