#include "world_records.h"

#include <cstring>

#include "game_main.h"

namespace TestEnv {

WorldRecords::WorldRecords()
{
    collision.min = {-1000.0f, -1000.0f, -1000.0f, 0.0f};
    collision.max = {1000.0f, 1000.0f, 1000.0f, 0.0f};
    collision.version = WORLD_COLLISION_VERSION;
}

WorldRecords::~WorldRecords()
{
    if (m_world && g_worldData.world.v == Handle(m_world))
        g_worldData.world = {};
    for (void* b : m_blocks)
        Deallocate(b);
}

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
    m_world->tileCars = Array(tileCars, &m_world->numTileCars);
    m_world->tilePaths = Array(tilePaths, &m_world->numTilePaths);
    m_world->speakers = Array(speakers, &m_world->numSpeakers);
    m_world->tileLights = Array(tileLights, &m_world->numTileLights);
    m_world->volumes = Array(volumes, &m_world->numVolumes);
    if (hasGameData) {
        auto* data = New<WorldGameData>();
        *data = gameData;
        m_world->gameData = Handle(data);
    }
    if (hasCollision) {
        auto* c = New<WorldCollision>();
        *c = collision;
        m_world->collision = Handle(c);
    }
    g_worldData.world = H32<World>::From(m_world);
    return m_world;
}

} // namespace TestEnv
