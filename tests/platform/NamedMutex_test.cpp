#include "NamedMutex.h"

#include "Files.h"
#include "StopEvent.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace plat;
using testutil::Clock;

const char* const kName = "Global\\QUOR_MAIN";

using testutil::MsSince;

// A child process that takes the mutex, tells the parent, and then holds it until killed, or,
// given a pipe, until the parent writes a byte into it (then it releases the mutex and ends).
pid_t StartHolder(int* releaseFd = nullptr)
{
    int ready[2], release[2] = {-1, -1};
    if (::pipe(ready) != 0 || (releaseFd != nullptr && ::pipe(release) != 0))
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        NamedMutex m;
        if (!m.Create(kName) || m.Wait(INFINITE_WAIT) != WAIT_OBJECT_0)
            ::_exit(1);
        (void)!::write(ready[1], "1", 1);
        char c;
        if (releaseFd == nullptr || ::read(release[0], &c, 1) != 1)
            for (;;)
                ::pause();
        m.Release();
        ::_exit(0);
    }
    ::close(ready[1]);
    if (releaseFd != nullptr) {
        ::close(release[0]);
        *releaseFd = release[1];
    }
    char c;
    const bool ok = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return ok ? pid : -1;
}

class NamedMutexTest : public ::testing::Test {
protected:
    testutil::IsolatedEnvironment env_;
};

TEST_F(NamedMutexTest, WaitAndReleaseWithinTheProcess)
{
    NamedMutex first, second;
    int err = -1;
    ASSERT_TRUE(first.Create(kName, &err));
    EXPECT_EQ(err, 0);
    ASSERT_TRUE(second.Create(kName));
    // The name makes one file in the runtime folder.
    std::vector<DirEntry> files;
    ASSERT_TRUE(ListDir(env_.runtimeDir(), files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "mutex-Global%5CQUOR_MAIN");

    EXPECT_EQ(first.Wait(0), WAIT_OBJECT_0);
    EXPECT_TRUE(first.Held());
    const auto start = Clock::now();
    EXPECT_EQ(second.Wait(60), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 60);
    EXPECT_FALSE(second.Held());
    EXPECT_TRUE(first.Release());
    EXPECT_FALSE(first.Release());
    EXPECT_EQ(second.Wait(0), WAIT_OBJECT_0);
    second.Close(); // closing releases
    EXPECT_EQ(first.Wait(0), WAIT_OBJECT_0);
}

TEST_F(NamedMutexTest, UnusableMutexFails)
{
    NamedMutex m;
    EXPECT_EQ(m.Wait(0), WAIT_FAILED);
    EXPECT_FALSE(m.Release());
    // A runtime folder that cannot be made.
    testutil::TempDir dir("quor-mutex");
    testutil::WriteFile(dir / "file", "");
    setenv("QUOR_RUNTIME_DIR", (dir / "file/runtime").c_str(), 1);
    int err = 0;
    EXPECT_FALSE(m.Create(kName, &err));
    EXPECT_NE(err, 0);
    setenv("QUOR_RUNTIME_DIR", env_.runtimeDir().c_str(), 1);
}

TEST_F(NamedMutexTest, TimesOutWhileAnotherProcessHoldsItThenGetsItWhenReleased)
{
    int release = -1;
    const pid_t holder = StartHolder(&release);
    ASSERT_GT(holder, 0);
    NamedMutex m;
    ASSERT_TRUE(m.Create(kName));
    const auto start = Clock::now();
    EXPECT_EQ(m.Wait(100), WAIT_TIMEOUT);
    EXPECT_GE(MsSince(start), 100);
    // The wait without limit waits while the holder still holds it, and ends once it releases it.
    std::atomic<pid_t> waiterId{0};
    std::atomic<bool> told{false}, ended{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiterId = testutil::ThreadId();
        const uint32_t result = m.Wait(INFINITE_WAIT);
        ended = true;
        return std::make_pair(result, told.load());
    });
    EXPECT_TRUE(testutil::Eventually([&] { return ended || (waiterId != 0 && testutil::ThreadSleeps(waiterId)); }));
    told = true;
    EXPECT_EQ(::write(release, "1", 1), 1);
    ::close(release);
    const auto [result, afterRelease] = waiter.get();
    EXPECT_EQ(result, WAIT_OBJECT_0); // released, not abandoned
    EXPECT_TRUE(afterRelease);        // not before the holder was told to release it
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(NamedMutexTest, KilledHolderLeavesAnAbandonedMutex)
{
    const pid_t holder = StartHolder();
    ASSERT_GT(holder, 0);
    NamedMutex m;
    ASSERT_TRUE(m.Create(kName));
    EXPECT_EQ(m.Wait(50), WAIT_TIMEOUT);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(m.Wait(testutil::kEventBoundMs), WAIT_ABANDONED);
    EXPECT_TRUE(m.Held()); // the waiter owns it now
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(0), WAIT_OBJECT_0); // a clean release leaves no mark
}

// A run that is asked to stop must not stay in the wait for a mutex that another process holds.
TEST_F(NamedMutexTest, AStopEventEndsTheWaitAtOnceWithoutTakingTheMutex)
{
    const pid_t holder = StartHolder();
    ASSERT_GT(holder, 0);
    NamedMutex m;
    ASSERT_TRUE(m.Create(kName));
    StopEvent stop;
    auto waiter = std::async(std::launch::async, [&] { return m.Wait(INFINITE_WAIT, &stop); });
    stop.Set();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_STOPPED);
    EXPECT_FALSE(m.Held());
    EXPECT_EQ(m.Wait(0, &stop), WAIT_STOPPED); // set before the wait: no try at all
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // Free, and no stop: the wait with a stop event takes it as any wait does.
    stop.Reset();
    EXPECT_EQ(m.Wait(INFINITE_WAIT, &stop), WAIT_ABANDONED);
    EXPECT_TRUE(m.Release());
    EXPECT_EQ(m.Wait(100, &stop), WAIT_OBJECT_0);
}

} // namespace
