// world_records.h -- a small level built in game memory from the world pack's
// records and made the loaded world, for tests of the code that reads it.
#pragma once

#include <vector>

#include "world.h"

struct BSPNode;

namespace TestEnv {

/** A compact BSP of six nodes whose inside is the axis box lo..hi. */
std::vector<BSPNode> BoxBsp(const Vector4& lo, const Vector4& hi);

/** A placed object of a test quadrant. */
struct TestInstance {
    Vector4 pos{0.0f, 0.0f, 0.0f, 1.0f};
    bool isStatic = true;
    u8 noDraw = 0;
    bool hasDrawDist = false;   // the instance's own distance
    f32 drawDist = 0.0f;
    bool recordDrawDist = false; // the record's distance
    f32 recordDist = 0.0f;
    f32 radius = 1.0f;
    bool sharedSlaves = false;   // the record's slave list names one shared set
};

/** A quadrant: an axis box as its BSP (none: the world quadrant), neighbours by index. */
struct TestQuad {
    u32 id = 0;
    bool bsp = true;
    Vector4 lo{}, hi{};
    std::vector<u32> neighbours;
    u32 numGeoms = 1;            // scenery geometries its loader puts in place
    std::vector<TestInstance> instances;
};

class WorldRecords {
public:
    WorldRecords();
    /** Forgets the world when it is still the loaded one, and frees its records. */
    ~WorldRecords();
    WorldRecords(const WorldRecords&) = delete;
    WorldRecords& operator=(const WorldRecords&) = delete;

    // Filled by the test, copied by Install.
    std::vector<TileCar> tileCars;
    std::vector<TilePath> tilePaths;
    std::vector<TileSpeaker> speakers;
    std::vector<TileLight> tileLights;
    std::vector<WorldVolume> volumes;
    std::vector<TileCreature> tileCreatures;
    std::vector<Teleporter> teleporters;
    std::vector<TestQuad> quads;
    WorldGameData gameData{};
    WorldCollision collision{}; // a box of -1000 to 1000, version 13
    bool hasGameData = true;
    bool hasCollision = true;

    /** A zeroed block in game memory that lives as long as this world. */
    void* Block(u32 size);
    template <class T> T* New() { return static_cast<T*>(Block(sizeof(T))); }
    /** A copy of the text in game memory, as a handle. */
    u32 Text(const char* text);
    static u32 Handle(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

    /** Copies the records into game memory and makes them g_worldData's world. */
    World* Install();

    /**
     * Three box quadrants in a row along x (ids 1 to 3, each 100 wide from
     * x = 0, neighbours in a chain) and a world quadrant (id 4), for Install.
     */
    void AddQuadRow();
    /** Installed quadrant `i`. */
    WorldQuad* Quad(u32 i);
    /** The geometry handle quadrant `i`'s scenery geometry `k` names (distinct, never drawn for real). */
    static u32 SceneryHandle(u32 quad, u32 k) { return 0x7000000u + quad * 16 + k; }
    /** Puts an installed quadrant's scenery in place and marks it loaded, as the streaming does. */
    void Load(WorldQuad* q);
    /** The geometry handle of instance `k` of quadrant `i`'s record. */
    u32 InstanceGeometry(u32 quad, u32 k);
    /** The shared set of instance `k` of quadrant `i` (0 without one). */
    u32 InstanceShared(u32 quad, u32 k);

private:
    template <class T> u32 Array(const std::vector<T>& records, u32* count);
    u32 Bsp(const TestQuad& q);
    std::vector<void*> m_blocks;
    World* m_world = nullptr;
    std::vector<u32> m_geoms;                    // per quadrant: its QuadGeom[] handle
    std::vector<std::vector<u32>> m_instGeom, m_instShared;
};

} // namespace TestEnv
