// destructible_writer.cpp -- thing records, their physical data and mover
// tracks for tests, packs and seeds.
#include "destructible_writer.h"

#include <bit>
#include <cmath>

#include "collision.h"
#include "record_fields.h"

namespace DestructibleWriter {

Spec Crate()
{
    Spec s;
    s.mass = 10.0f;
    s.takesDamage = 1;
    s.maxHealth = 100;
    s.armour = 5;
    return s;
}

namespace {

// A hull of the box's eight corners and six faces, each face naming one corner on it.
u32 BoxHull(PackWriter::Blob& b, const Vector4& h)
{
    // The bits of i choose the signs of x, y and z: corner 5 (binary 101) is +x, -y, +z.
    std::vector<Vector4> verts;
    for (int i = 0; i < 8; i++)
        verts.push_back({i & 1 ? h.x : -h.x, i & 2 ? h.y : -h.y, i & 4 ? h.z : -h.z, 1.0f});
    const Vector4 normals[6] = {{1, 0, 0, 0}, {-1, 0, 0, 0}, {0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 0}};
    // In the order of `normals`, one corner lying on each face: corner 1 has +x, corner 2 has +y,
    // corner 4 has +z, and corner 0 lies on all three negative faces. Reordering either table
    // means reordering the other.
    const u32 corner[6] = {1, 0, 2, 0, 4, 0};
    std::vector<u32> indices;
    for (u32 c : corner)
        indices.push_back(b.U32(c));
    std::vector<ConvexHullFace> faces;
    for (const Vector4& n : normals) {
        ConvexHullFace f{};
        f.normal = n;
        faces.push_back(f);
    }
    // The faces go in as one run, so face i starts i record sizes after the first, and its index
    // pointer is linked there once that offset is known.
    const u32 facesAt = b.Records(faces);
    for (u32 i = 0; i < 6; i++)
        b.Link(facesAt + i * u32(sizeof(ConvexHullFace)), &ConvexHullFace::indices, indices[i]);
    const u32 vertsAt = b.Records(verts);
    ConvexHull hull{};
    hull.numFaces = 6;
    hull.numVerts = 8;
    const u32 at = b.Record(hull);
    b.Link(at, &ConvexHull::faces, facesAt);
    b.Link(at, &ConvexHull::verts, vertsAt);
    return at;
}

} // namespace

u32 Write(PackWriter::Blob& b, const Spec& s)
{
    // What a record names is written before the record itself, so that its offset is at hand when
    // the pointer is linked.
    const Vector4 lo{-s.half.x, -s.half.y, -s.half.z, 1.0f}, hi{s.half.x, s.half.y, s.half.z, 1.0f};
    u32 geometry = 0;
    if (s.geometry) {
        GeometryBox g{};
        g.bboxMin = lo;
        g.bboxMax = hi;
        geometry = b.Record(g);
    }
    u32 info = 0;
    if (s.info) {
        u32 box = 0, hull = 0, material = 0, endFx = 0, debris = 0;
        if (s.type == 7) {
            std::vector<u32> words;
            for (const auto& [c, r] : s.spheres) {
                // Eight floats a sphere, 32 bytes: the centre with w 1, then the radius and three
                // zeros.
                const f32 w[8] = {c.x, c.y, c.z, 1.0f, r, 0, 0, 0};
                for (f32 f : w)
                    words.push_back(std::bit_cast<u32>(f));
            }
            b.Align(16);
            const u32 spheres = s.spheres.empty() ? 0 : b.Words(words);
            // The shape's head is a count followed by a pointer to the spheres. With no spheres,
            // the count and the pointer are both 0.
            box = b.Align(4);
            b.U32(u32(s.spheres.size()));
            const u32 slot = b.U32(0);
            if (spheres)
                b.SetPointer(slot, spheres);
        } else if (s.type != 3) {
            // A drone reads its bounding radius from the record; destructibles work theirs out.
            const f32 r = s.drone ? std::sqrt(s.half.x * s.half.x + s.half.y * s.half.y + s.half.z * s.half.z) : 0.0f;
            // Two corners and a third entry whose x is the radius: a drone with half sizes of 0.5
            // gets the square root of 0.75, about 0.866, other things get 0.
            box = b.Records(std::vector<Vector4>{lo, hi, {r, 0, 0, 0}});
        } else {
            // Type 3 takes its box from the geometry, so these three entries are zeros that keep
            // the record's usual size.
            box = b.Records(std::vector<Vector4>{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
        }
        if (s.type == 1 || s.type == 6)
            hull = BoxHull(b, s.half);
        if (s.material) {
            SurfaceMaterial m{};
            m.friction = s.friction;
            m.restitution = s.restitution;
            material = b.Record(m);
        }
        if (!s.endFx.empty())
            endFx = b.Words(s.endFx);
        if (!s.debris.empty())
            debris = b.Words(s.debris);
        DestructibleInfo d{};
        for (int i = 0; i < 3; i++)
            d.inertia[i] = s.inertia[i];
        d.type = s.type;
        d.takesDamage = s.takesDamage;
        d.maxHealth = s.maxHealth;
        d.armour = s.armour;
        d.deathTime = s.deathTime;
        d.mass = s.mass;
        d.gravityScale = s.gravityScale;
        d.angDamping = s.angDamping;
        d.numEndDebris = u32(s.endFx.size());
        d.numDebris = u32(s.debris.size());
        info = b.Record(d);
        b.Link(info, &DestructibleInfo::box, box);
        // The box data is written ahead of the hull, material and lists, so none of them can lie
        // at offset 0, and 0 can stand for "not written" here.
        if (hull)
            b.Link(info, &DestructibleInfo::hull, hull);
        if (material)
            b.Link(info, &DestructibleInfo::material, material);
        if (endFx)
            b.Link(info, &DestructibleInfo::endDebris, endFx);
        if (debris)
            b.Link(info, &DestructibleInfo::debris, debris);
    }
    ThingRecord r{};
    r.noDraw = s.noDraw;
    r.collides = s.collides;
    r.hasDrawDist = s.hasDrawDist;
    r.drawDist = s.drawDist;
    const u32 at = b.Record(r);
    // Offset 0 is a record like any other: the description says what is linked.
    if (s.geometry)
        b.Link(at, &ThingRecord::geometry, geometry);
    if (s.info)
        b.Link(at, &ThingRecord::info, info);
    // A drone's record names the same data twice, through `info` and through this word.
    if (s.info && s.drone)
        b.Link(at, &ThingRecord::pad14, info);
    return at;
}

u32 WriteTrack(PackWriter::Blob& b, const std::vector<Vector4>& points, const std::vector<f32>& times)
{
    // Needs at least two keys, with a point for each time, since block 0 reads key 1 as its upper
    // end.
    AnimWriter::Hybrid a;
    a.minTime = times.front();
    a.maxTime = times.back();
    AnimWriter::Track pos;
    pos.cubic = true;
    pos.times = times;
    // Block k serves times up to times[k]: the line from key k - 1 to key k (block 0 takes the first line).
    for (size_t k = 0; k < times.size(); k++) {
        const size_t hiKey = k == 0 ? 1 : k, loKey = hiKey - 1;
        const f32 span = times[hiKey] - times[loKey];
        std::array<AnimWriter::Row, 4> rows{};
        const f32 p0[3] = {points[loKey].x, points[loKey].y, points[loKey].z};
        const f32 p1[3] = {points[hiKey].x, points[hiKey].y, points[hiKey].z};
        for (int j = 0; j < 3; j++) {
            // Each row holds cubic coefficients, highest power first, in absolute time, so the
            // constant takes off what the slope adds up to the lower key. For x going from 4 at
            // time 1 to 10 at time 3, the slope is 3 and the constant 4 - 3 * 1 = 1, and time 3
            // gives 3 * 3 + 1 = 10. Two keys at the same time get slope 0 and hold the lower key's
            // point.
            const f32 slope = span != 0.0f ? (p1[j] - p0[j]) / span : 0.0f;
            rows[j] = {0.0f, 0.0f, slope, p0[j] - slope * times[loKey]};
        }
        pos.blocks.push_back(rows);
    }
    AnimWriter::Track rot;
    // A single constant value, the identity quaternion, in place of keys.
    rot.value = {0.0f, 0.0f, 0.0f, 1.0f};
    a.tracks = {pos, rot};
    return AnimWriter::Write(b, a);
}

} // namespace DestructibleWriter
