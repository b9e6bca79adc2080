// ai_script_seeds.cpp -- computer-driver script seeds, written field by field
// so the blob is laid as a pack holds it.
#include "ai_script_seeds.h"

#include <cstring>

#include "pack_writer.h"
#include "testland.h"

using namespace PackWriter;

namespace AIScriptSeeds {

namespace {

// A node of a seed tree: a state of `type` (-1: a grouping node).
struct Node {
    s32 type = -1;
    f32 maxDist = 0.0f;
    std::vector<Node> kids;
    // Info writes this byte as it is, but adds a conditions record just for 1 and 3.
    u8 subtype = 0;
    u8 sortMode = 0;
};

Node State(s32 type, f32 maxDist = 0.0f, std::vector<Node> kids = {}, u8 sortMode = 0)
{
    return Node{type, maxDist, std::move(kids), 0, sortMode};
}
Node Group(std::vector<Node> kids) { return Node{-1, 0.0f, std::move(kids)}; }

u32 Conditions(Blob& d, u8 subtype)
{
    // Subtype 1 takes 16 bytes: six bytes, a u16 at 6, a u32 at 8 and a float at 12. The other
    // layout takes 20: four words, then four bytes.
    const u32 at = d.Align(4);
    if (subtype == 1) {
        for (u8 b : {u8(1), u8(2), u8(1), u8(0), u8(0), u8(0)})
            d.U8(b);
        d.U16(2);
        d.U32(90);
        d.F32(5.0f);
    } else {
        for (u32 v : {5u, 0u, 2u, 0u})
            d.U32(v);
        for (u8 b : {u8(1), u8(1), u8(0), u8(0)})
            d.U8(b);
    }
    return at;
}

u32 Info(Blob& d, const Node& n)
{
    // The conditions go first, since the state record is appended in one run and needs their
    // offset for its pointer word.
    const u32 stats = n.subtype == 1 || n.subtype == 3 ? Conditions(d, n.subtype) : 0;
    const u32 at = d.Align(4);
    for (u8 b : {u8(n.type), n.subtype, n.sortMode, u8(0), u8(0), u8(1), u8(0)})
        d.U8(b);
    // The seven bytes above and these 13 make 20, so maxDist lands at 24. The pointer to the
    // conditions lands at 88 and the record ends at 96 bytes.
    d.Zeros(13);
    for (f32 v : {0.0f, n.maxDist, 0.0f, 0.0f, 5.0f, 30.0f})
        d.F32(v);
    d.Zeros(8);
    for (u32 v : {500u, 2000u, 500u, 300u, 100u, 1000u, 500u})
        d.U32(v);
    d.Zeros(8);
    if (stats)
        d.Pointer(stats);
    else
        d.U32(0);
    d.U32(0);
    return at;
}

// The children's records, then their node array; where the array starts (0: none).
u32 Nodes(Blob& d, const std::vector<Node>& kids)
{
    if (kids.empty())
        return 0;
    std::vector<u32> infos, arrays;
    // Each child's state and whole subtree are written before this level's array, so the 12-byte
    // nodes stay contiguous and the offsets they need are known. A 0 in either list becomes a
    // plain null word, not a listed pointer.
    for (const Node& k : kids) {
        infos.push_back(k.type >= 0 ? Info(d, k) : 0);
        arrays.push_back(Nodes(d, k.kids));
    }
    const u32 at = d.Align(4);
    for (size_t i = 0; i < kids.size(); i++) {
        infos[i] ? d.Pointer(infos[i]) : d.U32(0);
        d.U32(u32(kids[i].kids.size()));
        arrays[i] ? d.Pointer(arrays[i]) : d.U32(0);
    }
    return at;
}

// The script head and its root; where the script starts.
u32 Script(Blob& d, const Node& root)
{
    const u32 info = root.type >= 0 ? Info(d, root) : 0;
    const u32 kids = Nodes(d, root.kids);
    const u32 at = d.Align(4);
    for (f32 v : {1.0f, 1.0f})
        d.F32(v);
    d.Zeros(4);
    d.F32(20.0f);
    d.Zeros(4);
    for (f32 v : {1.0f, 0.5f, 1.0f})
        d.F32(v);
    d.Zeros(6);
    d.U8(1);
    d.U8(0);
    // The head fields above fill 40 bytes, so the root node's state, child count and children sit
    // at 40, 44 and 48. Seed patches the last two by these numbers; a change to the head must be
    // matched there.
    info ? d.Pointer(info) : d.U32(0);
    d.U32(u32(root.kids.size()));
    kids ? d.Pointer(kids) : d.U32(0);
    return at;
}

std::vector<u8> Seed(const Node& root, u8 versus, u8 delay, bool cycle = false)
{
    Pack p;
    Blob& d = p.data;
    // The word written first occupies the start of the blob, so no later record can have offset 0,
    // the value Info, Nodes and Script use for none.
    const u32 car = Testland::WriteBoxCar(p, d.U32(0));
    const u32 script = Script(d, root);
    if (cycle) {
        // The root's first child lists the root as its child.
        const u32 firstKid = d.Size();
        // The script ends 52 bytes after an aligned start, so this node is aligned without
        // padding. It is a group with one child, the root.
        d.U32(0);
        d.U32(1);
        d.Pointer(script + 40);
        d.SetU32(script + 44, 1);
        d.SetPointer(script + 48, firstKid);
    }
    // A seed is a 12-byte header (car offset, script offset, versus, delay, two zeros), the
    // pointer count, the pointer slots, then the blob. With 3 pointers the blob starts at 12 + 4 +
    // 12 = 28.
    std::vector<u8> seed(12, 0);
    memcpy(seed.data(), &car, 4);
    memcpy(seed.data() + 4, &script, 4);
    seed[8] = versus;
    seed[9] = delay;
    std::vector<u8> rest(4);
    const u32 n = u32(d.Pointers().size());
    memcpy(rest.data(), &n, 4);
    for (u32 ptr : d.Pointers())
        rest.insert(rest.end(), reinterpret_cast<const u8*>(&ptr), reinterpret_cast<const u8*>(&ptr) + 4);
    rest.insert(rest.end(), d.Host().begin(), d.Host().end());
    seed.insert(seed.end(), rest.begin(), rest.end());
    return seed;
}

Node Chain(u32 depth, bool groups)
{
    // Starts with the deepest node and wraps it depth - 1 times, so depth counts the root.
    Node n = groups ? Group({}) : State(3);
    for (u32 i = 1; i < depth; i++)
        n = groups ? Group({n}) : State(3, 0.0f, {n});
    return n;
}

} // namespace

std::vector<std::pair<std::string, std::vector<u8>>> All()
{
    Node conditions = Group({State(1, 100.0f), State(3, 100.0f), State(9)});
    // State always gives subtype 0, so the two kinds of conditions are chosen afterwards; the
    // third child stays without.
    conditions.kids[0].subtype = 1;
    conditions.kids[1].subtype = 3;
    // The 33 states get maxDist 0, 10, up to 320, and sit under a group that has no state of its
    // own.
    std::vector<Node> many;
    for (u32 i = 0; i < 33; i++)
        many.push_back(State(3, f32(10 * i)));
    return {
        {"two-levels", Seed(Group({State(3, 100.0f, {State(1)}), State(1, 50.0f)}), 0, 0)},
        {"items-and-nav", Seed(Group({State(6), State(7), State(8), State(9, 0, {}, 3), State(10), State(11), State(13),
                                      State(14, 0, {}, 3)}),
                               1, 50)},
        {"conditions-and-limits", Seed(conditions, 3, 80)},
        {"four-levels", Seed(Chain(4, false), 4, 0)},
        {"five-levels", Seed(Chain(5, false), 2, 0)},
        {"33-states", Seed(Group(many), 0, 0)},
        {"40-groups-deep", Seed(Chain(40, true), 0, 0)},
        {"cycle", Seed(Group({}), 0, 0, true)},
    };
}

} // namespace AIScriptSeeds
