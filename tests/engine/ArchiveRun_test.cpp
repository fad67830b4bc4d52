// Whole archiving runs without the window: a client directory with its working database,
// attachments and logs, the program folder inside it, a recording stand-in for the client's
// window, and checks of everything the run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <cstring>
#include <set>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ArchFile.h"
#include "ArchParser.h"
#include "ArchTestEnv.h"
#include "ArchiveRunFixture.h"
#include "C_reg.h"
#include "ClientFixture.h"
#include "ClientProtocol.h"
#include "Clock.h"
#include "CopyData.h"
#include "CreateNewArch.h"
#include "Dearch.h"
#include "Debugsave.h"
#include "ExecuteArch.h"
#include "Files.h"
#include "IniFile.h"
#include "MoveAllToArch.h"
#include "Paths.h"
#include "Tsqlite.h"
#include "Tvectortree.h"

namespace fs = std::filesystem;

namespace {

using namespace archrun;

TEST_F(ArchiveRunTest, RunArchivesTheTakenMessagesAndCleansUp)
{
    FillClient();
    auto clientBefore = MessageIds(fixture->DatabasePath());
    // Closes the fixture's connection before the run. The run then works on a copy in the program
    // folder.
    fixture.reset();
    // Opened before the run so it receives both notices.
    ClientWindow clientWindow;

    CreateNewArch("Архив теста");

    // The client heard of the start and of the end.
    EXPECT_EQ(clientWindow.Texts(), (std::vector<std::string>{"arch:start", "arch:end"}));

    // The archive data file: attachment folders, the older logs, then the database.
    auto records = Parse(DataFile(1));
    ASSERT_GE(records.size(), 2u);
    std::vector<std::pair<uint32_t, std::string>> names;
    for (const auto& r : records)
        names.emplace_back(r.kind, r.name);
    std::string d1 = DateOf(1700000000);
    // Attachment folders are named by folder, date and reference. deep's negative creation time
    // gives 00000000, and the two sent messages' folders hold no files.
    std::vector<std::pair<uint32_t, std::string>> expected = {
        {DirRecord, "\\data\\files\\Входящие\\" + d1 + "\\REF-001\\"},
        {FileRecord, "\\data\\files\\Входящие\\" + d1 + "\\REF-001\\empty.bin"},
        {FileRecord, "\\data\\files\\Входящие\\" + d1 + "\\REF-001\\big.bin"},
        {FileRecord, "\\data\\files\\Входящие\\" + d1 + "\\REF-001\\файл.txt"},
        {DirRecord, "\\data\\files\\Отправленные\\" + d1 + "\\REF-004\\"},
        {DirRecord, "\\data\\files\\Отправленные\\" + d1 + "\\REF-006\\"},
        {DirRecord, "\\data\\files\\Вложенная\\00000000\\REF-010\\"},
        {FileRecord, "\\data\\files\\Вложенная\\00000000\\REF-010\\a.txt"},
        {DirRecord, "\\data\\logs\\"},
    };
    // Listing order is the system's: compare as sets per prefix where it matters.
    auto sorted = [](std::vector<std::pair<uint32_t, std::string>> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Compares only the first expected.size() records; min guards against an archive that is too
    // short.
    std::vector<std::pair<uint32_t, std::string>> head(names.begin(), names.begin() + std::min(names.size(), expected.size()));
    EXPECT_EQ(sorted(head), sorted(expected));
    std::set<std::string> logNames;
    // The records between the expected head and the last two are the archived logs. Today's log
    // folder is not among them.
    for (size_t i = expected.size(); i + 2 < records.size(); ++i)
        logNames.insert(records[i].name);
    EXPECT_EQ(logNames, (std::set<std::string>{"\\data\\logs\\20200101\\", "\\data\\logs\\20200101\\Quor 5\\",
                                               "\\data\\logs\\20200101\\Quor 5\\Quor 5.txt",
                                               "\\data\\logs\\top.txt"}));
    EXPECT_EQ(records[records.size() - 2].name, "\\data\\arch\\");
    EXPECT_EQ(records.back().kind, uint32_t(DbRecord));
    EXPECT_EQ(records.back().name, "\\data\\arch\\quor_arch_" + Today() + "_01_01.qdb");
    for (const auto& r : records) {
        if (r.name.ends_with("файл.txt")) {
            EXPECT_EQ(r.data, "данные");
        }
    }

    // The archive database inside it.
    auto carried = OpenCarriedDatabase(records);
    ASSERT_TRUE(carried && carried->Db);
    // The root folder takes the CreateNewArch argument as its name, with parent 0. Every carried
    // folder belongs to tree 7.
    EXPECT_EQ(Column(*carried, "select name || ':' || treeid || ':' || parentid from folders_tbl where id=1"),
              std::vector<std::string>{"Архив теста:7:0"});
    EXPECT_EQ(Column(*carried, "select count(*) from folders_tbl where treeid<>7"), std::vector<std::string>{"0"});
    // The test expects the nested folder's parent to be the id just below it, which is "Группа",
    // added right before it.
    EXPECT_EQ(Column(*carried, "select parentid from folders_tbl where name='Вложенная'"),
              std::vector<std::string>{std::to_string(nested - 1)});
    // unread, prepared, sentMissing, error, archived and unsafe stay out.
    EXPECT_EQ(Column(*carried, "select id from msgs_tbl order by id"),
              (std::vector<std::string>{std::to_string(ids.m1), std::to_string(ids.sentConfirmed),
                                        std::to_string(ids.sentComplete), std::to_string(ids.noReference),
                                        std::to_string(ids.deep)}));
    std::string m1 = std::to_string(ids.m1);
    EXPECT_EQ(Column(*carried, ("select size || '|' || comment || '|' || referens from msgs_tbl where id=" + m1).c_str()),
              std::vector<std::string>{"3000000000|Привет 'мир'|REF-001"});
    // A NULL comment would turn the whole concatenation into NULL and give "<null>". The empty
    // last field therefore shows that the carried comment is an empty string.
    EXPECT_EQ(Column(*carried, ("select size || '|' || datecreate || '|' || ifnull(referens, 'NULL') || '|' || "
                                "comment from msgs_tbl where id=" + std::to_string(ids.noReference)).c_str()),
              std::vector<std::string>{"4294967295|0|NULL|"});
    // Three rows, from m1, sentConfirmed and sentComplete, each written in a different form in
    // FillClient and all stored the same way.
    EXPECT_EQ(Column(*carried, "select confname from conf_tbl order by parentid"),
              (std::vector<std::string>{"C=AA;O=Office;CN=Clerk", "C=AA;O=Office;CN=Clerk", "C=AA;O=Office;CN=Clerk"}));
    EXPECT_EQ(Column(*carried, "select sgnname from sign_tbl"), std::vector<std::string>{"CN=Signer, O=Org"});
    EXPECT_EQ(Column(*carried, ("select fname || ':' || fsize from files_tbl where parentid=" + m1 + " order by fname").c_str()),
              (std::vector<std::string>{"big.bin:2000", "empty.bin:0", "файл.txt:6"}));
    EXPECT_EQ(Column(*carried, ("select rcpname from rcp_tbl where parentid=" + m1).c_str()),
              std::vector<std::string>{"ivanov"});
    carried.reset();

    // The clear-job file lists the archived messages in the order they were taken.
    // Its bytes as they are on disk: every line ends in LF alone.
    ASSERT_EQ(ClearJobFiles(), std::vector<std::string>{"jobv2_0001.txt"});
    // Each entry is five lines: id, folder id, creation time, reference and folder name. The file
    // itself begins with one empty line.
    auto entry = [&](int id, int folder, long long created, const std::string& ref, const std::string& name) {
        return std::to_string(id) + "\n" + std::to_string(folder) + "\n" + std::to_string(created) + "\n" + ref +
               "\n" + name + "\n";
    };
    // noReference sits in "Подпапка", whose id the test takes as nested - 2. Its reference line is
    // empty and its creation time is 0.
    EXPECT_EQ(testutil::ReadFile(client + "clearjob/jobv2_0001.txt"),
              "\n" + entry(ids.m1, 4, 1700000000, "REF-001", "Входящие") +
                  entry(ids.noReference, nested - 2, 0, "", "Подпапка") +
                  entry(ids.sentConfirmed, 6, 1700000000, "REF-004", "Отправленные") +
                  entry(ids.sentComplete, 6, 1700000000, "REF-006", "Отправленные") +
                  entry(ids.deep, nested, -5, "REF-010", "Вложенная"));

    // The working copy lost exactly those messages; the client's own database kept them all.
    EXPECT_EQ(MessageIds(program + "data/db_quor.qdb"),
              (std::vector<std::string>{std::to_string(ids.unread), std::to_string(ids.prepared),
                                        std::to_string(ids.sentMissing), std::to_string(ids.error),
                                        std::to_string(ids.archived), std::to_string(ids.unsafe)}));
    // Compared with the ids read before the run, because the run changes only the working copy in
    // the program folder.
    EXPECT_EQ(MessageIds(client + "data/db_quor.qdb"), clientBefore);

    // The older logs went into the archive and were removed; today's stayed.
    EXPECT_FALSE(testutil::Exists(client + "data/logs/20200101"));
    EXPECT_FALSE(testutil::Exists(client + "data/logs/top.txt"));
    EXPECT_EQ(testutil::ReadFile(client + "data/logs/" + Today() + "/Quor 5/Quor 5.txt"), "today");

    // Neither the backup copy nor the archive database stays in the program folder.
    EXPECT_FALSE(testutil::Exists(program + "data/db_quor.backup"));
    EXPECT_FALSE(testutil::Exists(program + "data/quor_arch_" + Today() + "_01_01.qdb"));

    // The archive is recorded.
    plat::IniFile ini(program + "archs.ini");
    // One section per run, numbered from 1. MesCount is the number of archived messages, and
    // ArchName is the first volume.
    EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"1"});
    EXPECT_EQ(ini.ReadInteger("1", "MesCount", -1), 5);
    EXPECT_EQ(ini.ReadString("1", "ArchName", ""), DataFile(1));
    EXPECT_EQ(ini.ReadString("1", "Arch", ""), "Архив теста");
    // Only the length of the start time is fixed, since its value depends on the clock.
    EXPECT_EQ(ini.ReadString("1", "DTStart", "").size(), 19u);

    // The unsafe reference was refused in red and counted as an error; it stays in the client.
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_EQ(SkippedCount, 3);
    EXPECT_TRUE(Logged("Архивация завершена успешно!"));

    // The labels and the progress bar: 10 messages not yet archived, 3 skipped, 4 exports and
    // one refusal processed, 5 archived in all.
    EXPECT_EQ(window.progressMax, std::vector<int>{10});
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress.front(), 0);
    EXPECT_EQ(window.progress.back(), 8);
    EXPECT_TRUE(std::is_sorted(window.progress.begin(), window.progress.end()));
    // The label values line up with the counts: 31 is progress over the maximum, 33 the maximum,
    // 36 the skipped count, 30 the errors and 27 the archived count.
    EXPECT_EQ(window.Label(31), "8/10");
    EXPECT_EQ(window.Label(33), "10");
    EXPECT_EQ(window.Label(36), "3");
    EXPECT_EQ(window.Label(30), "1");
    EXPECT_EQ(window.Label(27), "5");
    EXPECT_EQ(window.Label(28), "Выполнено 100%");
    // Label 25 begins with "Завершено ", the date part of DottedDateTime and a space. The time
    // after that is not checked.
    EXPECT_EQ(window.Label(25).rfind("Завершено " + DottedDateTime(LocalNow()).substr(0, 10) + " ", 0), 0u)
        << window.Label(25);
    std::vector<std::string> shown;
    // Keeps labels 27 and 28 in sending order. Label 28 switches to the done text before the last
    // archived count, 5, is sent.
    for (const auto& [position, text] : window.labels)
        if (position == 28 || position == 27)
            shown.push_back(std::to_string(position) + ":" + text);
    EXPECT_EQ(shown, (std::vector<std::string>{"27:0", "28:Обработано :", "27:1", "27:2", "27:3", "27:4",
                                               "28:Выполнено 100%", "27:5"}));
}

TEST_F(ArchiveRunTest, SecondRunOfTheDayTakesTheNextNumbers)
{
    FillClient();
    fixture.reset();
    // Two runs in one fixture on the same day. The second gets data file number 02, section 2 and
    // clear-job file 0002.
    CreateNewArch("Первый");
    CreateNewArch("Второй");
    EXPECT_TRUE(testutil::Exists(DataFile(2)));
    auto records = Parse(DataFile(2));
    ASSERT_FALSE(records.empty());
    // The archive database's number starts again at 01: the first run's file was deleted.
    EXPECT_EQ(records.back().name, "\\data\\arch\\quor_arch_" + Today() + "_01_01.qdb");
    plat::IniFile ini(program + "archs.ini");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(ClearJobFiles(), (std::vector<std::string>{"jobv2_0001.txt", "jobv2_0002.txt"}));
}

TEST_F(ArchiveRunTest, ClearJobTakesTheFirstFreeNumber)
{
    FillClient();
    fixture.reset();
    // Files 0001 and 0003 already exist, so the run takes 0002 and leaves 0001's content
    // untouched.
    testutil::WriteFile(client + "clearjob/jobv2_0001.txt", "x");
    testutil::WriteFile(client + "clearjob/jobv2_0003.txt", "y");
    CreateNewArch("Пробелы");
    EXPECT_EQ(ClearJobFiles(), (std::vector<std::string>{"jobv2_0001.txt", "jobv2_0002.txt", "jobv2_0003.txt"}));
    EXPECT_EQ(testutil::ReadFile(client + "clearjob/jobv2_0001.txt"), "x");
}

TEST_F(ArchiveRunTest, VolumesSplitAtTheLimitAndTheTailGoesToTheLast)
{
    // Four messages with 3000-byte attachments and no FillClient, so only these four are archived.
    FixtureMessage m;
    for (int i = 0; i < 4; ++i) {
        m.referens = "BIG-" + std::to_string(i);
        m.attachments = {{"blob.bin", std::string(3000, char('a' + i))}};
        fixture->AddMessage(m);
    }
    fixture.reset();
    // With a 4000-byte limit the data spreads over four volumes. The database record and the
    // record before it land in the fourth volume, while archs.ini still names the first.
    SetVolumeLimitForTests(4000);
    CreateNewArch("Тома");
    auto records = Parse(DataFile(1));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().kind, uint32_t(DbRecord));
    EXPECT_EQ(records.back().volume, plat::FileNameOf(DataFile(1, 4)));
    EXPECT_EQ(records[records.size() - 2].volume, records.back().volume);
    plat::IniFile ini(program + "archs.ini");
    EXPECT_EQ(ini.ReadString("1", "ArchName", ""), DataFile(1));
    EXPECT_EQ(ini.ReadInteger("1", "MesCount", -1), 4);
}

TEST_F(ArchiveRunTest, SettingsTakeTheErrorsFolderAndUnreadMessages)
{
    FillClient();
    fixture.reset();
    // With both settings on, the unread message and the one in folder 10 are taken too, seven in
    // all. prepared and sentMissing still stay.
    settings->ArchErr = true;
    settings->ArchUnread = true;
    CreateNewArch("Всё");
    auto job = testutil::ReadLines(client + "clearjob/jobv2_0001.txt");
    // Matches whole lines of the job file against the id's decimal text.
    auto listed = [&](int id) { return std::find(job.begin(), job.end(), std::to_string(id)) != job.end(); };
    EXPECT_TRUE(listed(ids.unread));
    EXPECT_TRUE(listed(ids.error));
    EXPECT_FALSE(listed(ids.prepared));
    EXPECT_FALSE(listed(ids.sentMissing));
    plat::IniFile ini(program + "archs.ini");
    EXPECT_EQ(ini.ReadInteger("1", "MesCount", -1), 7);
}

TEST_F(ArchiveRunTest, FailedExportStopsTheDescentButNotTheFolder)
{
    // FIRST, SECOND and THIRD share one folder, and BELOW goes into its "Ниже" subfolder.
    int sub = fixture->AddFolder(4, "Ниже", 1, 1);
    FixtureMessage m;
    m.referens = "FIRST";
    m.attachments = {{"a.txt", "a"}};
    fixture->AddMessage(m);
    m.referens = "SECOND";
    m.attachments = {{"big.bin", std::string(5000, 'b')}};
    fixture->AddMessage(m);
    m.referens = "THIRD";
    m.attachments = {{"c.txt", "c"}};
    fixture->AddMessage(m);
    m.folderId = sub;
    m.referens = "BELOW";
    fixture->AddMessage(m);
    fixture.reset();
    plat::ArmWriteFault(".dat", 1000); // only the second message's file is larger than that
    CreateNewArch("Сбой второго");

    // The volume is damaged where the write failed, so the log tells what was exported.
    EXPECT_TRUE(Logged("Экспорт файла сообщения и вложений в архив [FIRST]"));
    EXPECT_TRUE(Logged("Экспорт файла сообщения и вложений в архив [THIRD]")) << "the folder's next message";
    EXPECT_FALSE(Logged("Экспорт файла сообщения и вложений в архив [BELOW]")) << "no descent after a failure";
    // Only FIRST and THIRD succeed. SECOND's failed export counts as one error, and no clear-job
    // file is written.
    EXPECT_EQ(LoggedCount("Экспорт файла произведен успешно"), 2);
    EXPECT_TRUE(Logged("Ошибка архивации (ExportToArch 0). Ошибка экспорта в архив."));
    EXPECT_EQ(ErrorCount, 1);
    EXPECT_TRUE(ClearJobFiles().empty());
}

// A failed run leaves the client's messages where they are and no clear-job file.
class FailedRunTest : public ArchiveRunTest {
protected:
    // Checks what each failed run must leave: no clear-job file, a working copy with the given ids
    // and its backup. The start notice must be logged without the end notice.
    void ExpectNothingRemoved(const std::vector<std::string>& workingBefore)
    {
        EXPECT_TRUE(ClearJobFiles().empty());
        EXPECT_EQ(MessageIds(program + "data/db_quor.qdb"), workingBefore);
        EXPECT_TRUE(testutil::Exists(program + "data/db_quor.backup"));
        EXPECT_TRUE(Logged("SendMessage(arch:start)"));
        EXPECT_FALSE(Logged("SendMessage(arch:end)"));
    }
    // The red lines that begin with head and end with tail.
    int RedLines(const std::string& head, const std::string& tail) const
    {
        // An empty head or tail matches every line, so RedLines(stage, "") counts by prefix alone.
        int count = 0;
        for (const auto& l : window.lines)
            count += l.color == kColorRed && l.style == kStyleBold && l.text.starts_with(head) && l.text.ends_with(tail);
        return count;
    }
};

TEST_F(FailedRunTest, UnwritableArchiveFolder)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    // A plain file stands where the archive folder should be, so the data file cannot be written
    // there.
    testutil::WriteFile(client + "notafolder", "file");
    settings->AutoArchPath = client + "notafolder/";
    ClientWindow clientWindow;
    CreateNewArch("Без папки");
    ExpectNothingRemoved(before);
    EXPECT_TRUE(Logged("ERROR : Ошибка архивации. Ошибка архивации. Ошибка перемещения в архив."));
    EXPECT_TRUE(testutil::Exists(client + "data/logs/20200101/Quor 5/Quor 5.txt"));
    EXPECT_FALSE(testutil::Exists(program + "archs.ini")) << "a failed run lists no archive";
}

TEST_F(FailedRunTest, WriteFailsInTheMiddleOfTheDataFile)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    ClientWindow clientWindow;
    // Writes to the data file fail past 150 bytes, long before the run's end.
    plat::ArmWriteFault(".dat", 150);
    CreateNewArch("Сбой записи");
    ExpectNothingRemoved(before);
    EXPECT_TRUE(testutil::Exists(client + "data/logs/20200101/Quor 5/Quor 5.txt"));
}

TEST_F(FailedRunTest, WriteFailsOnTheTailRecords)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    ClientWindow clientWindow;
    // Everything up to the archive database fits; the database record does not: the disk is full.
    plat::ArmWriteFault(".dat", 2500, ENOSPC);
    CreateNewArch("Сбой хвоста");
    ExpectNothingRemoved(before);
    // The failure shows twice in red: once as the stage error, and once as a write error naming
    // the data file with the system's text for ENOSPC.
    EXPECT_TRUE(Logged("ERROR : Ошибка архивации. 300"));
    EXPECT_TRUE(RedLine("Ошибка архивации. 300"));
    EXPECT_TRUE(RedLine("Ошибка записи в файл " + DataFile(1) + ": " + plat::ErrorText(ENOSPC)));
    // The client's old logs were written into the archive but are still there: the archive
    // never became complete.
    EXPECT_EQ(testutil::ReadFile(client + "data/logs/20200101/Quor 5/Quor 5.txt"), "old log");
    EXPECT_EQ(testutil::ReadFile(client + "data/logs/top.txt"), "top");
    EXPECT_FALSE(testutil::Exists(DataFile(1))) << "a failed run leaves no volume";
    EXPECT_FALSE(testutil::Exists(program + "archs.ini")) << "nor a section";
    // Label 27, the archived count, stays at 0.
    EXPECT_EQ(window.Label(27), "0");
}

// A file that fails to be read while it is copied fails the run; the red line names the file and
// the cause: the system's error, or the run's own cause where the system gives none.
TEST_F(FailedRunTest, RedLineOfAFailedReadNamesTheFileAndItsCause)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    ClientWindow clientWindow;
    const std::string attachment = client + "data/files/Входящие/" + DateOf(1700000000) + "/REF-001/big.bin";
    const std::string changed = std::string(": ") + kArchCauseChanged;
    struct Case {
        const char* what;
        const char* suffix; // of the file whose reads end early
        uint64_t allowed;
        int err;            // 0: the file ends there, as one that shrank
        std::string stage;  // the red line of the stage that failed
        std::string head, tail; // the red line of the file
    };
    // Each case arms a read failure on files ending in suffix after allowed bytes. err 0 ends the
    // file early, as if it shrank, and gives kArchCauseChanged as the cause; EIO gives the
    // system's text.
    const Case cases[] = {
        {"an attachment shrinks", "big.bin", 100, 0, "Ошибка архивации. Ошибка экспорта в архив.",
         "Ошибка чтения файла " + attachment, changed},
        {"an attachment cannot be read", "big.bin", 100, EIO, "Ошибка архивации. Ошибка экспорта в архив.",
         "Ошибка чтения файла " + attachment, ": " + plat::ErrorText(EIO)},
        {"a log file shrinks", "top.txt", 1, 0, "Ошибка архивации. Ошибка архивации. Ошибка экспорта в архив.",
         "Ошибка чтения файла " + client + "data/logs/top.txt", changed},
        {"the archive database shrinks", "_01.qdb", 100, 0, "Ошибка архивации. 300",
         "Ошибка чтения файла " + program + "data/quor_arch_" + Today() + "_", ".qdb" + changed},
    };
    // In the last case, head ends at "_" and tail starts at ".qdb", so the database's run number
    // is left out of the match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so the counts see only this run's lines. A failed run removes
        // nothing, so before stays valid for every case.
        window.lines.clear();
        plat::ArmReadFault(c.suffix, c.allowed, c.err);
        CreateNewArch("Сбой чтения");
        plat::DisarmWriteFaults();
        ExpectNothingRemoved(before);
        EXPECT_EQ(RedLines(c.stage, ""), 1);
        EXPECT_EQ(RedLines(c.head, c.tail), 1);
        // No red line may fall back to the unknown-cause text.
        EXPECT_EQ(RedLines("", "причина неизвестна"), 0);
    }
}

TEST_F(FailedRunTest, ArchiveListThatCannotBeWrittenPublishesNothing)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    // A directory at the list file's path makes writing archs.ini fail.
    fs::create_directories(program + "archs.ini"); // in the way of the file
    ClientWindow clientWindow;
    CreateNewArch("Без списка");
    ExpectNothingRemoved(before);
    EXPECT_TRUE(RedLine("Ошибка архивации. Невозможно записать список архивов."));
    EXPECT_TRUE(RedLine("Ошибка записи в файл " + program + "archs.ini: "));
    EXPECT_TRUE(testutil::Exists(client + "data/logs/top.txt"));
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_EQ(window.Label(27), "0");
}

// The number of the archive's section never wraps past the largest one: a run that would need
// it is refused before it takes anything, and one whose list reached it meanwhile fails before
// it lists or publishes anything.
TEST_F(FailedRunTest, NoNumberLeftForTheArchivesSection)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    // Section 2147483647 is the largest int, so no section number can follow it.
    const std::string full = "[1]\nArch=x\n[2147483647]\nArch=Последний\n";
    const std::string refused =
        "Номера разделов archs.ini исчерпаны (наибольший допустимый 2147483647), архивация не выполнена.";
    testutil::WriteFile(program + "archs.ini", full);
    {
        // The inner block destroys this window before the second one opens under the same title.
        ClientWindow clientWindow;
        CreateNewArch("Без номера");
        EXPECT_TRUE(RedLine(refused));
        EXPECT_TRUE(Logged(refused));
        // The run is refused before it starts, so no notice reaches the client.
        EXPECT_TRUE(clientWindow.Texts().empty());
    }
    EXPECT_FALSE(testutil::Exists(program + "data/db_quor.backup")) << "not even the copies are made";
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_EQ(testutil::ReadFile(program + "archs.ini"), full);

    // The last number is taken while the run is under way.
    testutil::WriteFile(program + "archs.ini", "[1]\nArch=x\n");
    // With only [1] in the list, the run passes its first check. The callback then writes the full
    // list back when the start notice arrives, and the run fails before writing any section.
    ClientWindow clientWindow([&](const std::string& text) {
        if (text == "arch:start")
            testutil::WriteFile(program + "archs.ini", full);
    });
    CreateNewArch("Номер занят");
    ExpectNothingRemoved(before);
    EXPECT_TRUE(RedLine("Ошибка архивации. Номера разделов archs.ini исчерпаны (наибольший допустимый 2147483647)."));
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_EQ(testutil::ReadFile(program + "archs.ini"), full);
    EXPECT_EQ(window.Label(27), "0");
}

TEST_F(FailedRunTest, SplitArchiveThatFailsLeavesNoneOfItsVolumes)
{
    FixtureMessage m;
    for (int i = 0; i < 3; ++i) {
        m.referens = "BIG-" + std::to_string(i);
        m.attachments = {{"blob.bin", std::string(3000, char('a' + i))}};
        fixture->AddMessage(m);
    }
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    // A file already has the name of volume 3, so the split skips that number and the run's
    // volumes are 1, 2 and 4.
    testutil::WriteFile(DataFile(1, 3), "someone else's file"); // skipped by the split, kept
    ClientWindow clientWindow;
    SetVolumeLimitForTests(4000);
    // Volume 4 runs out of space after 100 bytes. Volumes 1, 2 and 4 are removed, while volume 3
    // is kept.
    plat::ArmWriteFault("_04.dat", 100, ENOSPC);
    CreateNewArch("Тома со сбоем");
    ExpectNothingRemoved(before);
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_FALSE(testutil::Exists(DataFile(1, 2)));
    EXPECT_FALSE(testutil::Exists(DataFile(1, 4)));
    EXPECT_EQ(testutil::ReadFile(DataFile(1, 3)), "someone else's file");
}

TEST_F(FailedRunTest, FailedInsertFailsTheRun)
{
    FillClient();
    fixture.reset();
    // The copies that archive creation would make, and an archive database that refuses one message.
    fs::create_directories(program + "data");
    ASSERT_EQ(plat::CopyFileOver(client + "data/db_quor.qdb", program + "data/db_quor.qdb"), 0);
    ASSERT_EQ(plat::CopyFileOver(client + "data/db_quor.qdb", program + "data/db_quor.backup"), 0);
    {
        testutil::WriteFile(program + "data/refusing.qdb", ""); // an absolute path must exist to be taken as it is
        Tsqlite arch(&binModule, (program + "data/refusing.qdb").c_str());
        // The trigger aborts only the insert of sentConfirmed. The block closes this connection
        // before the run opens the file.
        arch.Exec("create trigger refuse before insert on msgs_tbl when new.id=%d "
                  "begin select raise(abort, 'refused'); end",
                  ids.sentConfirmed);
    }
    // ExecuteArch is called directly, so the client directory it reads is set here.
    std::snprintf(ClientDir, sizeof ClientDir, "%s", client.c_str());
    auto before = MessageIds(program + "data/db_quor.qdb");
    // Sized like the run's own volume-path buffer; snprintf cuts off a longer path.
    char dataFile[kArchVolumePathSize] = {};
    std::snprintf(dataFile, sizeof dataFile, "%s", (archives + "refusing_01_01.dat").c_str());
    ClientWindow clientWindow;
    // ExecuteArch returns 0 here, and the refused insert fails the whole run.
    EXPECT_EQ(ExecuteArch("Отказ", "refusing.qdb", dataFile), 0);
    ExpectNothingRemoved(before);
    EXPECT_TRUE(Logged("ERROR : Ошибка архивации. Ошибка архивации. Ошибка перемещения в архив."));
    EXPECT_TRUE(testutil::Exists(program + "data/refusing.qdb"));
    // The refused message is not listed; the others were taken.
    for (const Tsdel& d : SdelList)
        EXPECT_NE(d.MsgId, ids.sentConfirmed);
    EXPECT_EQ(ErrorCount, 2);
}

TEST_F(ArchiveRunTest, AttachmentFoldersThatCannotBeArchivedWholeKeepTheirMessages)
{
    FixtureMessage m;
    auto add = [&](const std::string& ref) {
        m.referens = ref;
        m.attachments = {{"a.txt", "content of " + ref}};
        return fixture->AddMessage(m);
    };
    // Each message has its own attachment folder, named by its reference. GOOD's folder can be
    // archived; each other folder gets one entry that is refused.
    const int good = add("GOOD");
    // Keys are message ids. The map iterates them in ascending order, which matches the order
    // MessageIds returns.
    std::map<int, std::string> refused = {{add("LINK"), "link.txt: ссылка"},
                                          {add("PIPE"), "pipe: канал, устройство или сокет"},
                                          {add("COLON"), "report 10:30.txt: недопустимое имя"},
                                          {add("BSLASH"), "a\\b.txt: недопустимое имя"},
                                          {add("CTRL"), "a?b.txt: недопустимое имя"},
                                          {add("UNREADABLE"), ": каталог не читается (" + plat::ErrorText(EACCES) + ")"}};
    const std::string files = client + "data/files/";
    testutil::WriteFile(client + "outside.txt", "outside");
    fs::create_symlink(client + "outside.txt", files + "LINK/link.txt");
    ASSERT_EQ(::mkfifo((files + "PIPE/pipe").c_str(), 0600), 0);
    testutil::WriteFile(files + "COLON/report 10:30.txt", "x");
    testutil::WriteFile(files + "BSLASH/a\\b.txt", "x");
    // A tab in the name appears as "?" in the red line.
    testutil::WriteFile(files + "CTRL/a\tb.txt", "x");
    // Listing any folder whose path contains /UNREADABLE/ fails with EACCES.
    plat::ArmListFault("/UNREADABLE/", EACCES);
    // The same kinds of entries in the client's log folder stay where they are.
    fixture->AddLogFile("20200101/bad:name.txt", "x");
    ASSERT_EQ(::mkfifo((client + "data/logs/20200101/pipe").c_str(), 0600), 0);
    // A plain log file beside the refused entries is archived and removed as usual.
    fixture->AddLogFile("20200101/fine.txt", "fine");
    fixture.reset();

    CreateNewArch("Неполные вложения");

    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    const std::string job = testutil::ReadFile(client + "clearjob/jobv2_0001.txt");
    // The job starts with the empty line and GOOD's id. Its six newlines are that empty line plus
    // GOOD's single five-line entry.
    EXPECT_EQ(job.substr(0, 1 + std::to_string(good).size() + 1), "\n" + std::to_string(good) + "\n");
    EXPECT_EQ(std::count(job.begin(), job.end(), '\n'), 6) << job;
    std::vector<std::string> kept;
    for (const auto& [id, problem] : refused) {
        kept.push_back(std::to_string(id));
        bool shown = false;
        // The red line names the message id and the path under data/files, and ends with the entry
        // and its problem.
        for (const auto& l : window.lines)
            shown = shown || (l.color == kColorRed && l.style == kStyleBold &&
                              l.text.rfind("Вложения сообщения не могут быть заархивированы полностью, пропуск: [MID " +
                                               std::to_string(id) + "] " + client + "data/files/",
                                           0) == 0 &&
                              l.text.ends_with(problem));
        EXPECT_TRUE(shown) << id << " " << problem;
    }
    // One error for each refused folder, six in all.
    EXPECT_EQ(ErrorCount, 6);
    EXPECT_EQ(window.Label(30), "6");
    EXPECT_EQ(MessageIds(program + "data/db_quor.qdb"), kept);
    EXPECT_TRUE(fs::is_symlink(Native(files + "Входящие/" + DateOf(1700000000) + "/LINK/link.txt")));
    EXPECT_TRUE(testutil::Exists(client + "data/logs/20200101/bad:name.txt"));
    EXPECT_TRUE(fs::is_fifo(client + "data/logs/20200101/pipe"));
    EXPECT_FALSE(testutil::Exists(client + "data/logs/20200101/fine.txt"));

    // What the run completed unpacks whole.
    char path[kArchVolumePathSize];
    std::snprintf(path, sizeof path, "%s", DataFile(1).c_str());
    fs::create_directories(client + "unpacked");
    // The unpack must return a non-empty string and log no DEARCH error.
    EXPECT_NE(DEARCH(nullptr, client + "unpacked/", path), "");
    EXPECT_EQ(Get(client + "unpacked/data/files/archtemp/Входящие/" + DateOf(1700000000) + "/GOOD/a.txt"),
              "content of GOOD");
    EXPECT_EQ(LoggedCount("DEARCH Error"), 0);
}

TEST_F(FailedRunTest, DamagedRowQueryFailsItsMessage)
{
    FixtureMessage m;
    // make_optional: at -O3 GCC 12 takes the assignment of a literal here for a read of an unset value.
    m.referens = std::make_optional<std::string>("TWO");
    m.recipients = {"first", "second"};
    const std::string mid = "[MID " + std::to_string(fixture->AddMessage(m)) + "]";
    // Reading the second recipient's row fails inside the step.
    fixture->Db().Exec("alter table rcp_tbl rename to rcp_rows");
    // The real table moves to rcp_rows, and a view takes its name. abs of the smallest 64-bit
    // integer raises SQLite's integer overflow error when the step reaches the "second" row.
    fixture->Db().Exec("create view rcp_tbl as select id, parentid, case when rcpname='second' "
                       "then abs(-9223372036854775808) else rcpname end as rcpname from rcp_rows");
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    ClientWindow clientWindow;
    CreateNewArch("Сбой строки");
    ExpectNothingRemoved(before);
    // Both lines name the message and the library's reason.
    EXPECT_TRUE(Logged("Ошибка архивации (select rcp_tbl). Невозможно получить информацию. " + mid +
                       ": integer overflow"));
    EXPECT_TRUE(RedLine("Ошибка архивации. Невозможно получить информацию. " + mid + ": integer overflow"));
    // The run's own statements that failed on the view are shown as well.
    EXPECT_TRUE(RedLine("Ошибка выполнения запроса: create index if not exists rcp_tbl_parentid on rcp_tbl"));
    // The failed message is not in the deletion list.
    for (const Tsdel& d : SdelList)
        EXPECT_NE(d.Referens, "TWO");
}

// The working copy's confirmations are a view that takes no deletions: each refused deletion is
// shown with its message's id, the other deletions go on, and the run completes.
TEST_F(ArchiveRunTest, RefusedDeletionsAreShownWithTheirMessage)
{
    FixtureMessage m;
    // make_optional: at -O3 GCC 12 takes the assignment of a literal here for a read of an unset value.
    m.referens = std::make_optional<std::string>("VIEW");
    m.confirmations = {{"CN=Clerk", "1"}};
    const int id = fixture->AddMessage(m);
    // SQLite rejects deletes on a view that has no triggers, so only the confirmations' deletion
    // fails.
    fixture->Db().Exec("alter table conf_tbl rename to conf_rows");
    fixture->Db().Exec("create view conf_tbl as select * from conf_rows");
    fixture.reset();
    ClientWindow clientWindow;
    CreateNewArch("Вид");
    EXPECT_TRUE(RedLine("Ошибка выполнения запроса: delete from conf_tbl where parentid=" + std::to_string(id)));
    EXPECT_FALSE(RedLine("Ошибка выполнения запроса: delete from msgs_tbl"));
    // The message itself is still removed from the working copy and listed for clearing.
    EXPECT_TRUE(MessageIds(program + "data/db_quor.qdb").empty());
    EXPECT_EQ(ClearJobFiles().size(), 1u);
}

TEST_F(ArchiveRunTest, NullFolderNameStaysNull)
{
    // Adds a folder with a NULL name under folder 4, in a client without FillClient's messages.
    fixture->Db().Exec("insert into folders_tbl (parentid, name, havefiles, treeid) values (4, NULL, 0, 0)");
    fixture.reset();
    CreateNewArch("Без имени");
    auto records = Parse(DataFile(1));
    auto carried = OpenCarriedDatabase(records);
    ASSERT_TRUE(carried && carried->Db);
    EXPECT_EQ(Column(*carried, "select count(*) from folders_tbl where name is null"), std::vector<std::string>{"1"});
}

TEST_F(ArchiveRunTest, LeftoversOfAKilledRunAreRemovedFirst)
{
    FillClient();
    fixture.reset();
    // Journals, the backup, a dated archive database, a temporary copy and a partial clear-job
    // file, as a killed run could leave them.
    const std::vector<std::string> leftovers = {
        program + "data/db_quor.qdb-journal", program + "data/db_quor.backup-journal",
        program + "data/db_quor.backup",      program + "data/quor_arch_20200101_01_01.qdb",
        program + "data/.db_quor.qdb.copy-Ab12Cd", client + "clearjob/.jobv2_0001.txt.part"};
    for (const std::string& path : leftovers)
        testutil::WriteFile(path, "left by a killed run");
    CreateNewArch("После сбоя");
    for (const std::string& path : leftovers)
        EXPECT_FALSE(testutil::Exists(path)) << path;
    EXPECT_TRUE(Logged("Архивация завершена успешно!"));
    EXPECT_EQ(ClearJobFiles(), std::vector<std::string>{"jobv2_0001.txt"});
    EXPECT_TRUE(Logged("Удалён файл прерванного запуска [" + program + "data/db_quor.qdb-journal]"));

    // One that cannot be removed refuses the run.
    fs::create_directories(program + "data/db_quor.qdb-journal/x");
    // A non-empty directory now sits at the journal's path. It cannot be removed as a file, so
    // this second run stops before making data file 02.
    CreateNewArch("Не удалить");
    EXPECT_TRUE(RedLine("Невозможно удалить файл прерванного запуска " + program + "data/db_quor.qdb-journal: "));
    EXPECT_FALSE(testutil::Exists(DataFile(2)));
}

TEST_F(ArchiveRunTest, RunStartedOutsideTheProgramFolderIsRefused)
{
    FillClient();
    auto before = MessageIds(fixture->DatabasePath());
    fixture.reset();
    ClientWindow clientWindow;
    // From the client directory "data/db_quor.qdb" is the client's live database.
    fs::current_path(client);
    CreateNewArch("Не отсюда");
    char dataFile[kArchVolumePathSize] = {};
    std::snprintf(dataFile, sizeof dataFile, "%s", DataFile(1).c_str());
    // ExecuteArch checks the directory as well and also returns 0. Each refusal writes one log
    // line, two in all.
    EXPECT_EQ(ExecuteArch("Не отсюда", "x.qdb", dataFile), 0);
    fs::current_path(program);

    EXPECT_EQ(MessageIds(client + "data/db_quor.qdb"), before);
    // The red line names the directory without its trailing slash.
    EXPECT_TRUE(RedLine("Текущий каталог " + client.substr(0, client.size() - 1) + " не является каталогом программы"));
    EXPECT_EQ(LoggedCount("Текущий каталог ["), 2);
    EXPECT_TRUE(clientWindow.Texts().empty());
    EXPECT_TRUE(ClearJobFiles().empty());
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_FALSE(testutil::Exists(program + "archs.ini"));
}

TEST_F(ArchiveRunTest, RefusalsAreReportedInRed)
{
    // An archive already connected under the same name refuses the run before any file is made.
    // The window's last line says it may be closed.
    fixture->AddConnectedArchive("Занято", "/data/arch/x.qdb");
    fixture.reset();
    CreateNewArch("Занято");
    EXPECT_FALSE(testutil::Exists(DataFile(1)));
    EXPECT_TRUE(Logged("Архив с именем [Занято] уже подключен."));
    EXPECT_FALSE(testutil::Exists(program + "archs.ini"));
    EXPECT_EQ(window.lines.back().text, "Окно архиватора можно закрыть.");

    // With the client's database gone, the refusal names its full path. Only the colour of the red
    // line is checked.
    fs::remove(client + "data/db_quor.qdb");
    CreateNewArch("Без базы");
    EXPECT_TRUE(Logged("Рабочая база данных Quor не найдена [" + client + "data/db_quor.qdb]."));
    bool red = false;
    for (const auto& l : window.lines)
        red = red || (l.color == kColorRed && l.text.find("Рабочая база данных Quor не найдена") == 0);
    EXPECT_TRUE(red);
}

} // namespace
