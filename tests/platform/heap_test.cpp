// The console heaps: block arithmetic, first fit, splitting and merging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "log_capture.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

constexpr u32 kMB = 1u << 20;

class Heaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureArena();
        OSInitAlloc(g_portArena, g_portArena + kMB * 8, 4);
        m_start = g_portArena + 64 * 1024;
        m_heap = OSCreateHeap(m_start, m_start + kMB);
        ASSERT_EQ(m_heap, 0);
    }

    u32 InUse()
    {
        u32 inUse, size;
        Port_HeapUsage(m_heap, &inUse, &size);
        EXPECT_EQ(size, kMB);
        return inUse;
    }

    // The heap is one free block again exactly when its whole span can be taken at once.
    void ExpectWhole()
    {
        EXPECT_EQ(InUse(), 0u);
        void* all = OSAllocFromHeap(m_heap, kMB - 32);
        EXPECT_EQ(all, m_start + 32);
        if (all)
            OSFreeToHeap(m_heap, all);
    }

    u8* m_start = nullptr;
    OSHeapHandle m_heap = -1;
};

TEST_F(Heaps, BlockSizeIsRequestPlusHeaderRoundedTo32)
{
    struct Case {
        u32 size, block;
    };
    const Case cases[] = {{0, 32}, {1, 64}, {32, 64}, {33, 96}, {100, 160}, {4064, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = OSAllocFromHeap(m_heap, c.size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        EXPECT_EQ(InUse(), c.block);
        OSFreeToHeap(m_heap, p);
        ExpectWhole();
    }
}

TEST_F(Heaps, HundredBytesLeaveOneMegabyteLess160)
{
    void* a = OSAllocFromHeap(m_heap, 100);
    EXPECT_EQ(a, m_start + 32);
    // The rest is exactly 1 MB - 160: one byte more than it holds fails.
    EXPECT_EQ(OSAllocFromHeap(m_heap, kMB - 160 - 31), nullptr);
    void* rest = OSAllocFromHeap(m_heap, kMB - 160 - 32);
    EXPECT_EQ(rest, m_start + 160 + 32);
    EXPECT_EQ(InUse(), kMB);
    OSFreeToHeap(m_heap, a);
    OSFreeToHeap(m_heap, rest);
    ExpectWhole();
}

TEST_F(Heaps, FreesInAnyOrderMergeBackToOneBlock)
{
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
        void* blocks[3] = {OSAllocFromHeap(m_heap, 100), OSAllocFromHeap(m_heap, 5000),
                           OSAllocFromHeap(m_heap, 40)};
        for (int i : order)
            OSFreeToHeap(m_heap, blocks[i]);
        ExpectWhole();
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Heaps, SplitOnlyWhenTheRestReaches64)
{
    // A free block of `free` bytes heads the free list; a request of 33 needs 96.
    struct Case {
        u32 free, taken;
    };
    const Case cases[] = {{96, 96}, {128, 128}, {160, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        void* hole = OSAllocFromHeap(m_heap, c.free - 32);
        void* guard = OSAllocFromHeap(m_heap, 0);
        OSFreeToHeap(m_heap, hole);
        u32 before = InUse();
        void* p = OSAllocFromHeap(m_heap, 33);
        EXPECT_EQ(p, hole);
        EXPECT_EQ(InUse() - before, c.taken);
        OSFreeToHeap(m_heap, p);
        OSFreeToHeap(m_heap, guard);
        ExpectWhole();
    }
}

TEST_F(Heaps, OutOfMemoryNamesTheRequestedSize)
{
    // A size whose rounding would wrap past 2^32 is refused, not served as a tiny block.
    const u32 sizes[] = {2 * kMB, 0xFFFFFFF0u, 0xFFFFFFFFu};
    for (u32 size : sizes) {
        SCOPED_TRACE(size);
        TestEnv::LogCapture log;
        EXPECT_EQ(OSAllocFromHeap(m_heap, size), nullptr);
        EXPECT_EQ(log.Count("OSAllocFromHeap: heap 0 out of memory: " + std::to_string(size) +
                            " bytes asked, 0.0 of 1.0 MB in use, the largest free block 1.0 MB"),
                  1);
    }
    ExpectWhole();
}

TEST_F(Heaps, AtMostFourHeapsOfAtLeastOneCell)
{
    EXPECT_EQ(OSCreateHeap(m_start + kMB, m_start + kMB + 32), -1) << "start + 32 must be below end";
    EXPECT_EQ(OSCreateHeap(m_start + kMB + 1, m_start + kMB + 64), -1) << "rounded inwards to one cell";
    EXPECT_EQ(OSCreateHeap(m_start + kMB, m_start + 2 * kMB), 1);
    EXPECT_EQ(OSCreateHeap(m_start + 2 * kMB, m_start + 3 * kMB), 2);
    EXPECT_EQ(OSCreateHeap(m_start + 3 * kMB, m_start + 4 * kMB), 3);
    EXPECT_EQ(OSCreateHeap(m_start + 4 * kMB, m_start + 5 * kMB), -1);

    OSHeapHandle prev = OSSetCurrentHeap(2);
    EXPECT_EQ(Port_GameHeapMB(), 1u);
    OSSetCurrentHeap(-1);
    EXPECT_EQ(Port_GameHeapMB(), 0u);
    OSSetCurrentHeap(prev);
    u32 inUse = 7, size = 7;
    Port_HeapUsage(9, &inUse, &size);
    EXPECT_EQ(inUse + size + Port_HeapPeak(9), 0u);
}

TEST_F(Heaps, PeakKeepsTheHighestUse)
{
    void* a = OSAllocFromHeap(m_heap, 1000);
    void* b = OSAllocFromHeap(m_heap, 3000);
    OSFreeToHeap(m_heap, b);
    OSFreeToHeap(m_heap, a);
    EXPECT_EQ(Port_HeapPeak(m_heap), 1056u + 3040u);
}

TEST(HeapsDeathTest, BadHeapIsFatal)
{
    EXPECT_DEATH(OSAllocFromHeap(7, 10), "OSAllocFromHeap: bad heap 7");
}

#if defined(__SANITIZE_ADDRESS__) && defined(ZOLT_ARENA_GUARD)
// With the arena guard a stray write inside the arena is caught where it is
// made: off a block's end into the next block's header, into a freed block,
// into the free rest of the heap. The block's own bytes, up to its 32-byte
// end, are the caller's.
TEST(HeapsDeathTest, AStrayWriteInsideTheArenaIsCaught)
{
    struct Case {
        const char* name;
        int offset; // from the second block's start (a block of 100 bytes: 128 its own)
        bool freeFirst;
    };
    const Case cases[] = {{"the next block's header", 128, false},
                          {"the header before it", -1, false},
                          {"the block once freed", 0, true},
                          {"the heap's free rest", 128 + 32 + 4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                TestEnv::EnsureArena();
                OSInitAlloc(g_portArena, g_portArena + kMB * 8, 4);
                const OSHeapHandle heap = OSCreateHeap(g_portArena + 64 * 1024, g_portArena + 64 * 1024 + kMB);
                OSAllocFromHeap(heap, 100);
                volatile u8* p = static_cast<u8*>(OSAllocFromHeap(heap, 100));
                OSAllocFromHeap(heap, 100);
                for (int i = 0; i < 128; i++)
                    p[i] = 1;
                if (c.freeFirst)
                    OSFreeToHeap(heap, const_cast<u8*>(p));
                p[c.offset] = 2;
            },
            "use-after-poison");
    }
}

TEST_F(Heaps, AFreedAndTakenAgainBlockIsWholeForItsCaller)
{
    // Freed and merged, then handed out again in other sizes: every byte the
    // blocks own can be written, also after the heap was made again.
    for (int round = 0; round < 2; round++) {
        u8* a = static_cast<u8*>(OSAllocFromHeap(m_heap, 100));
        u8* b = static_cast<u8*>(OSAllocFromHeap(m_heap, 1000));
        OSFreeToHeap(m_heap, a);
        OSFreeToHeap(m_heap, b);
        u8* c = static_cast<u8*>(OSAllocFromHeap(m_heap, 1200));
        std::fill(c, c + 1216, u8(3));
        OSFreeToHeap(m_heap, c);
        ExpectWhole();
        SetUp();
    }
    // The arena the heap spanned is plain memory again once the heaps are set up anew.
    OSInitAlloc(g_portArena, g_portArena + kMB * 8, 4);
    std::fill(m_start, m_start + kMB, u8(4));
}
#endif

TEST(HeapsDeathTest, ExtraHeapSpansTheArenaTop)
{
    // Runs in a child: the extra heap is remembered for the life of the process.
    EXPECT_EXIT(
        {
            TestEnv::EnsureArena();
            OSInitAlloc(g_portArena, g_portArena + g_portArenaSize, 4);
            OSHeapHandle h = Port_ExtraHeap();
            u8* p = static_cast<u8*>(OSAllocFromHeap(h, 10));
            u8* top = g_portArena + g_portArenaSize;
            bool ok = h == 0 && Port_ExtraHeap() == h && p == top - PORT_EXTRA_HEAP_SIZE + 32 &&
                      OSAllocFromHeap(h, PORT_EXTRA_HEAP_SIZE - 64 - 32) != nullptr;
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
