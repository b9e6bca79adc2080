// testland_creatures.cpp -- the level's creatures: a creature volume of three
// linked nodes on the driving floor, and the small creature that lives in it
// (four bones; standing, walking, running and a death), with the mind's
// script that makes it stand while a car is near.
#include "creature.h"
#include "motion.h"
#include "testland.h"

using namespace PackWriter;

namespace Testland {

namespace {

// A chain of four bones, each a unit above its parent, one loop phase of
// 10 frames at 30 fps; `once` plays the loop once, then a 5-frame outro.
u32 CreatureModel(Blob& d, bool once)
{
    const u32 nodes = d.Align(4);
    for (u32 i = 0; i < kCreatureBones; i++) {
        for (f32 v : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, i ? 1.0f : 0.0f, 0.0f})
            d.F32(v);
        d.U8(i + 1 < kCreatureBones ? 1 : 0);
        d.U8(0);
        d.U8(1);
        d.U8(0);
    }
    const u32 skeleton = d.U32(kCreatureBones);
    d.Zeros(12);
    d.Pointer(nodes);
    const u32 loop = d.F32(0.0f);
    d.F32(10.0f);
    const u32 outro = d.F32(10.0f);
    d.F32(15.0f);
    const u32 anim = d.U32(0); // no geometry: the creature moves unseen
    d.U32(0);
    d.U32(0);
    d.U32(0);
    d.U32(0); // no key animation: the bones keep their rest pose
    d.Pointer(skeleton);
    d.F32(30.0f);
    const u8 modes[4] = {0, MOTION_LOOP_WRAP, u8(once ? 1 : 0), u8(once ? 1 : 0)};
    d.Bytes(modes, 4);
    d.U32(0);
    d.Pointer(loop);
    if (once)
        d.Pointer(outro);
    else
        d.U32(0);
    d.Zeros(8 + 4); // no events
    d.U32(0);       // no parts
    return anim;
}

// The creature's record: entries 0 stand, 1 walk and 2 run of the motion-state
// table (the others fall back to standing), one death. A creature walks along
// its facing, matrix row 2: the entries' `side` distance.
u32 CreatureRecord(Blob& d, u32 script)
{
    const u32 loop = CreatureModel(d, false), once = CreatureModel(d, true);
    std::vector<CreatureAnimEntry> entries(3);
    entries[1].side = kCreatureWalkPerFrame;
    entries[2].side = 2.0f * kCreatureWalkPerFrame;
    for (CreatureAnimEntry& e : entries)
        e.end = 11.0f;
    const u32 anims = d.Records(entries);
    const u32 death = d.Record(CreatureAnimEntry{});
    CreatureInfo info{};
    info.health = 20;
    info.numAnims = 3;
    info.numDeathAnims = 1;
    const u32 at = d.Record(info);
    for (u32 i = 0; i < 3; i++)
        d.LinkSlot(anims + i * u32(sizeof(CreatureAnimEntry)), loop);
    d.LinkSlot(death, once);
    d.Link(at, &CreatureInfo::anims, anims);
    d.Link(at, &CreatureInfo::deathAnims, death);
    for (u32 k = 0; k < 4; k++)
        d.LinkSlot(d.Slot(at, &CreatureInfo::aiScripts, k), script);
    return at;
}

} // namespace

void AddCreatures(Level& w)
{
    Volume v;
    v.type = VOLUME_CREATURE;
    v.center = kCreatureNodes[0];
    v.radius = 40.0f;
    w.volumes.push_back(v);
}

u32 AddCreatureVolume(Blob& d)
{
    // The mind's script: only its word at 24 is read, the squared distance of a car that makes it stand.
    const u32 script = d.Align(4);
    for (u32 i = 0; i < 6; i++)
        d.U32(0);
    d.F32(kCreatureNearCar * kCreatureNearCar);
    const u32 info = CreatureRecord(d, script);
    std::vector<CreatureNode> nodes(3);
    for (u32 i = 0; i < 3; i++) {
        nodes[i].pos = kCreatureNodes[i];
        nodes[i].enabled = 1;
        nodes[i].numLinks = 2;
    }
    const u32 first = d.Records(nodes);
    const auto node = [&](u32 i) { return first + i * u32(sizeof(CreatureNode)); };
    for (u32 i = 0; i < 3; i++) {
        const u32 links = d.Align(4);
        d.Pointer(node((i + 1) % 3));
        d.Pointer(node((i + 2) % 3));
        d.Link(node(i), &CreatureNode::links, links);
    }
    const u32 table = d.Align(4);
    for (u32 i = 0; i < 3; i++)
        d.Pointer(node(i));
    const u32 infos = d.Pointer(info);
    const u32 list = d.Record(CreatureList{1, 0});
    d.Link(list, &CreatureList::infos, infos);
    CreatureVolumeInfo rec{};
    rec.maxAlive = 2;
    rec.numNodes = 3;
    const u32 at = d.Record(rec);
    d.Link(at, &CreatureVolumeInfo::creatures, list);
    d.Link(at, &CreatureVolumeInfo::nodes, table);
    return at;
}

} // namespace Testland
