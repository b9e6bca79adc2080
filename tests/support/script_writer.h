// script_writer.h -- lays trigger, condition and action records and their
// words into one block of the game heap, so every handle between them is an
// arena handle as in a loaded pack and the used part of the block can stand
// for the pack's data.
#pragma once

#include <array>
#include <initializer_list>
#include <vector>

#include "data_pack.h"
#include "trigger.h"

class ScriptBlock {
public:
    explicit ScriptBlock(u32 bytes = 65536);
    ~ScriptBlock();
    ScriptBlock(const ScriptBlock&) = delete;
    ScriptBlock& operator=(const ScriptBlock&) = delete;

    /** The words laid one after another; answers the handle of the first (0 for none). */
    u32 Words(std::initializer_list<u32> words);
    u32 Words(const std::vector<u32>& words);
    /** `lead` words, then `text` inline, zero-terminated and padded to whole words. */
    u32 WordsAndText(std::initializer_list<u32> lead, const char* text);
    /** The action records; answers the handle of the first (0 for none). */
    u32 Actions(const std::vector<TriggerAction>& actions);
    /** Condition records (only type and param count); answers the handle of the first (0 for none). */
    u32 Conditions(const std::vector<Trigger>& conditions);
    Trigger* Add(const Trigger& t) { return Record(t); }
    /** Any record, copied in at the next word. */
    template <class T> T* Record(const T& r) { return static_cast<T*>(Place(&r, sizeof r)); }
    /** A pack whose data is the part of the block used so far (for Trigger_AddTrigger). */
    const DataPack* Pack();

    static u32 H(const void* p) { return Port_PtrToHandle(p); }
    template <class T> static T* P(u32 h) { return Port_Resolve<T>(h); }

private:
    void* Place(const void* src, u32 bytes);
    u8* base_;
    u32 size_, used_ = 0;
    DataPack pack_{};
};

/** An action record: type, data handle, delay and count (paramWords 0). */
inline TriggerAction ScriptAction(u32 type, u32 data, s32 delay = 0, u32 count = 0xFFFFFFFFu)
{
    return TriggerAction{type, data, 0, delay, count, 0};
}

namespace PackWriter {
class Blob;
class Pack;
}

/** Scripts laid into pack data as the game's records, every handle a listed pointer. */
namespace ScriptWriter {

/** Words of a block; bit i of `offsets` marks word i as an offset in the same blob. */
struct Block {
    std::vector<u32> words;
    u64 offsets = 0;
};
struct Action {
    u32 type;
    Block data;
    s32 delay = 0;
    u32 count = 0xFFFFFFFFu;
};
struct Condition {
    u32 type;
    Block param;
};
struct Script {
    u32 type;
    Block param;
    std::vector<Condition> conditions;
    std::vector<Action> actions;
    std::vector<Action> elseActions;
    u8 mode = TRIGGER_COND_ALL;
};

/** Lays a block's words; its offset (0 for none). */
u32 Lay(PackWriter::Blob& b, const Block& block);
/** Lays everything the trigger names; answers its eleven words, the offset ones marked in *offsets. */
std::array<u32, 11> LayScript(PackWriter::Blob& b, const Script& s, u32* offsets);
/** The script's blocks in the pack's data and its trigger in the pack's trigger table. */
void Add(PackWriter::Pack& p, const Script& s);

} // namespace ScriptWriter
