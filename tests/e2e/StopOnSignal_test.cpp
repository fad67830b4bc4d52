// SIGTERM in the middle of a run of the installed program: before the run lists its archive it
// stops at its next safe point and leaves nothing behind; once the archive is listed it finishes
// publishing. Either way the program ends promptly, nothing is lost and the next run succeeds.
// A stop (SIGTERM, SIGHUP) ends the program as promptly while its window is still being made, and
// a run between two of its messages; texts that reach the window while it is being made are
// answered once it is made.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>

#include "ClientProtocol.h"
#include "CopyData.h"
#include "CopyDataRecorder.h"
#include "CreateNewArch.h"
#include "E2EFixture.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "RunStop.h"
#include "Tsqlite.h"
#include "Unit_main.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr int kEndMs = 30000; // a correct program ends within seconds; this is only a bound
const char* const kStopped = "Архивация остановлена по запросу на завершение программы.";
const char* const kSucceeded = "Архивация завершена успешно!";

enum class SignalAt { MutexWait, ClientWait, DataFile, ArchsIni };

class StopTest : public E2ETest {
protected:
    bool LoggedPart(const std::string& part)
    {
        const auto log = Log();
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> ArchiveFolder()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(archives))
            names.push_back(e.path().filename().string());
        return names;
    }
    // The run reaches the point and waits there: the client's mutex held, the client synchronising
    // for ever, or the test's pause held. Returns the line that shows the run is there.
    std::string HoldAt(SignalAt at, plat::NamedMutex& held, std::vector<std::string>& env)
    {
        switch (at) {
        case SignalAt::MutexWait:
            EXPECT_TRUE(held.Create(kGlobalMutexName));
            EXPECT_EQ(held.Wait(0), plat::WAIT_OBJECT_0);
            return "Mutex exist. Wait.";
        case SignalAt::ClientWait:
            Set("SynchIsRunning", "1");
            return "Ожидание завершения синхронизации Quor";
        case SignalAt::DataFile:
        case SignalAt::ArchsIni: {
            const std::string point = at == SignalAt::DataFile ? "data file" : "archs.ini";
            env.push_back("QUOR_TEST_PAUSE_AT=" + point);
            EXPECT_TRUE(held.Create(kTestPauseMutexName));
            EXPECT_EQ(held.Wait(0), plat::WAIT_OBJECT_0);
            return "Test pause at [" + point + "]";
        }
        }
        return {};
    }
};

class SignalTest : public StopTest, public ::testing::WithParamInterface<SignalAt> {
protected:
    static constexpr int kMessages = 6;
    static constexpr size_t kBytes = 3000;
};

TEST_P(SignalTest, TheProgramEndsPromptlyNothingIsLostAndTheNextRunSucceeds)
{
    const SignalAt at = GetParam();
    const bool listedFirst = at == SignalAt::ArchsIni;
    Layout(kMessages, kBytes);
    fs::create_directories(client + "clearjob");
    const ClientState before = Client();
    std::vector<std::string> env = RunDueAtStart();
    plat::NamedMutex held;
    const std::string reached = HoldAt(at, held, env);
    auto archivator = StartArchivator("stopped", env);
    ASSERT_TRUE(WaitLogged(reached, 60000)) << reached;

    archivator->Signal(SIGTERM);
    // The window goes when the message loop has taken the signal; a paused run goes on only then.
    ASSERT_TRUE(testutil::Eventually([] { return !plat::FindWindowByTitle(kMainWindowTitle); }, kEndMs));
    if (at == SignalAt::DataFile || at == SignalAt::ArchsIni)
        held.Release();
    EXPECT_EQ(archivator->Exit(kEndMs), 0); // the client's mutex is still held, the client still synchronising
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
    EXPECT_FALSE(LoggedPart("отведённое время")); // no wait ran out

    plat::IniFile ini(program + "archs.ini");
    if (listedFirst) {
        EXPECT_TRUE(Logged(kSucceeded));
        EXPECT_FALSE(Logged(kStopped));
        EXPECT_EQ(CompleteArchives().size(), 1u);
        ASSERT_EQ(ClearJobs().size(), 1u);
        EXPECT_EQ(ClearJobs().begin()->second.size(), size_t(kMessages));
    } else {
        EXPECT_TRUE(Logged(kStopped));
        EXPECT_FALSE(Logged(kSucceeded));
        EXPECT_TRUE(ini.ReadSections().empty());
        EXPECT_TRUE(ArchiveFolder().empty()); // the stopped run's volume is gone
        EXPECT_TRUE(ClearJobs().empty());
        EXPECT_EQ(Client().logs, before.logs);
    }
    EXPECT_EQ(Client().messages, before.messages);
    EXPECT_EQ(ByName(Client().files), ByName(before.files));
    ExpectNothingLost(before, kBytes);

    held.Close();
    Set("SynchIsRunning", "0");
    const int runsBefore = Count("mainThread - archThread has ended");
    auto again = StartArchivator("again", RunDueAtStart());
    ASSERT_TRUE(testutil::Eventually([&] { return Count("mainThread - archThread has ended") > runsBefore; }, 300000));
    EXPECT_EQ(again->Stop(SIGTERM), 0);
    EXPECT_EQ(Count(kSucceeded), listedFirst ? 2 : 1);
    EXPECT_EQ(CompleteArchives().size(), listedFirst ? 2u : 1u);
    ExpectNothingLost(before, kBytes);
    EXPECT_EQ(WorkingCopyMessages().size(), 1u); // only the draft stays to be archived
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(Points, SignalTest,
                         ::testing::Values(SignalAt::MutexWait, SignalAt::ClientWait, SignalAt::DataFile,
                                           SignalAt::ArchsIni),
                         [](const ::testing::TestParamInfo<SignalAt>& info) {
                             switch (info.param) {
                             case SignalAt::MutexWait: return std::string("WhileWaitingForTheMutex");
                             case SignalAt::ClientWait: return std::string("WhileWaitingForTheClient");
                             case SignalAt::DataFile: return std::string("InTheMiddleOfTheDataFile");
                             default: return std::string("AfterArchsIniIsWritten");
                             }
                         });

std::string SignalName(int signal)
{
    return signal == SIGTERM ? "Term" : signal == SIGHUP ? "Hup" : std::to_string(signal);
}

// The run is paused after its first message, the signal comes, the pause ends: the run takes no
// further message, not the rest of the folder's.
class StopBetweenMessagesTest : public StopTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopBetweenMessagesTest, TheRunStopsAtTheNextMessage)
{
    constexpr int kMany = 300;
    Layout(kMany, 100);
    const ClientState before = Client();
    std::vector<std::string> env = RunDueAtStart();
    plat::NamedMutex held;
    const std::string reached = HoldAt(SignalAt::DataFile, held, env);
    auto archivator = StartArchivator("many", env);
    ASSERT_TRUE(WaitLogged(reached, 60000));

    archivator->Signal(GetParam());
    ASSERT_TRUE(testutil::Eventually([] { return !plat::FindWindowByTitle(kMainWindowTitle); }, kEndMs));
    held.Release();
    EXPECT_EQ(archivator->Exit(kEndMs), 0);
    const auto log = Log();
    const auto taken = std::count_if(log.begin(), log.end(), [](const std::string& l) {
        return l.rfind("Подготовка к архивации:", 0) == 0;
    });
    EXPECT_EQ(taken, 1); // the one before the pause
    EXPECT_TRUE(Logged(kStopped));
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
    EXPECT_TRUE(ArchiveFolder().empty());
    EXPECT_TRUE(ClearJobs().empty());
    EXPECT_EQ(Client().messages, before.messages);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopBetweenMessagesTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return SignalName(info.param); });

// The signals a process ignores or catches, as the system shows them (bit n-1 for signal n).
uint64_t SignalMask(pid_t pid, const std::string& field)
{
    const std::string status = testutil::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + field + ":");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 2), nullptr, 16);
}

bool Has(uint64_t mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

// Sends a text to the archiver's window as the client does, and waits for the answer.
plat::SendStatus SendToArchivator(const std::string& text)
{
    plat::COPYDATASTRUCT data;
    data.cbData = uint32_t(text.size());
    data.lpData = text.data();
    return plat::SendCopyData(kMainWindowTitle, data, nullptr, 60000);
}

// Started with SIGHUP ignored (nohup), the program keeps ignoring it: it outlives its terminal.
TEST_F(StopTest, ASighupIgnoredAtStartStaysIgnored)
{
    std::unique_ptr<testutil::Process> archivator;
    {
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
        archivator = StartArchivator("nohup");
        ::sigaction(SIGHUP, &before, nullptr);
    }
    // The signals are taken over before the window opens.
    ASSERT_TRUE(testutil::Eventually([] { return plat::FindWindowByTitle(kMainWindowTitle); }, 60000));
    EXPECT_TRUE(Has(SignalMask(archivator->Pid(), "SigCgt"), SIGTERM));
    EXPECT_FALSE(Has(SignalMask(archivator->Pid(), "SigCgt"), SIGHUP));
    EXPECT_TRUE(Has(SignalMask(archivator->Pid(), "SigIgn"), SIGHUP));

    archivator->Signal(SIGHUP);
    EXPECT_EQ(SendToArchivator("awake"), plat::SendStatus::Ok);
    EXPECT_EQ(archivator->Stop(SIGTERM), 0);
}

// The client holds its working database locked (this test is another process to the archiver):
// the archiver's window waits for it while it is being made, before the message loop runs.
class BlockedStartTest : public E2ETest {
protected:
    void LockClientDatabase()
    {
        ASSERT_TRUE(db->Db().Exec("begin exclusive"));
        locked_ = true;
    }
    void UnlockClientDatabase()
    {
        if (locked_)
            db->Db().Exec("commit");
        locked_ = false;
    }
    void TearDown() override
    {
        UnlockClientDatabase();
        E2ETest::TearDown();
    }
    static constexpr const char* kWaiting = "SQLITE : BUSY NOW";

private:
    bool locked_ = false;
};

class StopDuringStartTest : public BlockedStartTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopDuringStartTest, TheProgramEndsAtOnceAndTheNextStartRuns)
{
    Layout(3, 500);
    LockClientDatabase();
    auto archivator = StartArchivator("blocked", RunDueAtStart());
    ASSERT_TRUE(WaitLogged(kWaiting, 60000));

    archivator->Signal(GetParam());
    ASSERT_EQ(archivator->Exit(kEndMs), 0); // the database is still locked
    EXPECT_FALSE(plat::FindWindowByTitle(kMainWindowTitle));
    EXPECT_EQ(Count("archThread - start"), 0);
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");

    UnlockClientDatabase();
    auto again = StartArchivator("again", RunDueAtStart());
    ASSERT_TRUE(WaitLogged("mainThread - archThread has ended", 300000));
    EXPECT_EQ(again->Stop(SIGTERM), 0);
    EXPECT_EQ(Count(kSucceeded), 1);
    EXPECT_EQ(CompleteArchives().size(), 1u);
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringStartTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return SignalName(info.param); });

TEST_F(BlockedStartTest, ATextSentWhileTheWindowIsMadeIsAnsweredOnceItIsMade)
{
    testutil::CopyDataRecorder client(kClientWindowTitle);
    ASSERT_TRUE(client.IsOpen());
    LockClientDatabase();
    auto archivator = StartArchivator("texts");
    ASSERT_TRUE(WaitLogged(kWaiting, 60000));
    ASSERT_TRUE(plat::FindWindowByTitle(kMainWindowTitle)); // the client finds it already

    std::atomic<pid_t> senderId{0};
    auto state = std::async(std::launch::async, [&senderId] {
        senderId = testutil::ThreadId();
        return SendToArchivator("state");
    });
    // Sent: the sender waits for the answer.
    ASSERT_TRUE(testutil::Eventually([&] { return senderId != 0 && testutil::ThreadSleeps(senderId); }));
    UnlockClientDatabase();
    EXPECT_EQ(state.get(), plat::SendStatus::Ok);
    EXPECT_EQ(client.Texts(), std::vector<std::string>{"state:activ"}); // answered before the send returned
    EXPECT_EQ(archivator->Stop(SIGTERM), 0);
}

} // namespace
} // namespace e2e
