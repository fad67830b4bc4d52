// The built program started as a user starts it: installed in a temporary client directory, without
// a display, with its registry and runtime folders isolated, beside the stand-in client.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "ClientFixture.h"
#include "ClientSettings.h"
#include "CopyData.h"
#include "CopyDataRecorder.h"
#include "IniFile.h"
#include "MainThread.h"
#include "TestClock.h"
#include "TestDirs.h"
#include "TestProcess.h"
#include "Tsqlite.h"

namespace fs = std::filesystem;

namespace {

using testutil::Eventually;
using testutil::Process;

// Every process whose program file is path.
std::vector<pid_t> ProgramsAt(const std::string& path)
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec);
        if (!ec && exe == fs::path(path))
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

// Ends every process whose program file is path (the client the archiver started itself).
void KillProgramsAt(const std::string& path)
{
    for (pid_t pid : ProgramsAt(path))
        ::kill(pid, SIGTERM);
}

// The arguments of a process and where its standard streams go.
std::string ProcessArgs(pid_t pid)
{
    std::string args = testutil::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    return args;
}

std::string StreamTarget(pid_t pid, int fd)
{
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec).string();
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Texts sent to this test's windows are taken on the listening threads: no window here.
        plat::UnmarkMainThread();
        client = root.path() + "client/";
        program = client + "Archivator/";
        archives = root.path() + "archives/";
        fs::create_directories(archives);
        ASSERT_TRUE(ClientFixture::InstallProgramFolder(program, testutil::BinDir()));
        fs::copy_file(testutil::BinDir() + "archivator", program + "archivator");
        fs::copy_file(testutil::BinDir() + "Quor5.exe", client + "Quor5.exe");
        db = std::make_unique<ClientFixture>(client, &binModule);
        Set("AutoArchPath", archives);
    }
    void TearDown() override
    {
        archivator.reset();
        standin.reset();
        KillProgramsAt(client + "Quor5.exe");
    }

    void Set(const std::string& name, const std::string& value) { testutil::SetClientSetting(name, value); }
    std::string Get(const std::string& name) { return testutil::ClientSetting(name); }

    std::unique_ptr<Process> Start(const std::string& tag = "first", const std::vector<std::string>& env = {})
    {
        const std::string out = root.path() + tag + "/";
        fs::create_directories(out);
        return std::make_unique<Process>(program + "archivator", std::vector<std::string>{}, out,
                                         testutil::Stdin::Closed, env);
    }
    void StartStandin(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--client-dir", client, "--record", root.path() + "standin.txt"});
        fs::create_directories(root.path() + "standin");
        standin = std::make_unique<Process>(client + "Quor5.exe", args, root.path() + "standin/");
        ASSERT_TRUE(Eventually([] { return plat::FindWindowByTitle("Quor 5"); }));
    }
    std::vector<std::string> StandinTexts() { return testutil::ReadLines(root.path() + "standin.txt"); }

    std::vector<std::string> Log() { return testutil::ProgramLogLines(program); }
    bool Logged(const std::string& line) { return testutil::HasLine(Log(), line); }
    int Count(const std::string& line) { return testutil::CountLine(Log(), line); }
    bool InOrder(const std::vector<std::string>& expected) { return testutil::InOrder(Log(), expected); }
    void AddMessages(int n)
    {
        for (int i = 0; i < n; ++i) {
            FixtureMessage m;
            m.referens = "REF-" + std::to_string(i);
            m.attachments = {{"письмо.txt", "текст " + std::to_string(i)}};
            db->AddMessage(m);
        }
    }
    int MessagesInClient()
    {
        sqlite3_stmt* st = nullptr;
        db->Db().First(&st, "select count(*) from msgs_tbl");
        const int n = db->Db().Next(&st) == SQLITE_ROW ? db->Db().sqlite3_column_int(st, 0) : -1;
        db->Db().Free(&st);
        return n;
    }
    std::vector<std::string> Archives()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(archives))
            names.push_back(e.path().filename().string());
        return names;
    }

    testutil::IsolatedEnvironment env;
    testutil::TempDir root{"quor-program"};
    testutil::ScopedProgramPath testLog{root.path() + "test/tests"}; // where what this process logs goes
    plat::ModuleInstance binModule{testutil::BinDir() + "archivator"};
    std::string client, program, archives;
    std::unique_ptr<ClientFixture> db;
    std::unique_ptr<Process> archivator, standin;
};

TEST_F(ProgramTest, StartsAnswersStateKeepsOneInstanceAndEndsOnTerm)
{
    // A session without a runtime folder of its own: Qt gets a private one, and does not warn.
    testutil::ScopedEnv noXdg("XDG_RUNTIME_DIR", nullptr);
    archivator = Start();
    ASSERT_TRUE(Eventually([] { return plat::FindWindowByTitle("Quor 5 Archivator"); }));
    ASSERT_TRUE(Eventually([this] { return Logged("mainThread - Start"); }));
    EXPECT_EQ(archivator->Stderr().find("XDG_RUNTIME_DIR"), std::string::npos) << archivator->Stderr();
    EXPECT_TRUE(fs::is_directory(env.runtimeDir() + "/xdg"));

    testutil::CopyDataRecorder clientWindow("Quor 5");
    const char state[] = "state";
    plat::COPYDATASTRUCT data;
    data.cbData = sizeof state - 1;
    data.lpData = state;
    ASSERT_EQ(plat::SendCopyData("Quor 5 Archivator", data), plat::SendStatus::Ok);
    EXPECT_EQ(clientWindow.Texts(), std::vector<std::string>{"state:activ"});
    EXPECT_TRUE(Logged("SendMessage(state:activ)"));

    auto second = Start("second");
    EXPECT_EQ(second->Exit(), 0);
    EXPECT_EQ(Count("mainThread - Start"), 1); // the second one started no scheduler
    EXPECT_TRUE(plat::FindWindowByTitle("Quor 5 Archivator"));

    EXPECT_EQ(archivator->Stop(SIGTERM), 0);
    EXPECT_FALSE(plat::FindWindowByTitle("Quor 5 Archivator"));
}

TEST_F(ProgramTest, AScheduledRunHappensOnceWithTheClient)
{
    AddMessages(3);
    Set("ArchIsRunning", "1"); // left by a program that ended during a run
    StartStandin({});
    archivator = Start("first", testutil::DailyRunDueAtStart());
    ASSERT_TRUE(Eventually([this] { return Logged("mainThread - archThread has ended"); }, 60000));
    EXPECT_TRUE(Eventually([this] { return MessagesInClient() == 0; })); // the client applied the clear-job file

    const auto texts = StandinTexts();
    for (const char* t : {"state:activ", "arch:start", "arch:end"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << t;
    EXPECT_EQ(Archives().size(), 1u);
    plat::IniFile ini(program + "archs.ini");
    EXPECT_EQ(ini.ReadSections().size(), 1u);
    EXPECT_EQ(Get("ArchIsRunning"), "<absent>");
    // A thread's first line may come before or after its starter's "wait" line.
    EXPECT_TRUE(testutil::Eventually([this] {
        return InOrder({"mainThread - Start", "mainThread - create paramThread", "paramThread - started",
                        "paramThread - TIME TO ARCH > exit thread", "mainThread - paraThread has ended",
                        "mainThread - create archThread", "archThread - start", "archThread - ENDED",
                        "mainThread - archThread has ended", "mainThread - Start", "mainThread - create paramThread"});
    }));
    EXPECT_TRUE(Logged("mainThread - wait for paramThread ended"));
    EXPECT_TRUE(Logged("mainThread - wait for archThread ended"));
    // The same moment never starts a second run, though the clock stands at it: the next cycle
    // thread has taken the settings (its first lines), so it goes on to look whether a run is due,
    // and the program's end waits for that look.
    ASSERT_TRUE(Eventually([this] { return Count("paramThread RefreshSettings()") == 2; }));
    EXPECT_EQ(archivator->Stop(SIGTERM), 0);
    EXPECT_EQ(Count("paramThread - TIME TO ARCH > exit thread"), 1);
    EXPECT_EQ(Count("archThread - start"), 1);
}

TEST_F(ProgramTest, SyncStartsTheClientAndWaitsForItsSynchronisation)
{
    AddMessages(1);
    Set("Sync", "1");
    archivator = Start("first", testutil::DailyRunDueAtStart());
    ASSERT_TRUE(Eventually([this] { return Logged("mainThread - archThread has ended"); }, 60000));
    EXPECT_TRUE(InOrder({"Quor process not found", "Quor process found", "SendMessage(arch:sync)",
                         "Ожидание завершения синхронизации Quor", "Синхронизация завершена", "archThread - start",
                         "SendMessage(arch:start)", "SendMessage(arch:end)", "archThread - ENDED"}));
    EXPECT_EQ(Get("Status"), "1"); // set by the client the program started
    // The client was started with "--remote", detached from the archiver's output.
    const std::vector<pid_t> started = ProgramsAt(client + "Quor5.exe");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(ProcessArgs(started[0]).find(" --remote"), std::string::npos) << ProcessArgs(started[0]);
    for (int fd : {0, 1, 2})
        EXPECT_EQ(StreamTarget(started[0], fd), "/dev/null") << fd;
    EXPECT_EQ(archivator->Stderr().find("started with --remote"), std::string::npos);
    EXPECT_EQ(Archives().size(), 1u);
}

} // namespace
