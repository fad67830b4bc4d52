/*
 * Tests StartProcessDetached and ProcessExists using small shell scripts written into a temporary
 * folder. Each script writes its report under a temporary name and then renames it. AwaitFile
 * polls until the text ends in a newline, so it never takes a half-written report. The checks
 * cover a detached start (no child left to reap, a new session, standard streams on /dev/null),
 * the errno of failed starts, including from a caller with closed streams, and which process ids
 * count as existing.
 */
#include "Process.h"

#include "Files.h"
#include "Paths.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits for a file to appear with content; "" when it never does.
std::string AwaitFile(const std::string& path)
{
    std::string text;
    // A file that exists but does not yet end in a newline still counts as not written, so
    // Eventually keeps polling.
    const bool whole = testutil::Eventually([&] {
        text = testutil::ReadFile(path);
        return !text.empty() && text.back() == '\n';
    });
    // When polling gives up, any partial text read last is discarded.
    return whole ? text : std::string();
}

class ProcessTest : public ::testing::Test {
protected:
    ProcessTest()
    {
        script_ = dir_ / "start.sh";
        // The script prints its first two arguments, its working folder and its own session id,
        // separated by '|'. It writes them to out.tmp and renames that to out.txt, so out.txt only
        // ever appears whole.
        testutil::WriteFile(script_, "#!/bin/sh\n"
                                     "echo \"$1|$2|$(pwd)|$(ps -o sid= -p $$ | tr -d ' ')\" > out.tmp\n"
                                     "mv out.tmp out.txt\n");
        ::chmod(script_.c_str(), 0755);
    }
    testutil::TempDir dir_{"quor-proc"};
    std::string script_;
};

TEST_F(ProcessTest, StartsDetachedInItsWorkFolder)
{
    const std::string work = dir_.path() + "Рабочая папка";
    ASSERT_TRUE(plat::CreateDir(work));
    int err = -1;
    // Both the work folder and the argument are non-ASCII, so they must pass through the system
    // conversion. On success err is expected to be set to 0.
    ASSERT_TRUE(plat::StartProcessDetached(script_, {"--remote", "аргумент"}, work, &err));
    EXPECT_EQ(err, 0);
    // No child of ours is left to reap: the started program is not our child.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    const std::string sysWork = plat::ToSystemPath(work);
    const std::string line = AwaitFile(sysWork + "/out.txt");
    ASSERT_FALSE(line.empty());
    // The expected prefix uses the system (UTF-8) forms, because that is what the script sees. The
    // session id follows the last '|'.
    const std::string expected = "--remote|" + plat::ToSystemPath("аргумент") + "|" + sysWork + "|";
    ASSERT_EQ(line.compare(0, expected.size(), expected), 0) << line;
    // Drops the prefix and the trailing newline, leaving only the session id.
    const std::string sid = line.substr(expected.size(), line.size() - expected.size() - 1);
    EXPECT_NE(sid, std::to_string(::getsid(0))); // a session of its own
}

// The started program's standard streams, as the program sees them.
class StreamsTest : public ProcessTest {
protected:
    StreamsTest()
    {
        streams_ = dir_ / "streams.sh";
        // readlink prints the targets of fds 0, 1 and 2 one per line, so three /dev/null lines
        // mean all three streams were replaced.
        testutil::WriteFile(streams_, "#!/bin/sh\n"
                                      "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                                      "echo \"$s\" > streams.tmp\n"
                                      "mv streams.tmp streams.txt\n");
        ::chmod(streams_.c_str(), 0755);
    }
    std::string streams_;
};

TEST_F(StreamsTest, TheStartedProgramNeitherWritesToOurOutputNorReadsOurInput)
{
    ASSERT_TRUE(plat::StartProcessDetached(streams_, {}, dir_.path()));
    EXPECT_EQ(AwaitFile(dir_ / "streams.txt"), "/dev/null\n/dev/null\n/dev/null\n");
}

// Started by a program whose standard streams are closed, the report of a failed start still
// arrives, and the started program gets /dev/null all the same.
TEST_F(StreamsTest, AStarterWithClosedStreamsStillLearnsOfAFailedStart)
{
    // The forked child closes fds 0 to 2, so descriptors opened during a start can take those low
    // numbers. Exit codes 1 and 2 tell the parent which check failed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        int err = 0;
        // A missing program must fail and still deliver ENOENT to this caller that has no standard
        // streams.
        if (plat::StartProcessDetached(dir_ / "missing.sh", {}, dir_.path(), &err) || err != ENOENT)
            ::_exit(1);
        if (!plat::StartProcessDetached(streams_, {}, dir_.path(), &err))
            ::_exit(2);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(AwaitFile(dir_ / "streams.txt"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(ProcessTest, ReportsWhyAProgramCouldNotStart)
{
    testutil::WriteFile(dir_ / "plain.txt", "not a program");
    struct Case {
        std::string program, workDir;
        int err;
    };
    // ENOENT covers both a missing program and a missing work folder. A file without execute
    // permission gives EACCES.
    const Case cases[] = {
        {dir_ / "missing.sh", dir_.path(), ENOENT},
        {script_, dir_ / "missing-folder", ENOENT},
        {dir_ / "plain.txt", dir_.path(), EACCES},
    };
    for (const Case& c : cases) {
        int err = 0;
        EXPECT_FALSE(plat::StartProcessDetached(c.program, {}, c.workDir, &err)) << c.program;
        EXPECT_EQ(err, c.err) << c.program;
    }
    // Failed starts leave no unreaped child behind either.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProcessExistsTest, OnlyAProcessThatHasEndedIsGone)
{
    EXPECT_TRUE(plat::ProcessExists(long(::getpid())));
    EXPECT_TRUE(plat::ProcessExists(1)); // another user's process still exists
    EXPECT_FALSE(plat::ProcessExists(testutil::EndedProcessId()));
    // Neither 0 nor -1 names a single process, so both report false.
    EXPECT_FALSE(plat::ProcessExists(0));
    EXPECT_FALSE(plat::ProcessExists(-1));
}

} // namespace
