// The whole system as a user meets it: a scheduled run of the installed program, its archive, its
// clear-job file applied by the client; and runs killed at several points, after which nothing is
// lost and the next run succeeds.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "AppFixture.h"
#include "Clock.h"
#include "E2EFixture.h"
#include "IniFile.h"
#include "Paths.h"
#include "Tsqlite.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

std::string Today()
{
    return CompactDate(LocalNow());
}

TEST_F(E2ETest, AScheduledRunArchivesAndTheClientClearsWhatItArchived)
{
    const std::vector<int> ids = Layout(6, 1000);
    const std::vector<int> all = Client().messages;
    auto archivator = StartArchivator("run", RunDueAtStart());
    ASSERT_TRUE(WaitLogged("mainThread - archThread has ended", 90000));
    EXPECT_EQ(archivator->Stop(SIGTERM), 0);

    // "archs.ini": one section with all five keys.
    plat::IniFile ini(program + "archs.ini");
    ASSERT_EQ(ini.ReadSections(), std::vector<std::string>{"1"});
    const std::string dataFile = archives + "quor_arch_" + Today() + "_01_01.dat";
    EXPECT_EQ(ini.ReadString("1", "ArchName", ""), dataFile);
    EXPECT_EQ(ini.ReadString("1", "MesCount", ""), "6");
    EXPECT_EQ(ini.ReadString("1", "Arch", "").rfind("Автоматический архив [", 0), 0u);
    EXPECT_EQ(ini.ReadString("1", "DTStart", "").size(), 19u);
    EXPECT_EQ(ini.ReadString("1", "DTEnd", "").size(), 19u);

    // The archive data file, read by the tests' own parser: attachments, old logs, the database.
    std::vector<archtest::ArchRecord> records;
    std::string error;
    ASSERT_TRUE(archtest::ParseArchive(dataFile, records, &error)) << error;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RecordData(records, "\\документ " + std::to_string(i) + ".txt"), Attachment(i, 1000)) << i;
    EXPECT_EQ(RecordData(records, "\\Quor 5.txt"), "старый протокол\n");
    EXPECT_EQ(RecordData(records, "\\main.log"), "ещё один\n");
    EXPECT_EQ(RecordData(records, "\\today.log"), "");
    auto db = std::find_if(records.begin(), records.end(), [](const archtest::ArchRecord& r) { return r.kind == 2; });
    ASSERT_NE(db, records.end());
    EXPECT_EQ(db->name, "\\data\\arch\\quor_arch_" + Today() + "_01_01.qdb");
    testutil::WriteFile(root.path() + "unpacked.qdb", db->data);
    {
        Tsqlite arch(&binModule, (root.path() + "unpacked.qdb").c_str());
        sqlite3_stmt* st = nullptr;
        arch.First(&st, "select count(*) from msgs_tbl");
        ASSERT_EQ(arch.Next(&st), SQLITE_ROW);
        EXPECT_EQ(arch.sqlite3_column_int(st, 0), 6);
        arch.Free(&st);
    }

    // The clear-job file lists exactly the archived messages, with LF line ends.
    const auto jobs = ClearJobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_EQ(jobs.begin()->first, "jobv2_0001.txt");
    std::vector<int> listed;
    for (const ClearJobEntry& e : jobs.begin()->second)
        listed.push_back(e.msgId);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, ids);

    // The working copy keeps only what was not archived; the client keeps everything until it
    // applies the job; its old logs are in the archive and gone, today's log stays.
    EXPECT_EQ(WorkingCopyMessages(), std::vector<int>{all.back()});
    EXPECT_EQ(Client().messages, all);
    std::map<std::string, std::string> todayOnly{{Today() + "/today.log", "сегодняшний\n"}};
    EXPECT_EQ(Client().logs, todayOnly);
    EXPECT_TRUE(Logged("Quor process not found"));
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");

    // The client applies the job: the archived messages and their attachments leave it.
    auto standin = StartStandin();
    // The client removes the file once it has applied it: only its name is looked for meanwhile.
    ASSERT_TRUE(testutil::Eventually([&] { return ClearJobNames().empty(); }));
    EXPECT_EQ(Client().messages, std::vector<int>{all.back()});
    EXPECT_TRUE(Client().files.empty());

    // The user connects the new archive in the window, then disconnects it; the client answers.
    const std::string name = ini.ReadString("1", "Arch", "");
    const std::string dbPath = "/data/arch/quor_arch_" + Today() + "_01_01.qdb";
    const std::string filesFolder = client + "data/files/" + name + "/";
    {
        ArchiverInProcess window(program);
        TForm1& form = window.Form();
        auto* all = form.findChild<QTreeWidget*>("ListView1");
        auto* connected = form.findChild<QTreeWidget*>("ListView2");
        ASSERT_EQ(all->topLevelItemCount(), 1);
        all->setCurrentItem(all->topLevelItem(0));
        QTest::mouseClick(form.findChild<QPushButton*>("Button2"), Qt::LeftButton);
        ASSERT_TRUE(apptest::WaitUntil([&] { return connected->topLevelItemCount() == 1; }, 60000));
        EXPECT_TRUE(fs::exists(plat::ToSystemPath(client + dbPath.substr(1))));
        std::multiset<std::pair<std::string, std::string>> expected;
        for (int i = 0; i < 6; ++i)
            expected.insert({plat::ToSystemPath("документ " + std::to_string(i) + ".txt"), Attachment(i, 1000)});
        EXPECT_EQ(ByName(FilesBelow(plat::ToSystemPath(filesFolder))), expected);
        EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"1"});

        connected->setCurrentItem(connected->topLevelItem(0));
        QTest::mouseClick(form.findChild<QPushButton*>("Button3"), Qt::LeftButton);
        ASSERT_TRUE(apptest::WaitUntil([&] { return connected->topLevelItemCount() == 0; }, 60000));
        EXPECT_TRUE(apptest::WaitUntil([&] { return !fs::exists(plat::ToSystemPath(client + dbPath.substr(1))); }));
        EXPECT_TRUE(Client().files.empty());
        EXPECT_EQ(all->topLevelItemCount(), 1); // the archive stays in the list of all archives
    }
    const auto texts = StandinTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "arch:load\narchname:" + dbPath + "\ntreename:" + name + "\n"),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "arch:delete\narchname:" + name + "\ntreename:" + dbPath + "\n"),
              texts.end());
    const auto log = Log();
    for (const char* sent : {"SendMessage(arch:load", "SendMessage(arch:delete"})
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(sent, 0) == 0; }))
            << sent;
    EXPECT_EQ(standin->Stop(SIGTERM), 0);
}

enum class KillPoint { AfterTheCopy, InTheDataFile, BeforeTheClearJobRename };

class KilledRunTest : public E2ETest, public ::testing::WithParamInterface<KillPoint> {
protected:
    static constexpr int kMessages = 1200;
    static constexpr size_t kBytes = 5000;

    // Waits for the point of the run; a file that exists only for moments is watched for.
    bool WaitFor(KillPoint point)
    {
        if (point != KillPoint::BeforeTheClearJobRename)
            return testutil::Eventually([&] { return Reached(point); }, 300000);
        return WaitForCreation(client + "clearjob/", ".jobv2_0001.txt.part", 300000);
    }

    bool Reached(KillPoint point)
    {
        switch (point) {
        case KillPoint::AfterTheCopy: {
            const auto log = Log();
            return std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Arch DB name [", 0) == 0; });
        }
        case KillPoint::InTheDataFile: {
            std::error_code ec;
            const auto size = fs::file_size(archives + "quor_arch_" + Today() + "_01_01.dat", ec);
            return !ec && size > kMessages * kBytes / 3;
        }
        case KillPoint::BeforeTheClearJobRename:
            break;
        }
        return false;
    }
};

TEST_P(KilledRunTest, NothingIsLostAndTheNextRunSucceeds)
{
    Layout(kMessages, kBytes);
    fs::create_directories(client + "clearjob");
    const ClientState before = Client();
    auto archivator = StartArchivator("killed", RunDueAtStart());
    ASSERT_TRUE(WaitFor(GetParam()));
    EXPECT_EQ(archivator->Stop(SIGKILL), -1);

    const ClientState after = Client();
    EXPECT_EQ(after.messages, before.messages);
    EXPECT_EQ(ByName(after.files), ByName(before.files));
    ExpectNothingLost(before, kBytes);

    const size_t completeBefore = CompleteArchives().size();
    auto again = StartArchivator("again", RunDueAtStart());
    ASSERT_TRUE(WaitLogged("mainThread - archThread has ended", 300000));
    EXPECT_EQ(again->Stop(SIGTERM), 0);
    EXPECT_EQ(CompleteArchives().size(), completeBefore + 1);
    EXPECT_FALSE(ClearJobs().empty());
    ExpectNothingLost(before, kBytes);
    EXPECT_EQ(Client().messages, before.messages); // no client here: its database is never touched
    EXPECT_EQ(WorkingCopyMessages().size(), 1u);   // only the draft stays to be archived

    // The archive folder holds the volumes of the listed archives and nothing else: the next run
    // removed what the killed one had written of an archive it never listed.
    std::set<std::string> listedVolumes, onDisk;
    for (const auto& records : CompleteArchives())
        for (const archtest::ArchRecord& r : records)
            listedVolumes.insert(r.volume);
    for (const auto& e : fs::directory_iterator(archives))
        onDisk.insert(e.path().filename().string());
    EXPECT_EQ(onDisk, listedVolumes);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRunTest,
                         ::testing::Values(KillPoint::AfterTheCopy, KillPoint::InTheDataFile,
                                           KillPoint::BeforeTheClearJobRename),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             switch (info.param) {
                             case KillPoint::AfterTheCopy: return std::string("AfterTheCopy");
                             case KillPoint::InTheDataFile: return std::string("InTheDataFile");
                             default: return std::string("BeforeTheClearJobRename");
                             }
                         });

} // namespace
} // namespace e2e
