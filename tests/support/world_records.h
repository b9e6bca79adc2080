// world_records.h -- a small level built in game memory from the world pack's
// records and made the loaded world, for tests of the code that reads it.
#pragma once

#include <vector>

#include "world.h"

namespace TestEnv {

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

private:
    template <class T> u32 Array(const std::vector<T>& records, u32* count);
    std::vector<void*> m_blocks;
    World* m_world = nullptr;
};

} // namespace TestEnv
