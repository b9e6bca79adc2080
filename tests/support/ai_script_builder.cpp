// ai_script_builder.cpp -- computer drivers' scripts for tests.
#include "ai_script_builder.h"

#include "record_fields.h"

namespace TestEnv {

namespace {

u32 H(const void* p) { return RecordBlock::Handle(p); }

// Lays the node's children after the node itself has been given its place.
void Lay(AIScriptBuilder& b, AIStateNode* node, const AINodeSpec& spec)
{
    // Pushing before the recursion keeps b.nodes in pre-order. A group adds a node but no state,
    // so indexes in nodes and states differ after the first group.
    b.nodes.push_back(node);
    if (!spec.group) {
        AIStateInfo* info = b.block.New<AIStateInfo>();
        *info = spec.info;
        if (spec.stats) {
            AILocalStats* s = b.block.New<AILocalStats>();
            *s = spec.statsRecord;
            // The laid copy's subtype is replaced to match the record beside it. When both flags
            // are set, stats wins and the limits are not laid.
            info->subtype = AI_SUBTYPE_STATS;
            info->stats = H(s);
        } else if (spec.limits) {
            AITargetLimits* l = b.block.New<AITargetLimits>();
            *l = spec.limitsRecord;
            info->subtype = AI_SUBTYPE_LIMITS;
            info->stats = H(l);
        }
        node->info.v = H(info);
        b.states.push_back(info);
    }
    node->numChildren = u32(spec.children.size());
    if (spec.children.empty())
        return;
    // A node holds one handle and a count, so siblings must be contiguous. The whole run is taken
    // before descending, which keeps grandchildren from landing between them.
    AIStateNode* kids = b.block.New<AIStateNode>(u32(spec.children.size()));
    node->children.v = H(kids);
    for (size_t i = 0; i < spec.children.size(); i++)
        Lay(b, &kids[i], spec.children[i]);
}

// Lays the node `spec` into the node record at `at` of `d`: its state, then its children's records.
void Write(PackWriter::Blob& d, u32 at, const AINodeSpec& spec)
{
    if (!spec.group) {
        AIStateInfo info = spec.info;
        // Zero can mean none here because the script head is already in the blob, so no conditions
        // record starts at offset 0.
        u32 conditions = 0;
        if (spec.stats) {
            info.subtype = AI_SUBTYPE_STATS;
            conditions = d.Record(spec.statsRecord);
        } else if (spec.limits) {
            info.subtype = AI_SUBTYPE_LIMITS;
            conditions = d.Record(spec.limitsRecord);
        }
        const u32 infoAt = d.Record(info);
        if (conditions)
            d.Link(infoAt, &AIStateInfo::stats, conditions);
        d.Link(at, &AIStateNode::info, infoAt);
    }
    d.Set(at, &AIStateNode::numChildren, u32(spec.children.size()));
    if (spec.children.empty())
        return;
    // Blank nodes are appended first to keep the siblings together. Each recursive call then fills
    // child i in place at first + i * sizeof(AIStateNode), addressed by offset because the blob
    // keeps growing.
    const u32 first = d.Records(std::vector<AIStateNode>(spec.children.size()));
    d.Link(at, &AIStateNode::children, first);
    for (size_t i = 0; i < spec.children.size(); i++)
        Write(d, first + u32(i * sizeof(AIStateNode)), spec.children[i]);
}

} // namespace

u32 WriteAIScript(PackWriter::Blob& d, const AINodeSpec& root, const AICarScript& head)
{
    AICarScript laid = head;
    laid.root = AIStateNode{};
    const u32 at = d.Record(laid);
    Write(d, at + u32(offsetof(AICarScript, root)), root);
    return at;
}

AINodeSpec AIState(u8 type, f32 maxDist, std::vector<AINodeSpec> children, u8 sortMode)
{
    AINodeSpec s;
    s.info.type = type;
    s.info.maxDist = maxDist;
    s.info.sortMode = sortMode;
    s.info.duration[0] = 100000;
    s.info.cooldown[0] = 1000;
    s.info.approachFar = 1.0f;
    s.info.heartbeat[0] = 500;
    s.children = std::move(children);
    return s;
}

AINodeSpec AIGroup(std::vector<AINodeSpec> children)
{
    AINodeSpec s;
    s.group = true;
    s.children = std::move(children);
    return s;
}

AINodeSpec AIChain(u32 depth, u8 type)
{
    // Built from the deepest state outwards, each pass wrapping a copy of the tree so far. Depth 3
    // makes a leaf and wraps it twice; depth 0 gives one state, the same as depth 1.
    AINodeSpec s = AIState(type);
    for (u32 i = 1; i < depth; i++)
        s = AIState(type, 0.0f, {s});
    return s;
}

AIScriptBuilder::AIScriptBuilder(const AINodeSpec& root, AICarScript head) : block(64 * 1024, true)
{
    script = block.New<AICarScript>();
    *script = head;
    // Zero counts as unset in these four fields, so a test that wants a real 0 has to write it
    // through script after construction.
    if (script->speed == 0.0f)
        script->speed = 20.0f;
    if (script->healthScale == 0.0f)
        script->healthScale = 1.0f;
    if (script->gripScale == 0.0f)
        script->gripScale = 1.0f;
    if (script->reloadScale[0] == 0.0f)
        script->reloadScale[0] = 1.0f;
    // Lay skips info for a group and children for a leaf, so handles left in the given head's root
    // would otherwise survive.
    script->root = AIStateNode{};
    Lay(*this, &script->root, root);
}

} // namespace TestEnv
