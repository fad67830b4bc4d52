#include "FileLock.h"

#include "Files.h"
#include "Paths.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using plat::FileLock;

class FileLockTest : public ::testing::Test {
protected:
    testutil::TempDir dir_{"quor-lock"};
    std::string path_ = dir_.path() + "замок.lock";
};

pid_t StartHolder(const std::string& path)
{
    return testutil::ForkHolder([&] {
        static FileLock lock; // kept by the child until it is killed
        return lock.TryLock(path) == FileLock::Result::Taken;
    });
}

TEST_F(FileLockTest, OneHolderAtATimeWithinTheProcess)
{
    FileLock first, second;
    int err = -1;
    ASSERT_EQ(first.TryLock(path_, &err), FileLock::Result::Taken);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(first.Held());
    EXPECT_EQ(FileLock::HolderOf(path_), long(::getpid()));
    EXPECT_EQ(second.TryLock(path_, &err), FileLock::Result::Busy);
    EXPECT_FALSE(second.Held());
    first.Unlock();
    EXPECT_FALSE(first.Held());
    EXPECT_EQ(FileLock::HolderOf(path_), 0);
    EXPECT_EQ(second.TryLock(path_), FileLock::Result::Taken);
}

TEST_F(FileLockTest, AnotherProcessHoldsItUntilItIsKilled)
{
    const pid_t holder = StartHolder(path_);
    ASSERT_GT(holder, 0);
    FileLock lock;
    EXPECT_EQ(lock.TryLock(path_), FileLock::Result::Busy);
    EXPECT_EQ(FileLock::HolderOf(path_), long(holder));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(lock.TryLock(path_), FileLock::Result::Taken);
}

// A program started while the lock is held (the client the archiver starts) must not keep it.
TEST_F(FileLockTest, AProgramStartedByTheHolderDoesNotKeepTheLock)
{
    FileLock lock;
    ASSERT_EQ(lock.TryLock(path_), FileLock::Result::Taken);
    pid_t child = -1;
    char sleepProgram[] = "/bin/sleep", seconds[] = "600";
    char* argv[] = {sleepProgram, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, sleepProgram, nullptr, nullptr, argv, environ), 0);
    lock.Unlock();
    // The child closes its copy of the descriptor only as its program starts, which may be a
    // moment after the spawn returned: a lock it kept would stay taken for its whole life.
    FileLock next;
    EXPECT_TRUE(testutil::Eventually([&] { return next.TryLock(path_) == FileLock::Result::Taken; }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST_F(FileLockTest, APathThatIsNoFileOfOurOwnFails)
{
    ASSERT_TRUE(plat::CreateDir(path_));
    FileLock lock;
    int err = 0;
    EXPECT_EQ(lock.TryLock(path_, &err), FileLock::Result::Failed);
    EXPECT_EQ(err, EISDIR);
    EXPECT_FALSE(lock.Held());

    // A link is never followed: its target is neither created nor locked.
    const std::string link = dir_.path() + "link.lock";
    ASSERT_EQ(::symlink(plat::ToSystemPath(dir_.path() + "target").c_str(), link.c_str()), 0);
    EXPECT_EQ(lock.TryLock(link, &err), FileLock::Result::Failed);
    EXPECT_EQ(err, ELOOP);
    EXPECT_FALSE(testutil::Exists(dir_.path() + "target"));
}

} // namespace
