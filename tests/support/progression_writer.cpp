// progression_writer.cpp -- progression scripts and the master control record
// laid out as the game reads them in place: children first, then the arrays
// and records that point at them.
#include "progression_writer.h"

#include <cstring>

#include "data_pack.h"

namespace ProgWriter {
namespace {

using PackWriter::Blob;

// A pointer word when `target` names something, else a null word.
void PtrOrNull(Blob& b, long target)
{
    if (target < 0)
        b.U32(0);
    else
        b.Pointer(u32(target));
}

long Text(Blob& b, const std::string& s)
{
    const u32 at = b.Bytes(s.c_str(), s.size() + 1);
    b.Align(4);
    return at;
}

long PackRef(Blob& b, const std::string& name, s32 id, bool nameless)
{
    const long nameAt = nameless ? -1 : Text(b, name);
    const u32 at = b.Align(4);
    PtrOrNull(b, nameAt);
    b.U32(u32(id));
    return at;
}

long Steps(Blob& b, const std::vector<Step>& steps)
{
    if (steps.empty())
        return -1;
    std::vector<long> data;
    for (const Step& s : steps) {
        if (s.type == 0)
            data.push_back(Text(b, s.text));
        else if (s.type == 1)
            data.push_back(PackRef(b, s.pack, s.id, false));
        else
            data.push_back(-1);
    }
    const u32 at = b.Align(4);
    for (size_t i = 0; i < steps.size(); i++) {
        b.U8(steps[i].type);
        b.U8(0);
        b.U16(0);
        PtrOrNull(b, data[i]);
    }
    return at;
}

long Sequences(Blob& b, const std::vector<Sequence>& seqs)
{
    if (seqs.empty())
        return -1;
    std::vector<long> steps;
    for (const Sequence& s : seqs)
        steps.push_back(Steps(b, s.steps));
    const u32 at = b.Align(4);
    for (size_t i = 0; i < seqs.size(); i++) {
        b.U32(u32(seqs[i].steps.size()));
        PtrOrNull(b, steps[i]);
        b.U16(seqs[i].advance);
        b.U16(0);
    }
    return at;
}

long ScriptRecord(Blob& b, const Script& script)
{
    struct Kids {
        long steps, pack, world, win, lose;
    };
    std::vector<Kids> kids;
    for (const Level& l : script.levels) {
        Kids k;
        k.steps = Steps(b, l.steps);
        k.pack = l.loadingPack.empty() && !l.loadingNameless ? -1
                                                              : PackRef(b, l.loadingPack, l.loadingId, l.loadingNameless);
        k.world = Text(b, l.world);
        k.win = Sequences(b, l.win);
        k.lose = Sequences(b, l.lose);
        kids.push_back(k);
    }
    const u32 levels = b.Align(4);
    for (size_t i = 0; i < script.levels.size(); i++) {
        const Level& l = script.levels[i];
        b.U32(u32(l.steps.size()));
        PtrOrNull(b, kids[i].steps);
        PtrOrNull(b, kids[i].pack);
        PtrOrNull(b, kids[i].world);
        b.U32(u32(l.win.size()));
        PtrOrNull(b, kids[i].win);
        b.U32(u32(l.lose.size()));
        PtrOrNull(b, kids[i].lose);
    }
    const u32 at = b.Align(4);
    b.U32(u32(script.levels.size()));
    PtrOrNull(b, script.levels.empty() ? -1 : long(levels));
    return at;
}

} // namespace

Step Movie(const std::string& list) { return Step{0, list, "", 0}; }
Step Screen(const std::string& pack, s32 id) { return Step{1, "", pack, id}; }

void WriteMcp(PackWriter::Pack& pack, const std::vector<Script>& scripts, const Script* demo)
{
    Blob& b = pack.data;
    pack.BeginScripts(1);
    std::vector<long> records;
    for (const Script& s : scripts)
        records.push_back(ScriptRecord(b, s));
    long table = -1;
    if (!records.empty()) {
        table = b.Align(4);
        for (long r : records)
            b.Pointer(u32(r));
    }
    long demoAt = -1;
    if (demo) {
        const long list = ScriptRecord(b, *demo);
        demoAt = b.Align(4);
        b.U32(0); // demos in order
        b.U32(0); // how long one plays
        b.Pointer(u32(list));
    }
    const u32 mcp = b.Align(4);
    b.U8(0); // skipWorldPacks
    b.U8(0); // gameType
    b.U16(0);
    for (int i = 0; i < 8; i++) // menu name .. envmapY, the reserved words
        b.U32(0);
    PtrOrNull(b, demoAt);
    b.U32(0); // menuFile
    b.U32(0); // numSteps
    b.U32(0);
    b.U32(u32(scripts.size()));
    PtrOrNull(b, table);
    b.U32(0); // numBindings
    b.U32(0);
    pack.SetScript(0, mcp, 0);
}

} // namespace ProgWriter
