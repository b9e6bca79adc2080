// creature_writer.cpp -- see creature_writer.h.
#include "creature_writer.h"

#include <algorithm>

#include "thing_manager.h"

namespace TestEnv {

bool CreatureEntryIsOneShot(u32 entry)
{
    for (u32 e : {8u, 9u, 14u, 15u, 16u, 22u})
        if (entry == e)
            return true;
    return false;
}

CreatureBuilder::CreatureBuilder(const CreatureSpec& s) : block(256 * 1024, s.gameHeap)
{
    RecordBlock& b = block;
    info = b.New<CreatureInfo>();
    info->health = s.health;
    // With no animations one entry is still laid, so `anims` has something to point at, while the
    // record keeps a count of 0 and a handle of 0.
    anims = b.New<CreatureAnimEntry>(s.numAnims ? s.numAnims : 1);
    info->numAnims = s.numAnims;
    info->anims.v = s.numAnims ? b.Handle(anims) : 0;
    // The loop count goes by the entry's place in the table: entry 8 is set to end after one loop,
    // entry 7 keeps the count the writer gave it.
    const auto make = [&](u32 entry) {
        MotionAnim* m = WriteMotionAnim(b, MotionAnimSpec{s.bones, s.fps, s.loopEnd});
        if (CreatureEntryIsOneShot(entry))
            m->maxLoops = 1;
        return m;
    };
    for (u32 i = 0; i < s.numAnims; i++) {
        // A missing entry keeps its slot, so one index serves both `models` and `anims`. With
        // missing {2}, models[2] is null, yet entry 2 still gets its forward and end values.
        const bool gone = std::find(s.missing.begin(), s.missing.end(), i) != s.missing.end();
        MotionAnim* m = gone ? nullptr : make(i);
        models.push_back(m);
        anims[i].model.v = b.Handle(m);
        anims[i].forward = s.forward;
        // One past the loop end: the default loopEnd of 10 gives 11.
        anims[i].end = s.loopEnd + 1.0f;
    }
    if (s.deathAnims) {
        deaths = b.New<CreatureAnimEntry>(s.deathAnims);
        for (u32 i = 0; i < s.deathAnims; i++) {
            MotionAnim* m = WriteMotionAnim(b, MotionAnimSpec{s.bones, s.fps, s.loopEnd, 0, 0, true});
            m->maxLoops = 1;
            deaths[i].model.v = b.Handle(m);
        }
        info->numDeathAnims = s.deathAnims;
        info->deathAnims.v = b.Handle(deaths);
    }
    if (!s.partBones.empty()) {
        partList = b.New<DamagePartList>();
        parts = b.New<DamagePart>(u32(s.partBones.size()));
        for (size_t i = 0; i < s.partBones.size(); i++)
            parts[i].bone = u16(s.partBones[i]);
        *partList = {u32(s.partBones.size()), b.Handle(parts)};
        info->damageParts.v = b.Handle(partList);
    }
}

Creature* MakeCreature(const CreatureBuilder& b, Vector4 pos, f32 heading, u32 player)
{
    CreatureInit init{};
    init.pos = pos;
    init.heading = heading;
    init.info.v = b.Handle();
    init.player.v = player;
    return reinterpret_cast<Creature*>(ThingManager_VORDA_CreateThing(THING_CREATURE, &init));
}

void AddCreatureVolumes(LevelArena& a, VolumeGridSpec& grid, const std::vector<CreatureVolumeSpec>& volumes, u32 info)
{
    for (const CreatureVolumeSpec& v : volumes) {
        // Every node of the volume is placed before any link is resolved, because a node may link
        // to one later in the list, which has no handle until it is placed: node 0 with links {1}
        // needs made[1]. Each link index must be below the volume's node count.
        std::vector<CreatureNode*> made;
        for (const CreatureNodeSpec& n : v.nodes) {
            CreatureNode node{};
            node.pos = n.pos;
            node.enabled = n.enabled;
            made.push_back(a.New(node));
        }
        std::vector<u32> handles;
        for (size_t i = 0; i < made.size(); i++) {
            std::vector<u32> links;
            for (u32 l : v.nodes[i].links)
                links.push_back(LevelArena::Handle(made[l]));
            made[i]->numLinks = u32(links.size());
            made[i]->links.v = a.Array(links);
            handles.push_back(LevelArena::Handle(made[i]));
        }
        CreatureVolumeInfo rec{};
        rec.maxAlive = v.maxAlive;
        rec.numNodes = u32(handles.size());
        rec.nodes.v = a.Array(handles);
        // With `creatures` false the handle stays 0; otherwise it names a list of one entry, the
        // record `info`.
        if (v.creatures)
            rec.creatures.v = LevelArena::Handle(a.New(CreatureList{1, a.Array(std::vector<u32>{info})}));
        VolumeSpec s;
        s.type = VOLUME_CREATURE;
        s.center = v.center;
        s.radiusSq = v.radiusSq;
        s.data = LevelArena::Handle(a.New(rec));
        grid.volumes.push_back(s);
    }
}

} // namespace TestEnv
