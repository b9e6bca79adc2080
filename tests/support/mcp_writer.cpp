// mcp_writer.cpp -- the master control record and interface packs for tests.
#include "mcp_writer.h"
#include "script_builder.h"

#include "game_settings.h"
#include "progression.h"

namespace McpWriter {

// Writes the record first with its counts and plain values, then appends what it refers to and
// links each piece back by offset. Offsets stay valid while the blob grows, so no address into it
// is kept. Empty lists and a missing demo leave their links unset.
PackWriter::Archive Archive(const Setup& setup, u32 type, u32 packId)
{
    PackWriter::Archive a(PackWriter::Layout::PC);
    PackWriter::Pack& p = a.AddPack(type, packId);
    PackWriter::Blob& b = p.data;
    p.BeginScripts(1);

    MCP mcp{};
    mcp.skipWorldPacks = setup.skipWorldPacks;
    mcp.gameType = setup.gameType;
    mcp.menuFile = setup.menuFile;
    mcp.numSteps = u32(setup.steps.size());
    mcp.numScripts = u32(setup.scripts.size());
    const u32 at = b.Record(mcp);
    p.SetScript(0, at, 0);
    b.Link(at, &MCP::menuName, b.Text(setup.menuName));

    if (!setup.steps.empty()) {
        // The steps must lie back to back, since the record links only the first and step i is
        // found at first + i * sizeof(MCPStep). Their strings and pack references therefore wait
        // for the second loop; writing them here would split the array.
        const u32 first = b.Size();
        for (const Step& s : setup.steps) {
            MCPStep step{};
            step.type = s.type;
            b.Record(step);
        }
        b.Link(at, &MCP::steps, first);
        for (size_t i = 0; i < setup.steps.size(); i++) {
            const Step& s = setup.steps[i];
            const u32 stepAt = first + u32(i * sizeof(MCPStep));
            if (!s.movie.empty())
                b.Link(stepAt, &MCPStep::movie, b.Text(s.movie));
            if (!s.pack.empty()) {
                const u32 name = b.Text(s.pack);
                const u32 ref = b.Record(ProgPack{0, s32(s.id)});
                b.Link(ref, &ProgPack::name, name);
                b.Link(stepAt, &MCPStep::pack, ref);
            }
        }
    }

    if (!setup.scripts.empty()) {
        // Two levels: first each value in a word of its own, then a table of pointers to those
        // words. Values 5 and 9 give two words followed by two pointers, and the record links the
        // table.
        std::vector<u32> records;
        for (u32 w : setup.scripts)
            records.push_back(b.U32(w));
        const u32 table = b.Size();
        for (u32 r : records)
            b.Pointer(r);
        b.Link(at, &MCP::scripts, table);
    }

    if (setup.demo) {
        // The count goes directly before the entries, so a list of 3 and 8 is stored as 2, 3, 8;
        // an empty list is still written, as a lone 0.
        const u32 list = b.U32(u32(setup.demoList.size()));
        for (u32 w : setup.demoList)
            b.U32(w);
        MCPDemo demo{};
        demo.bRandom = setup.demoRandom;
        demo.time = setup.demoTime;
        const u32 rec = b.Record(demo);
        b.Link(rec, &MCPDemo::script, list);
        b.Link(at, &MCP::demo, rec);
    }

    for (u32 t = 0; t < setup.textures; t++)
        p.AddTexture(0, 4, 4, 1, std::vector<u8>(32));
    return a;
}

PackWriter::Archive InterfaceArchive(u32 id, u32 endAfterMs)
{
    ScriptBuilder::Screen s;
    s.id = u16(id);
    s.objects.resize(1);
    if (endAfterMs)
        s.events = {ScriptBuilder::EndAfter(endAfterMs)};
    return ScriptBuilder::InterfaceArchive({{id, s}}, id);
}

} // namespace McpWriter
