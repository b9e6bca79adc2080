// The creature thing on a flat floor: motion steps by camera distance, the
// controls' motion states and one-shots, walking on the floor, death and
// removal, blown-off parts, and weapon pick-ups.
#include <memory>

#include "car_info_builder.h"
#include "collision_fixture.h"
#include "components.h"
#include "creature.h"
#include "creature_writer.h"
#include "gfx.h"
#include "grid.h"
#include "log_capture.h"
#include "standin_calls.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"

using namespace ctest;
using TestEnv::CreatureBuilder;
using TestEnv::CreatureSpec;

namespace {

// Creatures are run here without the AI: a blank player stands in for the driver, tests set its
// sticks and buttons, and the creature functions are called directly on what Make returns. The
// flat terrain gives them a floor to walk on.
class Creatures : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        terrain_ = std::make_unique<CollisionWriter::Terrain>(CollisionWriter::Flat(20, TERRAIN_MODE_POLYS));
        const Vector4 lo{0, -10, 0, 1}, hi{200, 50, 200, 1};
        Grid_Init(&lo, &hi, 8, 8);
        ThingManager_VORDA_Init();
        TestEnv::TestCarParams(); // makes the matrix cache the bones come from
        StandIn_Reset();
        TestPlayers::Reset();
        g_fDeltaTimeSec = 0.016f;
        g_fDeltaTimeSec_inv = 62.5f;
        g_iDeltaTimeMS = 16;
        g_CurrentViews = 1;
        // The camera is put where Make places its creature, so a move steps a single frame unless
        // a test moves the camera away.
        g_window[0].cameraPos = P(100, 0, 100);
        player_ = static_cast<Player*>(Allocate(sizeof(Player), 0, "creature test player"));
        *player_ = Player{};
    }
    void TearDown() override
    {
        // The things go first, since a creature holds a handle to the player and walks on the
        // terrain that are freed after it.
        ThingManager_VORDA_Release();
        Deallocate(player_);
        terrain_.reset();
    }
    // The creature starts 0.1 above the floor and takes its controls from player_. An EXPECT is
    // used since ASSERT cannot return from a function with a result.
    Creature* Make(const CreatureBuilder& b, Vector4 pos = P(100, 0.1f, 100))
    {
        Creature* c = TestEnv::MakeCreature(b, pos, 0.0f, Port_PtrToHandle(player_));
        EXPECT_NE(c, nullptr);
        return c;
    }
    /** Releases the creature and gives its slot back at once. */
    static void Gone(Creature* c)
    {
        Creature_Release(&c->base);
        // The sweep over the active list is what hands a released creature's slot back; the loops
        // below make a creature each round and need it.
        ThingManager_ReturnReleased(&g_thingManager_VORDA.activeList);
    }
    static bool Alive(const Creature* c) { return !(c->base.flags & THING_FLAG_FREE) && !(c->base.flags & THING_FLAG_RELEASED); }

    std::unique_ptr<CollisionWriter::Terrain> terrain_;
    Player* player_ = nullptr;
};

TEST_F(Creatures, StepsGrowWithTheNearestCameraDistanceButNeverUnderAFrame)
{
    CreatureBuilder b;
    struct Case {
        f32 dist;
        s32 lo, hi;
    };
    // The windows fit a rise from 0 ms at 60 units to 500 ms at 900, with up to 50 ms on top: at
    // 480 that is (480 - 60) / 840 * 500 = 250, so 250 to 300. Past 900 it grows no more, and at
    // 60 or nearer the step is one 16 ms frame.
    const Case cases[] = {{960, 500, 550}, {900, 500, 550}, {60, 16, 16}, {30, 16, 16}, {480, 250, 300}};
    for (const Case& c : cases)
        for (int rep = 0; rep < 6; rep++) {
            SCOPED_TRACE(c.dist);
            Creature* cr = Make(b);
            g_window[0].cameraPos = P(100 + c.dist, 0.1f, 100);
            ASSERT_EQ(Creature_Move(&cr->base), 1);
            // The move has already taken this frame's 16 ms from the timer, so adding them back
            // gives the length of the whole step.
            const s32 step = cr->stepTimer + 16;
            EXPECT_GE(step, c.lo);
            EXPECT_LE(step, c.hi);
            Gone(cr);
        }
}

TEST_F(Creatures, SticksChooseTheMotionStateAndAWalkerStaysOnTheFloor)
{
    CreatureBuilder b;
    struct Case {
        s8 x, y;
        u8 run;
        s32 state;
    };
    // A stick counts only beyond 32 either way: 33 walks and 32 stands. The same forward stick
    // with button14 held gives state 2 instead of 1, backward gives 5 and sideways 6.
    const Case cases[] = {{0, 33, 0, 1}, {0, 32, 0, 0}, {0, 33, 255, 2}, {0, -33, 0, 5}, {0, -32, 0, 0}, {33, 0, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.x) << "," << int(c.y) << " run " << int(c.run));
        Creature* cr = Make(b);
        // No step has run that could have found the floor, so the creature is put on the ground by
        // hand.
        cr->onGround = 1;
        player_->stickX = c.x;
        player_->stickY = c.y;
        player_->button14 = c.run;
        Creature_InterpretControls(cr);
        EXPECT_EQ(cr->animState, c.state);
        EXPECT_EQ(cr->motion.model.v, b.anims[cr->animIndex].model.v);
        Gone(cr);
    }

    // Walking forward a second: the entry's distance per frame at its rate, along row 0, on the floor.
    *player_ = Player{};
    player_->stickY = 127;
    Creature* cr = Make(b);
    g_window[0].cameraPos = P(100, 0, 100);
    // 63 frames of 16 ms are 1008 ms, about a second.
    for (int f = 0; f < 63; f++)
        ASSERT_EQ(Creature_Move(&cr->base), 1);
    EXPECT_EQ(cr->animState, 1);
    EXPECT_TRUE(cr->onGround);
    EXPECT_NEAR(cr->base.pos().y, 0.03f, 0.05f);
    // Half a unit per animation frame at 30 frames a second is 15 units; the tolerance of 2 leaves
    // room for the start. All of it is along x, so z stays put.
    EXPECT_NEAR(cr->base.pos().x - 100.0f, 0.5f * 30.0f, 2.0f);
    EXPECT_NEAR(cr->base.pos().z, 100.0f, 0.01f);
}

TEST_F(Creatures, AOneShotRunsToItsEndBeforeAnotherStateStarts)
{
    CreatureBuilder b;
    Creature* cr = Make(b);
    cr->onGround = 1;
    player_->buttonFire = 1;
    Creature_InterpretControls(cr);
    ASSERT_EQ(cr->animState, 7);
    EXPECT_TRUE(cr->base.flags & CREATURE_FLAG_ONE_SHOT);
    *player_ = Player{};
    player_->stickY = 127;
    // Its model loops once in a third of a second: until then, walking is refused.
    int frames = 0;
    // The step also reads the controls, so walking starts without a call to
    // Creature_InterpretControls. A third of a second is 333 / 16, about 21 frames, hence the
    // window of 20 to 30; the limit of 60 ends the loop if the state never changes.
    for (; frames < 60 && cr->animState == 7; frames++) {
        Creature_MacroStep(cr, 0, 16, 0.016f);
        cr->onGround = 1;
    }
    EXPECT_GE(frames, 20);
    EXPECT_LT(frames, 30);
    EXPECT_EQ(cr->animState, 1);
}

TEST_F(Creatures, TheDeadLieTwentySecondsAndADeathStartsOnce)
{
    CreatureBuilder b;
    TileCreature* tile = static_cast<TileCreature*>(Allocate(sizeof(TileCreature), 0, "creature test tile"));
    *tile = TileCreature{};
    Creature* cr = Make(b);
    // Ties tile and creature to each other as a spawn from a tile does, so that the test can see
    // the death clear the tile's side.
    tile->creature.v = Port_PtrToHandle(cr);
    cr->base.trigger = Port_PtrToHandle(tile);
    Creature_MotionStateInitDeath(cr);
    EXPECT_EQ(cr->animState, CREATURE_STATE_DEATH);
    EXPECT_EQ(cr->motion.model.v, b.deaths[0].model.v);
    EXPECT_TRUE(cr->base.flags & CREATURE_FLAG_DYING);
    EXPECT_EQ(tile->creature.v, 0u);
    Deallocate(tile);
    // The tile has just been freed, so the creature must forget it before the moves below.
    cr->base.trigger = 0;

    // Negative health makes the moves count the creature as dead and run up deadTime.
    cr->base.health = -1;
    s32 calls = 0;
    for (; calls < 2000; calls++) {
        if (Creature_Move(&cr->base) == 0)
            break;
        // A move that keeps the creature must leave its dead time under the limit. At 16 ms a
        // call, 20000 is reached on call 1250, when calls is 1249; hence the + 1 below and a loop
        // limit well above it.
        ASSERT_LT(cr->deadTime, 20000);
        if (calls == 0) {
            // Once the time runs, a second death changes nothing.
            const f32 time = cr->motion.layer.time;
            Creature_MotionStateInitDeath(cr);
            EXPECT_EQ(cr->motion.layer.time, time);
        }
    }
    EXPECT_EQ(calls + 1, 20000 / 16) << "the frame that reaches 20000 ms removes it, not one sooner";
    EXPECT_FALSE(cr->base.flags & CREATURE_FLAG_DYING) << "the death's outro clears the dying flag";
}

TEST_F(Creatures, MissingEntriesFallBackToStandingAndNoStandingLeavesItStill)
{
    {
        CreatureBuilder b(CreatureSpec{.numAnims = 16, .missing = {1}});
        b.anims[5].model.v = 0x10; // a word that names no model
        Creature* cr = Make(b);
        Creature_MotionStateInit(cr, 1, true, false);
        EXPECT_EQ(cr->animState, 0);
        Creature_MotionStateInit(cr, 4, true, false);
        EXPECT_EQ(cr->animState, 0);
        EXPECT_EQ(cr->motion.model.v, b.anims[0].model.v);
        EXPECT_EQ(cr->motion.model.v, b.anims[0].model.v);
        // Only entries 1 and 5 of the 16 are spoilt, yet state 11 finds none to use, so a state's
        // number is not its index in the table.
        Creature_MotionStateInit(cr, 11, true, false); // past a short table
        EXPECT_EQ(cr->animState, 0);
        // The flag must not stay behind after the fallback, as a one-shot holds off walking until
        // it ends.
        EXPECT_FALSE(cr->base.flags & CREATURE_FLAG_ONE_SHOT);
        Gone(cr);
    }
    TestEnv::LogCapture log;
    // All three entries are missing, the standing one included, so there is nothing to fall back
    // to: the moves must still succeed, with no model set.
    CreatureBuilder b(CreatureSpec{.numAnims = 3, .missing = {0, 1, 2}});
    Creature* cr = Make(b);
    player_->stickY = 127;
    for (int f = 0; f < 40; f++)
        ASSERT_EQ(Creature_Move(&cr->base), 1);
    EXPECT_EQ(cr->motion.model.v, 0u);
    EXPECT_LE(log.Count("no standing animation"), 1) << "not every step";
}

TEST_F(Creatures, PartsBlowOffOnlyFromSkeletonsOfThreeToSixtyFourNodes)
{
    struct Case {
        u32 bones;
        bool blows;
    };
    // Two and 65 lie just outside the range of skeletons that lose parts; 3 and 64 are its ends.
    for (const Case c : {Case{2, false}, Case{3, true}, Case{64, true}, Case{65, false}}) {
        SCOPED_TRACE(c.bones);
        std::vector<u32> bones;
        for (u32 i = 0; i < c.bones + 2; i++)
            bones.push_back(i); // two past the skeleton: never matched
        CreatureBuilder b(CreatureSpec{.bones = c.bones, .partBones = bones});
        Creature* cr = Make(b);
        for (int k = 0; k < 3; k++)
            Creature_PartialGibb(cr, 2);
        if (!c.blows) {
            EXPECT_EQ(cr->gibbedBones, 0u);
        } else if (c.bones == 3) {
            EXPECT_EQ(cr->gibbedBones, 1u << 2) << "a three-node chain can only lose its last node";
        } else {
            // A chain loses a whole branch from a node of 2 on: a run of bits up to bit 31, or none past it.
            const u32 g = cr->gibbedBones;
            EXPECT_EQ(g & 3u, 0u);
            if (g) {
                // g - 1 sets the bits below the lowest one in g, so the OR is all ones only if the
                // bits run unbroken up to 31. For example, 0xFFFFFFE0 | 0xFFFFFFDF is 0xFFFFFFFF,
                // while a gap higher up would stay zero.
                EXPECT_EQ(g | (g - 1), ~0u) << std::hex << g;
            }
        }
        if (cr->gibbedBones) {
            g_window[0].cameraPos = P(100, 0, 100);
            // With no time left of the old step, the move starts a new one and poses the bones
            // with the parts gone.
            cr->stepTimer = 0;
            Creature_Move(&cr->base);
            const Matrix4* m = cr->motion.animMatrices.get();
            ASSERT_NE(m, nullptr);
            // The mask holds 32 bones, so the loop stops there even for a skeleton of 64; a larger
            // shift would be undefined.
            for (u32 i = 0; i < 32 && i < c.bones; i++)
                EXPECT_EQ(m[i].v[1].y == 0.0f, ((cr->gibbedBones >> i) & 1u) != 0) << "bone " << i;
        }
        Gone(cr);
    }
    // A part that was spawned stays; no parts, nothing.
    CreatureBuilder kept(CreatureSpec{.bones = 3, .partBones = {2}});
    // A chain of three with a part on bone 2 loses it in the loop above, so the spawned mark alone
    // makes the difference here.
    kept.parts[0].spawned = 1;
    Creature* cr = Make(kept);
    Creature_PartialGibb(cr, 2);
    EXPECT_EQ(cr->gibbedBones, 0u);
    Gone(cr);
    CreatureBuilder none(CreatureSpec{.bones = 3});
    Creature* bare = Make(none);
    Creature_PartialGibb(bare, 2);
    EXPECT_EQ(bare->gibbedBones, 0u);
}

TEST_F(Creatures, AWeaponGoesIntoTheRackWhenThereIsOne)
{
    TestEnv::CarInfoBuilder car;
    CreatureBuilder b;
    Creature* cr = Make(b);
    car.item->type = 3; // a weapon
    ItemParams ip{};
    ip.quat = Quaternion{0, 0, 0, 1};
    ip.pos = cr->base.pos();
    ip.record = H32<ItemRecord>::From(car.item);
    auto* item = reinterpret_cast<ItemThing*>(ThingManager_VORDA_CreateThing(THING_ITEM, &ip));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(Creature_ProcessItemPickup(cr, item), 0) << "no rack";
    EXPECT_FALSE(item->base.flags & THING_FLAG_RELEASED);

    Vector4 at{0, 2, 0, 1};
    Thing* rack = ThingManager_VORDA_CreateSlave(THING_RACK, &at, 255);
    ASSERT_NE(rack, nullptr);
    // The pick-up finds the rack among the creature's slaves. The same item that was refused
    // before is now taken and released.
    ThingManagerList_Append(&cr->base.slaves, rack);
    EXPECT_EQ(Creature_ProcessItemPickup(cr, item), 1);
    EXPECT_TRUE(item->base.flags & THING_FLAG_RELEASED);
}

} // namespace
