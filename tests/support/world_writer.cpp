// world_writer.cpp -- the test-side world pack writer.
#include "world_writer.h"

namespace PackWriter {

namespace {

// The head of a geometry record: its bounding box follows 16 bytes in.
struct GeometryHeadForTests {
    u32 head[4];
    Vector4 bboxMin, bboxMax, center;
};

// Records are written word by word as they lie in host memory (PC archives
// are little-endian like the host); their handle fields are set afterwards.
template <class T> u32 Put(Blob& b, const T& r)
{
    b.Align(4);
    return b.Record(r);
}

u32 PutString(Blob& b, const std::string& s)
{
    b.Align(4);
    const u32 at = b.Bytes(s.c_str(), s.size() + 1);
    b.Align(4);
    return at;
}

u32 PackIdOf(const QuadSpec& q, u32 index) { return (q.numGeoms << 16) | (index + 1); }

} // namespace

void AddWorld(Archive& worldArchive, Archive& quadArchive, const WorldSpec& w)
{
    Pack& pack = worldArchive.AddPack(DATAPACK_WORLD, WORLD_PACK_ID);
    Blob& b = pack.data;
    const u32 world = Put(b, World{});
    b.SetU32(world + offsetof(World, numQuads), u32(w.quads.size()));
    b.SetU32(world + offsetof(World, id), w.id);
    b.SetPointer(world + offsetof(World, name), PutString(b, w.name));
    const u32 bsp = b.U32(0); // the stand-in BSP test reads nothing of it

    const u32 quads = b.Align(4);
    for (size_t i = 0; i < w.quads.size(); i++) {
        QuadPack q{};
        q.id = w.quads[i].id;
        q.enabled = w.quads[i].numGeoms;
        q.numNeighbors = u32(w.quads[i].neighbours.size());
        q.packId = PackIdOf(w.quads[i], u32(i));
        Put(b, q);
    }
    if (!w.quads.empty())
        b.SetPointer(world + offsetof(World, quads), quads);

    for (size_t i = 0; i < w.quads.size(); i++) {
        const QuadSpec& qs = w.quads[i];
        const u32 at = quads + u32(i) * sizeof(QuadPack);
        if (qs.bsp)
            b.SetPointer(at + offsetof(QuadPack, bsp), bsp);
        if (!qs.neighbours.empty()) {
            const u32 n = b.Align(4);
            for (u32 id : qs.neighbours)
                b.U32(id);
            b.SetPointer(at + offsetof(QuadPack, neighbors), n);
        }
        if (qs.pack) {
            Quad& quad = quadArchive.AddQuad(w.id, u32(i) + 1, qs.packNumGeoms == ~0u ? qs.numGeoms : qs.packNumGeoms);
            quad.data.Pointer(8);  // the geometry list
            quad.data.Pointer(12); // the vertex-colour vertices
            quad.data.U32(0);
            quad.data.U32(0);
        }
        if (!qs.contents)
            continue;

        QuadContents c{};
        c.numInstances = u32(qs.instances.size());
        c.numFxPoints = u32(qs.fx.size());
        c.numItems = u32(qs.items.size());
        const u32 contents = Put(b, c);
        b.SetPointer(at + offsetof(QuadPack, contents), contents);

        // Records first, so each entry can point at its own.
        std::vector<u32> thingRecords, itemRecords;
        for (const InstanceSpec& is : qs.instances) {
            GeometryHeadForTests g{};
            g.bboxMin = is.bboxMin;
            g.bboxMax = is.bboxMax;
            const u32 geometry = Put(b, g);
            u32 shared = 0;
            if (is.sharedSlaves) {
                // The set's own list: one trigger whose holder byte starts as a marker.
                SlaveTrigger own{};
                own.holder = 0xEE;
                const u32 ownAt = Put(b, own);
                SharedSlaves set{};
                set.list.count = 1;
                shared = Put(b, set);
                b.SetPointer(shared + offsetof(SharedSlaves, list) + offsetof(SlaveList, slaves), ownAt);
            }
            u32 triggers = 0;
            if (shared) {
                SlaveTrigger other{}; // not a shared-set trigger: its data is left alone
                other.type = 3;
                Put(b, other);
                SlaveTrigger t{};
                t.type = SLAVE_TRIGGER_SHARED;
                triggers = Put(b, t);
                b.SetPointer(triggers + offsetof(SlaveTrigger, data), shared);
                triggers -= sizeof(SlaveTrigger);
            }
            ThingRecord r{};
            r.isStatic = is.isStatic ? 1 : 0;
            r.noDraw = is.noDraw;
            r.slaves.count = shared ? 2 : 0;
            const u32 rec = Put(b, r);
            b.SetPointer(rec + offsetof(ThingRecord, geometry), geometry);
            if (triggers)
                b.SetPointer(rec + offsetof(ThingRecord, slaves) + offsetof(SlaveList, slaves), triggers);
            thingRecords.push_back(rec);
        }
        for (const ItemSpec& it : qs.items) {
            ItemRecord r{};
            r.type = it.type;
            r.height = 2.0f;
            r.spawnDebris = it.spawnDebris ? 0x5EB : 0;
            itemRecords.push_back(it.record ? Put(b, r) : 0);
        }

        const u32 instances = b.Align(4);
        for (const InstanceSpec& is : qs.instances) {
            QuadInstance in{};
            in.pos = Vector4{1.0f, 2.0f, 3.0f, 1.0f};
            in.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
            in.mode = is.mode;
            in.defMode = is.defMode;
            in.respawn = is.respawn;
            in.hasDrawDist = is.hasDrawDist ? 1 : 0;
            in.drawDist = is.drawDist;
            Put(b, in);
        }
        for (size_t k = 0; k < qs.instances.size(); k++)
            b.SetPointer(instances + u32(k) * sizeof(QuadInstance) + offsetof(QuadInstance, record), thingRecords[k]);
        const u32 fx = b.Align(4);
        for (const FxSpec& fs : qs.fx) {
            QuadFxPoint f{};
            f.pos = Vector4{4.0f, 5.0f, 6.0f, 1.0f};
            f.emitter = fs.emitter ? 0xE1 : 0;
            f.corona = fs.corona ? 0xC0 : 0;
            f.mode = fs.mode;
            f.defMode = fs.defMode;
            Put(b, f);
        }
        const u32 items = b.Align(4);
        for (const ItemSpec& is : qs.items) {
            QuadItem it{};
            it.pos = Vector4{7.0f, 8.0f, 9.0f, 1.0f};
            it.respawn = is.respawn;
            it.timer = is.timer;
            it.mode = is.mode;
            it.defMode = is.defMode;
            it.id = QUAD_ITEM_NONE;
            Put(b, it);
        }
        for (size_t k = 0; k < qs.items.size(); k++)
            if (itemRecords[k])
                b.SetPointer(items + u32(k) * sizeof(QuadItem) + offsetof(QuadItem, record), itemRecords[k]);
        if (!qs.instances.empty())
            b.SetPointer(contents + offsetof(QuadContents, instances), instances);
        if (!qs.fx.empty())
            b.SetPointer(contents + offsetof(QuadContents, fxPoints), fx);
        if (!qs.items.empty())
            b.SetPointer(contents + offsetof(QuadContents, items), items);
    }
}

} // namespace PackWriter
