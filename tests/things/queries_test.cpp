// Questions about the things in the world (rays, picks, lists, FindHost) and
// the release of the things that point into a pack that goes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "car_info_builder.h"
#include "collision_script.h"
#include "components.h"
#include "data_folder.h"
#include "file_streaming.h"
#include "pack_hooks.h"
#include "pack_writer.h"
#include "test_arena.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "world.h"

namespace {

// Where along its ray each test thing answers a hit; absent: no hit.
std::map<const Thing*, f32> s_rayHit;
// Filled in call order, hits and misses alike. A test can therefore tell a thing that was passed
// over before its ray entry was called from one that was called and answered no hit.
std::vector<const Thing*> s_rayAsked;

// Follows the convention the query relies on: the return value is the new limit, and a miss gives
// the old one back. The comparison is strict, so a scripted 0.9 against a limit of 0.5 returns
// 0.5, and a hit exactly at the limit is a miss too.
f32 ScriptedRay(Thing* t, Vector4*, Vector4*, CollisionInfo* hit, f32 limit)
{
    s_rayAsked.push_back(t);
    const auto it = s_rayHit.find(t);
    if (it == s_rayHit.end() || !(it->second < limit))
        return limit;
    // The hit record is optional, and a miss leaves it as it was, so an earlier and nearer hit
    // keeps its thing.
    if (hit)
        hit->thingB = H32<Thing>::From(t);
    return it->second;
}
// Static, because things keep a handle to this table and not a copy of it.
ThingVTable s_rayTable;

u32 H(const void* p) { return Port_PtrToHandle(p); }

class Queries : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::EnsureGameHeap(); }
    void SetUp() override
    {
        // The table starts as the real destructible one, so a scripted thing differs from an
        // ordinary destructible in its ray entry alone.
        for (u32 i = 0; i < THING_V_COUNT; i++)
            s_rayTable[i] = g_destructibleVTable[i];
        s_rayTable[THING_V_COLLIDE_WITH_RAY] = FnHandle(&ScriptedRay);
        // The script and the log live at file scope and outlast a test. Answers keyed by the
        // pointers of an earlier test's things must not meet the things of the next one.
        s_rayHit.clear();
        s_rayAsked.clear();
        CollisionScript::Clear();
        const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
        Grid_Init(&lo, &hi, 16, 16);
        ThingManager_VORDA_Init();
    }
    // Runs after the test body has returned. By then a world on the body's stack and a terrain
    // script that captured its locals by reference both dangle, so these globals are emptied
    // before another test can use them.
    void TearDown() override
    {
        CollisionScript::Clear();
        g_pNoRayCollideThing = nullptr;
        g_worldData.world = H32<World>{};
        ThingManager_VORDA_Release();
    }
    // A destructible on the grid's layer 2 at (x, 0, 0) with radius 1.
    Thing* Solid(f32 x, s32 layer = 2)
    {
        Thing* t = ThingManager_VORDA_CreateThing(THING_DESTRUCTIBLE, nullptr);
        t->vtable.v = H(s_rayTable);
        t->pos() = Vector4{x, 0, 0, 1};
        t->radius = 1.0f;
        // Comes last, once position and radius are in place, so the thing enters the grid with its
        // final sphere.
        Thing_AddToGrid(t, layer);
        return t;
    }
};

TEST_F(Queries, RaysTakeTheNearestThingAndTheNearerOfTerrainAndThings)
{
    // With radius 1 the sphere spans x from -0.5 to 1.5, which contains the origin.
    Thing* inside = Solid(0.5f); // the ray starts inside its sphere
    Thing* far = Solid(20.0f);
    Thing* skipped = Solid(8.0f, 0);
    Thing* dead = Solid(9.0f);
    dead->flags |= THING_FLAG_DEAD;
    // The three things that must not count have smaller answers than the one that must. If the
    // skipped, the dead or the far thing were asked, its 0.05, 0.01 or 0.2 would beat 0.9 and the
    // test would fail.
    s_rayHit = {{inside, 0.9f}, {far, 0.2f}, {skipped, 0.05f}, {dead, 0.01f}};
    g_pNoRayCollideThing = skipped;

    // The second vector is a displacement, so this ray ends at x = 10. The far sphere begins at x
    // = 19.
    Vector4 start{0, 0, 0, 1}, dir{10, 0, 0, 0};
    CollisionInfo info{};
    f32 t = 1.0f;
    EXPECT_EQ(RayHitsObjects_Aux(&start, &dir, &t, &info), 1);
    EXPECT_FLOAT_EQ(t, 0.9f) << "the ray to x = 10 never reaches the far one";
    EXPECT_EQ(info.thingB.v, H(inside));
    EXPECT_EQ(s_rayAsked, std::vector<const Thing*>{inside});

    // The limit is also an input: a start value of 0.5 rules out the hit at 0.9, and t must come
    // back untouched.
    t = 0.5f;
    EXPECT_EQ(RayHitsObjects_Aux(&start, &dir, &t, &info), 0);
    EXPECT_EQ(t, 0.5f);

    // Terrain at 0.95 behind the thing, then at 0.5 in front of it.
    dir = Vector4{30, 0, 0, 0};
    f32 terrainAt = 0.95f;
    // Keeps the same strict limit rule as the scripted things. It captures terrainAt by reference,
    // so the later assignments move the terrain without installing a new script.
    CollisionScript::SetTerrain([&](Thing*, f32* lim, CollisionInfo* hit) {
        if (!(terrainAt < *lim))
            return 0;
        *lim = terrainAt;
        // An empty thing handle is what tells a terrain hit from a thing hit, so a handle left by
        // an earlier call has to be cleared.
        hit->thingB = {};
        return 1;
    });
    t = 1.0f;
    // The things are not considered either: the one around the start would still answer 0.9 here.
    EXPECT_EQ(RayHitsTerrainAndObjects(&start, &dir, &t, &info), 0) << "no world loaded";
    World world{};
    // The terrain's answer comes from the script, so a bare non-zero handle stands for the
    // collision data.
    world.collision.v = 1;
    g_worldData.world = H32<World>::From(&world);
    // Replaces the whole map, so the thing around the start now misses. Terrain at 0.95 and the
    // far thing at 0.6 leave 0.6 as the nearer.
    s_rayHit = {{far, 0.6f}};
    EXPECT_EQ(RayHitsTerrainAndObjects(&start, &dir, &t, &info), 1);
    EXPECT_FLOAT_EQ(t, 0.6f);
    EXPECT_EQ(info.thingB.v, H(far));
    terrainAt = 0.5f;
    t = 1.0f;
    EXPECT_EQ(RayHitsTerrainAndObjects(&start, &dir, &t, &info), 1);
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_EQ(info.thingB.v, 0u) << "the terrain's hit";
    terrainAt = 2.0f;
    s_rayHit.clear();
    t = 1.0f;
    EXPECT_EQ(RayHitsTerrainAndObjects(&start, &dir, &t, &info), 0);
    EXPECT_EQ(t, 1.0f);
}

TEST_F(Queries, PicksTellStaticFromDynamicDestructibles)
{
    // The first info stays zero and counts as static. Either damage or armour alone makes a
    // destructible dynamic, so the other two set one each.
    DestructibleInfo infos[3]{};
    infos[1].takesDamage = 1;
    infos[2].armour = 5;
    ThingRecord recs[3]{};
    Thing* things[3];
    for (int i = 0; i < 3; i++) {
        recs[i].info = H32<DestructibleInfo>::From(&infos[i]);
        // The things stand at x = 2, 5 and 8 and answer 0.1, 0.2 and 0.3, so index order is also
        // distance order.
        things[i] = Solid(2.0f + 3.0f * i);
        reinterpret_cast<Destructible*>(things[i])->record.v = H(&recs[i]);
        s_rayHit[things[i]] = 0.1f * (i + 1);
    }
    struct Case {
        s8 statics, dynamics;
        int expected; // index, -1 none
    };
    // With dynamics alone the static thing at 0.1 must be passed over for the one at 0.2. With
    // both kinds allowed the nearest wins whatever its kind.
    const Case cases[] = {{1, 0, 0}, {0, 1, 1}, {1, 1, 0}, {0, 0, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "statics " << int(k.statics) << " dynamics " << int(k.dynamics));
        // This query takes an end point, where RayHitsObjects_Aux takes a displacement. From the
        // origin the numbers are the same.
        Vector4 start{0, 0, 0, 1}, end{10, 0, 0, 1};
        f32 t = 1.0f;
        const u32 hit = RayHitsObjects_GetObject(&start, &end, &t, k.statics, k.dynamics);
        EXPECT_EQ(hit, k.expected < 0 ? 0u : H(things[k.expected]));
        EXPECT_FLOAT_EQ(t, k.expected < 0 ? 1.0f : 0.1f * (k.expected + 1));
    }
    // Dynamic ones only, with the nearer one dead: the armoured one.
    things[1]->flags |= THING_FLAG_DEAD;
    Vector4 start{0, 0, 0, 1}, end{10, 0, 0, 1};
    f32 t = 1.0f;
    EXPECT_EQ(RayHitsObjects_GetObject(&start, &end, &t, 0, 1), H(things[2]));
}

TEST_F(Queries, ListsHonourTheirRoomAndFindHostLooksAhead)
{
    Thing* cars[3];
    for (Thing*& c : cars)
        c = ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams());
    // The middle car is released but not yet returned to its pool, and the lists must already
    // leave it out.
    Thing_ReleaseOp(cars[1]);
    void* out[8] = {};
    EXPECT_EQ(ThingManager_GetActiveCars(out, 8), 2);
    EXPECT_EQ(out[0], cars[2]) << "slot order";
    EXPECT_EQ(out[1], cars[0]);
    // The second element is a marker that shows a write past the given room of one.
    void* one[2] = {nullptr, reinterpret_cast<void*>(0x1)};
    EXPECT_EQ(ThingManager_GetActiveCars(one, 1), 1);
    EXPECT_EQ(one[1], reinterpret_cast<void*>(0x1)) << "nothing past max";
    EXPECT_EQ(GetAllTargets(out), 2);
    EXPECT_EQ(ThingManager_GetActiveItems(out, 8), 0);

    Thing* looker = &g_thingManager_VORDA.looker[0].base;
    Vector4 pos{0, 0, 0, 1}, dir{1, 0, 0, 0};
    cars[0]->pos() = Vector4{0.5f, 0, 0, 1};  // ahead but closer than 1
    cars[2]->pos() = Vector4{0, 0, 5, 1};     // beside
    EXPECT_EQ(FindHost(&pos, &dir), looker) << "the looker's slot, though no looker is active";
    Thing* d = Solid(10.0f);
    EXPECT_EQ(FindHost(&pos, &dir), d);
    // The car is 20 away and the destructible 10, yet the car is chosen: kind comes before
    // distance.
    cars[2]->pos() = Vector4{20, 0, 1, 1};
    EXPECT_EQ(FindHost(&pos, &dir), cars[2]) << "cars first";
}

// An item pack of the test's own, loaded through the streaming slots.
class Invalidation : public Queries {
protected:
    void SetUp() override
    {
        Queries::SetUp();
        data_.Open("inval");
        PackWriter::Archive a(PackWriter::Layout::PC);
        PackWriter::Pack& p = a.AddPack(DATAPACK_ITEM, 5);
        // The test points at offsets 8, 64, 128 and 256, so the pack must stay larger than these.
        // The zeros also make the shared set at 256 start out empty.
        p.data.Zeros(512);
        ASSERT_TRUE(PackWriter::WriteArchive(data_, "FK_items", a));
        // Loading gives a slot number, negative on failure, and initializing that slot gives the
        // pack with its base address. The first result feeds the second call.
        slot_ = FileStreaming_LoadDataPack("FK_items", DATAPACK_ITEM, 5, 0);
        ASSERT_GE(slot_, 0);
        pack_ = FileStreaming_InitializeDataPack(u32(slot_), DATAPACK_ITEM, 1);
        // A fatal failure in SetUp keeps the test body from running, so the body may use the pack
        // without checking it.
        ASSERT_NE(pack_, nullptr);
    }
    void TearDown() override
    {
        Queries::TearDown();
        data_.Close();
    }
    // Gives a handle into the loaded pack. It is plain addition with no bounds check, so the
    // offset must stay below the 512 bytes written.
    u32 In(u32 offset) const { return pack_->base.v + offset; }

    TestEnv::DataFolder data_;
    s32 slot_ = -1;
    DataPack* pack_ = nullptr;
};

TEST_F(Invalidation, ReleasingAPackReleasesExactlyTheThingsPointingIntoIt)
{
    u32 elsewhere[4] = {};
    ThingPools& p = g_thingManager_VORDA;
    Thing* item = ThingManager_VORDA_CreateThing(THING_ITEM, nullptr);
    reinterpret_cast<ItemThing*>(item)->record.v = In(64);
    Thing* other = ThingManager_VORDA_CreateThing(THING_ITEM, nullptr);
    reinterpret_cast<ItemThing*>(other)->record.v = H(elsewhere);
    Thing* effect = ThingManager_VORDA_CreateThing(THING_DEBRIS_PIECE, nullptr); // debris is never asked
    Thing* seq = ThingManager_VORDA_CreateThing(THING_SOUNDSEQ, nullptr);
    SoundSequence* sound = reinterpret_cast<SoundSequence*>(seq);
    sound->info.v = In(128);
    // Here -1 marks a source not in use. The two other values must be replaced by -1 on release.
    sound->sources[0] = -1;
    sound->sources[1] = 7;
    sound->sources[2] = 99;
    sound->sources[3] = -1;
    // A slave of the unrelated item that points into the pack.
    Thing* slave = ThingManager_VORDA_CreateSlave(THING_EMITTER, nullptr, 0);
    reinterpret_cast<Emitter*>(slave)->desc.v = In(8);
    // CreateSlave leaves the thing for its owner to hold. Its owner points elsewhere and survives,
    // so the slave can be found only through the owner's list.
    ThingManagerList_Append(&other->slaves, slave);
    // A shared set kept in the pack.
    SharedSlaves* set = Port_Resolve<SharedSlaves>(In(256));
    const u8 holder = SharedSlaveHolder_Get(set);
    ASSERT_LT(holder, SHARED_SLAVE_HOLDERS);

    // An unrelated range releases nothing.
    ThingManager_Invalidate(H(elsewhere) + 16, H(elsewhere) + 32);
    // The range starts right behind the 16 bytes of the array, so even the item whose record is
    // the array lies outside it.
    for (Thing* t : {item, other, effect, seq, slave})
        EXPECT_FALSE(t->flags & (THING_FLAG_RELEASED | THING_FLAG_FREE));
    EXPECT_EQ(g_aSharedSlaveHolder[holder].key, H(set));

    // Read before the release, because the freed item must become the new head and link to this
    // old one.
    const u32 freeItems = p.freeList[THING_ITEM].head.v;
    // The test never passes the pack's own range to ThingManager_Invalidate; releasing the pack
    // has to bring that about.
    ASSERT_EQ(FileStreaming_ReleaseDataPack(u32(slot_), DATAPACK_ITEM), 1);
    EXPECT_TRUE(item->flags & THING_FLAG_FREE) << "released and its slot back";
    EXPECT_EQ(p.freeList[THING_ITEM].head.v, H(item));
    EXPECT_EQ(item->next.v, freeItems);
    EXPECT_TRUE(seq->flags & THING_FLAG_FREE);
    for (s32 s : sound->sources)
        EXPECT_EQ(s, -1);
    EXPECT_TRUE(slave->flags & THING_FLAG_RELEASED) << "a slave is released too";
    EXPECT_TRUE(ThingManagerList_Get(&other->slaves, slave)) << "and stays on its owner's list until its pass";
    EXPECT_FALSE(other->flags & THING_FLAG_RELEASED);
    EXPECT_FALSE(effect->flags & THING_FLAG_RELEASED);
    EXPECT_EQ(g_aSharedSlaveHolder[holder].key, 0u) << "the holder of a set in the pack is emptied";
    // The owner's pass over its slaves takes the released one off and frees its slot, the second
    // half of a release in two steps.
    Thing_MoveSlaves(other);
    EXPECT_TRUE(slave->flags & THING_FLAG_FREE);

    // With no thing active there is nothing to do.
    ThingManager_VORDA_Init();
    // The range covers nearly the whole 32-bit handle space, so an active thing with a handle in
    // it would match.
    ThingManager_Invalidate(0, 0xFFFFFFFFu);
    EXPECT_EQ(p.activeList.head.v, 0u);
}

} // namespace
