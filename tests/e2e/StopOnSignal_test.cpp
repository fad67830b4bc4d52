// SIGTERM in the middle of a run of the installed program: before the run lists its archive it
// stops at its next safe point and leaves nothing behind; once the archive is listed it finishes
// publishing. Either way the program ends promptly, nothing is lost and the next run succeeds.
#include <algorithm>
#include <csignal>
#include <filesystem>

#include "CopyData.h"
#include "CreateNewArch.h"
#include "E2EFixture.h"
#include "IniFile.h"
#include "NamedMutex.h"
#include "RunStop.h"
#include "Unit_main.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr int kEndMs = 30000; // a correct program ends within seconds; this is only a bound
const char* const kStopped = "Архивация остановлена по запросу на завершение программы.";
const char* const kSucceeded = "Архивация завершена успешно!";

enum class SignalAt { MutexWait, ClientWait, DataFile, ArchsIni };

class SignalTest : public E2ETest, public ::testing::WithParamInterface<SignalAt> {
protected:
    static constexpr int kMessages = 6;
    static constexpr size_t kBytes = 3000;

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

} // namespace
} // namespace e2e
