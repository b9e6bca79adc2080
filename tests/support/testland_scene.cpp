// testland_scene.cpp -- the drawn part of the world quadrant: a textured
// ground, two blocks and a parked car with its shadow model, in the world and
// quadrant packs: converted ("PC") models in PC folders, display lists that
// convert to the same models in GameCube folders, vector-unit packets that
// convert to them in PS2 folders.
#include "testland.h"

#include <algorithm>
#include <cmath>

#include "gc_geometry_writer.h"
#include "ps2_geometry_writer.h"

using namespace PackWriter;
namespace Testland {

namespace {

using GeomWriter::Group;
using GLevel = GeomWriter::Level;
using GModel = GeomWriter::Model;

// A flat face of four corners (in the winding the drawing keeps) as one group
// of its own vertices. They hold what converting display lists makes: a w of
// 0, and `normal` in a lit group, `colour` in an unlit one (the other white or
// zero), which is all the drawing reads of each. The texture repeats `uRepeats`
// times from the first corner to the fourth and `vRepeats` times to the second.
void Face(GLevel& l, const Vector4 (&corners)[4], const Vector4& normal, GXColor colour, u16 flags, f32 uRepeats = 1,
          f32 vRepeats = 1)
{
    const u16 first = u16(l.pos.size());
    const bool lit = GCGeometry::Lit(flags);
    static const f32 kUv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++) {
        l.pos.push_back({corners[i].x, corners[i].y, corners[i].z, 0});
        l.nrm.push_back(lit ? normal : Vector4{});
        l.clr.push_back(lit ? GXColor{255, 255, 255, 255} : colour);
        l.uv.push_back({kUv[i][0] * uRepeats, kUv[i][1] * vRepeats});
    }
    Group g;
    g.flags = flags;
    g.texture = 0xFFFF;
    g.color = colour;
    g.indices = {first, u16(first + 1), u16(first + 2), first, u16(first + 2), u16(first + 3)};
    l.groups.push_back(g);
}

// A box over [lo, hi] in one group, each side with its own normal.
void Box(GLevel& l, const Vector4& lo, const Vector4& hi, GXColor colour, u16 flags)
{
    auto corner = [&](int i) {
        return Vector4{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z, 1};
    };
    static const u16 kSides[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    static const Vector4 kNormals[6] = {{0, 0, -1, 0}, {0, 0, 1, 0}, {0, -1, 0, 0},
                                        {0, 1, 0, 0},  {-1, 0, 0, 0}, {1, 0, 0, 0}};
    const size_t group = l.groups.size();
    for (int s = 0; s < 6; s++) {
        const Vector4 c[4] = {corner(kSides[s][0]), corner(kSides[s][1]), corner(kSides[s][2]), corner(kSides[s][3])};
        Face(l, c, kNormals[s], colour, flags);
    }
    // One group for the whole box.
    for (size_t s = group + 1; s < l.groups.size(); s++)
        l.groups[group].indices.insert(l.groups[group].indices.end(), l.groups[s].indices.begin(),
                                       l.groups[s].indices.end());
    l.groups.resize(group + 1);
}

// A face toward -z at `z` over [x0, x1] x [y0, y1].
void Rear(GLevel& l, f32 x0, f32 x1, f32 y0, f32 y1, f32 z, const Vector4& normal, GXColor colour, u16 flags)
{
    const Vector4 c[4] = {{x0, y0, z, 1}, {x0, y1, z, 1}, {x1, y1, z, 1}, {x1, y0, z, 1}};
    Face(l, c, normal, colour, flags);
}

// One level always drawn, its bounds (and the sphere round them) from its vertices.
GModel OneLevel(GLevel l)
{
    GModel m;
    m.distances = {0.0f};
    Vector4 lo{1e9f, 1e9f, 1e9f, 1}, hi{-1e9f, -1e9f, -1e9f, 1};
    auto take = [&](f32 x, f32 y, f32 z) {
        lo = {std::min(lo.x, x), std::min(lo.y, y), std::min(lo.z, z), 1};
        hi = {std::max(hi.x, x), std::max(hi.y, y), std::max(hi.z, z), 1};
    };
    for (const Vector4& p : l.pos)
        take(p.x, p.y, p.z);
    for (size_t i = 0; i + 2 < l.shadowVerts.size(); i += 3)
        take(l.shadowVerts[i], l.shadowVerts[i + 1], l.shadowVerts[i + 2]);
    const f32 radius = 0.5f * std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) +
                                        (hi.z - lo.z) * (hi.z - lo.z));
    m.bboxMin = {lo.x, lo.y, lo.z, radius};
    m.bboxMax = {hi.x, hi.y, hi.z, radius};
    m.center = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2, 1};
    m.levels.push_back(std::move(l));
    return m;
}

GModel Ground(const Scene& s)
{
    GLevel l;
    const Vector4 c[4] = {{s.groundLo.x, 0, s.groundLo.z, 1},
                          {s.groundLo.x, 0, s.groundHi.z, 1},
                          {s.groundHi.x, 0, s.groundHi.z, 1},
                          {s.groundHi.x, 0, s.groundLo.z, 1}};
    const f32 across = s.groundTile > 0 ? (s.groundHi.x - s.groundLo.x) / s.groundTile : 8;
    const f32 along = s.groundTile > 0 ? (s.groundHi.z - s.groundLo.z) / s.groundTile : 8;
    Face(l, c, {0, 1, 0, 0}, s.groundColor, 0, across, along);
    return OneLevel(l);
}

Vector4 Minus(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
Vector4 Cross(const Vector4& a, const Vector4& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A shadow model's level: a closed box over x and y, [-halfZ, halfZ] in z at
// its foot and a little less at its top, so that no side stands edge-on to
// the light (the light falls across z) and the volume it casts is closed.
// Each edge runs the way its first side's loop does, the loops turning as the
// shadow drawing expects (clockwise seen from outside).
GLevel ShadowBox(f32 x0, f32 x1, f32 y0, f32 y1, f32 halfZ)
{
    GLevel l;
    l.layout = 0; // a shadow level keeps the layout it is stored with
    Vector4 corner[8];
    for (int i = 0; i < 8; i++) {
        const f32 z = (i & 2) ? halfZ * 0.92f : halfZ;
        corner[i] = {(i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z : -z, 1};
        l.shadowVerts.insert(l.shadowVerts.end(), {corner[i].x, corner[i].y, corner[i].z});
    }
    const Vector4 mid = {(x0 + x1) / 2, (y0 + y1) / 2, 0, 1};
    static const u16 kSides[6][4] = {{0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    u16 loops[6][4];
    Vector4 normals[6];
    for (int s = 0; s < 6; s++) {
        const Vector4 &a = corner[kSides[s][0]], &b = corner[kSides[s][1]], &c = corner[kSides[s][2]];
        Vector4 n = Cross(Minus(b, a), Minus(c, b));
        const bool outward = Dot(n, Minus(a, mid)) > 0;
        for (int k = 0; k < 4; k++)
            loops[s][k] = outward ? kSides[s][3 - k] : kSides[s][k];
        if (!outward)
            n = {-n.x, -n.y, -n.z, 0};
        const f32 len = std::sqrt(Dot(n, n));
        normals[s] = {n.x / len, n.y / len, n.z / len, 0};
    }
    Group g;
    g.flags = GROUP_HIDDEN;
    for (int s = 0; s < 6; s++)
        for (int k = 0; k < 4; k++) {
            const u16 v0 = loops[s][k], v1 = loops[s][(k + 1) % 4];
            if (std::any_of(g.edges.begin(), g.edges.end(), [&](const SilhouetteEdge& e) {
                    return (e.v0 == v0 && e.v1 == v1) || (e.v0 == v1 && e.v1 == v0);
                }))
                continue;
            int other = -1;
            for (int t = 0; t < 6 && other < 0; t++)
                for (int j = 0; t != s && j < 4; j++)
                    if (loops[t][j] == v1 && loops[t][(j + 1) % 4] == v0)
                        other = t;
            SilhouetteEdge e{};
            e.normal0[0] = normals[s].x, e.normal0[1] = normals[s].y, e.normal0[2] = normals[s].z;
            e.normal1[0] = normals[other].x, e.normal1[1] = normals[other].y, e.normal1[2] = normals[other].z;
            e.v0 = v0;
            e.v1 = v1;
            g.edges.push_back(e);
        }
    l.groups.push_back(g);
    return l;
}

} // namespace

ModelForm FormOf(Layout layout, bool gameCubeModels)
{
    switch (layout) {
    case Layout::GameCube:
        return ModelForm::DisplayLists;
    case Layout::PC:
        return gameCubeModels ? ModelForm::DisplayLists : ModelForm::Converted;
    case Layout::PS2:
        return ModelForm::PS2Packets;
    default:
        return ModelForm::None;
    }
}

Scene ParkedCarScene()
{
    Scene s;
    s.groundLo = {-20, 0, -12, 1};
    s.groundHi = {20, 0, 30, 1};
    s.groundTexture = 0;

    GLevel block;
    Box(block, {-1, 0, -1, 1}, {1, 2, 1, 1}, {40, 160, 220, 255}, 0);
    s.block = {OneLevel(block), {-9, 0, 4, 1}};

    GLevel lit;
    Box(lit, {-1, 0, -1, 1}, {1, 2, 1, 1}, {255, 255, 255, 255}, GROUP_LIT);
    s.litBlock = {OneLevel(lit), {-4, 0, 6, 1}};

    // The car, its rear toward the camera: a body, two lit panels turned
    // aside and a half see-through window on its rear face.
    GLevel car;
    Box(car, {-1.5f, 0.4f, -2.5f, 1}, {1.5f, 1.6f, 2.5f, 1}, {200, 40, 40, 255}, 0);
    const Vector4 aside = {0.6f, 0.48f, -0.64f, 0};
    Rear(car, -1.3f, -0.5f, 0.6f, 1.0f, -2.55f, aside, {255, 255, 255, 255}, GROUP_LIT);
    Rear(car, 0.5f, 1.3f, 0.6f, 1.0f, -2.55f, aside, {255, 255, 255, 255}, GROUP_LIT);
    car.groups[1].indices.insert(car.groups[1].indices.end(), car.groups[2].indices.begin(),
                                 car.groups[2].indices.end());
    car.groups.pop_back();
    Rear(car, -1.2f, 1.2f, 1.1f, 1.5f, -2.55f, {0, 0, -1, 0}, {60, 200, 255, 128}, GROUP_BLENDED);
    car.groups[2].blendMode = 5;
    s.car = {OneLevel(car), {2, 0, 5, 1}};

    // The shadow model: the body's box. The light falls along (1, -1, 0), so
    // the shadow lies on the ground on the car's +x side.
    s.carShadow = {OneLevel(ShadowBox(-1.5f, 1.5f, 0.4f, 1.6f, 2.5f)), s.car.pos};
    return s;
}

u32 WriteModel(Blob& b, const GModel& m, ModelForm form, std::vector<u32>* groupsAt)
{
    switch (form) {
    case ModelForm::DisplayLists:
        return GCGeometry::WriteConverted(b, m, groupsAt);
    case ModelForm::PS2Packets:
        return PS2Geometry::Write(b, PS2Geometry::FromConverted(m), groupsAt);
    default:
        return GeomWriter::Write(b, m, groupsAt);
    }
}

u32 WriteArrowModel(Blob& b, ModelForm form)
{
    // A chevron outline from its notch (so both triangles of a face lie
    // inside it), as a slab: yellow above and below, orange round its edges.
    // Every face is laid both ways, so none is culled whatever the view.
    static const f32 kOutline[4][2] = {{0, -0.4f}, {-1.5f, -1.2f}, {0, 2}, {1.5f, -1.2f}};
    constexpr f32 kHalf = 0.3f;
    const GXColor yellow{255, 210, 0, 255}, orange{230, 120, 0, 255};
    auto corner = [&](int i, f32 y) { return Vector4{kOutline[i & 3][0], y, kOutline[i & 3][1], 1}; };
    auto both = [&](GLevel& l, const Vector4 (&c)[4], const Vector4& n, GXColor colour) {
        const Vector4 back[4] = {c[0], c[3], c[2], c[1]};
        Face(l, c, n, colour, 0);
        Face(l, back, {-n.x, -n.y, -n.z, 0}, colour, 0);
    };
    GLevel l;
    both(l, {corner(0, kHalf), corner(1, kHalf), corner(2, kHalf), corner(3, kHalf)}, {0, 1, 0, 0}, yellow);
    both(l, {corner(0, -kHalf), corner(1, -kHalf), corner(2, -kHalf), corner(3, -kHalf)}, {0, -1, 0, 0}, yellow);
    for (int i = 0; i < 4; i++)
        both(l, {corner(i, kHalf), corner(i, -kHalf), corner(i + 1, -kHalf), corner(i + 1, kHalf)}, {0, 0, 0, 0},
             orange);
    // One group per colour.
    GLevel merged = l;
    merged.groups.clear();
    for (size_t g = 0; g < l.groups.size(); g++) {
        const size_t into = g < 4 ? 0 : 1;
        if (merged.groups.size() <= into)
            merged.groups.push_back(l.groups[g]);
        else
            merged.groups[into].indices.insert(merged.groups[into].indices.end(), l.groups[g].indices.begin(),
                                               l.groups[g].indices.end());
    }
    return WriteModel(b, OneLevel(merged), form);
}

std::vector<u32> AddSceneRecords(Blob& b, const Scene& s, ModelForm form)
{
    std::vector<u32> records;
    for (const Prop* p : {&s.block, &s.litBlock, &s.car, &s.carShadow}) {
        const u32 geometry = WriteModel(b, p->model, form);
        ThingRecord r{};
        r.isStatic = 1;
        const u32 at = b.Record(r);
        b.Link(at, &ThingRecord::geometry, geometry);
        records.push_back(at);
    }
    return records;
}

void AddSceneGround(Quad& quad, const Scene& s, ModelForm form)
{
    std::vector<u32> groups;
    const u32 ground = WriteModel(quad.data, Ground(s), form, &groups);
    // A PS2 relocation names the group's texture word as a whole: the PS2
    // conversion marks it as the 16-bit pair the others store it as.
    const u32 slot = groups[0] + u32(offsetof(GeometryGroup, textureOverride));
    quad.relocs.push_back({form == ModelForm::PS2Packets ? slot : slot | PACK_SLOT_PAIR16, s.groundTexture});
    const u32 list = quad.data.Align(4);
    quad.data.Zeros(8);
    quad.data.Pointer(ground);
    quad.data.SetPointer(0, list);
}

} // namespace Testland
