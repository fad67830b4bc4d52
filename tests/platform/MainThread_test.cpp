#include "MainThread.h"

#include "TestProcess.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace plat;

class MainThreadTest : public ::testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }
    void TearDown() override
    {
        SetMainThreadWaker(nullptr);
        UnmarkMainThread();
    }

    // Serves the queue until done is set.
    static void ServeUntil(const std::atomic<bool>& done)
    {
        while (!done) {
            WaitMainThreadQueue(100);
            ServeMainThreadQueue();
        }
    }
};

TEST_F(MainThreadTest, WorkFromAnotherThreadRunsOnTheMarkedThread)
{
    EXPECT_TRUE(IsMainThread());
    EXPECT_TRUE(HasMainThread());
    std::atomic<int> wakes{0};
    SetMainThreadWaker([&] { ++wakes; });
    std::thread::id ranOn;
    std::atomic<bool> done{false};
    bool workerSawMain = true;
    std::thread worker([&] {
        workerSawMain = IsMainThread();
        InvokeOnMainThread([&] { ranOn = std::this_thread::get_id(); });
        done = true;
    });
    ServeUntil(done);
    worker.join();
    EXPECT_FALSE(workerSawMain);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(WaitMainThreadQueue(0)); // nothing left
}

TEST_F(MainThreadTest, QueueFdSignalsWaitingWork)
{
    pollfd p{MainThreadQueueFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    std::atomic<bool> ran{false};
    std::thread worker([&] { InvokeOnMainThread([&] { ran = true; }); });
    ASSERT_EQ(::poll(&p, 1, testutil::kEventBoundMs), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(ServeMainThreadQueue(), 1);
    worker.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

TEST_F(MainThreadTest, ExceptionReachesTheCaller)
{
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            InvokeOnMainThread([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    ServeUntil(done);
    worker.join();
    EXPECT_EQ(caught, "boom");
}

TEST_F(MainThreadTest, RunsAtOnceOnTheMainThreadOrWithoutOne)
{
    bool ran = false;
    InvokeOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ServeMainThreadQueue(), 0);

    UnmarkMainThread();
    EXPECT_FALSE(HasMainThread());
    std::thread::id ranOn;
    std::thread worker([&] { InvokeOnMainThread([&] { ranOn = std::this_thread::get_id(); }); });
    const std::thread::id workerId = worker.get_id();
    worker.join();
    EXPECT_EQ(ranOn, workerId);
}

// The main thread looks for work without sleeping, then sleeps on the queue's fd: work that comes
// while it looks, while it sleeps, or from several senders at once is never left waiting, and a
// sender whose work takes long sleeps until it is done. WaitMainThreadQueue never reports "no
// work" while work is queued, and every sender returns.
TEST_F(MainThreadTest, NoWorkOrWakeUpIsLostWhileTheMainThreadLooksOrSleeps)
{
    constexpr int kSenders = 4, kSends = 2000;
    std::atomic<int> running{kSenders};
    std::atomic<int> ran{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kSends; ++i) {
                InvokeOnMainThread([&, i] {
                    ++ran;
                    if (i % 500 == s) // now and then the main thread takes longer than a sender looks
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                });
                if (i % 300 == 0) // and now and then the main thread has long stopped looking
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            --running;
        });
    int missed = 0;
    while (running > 0) {
        ServeMainThreadQueue();
        if (!WaitMainThreadQueue(1000, 50) && ServeMainThreadQueue() > 0)
            ++missed; // work was queued, but neither the look nor the fd found it
    }
    for (std::thread& t : senders)
        t.join();
    ServeMainThreadQueue();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(ran, kSenders * kSends);
    pollfd p{MainThreadQueueFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0); // no signal left behind
    EXPECT_FALSE(WaitMainThreadQueue(0, 50));
}

TEST_F(MainThreadTest, ServeIsRefusedOffTheMainThread)
{
    int served = -1;
    std::thread other([&] { served = ServeMainThreadQueue(); });
    other.join();
    EXPECT_EQ(served, 0);
}

} // namespace
