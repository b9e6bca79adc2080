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

PackWriter::Archive Archive(const Spec& spec, u32 type, u32 packId)
{
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(type, packId);
    PackWriter::Blob& b = p.data;
    p.BeginScripts(1);

    const u32 mcp = b.Size();
    b.U8(spec.skipWorldPacks);
    b.U8(spec.gameType);
    b.U8(0);
    b.U8(0);
    const u32 menuName = b.U32(0);
    for (int i = 0; i < 5; i++) // car, item and share packs, environment map
        b.U32(0);
    b.U32(0);
    b.U32(0);
    const u32 demo = b.U32(0);
    b.U32(u32(spec.menuFile));
    b.U32(u32(spec.steps.size()));
    const u32 steps = b.U32(0);
    b.U32(u32(spec.scripts.size()));
    const u32 scripts = b.U32(0);
    b.U32(0); // no control bindings
    b.U32(0);
    p.SetScript(0, mcp, 0);

    b.SetPointer(menuName, Text(b, spec.menuName));

    if (!spec.steps.empty()) {
        std::vector<u32> movieAt, packAt;
        const u32 first = b.Size();
        for (const Step& s : spec.steps) {
            b.U8(s.type);
            b.U8(0);
            b.U8(0);
            b.U8(0);
            movieAt.push_back(b.U32(0));
            packAt.push_back(b.U32(0));
        }
        b.SetPointer(steps, first);
        for (size_t i = 0; i < spec.steps.size(); i++) {
            const Step& s = spec.steps[i];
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

    if (!spec.scripts.empty()) {
        std::vector<u32> records;
        for (u32 w : spec.scripts)
            records.push_back(b.U32(w));
        b.SetPointer(scripts, b.Size());
        for (u32 r : records)
            b.Pointer(r);
    }

    if (spec.demo) {
        const u32 list = b.U32(u32(spec.demoList.size()));
        for (u32 w : spec.demoList)
            b.U32(w);
        const u32 rec = b.Size();
        b.U8(spec.demoRandom);
        b.U8(0);
        b.U8(0);
        b.U8(0);
        b.U32(spec.demoTime);
        b.Pointer(list);
        b.SetPointer(demo, rec);
    }

    if (spec.textures) {
        p.numTextures = spec.textures;
        p.textureDataOffset = b.Align(32);
        b.Zeros(32 * spec.textures);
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
