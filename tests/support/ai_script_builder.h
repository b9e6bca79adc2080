// ai_script_builder.h -- computer drivers' scripts laid as a pack holds them:
// a head and a tree of states (grouping nodes, conditions and target limits),
// in memory with every laid node and state reachable so a test can spoil one,
// or written into a pack's blob.
#pragma once

#include <vector>

#include "ai.h"
#include "car_info_builder.h"
#include "pack_writer.h"

namespace TestEnv {

/** A node of a tree: a state (unless `group`) and its children. */
struct AINodeSpec {
    bool group = false; // a node without a state
    AIStateInfo info{};
    bool stats = false; // lay `statsRecord` and name it (subtype 1)
    AILocalStats statsRecord{};
    bool limits = false; // lay `limitsRecord` and name it (subtype 3)
    AITargetLimits limitsRecord{};
    std::vector<AINodeSpec> children;
};

/** A state of `type` choosing by `sortMode`; a window from minDist to maxDist when maxDist is set. */
AINodeSpec AIState(u8 type, f32 maxDist = 0.0f, std::vector<AINodeSpec> children = {}, u8 sortMode = 0);
/** A grouping node. */
AINodeSpec AIGroup(std::vector<AINodeSpec> children);

struct AIScriptBuilder {
    /** The script with `root` as its tree; the head as given (speed 20, scales 1 when left 0). */
    explicit AIScriptBuilder(const AINodeSpec& root, AICarScript head = {});
    RecordBlock block;
    AICarScript* script = nullptr;
    std::vector<AIStateNode*> nodes;  // pre-order, the root's first
    std::vector<AIStateInfo*> states; // pre-order: state i takes slot i
    u32 Handle() const { return RecordBlock::Handle(script); }
};

/**
 * Writes the script with `root` as its tree into `d`, laid as a pack holds it:
 * each state's record (and its conditions or limits) ahead of the node array
 * that names it. The head goes as given. Answers where the head starts.
 */
u32 WriteAIScript(PackWriter::Blob& d, const AINodeSpec& root, const AICarScript& head);

/** A chain of `depth` states, each under the one before, every one of `type` without a window. */
AINodeSpec AIChain(u32 depth, u8 type);

} // namespace TestEnv
