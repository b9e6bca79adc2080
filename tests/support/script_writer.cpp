// script_writer.cpp -- script records in one game-heap block.
#include "script_writer.h"

#include <cstring>
#include <stdexcept>

#include "game_main.h"
#include "pack_writer.h"
#include "test_arena.h"

ScriptBlock::ScriptBlock(u32 bytes) : size_(bytes)
{
    TestEnv::EnsureGameHeap();
    base_ = static_cast<u8*>(Allocate(bytes, 0, "test scripts"));
    // Zeroed so that the gaps Place leaves between records, and the fields a test never sets, read
    // as 0.
    std::memset(base_, 0, bytes);
}

ScriptBlock::~ScriptBlock() { Deallocate(base_); }

// Copies `bytes` bytes to the next multiple of four and answers where they lie; with 5 bytes used,
// the next record starts at 8. A record that doesn't fit throws before anything is copied.
void* ScriptBlock::Place(const void* src, u32 bytes)
{
    used_ = (used_ + 3) & ~3u;
    if (bytes > size_ - used_)
        throw std::length_error("ScriptBlock: full");
    u8* p = base_ + used_;
    std::memcpy(p, src, bytes);
    used_ += bytes;
    return p;
}

u32 ScriptBlock::Words(std::initializer_list<u32> words) { return Words(std::vector<u32>(words)); }

u32 ScriptBlock::Words(const std::vector<u32>& words)
{
    return words.empty() ? 0 : H(Place(words.data(), u32(words.size() * 4)));
}

u32 ScriptBlock::WordsAndText(std::initializer_list<u32> lead, const char* text)
{
    // The text goes in after the lead words, its length counted with the terminator and rounded up
    // to words: "abc" takes one word, "abcd" two, the second ending in three zero bytes.
    std::vector<u32> w(lead);
    const size_t len = std::strlen(text) + 1;
    const size_t at = w.size();
    w.resize(at + (len + 3) / 4, 0);
    std::memcpy(&w[at], text, len);
    return Words(w);
}

u32 ScriptBlock::Actions(const std::vector<TriggerAction>& actions)
{
    return actions.empty() ? 0 : H(Place(actions.data(), u32(actions.size() * sizeof(TriggerAction))));
}

u32 ScriptBlock::Conditions(const std::vector<Trigger>& conditions)
{
    return conditions.empty() ? 0 : H(Place(conditions.data(), u32(conditions.size() * sizeof(Trigger))));
}

const DataPack* ScriptBlock::Pack()
{
    // dataSize is a snapshot: records laid after this call lie outside the pack's data until Pack
    // is called again, which updates the same pack_ object.
    pack_.base = H32<u8>::From(base_);
    pack_.dataSize = used_;
    return &pack_;
}

namespace ScriptWriter {

u32 Lay(PackWriter::Blob& b, const Block& block)
{
    if (block.words.empty())
        return 0;
    const u32 at = b.Align(4);
    // Bits exist only for the first 64 words, and shifting a u64 by 64 or more is undefined, so
    // later words are written as plain numbers. With `offsets` 2, only word 1 becomes a pointer.
    for (size_t i = 0; i < block.words.size(); i++)
        (i < 64 && (block.offsets >> i & 1)) ? b.Pointer(block.words[i]) : b.U32(block.words[i]);
    return at;
}

namespace {
u32 LayActions(PackWriter::Blob& b, const std::vector<Action>& actions)
{
    // The data blocks are laid before the records, so each record can name its block's offset and
    // the records themselves stay contiguous.
    std::vector<u32> data;
    for (const Action& a : actions)
        data.push_back(Lay(b, a.data));
    const u32 at = b.Align(4);
    for (size_t i = 0; i < actions.size(); i++) {
        const Action& a = actions[i];
        b.U32(a.type);
        // An action without data gets a plain 0, not a pointer to offset 0.
        data[i] ? b.Pointer(data[i]) : b.U32(0);
        b.U32(u32(a.data.words.size()));
        b.U32(u32(a.delay));
        b.U32(a.count);
        b.U32(0);
    }
    return actions.empty() ? 0 : at;
}
} // namespace

std::array<u32, 11> LayScript(PackWriter::Blob& b, const Script& s, u32* offsets)
{
    const u32 param = Lay(b, s.param);
    std::vector<u32> condParams;
    for (const Condition& c : s.conditions)
        condParams.push_back(Lay(b, c.param));
    const u32 conds = b.Align(4);
    for (size_t i = 0; i < s.conditions.size(); i++) {
        b.U32(s.conditions[i].type);
        condParams[i] ? b.Pointer(condParams[i]) : b.U32(0);
        // Fills the record up to the size of a Trigger, so the next condition starts where an
        // array of Trigger expects it.
        b.Zeros(sizeof(Trigger) - 8);
    }
    const u32 actions = LayActions(b, s.actions);
    const u32 elseActions = LayActions(b, s.elseActions);
    *offsets = (param ? 1u << 1 : 0) | (s.conditions.empty() ? 0 : 1u << 3) | (actions ? 1u << 5 : 0) |
               (elseActions ? 1u << 6 : 0);
    // The bits set in *offsets are the positions in this list: 1 param, 3 conditions, 5 actions, 6
    // else actions. A script with a param and actions but nothing else gives 0x22. Changing the
    // order here means changing those bits too.
    return {s.type,
            param,
            u32(s.param.words.size()),
            s.conditions.empty() ? 0 : conds,
            u32(s.conditions.size()),
            actions,
            elseActions,
            u32(s.actions.size()),
            u32(s.elseActions.size()),
            0,
            s.mode};
}

void Add(PackWriter::Pack& p, const Script& s)
{
    u32 offsets;
    const std::array<u32, 11> words = LayScript(p.data, s, &offsets);
    p.AddTrigger(words, offsets);
}

} // namespace ScriptWriter
