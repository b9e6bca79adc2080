// The computer car's behaviour tree: slot numbering, entering, holding and
// ending states, the own-car conditions, the reset and refused trees.
#include "ai_car_fixture.h"
#include "log_capture.h"

using namespace TestEnv;

namespace {

// The driver's slots, targets and active chain hold handles rather than pointers, so expected
// objects are turned into handles before they are compared.
u32 H(const void* p) { return Port_PtrToHandle(p); }

// A state that takes any other car within `maxDist` (0: no window).
AINodeSpec Near(f32 maxDist, std::vector<AINodeSpec> kids = {}) { return AIState(AI_STATE_ANY_CAR, maxDist, std::move(kids)); }

} // namespace

using AICarTree = AICarTest;

// The group itself takes no slot: A is 0, A1 is 1 and B is 2, which leaves slot 3 empty.
TEST_F(AICarTree, SlotsArePreOrderAndASiblingAfterAFailedSubtreeIsTried)
{
    // A group root: A (within 10) over A1, then B (within 100).
    AIScriptBuilder s(AIGroup({Near(10, {Near(0)}), Near(100)}));
    Player* p = Computer(s);
    CarA* other = Other({0, 5, 50, 1});
    for (u32 i = 0; i < 3; i++)
        EXPECT_EQ(Ai(p)->slots[i].info.v, H(s.states[i])) << i;
    EXPECT_EQ(Ai(p)->slots[3].info.v, 0u);

    // At z = 50 the other car misses A's window of 10, which rules out A1 below it as well, but
    // lies within B's 100.
    EXPECT_EQ(Beat(p), 2) << "B's slot is A's plus A's subtree";
    EXPECT_EQ(Ai(p)->targetThing, H(other));

    // B could still hold at a distance of 5, but A comes earlier in the order and now passes, so
    // it takes over.
    other->base.pos() = {0, 5, 5, 1};
    EXPECT_EQ(Beat(p), 1) << "A and its child are entered, ending B";
    EXPECT_EQ(Ai(p)->active[0], H(&Ai(p)->slots[0]));
    EXPECT_EQ(Ai(p)->active[1], H(&Ai(p)->slots[1]));
    EXPECT_GT(Ai(p)->slots[2].cooldownTimer, 0u);
}

TEST_F(AICarTree, AStateWithTwoUsesIsEnteredTwiceBetweenResets)
{
    AINodeSpec st = Near(20);
    st.info.uses = 2;
    // With a cooldown, the second round could be refused for that reason; at 0 only the two uses
    // limit how often the state is entered.
    st.info.cooldown[0] = 0;
    AIScriptBuilder s(st);
    Player* p = Computer(s);
    CarA* other = Other({0, 5, 50, 1});
    std::vector<bool> entered;
    // Each round enters at 10, inside the window of 20, and ends at 50, outside it. The third
    // round finds both uses spent.
    for (u32 round = 0; round < 3; round++) {
        other->base.pos() = {0, 5, 10, 1};
        Beat(p);
        entered.push_back(Ai(p)->active[0] != 0);
        other->base.pos() = {0, 5, 50, 1};
        Beat(p);
        EXPECT_EQ(Ai(p)->active[0], 0u);
    }
    EXPECT_EQ(entered, (std::vector<bool>{true, true, false}));
    AI_Car_Reset(p);
    other->base.pos() = {0, 5, 10, 1};
    EXPECT_EQ(Beat(p), 0) << "a reset gives the uses back";
}

TEST_F(AICarTree, AStateWithoutCooldownOutlivesItsDuration)
{
    struct Case {
        s32 cooldown;
        bool held;
    };
    // Twenty beats of 16 ms far outlast the duration of 16. With no cooldown the state is still
    // held, while with 1000 it has ended and is still cooling down.
    for (Case c : {Case{0, true}, Case{1000, false}}) {
        AINodeSpec st = Near(100);
        st.info.duration[0] = 16;
        st.info.cooldown[0] = c.cooldown;
        AIScriptBuilder s(st);
        Player* p = Computer(s);
        CarA* other = Other({0, 5, 50, 1});
        Beat(p, 20);
        EXPECT_EQ(Ai(p)->active[0] != 0, c.held) << c.cooldown;
        // Ended or not, the car goes on at the last target with its last state.
        EXPECT_EQ(Current(p), 0);
        EXPECT_EQ(Ai(p)->targetThing, H(other));
        EXPECT_NE(p->brake, 255);
        // Each case needs a fresh fixture. The script is destroyed only at the end of the loop
        // body, after the player using it is gone, and the last SetUp is matched by the test's own
        // TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(AICarTree, AFailingParentEndsItsChildAndASiblingEntersTheSameFrame)
{
    AIScriptBuilder s(AIGroup({Near(20, {Near(0)}), Near(100)}));
    Player* p = Computer(s);
    CarA* other = Other({0, 5, 10, 1});
    EXPECT_EQ(Beat(p), 1);
    other->base.pos() = {0, 5, 50, 1};
    // The child has no window of its own, so at 50 only its parent's limit of 20 can end it. The
    // sibling in slot 2 enters in that same beat.
    EXPECT_EQ(Beat(p), 2);
    EXPECT_GT(Ai(p)->slots[0].cooldownTimer, 0u);
    EXPECT_GT(Ai(p)->slots[1].cooldownTimer, 0u);
    // The new state sits at the top of the chain, so the child's old place below it has to be
    // cleared.
    EXPECT_EQ(Ai(p)->active[1], 0u);
}

TEST_F(AICarTree, WithoutADeepestStateTheCarBrakesAndModelOneHoldsTheThrottleToo)
{
    struct Case {
        u32 depth;   // a chain of states; 0: a state nobody can enter
        s32 current; // the deepest state's slot; -1 none
    };
    // A chain of three drives from slot 2. A fourth level leaves no current state, and the car
    // then brakes just as it does when nothing could be entered.
    for (u8 model : {u8(1), u8(2)})
        for (Case c : {Case{3, 2}, Case{4, -1}, Case{0, -1}}) {
            AIScriptBuilder s(c.depth ? AIChain(c.depth, AI_STATE_ANY_CAR) : AIState(AI_STATE_HUMAN_CAR));
            Player* p = Computer(s, {0, 5, 0, 1}, model);
            Other({0, 5, 50, 1}, false);
            EXPECT_EQ(Beat(p), c.current) << c.depth;
            const bool still = c.current < 0;
            EXPECT_EQ(p->brake, still ? 255 : 0) << c.depth << " model " << int(model);
            if (still) {
                EXPECT_EQ(p->throttle, model == 1 ? 255 : 0) << c.depth << " model " << int(model);
            }
            TearDown();
            SetUp();
        }
}

TEST_F(AICarTree, OwnCarConditions)
{
    struct Case {
        u8 health;  // mode
        s32 value;  // percent
        s32 carHealth;
        s32 maxHealth;
        bool pass;
    };
    // Both modes are strict: mode 1 passes below the percentage and mode 2 above it, so exactly 50
    // of 100 fails either way.
    const Case cases[] = {
        {1, 50, 49, 100, true},  {1, 50, 50, 100, false}, {1, 50, 51, 100, false},
        {2, 50, 51, 100, true},  {2, 50, 50, 100, false}, {1, 1, 80, 0, true}, // no maximum: 0 %
    };
    AIScriptBuilder s(Near(0));
    Player* p = Computer(s);
    // The cases edit the car's own record in place, so one player serves them all and no beat is
    // needed between them.
    CarInfoBuilder& rec = records_.back()->b;
    for (const Case& c : cases) {
        AIStateInfo info{};
        AILocalStats stats{};
        stats.health = c.health;
        stats.healthValue = c.value;
        info.subtype = AI_SUBTYPE_STATS;
        info.stats = H(&stats);
        rec.collider->maxHealth = c.maxHealth;
        car_->base.health = c.carHealth;
        EXPECT_EQ(AI_Car_CheckLocalStats(p, &info), c.pass) << int(c.health) << " " << c.carHealth;
    }
    // Grip, and a rack without usable weapons counts none.
    AIStateInfo info{};
    AILocalStats stats{};
    info.subtype = AI_SUBTYPE_STATS;
    info.stats = H(&stats);
    stats.grip = 1;
    // The threshold lies 0.5 above the car's grip, so mode 1 (below) passes and mode 2 (above)
    // fails.
    stats.gripValue = car_->gripScale + 0.5f;
    EXPECT_TRUE(AI_Car_CheckLocalStats(p, &info));
    stats.grip = 2;
    EXPECT_FALSE(AI_Car_CheckLocalStats(p, &info));
    // Grip is switched off first, because its failing mode 2 would otherwise decide the result
    // before the weapons count mattered.
    stats.grip = 0;
    stats.weapons = 2;
    stats.weaponCount = 5;
    EXPECT_FALSE(AI_Car_CheckLocalStats(p, &info));
}

TEST_F(AICarTree, TargetRecordsOlderThanThirtySecondsInBothAgesGo)
{
    AIScriptBuilder s(Near(0));
    Player* p = Computer(s);
    Other({0, 5, 50, 1});
    AITargetRecord* r = Ai(p)->records;
    // One beat adds 16, taking 29990 to 30006, past the limit of 30000. Two neighbours expire
    // together, which would expose a removal that skips the record moved into the gap. The fourth
    // record has only one old age and stays.
    r[0] = {1, {}, {29990.0f, 29990.0f}};
    r[1] = {2, {}, {29990.0f, 29990.0f}};
    r[2] = {3, {}, {0.0f, 0.0f}};
    r[3] = {4, {}, {29990.0f, 0.0f}};
    Beat(p);
    EXPECT_EQ(r[0].thing, 3u) << "the records after the removed ones move down";
    EXPECT_EQ(r[1].thing, 4u);
    EXPECT_EQ(r[2].thing, 0u);
    EXPECT_FLOAT_EQ(r[1].age[0], 30006.0f);
}

TEST_F(AICarTree, TargetLimitsKeepOrDropRecordedCars)
{
    AIScriptBuilder s(Near(0));
    Player* p = Computer(s);
    CarA* other = Other({0, 5, 50, 1});
    Thing* t = &other->base;
    AITargetLimits l{};
    // Mode 1 keeps cars whose recorded value exceeds the limit and mode 0 keeps the rest: 6
    // exceeds 5, but 5 itself does not.
    l.limit[0] = 5;
    l.mode = 1;
    EXPECT_FALSE(AI_Car_PassesLimits(p, &l, t)) << "not recorded: only kept when not keeping exceeders";
    Ai(p)->records[0] = {H(t), {6, 0, 0, 0}, {0, 0}};
    EXPECT_TRUE(AI_Car_PassesLimits(p, &l, t));
    Ai(p)->records[0].stats[0] = 5;
    EXPECT_FALSE(AI_Car_PassesLimits(p, &l, t));
    l.mode = 0;
    EXPECT_TRUE(AI_Car_PassesLimits(p, &l, t));
}

TEST_F(AICarTree, AResetScalesHealthOnceAndGripFromTheRecord)
{
    AICarScript head{};
    head.healthScale = 0.5f;
    head.gripScale = 1.5f;
    AIScriptBuilder s(Near(0), head);
    Player* p = Computer(s);
    const f32 grip = car_->gripScale;
    EXPECT_EQ(car_->base.health, 50);
    // Computer has already reset the driver once. Scaling health again would leave 25, and
    // applying the grip scale to the current grip instead of the record's would compound 1.5 to
    // 2.25.
    AI_Car_Reset(p);
    EXPECT_EQ(car_->base.health, 50);
    EXPECT_FLOAT_EQ(car_->gripScale, grip);
    EXPECT_FLOAT_EQ(Ai(p)->speedLimit, 20.0f);
    EXPECT_EQ(Ai(p)->pathDest, -1);
    EXPECT_EQ(Ai(p)->stuckTimer, -120);
}

TEST_F(AICarTree, AResetKeepsTheChainSoACooledStateWaits)
{
    AIScriptBuilder s(Near(100));
    Player* p = Computer(s);
    Other({0, 5, 50, 1});
    EXPECT_EQ(Beat(p), 0);
    // The active state survives the reset but its duration does not, so the next beat ends it and
    // starts its cooldown. A reset is therefore no way to re-enter a state at once.
    AI_Car_Reset(p);
    Beat(p);
    EXPECT_EQ(Ai(p)->active[0], 0u) << "its duration is 0 after the reset: it ends";
    EXPECT_GT(Ai(p)->slots[0].cooldownTimer, 0u);
    Beat(p, 3);
    EXPECT_EQ(Ai(p)->active[0], 0u);
}

TEST_F(AICarTree, UnsafeTreesAreRefusedOnceAndTheCarBrakes)
{
    enum Fault { TOO_MANY, CYCLE, TOO_DEEP };
    // The nested groups contain no states at all, so that tree can only be refused for its depth.
    for (Fault f : {TOO_MANY, CYCLE, TOO_DEEP}) {
        AINodeSpec root = AIGroup({});
        if (f == TOO_MANY)
            root.children.assign(33, Near(0));
        else if (f == CYCLE)
            root = Near(0, {Near(0)});
        else
            for (u32 i = 0; i < 40; i++)
                root = AIGroup({root});
        AIScriptBuilder s(root);
        // The specs are plain values and cannot form a loop, so the built child node is pointed
        // back at its parent.
        if (f == CYCLE)
            s.nodes[1]->children.v = H(s.nodes[0]), s.nodes[1]->numChildren = 1;
        // Capturing starts before Computer, whose setup already reports the refusal. The explicit
        // reset afterwards must not log it a second time.
        LogCapture log;
        Player* p = Computer(s);
        Other({0, 5, 50, 1});
        AI_Car_Reset(p);
        EXPECT_EQ(log.Count("aicar: script"), 1) << f;
        EXPECT_EQ(Ai(p)->slots[0].info.v, 0u);
        EXPECT_EQ(Beat(p, 2), -1);
        EXPECT_EQ(p->brake, 255);
        TearDown();
        SetUp();
    }
}
