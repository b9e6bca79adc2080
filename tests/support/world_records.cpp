/*
 * Builds a world in memory from plain lists that a test fills in, and makes it the current one.
 * Install copies the lists into allocated blocks, links them by handles and finally points
 * g_worldData at the result. Each block is recorded in m_blocks and lives until the destructor, so
 * handles and pointers obtained from the object must not outlive it. The quad helpers further down
 * use tables that Install fills, so they come after it.
 */
#include "world_records.h"

#include <cstring>

#include "collision.h"
#include "game_main.h"

namespace TestEnv {

// Starting values for the collision record: a box reaching 1000 units each way from the origin.
// Install copies them only if hasCollision is set, so a test can change them before that.
WorldRecords::WorldRecords()
{
    collision.min = {-1000.0f, -1000.0f, -1000.0f, 0.0f};
    collision.max = {1000.0f, 1000.0f, 1000.0f, 0.0f};
    collision.version = WORLD_COLLISION_VERSION;
}

WorldRecords::~WorldRecords()
{
    // The global is cleared only while it still refers to this world, so destroying an older
    // object leaves a world installed later by another one alone. This comes before the blocks are
    // freed, so that it is not left pointing at freed memory.
    if (m_world && g_worldData.world.v == Handle(m_world))
        g_worldData.world = {};
    for (void* b : m_blocks)
        Deallocate(b);
}

// Zeroed memory lets the callers set only the fields they care about. A size of 0 still allocates
// one byte.
void* WorldRecords::Block(u32 size)
{
    void* b = Allocate(size ? size : 1, 0, "test world");
    std::memset(b, 0, size ? size : 1);
    m_blocks.push_back(b);
    return b;
}

u32 WorldRecords::Text(const char* text)
{
    const u32 n = u32(std::strlen(text)) + 1;
    void* b = Block(n);
    std::memcpy(b, text, n);
    return Handle(b);
}

// Copies the records byte for byte, so T must be trivially copyable, and later changes to the
// vector do not reach the world. An empty list gives count 0 and handle 0 without a block.
template <class T> u32 WorldRecords::Array(const std::vector<T>& records, u32* count)
{
    *count = u32(records.size());
    if (records.empty())
        return 0;
    void* b = Block(u32(sizeof(T) * records.size()));
    std::memcpy(b, records.data(), sizeof(T) * records.size());
    return Handle(b);
}

World* WorldRecords::Install()
{
    m_world = New<World>();
    m_world->tileCars.v = Array(tileCars, &m_world->numTileCars);
    m_world->tilePaths.v = Array(tilePaths, &m_world->numTilePaths);
    m_world->speakers.v = Array(speakers, &m_world->numSpeakers);
    m_world->tileLights.v = Array(tileLights, &m_world->numTileLights);
    m_world->volumes.v = Array(volumes, &m_world->numVolumes);
    m_world->tileCreatures.v = Array(tileCreatures, &m_world->numTileCreatures);
    m_world->teleporters.v = Array(teleporters, &m_world->numTeleporters);
    if (!quads.empty()) {
        std::vector<WorldQuad> recs(quads.size());
        // The three tables run parallel to quads and are sized up front, so a quad without
        // instances still has its own empty lists.
        m_geoms.assign(quads.size(), 0);
        m_instGeom.assign(quads.size(), {});
        m_instShared.assign(quads.size(), {});
        for (size_t i = 0; i < quads.size(); i++) {
            const TestQuad& tq = quads[i];
            WorldQuad& q = recs[i];
            q.id = tq.id;
            q.enabled = tq.numGeoms;
            q.fileOffset = 1; // it has a pack to stream
            q.bsp = tq.bsp ? Bsp(tq) : 0;
            std::vector<u32> n(tq.neighbours);
            q.neighbors = Array(n, &q.numNeighbors);
            std::vector<QuadGeom> g(tq.numGeoms);
            for (u32 k = 0; k < tq.numGeoms; k++)
                g[k].geom.v = SceneryHandle(u32(i), k);
            u32 unused;
            // The geometry list is kept aside, not attached to the quad: the quad starts out
            // unloaded, and Load puts this handle into its data later.
            m_geoms[i] = Array(g, &unused);
            auto* c = New<QuadContents>();
            std::vector<QuadInstance> inst;
            for (const TestInstance& ti : tq.instances) {
                auto* geom = New<GeometryBox>();
                auto* rec = New<ThingRecord>();
                rec->geometry = Handle(geom);
                rec->noDraw = ti.noDraw;
                rec->isStatic = ti.isStatic ? 1 : 0;
                rec->hasDrawDist = ti.recordDrawDist ? 1 : 0;
                rec->drawDist = ti.recordDist;
                u32 shared = 0;
                // The shared set hangs off the record through a list of one trigger. Without it
                // the handle stays 0.
                if (ti.sharedSlaves) {
                    auto* set = New<SharedSlaves>();
                    auto* trigger = New<SlaveTrigger>();
                    trigger->type = SLAVE_TRIGGER_SHARED;
                    trigger->data = Handle(set);
                    rec->slaves.count = 1;
                    rec->slaves.slaves.v = Handle(trigger);
                    shared = Handle(set);
                }
                m_instGeom[i].push_back(Handle(geom));
                // Pushed even when 0, so that index k means the same instance here and in
                // m_instGeom.
                m_instShared[i].push_back(shared);
                QuadInstance in{};
                in.pos = ti.pos;
                in.pos.w = 0.0f; // as stored: drawing sets it
                in.quat = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
                in.record.v = Handle(rec);
                // The instance has a draw distance of its own, separate from the one in its
                // record, so a test can set either, both or neither.
                in.hasDrawDist = ti.hasDrawDist ? 1 : 0;
                in.drawDist = ti.drawDist;
                in.radius = ti.radius;
                in.mode = 1;
                inst.push_back(in);
            }
            c->instances.v = Array(inst, &c->numInstances);
            q.contents = Handle(c);
        }
        // Copied only now, when the loop has filled in every quad; the handles inside refer to
        // blocks and stay valid after the local vector is gone.
        m_world->quads.v = Array(recs, &m_world->numQuads);
    }
    if (hasGameData) {
        auto* data = New<WorldGameData>();
        *data = gameData;
        m_world->gameData.v = Handle(data);
    }
    if (hasCollision) {
        auto* c = New<WorldCollision>();
        *c = collision;
        m_world->collision.v = Handle(c);
    }
    // Set last, so the global never refers to a half-built world.
    g_worldData.world = H32<World>::From(m_world);
    return m_world;
}

} // namespace TestEnv

namespace TestEnv {

// Six planes, each keeping the inside behind it; a node's back child is the next node.
std::vector<BSPNode> BoxBsp(const Vector4& lo, const Vector4& hi)
{
    // A point is outside when normal * point + w is positive. With lo.x = 100, x = 50 gives -50 +
    // 100 = 50, in front and so outside, while x = 150 gives -50, behind, and goes on to the next
    // plane.
    const Vector4 planes[6] = {{-1, 0, 0, lo.x}, {1, 0, 0, -hi.x}, {0, -1, 0, lo.y},
                               {0, 1, 0, -hi.y}, {0, 0, -1, lo.z}, {0, 0, 1, -hi.z}};
    std::vector<BSPNode> nodes(6);
    for (int i = 0; i < 6; i++) {
        nodes[i].plane = planes[i];
        // The first five nodes lead on to the following one; the last has no further plane to
        // test.
        nodes[i].type = i < 5 ? 2 : 0;
        nodes[i].next = i < 5 ? 1 : 0;
    }
    return nodes;
}

u32 WorldRecords::Bsp(const TestQuad& q)
{
    const std::vector<BSPNode> nodes = BoxBsp(q.lo, q.hi);
    u32 count;
    return Array(nodes, &count);
}

// Lays three boxes along x, at 0 to 100, 100 to 200 and 200 to 300. Neighbours are indices from 0
// while ids start at 1: the middle quad has id 2 and neighbours 0 and 2. The indices are right
// only if quads is empty beforehand. A fourth quad, id 4, has neither a BSP nor neighbours.
void WorldRecords::AddQuadRow()
{
    for (u32 i = 0; i < 3; i++) {
        TestQuad q;
        q.id = i + 1;
        q.lo = {100.0f * f32(i), -100.0f, -100.0f, 0.0f};
        q.hi = {100.0f * f32(i + 1), 100.0f, 100.0f, 0.0f};
        if (i > 0)
            q.neighbours.push_back(i - 1);
        if (i < 2)
            q.neighbours.push_back(i + 1);
        quads.push_back(q);
    }
    TestQuad world;
    world.id = 4;
    world.bsp = false;
    quads.push_back(world);
}

WorldQuad* WorldRecords::Quad(u32 i) { return &m_world->quads.get()[i]; }

// The index comes from the pointer's distance to the first quad, so q must be an element of the
// installed array and not a copy.
void WorldRecords::Load(WorldQuad* q)
{
    const u32 i = u32(q - Quad(0));
    q->flag34 = 1;
    if (i < m_geoms.size())
        q->data.v = m_geoms[i];
}

// Both lookups take the quad's index and the instance's position in that quad's list, unchecked.
u32 WorldRecords::InstanceGeometry(u32 quad, u32 k) { return m_instGeom[quad][k]; }
u32 WorldRecords::InstanceShared(u32 quad, u32 k) { return m_instShared[quad][k]; }

} // namespace TestEnv
