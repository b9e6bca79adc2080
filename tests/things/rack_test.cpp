// The weapon rack: where weapons go and how they top up, what lets a weapon
// fire, switching, opening, the three aim modes, and the trigger test that
// looks for a weapon on a start tile's car.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "car_info_builder.h"
#include "cara.h"
#include "collision_script.h"
#include "components.h"
#include "game_settings.h"
#include "math3d.h"
#include "player.h"
#include "test_players.h"
#include "thing_manager.h"
#include "thing_ops.h"
#include "time_handler.h"
#include "trigger.h"
#include "weapons.h"

namespace {

using TestEnv::RecordBlock;

// Null becomes 0, the value of an empty handle, so an expected "nothing" can be written as a null
// pointer.
u32 H(const void* p) { return p ? Port_PtrToHandle(p) : 0; }

// The rack is given the item, while the tests tune the info the item points to. Both belong to the
// fixture's record block.
struct Weapon {
    ItemRecord* item;
    WeaponInfo* info;
};

class Racks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestEnv::TestCarParams(); }
    void SetUp() override
    {
        ThingManager_VORDA_Init();
        TestPlayers::Reset();
        owner_ = TestPlayers::Human(1);
        // The expected values below rest on this step: at 16 ms a rate of 6 per second moves 6 *
        // 0.016 = 0.096 in a frame.
        Frame(16);
        // A positive value means the timer has not wrapped this frame; a test that wants the wrap
        // sets -1.
        g_timer300 = 100;
        g_codeVariables.cheatsEnabled[0] = 0;
    }
    void TearDown() override
    {
        ThingManager_VORDA_Release();
        TestPlayers::Reset();
        g_codeVariables.cheatsEnabled[0] = 0;
    }
    // Sets the three forms of the frame time together, since code that reads one and code that
    // reads another must see the same frame.
    static void Frame(s32 ms)
    {
        g_iDeltaTimeMS = ms;
        g_fDeltaTimeMS = f32(ms);
        g_fDeltaTimeSec = f32(ms) / 1000.0f;
    }
    // By default a shot costs 2 rounds, the weapon holds at most 50 and the aim limit is 30
    // degrees. Expected ammunition and angles in the tests follow from these.
    Weapon MakeWeapon(bool outro = true, u8 aimMode = 0, s32 maxAmmo = 50)
    {
        WeaponInfo* w = block_.New<WeaponInfo>();
        TestEnv::MotionAnimSpec spec;
        // Decides how readiness is judged: a weapon with an outro is ready in that phase, one
        // without it after its loop has run twice.
        spec.introOutro = outro;
        w->anim = H32<MotionAnim>::From(TestEnv::WriteMotionAnim(block_, spec));
        w->ammoPerShot = 2;
        w->maxAmmo = maxAmmo;
        w->aimMode = aimMode;
        w->aimLimit = 30;
        w->aimBone = 1;
        ItemRecord* item = block_.New<ItemRecord>();
        item->weapon = H32<WeaponInfo>::From(w);
        return {item, w};
    }
    // The rack finds its keys and stick through the player handle, so an owned rack obeys owner_.
    // Creation can return null, which is passed on.
    WildCardRack* MakeRack(Vector4 pos = {0, 5, 0, 1}, bool owned = true)
    {
        auto* r = reinterpret_cast<WildCardRack*>(ThingManager_VORDA_CreateThing(THING_RACK, &pos));
        if (r && owned)
            r->base.player.v = H(owner_);
        return r;
    }
    static std::vector<u32> Held(const WildCardRack* r)
    {
        std::vector<u32> out;
        // A slot counts as held only if it has both an item and a motion model, so one that is
        // half emptied is not reported.
        for (u32 k = 0; k < 12; k++)
            if (r->slots[k].item && r->slots[k].motion.model)
                out.push_back(k);
        return out;
    }
    // Members are destroyed after TearDown has run, so the records outlive the racks that point at
    // them.
    RecordBlock block_{256 * 1024};
    Player* owner_ = nullptr;
};

TEST_F(Racks, NewWeaponsTakeTheHighestFreeSlotAndRepeatsTopUp)
{
    WildCardRack* r = MakeRack();
    std::vector<Weapon> w;
    for (int i = 0; i < 14; i++)
        w.push_back(MakeWeapon());
    WildCardRack_Add(&r->base, w[0].item, 10);
    WildCardRack_Add(&r->base, w[1].item, 70);
    // The first weapon took slot 11 and the second slot 10, counting down from the top.
    EXPECT_EQ(Held(r), (std::vector<u32>{10, 11}));
    EXPECT_EQ(r->cur, 10);
    EXPECT_EQ(r->slots[10].ammo, 50) << "capped at maxAmmo";
    EXPECT_EQ(r->slots[11].motion.layer.phase, MOTION_OUTRO) << "a new weapon idles in its outro";
    // A gap is filled from the top too.
    WildCardRack_Jettison(&r->base, 11);
    // Slot 11 held the first weapon, so slot 10 is the one left.
    EXPECT_EQ(r->cur, 10) << "the highest weapon left is selected";
    WildCardRack_Add(&r->base, w[2].item, 5);
    EXPECT_EQ(Held(r), (std::vector<u32>{10, 11}));
    // The same weapon again: topped up and selected, its opening restarted.
    EXPECT_EQ(r->cur, 11);
    // Set to fully open first, so that the restart at 0 can be seen.
    r->slots[10].scale = 1.0f;
    WildCardRack_Add(&r->base, w[1].item, 30);
    EXPECT_EQ(r->cur, 10);
    EXPECT_EQ(r->slots[10].ammo, 50);
    EXPECT_EQ(r->slots[10].scale, 0.0f);
    // Topping up an empty weapon restarts its loop.
    r->slots[10].ammo = 0;
    // The slot is found by its item, so 0 + 4 gives 4 in slot 10 and no second copy appears.
    WildCardRack_Add(&r->base, w[1].item, 4);
    EXPECT_EQ(r->slots[10].ammo, 4);
    EXPECT_EQ(r->slots[10].motion.layer.phase, MOTION_LOOP);
    EXPECT_EQ(r->slots[10].motion.layer.time, 10.0f);
    // Full: the thirteenth replaces the selected weapon.
    for (int i = 3; i < 13; i++)
        WildCardRack_Add(&r->base, w[i].item, 1);
    // Two weapons were held and ten more were added, which fills the 12 slots.
    EXPECT_EQ(Held(r).size(), 12u);
    // Remembered before the add, because a full rack replaces the weapon in place and the slot
    // number must not change.
    const u8 cur = r->cur;
    WildCardRack_Add(&r->base, w[13].item, 1);
    EXPECT_EQ(Held(r).size(), 12u);
    EXPECT_EQ(r->slots[cur].item.v, H(w[13].item));
    // Refused: an item without a weapon.
    ItemRecord* bare = block_.New<ItemRecord>();
    // A refusal must leave the selected slot alone, although the rack is full and an accepted item
    // would replace it.
    WildCardRack_Add(&r->base, bare, 1);
    EXPECT_EQ(r->slots[cur].item.v, H(w[13].item));
    // The range is half open, so one byte at the record's address is enough to match. The result
    // tells whether the rack held something in it.
    EXPECT_EQ(WildCardRack_Invalidate(&r->base, H(w[13].item), H(w[13].item) + 1), 1);
    EXPECT_EQ(WildCardRack_Invalidate(&r->base, H(bare), H(bare) + 1), 0);
    WildCardRack_JettisonAll(&r->base);
    EXPECT_TRUE(Held(r).empty());
    // Null is allowed and does nothing; the test merely has to get past the call.
    WildCardRack_JettisonAll(nullptr);
}

// A jettisoned weapon's pack may go: the emptied slot never reads its animation again.
TEST_F(Racks, AnEmptiedSlotForgetsItsWeaponsAnimation)
{
    WildCardRack* r = MakeRack();
    {
        // This block dies at the end of the inner scope and takes the weapon and its animation
        // with it.
        RecordBlock gone(16 * 1024);
        WeaponInfo* w = gone.New<WeaponInfo>();
        w->anim = H32<MotionAnim>::From(TestEnv::WriteMotionAnim(gone, TestEnv::MotionAnimSpec{}));
        w->maxAmmo = 5;
        ItemRecord* item = gone.New<ItemRecord>();
        item->weapon = H32<WeaponInfo>::From(w);
        WildCardRack_Add(&r->base, item, 5);
        // One pass with the weapon in place lets the slot use the animation before the slot is
        // emptied.
        WildCardRack_Move(&r->base);
        WildCardRack_JettisonAll(&r->base);
    }
    // A slot that still kept the animation would read freed memory here.
    WildCardRack_Move(&r->base);
    EXPECT_TRUE(Held(r).empty());
}

TEST_F(Racks, AOneWeaponRackSwapsItsWeaponAndAmmunitionStaysInSixteenBits)
{
    WildCardRack* r = MakeRack();
    // With this flag the rack uses slot 0 alone instead of filling from slot 11 down.
    r->base.flags |= 0x10;
    // The maximum of 70000 lies above the 40000 added below, so it does not cap the amount. What
    // does is the largest signed 16-bit value, 32767.
    const Weapon a = MakeWeapon(true, 0, 70000), b = MakeWeapon();
    WildCardRack_Add(&r->base, a.item, 40000);
    EXPECT_EQ(Held(r), (std::vector<u32>{0}));
    EXPECT_EQ(r->slots[0].ammo, 32767);
    WildCardRack_Add(&r->base, b.item, 3);
    EXPECT_EQ(Held(r), (std::vector<u32>{0}));
    EXPECT_EQ(r->slots[0].item.v, H(b.item));
    // The new weapon starts with its own 3 rounds; nothing is carried over from the one it
    // replaced.
    EXPECT_EQ(r->slots[0].ammo, 3);
}

TEST_F(Racks, FiringNeedsAnOpenReadyLoadedWeaponAndTheKey)
{
    struct Case {
        const char* name;
        bool outro;
        f32 scale;
        u8 phase, loops;
        s16 ammo;
        bool cheat, off, key;
        s16 after; // the ammunition after the frame
    };
    // Each row changes one condition of a shot that would otherwise fire and take 10 down to 8.
    // The scale is judged before the frame's own opening is added: 0.6 would grow to 0.696 in this
    // frame and still does not fire. The cheat row ends the frame at the full 50, not at 48.
    const Case cases[] = {
        {"fires", true, 1.0f, 2, 1, 10, false, false, true, 8},
        {"still opening at 0.6", true, 0.6f, 2, 1, 10, false, false, true, 10},
        {"open past 0.6", true, 0.61f, 2, 1, 10, false, false, true, 8},
        {"mid-shot", true, 1.0f, 1, 1, 10, false, false, true, 10},
        {"short of a shot", true, 1.0f, 2, 1, 1, false, false, true, 1},
        {"no key", true, 1.0f, 2, 1, 10, false, false, false, 10},
        {"firing off", true, 1.0f, 2, 1, 10, false, true, true, 10},
        {"cheat 0 refills to the most", true, 1.0f, 2, 1, 0, true, false, true, 50},
        {"no outro: looped twice", false, 1.0f, 1, 2, 10, false, false, true, 8},
        {"no outro: looped once", false, 1.0f, 1, 1, 10, false, false, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with fresh pools, so racks of earlier cases are gone and do not use up
        // slots.
        ThingManager_VORDA_Init();
        WildCardRack* r = MakeRack();
        const Weapon w = MakeWeapon(c.outro);
        WildCardRack_Add(&r->base, w.item, 10);
        WildCardSlot& s = r->slots[r->cur];
        // Written after the add, because adding a weapon sets its scale, ammunition and phase
        // itself.
        s.scale = c.scale;
        s.ammo = c.ammo;
        s.motion.layer.phase = c.phase;
        s.motion.layer.loops = c.loops;
        g_codeVariables.cheatsEnabled[0] = c.cheat;
        // This bit turns firing off. Both branches write it, so the case does not depend on the
        // flags a new rack starts with.
        r->base.flags = c.off ? r->base.flags | 0x200000 : r->base.flags & ~0x200000u;
        owner_->buttonFire = c.key ? 1 : 0;
        WildCardRack_Move(&r->base);
        EXPECT_EQ(s.ammo, c.after);
    }
}

TEST_F(Racks, NothingHappensWhileTheOwnersCarCarriesAnItem)
{
    CarA* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams({0, 5, 0, 1})));
    ASSERT_NE(car, nullptr);
    // The rack reaches the car through its owner, so without this link the carried item would go
    // unseen.
    Player_SetThing(owner_, &car->base);
    WildCardRack* r = MakeRack();
    WildCardRack_Add(&r->base, MakeWeapon().item, 10);
    // Allocated without the usual creation, so the item sits on no active list and can be appended
    // straight to the car's slaves.
    Thing* carried = ThingManager_Alloc(THING_ITEM);
    ThingManagerList_Append(&car->motionState.slaves, carried);
    r->slots[r->cur].scale = 0.5f;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->slots[r->cur].scale, 0.5f) << "not even opening";
    ThingManagerList_Remove(&car->motionState.slaves, carried);
    WildCardRack_Move(&r->base);
    // The same rack opens again as soon as the item is off the list: 0.5 + 0.096 = 0.596.
    EXPECT_FLOAT_EQ(r->slots[r->cur].scale, 0.5f + 6 * 0.016f);
}

TEST_F(Racks, SwitchingWaitsForTheShotAndSkipsEmptySlots)
{
    WildCardRack* r = MakeRack();
    const Weapon a = MakeWeapon(), b = MakeWeapon();
    WildCardRack_Add(&r->base, a.item, 10); // slot 11
    WildCardRack_Add(&r->base, b.item, 10); // slot 10, selected
    ASSERT_EQ(r->cur, 10);
    WildCardSlot& s = r->slots[10];
    s.motion.layer.phase = MOTION_LOOP;
    s.motion.layer.time = 1.0f + 30.0f; // not past the loop's start plus fps
    // The bit stays set for the rest of the test, so each later pass asks for a switch again.
    owner_->buttonsHeld = 1u << ACTION_SWITCH;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->cur, 10) << "refused mid-shot";
    s.motion.layer.phase = MOTION_OUTRO;
    // Set to open first, so the expected 0.096 shows a restart from 0 followed by one frame of
    // opening.
    r->slots[11].scale = 1.0f;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->cur, 11);
    EXPECT_NEAR(r->slots[11].scale, 6 * 0.016f, 1e-6f) << "the new weapon opens again";
    WildCardRack_Move(&r->base);
    // Slot 11 is the last, so the search goes on from slot 0 and passes ten empty slots to reach
    // 10.
    EXPECT_EQ(r->cur, 10) << "wraps past the empty slots";

    WildCardRack* empty = MakeRack();
    WildCardRack_Move(&empty->base);
    EXPECT_EQ(empty->cur, 1) << "no weapon anywhere: slot 1";
}

TEST_F(Racks, ManualAimFollowsTheStickWithinTheLimit)
{
    WildCardRack* r = MakeRack();
    WildCardRack_Add(&r->base, MakeWeapon(true, 1).item, 10);
    owner_->stickY = 100;
    WildCardRack_Move(&r->base);
    WildCardSlot& s = r->slots[r->cur];
    // A stick value of 100 turns 100 degrees per second, which is 1.6 degrees or about 0.028 rad
    // in one frame.
    EXPECT_NEAR(s.angle, 100 * 0.016f * 3.14159265f / 180, 1e-6f);
    // Without the limit these frames would bring the angle to about 161.6 degrees; it must stop at
    // 30, about 0.524 rad.
    for (int i = 0; i < 100; i++)
        WildCardRack_Move(&r->base);
    EXPECT_NEAR(s.angle, 30 * 0.017453292f, 1e-6f);
}

// Aim mode 2 chooses among the cars only when the 300 ms timer wraps: a car
// ahead, not one behind, 46 degrees off or behind the wall.
TEST_F(Racks, AutomaticAimPicksACarInSightAheadAndTurnsAtItsRate)
{
    // A wall at x = 35; the rack at (30, 5, 10) looks along +x, at it.
    CollisionScript::SetRay([](const Vector4& from, const Vector4& dir, f32, CollisionInfo*) {
        // Reports a hit when the segment starts on the near side of x = 35 and ends beyond it. A
        // car at x = 40 is hidden from the rack at x = 30, and one at x = 34 is not.
        return from.x < 35.0f && from.x + dir.x > 35.0f ? 1 : 0;
    });
    auto place = [&](Vector4 p) {
        CarAParams* c = TestEnv::TestCarParams(p);
        return ThingManager_VORDA_CreateThing(THING_CAR, c);
    };
    place({40, 6, 10, 1});  // behind the wall
    place({20, 6, 10, 1});  // behind the rack
    place({31, 6, 12.1f, 1}); // 46 degrees off
    WildCardRack* r = MakeRack({30, 5, 10, 1});
    // Row 2 is the direction the rack looks in, here +x, and row 0 is turned to match. The
    // quaternion is rebuilt from the rows next, so the two forms of the rotation agree.
    r->base.mtxRows.v[0] = Vector4{0, 0, -1, 0};
    r->base.mtxRows.v[2] = Vector4{1, 0, 0, 0};
    SubMatrixToQuaternion(&r->base.mtxRows, &r->base.quat);
    WildCardRack_Add(&r->base, MakeWeapon(true, 2).item, 10);
    WildCardSlot& s = r->slots[r->cur];
    s.scale = 1.0f;
    // Forces a choice while only the three unsuitable cars exist, so the empty target comes from
    // their rejection and not from waiting.
    g_timer300 = -1;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->target.v, 0u);
    Thing* ahead = place({34, 9, 10.5f, 1});
    ASSERT_NE(ahead, nullptr);
    g_timer300 = 100;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->target.v, 0u) << "chosen only when the timer wraps";
    g_timer300 = -1;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->target.v, H(ahead));
    g_timer300 = 100;
    // Measured on a frame where the timer does not wrap, so the turn works on the target kept from
    // the frame before. One step is 0.9 * 0.016 = 0.0144 rad.
    const f32 before = s.angle;
    WildCardRack_Move(&r->base);
    EXPECT_NEAR(std::fabs(s.angle - before), 0.9f * 0.016f, 1e-5f) << "one step of 0.9 rad/s";
    // The target gone behind: the next choice finds none and the weapon turns back toward 0.
    reinterpret_cast<CarA*>(ahead)->orientedBox.center = Vector4{25, 7, 10, 1};
    // The target's box centre is now at x = 25, behind the rack at x = 30, and the wrap makes the
    // rack choose anew.
    g_timer300 = -1;
    WildCardRack_Move(&r->base);
    EXPECT_EQ(r->target.v, 0u);
    // The fixture's TearDown does not touch the collision script, so the wall has to be taken down
    // here.
    CollisionScript::Clear();
}

TEST_F(Racks, TheItemPickupTestFindsTheWeaponOnTheTileCar)
{
    CarA* car = reinterpret_cast<CarA*>(ThingManager_VORDA_CreateThing(THING_CAR, TestEnv::TestCarParams({0, 5, 0, 1})));
    ASSERT_NE(car, nullptr);
    Thing* rack = ThingManagerList_GetByType(&car->motionState.slaves, THING_RACK);
    ASSERT_NE(rack, nullptr) << "the test car carries a rack";
    const Weapon w = MakeWeapon(), other = MakeWeapon();
    // Script words name records in game memory.
    RecordBlock script(4096, true);
    QuadItem* qi = script.New<QuadItem>();
    // A copy at another address that shares the weapon info. The rack is given the first record,
    // so the test can succeed only by comparing what the records hold, not where they lie.
    ItemRecord* record = script.New<ItemRecord>();
    *record = *w.item;
    qi->record = H32<ItemRecord>::From(record);
    TileCar* tile = script.New<TileCar>();
    tile->car.v = Port_PtrToHandle(car);
    // The words are a count of items with their handles, then a count of tiles with theirs, one of
    // each here.
    u32* words = script.New<u32>(4);
    words[0] = 1;
    words[1] = H(qi);
    words[2] = 1;
    words[3] = H(tile);
    EXPECT_EQ(TriggerItemPickup(words), 0);
    WildCardRack_Add(rack, other.item, 3);
    // A weapon on the rack is not enough; it has to be the one the item names.
    EXPECT_EQ(TriggerItemPickup(words), 0);
    WildCardRack_Add(rack, w.item, 3);
    EXPECT_EQ(TriggerItemPickup(words), 1);
    // The car still exists and holds the weapon, but the tile no longer leads to it.
    tile->car = {};
    EXPECT_EQ(TriggerItemPickup(words), 0);
}

} // namespace
