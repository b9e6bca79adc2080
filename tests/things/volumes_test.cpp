// The volume grid: point tests, cell lookups against the world pack, force
// boxes, and the fog and reverb that follow a camera with their caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "collision.h"
#include "components.h"
#include "level_arena.h"
#include "standin_calls.h"
#include "test_arena.h"
#include "volumes.h"

using namespace TestEnv;

namespace {

constexpr f32 kNaN = std::numeric_limits<f32>::quiet_NaN();

Vector4 P(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 1.0f}; }

int Count(const std::string& prefix)
{
    return int(std::count_if(StandIn_Calls().begin(), StandIn_Calls().end(),
                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

class Volumes : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureGameHeap();
        arena_ = std::make_unique<LevelArena>();
    }
    void TearDown() override
    {
        VolumeManager_Release();
        arena_.reset();
    }
    VolumeSpec Sphere(u32 type, Vector4 c, f32 radiusSq, u32 data = 0)
    {
        VolumeSpec v;
        v.type = type;
        v.center = c;
        v.radiusSq = radiusSq;
        v.data = data;
        return v;
    }
    u32 Fog(u8 type, f32 nearD, f32 farD, u8 r)
    {
        VolumeFog f{};
        f.type = type;
        f.nearDistance = nearD;
        f.farDistance = farD;
        f.color[0] = r;
        f.color[3] = 255;
        return LevelArena::Handle(arena_->New(f));
    }
    u32 Reverb(u32 type, u16 volume, u16 feedback)
    {
        return LevelArena::Handle(arena_->New(VolumeReverb{type, volume, feedback}));
    }
    void Start(const VolumeGridSpec& spec)
    {
        AddVolumes(*arena_, spec);
        arena_->Install();
        VolumeManager_Initialize();
        StandIn_Calls().clear();
    }
    std::unique_ptr<LevelArena> arena_;
};

TEST_F(Volumes, PointTestsBySphereStrictlyAndByTree)
{
    // One node: the half-space y <= 5 is inside (no front child, no back child).
    BSPNode node{};
    node.plane = Vector4{0.0f, 1.0f, 0.0f, -5.0f};
    const u32 tree = LevelArena::Handle(arena_->New(node));
    // A root whose back child lies far past the pack (no world check vouches for this volume).
    BSPNode escaping{};
    escaping.type = 2;
    escaping.next = 60000;
    const u32 escapingTree = LevelArena::Handle(arena_->New(escaping));
    arena_->Install();
    WorldVolume sphere{};
    sphere.shape = VOLUME_SHAPE_SPHERE;
    sphere.center = P(10, 0, 0);
    sphere.radiusSq = 100.0f;
    sphere.enabled = 0; // a disabled volume still holds points
    WorldVolume bsp{};
    bsp.shape = VOLUME_SHAPE_BSP;
    bsp.bsp.v = tree;
    WorldVolume odd = sphere;
    odd.shape = 7;
    struct Case {
        WorldVolume* v;
        Vector4 p;
        s8 inside;
        f32 distSq; // -1: left untouched
    };
    Case cases[] = {
        {&sphere, P(20, 0, 0), 0, 100.0f}, // exactly on the radius: outside
        {&sphere, P(19.9f, 0, 0), 1, 98.01f},
        {&sphere, P(10, 0, 0), 1, 0.0f},
        {&bsp, P(0, 5, 0), 1, -1.0f},
        {&bsp, P(0, 5.5f, 0), 0, -1.0f},
        {&odd, P(10, 0, 0), 0, -1.0f},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shape " << c.v->shape << " at " << c.p.x << "," << c.p.y);
        f32 d = -1.0f;
        EXPECT_EQ(IsPointWithinVolume(&c.p, c.v, &d), c.inside);
        EXPECT_NEAR(d, c.distSq, 1e-3f);
    }
    // A tree reaching outside the world pack holds nothing.
    Vector4 p = P(0, 0, 0);
    for (u32 outside : {arena_->PastEnd(64), escapingTree}) {
        bsp.bsp.v = outside;
        EXPECT_EQ(IsPointWithinVolume(&p, &bsp, nullptr), 0);
    }
}

TEST_F(Volumes, CellsOfPointsAndTheirChecks)
{
    VolumeGridSpec g;
    g.origin[0] = 0.0f;
    g.origin[1] = -50.0f;
    g.origin[2] = 0.0f;
    g.numX = 2;
    g.numY = 1;
    g.numZ = 2;
    // index = ix + numX * (iz + iy * numZ)
    g.cellIndex = {1, 2, 3, 4};
    g.cells.resize(5);
    g.volumes = {Sphere(VOLUME_CAMERA, P(0, 0, 0), 1.0f), Sphere(VOLUME_CAMERA, P(0, 0, 0), 1.0f)};
    g.cells[3][VOLUME_CAMERA] = {0, 1};
    Start(g);
    struct Case {
        Vector4 p;
        s32 cell;
    };
    Case cases[] = {
        {P(50, 0, 50), 1},      {P(150, 0, 50), 2},      {P(50, 0, 150), 3}, {P(199, 49, 199), 4},
        {P(-99, 0, 50), 1},     // within one cell below the origin: truncates to 0
        {P(-100, 0, 50), 0},    {P(200, 0, 50), 0},      {P(50, 51, 50), 0}, {P(kNaN, 0, 0), 0},
        {P(1e30f, 0, 0), 0},    {P(-1e30f, 0, 0), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
        EXPECT_EQ(VolumeManager_GetVolumeCellIndex(&c.p), c.cell);
    }
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_CAMERA, 3), 2u);
    const u32 second = VolumeManager_GetVolumeTypeByIndexByCell(VOLUME_CAMERA, 1, 3);
    EXPECT_EQ(second, arena_->world()->volumes.v + 48);
    EXPECT_EQ(VolumeManager_GetVolumeTypeByIndexByCell(VOLUME_CAMERA, 2, 3), 0u);
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_FOG, 3), 0u);
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(7, 3), 0u);
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_CAMERA, 100000), 0u) << "a cell past the pack";
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_CAMERA, -1), 0u);
    EXPECT_EQ(VolumeManager_GetNumVolumesOfType(VOLUME_CAMERA), 2);
    EXPECT_EQ(VolumeManager_GetVolumeTypeByIndex(VOLUME_CAMERA, 1), Port_Resolve<WorldVolume>(second));
    EXPECT_EQ(VolumeManager_GetVolumeTypeByIndex(VOLUME_CAMERA, 2), nullptr);

    // Pack data that points outside the pack: a list that runs past its end
    // counts as empty, a grid entry past the end answers cell 0.
    VolumeHolder* h = Port_Resolve<VolumeHolder>(arena_->world()->volumeHolder.v);
    VolumeCell* cells = h->cells.get();
    cells[3].lists[VOLUME_CAMERA].count = 0x40000000;
    EXPECT_EQ(VolumeManager_GetNumVolumesOfTypeByCell(VOLUME_CAMERA, 3), 0u);
    h->numX = 1000;
    h->numZ = 1000;
    Vector4 far = P(99950, 0, 99950);
    EXPECT_EQ(VolumeManager_GetVolumeCellIndex(&far), 0);
    h->numX = 0x7FFFFFFF;
    h->numZ = 0x7FFFFFFF;
    Vector4 farther = P(1e9f, 0, 1e9f);
    EXPECT_EQ(VolumeManager_GetVolumeCellIndex(&farther), 0);
}

TEST_F(Volumes, ForceBoxIsTheFirstOfTheCellHoldingThePoint)
{
    VolumeGridSpec g;
    g.volumes = {Sphere(VOLUME_FORCE_BOX, P(0, 0, 0), 25.0f), Sphere(VOLUME_FORCE_BOX, P(0, 0, 0), 400.0f),
                 Sphere(VOLUME_FOG, P(0, 0, 0), 1e6f)};
    Vector4 none = P(90, 0, 90);
    EXPECT_EQ(IsPointWithinForceBox(&none), nullptr) << "no grid bound";
    Start(g);
    const WorldVolume* v = Port_Resolve<WorldVolume>(arena_->world()->volumes.v);
    Vector4 inner = P(1, 0, 0), outer = P(10, 0, 0), outside = P(30, 0, 0);
    EXPECT_EQ(IsPointWithinForceBox(&inner), &v[0]);
    EXPECT_EQ(IsPointWithinForceBox(&outer), &v[1]);
    EXPECT_EQ(IsPointWithinForceBox(&outside), nullptr);
}

TEST_F(Volumes, FogFollowsTheFirstHoldingVolumeOnlyWhenItChanges)
{
    VolumeGridSpec g;
    g.volumes = {
        Sphere(VOLUME_FOG, P(0, 0, 0), 10000.0f),       // no record: passed over
        Sphere(VOLUME_FOG, P(0, 0, 0), 2500.0f, Fog(1, 10, 20, 0x11)),
        Sphere(VOLUME_FOG, P(0, 0, 0), 10000.0f, Fog(2, 30, 40, 0x22)),
    };
    g.volumes[0].data = 0;
    arena_->gameData()->fogType = 0;
    arena_->gameData()->fogNear = 100.0f;
    arena_->gameData()->fogFar = 200.0f;
    Start(g);
    struct Step {
        Vector4 p;
        const char* set; // the call expected, or null for none
    };
    Step steps[] = {
        {P(0, 0, 0), "Gfx_SetFog(1, "},   // both hold it: the first with a record wins
        {P(1, 0, 0), nullptr},            // standing in it
        {P(60, 0, 0), "Gfx_SetFog(2, "},
        {P(60, 0, 0), nullptr},
        {P(500, 0, 0), "Gfx_SetFog(0, "}, // the world's fog
        {P(600, 0, 0), nullptr},
    };
    for (Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.p.x);
        StandIn_Calls().clear();
        VolumeManager_SetFogLevel(&s.p);
        EXPECT_EQ(Count("Gfx_SetFog"), s.set ? 1 : 0);
        if (s.set) {
            EXPECT_EQ(Count(s.set), 1);
        }
    }
    // A new level forgets the fog it last set, even when it is the same.
    VolumeManager_Initialize();
    StandIn_Calls().clear();
    Vector4 p = P(500, 0, 0);
    VolumeManager_SetFogLevel(&p);
    EXPECT_EQ(Count("Gfx_SetFog(0, "), 1);
}

TEST_F(Volumes, ReverbIsSetOncePerChangeAndForcedAfterInitialize)
{
    arena_->gameData()->reverbLevel = 0.5f;    // 16383
    arena_->gameData()->reverbFeedback = 0.25f; // 8191
    VolumeGridSpec g;
    g.volumes = {
        Sphere(VOLUME_REVERB, P(0, 0, 0), 100.0f, Reverb(0, 1000, 7)),
        Sphere(VOLUME_REVERB, P(100, 0, 0), 100.0f, Reverb(1, 16383, 8191)), // the world's own values
        Sphere(VOLUME_REVERB, P(200, 0, 0), 100.0f, Reverb(5, 2000, 9)),
    };
    g.cellSize[0] = 1000.0f;
    AddVolumes(*arena_, g);
    arena_->Install();
    StandIn_Calls().clear();
    VolumeManager_Initialize();
    EXPECT_EQ(StandIn_Calls(), (std::vector<std::string>{"VolumeManager_Initialize", "SetReverb(0, 0)",
                                                         "SetReverb(1, 0)"}));
    struct Step {
        f32 x;
        std::vector<std::string> calls;
    };
    const std::vector<Step> steps = {
        // Outside every volume just after Initialize: both effects, though the caches may hold the values.
        {500, {"SetReverb(0, 16383)", "SetReverb(1, 16383)"}},
        {500, {}},
        {0, {"SetReverb(0, 1000)"}},
        {1, {}}, // standing still in a type-0 volume
        {100, {}}, // type 1 with the world's values: the sound-effects cache holds them already
        {500, {"SetReverb(0, 16383)"}}, // leaving: only the music effect differs
        {200, {"SetReverb(0, 2000)", "SetReverb(1, 2000)"}},
        {200, {}},
        {100, {"SetReverb(1, 16383)"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.x);
        StandIn_Calls().clear();
        Vector4 p = P(s.x, 0, 0);
        VolumeManager_SetReverbLevel(&p);
        EXPECT_EQ(StandIn_Calls(), s.calls);
    }
    // Initialize again: the world's level is forced once more though the caches hold it.
    VolumeManager_Initialize();
    StandIn_Calls().clear();
    Vector4 p = P(500, 0, 0);
    VolumeManager_SetReverbLevel(&p);
    EXPECT_EQ(StandIn_Calls(), (std::vector<std::string>{"SetReverb(0, 16383)", "SetReverb(1, 16383)"}));
    VolumeManager_Release();
    EXPECT_EQ(Count("SetReverb(0, 0)") + Count("SetReverb(1, 0)"), 2);

    // A level that starts inside the reverb volume the last one ended in sets
    // it again: its end and its start turned the effects off.
    Vector4 in = P(200, 0, 0);
    VolumeManager_Initialize();
    VolumeManager_SetReverbLevel(&in);
    VolumeManager_Release();
    VolumeManager_Initialize();
    StandIn_Calls().clear();
    VolumeManager_SetReverbLevel(&in);
    EXPECT_EQ(StandIn_Calls(), (std::vector<std::string>{"SetReverb(0, 2000)", "SetReverb(1, 2000)"}));
}

} // namespace
