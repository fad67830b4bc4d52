// One archiver per program folder, and one run per program folder, whatever starts them: second
// starts of the installed program (also with another runtime folder, also while a signal ends the
// first one's run) never run, and a run finds the program folder's run lock taken and changes
// nothing. A start that cannot be sure it is alone, or that an exception ends, ends with 1.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "CopyData.h"
#include "E2EFixture.h"
#include "FileLock.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "RunStop.h"
#include "Unit_main.h"
#include "Utf8conv.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr int kEndMs = 30000; // a correct program ends within seconds; this is only a bound
const char* const kSucceeded = "Архивация завершена успешно!";

class OneArchiverTest : public E2ETest {
protected:
    int CountWith(const std::string& start, const std::string& part)
    {
        const auto log = Log();
        return int(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.rfind(start, 0) == 0 && l.find(part) != std::string::npos;
        }));
    }
    std::vector<std::string> OtherRuntime()
    {
        fs::create_directories(root.path() + "other-runtime");
        return {"QUOR_RUNTIME_DIR=" + root.path() + "other-runtime/"};
    }
    static std::vector<std::string> With(std::vector<std::string> env, const std::vector<std::string>& more)
    {
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
    // A second start ends at once with 0 and says why, without running.
    void ExpectSecondStartEnds(const std::string& tag, const std::vector<std::string>& env, bool windowReached)
    {
        auto second = StartArchivator(tag, env);
        EXPECT_EQ(second->Exit(kEndMs), 0) << tag;
        const std::string why = windowReached ? "), его окно показано; этот запуск завершается."
                                              : "), его окно недоступно; этот запуск завершается.";
        EXPECT_NE(second->Stderr().find(CyrillicToUtf8String("уже запущен (процесс ")), std::string::npos) << tag;
        EXPECT_NE(second->Stderr().find(CyrillicToUtf8String(why)), std::string::npos) << tag;
    }
    std::vector<std::string> DataFolder()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program + "data"))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(OneArchiverTest, NoSecondStartRunsBesideARunNorWhileASignalEndsIt)
{
    Layout(3, 500);
    plat::NamedMutex pause;
    ASSERT_TRUE(pause.Create(kTestPauseMutexName));
    ASSERT_EQ(pause.Wait(0), plat::WAIT_OBJECT_0);
    auto first = StartArchivator("first", With(RunDueAtStart(), {"QUOR_TEST_PAUSE_AT=archs.ini"}));
    ASSERT_TRUE(WaitLogged("Test pause at [archs.ini]", 60000));

    ExpectSecondStartEnds("same-runtime", RunDueAtStart(), true);
    ExpectSecondStartEnds("other-runtime", With(RunDueAtStart(), OtherRuntime()), false);

    first->Signal(SIGTERM);
    ASSERT_TRUE(testutil::Eventually([] { return !plat::FindWindowByTitle(kMainWindowTitle); }, kEndMs));
    ExpectSecondStartEnds("same-runtime-ending", RunDueAtStart(), false);
    ExpectSecondStartEnds("other-runtime-ending", With(RunDueAtStart(), OtherRuntime()), false);

    pause.Release();
    EXPECT_EQ(first->Exit(kEndMs), 0);
    EXPECT_EQ(CountWith("Архиватор папки программы ", "уже запущен (процесс "), 4);
    EXPECT_EQ(Count("archThread - start"), 1);
    EXPECT_EQ(Count(kSucceeded), 1);
    EXPECT_EQ(CompleteArchives().size(), 1u);
    EXPECT_EQ(ClearJobs().size(), 1u);
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
}

TEST_F(OneArchiverTest, OfTwoStartsAtOnceWithSeparateRuntimeFoldersExactlyOneRuns)
{
    Layout(3, 500);
    auto a = StartArchivator("a", RunDueAtStart());
    auto b = StartArchivator("b", With(RunDueAtStart(), OtherRuntime()));
    ASSERT_TRUE(testutil::Eventually([&] { return a->Ended() || b->Ended(); }, kEndMs));
    testutil::Process& loser = a->Ended() ? *a : *b;
    testutil::Process& runner = a->Ended() ? *b : *a;
    int code = -1;
    EXPECT_TRUE(loser.Ended(&code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(WaitLogged("mainThread - archThread has ended", 300000));
    EXPECT_EQ(runner.Stop(SIGTERM), 0);
    EXPECT_EQ(CountWith("Архиватор папки программы ", "уже запущен (процесс "), 1);
    EXPECT_EQ(Count("archThread - start"), 1);
    EXPECT_EQ(Count(kSucceeded), 1);
    EXPECT_EQ(CompleteArchives().size(), 1u);
    EXPECT_EQ(plat::IniFile(program + "archs.ini").ReadSections().size(), 1u);
    EXPECT_EQ(ClearJobs().size(), 1u);
}

// The run lock of the program folder is taken by another run (this test's process), or cannot be
// taken at all: the run is refused before it touches anything.
class RunLockTest : public OneArchiverTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RunLockTest, ARunFindingTheRunLockTakenChangesNothing)
{
    const bool heldElsewhere = GetParam();
    Layout(3, 500);
    const ClientState before = Client();
    const std::string lockPath = program + "data/run.lock";
    plat::FileLock otherRun;
    if (heldElsewhere) {
        fs::create_directories(program + "data");
        ASSERT_EQ(otherRun.TryLock(lockPath), plat::FileLock::Result::Taken);
    } else {
        fs::create_directories(lockPath); // no file can be locked there
    }
    auto refused = StartArchivator("refused", RunDueAtStart());
    ASSERT_TRUE(WaitLogged("mainThread - archThread has ended", 60000));
    EXPECT_EQ(refused->Stop(SIGTERM), 0);
    if (heldElsewhere)
        EXPECT_EQ(CountWith("Архивация папки программы ", "уже выполняется (процесс " + std::to_string(::getpid()) +
                                                            "), эта архивация не выполнена."),
                  1);
    else
        EXPECT_EQ(CountWith("Невозможно установить блокировку архивации [", "], архивация не выполнена."), 1);
    EXPECT_EQ(Count("archThread - start"), 0);
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
    EXPECT_EQ(DataFolder(), std::vector<std::string>{"run.lock"}); // no working copy, no backup
    EXPECT_TRUE(fs::is_empty(archives));
    EXPECT_FALSE(fs::exists(program + "archs.ini"));
    EXPECT_TRUE(ClearJobs().empty());
    EXPECT_EQ(Client().messages, before.messages);
    EXPECT_EQ(Client().files, before.files);
    EXPECT_EQ(Client().logs, before.logs);

    otherRun.Unlock();
    fs::remove(lockPath);
    auto again = StartArchivator("again", RunDueAtStart());
    ASSERT_TRUE(testutil::Eventually([&] { return Count("mainThread - archThread has ended") == 2; }, 300000));
    EXPECT_EQ(again->Stop(SIGTERM), 0);
    EXPECT_EQ(Count(kSucceeded), 1);
    EXPECT_EQ(CompleteArchives().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Lock, RunLockTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "HeldByAnotherRun" : "Unusable");
});

TEST_F(OneArchiverTest, AStartThatCannotTakeTheInstanceLockEndsWithOneAndRunsNothing)
{
    fs::create_directories(program + "archivator.lock"); // no file can be locked there
    auto start = StartArchivator("unlocked", RunDueAtStart());
    EXPECT_EQ(start->Exit(kEndMs), 1);
    EXPECT_NE(start->Stderr().find(CyrillicToUtf8String("этот запуск завершается.")), std::string::npos);
    EXPECT_EQ(CountWith("Невозможно установить блокировку ", "archivator.lock"), 1);
    EXPECT_EQ(Count("mainThread - Start"), 0);
    EXPECT_FALSE(fs::exists(program + "data"));
}

TEST_F(OneArchiverTest, AnUnexpectedExceptionEndsTheProgramWithOne)
{
    // A registry that cannot be written: the settings cannot be saved when the window is made.
    testutil::WriteFile(root.path() + "registry-file", "");
    auto start = StartArchivator("exception", {"QUOR_REGISTRY_ROOT=" + root.path() + "registry-file/HKEY_CURRENT_USER"});
    ASSERT_TRUE(testutil::Eventually(
        [this] { return CountWith("ERROR : программа завершена исключением: ", "") == 1; }, kEndMs));
    start->Signal(SIGTERM); // closes the message box that shows the exception
    EXPECT_EQ(start->Exit(kEndMs), 1);
}

} // namespace
} // namespace e2e
