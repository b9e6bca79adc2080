// Records named in built storage (the program's own copies of pack records,
// listed for pack words to name): every reader takes them only whole inside
// that storage, whether the word naming them lies in a pack block, in built
// storage or in no block, and texts there end at its end. What freed heap
// blocks left behind is no record at all.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "data_span.h"
#include "game_main.h"
#include "runtime_fixture.h"

namespace {

// Built storage of the test's own, listed once: a head and two words at its end.
struct Store {
    u32 head[8];
    u32 tail[2];
};
Store s_store;

class DataSpanBuilt : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        static const bool s_listed = (DataSpan_AddBuilt(&s_store, sizeof s_store), true);
        (void)s_listed;
    }
};

u32 H(const void* p) { return Port_PtrToHandle(p); }

TEST_F(DataSpanBuilt, RecordsStayWholeInsideTheStorageTheirHandleNames)
{
    const struct {
        const char* what;
        u32 h;
        size_t words;
        bool whole;
    } cases[] = {
        {"the last word", H(&s_store.tail[1]), 1, true},
        {"the two last words", H(&s_store.tail[0]), 2, true},
        {"a word more than is left", H(&s_store.tail[0]), 3, false},
        {"the head's handle reaching the tail", H(&s_store.head[0]) + u32(offsetof(Store, tail)), 2, true},
        {"the head's handle reaching past the end", H(&s_store.head[0]) + u32(sizeof(Store)), 1, false},
        {"the last word's handle reaching past the end", H(&s_store.tail[1]) + 0x264, 1, false},
    };
    // A word in a pack's block, and one in built storage (read unbounded).
    u32* pack = static_cast<u32*>(Allocate(16, 0, "pack"));
    ASSERT_NE(pack, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DataSpan_At<u32>(DataSpan{}, c.h, c.words) != nullptr, c.whole);
        EXPECT_EQ(DataSpan_Word<u32>(&s_store.head[0], c.h, c.words) != nullptr, c.whole);
        EXPECT_EQ(DataSpan_Word<u32>(pack, c.h, c.words) != nullptr, c.whole);
        if (c.words == 1) {
            EXPECT_EQ(DataSpan_Whole<u32>(c.h) != nullptr, c.whole);
        }
    }
    Deallocate(pack);
}

TEST_F(DataSpanBuilt, RoomEndsAtTheStorageOrBlockHoldingTheBytes)
{
    memset(s_store.tail, 'x', sizeof s_store.tail);
    EXPECT_EQ(DataSpan_Room(&s_store.tail[0], 0xFFFF), sizeof s_store.tail) << "a text without its end stays inside";
    u8* block = static_cast<u8*>(Allocate(64, 0, "pack"));
    ASSERT_NE(block, nullptr);
    const u8 *lo = nullptr, *hi = nullptr;
    ASSERT_TRUE(Port_HeapBlockAt(block, &lo, &hi));
    EXPECT_EQ(DataSpan_Room(block + 8, 0xFFFF), size_t(hi - (block + 8)));
    Deallocate(block);
    static char s_outside[4];
    EXPECT_EQ(DataSpan_Room(s_outside, 256), 256u) << "memory in no block or storage keeps the reader's own limit";
}

TEST(DataSpan, RecordsLeftInFreedHeapMemoryAreNothing)
{
    EnsureGameHeap();
    u32* gone = static_cast<u32*>(Allocate(64, 0, "pack"));
    u32* live = static_cast<u32*>(Allocate(64, 0, "pack"));
    ASSERT_TRUE(gone && live);
    // The word the freed record held names a live record. It is taken from
    // before the free: freed heap memory is not to be read at all.
    const u32 named = Port_PtrToHandle(&live[2]);
    live[0] = gone[1] = named;
    const u32 h = Port_PtrToHandle(gone);
    Deallocate(gone);
    const DataSpan span = DataSpan_Of(gone);
    EXPECT_TRUE(span.lo == reinterpret_cast<const u8*>(gone) && span.hi == span.lo) << "a span of no bytes";
    EXPECT_EQ(DataSpan_Whole<u32>(h), nullptr);
    EXPECT_EQ(DataSpan_Word<u32>(gone, named), nullptr) << "a freed record names nothing";
    EXPECT_EQ(DataSpan_Word<u32>(live, h), nullptr) << "nor is it named";
    EXPECT_EQ(DataSpan_Room(gone, 0xFFFF), 0u);
    EXPECT_NE(DataSpan_Word<u32>(live, live[0]), nullptr);
    Deallocate(live);
}

} // namespace
