// Five-slot carousels widened to eleven: which strips qualify, where the
// added slots sit and which item each shows, the variables they step, the
// ten arenas, and strips left exactly as they were when widening fails.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "interface_manager.h"
#include "log_capture.h"
#include "runtime_fixture.h"
#include "carousel_strip.h"
#include "script_builder.h"

using ScriptBuilder::PlacedScreen;
using ScriptBuilder::Screen;

namespace {

using CarouselStrip::Spec;
using CarouselStrip::Strip;
using CarouselStrip::X;

template <class T> const T* At(u32 h) { return h ? Port_Resolve<T>(h) : nullptr; }

const IfaceVar* Vars(const InterfaceHeader* h, u32* n)
{
    const IfaceVarList* l = At<IfaceVarList>(h->vars.v);
    *n = l->count;
    return At<IfaceVar>(l->vars.v);
}

const IfaceTexAnim* Pic(const IfaceObjectDef& d)
{
    const IfaceImageDef* img = d.type == IFACE_DEF_IMAGE ? At<IfaceImageDef>(d.sub) : nullptr;
    return img && img->type == 3 ? At<IfaceTexAnim>(img->anim.v) : nullptr;
}

s32 DirOf(const IfaceObjectDef& d)
{
    const IfaceConditionList* l = At<IfaceConditionList>(d.conditions.v);
    return l && l->count ? At<IfaceCondition>(l->conds.v)[0].value : 2;
}

f32 RestX(const IfaceObjectDef& d) { return At<KeyScale>(At<IfaceObjAnim>(d.anim.v)->pos.keys)[0].v.x; }

const KeyScale* Slide(const IfaceObjectDef& d)
{
    const IfaceStateAnim* a = d.numStates ? At<IfaceStateAnim>(At<IfaceStateDef>(d.states.v)->anim.v) : nullptr;
    return a && a->pos.count == 2 ? At<KeyScale>(a->pos.keys) : nullptr;
}

// The offset of the variable the resting picture at slot k shows; -1 when there is no such picture.
s32 RestingOffset(const InterfaceHeader* h, s32 k)
{
    const IfaceObjectDef* d = At<IfaceObjectDef>(h->objects.v);
    u32 n;
    const IfaceVar* v = Vars(h, &n);
    for (u32 i = 0; i < h->numObjects; i++)
        if (const IfaceTexAnim* p = Pic(d[i]); p && DirOf(d[i]) == 0 && std::fabs(RestX(d[i]) - X(k)) < 0.5f)
            return p->fromVar && p->var < n ? v[p->var].offset : -1;
    return -1;
}

struct Snapshot {
    u32 objects, numObjects, vars;
    explicit Snapshot(const InterfaceHeader* h) : objects(h->objects.v), numObjects(h->numObjects), vars(h->vars.v) {}
    bool operator==(const Snapshot&) const = default;
};

class Carousel : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        InterfaceManager_Init();
    }
    void TearDown() override { InterfaceManager_ReleaseAllInterfaces(); }

    // Placed screens stay for the program: a patched header keeps its arena while it lives.
    static InterfaceHeader* Place(const Screen& s)
    {
        s_placed.push_back(std::make_unique<PlacedScreen>(s));
        return s_placed.back()->header();
    }
    static std::vector<std::unique_ptr<PlacedScreen>> s_placed;
};
std::vector<std::unique_ptr<PlacedScreen>> Carousel::s_placed;

TEST_F(Carousel, WidensToElevenRestingSlotsAndOpens)
{
    TestEnv::LogCapture log;
    Spec spec;
    spec.picOffset = 31;
    InterfaceHeader* h = Place(Strip(spec));
    const u32 before = h->numObjects;
    Port_CarouselPatch(h);
    // Six added slots of three parts, and six sliding copies of two parts per direction.
    EXPECT_EQ(h->numObjects, before + 18 + 24);
    EXPECT_EQ(log.Count("carousel: header 77: " + std::to_string(before) + " -> " +
                        std::to_string(before + 42) + " objects, 3 -> 20 variables"),
              1);

    // Range 0..32: the item k places on from offset 31, wrapped.
    for (auto [slot, offset] : {std::pair{0, 31}, {3, 1}, {4, 2}, {5, 3}, {-5, 26}}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(RestingOffset(h, slot), offset);
    }

    // Every added lock reads a variable of the lock's range, k places on.
    const IfaceObjectDef* d = At<IfaceObjectDef>(h->objects.v);
    u32 n;
    const IfaceVar* v = Vars(h, &n);
    u32 locks = 0;
    for (u32 i = before; i < h->numObjects; i++) {
        const IfaceConditionList* l = At<IfaceConditionList>(d[i].conditions.v);
        if (l->count < 2)
            continue;
        const IfaceVarValue* arg = At<IfaceVarValue>(At<IfaceCodeVar>(At<IfaceCondition>(l->conds.v)[1].data)->arg.v);
        const s32 k = s32(std::lround((RestX(d[i]) - 320.0f) / 100.0f));
        ASSERT_LT(arg->value, n);
        EXPECT_EQ(v[arg->value].offset, (4 + k + 10) % 10) << "lock at slot " << k;
        EXPECT_EQ(v[arg->value].max, 9);
        locks++;
    }
    EXPECT_EQ(locks, 6u);

    // Slides reach +-6: the outermost copies slide from 5 to 6 and from -5 to -6.
    bool out[2] = {};
    for (u32 i = before; i < h->numObjects; i++)
        if (const KeyScale* k = Slide(d[i])) {
            out[0] |= DirOf(d[i]) == 1 && k[0].v.x == X(5) && k[1].v.x == X(6);
            out[1] |= DirOf(d[i]) == -1 && k[0].v.x == X(-5) && k[1].v.x == X(-6);
            EXPECT_FALSE(DirOf(d[i]) == 1 && k[1].v.x == X(-6)) << "nothing slides in to -6 rightwards";
        }
    EXPECT_TRUE(out[0] && out[1]);

    // The selector steps every picture variable the slots added.
    const IfaceRecord* r = At<IfaceRecord>(d[0].record.v);
    ASSERT_EQ(r->numSteps, 13u);
    const IfaceStep* steps = At<IfaceStep>(r->steps.v);
    for (u32 i = 1; i < 13; i++)
        EXPECT_EQ(steps[i].val[2], 1);

    // The widened screen opens with its objects, and stepping moves the copies with the base.
    const s32 slot = InterfaceManager_Create(h, nullptr, nullptr);
    ASSERT_GE(slot, 0) << (log.Lines().empty() ? "" : log.Lines().back().text);
    EXPECT_EQ(g_interface[slot].numVars, 20u);
}

TEST_F(Carousel, OffsetZeroWrapsLeftToTheEndOfTheRange)
{
    InterfaceHeader* h = Place(Strip());
    Port_CarouselPatch(h);
    EXPECT_EQ(RestingOffset(h, -3), 30);
    EXPECT_EQ(RestingOffset(h, -4), 29);
    EXPECT_EQ(RestingOffset(h, -5), 28);
    EXPECT_EQ(RestingOffset(h, 5), 5);
}

TEST_F(Carousel, StripsThatDoNotQualifyAreLeftAlone)
{
    struct Case {
        const char* what;
        Spec spec;
    };
    Spec four, six, many, vars31, empty, wide;
    four.slots = {-2, -1, 0, 1};
    six.slots = {-2, -1, 0, 1, 2, 3};
    many.extraObjects = 105 - 1 - 15 - 24;
    vars31.extraVars = 28;
    empty.picMin = 5;
    empty.picMax = 4;
    wide.picMin = INT32_MIN;
    wide.picMax = INT32_MAX;
    for (const Case& c : {Case{"four positions", four}, Case{"six positions", six}, Case{"105 objects", many},
                          Case{"31 variables", vars31}, Case{"an empty picture range", empty},
                          Case{"a range past 32 bits", wide}}) {
        SCOPED_TRACE(c.what);
        TestEnv::LogCapture log;
        InterfaceHeader* h = Place(Strip(c.spec));
        const Snapshot before(h);
        Port_CarouselPatch(h);
        EXPECT_TRUE(Snapshot(h) == before);
        EXPECT_EQ(log.Count("carousel: "), 0);
    }
}

TEST_F(Carousel, RunningOutOfVariablesLeavesTheHeaderAsItWas)
{
    TestEnv::LogCapture log;
    Spec spec;
    spec.extraVars = 20; // 23 variables: the added slots need 18 more
    InterfaceHeader* h = Place(Strip(spec));
    const Snapshot before(h);
    const u32 firstKey = At<IfaceObjAnim>(At<IfaceObjectDef>(h->objects.v)[1].anim.v)->pos.keys;
    Port_CarouselPatch(h);
    EXPECT_TRUE(Snapshot(h) == before);
    EXPECT_EQ(At<IfaceObjAnim>(At<IfaceObjectDef>(h->objects.v)[1].anim.v)->pos.keys, firstKey);
    EXPECT_EQ(log.Count("carousel: header 77 not widened (out of room)"), 1);
}

TEST_F(Carousel, OnePatchPerLiveHeaderAndTenArenas)
{
    TestEnv::LogCapture log;
    InterfaceHeader* first = Place(Strip());
    const Snapshot pack(first);
    Port_CarouselPatch(first);
    const Snapshot widened(first);
    Port_CarouselPatch(first);
    EXPECT_TRUE(Snapshot(first) == widened) << "created twice, patched once";
    EXPECT_EQ(log.Count("carousel: header 77: "), 1);

    // Other tests' strips may hold entries too: eleven live strips are more than the arenas.
    for (int i = 0; i < 10; i++)
        Port_CarouselPatch(Place(Strip()));
    EXPECT_GE(log.Count("carousel: header 77 not widened (all 10 arenas in use)"), 1);

    // A header holding its pack's objects again (a reloaded pack) frees its entry for the next strip.
    first->objects.v = pack.objects;
    first->numObjects = pack.numObjects;
    first->vars.v = pack.vars;
    InterfaceHeader* next = Place(Strip());
    Port_CarouselPatch(next);
    EXPECT_EQ(next->numObjects, pack.numObjects + 42);
}

} // namespace
