// The helper threads: every part of a job runs once, whatever the count of
// parts against threads, and what the parts wrote is there when the job returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "port.h"

namespace {

struct Tally {
    std::atomic<u32> runs[PORT_HELPER_PARTS];
    u32 written[PORT_HELPER_PARTS];
    u32 round;
};

void Count(void* ctx, u32 part)
{
    Tally* t = static_cast<Tally*>(ctx);
    t->runs[part].fetch_add(1, std::memory_order_relaxed);
    t->written[part] = t->round * 100 + part; // plain stores, read by the caller after the job
}

TEST(HelperThreads, EveryPartRunsOnceAndItsWritesAreSeen)
{
    EXPECT_GE(Port_HelperThreads(), 1u);
    EXPECT_LE(Port_HelperThreads(), 4u);
    Tally t{};
    for (u32 round = 1; round <= 300; round++) {
        const u32 parts = round % 3 == 0 ? PORT_HELPER_PARTS : 1 + round % 6;
        for (auto& r : t.runs)
            r.store(0);
        t.round = round;
        if (round % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the helpers have gone to sleep
        Port_HelpersRun(parts, Count, &t);
        for (u32 p = 0; p < PORT_HELPER_PARTS; p++) {
            ASSERT_EQ(t.runs[p].load(), p < parts ? 1u : 0u) << "round " << round << ", part " << p;
            if (p < parts) {
                ASSERT_EQ(t.written[p], round * 100 + p);
            }
        }
    }
}

// Wide reads split a length into whole cache lines that follow each other.
TEST(HelperThreads, WideStripesCoverTheReadInOrder)
{
    for (u64 length : {0ull, 1ull, 63ull, 64ull, 1000ull, 1048576ull, 4456607ull})
        for (u32 parts : {1u, 2u, 3u, 4u, 32u}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, " << parts << " parts");
            EXPECT_EQ(Port_WideStripe(length, parts, 0), 0u);
            EXPECT_EQ(Port_WideStripe(length, parts, parts), length);
            for (u32 p = 1; p < parts; p++) {
                EXPECT_EQ(Port_WideStripe(length, parts, p) % 64, 0u);
                EXPECT_LE(Port_WideStripe(length, parts, p - 1), Port_WideStripe(length, parts, p));
                EXPECT_LE(Port_WideStripe(length, parts, p), length);
            }
        }
}

} // namespace
