// Console threads under the giant lock: the hand-off between the main thread
// and a load, the audio turn and the present window. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>

#include "log_capture.h"
#include "sdk_os.h"
#include "test_arena.h"

namespace {

// Set by the test thread while it runs "game code" holding the giant lock.
std::atomic<int> s_mainActive{0};

struct Load {
    OSThread thread{};
    int runs = 0;          // written by the game thread, read after the hand-off
    bool overlapped = false;
    OSThread* current = nullptr;
    int delayMs = 0;
    bool exitEarly = false;
    bool pastExit = false;
    std::atomic<int> started{0};
};

void* LoadBody(void* param)
{
    Load* l = static_cast<Load*>(param);
    l->started = 1;
    l->overlapped |= s_mainActive.load() != 0;
    l->current = OSGetCurrentThread();
    if (l->delayMs)
        SDL_Delay(l->delayMs);
    l->runs++;
    l->overlapped |= s_mainActive.load() != 0;
    if (l->exitEarly) {
        OSExitThread(nullptr);
        l->pastExit = true;
    }
    return nullptr;
}

// What VIWaitForRetrace does around its sleep.
void FrameWait(int sleepMs)
{
    s_mainActive = 0;
    Port_GiantUnlock();
    if (sleepMs)
        SDL_Delay(sleepMs);
    Port_GiantLock();
    s_mainActive = 1;
}

class GiantLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestEnv::EnsureOS();
        s_mainActive = 1;
    }
};

TEST_F(GiantLock, LoadRunsOnlyWhileTheMainThreadWaitsAndTheFrameWaitsForIt)
{
    static Load load;
    load.delayMs = 50;
    OSCreateThread(&load.thread, LoadBody, &load, nullptr, 20480, 16, 1);
    OSResumeThread(&load.thread);
    SDL_Delay(30);
    EXPECT_EQ(load.started.load(), 0) << "a load must not start while the main thread holds the lock";

    // Taking the lock back at once still waits for the whole function.
    FrameWait(0);
    EXPECT_EQ(load.runs, 1);
    EXPECT_FALSE(load.overlapped);
    EXPECT_EQ(load.current, &load.thread);
    EXPECT_EQ(OSGetCurrentThread(), nullptr);
}

TEST_F(GiantLock, ResumeTwiceRunsOnceWithTheLatestFunction)
{
    static Load first, second;
    static OSThread thread;
    OSCreateThread(&thread, LoadBody, &first, nullptr, 0, 0, 0);
    OSResumeThread(&thread);
    OSCreateThread(&thread, LoadBody, &second, nullptr, 0, 0, 0);
    OSResumeThread(&thread);
    FrameWait(10);
    FrameWait(10);
    EXPECT_EQ(first.runs, 0);
    EXPECT_EQ(second.runs, 1);

    // The same host thread serves the next run.
    OSResumeThread(&thread);
    FrameWait(0);
    EXPECT_EQ(second.runs, 2);
}

TEST_F(GiantLock, ExitThreadEndsTheRunAndOnlyThere)
{
    static Load load;
    load.exitEarly = true;
    OSCreateThread(&load.thread, LoadBody, &load, nullptr, 0, 0, 0);
    OSResumeThread(&load.thread);
    FrameWait(0);
    EXPECT_EQ(load.runs, 1);
    EXPECT_FALSE(load.pastExit);

    OSExitThread(nullptr); // the main thread carries on
    OSResumeThread(&load.thread);
    FrameWait(0);
    EXPECT_EQ(load.runs, 2);
}

TEST_F(GiantLock, MixerBatchRunsAtTheInterruptPoint)
{
    static std::atomic<int> batches{0};
    SDL_Thread* mixer = SDL_CreateThread(
        [](void*) -> int {
            Port_InterruptLock();
            batches++;
            Port_InterruptUnlock();
            return 0;
        },
        "ax", nullptr);
    ASSERT_NE(mixer, nullptr);
    SDL_Delay(30);
    EXPECT_EQ(batches.load(), 0);
    // The point serves a batch that is already waiting; loop until the mixer has queued.
    s_mainActive = 0;
    while (batches.load() == 0) {
        Port_InterruptPoint();
        SDL_Delay(1);
    }
    s_mainActive = 1;
    SDL_WaitThread(mixer, nullptr);
    EXPECT_EQ(batches.load(), 1);
}

TEST_F(GiantLock, PresentWindowLetsTheMixerInButNotALoad)
{
    static Load load;
    OSCreateThread(&load.thread, LoadBody, &load, nullptr, 0, 0, 0);
    OSResumeThread(&load.thread);

    s_mainActive = 0;
    Port_InterruptWindowBegin();
    SDL_Thread* mixer = SDL_CreateThread(
        [](void*) -> int {
            Port_InterruptLock();
            Port_InterruptUnlock();
            return 0;
        },
        "ax", nullptr);
    SDL_WaitThread(mixer, nullptr); // returns only if the mixer got the lock
    SDL_Delay(30);
    EXPECT_EQ(load.started.load(), 0);
    Port_InterruptWindowEnd();
    s_mainActive = 1;

    FrameWait(0);
    EXPECT_EQ(load.runs, 1);
    EXPECT_FALSE(load.overlapped);
}

TEST_F(GiantLock, BlockingReceiveHandsTheLockToTheSender)
{
    static OSMessage slots[2];
    static OSMessageQueue mq;
    static OSThread sender;
    OSInitMessageQueue(&mq, slots, 2);
    OSCreateThread(
        &sender,
        [](void*) -> void* {
            OSSendMessage(&mq, reinterpret_cast<OSMessage>(7), OS_MESSAGE_BLOCK);
            return nullptr;
        },
        nullptr, nullptr, 0, 0, 0);
    OSResumeThread(&sender);
    OSMessage got = nullptr;
    EXPECT_TRUE(OSReceiveMessage(&mq, &got, OS_MESSAGE_BLOCK));
    EXPECT_EQ(got, reinterpret_cast<OSMessage>(7));
}

TEST_F(GiantLock, LongLoadIsReportedEveryThreeSeconds)
{
    static Load load;
    load.delayMs = 3500;
    TestEnv::LogCapture log;
    OSCreateThread(&load.thread, LoadBody, &load, nullptr, 0, 0, 0);
    OSResumeThread(&load.thread);
    FrameWait(0);
    EXPECT_EQ(load.runs, 1);
    EXPECT_EQ(log.Count("1 game thread(s) still loading after 3 s"), 1);
}

TEST(GiantLockDeathTest, NinthThreadObjectIsFatal)
{
    EXPECT_DEATH(
        {
            TestEnv::EnsureOS();
            static OSThread threads[9];
            for (OSThread& t : threads)
                OSCreateThread(&t, LoadBody, nullptr, nullptr, 0, 0, 0);
        },
        "too many OS threads");
}

} // namespace
