// The shared interface object list: runs handed out first-fit, merged, split
// and given back from the top.
#include <gtest/gtest.h>

#include <vector>

#include "interface_manager.h"
#include "services.h"

namespace {

u32 Index(const InterfaceObject* o) { return u32(o - g_MasterInterfaceObjectList); }

struct AllocStep {
    s32 take;    // objects asked for; -1 - k gives back the run taken at step k
    s32 start;   // the run's first object, -1 when refused (ignored for a give-back)
};

struct AllocCase {
    const char* name;
    std::vector<AllocStep> steps;
    std::vector<IfaceObjectAlloc> records; // what the records hold after the steps
};

TEST(InterfaceObjects, RunsAreTakenMergedSplitAndGivenBack)
{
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
        InterfaceManager_Init();
        std::vector<InterfaceObject*> taken;
        for (const AllocStep& s : c.steps) {
            if (s.take < 0) {
                InterfaceManager_ReturnInterfaceObjects(taken[size_t(-1 - s.take)]);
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
            EXPECT_EQ(o->allocIndex, u32(s.start));
        }
        ASSERT_EQ(g_numInterfaceObjectAllocations, c.records.size());
        for (size_t i = 0; i < c.records.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(g_objectAllocations[i].start, c.records[i].start);
            EXPECT_EQ(g_objectAllocations[i].count, c.records[i].count);
            EXPECT_EQ(g_objectAllocations[i].free, c.records[i].free);
        }
    }
}

TEST(InterfaceObjects, RequestsPastTheRecordOrObjectLimitsAreRefused)
{
    InterfaceManager_Init();
    for (u32 i = 0; i < 21; i++)
        ASSERT_NE(InterfaceManager_GetInterfaceObjects(1), nullptr);
    EXPECT_EQ(InterfaceManager_GetInterfaceObjects(480), nullptr); // 480 + 21 records passes 500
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
    InterfaceManager_ReturnInterfaceObjects(&g_MasterInterfaceObjectList[5]);
    EXPECT_EQ(g_numInterfaceObjectAllocations, 2u);
    EXPECT_EQ(g_numInterfaceObjectsAllocated, 6u);
    EXPECT_EQ(g_objectAllocations[0].free, 1);
    EXPECT_EQ(g_objectAllocations[1].free, 0);
}

} // namespace
