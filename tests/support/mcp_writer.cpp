// mcp_writer.cpp -- the master control record and interface packs for tests.
#include "mcp_writer.h"

#include <cstring>

namespace McpWriter {

namespace {

u32 Text(PackWriter::Blob& b, const std::string& s)
{
    const u32 at = b.Bytes(s.c_str(), s.size() + 1);
    b.Align(4);
    return at;
}

} // namespace

PackWriter::Archive Archive(const Setup& setup, u32 type, u32 packId)
{
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(type, packId);
    PackWriter::Blob& b = p.data;
    p.BeginScripts(1);

    const u32 mcp = b.Size();
    b.U8(setup.skipWorldPacks);
    b.U8(setup.gameType);
    b.U8(0);
    b.U8(0);
    const u32 menuName = b.U32(0);
    for (int i = 0; i < 5; i++) // car, item and share packs, environment map
        b.U32(0);
    b.U32(0);
    b.U32(0);
    const u32 demo = b.U32(0);
    b.U32(u32(setup.menuFile));
    b.U32(u32(setup.steps.size()));
    const u32 steps = b.U32(0);
    b.U32(u32(setup.scripts.size()));
    const u32 scripts = b.U32(0);
    b.U32(0); // no control bindings
    b.U32(0);
    p.SetScript(0, mcp, 0);

    b.SetPointer(menuName, Text(b, setup.menuName));

    if (!setup.steps.empty()) {
        std::vector<u32> movieAt, packAt;
        const u32 first = b.Size();
        for (const Step& s : setup.steps) {
            b.U8(s.type);
            b.U8(0);
            b.U8(0);
            b.U8(0);
            movieAt.push_back(b.U32(0));
            packAt.push_back(b.U32(0));
        }
        b.SetPointer(steps, first);
        for (size_t i = 0; i < setup.steps.size(); i++) {
            const Step& s = setup.steps[i];
            if (!s.movie.empty())
                b.SetPointer(movieAt[i], Text(b, s.movie));
            if (!s.pack.empty()) {
                const u32 name = Text(b, s.pack);
                const u32 ref = b.Pointer(name);
                b.U32(s.id);
                b.SetPointer(packAt[i], ref);
            }
        }
    }

    if (!setup.scripts.empty()) {
        std::vector<u32> records;
        for (u32 w : setup.scripts)
            records.push_back(b.U32(w));
        b.SetPointer(scripts, b.Size());
        for (u32 r : records)
            b.Pointer(r);
    }

    if (setup.demo) {
        const u32 list = b.U32(u32(setup.demoList.size()));
        for (u32 w : setup.demoList)
            b.U32(w);
        const u32 rec = b.Size();
        b.U8(setup.demoRandom);
        b.U8(0);
        b.U8(0);
        b.U8(0);
        b.U32(setup.demoTime);
        b.Pointer(list);
        b.SetPointer(demo, rec);
    }

    if (setup.textures) {
        p.numTextures = setup.textures;
        p.textureDataOffset = b.Align(32);
        b.Zeros(32 * setup.textures);
    }
    return a;
}

PackWriter::Archive InterfaceArchive(u32 id)
{
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(DATAPACK_INTERFACE, id);
    p.BeginScripts(1);
    const u32 root = p.data.U32(0x1F00 + id);
    p.SetScript(0, root, id);
    return a;
}

} // namespace McpWriter
