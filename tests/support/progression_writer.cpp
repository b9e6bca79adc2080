// progression_writer.cpp -- progression scripts and the master control record
// laid out as the game reads them in place: children first, then the arrays
// and records that point at them.
#include "progression_writer.h"

#include "data_pack.h"
#include "game_settings.h"
#include "progression.h"

namespace ProgWriter {
namespace {

using PackWriter::Blob;

// Links field `m` of the record at `at` when `target` names something; a
// field left alone stays a null handle.
template <class T, class M> void LinkIf(Blob& b, u32 at, M T::* m, long target)
{
    // Zero is a valid offset, so "nothing" is marked by a negative target, the -1 the writers
    // below return.
    if (target >= 0)
        b.Link(at, m, u32(target));
}

long PackRef(Blob& b, const std::string& name, s32 id, bool nameless)
{
    // A nameless pack keeps a null name handle, which is different from a handle to an empty
    // string.
    const long nameAt = nameless ? -1 : long(b.Text(name));
    const u32 at = b.Record(ProgPack{0, id});
    LinkIf(b, at, &ProgPack::name, nameAt);
    return at;
}

long Steps(Blob& b, const std::vector<Step>& steps)
{
    // An empty list writes nothing; the caller's count of 0 then goes with a null handle.
    if (steps.empty())
        return -1;
    // Everything the steps point at is written before the step array. Writing it in between would
    // break up the array, whose elements are found by at + i * sizeof(ProgStep).
    std::vector<long> data;
    for (const Step& s : steps) {
        if (s.type == PROG_STEP_MOVIE)
            data.push_back(b.Text(s.text));
        else if (s.type == PROG_STEP_INTERFACE)
            data.push_back(PackRef(b, s.pack, s.id, false));
        else
            data.push_back(-1);
    }
    std::vector<ProgStep> records(steps.size());
    for (size_t i = 0; i < steps.size(); i++)
        records[i].type = steps[i].type;
    const u32 at = b.Records(records);
    // data[i] belongs to step i, which is why the first loop pushes an entry even for steps
    // without data.
    for (size_t i = 0; i < steps.size(); i++)
        LinkIf(b, at + u32(i * sizeof(ProgStep)), &ProgStep::data, data[i]);
    return at;
}

long Sequences(Blob& b, const std::vector<Sequence>& seqs)
{
    if (seqs.empty())
        return -1;
    std::vector<long> steps;
    // Each call may append several records, so all of them finish before the sequence array
    // starts. A sequence without steps yields -1 here and a count of 0 below.
    for (const Sequence& s : seqs)
        steps.push_back(Steps(b, s.steps));
    std::vector<ProgSequence> records(seqs.size());
    for (size_t i = 0; i < seqs.size(); i++) {
        records[i].count = u32(seqs[i].steps.size());
        records[i].advance = seqs[i].advance;
    }
    const u32 at = b.Records(records);
    for (size_t i = 0; i < seqs.size(); i++)
        LinkIf(b, at + u32(i * sizeof(ProgSequence)), &ProgSequence::steps, steps[i]);
    return at;
}

long ScriptRecord(Blob& b, const Script& script)
{
    struct Kids {
        long steps, pack, world, win, lose;
    };
    // Holds each level's child offsets until the level array exists and can be linked; entry i
    // belongs to level i.
    std::vector<Kids> kids;
    for (const Level& l : script.levels) {
        Kids k;
        k.steps = Steps(b, l.steps);
        // Three cases: an empty name without the nameless flag gives no pack record, the flag
        // gives a record with a null name, and otherwise the record has its name.
        k.pack = l.loadingPack.empty() && !l.loadingNameless ? -1
                                                              : PackRef(b, l.loadingPack, l.loadingId, l.loadingNameless);
        // Unlike the other children, the world name is written even when empty, so its handle is
        // always linked.
        k.world = b.Text(l.world);
        k.win = Sequences(b, l.win);
        k.lose = Sequences(b, l.lose);
        kids.push_back(k);
    }
    // Counts go into the records before they are written; handles can be linked only afterwards,
    // when each record has an offset.
    std::vector<ProgLevel> records(script.levels.size());
    for (size_t i = 0; i < script.levels.size(); i++) {
        const Level& l = script.levels[i];
        records[i].count = u32(l.steps.size());
        records[i].win.count = u32(l.win.size());
        records[i].lose.count = u32(l.lose.size());
    }
    const u32 levels = b.Records(records);
    for (size_t i = 0; i < script.levels.size(); i++) {
        const u32 at = levels + u32(i * sizeof(ProgLevel));
        LinkIf(b, at, &ProgLevel::steps, kids[i].steps);
        LinkIf(b, at, &ProgLevel::pack, kids[i].pack);
        LinkIf(b, at, &ProgLevel::world, kids[i].world);
        // The handle lies inside the nested list, which LinkIf's single member pointer cannot
        // reach, so the test for -1 is repeated here.
        if (kids[i].win >= 0)
            b.Link(at, &ProgLevel::win, &ProgSeqList::seqs, u32(kids[i].win));
        if (kids[i].lose >= 0)
            b.Link(at, &ProgLevel::lose, &ProgSeqList::seqs, u32(kids[i].lose));
    }
    ProgScript rec{};
    rec.count = s32(script.levels.size());
    const u32 at = b.Record(rec);
    // Without levels the offset from Records is ignored and the handle stays null.
    LinkIf(b, at, &ProgScript::levels, script.levels.empty() ? -1 : long(levels));
    return at;
}

} // namespace

// The leading number is the type that Steps tests: a movie uses the text, a screen the pack and
// id.
Step Movie(const std::string& list) { return Step{0, list, "", 0}; }
Step Screen(const std::string& pack, s32 id) { return Step{1, "", pack, id}; }

void WriteMcp(PackWriter::Pack& pack, const std::vector<Script>& scripts, const Script* demo)
{
    Blob& b = pack.data;
    pack.BeginScripts(1);
    std::vector<long> records;
    // All scripts are complete before the pointer table begins, so the table stays one unbroken
    // run in the order of the input.
    for (const Script& s : scripts)
        records.push_back(ScriptRecord(b, s));
    // With no scripts there is no table: numScripts is 0 and its handle null.
    long table = -1;
    if (!records.empty()) {
        table = b.Align(4);
        for (long r : records)
            b.Pointer(u32(r));
    }
    long demoAt = -1;
    if (demo) {
        const long list = ScriptRecord(b, *demo);
        demoAt = b.Record(MCPDemo{}); // demos in order; how long one plays: 0
        b.Link(u32(demoAt), &MCPDemo::script, u32(list));
    }
    MCP mcp{};
    mcp.numScripts = u32(scripts.size());
    // The control record comes last because it points at the demo and the table; SetScript then
    // enters it as the pack's only script.
    const u32 at = b.Record(mcp);
    LinkIf(b, at, &MCP::demo, demoAt);
    LinkIf(b, at, &MCP::scripts, table);
    pack.SetScript(0, at, 0);
}

} // namespace ProgWriter
