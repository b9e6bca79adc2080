// The shared interface object list: runs handed out first-fit, merged, split
// and given back from the top; object states with their fallbacks, texts,
// references, reactive objects and linked things.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iface_slot_fixture.h"
#include "interface_manager.h"
#include "runtime_fixture.h"
#include "services.h"
#include "standin_calls.h"

namespace {

// Turns a pointer into the shared list into its position there, since the cases name runs by
// index. The pointer must not be null, so the caller rules out a refused request first.
u32 Index(const InterfaceObject* o) { return u32(o - g_MasterInterfaceObjectList); }

// One request or give-back. A give-back names an earlier step instead of an index: -2 is -1 - 1,
// so it returns the run taken at step 1.
struct AllocStep {
    s32 take;    // objects asked for; -1 - k gives back the run taken at step k
    s32 start;   // the run's first object, -1 when refused (ignored for a give-back)
};

// A sequence of steps played on an empty list, with the allocation records expected at its end in
// order of their start.
struct AllocCase {
    const char* name;
    std::vector<AllocStep> steps;
    std::vector<IfaceObjectAlloc> records; // what the records hold after the steps
};

// Plays each case through the allocator, checking every run as it is handed out and the whole
// record table at the end. The table matters because two allocators could hand out the same starts
// and still differ in what they keep free.
TEST(InterfaceObjects, RunsAreTakenMergedSplitAndGivenBack)
{
    // In the second case runs 10 to 19 and 20 to 29 are freed and merge to 20 objects. A request
    // for 4 then leaves 4 taken at 10 and 16 free at 14. The first case has one lone free record,
    // so its 10 objects all go to a request for 4. An exact fit of 20 keeps its spare record, with
    // count 0 at 30. In the last case 600 objects are out: 401 more would end at 1001 and are
    // refused, while 400 end exactly at 1000.
    static const AllocCase kCases[] = {
        {"a middle run fits whole", {{10, 0}, {10, 10}, {10, 20}, {-2, 0}, {4, 10}},
         {{0, 10, 0}, {10, 10, 0}, {20, 10, 0}}},
        {"freed neighbours merge, then split", {{10, 0}, {10, 10}, {10, 20}, {10, 30}, {-2, 0}, {-3, 0}, {4, 10}},
         {{0, 10, 0}, {10, 4, 0}, {14, 16, 1}, {30, 10, 0}}},
        {"freed neighbours serve their joint size", {{10, 0}, {10, 10}, {10, 20}, {10, 30}, {-2, 0}, {-3, 0}, {20, 10}},
         {{0, 10, 0}, {10, 20, 0}, {30, 0, 1}, {30, 10, 0}}},
        {"the top run leaves with the free runs below it", {{10, 0}, {10, 10}, {10, 20}, {-2, 0}, {-3, 0}, {5, 10}},
         {{0, 10, 0}, {10, 5, 0}}},
        {"no run passes the list's end", {{400, 0}, {200, 400}, {401, -1}, {400, 600}},
         {{0, 400, 0}, {400, 200, 0}, {600, 400, 0}}},
    };
    for (const AllocCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // Empties the records, so each case starts handing out at index 0 again.
        InterfaceManager_Init();
        std::vector<InterfaceObject*> taken;
        for (const AllocStep& s : c.steps) {
            if (s.take < 0) {
                InterfaceManager_ReturnInterfaceObjects(taken[size_t(-1 - s.take)]);
                // A give-back fills a place in `taken` too, which keeps its positions equal to the
                // step numbers that later give-backs count by.
                taken.push_back(nullptr);
                continue;
            }
            InterfaceObject* o = InterfaceManager_GetInterfaceObjects(u32(s.take));
            taken.push_back(o);
            if (s.start < 0) {
                EXPECT_EQ(o, nullptr);
                continue;
            }
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(Index(o), u32(s.start));
            // The first object of a run carries the run's start, not the number of its record: in
            // the second case the run at 10 lies in record 1 but holds 10 here.
            EXPECT_EQ(o->allocIndex, u32(s.start));
        }
        // The count is settled first, because comparing records past the ones in use would only
        // report leftovers.
        ASSERT_EQ(g_numInterfaceObjectAllocations, c.records.size());
        for (size_t i = 0; i < c.records.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_objectAllocations[i].start, c.records[i].start);
            EXPECT_EQ(g_objectAllocations[i].count, c.records[i].count);
            EXPECT_EQ(g_objectAllocations[i].free, c.records[i].free);
        }
    }
}

// Covers two separate limits and then bad give-backs. The first limit weighs the objects asked for
// together with the records in use, and the second is the number of records alone.
TEST(InterfaceObjects, RequestsPastTheRecordOrObjectLimitsAreRefused)
{
    InterfaceManager_Init();
    for (u32 i = 0; i < 21; i++)
        ASSERT_NE(InterfaceManager_GetInterfaceObjects(1), nullptr);
    EXPECT_EQ(InterfaceManager_GetInterfaceObjects(480), nullptr); // 480 + 21 records passes 500
    // One object fewer fits: 479 + 21 is exactly 500. This run takes record 22, which is why the
    // next loop counts on from 22.
    ASSERT_NE(InterfaceManager_GetInterfaceObjects(479), nullptr);
    for (u32 i = 22; i < IFACE_MAX_ALLOCS; i++)
        ASSERT_NE(InterfaceManager_GetInterfaceObjects(1), nullptr);
    EXPECT_EQ(InterfaceManager_GetInterfaceObjects(1), nullptr); // 28 records in use

    // A run given back twice, or a stray object, changes nothing.
    InterfaceManager_Init();
    InterfaceObject* a = InterfaceManager_GetInterfaceObjects(3);
    ASSERT_NE(InterfaceManager_GetInterfaceObjects(3), nullptr);
    InterfaceManager_ReturnInterfaceObjects(a);
    InterfaceManager_ReturnInterfaceObjects(a);
    // Object 5 lies inside the second run, objects 3 to 5, but is not its first, so it names no
    // run to give back.
    InterfaceManager_ReturnInterfaceObjects(&g_MasterInterfaceObjectList[5]);
    EXPECT_EQ(g_numInterfaceObjectAllocations, 2u);
    // The freed run lies below a taken one, so its record stays and the total still reaches to the
    // end of the second run, 3 + 3.
    EXPECT_EQ(g_numInterfaceObjectsAllocated, 6u);
    EXPECT_EQ(g_objectAllocations[0].free, 1);
    EXPECT_EQ(g_objectAllocations[1].free, 0);
}

// ---------------------------------------------------------------------------
// Object states.

// One object definition laid in a block: its state records (each with an
// animation running `type` + 1 entry actions, so the actions tell them apart)
// and, with `delays`, a selection record whose events wait that long.
struct StateObject {
    ScriptBlock block;
    InterfaceHeader* header = nullptr;
    std::vector<u32> anims; // per state record
    // Lays the records from the inside out, because each outer record holds the handle of an inner
    // one. `values` may be shorter than `types`, and the missing values are 0. Without `delays`
    // the object gets no selection record and is not active.
    StateObject(const std::vector<u8>& types, const std::vector<u32>& values = {},
                const std::vector<u32>* delays = nullptr, u8 recordId = 1)
    {
        // The state records are gathered here and laid only after all the animations. The
        // definition keeps just the handle of the first and a count, so they have to lie one after
        // another with nothing between them.
        std::vector<IfaceStateDef> states;
        for (size_t i = 0; i < types.size(); i++) {
            IfaceStateAnim anim{};
            anim.actions.count = types[i] + 1u;
            anims.push_back(ScriptBlock::H(block.Record(anim)));
            states.push_back(IfaceStateDef{types[i], {}, i < values.size() ? values[i] : 0, anims.back()});
        }
        IfaceObjectDef def{};
        def.active = delays != nullptr;
        def.numStates = u32(states.size());
        for (const IfaceStateDef& st : states) {
            const u32 h = ScriptBlock::H(block.Record(st));
            def.states.v = def.states ? def.states.v : h;
        }
        if (delays) {
            IfaceRecord record{};
            record.id = recordId;
            record.events.count = u32(delays->size());
            for (u32 d : *delays) {
                const u32 h = ScriptBlock::H(block.Record(IfaceEvent{IFACE_EVENT_A, {}, d, 0}));
                // As with the states, only the first event's handle is kept, and the count set
                // above covers the rest.
                record.events.events.v = record.events.events ? record.events.events.v : h;
            }
            def.record = H32<IfaceRecord>::From(block.Record(record));
        }
        header = IfaceFixture::Header(block, {def});
    }
    // The index of the state record whose animation runs, -1 for none.
    s32 Running(const InterfaceObject& o) const
    {
        // Compares handles and not action counts, so two records of the same type are still told
        // apart. An animation that is not one of this object's also gives -1.
        const auto it = std::find(anims.begin(), anims.end(), o.stateAnim.v);
        return o.stateAnim && it != anims.end() ? s32(it - anims.begin()) : -1;
    }
};

// Starts each test with no screens and an empty call log, since the tests count the logged calls.
class InterfaceObjectState : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        InterfaceManager_Init();
        StandIn_Reset();
    }
    // The blocks belong to the test bodies and are gone by now, so the manager is set up afresh
    // instead of closing the screens, which would read their records.
    void TearDown() override { InterfaceManager_Init(); }
    // Counts the logged runs of an action list with exactly `count` actions. The log gathers calls
    // until StandIn_Reset, so a caller that expects one run must reset it before each step.
    u32 ActionsRun(u32 count)
    {
        const std::string call = "InterfaceManager_ExecuteActions(" + std::to_string(count) + ")";
        return u32(std::count(StandIn_Calls().begin(), StandIn_Calls().end(), call));
    }
};

// Takes one object through loading in, normal and loading out, each step starting from what the
// last one left. Loading in and out hide the object when they have no record of their own, while
// normal falls back to the off record first. The state is stored as asked for either way.
TEST_F(InterfaceObjectState, LoadingInNormalAndLoadingOutFallBackOrHide)
{
    struct Step {
        u8 state;
        s32 running; // state record whose animation runs, -1 none
        u8 hidden;
    };
    struct Case {
        const char* name;
        std::vector<u8> types;
        Step steps[3]; // states 4, 1, 5
        // The first state record for each of the types 0 to 5, -1 for none. Types {9, 4, 4, 1}
        // give 3 for type 1 and 1 for type 4: the 9 has no place in the table, and the second 4 is
        // passed over.
        std::vector<s32> stateIndex;
    };
    const Case kCases[] = {
        {"every state animated", {4, 1, 5}, {{4, 0, 0}, {1, 1, 0}, {5, 2, 0}}, {-1, 1, -1, -1, 0, 2}},
        {"only off animated: normal shows off", {0}, {{4, -1, 1}, {1, 0, 0}, {5, -1, 1}}, {0, -1, -1, -1, -1, -1}},
        {"nothing animated", {}, {{4, -1, 1}, {1, -1, 1}, {5, -1, 1}}, {-1, -1, -1, -1, -1, -1}},
        {"the first of two loading-in records, a stray type ignored", {9, 4, 4, 1},
         {{4, 1, 0}, {1, 3, 0}, {5, -1, 1}}, {-1, 3, -1, -1, 1, -1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InterfaceManager_Init();
        StandIn_Reset();
        StateObject so(c.types);
        ASSERT_EQ(IfaceFixture::Open(0, so.header), 0);
        InterfaceObject& o = IfaceFixture::Obj(0, 0);
        for (const Step& st : c.steps) {
            SCOPED_TRACE(int(st.state));
            // Cleared so that a 1 afterwards can only come from this state change.
            o.refresh = 0;
            InterfaceManager_SetObjectState(&g_interface[0], &o, st.state);
            EXPECT_EQ(o.state, st.state);
            EXPECT_EQ(so.Running(o), st.running);
            EXPECT_EQ(o.hidden, st.hidden);
            EXPECT_EQ(o.refresh, st.hidden ? 0 : 1) << "a shown state restarts its tracks";
            if (!st.hidden) {
                EXPECT_EQ(o.animDone, 1);
            }
            // The list length follows from the record's type: the off record, type 0, has 1
            // action, and loading out, type 5, has 6.
            if (st.running >= 0) {
                EXPECT_EQ(ActionsRun(c.types[size_t(st.running)] + 1u), 1u) << "the entry actions run";
            }
            StandIn_Reset();
        }
        const IfaceObjectDef* def = so.header->objects.get();
        EXPECT_EQ(std::vector<s32>(def->stateIndex, def->stateIndex + 6), c.stateIndex);
    }
}

// Unlike loading in and out, a selected or pressed state without a record changes the stored state
// too: pressed tries selected, and an object with only an off record ends in normal, showing off.
// The object's timer comes from its selection record, the screen's from the value of the pressed
// state.
TEST_F(InterfaceObjectState, SelectedAndPressedStartTheRecordTimerOrFallBack)
{
    // Selected skips the two zeros and waits 120, not 40. The pressed rows with a record of their
    // own use `firstDelay`, where the first event's 70 is taken.
    const std::vector<u32> delays = {0, 0, 120, 40};
    const std::vector<u32> firstDelay = {70, 0};
    struct Case {
        const char* name;
        std::vector<u8> types;
        std::vector<u32> values;
        const std::vector<u32>* delays;
        u8 state;
        u8 endState;
        s32 running;
        u8 hidden, animDone, refresh;
        u32 timer;
        u32 ifaceState, ifaceTimer;
    };
    const Case kCases[] = {
        {"selected: the first delay that is set", {2}, {}, &delays, 2, 2, 0, 0, 0, 1, 120, IFACE_ACTIVE, 0},
        {"selected without a record", {2}, {}, nullptr, 2, 2, 0, 0, 1, 1, 0, IFACE_ACTIVE, 0},
        {"selected falls back to normal", {1}, {}, &delays, 2, 1, 0, 0, 0, 0, 120, IFACE_ACTIVE, 0},
        {"pressed: the first event's delay and the screen's press", {3}, {300}, &firstDelay, 3, 3, 0, 0, 0, 1, 70,
         IFACE_PRESSED, 300},
        {"pressed for no time hides", {3}, {0}, &firstDelay, 3, 3, 0, 1, 0, 1, 70, IFACE_PRESSED, 0},
        {"pressed falls back to selected", {0, 2}, {}, &delays, 3, 2, 1, 0, 0, 0, 120, IFACE_ACTIVE, 0},
        {"pressed falls back to off", {0}, {}, nullptr, 3, 1, 0, 0, 1, 0, 0, IFACE_ACTIVE, 0},
        {"hidden", {0, 1, 2, 3}, {}, &delays, 100, 100, -1, 1, 1, 0, 0, IFACE_ACTIVE, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InterfaceManager_Init();
        StateObject so(c.types, c.values, c.delays);
        ASSERT_EQ(IfaceFixture::Open(0, so.header), 0);
        g_interface[0].state = IFACE_ACTIVE;
        InterfaceObject& o = IfaceFixture::Obj(0, 0);
        // A value no row expects, so the rows that end at 0 show that the timer was written and
        // not merely left alone.
        o.timer = 999;
        InterfaceManager_SetObjectState(&g_interface[0], &o, c.state);
        EXPECT_EQ(o.state, c.endState);
        EXPECT_EQ(so.Running(o), c.running);
        EXPECT_EQ(o.hidden, c.hidden);
        EXPECT_EQ(o.animDone, c.animDone);
        EXPECT_EQ(o.refresh, c.refresh);
        EXPECT_EQ(o.timer, c.timer);
        EXPECT_EQ(g_interface[0].state, c.ifaceState);
        EXPECT_EQ(g_interface[0].timer, c.ifaceTimer);
    }
    InterfaceManager_SetObjectState(&g_interface[0], nullptr, 1); // no object: nothing happens
}

// ---------------------------------------------------------------------------
// Texts.

class InterfaceObjectText : public InterfaceObjectState {};

// Runs the same steps with a font that has no type delay and one that waits 30. The first shows a
// text whole at once; the second starts with nothing shown and its timer at the delay.
TEST_F(InterfaceObjectText, ScriptStringsTypeOutOrShowAndProgramStringsAreCut)
{
    ScriptBlock block;
    IfaceFont typed{};
    typed.typeDelay = 30;
    const u32 fonts[2] = {ScriptBlock::H(block.Record(IfaceFont{})), ScriptBlock::H(block.Record(typed))};
    const u32 str = block.WordsAndText({}, "Options");
    // Two string cells side by side: the first names the text, the second is empty. A handle
    // counts bytes, so `cells + 4` is the second cell.
    const u32 cells = block.Words({str, 0});
    for (u32 f = 0; f < 2; f++) {
        SCOPED_TRACE(f);
        IfaceText text{};
        text.font.v = fonts[f];
        text.paragraph = u8(f);
        // An object outside any screen is enough, as the text calls are given only the object and
        // find the font through its text record.
        InterfaceObject o{};
        o.kind = IFACE_KIND_TEXT;
        o.data = ScriptBlock::H(block.Record(text));
        InterfaceManager_SetObjectString(&o, "old");
        EXPECT_EQ(InterfaceManager_SetObjectText(&o, 0), 0);
        EXPECT_STREQ(o.text, "old") << "no string handle changes nothing";

        o.scale.reset = 0;
        EXPECT_EQ(InterfaceManager_SetObjectText(&o, cells), 1);
        EXPECT_EQ(o.string.v, str);
        EXPECT_EQ(o.strings.v, cells);
        EXPECT_EQ(o.textLen, 7);
        EXPECT_EQ(o.textShown, f ? 0 : 7) << "a typed font types the text out";
        EXPECT_EQ(o.typeTimer, f ? 30 : 0);
        EXPECT_EQ(o.paragraph, f);
        // The pack's string is shown through its handle, so the program's own text "old" is
        // cleared and the two never compete.
        EXPECT_STREQ(o.text, "");
        EXPECT_EQ(o.scale.reset, 1);

        EXPECT_EQ(InterfaceManager_SetObjectText(&o, cells + 4), 1) << "an empty cell";
        EXPECT_EQ(o.string.v, 0u);
        EXPECT_EQ(o.textLen, 0);
        // With the second font this was 1 a moment ago, so an empty cell clears the paragraph as
        // well as the string.
        EXPECT_EQ(o.paragraph, 0);

        o.scale.reset = 0;
        // Longer than the object's own text can hold: 127 of the 200 characters are kept, and the
        // length counts the kept ones.
        const std::string longer(200, 'x');
        InterfaceManager_SetObjectString(&o, longer.c_str());
        EXPECT_EQ(std::string(o.text), longer.substr(0, 127));
        EXPECT_EQ(o.textLen, 127);
        EXPECT_EQ(o.textShown, f ? 0 : 127);
        EXPECT_EQ(o.string.v, 0u);
        EXPECT_EQ(o.strings.v, 0u);
        EXPECT_EQ(o.scale.reset, 0) << "a program string leaves the scale running";
        // A null string counts as an empty one and clears the text just set.
        InterfaceManager_SetObjectString(&o, nullptr);
        EXPECT_STREQ(o.text, "");
        EXPECT_EQ(o.textLen, 0);
    }
}

// ---------------------------------------------------------------------------
// References, reactive objects and links.

TEST_F(InterfaceObjectState, ReferencesReactiveObjectsAndLinks)
{
    // Four objects share one set of state records for off, normal and selected, all with the same
    // animation. Objects 0 and 2 have record id 1, object 1 has id 2 and object 3 has no record,
    // so each call below can be seen to pick some and pass over others.
    ScriptBlock block;
    const u32 strings = block.Words({block.WordsAndText({}, "Resume")});
    IfaceText text{};
    text.strings.v = strings;
    const u32 textRecord = ScriptBlock::H(block.Record(text));
    const u32 anim = ScriptBlock::H(block.Record(IfaceStateAnim{}));
    u32 states = 0;
    for (u8 t : {0, 1, 2}) {
        const u32 h = ScriptBlock::H(block.Record(IfaceStateDef{t, {}, 0, anim}));
        states = states ? states : h;
    }
    std::vector<IfaceObjectDef> defs;
    for (u8 id : {1, 2, 1, 0}) {
        IfaceObjectDef d{};
        d.active = 1;
        // Gives link ids 11, 12, 11 and 10, so id 11 is carried by two objects.
        d.linkId = 10u + id;
        d.numStates = 3;
        d.states.v = states;
        if (id) {
            IfaceRecord r{};
            r.id = id;
            d.record = H32<IfaceRecord>::From(block.Record(r));
        }
        defs.push_back(d);
    }
    defs[2].type = IFACE_DEF_TEXT;
    defs[2].sub = textRecord;
    const InterfaceHeader* header = IfaceFixture::Header(block, defs);
    ASSERT_EQ(IfaceFixture::Open(3, header), 3);
    Interface* im = &g_interface[3];
    auto obj = [](u32 i) -> InterfaceObject& { return IfaceFixture::Obj(3, i); };
    for (u32 i = 0; i < 4; i++)
        InterfaceManager_SetObjectState(im, &obj(i), 1);
    InterfaceManager_SetObjectText(&obj(2), strings);

    // Record id 1 is put in state 2: objects 0 and 2 follow, while objects 1 and 3 end off and
    // hidden.
    InterfaceManager_SetObjectReference(im, 1, 2);
    const u8 kStates[4] = {2, 0, 2, 0}, kHidden[4] = {0, 1, 0, 1};
    for (u32 i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(obj(i).state, kStates[i]);
        EXPECT_EQ(obj(i).hidden, kHidden[i]);
    }
    EXPECT_EQ(obj(1).stateAnim.v, anim) << "an object of another record is hidden without a state change";
    EXPECT_EQ(obj(2).string.v, Port_Resolve<u32>(strings)[0]) << "the text's entry is shown again";

    // Reactive: only running active objects with a record change.
    InterfaceManager_SetObjectState(im, &obj(1), 1);
    InterfaceManager_SetObjectState(im, &obj(3), 1);
    // Object 0 has the same record id as object 2 but no longer runs an animation. It therefore
    // keeps state 2 where object 2 goes back to normal.
    obj(0).stateAnim = {};
    InterfaceManager_SetObjectReactive(im, 1, 2);
    EXPECT_EQ(obj(0).state, 2) << "no animation running";
    EXPECT_EQ(obj(1).state, 2);
    EXPECT_EQ(obj(2).state, 1);
    EXPECT_EQ(obj(3).state, 1) << "no record";

    // Links.
    static u32 thing[4];
    // Link id 11 belongs to objects 0 and 2, and both take the thing: the search does not stop at
    // the first match.
    InterfaceManager_LinkThingToObject(3, 11, reinterpret_cast<Thing*>(thing));
    EXPECT_EQ(obj(0).car, Port_PtrToHandle(thing));
    EXPECT_EQ(obj(2).car, Port_PtrToHandle(thing));
    EXPECT_EQ(obj(1).car, 0u);
    // Id 12 is object 1's own link id in slot 3, so a call that ignored its slot number would show
    // up there.
    for (s32 slot : {-1, 2, 18})
        InterfaceManager_LinkThingToObject(slot, 12, reinterpret_cast<Thing*>(thing));
    EXPECT_EQ(obj(1).car, 0u) << "other, free and missing slots link nothing";
}

} // namespace
