// What a computer car goes for: windows a child inherits, the choice among
// candidates, the obstacle scan and the weapon job.
#include <cstring>

#include "ai_car_fixture.h"

using namespace TestEnv;

namespace {

// Checks what a computer car picks to chase or shoot at, by placing other cars at known spots and
// reading its record or controls after a call. The target tests build a script with Cars or Arc
// and let Beat run the search; the scan and weapon tests write targetThing themselves and call the
// job directly. Tables restart the fixture with TearDown and SetUp after each case, so no player
// or car pointer may be kept from one case to the next.
u32 H(const void* p) { return Port_PtrToHandle(p); }

// A maxDist of 0 sets no limit of its own: a test that leaves it so finds a car 60 away.
AINodeSpec Cars(f32 maxDist = 0.0f, std::vector<AINodeSpec> kids = {}, u8 sortMode = 0)
{
    return AIState(AI_STATE_ANY_CAR, maxDist, std::move(kids), sortMode);
}

// The window reaches range degrees to each side of center, so range is half its width.
AINodeSpec Arc(f32 center, f32 range, std::vector<AINodeSpec> kids = {})
{
    AINodeSpec s = Cars(0.0f, std::move(kids));
    s.info.center = center;
    s.info.range = range;
    return s;
}

} // namespace

using AICarTargets = AICarTest;

TEST_F(AICarTargets, AChildsAngleWindowIsCutByItsParents)
{
    struct Case {
        f32 pc, pr, cc, cr; // parent and child
        f32 center, range;
    };
    // In the second case the parent spans 330 to 370 and the child -10 to 30; they share -10 to
    // 10, hence center 0 and range 10. A child range of 0 is no window of its own and takes the
    // parent's.
    for (Case c : {Case{0, 30, 0, 20, 0, 20}, Case{350, 20, 10, 20, 0, 10}, Case{0, 30, 0, 0, 0, 30}}) {
        AIScriptBuilder s(Arc(c.pc, c.pr, {Arc(c.cc, c.cr)}));
        Player* p = Computer(s);
        // Straight ahead, at angle 0, this car lies inside each window of the table, so the beat
        // can reach the child.
        Other({0, 5, 50, 1});
        EXPECT_EQ(Beat(p), 1);
        EXPECT_FLOAT_EQ(Ai(p)->center, c.center) << c.pc << "/" << c.pr << " and " << c.cc << "/" << c.cr;
        EXPECT_FLOAT_EQ(Ai(p)->range, c.range) << c.pc << "/" << c.pr << " and " << c.cc << "/" << c.cr;
        TearDown();
        SetUp();
    }
}

TEST_F(AICarTargets, AChildOnlyLooksNearerThanItsParentsTarget)
{
    // The parent's limit of 60 shuts out the car at 70. The child has no limit and prefers the
    // farthest, so it would take that car if its search were not held to the 50 of the parent's
    // target. A car at exactly that distance still counts.
    AIScriptBuilder s(Cars(60, {Cars(0, {}, 1)}));
    Player* p = Computer(s);
    CarA* at50 = Other({0, 5, 50, 1});
    Other({0, 5, 70, 1});
    EXPECT_EQ(Beat(p), 1);
    EXPECT_EQ(Ai(p)->targetThing, H(at50)) << "the farthest within the parent's target's distance";
    EXPECT_FLOAT_EQ(Ai(p)->targetDistSq, 2500.0f);
}

TEST_F(AICarTargets, SortModes)
{
    enum Pick { NEAREST, FARTHEST, FOUND_FIRST, FOUND_SECOND };
    struct Case {
        u8 mode;
        f32 roll;
        Pick pick;
    };
    // Mode 2 lets the roll choose by search order: among three cars, 0 gives the first met and
    // 0.99 the second.
    for (Case c : {Case{0, 0.5f, NEAREST}, Case{1, 0.5f, FARTHEST}, Case{2, 0.99f, FOUND_SECOND},
                   Case{2, 0.0f, FOUND_FIRST}, Case{3, 0.5f, NEAREST}, Case{7, 0.5f, FOUND_FIRST}}) {
        AIScriptBuilder s(Cars(0, {}, c.mode));
        Player* p = Computer(s);
        CarA* nearest = Other({0, 5, 30, 1});
        CarA* farthest = Other({0, 5, 50, 1});
        Other({0, 5, 40, 1});
        // The order in which the search meets the other cars.
        void* found[8];
        std::vector<Thing*> order;
        for (s32 i = 0, n = ThingManager_GetActiveCars(found, 8); i < n; i++)
            if (found[i] != &car_->base)
                order.push_back(static_cast<Thing*>(found[i]));
        const Thing* want[] = {&nearest->base, &farthest->base, order[0], order[1]};
        // Rolls overwrites the draws that follow the generator's present index, so it comes after
        // the set-up, which may draw too.
        Rolls(c.roll);
        Beat(p);
        EXPECT_EQ(Ai(p)->targetThing, H(want[c.pick])) << int(c.mode) << " roll " << c.roll;
        TearDown();
        SetUp();
    }
}

TEST_F(AICarTargets, AHeldTargetIsSearchedAnewWhenItsRetargetTimeRunsOut)
{
    // Sort mode 1 prefers the farthest, so the later car at 60 would win a new search; only the
    // hold keeps the first.
    AINodeSpec st = Cars(0, {}, 1);
    st.info.holdTarget = 1;
    st.info.retargetTime = 100;
    AIScriptBuilder s(st);
    Player* p = Computer(s);
    CarA* first = Other({0, 5, 30, 1});
    Beat(p);
    EXPECT_EQ(Ai(p)->targetThing, H(first));
    CarA* farther = Other({0, 5, 60, 1});
    Beat(p);
    EXPECT_EQ(Ai(p)->targetThing, H(first)) << "held";
    // With the held beat this makes nine, 144 ms at 16 ms a frame.
    Beat(p, 8);
    EXPECT_EQ(Ai(p)->targetThing, H(farther)) << "reconsidered after 100 ms";
}

TEST_F(AICarTargets, TheObstacleScanReArmsEveryTime)
{
    AIScriptBuilder s(Cars());
    Player* p = Computer(s);
    // The scan runs without a target, then with one. The test places nothing destructible, so both
    // scans find no obstacle and must still set the timer, to between 400 and 800.
    for (bool aim : {false, true}) {
        Ai(p)->targetThing = aim ? H(Other({0, 5, 50, 1})) : 0;
        Ai(p)->pathIndex = AI_CAR_PATH;
        Ai(p)->scanTimer = 0;
        AI_Car_AsyncScanDestructibles(p);
        EXPECT_GE(Ai(p)->scanTimer, 400u) << aim;
        EXPECT_LE(Ai(p)->scanTimer, 800u) << aim;
        EXPECT_EQ(Ai(p)->obstacle.v, 0u);
    }
}

namespace {

// Items and their weapons laid as an item pack holds them.
struct Arsenal {
    // Holds everything Item makes; the racks keep only handles into it, so it must outlive the
    // cars.
    RecordBlock block{16 * 1024, true};
    ItemRecord* Item(u8 type, u8 priority, const char* name = nullptr, f32 minRange = 0, f32 maxRange = 0)
    {
        ItemRecord* r = block.New<ItemRecord>();
        WeaponInfo* w = block.New<WeaponInfo>();
        r->type = type;
        r->weapon = H32<WeaponInfo>::From(w);
        w->ammoPerShot = 1;
        w->maxAmmo = 9;
        w->reloadTime = 1000;
        w->priority = priority;
        w->minRange = minRange;
        w->maxRange = maxRange;
        if (name) {
            char* text = block.New<char>(32);
            std::strncpy(text, name, 31);
            // The name is reached in two steps: names is the handle of a cell, and the cell holds
            // the handle of the text.
            u32* cell = block.New<u32>();
            *cell = H(text);
            r->names = H(cell);
        }
        return r;
    }
};

} // namespace

TEST_F(AICarTargets, TheWeaponJob)
{
    Arsenal a;
    struct Case {
        const char* what;
        u32 delay;
        f32 roll;
        ItemRecord* slot0;
        ItemRecord* slot1;
        s32 health;
        u32 press; // bits of buttonsHeld
    };
    constexpr u32 FIRE = 1u << ACTION_FIRE, SWITCH = 1u << ACTION_SWITCH;
    // A roll of 0.5 fails the 1-in-50 chance and 0 passes it, so the cases with delay 5000 and
    // roll 0.5 show which items ignore the delay.
    const Case cases[] = {
        {"a weapon fires once the delay is over", 0, 0.5f, a.Item(3, 1), nullptr, 100, FIRE},
        {"during the delay only the 1-in-50 roll fires it", 5000, 0.5f, a.Item(3, 1), nullptr, 100, 0},
        {"the roll came up", 5000, 0.0f, a.Item(3, 1), nullptr, 100, FIRE},
        {"the booster always fires", 5000, 0.5f, a.Item(3, 1, "Jet Boosters"), nullptr, 100, FIRE},
        {"another name does not", 5000, 0.5f, a.Item(3, 1, "Jet Booster"), nullptr, 100, 0},
        {"a non-weapon item always fires", 5000, 0.5f, a.Item(4, 1), nullptr, 100, FIRE},
        {"low health switches to the repair", 0, 0.5f, a.Item(3, 1), a.Item(1, 5), 20, SWITCH},
        {"a healthy car leaves the repair", 0, 0.5f, a.Item(3, 1), a.Item(1, 5), 100, FIRE},
        {"out of range: nothing to use", 0, 0.5f, a.Item(3, 1, nullptr, 100, 200), nullptr, 100, 0},
        {"an empty rack", 0, 0.5f, nullptr, nullptr, 100, 0},
    };
    AIScriptBuilder s(Cars());
    for (const Case& c : cases) {
        Player* p = Computer(s);
        CarA* enemy = Other({0, 5, 50, 1});
        WildCardRack* rack =
            reinterpret_cast<WildCardRack*>(ThingManagerList_GetByType(&car_->motionState.slaves, THING_RACK));
        ASSERT_NE(rack, nullptr);
        // Emptied so that only the case's own items can be chosen.
        for (WildCardSlot& slot : rack->slots)
            slot.item = {};
        rack->slots[0].item.v = H(c.slot0);
        rack->slots[0].ammo = 5;
        rack->slots[1].item.v = H(c.slot1);
        rack->slots[1].ammo = 5;
        rack->cur = 0;
        car_->base.health = c.health;
        g_attackDelay = c.delay;
        Ai(p)->targetThing = H(enemy);
        Ai(p)->weaponSwitchTimer = 0;
        Ai(p)->weaponTimer = 0;
        Rolls(c.roll);
        Control_ClearControl(p);
        AI_Car_WeaponAsyncHeartbeat_80008210(p);
        EXPECT_EQ(p->buttonsHeld & (FIRE | SWITCH), c.press) << c.what;
        EXPECT_EQ(p->buttonFire, c.press & FIRE ? 255 : 0) << c.what;
        if (c.press & SWITCH) {
            EXPECT_EQ(Ai(p)->weaponSwitchTimer, 3000u) << c.what;
            Control_ClearControl(p);
            AI_Car_WeaponAsyncHeartbeat_80008210(p);
            EXPECT_EQ(p->buttonsHeld & SWITCH, 0u) << "the switch waits for its timer";
        }
        // The next decision after the named weapon's reload time (the current slot's when there is
        // nothing to use), scaled by the script's factor (1); 300 ms without a weapon.
        EXPECT_EQ(Ai(p)->weaponTimer, c.slot0 ? 1000u : 300u) << c.what;
        TearDown();
        SetUp();
    }
}

TEST_F(AICarTargets, ANearCarAsideMakesTheCarSpin)
{
    struct Case {
        Vector4 at;
        u8 spin, spin2;
    };
    AIScriptBuilder s(Cars());
    // The target must be both near and well aside. At 15 and 90 degrees the car spins, its side
    // choosing the button; 25 is too far; (10, 10) is nearer, about 14, but only 45 degrees off.
    for (Case c : {Case{{15, 5, 0, 1}, 255, 0}, Case{{-15, 5, 0, 1}, 0, 255}, Case{{25, 5, 0, 1}, 0, 0},
                   Case{{10, 5, 10, 1}, 0, 0}}) {
        Player* p = Computer(s);
        CarA* enemy = Other(c.at);
        Ai(p)->targetThing = H(enemy);
        Control_ClearControl(p);
        AI_Car_WeaponAsyncHeartbeat_80008210(p);
        EXPECT_EQ(p->button10, c.spin) << c.at.x << "," << c.at.z;
        EXPECT_EQ(p->button1A, c.spin2) << c.at.x << "," << c.at.z;
        TearDown();
        SetUp();
    }
}
