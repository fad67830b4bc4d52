// The built copydata tool, run as separate processes.
#include "CopyData.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string kTool = testutil::BinDir() + "copydata";

// Starts the tool with its stdout in outFile ("" leaves stdout alone); returns the pid.
pid_t Spawn(const std::vector<std::string>& args, const std::string& outFile)
{
    std::vector<std::string> all{kTool};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the tool to its end; the exit code (-1 when it did not exit normally).
int RunTool(const std::vector<std::string>& args, const std::string& outFile = "")
{
    const pid_t pid = Spawn(args, outFile);
    if (pid < 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool AwaitWindow(const std::string& title)
{
    return testutil::Eventually([&] { return RunTool({"find", title}) == 0; });
}

class CopydataToolTest : public ::testing::Test {
protected:
    testutil::IsolatedEnvironment env_;
    testutil::TempDir out_{"quor-tool"};
};

TEST_F(CopydataToolTest, ListenPrintsEachTextOnOneLine)
{
    const std::string title = "Quor 5";
    const pid_t listener = Spawn({"listen", title}, out_ / "listen.txt");
    ASSERT_GT(listener, 0);
    ASSERT_TRUE(AwaitWindow(title));
    EXPECT_EQ(RunTool({"listen", title}, out_ / "second.txt"), 1); // the title is held

    // Program text is passed unchanged: CP1251 letters, a newline, a backslash, a CR.
    EXPECT_EQ(RunTool({"send", title, "arch:load\narchname:Архив"}, out_ / "send1.txt"), 0);
    EXPECT_EQ(RunTool({"send", title, "C:\\Папка\\файл\r"}, out_ / "send2.txt"), 0);
    EXPECT_EQ(testutil::ReadFile(out_ / "send1.txt"), "0\n");
    EXPECT_EQ(testutil::ReadFile(out_ / "send2.txt"), "0\n");
    EXPECT_EQ(testutil::ReadFile(out_ / "listen.txt"), "arch:load\\narchname:Архив\n"
                                                       "C:\\\\Папка\\\\файл\\r\n");

    // A window that does not answer in time: the send fails, at the limit it was given, before the
    // default limit could have run out.
    ::kill(listener, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    {
        testutil::ScopedEnv limit("QUOR_SEND_TIMEOUT_MS", "200");
        EXPECT_EQ(RunTool({"send", title, "x"}), 2);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(plat::kDefaultSendTimeoutMs));

    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    EXPECT_EQ(RunTool({"find", title}), 1);
    EXPECT_EQ(RunTool({"send", title, "x"}), 1);
}

TEST_F(CopydataToolTest, TerminatedListenerClosesItsWindowAndExitsZero)
{
    const pid_t listener = Spawn({"listen", "w"}, out_ / "listen.txt");
    ASSERT_GT(listener, 0);
    ASSERT_TRUE(AwaitWindow("w"));
    ::kill(listener, SIGTERM);
    int status = 0;
    ::waitpid(listener, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(testutil::Exists(env_.runtimeDir() + "/win-w"));
}

TEST_F(CopydataToolTest, ExitCodes)
{
    EXPECT_EQ(RunTool({}), 64);
    EXPECT_EQ(RunTool({"find"}), 64);
    EXPECT_EQ(RunTool({"send", "t"}), 64);
    EXPECT_EQ(RunTool({"listen", "t", "extra"}), 64);
    EXPECT_EQ(RunTool({"shout", "t"}), 64);
    EXPECT_EQ(RunTool({"find", "nobody"}), 1);
    EXPECT_EQ(RunTool({"send", "nobody", "x"}), 1);
}

} // namespace
