// What the game asks of an open screen by its slot: load states with the
// child screens that follow them, pads, pause, callbacks and offsets, and
// slot numbers that name no open screen.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "grid.h"
#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "runtime_fixture.h"
#include "services.h"
#include "sound_sequence.h"
#include "standin_calls.h"
#include "thing_manager.h"

namespace {

using IfaceFixture::Obj;

// A parent screen: an image, a selectable row (record 1), a selectable row
// (record 2) and a child object; its child screen has one image. Every object
// animates every state.
class InterfaceSlots : public RuntimeTest {
protected:
    // Runs before each test: one animation, six state definitions that share it, four parent
    // objects, then the two headers. The order matters, because Def() copies the handle in states
    // and the headers are built from finished definitions.
    void SetUp() override
    {
        RuntimeTest::SetUp();
        InterfaceManager_Init();
        const u32 anim = ScriptBlock::H(block.Record(IfaceStateAnim{}));
        for (u8 t = 0; t < 6; t++) {
            const u32 h = ScriptBlock::H(block.Record(IfaceStateDef{t, {}, 0, anim}));
            // Keeps the first handle only. The six records are later read as an array from it,
            // indexed by object state, so nothing else may be recorded in between; each type
            // equals its index.
            states = states ? states : h;
        }
        std::vector<IfaceObjectDef> defs(4, Def());
        // The id serves both as index into defs and as record id, so object 1 carries the lowest
        // id and is the row selected on loading.
        for (u8 id : {1, 2}) {
            IfaceRecord r{};
            r.id = id;
            defs[id].active = 1;
            defs[id].record = H32<IfaceRecord>::From(block.Record(r));
        }
        defs[3].type = IFACE_DEF_CHILD_SYNC;
        // The two numbers are the load-in and load-out times: the parent's timer starts at 400 or
        // 600, the child's at 100 or 200.
        parentHeader = IfaceFixture::Header(block, defs, 400, 600);
        childHeader = IfaceFixture::Header(block, {Def()}, 100, 200);
    }
    // The slots are global while block dies with the fixture, so the screens are cleared before
    // the records they refer to go away.
    void TearDown() override { InterfaceManager_Init(); }
    IfaceObjectDef Def() const
    {
        IfaceObjectDef d{};
        d.numStates = 6;
        d.states.v = states;
        return d;
    }
    // Parent in slot 2, its child in slot 5; both loading in, the child (as
    // its creation runs inside its parent's) before it becomes a child.
    void OpenBoth(bool sync)
    {
        ASSERT_EQ(IfaceFixture::Open(2, parentHeader), 2);
        ASSERT_EQ(IfaceFixture::Open(5, childHeader), 5);
        InterfaceManager_SetLoadState(&g_interface[5], IFACE_LOADING);
        // Object 3 of slot 2 now names slot 5; sync decides whether the child takes over its
        // parent's load states.
        IfaceFixture::Adopt(2, 3, 5, sync);
        InterfaceManager_SetLoadState(&g_interface[2], IFACE_LOADING);
    }
    ScriptBlock block;
    u32 states = 0;
    InterfaceHeader* parentHeader = nullptr;
    InterfaceHeader* childHeader = nullptr;
};

TEST_F(InterfaceSlots, LoadStatesMoveTheObjectsAndStartTheTimers)
{
    OpenBoth(true);
    Interface& p = g_interface[2];
    EXPECT_EQ(p.state, IFACE_LOADING);
    EXPECT_EQ(p.timer, 400u);
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(Obj(2, i).state, IFACE_OBJ_LOADING_IN) << i;
    EXPECT_EQ(p.selected.get(), &Obj(2, 1)) << "the lowest record id";

    // Zeroed by hand as if the 400 had run out, so the next check shows that becoming active
    // starts no countdown.
    p.timer = 0;
    InterfaceManager_SetLoadState(&p, IFACE_ACTIVE);
    EXPECT_EQ(p.timer, 0u);
    // Object 1 is the selected row and goes to state 2; object 2 is selectable too but not
    // selected, so it stays at 1 like the rest.
    const u8 kActive[4] = {1, 2, 1, 1};
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(Obj(2, i).state, kActive[i]) << "the selected row is shown selected: " << i;

    InterfaceManager_EndInterface(2);
    EXPECT_EQ(p.state, IFACE_ENDING);
    EXPECT_EQ(p.timer, 600u);
    for (u32 i = 0; i < 4; i++)
        EXPECT_EQ(Obj(2, i).state, IFACE_OBJ_LOADING_OUT) << i;

    // The timer still holds 600 from the ending state, so reading 0 afterwards proves the stop,
    // while the state itself is kept.
    InterfaceManager_SetLoadState(&p, IFACE_PRESSED);
    EXPECT_EQ(p.state, IFACE_ENDING) << "other states only stop the timer";
    EXPECT_EQ(p.timer, 0u);
}

TEST_F(InterfaceSlots, EachLoadStateStopsTheLastSoundAndStartsItsOwn)
{
    const Vector4 lo{-500, 0, -500, 1}, hi{500, 0, 500, 1};
    // The sound handle resolves to a Thing, so the grid and the thing manager are set up before a
    // load state can start one.
    Grid_Init(&lo, &hi, 16, 16);
    ThingManager_VORDA_Init();
    const u32 sound = block.Words({0, 1, 0, 0}); // no time limit, any players, no keys
    parentHeader->loadInSound.v = sound;
    parentHeader->activeSound.v = sound;
    ASSERT_EQ(IfaceFixture::Open(2, parentHeader), 2);
    Interface& p = g_interface[2];
    InterfaceManager_SetLoadState(&p, IFACE_LOADING);
    // The handle is saved because the next state change overwrites stateSeq; the old Thing can
    // still be resolved afterwards and carries the dead flag.
    const s32 loadIn = p.stateSeq;
    ASSERT_NE(loadIn, -1);
    InterfaceManager_SetLoadState(&p, IFACE_ACTIVE);
    EXPECT_NE(p.stateSeq, -1);
    EXPECT_NE(p.stateSeq, loadIn);
    EXPECT_TRUE(Port_Resolve<Thing>(u32(loadIn))->flags & THING_FLAG_DEAD) << "the load-in sound stopped";
    const s32 active = p.stateSeq;
    InterfaceManager_EndInterface(2);
    EXPECT_EQ(p.stateSeq, -1) << "no load-out sound";
    EXPECT_TRUE(Port_Resolve<Thing>(u32(active))->flags & THING_FLAG_DEAD);
    ThingManager_VORDA_Release();
}

TEST_F(InterfaceSlots, ChildScreensFollowTheirParent)
{
    struct Case {
        const char* name;
        bool sync;
        // Expected child states after three steps in turn: parent active, child ended by its own
        // slot, parent ended. Synced gives active, active, ending; unsynced stays loading, then
        // ends by its own call and is still ending.
        u32 childAfterParentActive;
        u32 childAfterItsOwnEnd;
        u32 childAfterParentEnds;
    };
    const Case kCases[] = {
        {"synced: ends only with its parent", true, IFACE_ACTIVE, IFACE_ACTIVE, IFACE_ENDING},
        {"not synced: keeps its own state", false, IFACE_LOADING, IFACE_ENDING, IFACE_ENDING},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not per case, and both cases need slots 2 and 5 free.
        InterfaceManager_Init();
        OpenBoth(c.sync);
        Interface& child = g_interface[5];
        EXPECT_EQ(child.state, IFACE_LOADING);
        EXPECT_EQ(child.timer, 100u);
        InterfaceManager_SetLoadState(&g_interface[2], IFACE_ACTIVE);
        EXPECT_EQ(child.state, c.childAfterParentActive);
        EXPECT_EQ(Obj(5, 0).state, c.sync ? IFACE_OBJ_NORMAL : IFACE_OBJ_LOADING_IN);
        // Cleared so that a restart of the object's state would show; it must still be 0 after the
        // synced child is asked to end.
        Obj(5, 0).refresh = 0;
        InterfaceManager_EndInterface(5);
        EXPECT_EQ(child.state, c.childAfterItsOwnEnd);
        if (c.sync) {
            EXPECT_EQ(Obj(5, 0).refresh, 0) << "a synced child given its parent's state does nothing";
        }
        InterfaceManager_EndInterface(2);
        EXPECT_EQ(child.state, c.childAfterParentEnds);
        EXPECT_EQ(child.timer, 200u);
        EXPECT_EQ(Obj(5, 0).state, IFACE_OBJ_LOADING_OUT);

        // The child object hidden by its state hides the child screen, synced or not.
        IfaceStateDef* defs = Port_Resolve<IfaceStateDef>(states);
        // Type 9 makes an object in that state hidden. The definitions are shared by all the
        // objects, so both types are put back below before the next case.
        defs[IFACE_OBJ_NORMAL].type = 9;
        defs[IFACE_OBJ_OFF].type = 9;
        InterfaceManager_SetLoadState(&g_interface[2], IFACE_ACTIVE);
        EXPECT_EQ(Obj(2, 3).hidden, 1);
        EXPECT_EQ(child.hidden, 1);
        defs[IFACE_OBJ_NORMAL].type = IFACE_OBJ_NORMAL;
        defs[IFACE_OBJ_OFF].type = IFACE_OBJ_OFF;
    }
}

TEST_F(InterfaceSlots, PadsPauseCallbacksAndOffsetsReachTheSlotAndItsChildren)
{
    OpenBoth(true);
    InterfaceManager_SetInput(2, 3);
    EXPECT_EQ(g_interface[2].input, 3);
    EXPECT_EQ(g_interface[2].hasInput, 1);
    EXPECT_EQ(g_interface[5].input, 3) << "the child listens to its parent's pad";
    // The role is changed in the definition after the screen is open and still takes effect, so it
    // is read at the time of the call. Pad 1 then stops at the parent and the child stays on 3.
    parentHeader->objects.get()[3].role = 3;
    InterfaceManager_SetInput(2, 1);
    EXPECT_EQ(g_interface[5].input, 3) << "a player's own child keeps its pad";

    // The pause value comes first and the slot second, unlike the other slot calls here.
    InterfaceManager_PauseInterface(1, 2);
    EXPECT_EQ(g_interface[2].paused, 1);
    EXPECT_EQ(g_interface[5].paused, 1);
    // Pausing passes from parent to child only: releasing slot 5 leaves slot 2 paused.
    InterfaceManager_PauseInterface(0, 5);
    EXPECT_EQ(g_interface[2].paused, 1);
    EXPECT_EQ(g_interface[5].paused, 0);
    InterfaceManager_PauseAllInterface(1);
    for (const Interface& im : g_interface)
        EXPECT_EQ(im.paused, 1) << "free slots too";
    // Pausing free slots does not make them count as open: still just slots 2 and 5.
    EXPECT_EQ(InterfaceManager_GetTotalActiveInterfaces(), 2u);

    // Lambdas without captures convert to plain function pointers; the unary plus below forces
    // that, so they compare with what the stored handle resolves to.
    static const auto owner = [](IfaceMsg*) {};
    static const auto info = [](InterfaceHudInfo*) {};
    InterfaceManager_SetCallBackRoutine(5, owner);
    InterfaceManager_SetInfoCallBackRoutine(5, info);
    EXPECT_EQ(FnFromHandle<void(IfaceMsg*)>(g_interface[5].callback), +owner);
    EXPECT_EQ(FnFromHandle<void(InterfaceHudInfo*)>(g_interface[5].infoCallback), +info);
    InterfaceManager_SetCallBackRoutine(5, nullptr);
    EXPECT_EQ(g_interface[5].callback, 0u);

    InterfaceManager_SetOffset(2, 12.5f, -40.0f);
    EXPECT_EQ(g_interface[2].offset.x, 12.5f);
    EXPECT_EQ(g_interface[2].offset.y, -40.0f);
    EXPECT_EQ(g_interface[2].hasOffset, 1);
    InterfaceManager_SetRadarBlip(77);
    EXPECT_EQ(g_radarTextureIndex, 77);
}

// Slot numbers outside the 18, free slots and a child slot that has gone
// (or now holds another screen) are left alone; ASan sees any stray write.
TEST_F(InterfaceSlots, SlotsThatNameNoOpenScreenAreIgnored)
{
    OpenBoth(true);
    const Interface before = g_interface[0];
    // -1 and 18 lie just outside the valid 0 to 17, 1000 far outside, and 0 is valid but free.
    for (s32 slot : {-1, 18, 0, 1000}) {
        SCOPED_TRACE(slot);
        InterfaceManager_EndInterface(slot);
        InterfaceManager_PauseInterface(1, slot);
        InterfaceManager_SetInput(slot, 2);
        InterfaceManager_SetCallBackRoutine(slot, [](IfaceMsg*) {});
        InterfaceManager_SetInfoCallBackRoutine(slot, [](InterfaceHudInfo*) {});
        InterfaceManager_SetOffset(slot, 1, 1);
        InterfaceManager_LinkThingToObject(slot, 0, nullptr);
    }
    EXPECT_EQ(std::memcmp(&before, &g_interface[0], sizeof before), 0) << "the free slot is untouched";
    // This call takes a pointer instead of a slot number, so the free slot has to be refused by
    // its contents.
    InterfaceManager_SetLoadState(&g_interface[0], IFACE_ACTIVE);
    EXPECT_EQ(g_interface[0].state, before.state);

    // The child is released alone and its slot taken by an unrelated screen.
    g_interface[5].count = 0;
    // Object 3 of the parent still names slot 5, but another screen now lives there, so a matching
    // number alone must not make it follow.
    ASSERT_EQ(IfaceFixture::Open(5, childHeader), 5);
    InterfaceManager_SetLoadState(&g_interface[5], IFACE_ACTIVE);
    InterfaceManager_SetInput(2, 0);
    InterfaceManager_PauseInterface(1, 2);
    InterfaceManager_EndInterface(2);
    EXPECT_EQ(g_interface[5].state, IFACE_ACTIVE) << "a stale child does not follow";
    // -1 is the pad value the new screen opened with; pad 0 given to the parent has not reached
    // it.
    EXPECT_EQ(g_interface[5].input, -1);
    EXPECT_EQ(g_interface[5].paused, 0);

    // A child number past the slots.
    for (s32 child : {-1, 18, 255, 2}) {
        // The first three are no slot numbers. 2 is the parent's own slot, where following the
        // child would lead back to the parent without end.
        Obj(2, 3).child = child;
        InterfaceManager_SetLoadState(&g_interface[2], IFACE_ACTIVE);
        InterfaceManager_PauseInterface(0, 2);
        InterfaceManager_SetInput(2, 1);
    }
    // Slot 2 was ending before the loop, so active here shows that a bad child number does not
    // block the parent's own change.
    EXPECT_EQ(g_interface[2].state, IFACE_ACTIVE);
}

} // namespace
