#include "CopyData.h"

#include "Files.h"
#include "MainThread.h"
#include "TestDirs.h"
#include "TestProcess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace plat;
using testutil::Clock;

using testutil::MsSince;

COPYDATASTRUCT Data(const std::string& text, uintptr_t dwData = 0)
{
    COPYDATASTRUCT d;
    d.dwData = dwData;
    d.cbData = uint32_t(text.size());
    d.lpData = text.data();
    return d;
}

std::string TextOf(const COPYDATASTRUCT& d)
{
    return std::string(static_cast<const char*>(d.lpData), d.cbData);
}

// A child process that opens a window and keeps it open until killed. The handler runs on the
// child's listening thread (it marks no main thread).
pid_t StartWindowProcess(const std::string& title, CopyDataHandler handler)
{
    return testutil::ForkHolder([&] {
        UnmarkMainThread();
        static CopyDataWindow window; // kept by the child until it is killed
        return window.Open(title, std::move(handler));
    });
}

void Kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

class CopyDataTest : public ::testing::Test {
protected:
    void SetUp() override { MarkMainThread(); }
    void TearDown() override { UnmarkMainThread(); }
    testutil::IsolatedEnvironment env_;
};

TEST_F(CopyDataTest, OpenFindSendAndResult)
{
    const std::string title = "Архиватор Quor";
    std::string received;
    uintptr_t receivedTag = 0;
    std::thread::id handlerThread;
    CopyDataWindow window;
    EXPECT_FALSE(window.IsOpen());
    int err = -1;
    ASSERT_TRUE(window.Open(title,
                            [&](const COPYDATASTRUCT& d) -> intptr_t {
                                received = TextOf(d);
                                receivedTag = d.dwData;
                                handlerThread = std::this_thread::get_id();
                                return -42;
                            },
                            &err));
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(window.IsOpen());
    EXPECT_EQ(window.Title(), title);
    EXPECT_TRUE(FindWindowByTitle(title));
    EXPECT_FALSE(FindWindowByTitle("Архиватор"));

    // Program text passes unchanged: CP1251 bytes, line ends, a backslash, a zero byte.
    const std::string text = std::string("arch:load\narchname:\\data\\Архив №1\r\n") + '\0' + "ёЁ";
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData(title, Data(text, 7), &result), SendStatus::Ok);
    EXPECT_EQ(result, -42);
    EXPECT_EQ(received, text);
    EXPECT_EQ(receivedTag, 7u);
    EXPECT_EQ(handlerThread, std::this_thread::get_id()); // served on the main thread

    EXPECT_EQ(SendCopyData(title, Data("")), SendStatus::Ok);
    EXPECT_EQ(received, "");

    window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(FindWindowByTitle(title));
    EXPECT_EQ(SendCopyData(title, Data("x")), SendStatus::NoWindow);
}

TEST_F(CopyDataTest, TitleIsOneSocketFileAndHeldOnlyOnce)
{
    CopyDataWindow first, second;
    ASSERT_TRUE(first.Open("Quor 5", [](const COPYDATASTRUCT&) -> intptr_t { return 1; }));
    struct stat st;
    ASSERT_EQ(::lstat((env_.runtimeDir() + "/win-Quor%205").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(::stat(env_.runtimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    int err = 0;
    EXPECT_FALSE(second.Open("Quor 5", [](const COPYDATASTRUCT&) -> intptr_t { return 2; }, &err));
    EXPECT_EQ(err, EADDRINUSE);
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData("Quor 5", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 1); // the first window still answers
    first.Close();
    EXPECT_TRUE(second.Open("Quor 5", [](const COPYDATASTRUCT&) -> intptr_t { return 2; }));
    EXPECT_EQ(SendCopyData("Quor 5", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 2);
}

TEST_F(CopyDataTest, WithoutMainThreadTheListenerRunsTheHandler)
{
    UnmarkMainThread();
    std::thread::id handlerThread;
    CopyDataWindow window;
    ASSERT_TRUE(window.Open("w", [&](const COPYDATASTRUCT&) -> intptr_t {
        handlerThread = std::this_thread::get_id();
        return 5;
    }));
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData("w", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 5);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

// A send limit that a send which waits for anything at all would reach, and half of it, which a send
// that does not wait stays far below however loaded the machine is.
constexpr int kLongLimitMs = 60000;
constexpr int kNoWaitMs = kLongLimitMs / 2;

TEST_F(CopyDataTest, SendWithoutWindowFailsAtOnce)
{
    const auto start = Clock::now();
    EXPECT_EQ(SendCopyData("nobody", Data("x"), nullptr, kLongLimitMs), SendStatus::NoWindow);
    EXPECT_FALSE(FindWindowByTitle("nobody"));
    EXPECT_LT(MsSince(start), kNoWaitMs); // no waiting at all
}

TEST_F(CopyDataTest, KilledListenerLeavesNoWindow)
{
    const pid_t child = StartWindowProcess("Quor 5", [](const COPYDATASTRUCT&) -> intptr_t { return 3; });
    ASSERT_GT(child, 0);
    intptr_t result = 0;
    EXPECT_TRUE(FindWindowByTitle("Quor 5"));
    EXPECT_EQ(SendCopyData("Quor 5", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 3);
    Kill(child);

    const std::string socketPath = env_.runtimeDir() + "/win-Quor%205";
    EXPECT_TRUE(testutil::Exists(socketPath)); // left behind by the killed owner
    EXPECT_FALSE(FindWindowByTitle("Quor 5"));
    EXPECT_FALSE(testutil::Exists(socketPath)); // and removed as stale
    CopyDataWindow window;
    EXPECT_TRUE(window.Open("Quor 5", [](const COPYDATASTRUCT&) -> intptr_t { return 4; }));
    EXPECT_EQ(SendCopyData("Quor 5", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 4);
}

TEST_F(CopyDataTest, StaleSocketIsReplacedByOpenAndRefusedBySend)
{
    const pid_t child = StartWindowProcess("stale", [](const COPYDATASTRUCT&) -> intptr_t { return 0; });
    ASSERT_GT(child, 0);
    Kill(child);
    const auto start = Clock::now();
    EXPECT_EQ(SendCopyData("stale", Data("x"), nullptr, kLongLimitMs), SendStatus::NoWindow);
    EXPECT_LT(MsSince(start), kNoWaitMs); // no waiting at all

    const pid_t again = StartWindowProcess("stale", [](const COPYDATASTRUCT&) -> intptr_t { return 0; });
    ASSERT_GT(again, 0);
    Kill(again);
    CopyDataWindow window;
    EXPECT_TRUE(window.Open("stale", [](const COPYDATASTRUCT&) -> intptr_t { return 9; }));
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData("stale", Data("x"), &result), SendStatus::Ok);
    EXPECT_EQ(result, 9);
}

// The main thread sends to window A of another process; A's handler sends to window B, which
// belongs to the main thread. The main thread's wait must serve B, or both wait for ever.
TEST_F(CopyDataTest, WaitingSenderServesItsOwnWindows)
{
    const pid_t a = StartWindowProcess("A", [](const COPYDATASTRUCT& d) -> intptr_t {
        intptr_t fromB = 0;
        if (SendCopyData("B", Data("from A: " + TextOf(d)), &fromB, kLongLimitMs) != SendStatus::Ok)
            return -1;
        return fromB + 1;
    });
    ASSERT_GT(a, 0);
    std::string atB;
    std::thread::id bThread;
    CopyDataWindow b;
    ASSERT_TRUE(b.Open("B", [&](const COPYDATASTRUCT& d) -> intptr_t {
        atB = TextOf(d);
        bThread = std::this_thread::get_id();
        return 10;
    }));
    intptr_t result = 0;
    const auto start = Clock::now();
    EXPECT_EQ(SendCopyData("A", Data("ping"), &result, kLongLimitMs), SendStatus::Ok);
    EXPECT_LT(MsSince(start), kNoWaitMs); // served at once, not after a limit ran out
    EXPECT_EQ(result, 11);
    EXPECT_EQ(atB, "from A: ping");
    EXPECT_EQ(bThread, std::this_thread::get_id());
    Kill(a);
}

TEST_F(CopyDataTest, SlowHandlerGivesTimedOut)
{
    UnmarkMainThread();
    // The handler finishes only when the test lets it.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    CopyDataWindow window;
    ASSERT_TRUE(window.Open("slow", [&](const COPYDATASTRUCT&) -> intptr_t {
        released.wait();
        finished = true;
        return 1;
    }));
    EXPECT_EQ(SendCopyData("slow", Data("x"), nullptr, 100), SendStatus::TimedOut);
    EXPECT_FALSE(finished); // back before the handler has finished
    release.set_value();
    // The late answer goes to a closed socket without a signal; the window serves on.
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData("slow", Data("x"), &result, kLongLimitMs), SendStatus::Ok);
    EXPECT_EQ(result, 1);
}

TEST_F(CopyDataTest, HandlerMayCloseItsOwnWindow)
{
    CopyDataWindow window;
    ASSERT_TRUE(window.Open("self", [&](const COPYDATASTRUCT&) -> intptr_t {
        window.Close();
        return 8;
    }));
    intptr_t result = 0;
    EXPECT_EQ(SendCopyData("self", Data("x"), &result, kLongLimitMs), SendStatus::Ok);
    EXPECT_EQ(result, 8);
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(FindWindowByTitle("self"));
}

// The window is found at once; a text that comes before the window has a handler waits for one,
// and so does its sender; closing the window instead lets its senders go at once.
TEST_F(CopyDataTest, AWindowOpenedWithoutAHandlerHoldsItsTextsUntilItGetsOne)
{
    UnmarkMainThread();
    struct Sent {
        SendStatus status;
        intptr_t result;
    };
    std::atomic<pid_t> senderId{0};
    auto send = [&senderId](const char* title, const char* text) {
        return std::async(std::launch::async, [&senderId, title, text] {
            senderId = testutil::ThreadId();
            intptr_t result = 0;
            const SendStatus status = SendCopyData(title, Data(text), &result, kLongLimitMs);
            return Sent{status, result};
        });
    };
    auto waiting = [&senderId] { return senderId != 0 && testutil::ThreadSleeps(senderId); };

    CopyDataWindow held;
    ASSERT_TRUE(held.Open("held", nullptr));
    EXPECT_TRUE(FindWindowByTitle("held"));
    auto state = send("held", "state");
    ASSERT_TRUE(testutil::Eventually(waiting));
    EXPECT_EQ(state.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    std::string received;
    held.SetHandler([&received](const COPYDATASTRUCT& d) -> intptr_t {
        received = TextOf(d);
        return 7;
    });
    const Sent answered = state.get();
    EXPECT_EQ(answered.status, SendStatus::Ok);
    EXPECT_EQ(answered.result, 7);
    EXPECT_EQ(received, "state");

    senderId = 0;
    CopyDataWindow closed;
    ASSERT_TRUE(closed.Open("closed", nullptr));
    const auto start = Clock::now();
    auto dropped = send("closed", "awake");
    ASSERT_TRUE(testutil::Eventually(waiting));
    closed.Close();
    EXPECT_EQ(dropped.get().status, SendStatus::Failed);
    EXPECT_LT(MsSince(start), kNoWaitMs); // not after the send's limit
    EXPECT_FALSE(FindWindowByTitle("closed"));
}

// Only the user's own processes are answered. Needs root to act as another user.
TEST_F(CopyDataTest, PeerOfAnotherUserIsNotServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    bool called = false;
    CopyDataWindow window;
    ASSERT_TRUE(window.Open("private", [&](const COPYDATASTRUCT&) -> intptr_t {
        called = true;
        return 1;
    }));
    const std::string path = env_.runtimeDir() + "/win-private";
    ::chmod((env_.runtimeDir() + "/..").c_str(), 0711);
    ::chmod(env_.runtimeDir().c_str(), 0711);
    ::chmod(path.c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(11);
        const char frame[13] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x'};
        (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        char answer[8];
        ::_exit(::recv(fd, answer, sizeof answer, 0) > 0 ? 12 : 0); // closed unanswered
    }
    // Serve the main thread's queue while the child tries, so a wrongly accepted frame would run.
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        WaitMainThreadQueue(10);
        ServeMainThreadQueue();
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(called);
}

// A session without XDG_RUNTIME_DIR gets a private one inside the runtime folder, which itself
// stays where it was, so the programs of the user still meet there.
TEST(SessionRuntimeDirTest, MadePrivateInsideTheRuntimeFolderOnlyWhenTheSessionHasNone)
{
    testutil::TempDir dir("quor-xdg");
    const std::string runtime = dir / "runtime";
    struct Case {
        const char *name, *xdg;
        bool ok;
    };
    const Case cases[] = {{"unset", nullptr, true}, {"empty", "", true}, {"set", "/run/user/own", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::ScopedEnv quor("QUOR_RUNTIME_DIR", runtime.c_str());
        testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
        int err = -1;
        EXPECT_TRUE(ProvideSessionRuntimeDir(&err));
        EXPECT_EQ(err, 0);
        EXPECT_STREQ(std::getenv("QUOR_RUNTIME_DIR"), runtime.c_str());
        if (c.xdg && *c.xdg) {
            EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), c.xdg);
            continue;
        }
        EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), (runtime + "/xdg").c_str());
        struct stat st {};
        ASSERT_EQ(::lstat((runtime + "/xdg").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }

    // Without either variable the runtime folder is the one every other program of the user uses.
    {
        testutil::ScopedEnv quor("QUOR_RUNTIME_DIR", nullptr);
        testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
        const std::string before = RuntimeDir();
        ASSERT_TRUE(ProvideSessionRuntimeDir());
        EXPECT_EQ(RuntimeDir(), before);
        EXPECT_STREQ(std::getenv("XDG_RUNTIME_DIR"), (before + "/xdg").c_str());
    }

    // A folder that cannot be made, or one planted by someone else, leaves the environment alone.
    testutil::WriteFile(dir / "file", "");
    ::mkdir((dir / "planted").c_str(), 0700);
    ::symlink((dir / "elsewhere").c_str(), (dir / "planted/xdg").c_str());
    const std::pair<std::string, int> refused[] = {{dir / "file/runtime", ENOTDIR}, {dir / "planted", ELOOP}};
    for (const auto& [folder, expected] : refused) {
        SCOPED_TRACE(folder);
        testutil::ScopedEnv quor("QUOR_RUNTIME_DIR", folder.c_str());
        testutil::ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
        int err = 0;
        EXPECT_FALSE(ProvideSessionRuntimeDir(&err));
        EXPECT_EQ(err, expected);
        EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
        EXPECT_STREQ(std::getenv("QUOR_RUNTIME_DIR"), folder.c_str());
    }
}

} // namespace
