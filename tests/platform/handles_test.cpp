// Handles into the arena and the registry, and their fatal paths.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "port.h"
#include "test_arena.h"

namespace {

TEST(Handles, RegistryKeepsOneHandlePerPointerAndReachesFieldsByOffset)
{
    static u8 record[64];
    u32 h = Port_PtrToHandle(record);
    EXPECT_GE(h, 0x01000000u);
    EXPECT_LT(h, 0x80000000u);
    EXPECT_EQ(h & 0xFFFu, 0u);
    EXPECT_EQ(Port_PtrToHandle(record), h);
    EXPECT_EQ(Port_HandleToPtr(h), record);

    // A field reached from the record's handle resolves into the record, while
    // the field's own address is a distinct registration.
    EXPECT_EQ(Port_HandleToPtr(h + 8), record + 8);
    u32 field = Port_PtrToHandle(record + 8);
    EXPECT_NE(field, h + 8);
    EXPECT_EQ(Port_HandleToPtr(field), record + 8);

    H32<u8> typed = H32<u8>::From(record + 3);
    EXPECT_EQ(typed.get(), record + 3);
}

TEST(Handles, ArenaOffsetsAndNull)
{
    TestEnv::EnsureArena();
    EXPECT_EQ(Port_HandleToPtr(0x80000000u), g_portArena);
    EXPECT_EQ(Port_PtrToHandle(g_portArena + 5), 0x80000005u);
    u8* last = g_portArena + g_portArenaSize - 1;
    EXPECT_EQ(Port_HandleToPtr(Port_PtrToHandle(last)), last);
    EXPECT_EQ(Port_PtrToHandle(nullptr), 0u);
    EXPECT_EQ(Port_HandleToPtr(0), nullptr);
    EXPECT_FALSE(H32<int>{});
}

// Lookups take no lock while other threads register: every thread sees one
// handle per pointer, across the hash table's growth, and every handle it was
// given resolves at once. Run under ThreadSanitizer by the test command.
TEST(HandleThreads, LookupsWhileOthersRegister)
{
    TestEnv::EnsureArena(); // makes the registry's lock: before it, all runs on one thread
    constexpr int kThreads = 4;
    constexpr int kShared = 3000; // every thread registers these, in the same order, and as many of its own
    const uintptr_t sharedBase = 0x200000000000ull;
    std::vector<std::vector<u32>> seen(kThreads, std::vector<u32>(kShared));
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            const uintptr_t ownBase = 0x300000000000ull + (static_cast<uintptr_t>(t) << 32);
            auto check = [&](u8* p) {
                const u32 h = Port_PtrToHandle(p);
                if (Port_HandleToPtr(h) != p || Port_HandleToPtr(h + 3) != p + 3 || Port_PtrToHandle(p) != h)
                    bad[t]++;
                return h;
            };
            for (int n = 0; n < kShared; n++) {
                seen[t][n] = check(reinterpret_cast<u8*>(sharedBase + 16 * static_cast<uintptr_t>(n)));
                check(reinterpret_cast<u8*>(ownBase + 16 * static_cast<uintptr_t>(n)));
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; t++) {
        EXPECT_EQ(bad[t], 0) << t;
        EXPECT_EQ(seen[t], seen[0]) << t;
    }
    for (int n = 0; n < kShared; n++)
        ASSERT_EQ(Port_HandleToPtr(seen[0][n]), reinterpret_cast<void*>(sharedBase + 16 * static_cast<uintptr_t>(n)));
}

TEST(HandlesDeathTest, ValuesThatAreNoHandleAreFatal)
{
    TestEnv::EnsureArena();
    // One past the arena, below the registry range, and a registry index never issued.
    EXPECT_DEATH(Port_HandleToPtr(0x80000000u + g_portArenaSize), "bad handle 0x82800000");
    EXPECT_DEATH(Port_HandleToPtr(0x00000010u), "bad handle 0x00000010");
    EXPECT_DEATH(Port_HandleToPtr(0x7FFFF123u), "bad handle 0x7FFFF123");
    EXPECT_DEATH(Port_HandleToPtr(0xFFFFFFFFu), "bad handle 0xFFFFFFFF");
}

TEST(HandlesDeathTest, RegistryHoldsExactly520192Entries)
{
    auto fill = [] {
        // Other code may have registered pointers before main; the handle of a
        // new registration tells its index, so fill up to the last one.
        uintptr_t fake = 0x100000000000ull;
        u32 h = 0;
        while (h != 0x7FFFF000u) {
            h = Port_PtrToHandle(reinterpret_cast<void*>(fake));
            fake += 16;
        }
        // The last entry still resolves; one more registration is one too many.
        if (Port_HandleToPtr(0x7FFFF010u) != reinterpret_cast<void*>(fake - 16 + 0x10))
            return;
        Port_PtrToHandle(reinterpret_cast<void*>(fake));
    };
    EXPECT_DEATH(fill(), "handle registry full \\(520192 entries\\)");
}

} // namespace
