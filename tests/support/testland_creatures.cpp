// testland_creatures.cpp -- the level's creatures: a creature volume of three
// linked nodes on the driving floor, and the small creature that lives in it
// (four bones, a figure skinned to them; standing, walking, running and a
// death), with the mind's script that makes it stand while a car is near.
#include <algorithm>
#include <cmath>

#include "creature.h"
#include "gc_geometry_writer.h"
#include "geometry_writer.h"
#include "motion.h"
#include "ps2_geometry_writer.h"
#include "tex_writer.h"
#include "testland.h"

using namespace PackWriter;

namespace Testland {

namespace {

// The figure: a box on each bone, in that bone's frame (the bone at its
// foot), listed bone by bone as a skinned level keeps its vertices.
struct FigureBox {
    u8 bone;
    Vector4 lo, hi;
};
constexpr FigureBox kFigure[] = {
    {0, {-0.5f, 0.0f, -0.3f, 1}, {0.5f, 1.0f, 0.3f, 1}}, // legs
    {1, {-0.7f, 0.0f, -0.4f, 1}, {0.7f, 1.0f, 0.4f, 1}}, // belly
    {2, {-0.7f, 0.0f, -0.4f, 1}, {0.7f, 1.0f, 0.4f, 1}}, // chest
    {2, {-1.4f, 0.5f, -0.3f, 1}, {1.4f, 0.9f, 0.3f, 1}}, // arms
    {3, {-0.4f, 0.0f, -0.4f, 1}, {0.4f, 0.8f, 0.4f, 1}}, // head
};
static_assert(kCreatureBones == 4);

// A box's six sides: corners (bit 0 x, 1 y, 2 z high) in the winding the drawing keeps, and normals.
constexpr u8 kSides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
constexpr Vector4 kNormals[6] = {{0, 0, -1, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {1, 0, 0, 0}};
constexpr f32 kUv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

Vector4 Corner(const FigureBox& b, u32 i)
{
    return {(i & 1) ? b.hi.x : b.lo.x, (i & 2) ? b.hi.y : b.lo.y, (i & 4) ? b.hi.z : b.lo.z, 0};
}

// The figure as converting its display lists gives it back: four vertices a
// side, sorted by bone with their counts, in one lit group.
GeomWriter::Model ConvertedFigure()
{
    GeomWriter::Level l;
    l.boneCounts.assign(8, 0);
    GeomWriter::Group g;
    g.flags = GROUP_LIT;
    g.texture = 0xFFFF;
    Vector4 lo{1e9f, 1e9f, 1e9f, 0}, hi{-1e9f, -1e9f, -1e9f, 0};
    for (const FigureBox& b : kFigure) {
        for (u32 s = 0; s < 6; s++) {
            const u16 first = u16(l.pos.size());
            for (u32 k = 0; k < 4; k++) {
                l.pos.push_back(Corner(b, kSides[s][k]));
                l.nrm.push_back(kNormals[s]);
                l.clr.push_back({255, 255, 255, 255});
                l.uv.push_back({kUv[k][0], kUv[k][1]});
            }
            g.indices.insert(g.indices.end(), {first, u16(first + 1), u16(first + 2), first, u16(first + 2), u16(first + 3)});
        }
        l.boneCounts[b.bone] += 24;
        // The bounds of the standing pose: each bone a unit above its parent.
        lo = {std::min(lo.x, b.lo.x), std::min(lo.y, b.lo.y + b.bone), std::min(lo.z, b.lo.z), 0};
        hi = {std::max(hi.x, b.hi.x), std::max(hi.y, b.hi.y + b.bone), std::max(hi.z, b.hi.z), 0};
    }
    l.groups = {g};
    GeomWriter::Model m;
    m.levels = {l};
    m.distances = {0.0f};
    const f32 radius = 0.5f * std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) +
                                        (hi.z - lo.z) * (hi.z - lo.z));
    m.bboxMin = {lo.x, lo.y, lo.z, radius};
    m.bboxMax = {hi.x, hi.y, hi.z, radius};
    m.center = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, 1};
    // What the conversion leaves in the word the display-list header says skinned with.
    m.skipDraw = 1;
    return m;
}

// The figure as the GameCube release stores it: one lit list of triangles
// whose vertices carry their bone's matrix byte.
GCGeometry::Model DisplayListFigure()
{
    GCGeometry::Model m;
    m.skinned = true;
    for (const Vector4& n : kNormals)
        m.nrm.insert(m.nrm.end(), {n.x, n.y, n.z});
    for (const auto& t : kUv)
        m.uv.insert(m.uv.end(), {t[0], t[1]});
    GCGeometry::Prim tris{0x90, {}};
    for (const FigureBox& b : kFigure)
        for (u16 s = 0; s < 6; s++) {
            const u16 first = u16(m.pos.size() / 3);
            for (u32 k = 0; k < 4; k++) {
                const Vector4 c = Corner(b, kSides[s][k]);
                m.pos.insert(m.pos.end(), {c.x, c.y, c.z});
            }
            for (u16 k : {0, 1, 2, 0, 2, 3})
                tris.v.push_back({u8(b.bone * 3), u16(first + k), s, k});
        }
    m.levels.push_back(GCGeometry::Level{0, {GCGeometry::Group{GROUP_LIT, {tris}, {}}}});
    m.distances = {0.0f};
    return m;
}

// The figure in `form` (0: none), its group wearing the pack's checker.
u32 Figure(Pack& p, ModelForm form)
{
    if (form == ModelForm::None)
        return 0;
    std::vector<u32> groups;
    const u32 at = form == ModelForm::DisplayLists ? GCGeometry::Write(p.data, DisplayListFigure(), &groups)
                   : form == ModelForm::PS2Packets
                       ? PS2Geometry::Write(p.data, PS2Geometry::FromConverted(ConvertedFigure()), &groups)
                       : GeomWriter::Write(p.data, ConvertedFigure(), &groups);
    const auto texel = [](u32 x, u32 y) { return kCreatureSkin[(x ^ y) & 1]; };
    const u32 skin = p.AddRgba8Texture(8, 8, texel);
    p.TextureAt(groups[0] + u32(offsetof(GeometryGroup, textureOverride)), skin);
    return at;
}

// A chain of four bones, each a unit above its parent, one loop phase of
// 10 frames at 30 fps; `once` plays the loop once, then a 5-frame outro.
// The figure `geometry` (0: none) is skinned to the bones.
u32 CreatureModel(Blob& d, bool once, u32 geometry)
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
    const u32 geoms = geometry ? d.Pointer(geometry) : 0;
    const u32 anim = d.U32(geometry ? 1 : 0);
    geoms ? d.Pointer(geoms) : d.U32(0);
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
u32 CreatureRecord(Pack& p, u32 script, ModelForm form)
{
    Blob& d = p.data;
    const u32 figure = Figure(p, form);
    const u32 loop = CreatureModel(d, false, figure), once = CreatureModel(d, true, figure);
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

u32 AddCreatureVolume(Pack& p, ModelForm form)
{
    Blob& d = p.data;
    // The mind's script: only its word at 24 is read, the squared distance of a car that makes it stand.
    const u32 script = d.Align(4);
    for (u32 i = 0; i < 6; i++)
        d.U32(0);
    d.F32(kCreatureNearCar * kCreatureNearCar);
    const u32 info = CreatureRecord(p, script, form);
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
