// The stand-in messaging client Quor5.exe, run as a process in a temporary client directory with
// its own registry and runtime folders.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "ClientFixture.h"
#include "ClientSettings.h"
#include "NamedMutex.h"
#include "Paths.h"
#include "StandinHarness.h"
#include "TestDirs.h"
#include "Tsqlite.h"
#include "Tvectortree.h"

namespace {

using standin::ArchiverWindow;
using standin::Clock;
using standin::Eventually;
using standin::MsSince;
using standin::Process;
using standin::RegistryValue;

const std::string kProgram = testutil::BinDir() + "Quor5.exe";
// Longer than the client waits before it sends an answer it posts.
constexpr int kLongerThanAPostedAnswerMs = 300;

// A program-text path as the system names it.
std::string Native(const std::string& path)
{
    return plat::ToSystemPath(path);
}

bool Has(const std::string& path)
{
    // Every existence check goes through the system spelling of the path, as the client itself
    // names it.
    return testutil::Exists(Native(path));
}

int Count(Tsqlite& db, const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    db.First(&stmt, sql.c_str(), {});
    // A failed prepare leaves stmt null and a query with no row gives no value; both give -1, so a
    // broken query never passes for a count of 0.
    const int n = stmt && db.Next(&stmt) == SQLITE_ROW ? db.sqlite3_column_int(stmt, 0) : -1;
    db.Free(&stmt);
    return n;
}

// The rows of one message in every table that holds them.
int MessageRows(Tsqlite& db, int id)
{
    const std::string n = std::to_string(id);
    int rows = Count(db, "select count(*) from msgs_tbl where id = " + n);
    // msgs_tbl holds the message under its id and the five other tables point back to it by
    // parentid; with one row in each, a full message counts 6 and a cleared one 0.
    for (const char* table : {"msgs_blob_tbl", "rcp_tbl", "conf_tbl", "sign_tbl", "files_tbl"})
        rows += Count(db, std::string("select count(*) from ") + table + " where parentid = " + n);
    return rows;
}

// One message in a clear-job list, in the order JobFile writes its fields.
struct JobEntry {
    int id, folderId, dateCreate;
    std::string referens, folderName;
};

// A clear-job file's content with CR LF line ends, which the client reads as it reads LF.
std::string JobFile(const std::vector<JobEntry>& entries)
{
    // The list opens with an empty line and then has five lines per entry: id, folder id, creation
    // date, referens and folder name.
    std::string text = "\r\n";
    for (const JobEntry& e : entries)
        text += std::to_string(e.id) + "\r\n" + std::to_string(e.folderId) + "\r\n" + std::to_string(e.dateCreate) +
                "\r\n" + e.referens + "\r\n" + e.folderName + "\r\n";
    return text;
}

// Each test gets its own temporary folder, an isolated registry and runtime folders, and a program
// path under prog/, so client runs cannot see one another's state.
class StandinTest : public ::testing::Test {
protected:
    // prog/ must exist before the fixture writes its log there.
    void SetUp() override { testutil::MakeDirs(dir_ / "prog"); }

    // The client directory with its working database.
    ClientFixture& Fixture()
    {
        // Built on first use, so a test that repoints client_ first gets a fixture in the new
        // directory; resetting fixture_ starts over.
        if (!fixture_)
            fixture_ = std::make_unique<ClientFixture>(client_, &binModule_);
        return *fixture_;
    }

    std::unique_ptr<Process> Launch(std::vector<std::string> args, standin::Stdin in = standin::Stdin::Pipe)
    {
        // Every run points the client at this test's client directory and record file, in front of
        // the case's own options.
        args.insert(args.begin(), {"--client-dir", client_, "--record", dir_ / "record.txt"});
        return std::make_unique<Process>(kProgram, args, dir_.path(), in);
    }

    // Lets the client run a synchronisation to its end. The end is due after any answer the client
    // had posted before it was asked, when the synchronisation (its --sync-ms) lasts longer than
    // a posted answer waits: what the archiver has got by then is all the client sent meanwhile.
    void RunASynchronisation(ArchiverWindow& archiver)
    {
        // Written first so that the wait below cannot pass on a 0 left by an earlier
        // synchronisation; only the client's own write can end it.
        testutil::SetClientSetting("SynchIsRunning", "before");
        ASSERT_EQ(archiver.SendToClient("arch:sync"), plat::SendStatus::Ok);
        ASSERT_TRUE(Eventually([] { return RegistryValue("SynchIsRunning") == "0"; }));
    }

    // Starts the client and waits for its window.
    std::unique_ptr<Process> Run(std::vector<std::string> args = {})
    {
        auto process = Launch(std::move(args));
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a missing window is reported and the process is still handed back.
        EXPECT_TRUE(Eventually([] { return plat::FindWindowByTitle("Quor 5"); })) << process->Stderr();
        return process;
    }

    std::vector<std::string> Record() const { return testutil::ReadLines(dir_ / "record.txt"); }

    // Declared before the other members, so the isolation is in place before they are made and is
    // undone after they are gone.
    testutil::IsolatedEnvironment env_;
    testutil::TempDir dir_{"quor-standin"};
    testutil::ScopedProgramPath program_{dir_ / "prog/tools_tests"}; // the fixture's log stays here
    // Ends in a slash, because paths below are formed by appending names such as "data/arch/"
    // directly.
    std::string client_ = dir_ / "client/";
    plat::ModuleInstance binModule_{testutil::BinDir() + "tools_tests"};
    std::unique_ptr<ClientFixture> fixture_;
};

// ---- start and end --------------------------------------------------------------------------

TEST_F(StandinTest, RunsUnderItsTitleWithStatusSetUntilItEnds)
{
    enum class End { Term, Int, Quit };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        standin::Stdin in;
        End end;
        int statusAfterMs; // -1: Status is never set
    };
    const Case cases[] = {
        {"plain, SIGTERM", {}, standin::Stdin::Pipe, End::Term, 0},
        {"remote, stdin closed, SIGINT", {"--remote"}, standin::Stdin::Closed, End::Int, 0},
        {"status delayed, quit", {"--status-delay-ms", "600"}, standin::Stdin::Pipe, End::Quit, 600},
        {"no status", {"--no-status"}, standin::Stdin::Pipe, End::Term, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case, so Status from an earlier case cannot satisfy this
        // case's waits.
        testutil::IsolatedEnvironment env;
        const Clock::time_point start = Clock::now();
        auto client = Launch(c.args, c.in);
        ASSERT_TRUE(Eventually([] { return plat::FindWindowByTitle("Quor 5"); })) << client->Stderr();
        if (c.statusAfterMs >= 0) {
            ASSERT_TRUE(Eventually([] { return RegistryValue("Status") == "1"; }));
            // Status must not appear before the delay the case asked for: 600 ms with
            // --status-delay-ms 600, otherwise 0.
            EXPECT_GE(MsSince(start), c.statusAfterMs);
        } else {
            // A text served proves the loop has turned past the point where Status is set.
            ArchiverWindow archiver;
            ASSERT_EQ(archiver.SendToClient("ping"), plat::SendStatus::Ok);
            EXPECT_EQ(RegistryValue("Status"), "<absent>");
        }
        // Only the --remote case announces it, and it does so exactly once.
        EXPECT_EQ(client->StderrCount("started with --remote"), c.args == std::vector<std::string>{"--remote"} ? 1 : 0);
        if (c.end == End::Quit)
            client->Command("quit");
        // A quit command lets the process end by itself, and the other cases send their signal;
        // every case must exit with 0 and leave Status at 0.
        EXPECT_EQ(c.end == End::Quit ? client->Exit() : client->Stop(c.end == End::Term ? SIGTERM : SIGINT), 0);
        EXPECT_FALSE(plat::FindWindowByTitle("Quor 5"));
        EXPECT_EQ(RegistryValue("Status"), "0");
    }
}

TEST_F(StandinTest, StartFailuresEndWithTheirExitCode)
{
    struct Case {
        const char* name;
        std::function<void(const testutil::IsolatedEnvironment&)> arrange;
        std::vector<std::string> args;
        int exitCode;
        const char* stderrText;
    };
    // Declared outside the loop so that the title case's window stays open while the client
    // starts; it is closed after every case.
    plat::CopyDataWindow taken;
    const auto nothing = [](const testutil::IsolatedEnvironment&) {};
    const Case cases[] = {
        {"title taken",
         [&](const auto&) { taken.Open("Quor 5", [](const plat::COPYDATASTRUCT&) -> intptr_t { return 0; }); }, {},
         3, "cannot open the window \"Quor 5\""},
        {"unknown option", nothing, {"--bogus"}, 64, "usage:"},
        {"bad number", nothing, {"--sync-ms", "2s"}, 64, "usage:"},
        {"bad answer mode", nothing, {"--answer", "maybe"}, 64, "usage:"},
        {"record folder missing", nothing, {"--record", dir_ / "missing/record.txt"}, 2, "cannot open the record"},
        {"registry root is a file", [](const auto& env) { testutil::WriteFile(env.registryRoot(), "x"); }, {}, 2,
         "cannot open the registry key"},
        {"mutex file is a folder",
         [](const auto&) { testutil::MakeDirs(plat::RuntimeFilePath("mutex-", "Global\\QUOR_MAIN")); }, {}, 2,
         "cannot create the shared mutex"},
        {"runtime folder is a file", [](const auto& env) { testutil::WriteFile(env.runtimeDir(), "x"); }, {}, 2,
         "cannot create the shared mutex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::IsolatedEnvironment env;
        // Runs after a fresh environment is made, so each case breaks only its own registry root
        // or runtime folder.
        c.arrange(env);
        auto client = Launch(c.args);
        EXPECT_EQ(client->Exit(), c.exitCode);
        EXPECT_EQ(client->StderrCount(c.stderrText), 1) << client->Stderr();
        // A client that fails to start must not leave a Status value behind.
        EXPECT_EQ(RegistryValue("Status"), "<absent>");
        taken.Close();
    }
}

// ---- texts, stdin and the registry ------------------------------------------------------------

TEST_F(StandinTest, RecordsEveryTextAndServesItsStdin)
{
    // The earlier line must survive: the client appends to the record rather than replacing it.
    testutil::WriteFile(dir_ / "record.txt", "earlier\n");
    ArchiverWindow archiver;
    auto client = Run();
    for (const std::string text : {"arch:start", "Папка\\файл\r\nстрока", "state", "state:query", "state:activ", ""})
        ASSERT_EQ(archiver.SendToClient(text), plat::SendStatus::Ok);

    client->Command("send Quor 5 Archivator\tстрока\\nzwei\\\\");
    client->Command("send Nobody\tx");
    client->Command("status 0");
    client->Command("sync 1");
    // The test relies on stdin commands being taken in order: once this last one is reported, the
    // earlier sends and settings are done.
    client->Command("hold-mutex soon");
    ASSERT_TRUE(Eventually([&] { return client->StderrCount("unknown command: hold-mutex soon") == 1; }));
    EXPECT_EQ(client->StderrCount("send to \"Quor 5 Archivator\": ok, result 0"), 1);
    EXPECT_EQ(client->StderrCount("send to \"Nobody\": no window"), 1);
    EXPECT_EQ(RegistryValue("Status"), "0");
    EXPECT_EQ(RegistryValue("SynchIsRunning"), "1");
    client->Command("sync 0");
    client->Command("quit");
    EXPECT_EQ(client->Exit(), 0);
    EXPECT_EQ(RegistryValue("SynchIsRunning"), "0");

    // The record escapes backslash, CR and LF so that each text stays on one line; the empty text
    // leaves an empty line.
    EXPECT_EQ(Record(), (std::vector<std::string>{"earlier", "arch:start", "Папка\\\\файл\\r\\nстрока", "state",
                                                   "state:query", "state:activ", ""}));
    // The texts with "state" went unanswered: the archiver got only what stdin asked for.
    const auto got = archiver.Texts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "строка\nzwei\\");
}

TEST_F(StandinTest, SyncSetsSynchIsRunningForItsTime)
{
    // Long enough that a look every 10 ms cannot miss it, however loaded the machine is.
    constexpr int kSyncMs = 3000;
    ArchiverWindow archiver;
    auto client = Run({"--sync-ms", std::to_string(kSyncMs)});
    ASSERT_EQ(archiver.SendToClient("arch:sync"), plat::SendStatus::Ok);
    // Timed from when SendToClient returned, so the time the send itself took does not count
    // toward the sync.
    const Clock::time_point sent = archiver.SendReturned();
    ASSERT_TRUE(Eventually([] { return RegistryValue("SynchIsRunning") == "1"; }));
    ASSERT_TRUE(Eventually([] { return RegistryValue("SynchIsRunning") == "0"; }));
    EXPECT_GE(MsSince(sent), kSyncMs);
    EXPECT_EQ(Record(), std::vector<std::string>{"arch:sync"});
}

TEST_F(StandinTest, WriteFailuresAtRunTimeAreReported)
{
    // /dev/full can be opened but fails every write, so the start succeeds and the failure shows
    // only when a text is recorded.
    auto client = Launch({"--record", "/dev/full"});
    ASSERT_TRUE(Eventually([] { return RegistryValue("Status") == "1"; })) << client->Stderr();
    ArchiverWindow archiver;
    EXPECT_EQ(archiver.SendToClient("x"), plat::SendStatus::Ok);
    EXPECT_EQ(client->StderrCount("cannot write the record"), 1);

    // Replacing the key folder with a plain file makes the next registry write fail while the
    // client runs.
    const std::string key = standin::RegistryKeyFolder(env_.registryRoot());
    std::filesystem::remove_all(key);
    testutil::WriteFile(key, "not a key");
    client->Command("status 1");
    EXPECT_TRUE(Eventually([&] { return client->StderrCount("cannot set Status to 1") == 1; }));
    EXPECT_EQ(client->Stop(SIGTERM), 0);
}

// ---- archives -------------------------------------------------------------------------------

TEST_F(StandinTest, ArchRequestsChangeArchTableAndAnswerAsTheModeSays)
{
    // The fields are swapped between the two requests: a load gives the file as archname and the
    // name as treename, and the table check below expects them stored the other way round.
    const std::string load = "arch:load\narchname:/data/arch/new.qdb\ntreename:Новый архив\n";
    const std::string remove = "arch:delete\narchname:Старый архив\ntreename:/data/arch/old.qdb\n";
    enum Change { Unchanged, Loaded, Deleted };
    enum class When { AfterSend, InSend, Late, Never };
    struct Case {
        const char* mode;
        std::string text;
        const char* answer; // "" with When::Never
        When when;
        Change change;
        bool fileDeleted;    // data/arch/old.qdb
        bool reported;       // a failure line on stderr
        // Only the last case turns this off, to see a load fail when there is no working database.
        bool database = true;
    };
    const Case cases[] = {
        {"ok", load, "arch:load:ok", When::AfterSend, Loaded, false, false},
        {"ok", remove, "arch:delete:ok", When::AfterSend, Deleted, true, false},
        {"inside", load, "arch:load:ok", When::InSend, Loaded, false, false},
        {"late", remove, "arch:delete:ok", When::Late, Deleted, true, false},
        {"error", load, "arch:load:error", When::AfterSend, Unchanged, false, false},
        {"error", remove, "arch:delete:error", When::AfterSend, Unchanged, false, false},
        {"newline", load, "arch:load\nok", When::AfterSend, Unchanged, false, false},
        {"none", remove, "", When::Never, Unchanged, false, false},
        // Only a plain file right in data/arch/ is deleted; the working database is safe.
        {"ok", "arch:delete\narchname:Старый архив\ntreename:/data/db_quor.qdb\n", "arch:delete:ok", When::AfterSend,
         Deleted, false, false},
        {"ok", "arch:delete\narchname:Старый архив\ntreename:/data/arch/../db_quor.qdb\n", "arch:delete:ok",
         When::AfterSend, Deleted, false, false},
        {"ok", "arch:load\narchname:/data/arch/new.qdb\n", "arch:load:error", When::AfterSend, Unchanged, false, true},
        {"ok", remove + "more\n", "arch:delete:error", When::AfterSend, Unchanged, false, true},
        {"ok", load, "arch:load:error", When::AfterSend, Unchanged, false, true, false},
    };
    // Used for both --late-ms and --sync-ms; 700 ms also outlasts a posted answer, which
    // RunASynchronisation needs.
    constexpr int kLateMs = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ": " + c.text);
        // A new client directory for each case, so a file or database deleted in one case does not
        // carry over; client_ is repointed so that Launch and Has use it.
        testutil::TempDir clientDir{"quor-standin-client"};
        client_ = clientDir.path();
        // The archive file exists before the fixture registers it, so a delete case shows whether
        // the file itself went.
        testutil::WriteFile(Native(client_ + "data/arch/old.qdb"), "archive");
        auto fixture = std::make_unique<ClientFixture>(client_, &binModule_);
        fixture->AddConnectedArchive("Старый архив", "/data/arch/old.qdb");
        if (!c.database)
            std::filesystem::remove(Native(fixture->DatabasePath()));
        ArchiverWindow archiver;
        auto client = Run({"--answer", c.mode, "--late-ms", std::to_string(kLateMs), "--sync-ms",
                           std::to_string(kLateMs)});

        ASSERT_EQ(archiver.SendToClient(c.text), plat::SendStatus::Ok);
        // With no answer expected, a probe sent through stdin and then a whole synchronisation
        // show the client had time to answer and did not.
        if (c.when == When::Never) {
            client->Command("send Quor 5 Archivator\tprobe");
            ASSERT_TRUE(Eventually([&] { return archiver.Texts().size() == 1; }));
            RunASynchronisation(archiver);
        }
        ASSERT_TRUE(Eventually([&] { return !archiver.Texts().empty(); }));
        EXPECT_EQ(client->Stop(SIGTERM), 0);
        const std::vector<ArchiverWindow::Text> got = archiver.Texts();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, c.when == When::Never ? "probe" : c.answer);
        EXPECT_EQ(got[0].duringSend, c.when == When::InSend);
        if (c.when == When::Late) {
            // A late answer comes at least kLateMs after the send returned.
            EXPECT_GE(got[0].at - archiver.SendReturned(), std::chrono::milliseconds(kLateMs));
        }

        EXPECT_EQ(Has(client_ + "data/arch/old.qdb"), !c.fileDeleted);
        EXPECT_EQ(client->StderrCount(" failed: "), c.reported ? 1 : 0) << client->Stderr();
        if (!c.database)
            continue;
        Tsqlite& db = fixture->Db();
        EXPECT_EQ(Count(db, "select count(*) from arch_tbl where archname = 'Старый архив'"),
                  c.change == Deleted ? 0 : 1);
        EXPECT_EQ(Count(db, "select count(*) from arch_tbl where archname = 'Новый архив' and "
                            "treename = '/data/arch/new.qdb' and use = 1"),
                  c.change == Loaded ? 1 : 0);
        // The working database survives every case, including the treename cases that point at it.
        EXPECT_TRUE(Has(fixture->DatabasePath()));
    }
}

TEST_F(StandinTest, ArchiveWorkWaitsForTheSharedMutexAndHoldMutexTakesIt)
{
    // Builds the client directory and its database before the client starts.
    Fixture();
    plat::NamedMutex mutex;
    ASSERT_TRUE(mutex.Create("Global\\QUOR_MAIN"));
    ArchiverWindow archiver;
    auto client = Run({"--sync-ms", std::to_string(kLongerThanAPostedAnswerMs)});

    // Taken with no wait before the request, so the client's load has to wait for it.
    ASSERT_EQ(mutex.Wait(0), plat::WAIT_OBJECT_0);
    ASSERT_EQ(archiver.SendToClient("arch:load\narchname:/data/arch/a.qdb\ntreename:A\n"), plat::SendStatus::Ok);
    // A whole synchronisation passes with nothing sent and no row added, showing that the load
    // waits for the mutex rather than failing.
    RunASynchronisation(archiver); // the client would have answered by then
    EXPECT_TRUE(archiver.Texts().empty());
    EXPECT_EQ(Count(Fixture().Db(), "select count(*) from arch_tbl"), 0);
    mutex.Release();
    ASSERT_TRUE(Eventually([&] { return archiver.Texts().size() == 1; }));
    EXPECT_EQ(archiver.Texts()[0].text, "arch:load:ok");
    EXPECT_EQ(Count(Fixture().Db(), "select count(*) from arch_tbl where archname = 'A'"), 1);

    // Held long enough that the look at once after the client says so cannot come too late.
    const Clock::time_point asked = Clock::now();
    client->Command("hold-mutex 3000");
    ASSERT_TRUE(Eventually([&] { return client->StderrCount("holding the shared mutex for 3000 ms") == 1; }));
    // Wait(0) times out while the client holds the mutex, and the bounded wait gets it once the
    // 3000 ms have passed.
    EXPECT_EQ(mutex.Wait(0), plat::WAIT_TIMEOUT);
    EXPECT_EQ(mutex.Wait(testutil::kEventBoundMs), plat::WAIT_OBJECT_0);
    EXPECT_GE(MsSince(asked), 3000);
    mutex.Release();
    EXPECT_EQ(client->Stop(SIGTERM), 0);
}

// ---- clear-job files ------------------------------------------------------------------------

class ClearJobTest : public StandinTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that prog/ exists before Populate builds the fixture.
        StandinTest::SetUp();
        Populate();
    }

    // Two messages to clear (one of them filed by the archiver's loader under its folder and
    // date) and one to keep, each with rows in every table and an attachment folder.
    void Populate()
    {
        ClientFixture& fx = Fixture();
        // project_ keeps the id returned for the new folder; the other two messages go to folder
        // 4.
        project_ = fx.AddFolder(4, "Проект", 1, 1);
        ids_.clear();
        dates_.clear();
        for (int i = 0; i < 3; ++i) {
            FixtureMessage m;
            m.folderId = i == 1 ? project_ : 4;
            m.referens = "REF-" + std::to_string(i);
            // The creation dates are a day apart: 1760000000, 1760086400 and 1760172800.
            m.dateCreate = 1760000000 + i * 86400;
            m.recipients = {"Петров"};
            m.confirmations = {{"CN=Петров", "1760000500"}};
            m.signatures = {{"Петров", "d", "z", "h", "s", 1}};
            m.attachments = {{"письмо.txt", "текст"}};
            ids_.push_back(fx.AddMessage(m));
            dates_.push_back(int(m.dateCreate));
        }
        // Message 1's attachment folder moves from data/files/REF-1 to data/files/Проект/<its date
        // folder>/REF-1, so the job has to find it by folder name and date.
        movedFolder_ = client_ + "data/files/Проект/" + DateDirName(dates_[1]) + "/REF-1";
        testutil::MakeDirs(Native(client_ + "data/files/Проект/" + DateDirName(dates_[1])));
        std::filesystem::rename(Native(client_ + "data/files/REF-1"), Native(movedFolder_));
    }

    JobEntry Entry(int i) const
    {
        // Folder id and name follow Populate: message 1 is in the project folder and the others
        // are in folder 4, named Входящие.
        return {ids_[i], i == 1 ? project_ : 4, dates_[i], "REF-" + std::to_string(i), i == 1 ? "Проект" : "Входящие"};
    }
    void PutJob(const std::string& name, const std::string& content)
    {
        ASSERT_TRUE(testutil::WriteFile(Native(client_ + "clearjob/" + name), content));
    }
    bool JobGone(const std::string& name) const { return !Has(client_ + "clearjob/" + name); }

    int project_ = 0;
    std::vector<int> ids_, dates_;
    std::string movedFolder_;
};

TEST_F(ClearJobTest, AppliesEachJobFileAndLeavesOtherFilesAlone)
{
    // Only the first file is a valid list under a plain jobv2_ name; the others are a list that is
    // not one, a dotted .part name and a .bak name.
    PutJob("jobv2_0001.txt", JobFile({Entry(0), Entry(1)}));
    PutJob("jobv2_0002.txt", "\r\nnot a number\r\n");
    PutJob(".jobv2_0003.txt.part", JobFile({Entry(2)}));
    PutJob("jobv2_0004.txt.bak", JobFile({Entry(2)}));
    auto client = Run();

    ASSERT_TRUE(Eventually([&] { return JobGone("jobv2_0001.txt"); })) << client->Stderr();
    Tsqlite& db = Fixture().Db();
    EXPECT_EQ(MessageRows(db, ids_[0]), 0);
    EXPECT_EQ(MessageRows(db, ids_[1]), 0);
    EXPECT_EQ(MessageRows(db, ids_[2]), 6);
    EXPECT_FALSE(Has(client_ + "data/files/REF-0"));
    EXPECT_FALSE(Has(movedFolder_));
    EXPECT_TRUE(Has(client_ + "data/files/REF-2/письмо.txt"));
    // The emptied project folder itself stays.
    EXPECT_TRUE(Has(client_ + "data/files/Проект"));
    for (const char* kept : {"jobv2_0002.txt", ".jobv2_0003.txt.part", "jobv2_0004.txt.bak"}) {
        EXPECT_FALSE(JobGone(kept)) << kept;
    }
    EXPECT_EQ(client->StderrCount("the clear-job file jobv2_0002.txt stays: the content is not a clear-job list"), 1);

    // A job that comes while the client runs is applied as well.
    PutJob("jobv2_0010.txt", JobFile({Entry(2)}));
    ArchiverWindow archiver;
    ASSERT_EQ(archiver.SendToClient("arch:end"), plat::SendStatus::Ok);
    ASSERT_TRUE(Eventually([&] { return JobGone("jobv2_0010.txt"); }));
    EXPECT_EQ(MessageRows(db, ids_[2]), 0);
    EXPECT_FALSE(Has(client_ + "data/files/REF-2"));
    EXPECT_EQ(client->StderrCount("jobv2_0002.txt stays"), 1); // reported once, though tried every second
    EXPECT_EQ(client->Stop(SIGTERM), 0);
}

TEST_F(ClearJobTest, AJobThatCannotBeAppliedStays)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* reason;
        bool rowsDeleted;
    };
    const Case cases[] = {
        {"a table is missing: the deletions are rolled back",
         [&] { Fixture().Db().Exec("drop table sign_tbl"); }, "no such table: sign_tbl", false},
        {"no working database", [&] { std::filesystem::remove(Native(Fixture().DatabasePath())); },
         "cannot open", false},
        {"an attachment the program cannot name",
         [&] { testutil::WriteFile(Native(client_ + "data/files/REF-0/") + "\xE6\x96\x87.txt", "x"); },
         "cannot remove", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old fixture is dropped first, so Populate builds a new one in the new client
        // directory.
        fixture_.reset();
        testutil::TempDir clientDir{"quor-standin-client"};
        client_ = clientDir.path();
        Populate();
        c.arrange();
        PutJob("jobv2_0001.txt", JobFile({Entry(0), Entry(1)}));
        auto client = Run();
        ASSERT_TRUE(Eventually([&] { return client->StderrCount("the clear-job file jobv2_0001.txt stays") == 1; }));
        EXPECT_EQ(client->StderrCount(c.reason), 1) << client->Stderr();
        EXPECT_EQ(client->Stop(SIGTERM), 0);
        EXPECT_FALSE(JobGone("jobv2_0001.txt"));
        // Skipped in the case that removed the database.
        if (Has(Fixture().DatabasePath())) {
            // rcp_tbl rows go before sign_tbl's: none gone shows the whole job was rolled back.
            const std::string id = std::to_string(ids_[1]);
            // Message 1 has one row in each of these tables, so 2 means both stayed and 0 means
            // the job's deletions went through.
            EXPECT_EQ(Count(Fixture().Db(), "select count(*) from msgs_tbl where id = " + id) +
                          Count(Fixture().Db(), "select count(*) from rcp_tbl where parentid = " + id),
                      c.rowsDeleted ? 0 : 2);
        }
        // Released before clientDir is removed at the end of the iteration.
        fixture_.reset();
    }
}

// ---- installed --------------------------------------------------------------------------------

TEST_F(StandinTest, InstalledIntoAClientDirectoryItServesThatDirectory)
{
    // Installs from the build tree into this test's folders; the quotes keep the prefix a single
    // shell word.
    const std::string install = "cmake --install " + std::string(QUOR_TEST_BUILD_DIR) + " --prefix ";
    ASSERT_EQ(std::system((install + "'" + dir_ / "prog" + "' >/dev/null").c_str()), 0);
    EXPECT_FALSE(Has(dir_ / "prog/Quor5.exe")); // the archiver's program folder does not get it
    // Only the standin component goes into the client directory.
    ASSERT_EQ(std::system((install + "'" + client_ + "' --component standin >/dev/null").c_str()), 0);

    FixtureMessage m;
    m.referens = "REF";
    const int id = Fixture().AddMessage(m);
    testutil::WriteFile(client_ + "clearjob/jobv2_0001.txt", JobFile({{id, 4, 1700000000, "REF", "Входящие"}}));
    // No --client-dir is given: the installed program serves the directory it lies in.
    Process client(client_ + "Quor5.exe", {}, dir_.path());
    ASSERT_TRUE(Eventually([] { return plat::FindWindowByTitle("Quor 5"); })) << client.Stderr();
    ASSERT_TRUE(Eventually([&] { return !Has(client_ + "clearjob/jobv2_0001.txt"); }));
    EXPECT_EQ(MessageRows(Fixture().Db(), id), 0);
    EXPECT_FALSE(Has(client_ + "data/files/REF"));
    ArchiverWindow archiver;
    // With no --record option, each text goes to stdout, escaped as in the record, so the newline
    // comes out as \n.
    EXPECT_EQ(archiver.SendToClient("to\nstdout"), plat::SendStatus::Ok);
    EXPECT_EQ(client.Stop(SIGTERM), 0);
    EXPECT_EQ(client.Stdout(), "to\\nstdout\n");
}

} // namespace
