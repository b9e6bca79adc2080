// world_writer.cpp -- the test-side world pack writer.
#include "world_writer.h"

#include <algorithm>

#include "emitter.h"
#include "lights.h"

namespace PackWriter {

namespace {

// The geometry count sits in the upper 16 bits and the one-based position in the lower 16, so
// quadrant index 2 with 3 geometries gets 0x30003. The position must fit in 16 bits or it would
// spill into the count.
u32 PackIdOf(const QuadSpec& q, u32 index) { return (q.numGeoms << 16) | (index + 1); }

} // namespace

// Each node takes 32 bytes: the plane's four floats, the type byte at 16, a zero byte, `next` at
// 18 and twelve bytes of padding. An empty list writes no node and returns only the aligned
// offset.
u32 WriteBsp(Blob& b, const std::vector<BSPNode>& nodes)
{
    const u32 at = b.Align(16);
    for (const BSPNode& n : nodes) {
        b.F32(n.plane.x);
        b.F32(n.plane.y);
        b.F32(n.plane.z);
        b.F32(n.plane.w);
        b.U8(n.type);
        b.U8(0);
        b.U16(n.next);
        b.Zeros(12);
    }
    return at;
}

// Works by offsets into the blob: records are appended first and joined with Link once both ends
// have a place. A link that is not made leaves its field at the zero it was written with, which is
// how absent lists and records are expressed.
void AddWorld(Archive& worldArchive, Archive& quadArchive, const WorldSpec& w)
{
    Pack& pack = worldArchive.AddPack(DATAPACK_WORLD, WORLD_PACK_ID);
    Blob& b = pack.data;
    World rec{};
    rec.numQuads = u32(w.quads.size());
    rec.id = w.id;
    const u32 world = b.Record(rec);
    b.Link(world, &World::name, b.Text(w.name));
    // The quadrants' space: one node whose plane (0, 0, 0, 1) has every point in front, so no camera is inside.
    const u32 bsp = b.F32(0.0f);
    b.F32(0.0f);
    b.F32(0.0f);
    b.F32(1.0f);
    b.U8(0); // no children
    b.U8(0);
    b.U16(0);
    // Fills the node up to the 32 bytes that WriteBsp gives each of its nodes. All quadrants that
    // ask for a BSP link to this single node.
    b.Zeros(12);

    std::vector<QuadPack> quadRecords(w.quads.size());
    for (size_t i = 0; i < w.quads.size(); i++) {
        QuadPack& q = quadRecords[i];
        q.id = w.quads[i].id;
        // The geometry count doubles as the enabled value, so a spec with numGeoms 0 is stored
        // with enabled 0.
        q.enabled = w.quads[i].numGeoms;
        q.numNeighbors = u32(w.quads[i].neighbours.size());
        q.packId = PackIdOf(w.quads[i], u32(i));
    }
    // The quadrant records lie back to back, so record i is found below at `quads` plus i times
    // the record size. The lists they name are appended afterwards and linked in.
    const u32 quads = b.Records(quadRecords);
    if (!w.quads.empty())
        b.Link(world, &World::quads, quads);

    for (size_t i = 0; i < w.quads.size(); i++) {
        const QuadSpec& qs = w.quads[i];
        const u32 at = quads + u32(i) * sizeof(QuadPack);
        if (qs.bsp)
            b.Link(at, &QuadPack::bsp, bsp);
        if (!qs.neighbours.empty()) {
            const u32 n = b.Align(4);
            for (u32 id : qs.neighbours)
                b.U32(id);
            b.Link(at, &QuadPack::neighbors, n);
        }
        if (qs.pack) {
            // The number passed is the same one-based position that PackIdOf puts in the low half.
            // Setting packNumGeoms makes the archive's count differ from the one in the world's
            // packId; ~0 keeps the two equal.
            Quad& quad = quadArchive.AddQuad(w.id, u32(i) + 1, qs.packNumGeoms == ~0u ? qs.numGeoms : qs.packNumGeoms);
            // The two pointers fill bytes 0 to 7, so the list starts at 8, and offset 12 lies
            // inside its first entry.
            quad.data.Pointer(8);  // the geometry list: numGeoms entries of 12 bytes, no geometry named
            quad.data.Pointer(12); // the vertex-colour vertices
            quad.data.U32(0);
            quad.data.U32(0);
            // The two words above already cover 8 bytes of the list, so one geometry needs 4 more
            // and three need 28. Counting at least one entry keeps the unsigned subtraction from
            // wrapping when numGeoms is 0.
            quad.data.Zeros(12 * std::max<u32>(qs.numGeoms, 1) - 8);
            if (!qs.sharePack.empty()) {
                quad.refs[0] = RefName{qs.sharePack, 3};
                // Offset 8 is the first word of the geometry list; the upper half of the second
                // value is 3, the id given to the reference above.
                quad.texRelocs.push_back(DataPackPair{8, 3u << 16});
            }
        }
        if (!qs.contents)
            continue;

        // The counts come straight from the spec; the matching list links are made at the end of
        // the loop body, once the entries have offsets.
        QuadContents c{};
        c.numInstances = u32(qs.instances.size());
        c.numFxPoints = u32(qs.fx.size());
        c.numItems = u32(qs.items.size());
        const u32 contents = b.Record(c);
        b.Link(at, &QuadPack::contents, contents);

        // Records first, so each entry can point at its own.
        std::vector<u32> thingRecords, itemRecords;
        for (const InstanceSpec& is : qs.instances) {
            GeometryBox g{};
            g.bboxMin = is.bboxMin;
            g.bboxMax = is.bboxMax;
            const u32 geometry = b.Record(g);
            u32 shared = 0;
            // Every instance that asks for a shared set gets a set of its own; two such instances
            // do not name the same one.
            if (is.sharedSlaves) {
                // The set's own list: one trigger whose holder byte starts as a marker.
                SlaveTrigger own{};
                own.holder = 0xEE;
                const u32 ownAt = b.Record(own);
                SharedSlaves set{};
                set.list.count = 1;
                shared = b.Record(set);
                b.Link(shared, &SharedSlaves::list, &SlaveList::slaves, ownAt);
            }
            u32 triggers = 0;
            if (shared) {
                SlaveTrigger other{}; // not a shared-set trigger: its data is left alone
                other.type = 3;
                triggers = b.Record(other);
                // This trigger has to follow the previous one directly in the blob. The slave list
                // links only to the first and reaches this one through its count of 2, so no other
                // record may be written between them.
                SlaveTrigger t{};
                t.type = SLAVE_TRIGGER_SHARED;
                b.Link(b.Record(t), &SlaveTrigger::data, shared);
            }
            ThingRecord r{};
            r.isStatic = is.isStatic ? 1 : 0;
            r.noDraw = is.noDraw;
            r.slaves.count = shared ? 2 : 0;
            const u32 rec = b.Record(r);
            b.Link(rec, &ThingRecord::geometry, geometry);
            if (triggers)
                b.Link(rec, &ThingRecord::slaves, &SlaveList::slaves, triggers);
            thingRecords.push_back(rec);
        }
        // Items without a record push 0, which keeps itemRecords in step with qs.items for the
        // linking by index further down.
        for (const ItemSpec& it : qs.items) {
            ItemRecord r{};
            r.type = it.type;
            r.height = 2.0f;
            // A plain nonzero number, not a link to anything in the pack.
            r.spawnDebris = it.spawnDebris ? 0x5EB : 0;
            itemRecords.push_back(it.record ? b.Record(r) : 0);
        }

        // Second pass in the same order as the first, so entry k belongs to thingRecords[k].
        std::vector<QuadInstance> instanceRecords;
        for (const InstanceSpec& is : qs.instances) {
            QuadInstance in{};
            in.pos = Vector4{1.0f, 2.0f, 3.0f, 1.0f};
            in.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            in.mode = is.mode;
            in.defMode = is.defMode;
            in.respawn = is.respawn;
            in.hasDrawDist = is.hasDrawDist ? 1 : 0;
            in.drawDist = is.drawDist;
            instanceRecords.push_back(in);
        }
        const u32 instances = b.Records(instanceRecords);
        for (size_t k = 0; k < qs.instances.size(); k++)
            b.Link(instances + u32(k * sizeof(QuadInstance)), &QuadInstance::record, thingRecords[k]);
        std::vector<QuadFxPoint> fxRecords;
        std::vector<u32> emitters, coronas;
        for (const FxSpec& fs : qs.fx) {
            QuadFxPoint f{};
            f.pos = Vector4{4.0f, 5.0f, 6.0f, 1.0f};
            emitters.push_back(fs.emitter ? b.Record(EmitterDesc{}) : 0); // one that never fires
            // The corona is written as raw zero bytes rather than through Record, so its start is
            // aligned by hand.
            b.Align(4);
            coronas.push_back(fs.corona ? b.Zeros(sizeof(CoronaData)) : 0); // one that shows nothing
            f.mode = fs.mode;
            f.defMode = fs.defMode;
            fxRecords.push_back(f);
        }
        const u32 fx = b.Records(fxRecords);
        // An offset of 0 can stand for "none" because the world record went into the blob first,
        // so no emitter or corona starts there.
        for (size_t k = 0; k < emitters.size(); k++) {
            if (emitters[k])
                b.Link(fx + u32(k * sizeof(QuadFxPoint)), &QuadFxPoint::emitter, emitters[k]);
            if (coronas[k])
                b.Link(fx + u32(k * sizeof(QuadFxPoint)), &QuadFxPoint::corona, coronas[k]);
        }
        std::vector<QuadItem> itemEntries;
        for (const ItemSpec& is : qs.items) {
            QuadItem it{};
            it.pos = Vector4{7.0f, 8.0f, 9.0f, 1.0f};
            it.respawn = is.respawn;
            it.timer = is.timer;
            it.mode = is.mode;
            it.defMode = is.defMode;
            it.id = QUAD_ITEM_NONE;
            itemEntries.push_back(it);
        }
        const u32 items = b.Records(itemEntries);
        for (size_t k = 0; k < qs.items.size(); k++)
            if (itemRecords[k])
                b.Link(items + u32(k * sizeof(QuadItem)), &QuadItem::record, itemRecords[k]);
        // Records is called even for empty lists, so its offset is linked only when there are
        // entries; otherwise the pointer stays null beside a count of 0.
        if (!qs.instances.empty())
            b.Link(contents, &QuadContents::instances, instances);
        if (!qs.fx.empty())
            b.Link(contents, &QuadContents::fxPoints, fx);
        if (!qs.items.empty())
            b.Link(contents, &QuadContents::items, items);
    }
}

} // namespace PackWriter
