// level_arena.h -- a world pack laid out in one block of game memory and made
// the loaded world with a pack record around it, so every check against the
// world pack applies; with builders for a volume grid and a navigation graph.
#pragma once

#include <array>
#include <cstring>
#include <type_traits>
#include <vector>

#include "nav.h"
#include "trigger.h"
#include "world.h"

namespace TestEnv {

class LevelArena {
public:
    /** Lays a World first; the pack covers what is laid when Install runs. */
    explicit LevelArena(u32 size = 256 * 1024);
    ~LevelArena();
    LevelArena(const LevelArena&) = delete;
    LevelArena& operator=(const LevelArena&) = delete;

    /** A copy of `v` laid in the pack, 16-byte aligned. */
    template <class T> T* New(const T& v = T{})
    {
        T* p = static_cast<T*>(Lay(u32(sizeof(T))));
        std::memcpy(static_cast<void*>(p), &v, sizeof(T));
        return p;
    }
    /** The records laid back to back; the handle of the first (0 for none). */
    template <class T> u32 Array(const std::vector<T>& v)
    {
        if (v.empty())
            return 0;
        void* p = Lay(u32(sizeof(T) * v.size()));
        std::memcpy(p, v.data(), sizeof(T) * v.size());
        return Handle(p);
    }
    static u32 Handle(const void* p) { return p ? Port_PtrToHandle(p) : 0; }
    /** Writes the handle of `target` into `word` (a word of this pack) and lists it among the pack's pointers. */
    void Link(u32* word, const void* target);
    /** The same for a typed field: the target must be of the field's type. */
    template <class T> void Link(H32<T>* word, const std::type_identity_t<T>* target) { Link(&word->v, target); }
    /** The pack's trigger table: `count` records laid from `first` (given to the pack at Install). */
    void Triggers(const Trigger* first, u32 count);
    /** Byte offsets of the words given to Link, as a pack's pointer list. */
    const std::vector<u32>& Pointers() const { return m_pointers; }
    DataPack* pack() { return m_pack; }
    u8* data() { return m_block; }
    u32 used() const { return m_used; }
    /** A handle `bytes` past the end of the pack as it stands. */
    u32 PastEnd(u32 bytes = 0) const;

    World* world() { return m_world; }
    WorldGameData* gameData() { return m_gameData; }
    /**
     * Makes this the loaded world and its pack; the pack's size is what was
     * laid so far. The pointers listed by Link go to Port_LevelNotePack.
     */
    void Install();

private:
    void* Lay(u32 size);
    u8* m_block = nullptr;
    u32 m_size = 0, m_used = 0;
    World* m_world = nullptr;
    WorldGameData* m_gameData = nullptr;
    DataPack* m_pack = nullptr;
    std::vector<u32> m_pointers;
    u32 m_triggers = 0, m_numTriggers = 0;
};

// ---------------------------------------------------------------------------
// Volumes.

struct VolumeSpec {
    u32 type = VOLUME_AIRBOX;
    s32 shape = VOLUME_SHAPE_SPHERE;
    Vector4 center{};
    f32 radiusSq = 0.0f;
    u32 bsp = 0;  // handle of a BSPNode tree
    u32 data = 0; // handle of the type's record
    u32 enabled = 1;
};

struct VolumeGridSpec {
    f32 origin[3] = {0.0f, 0.0f, 0.0f};
    f32 cellSize[3] = {100.0f, 100.0f, 100.0f};
    s32 numX = 1, numY = 1, numZ = 1;
    std::vector<s32> cellIndex; // numX * numY * numZ cell numbers; empty: every position cell 0
    /** Per cell, per type, the volume numbers listed; empty: one cell listing every volume under its type. */
    std::vector<std::array<std::vector<u32>, VOLUME_NUM_TYPES>> cells;
    std::vector<VolumeSpec> volumes;
};

/** Lays the volumes and the grid; the world names both. */
void AddVolumes(LevelArena& arena, const VolumeGridSpec& spec);

// ---------------------------------------------------------------------------
// Navigation.

struct NavGraph {
    struct Point {
        Vector4 pos{};
        u8 chance = 100;
        u8 enabled = 1;
        f32 radius = 10.0f;
        f32 speed = 1.0f;
        u8 type = 0;              // 1: a point of the race line
        s32 nextWayPoint = -1;
    };
    struct Link {
        s32 from, to;
        f32 cost;
    };
    std::vector<Point> points;
    std::vector<Link> links; // `to` is a successor of `from`, `from` a predecessor of `to` at `cost`
    s32 firstWayPoint = 0;

    /** `n` points on a circle of `radius` round the origin (y 0), each linked to the next and the last to the first. */
    static NavGraph Loop(u32 n, f32 radius);
    /** A link whose cost is the distance between its ends unless one is given. */
    void Connect(s32 from, s32 to, f32 cost = -1.0f);
    /** The points' successor and predecessor lists (with costs) as the pack stores them. */
    std::vector<std::vector<s32>> Next() const;
    std::vector<std::vector<std::pair<s32, f32>>> Prev() const;
};

/** Lays the graph's points and link lists; the world's `nav` names them. */
void AddNav(LevelArena& arena, const NavGraph& graph);

// ---------------------------------------------------------------------------
// The PS2 prototype's older world records: 64-byte quadrants, 112-byte nav
// points holding their four-entry link lists, 20-byte moving paths.

struct ProtoNavPoint {
    Vector4 pos{};
    f32 prevCosts[4] = {};
    s32 prev[4] = {NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY};
    s32 next[4] = {NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY, NAV_LINK_EMPTY};
    f32 radius = 10.0f;
    u8 chance = 100, type = 0;
    s32 nextWayPoint = -1;
};
/** The points as the prototype stores them, then its nav data naming them: the handle of the nav data. */
u32 AddProtoNav(LevelArena& arena, const std::vector<ProtoNavPoint>& points, s32 firstWayPoint);
/** `count` prototype quadrants, quadrant i with id 100 + i: the handle of the first. */
u32 AddProtoQuads(LevelArena& arena, u32 count);
/** `count` prototype moving paths, path i with editor id 10 + i and speed i: the handle of the first. */
u32 AddProtoPaths(LevelArena& arena, u32 count);

} // namespace TestEnv
