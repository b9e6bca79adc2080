// testland_ai.cpp -- the computer drivers' scripts: car 1's, which drives the
// race line and, on the way, goes for a human car that comes near, and the
// one a car keeps still with.
#include "testland.h"

#include <optional>

#include "ai_car.h"
#include "record_fields.h"

using namespace PackWriter;

namespace Testland {

namespace {

struct Node {
    std::optional<AIStateInfo> info;
    std::vector<Node> children;
};

// Lays `n` into the node record at `at`: its state, then its children's records and theirs.
void LayNode(Blob& d, u32 at, const Node& n)
{
    if (n.info)
        d.Link(at, &AIStateNode::info, d.Record(*n.info));
    d.Set(at, &AIStateNode::numChildren, u32(n.children.size()));
    if (n.children.empty())
        return;
    const u32 first = d.Records(std::vector<AIStateNode>(n.children.size()));
    d.Link(at, &AIStateNode::children, first);
    for (size_t i = 0; i < n.children.size(); i++)
        LayNode(d, first + u32(i * sizeof(AIStateNode)), n.children[i]);
}

u32 Script(Blob& d, f32 speed, const Node& root)
{
    AICarScript head{};
    head.healthScale = head.gripScale = head.damageScale = 1.0f;
    head.speed = speed;
    head.reloadScale[0] = 1.0f;
    const u32 at = d.Record(head);
    LayNode(d, at + u32(offsetof(AICarScript, root)), root);
    return at;
}

} // namespace

u32 RaceScript(Blob& d)
{
    // The race line without a window, held for good; every half second the
    // asynchronous heartbeat looks at the route again.
    AIStateInfo line{};
    line.type = AI_STATE_RACE_LINE;
    line.heartbeat[0] = 500;
    // A human car ahead (within 60 degrees of the nose) and nearer than
    // kComputerChaseDist: the car turns at it for a moment, firing, then
    // leaves it alone for a while, back on the line.
    AIStateInfo chase{};
    chase.type = AI_STATE_HUMAN_CAR;
    chase.maxDist = kComputerChaseDist;
    chase.range = 60.0f;
    chase.duration[0] = kComputerChaseMs;
    chase.heartbeat[0] = 500;
    chase.cooldown[0] = 5000;
    return Script(d, kComputerSpeed, Node{line, {Node{chase, {}}}});
}

u32 ParkScript(Blob& d)
{
    // A state that is never entered: a car without one brakes where it stands.
    AIStateInfo none{};
    none.type = AI_STATE_NO_CAR;
    return Script(d, kComputerSpeed, Node{none, {}});
}

void AddComputerDriver(Pack& p, u32 carAt, ModelForm form)
{
    Blob& d = p.data;
    d.LinkSlot(d.Slot(carAt, &CarAInfo::aiScripts, 0), RaceScript(d));
    AddComputerGun(p, carAt, form);
}

} // namespace Testland
