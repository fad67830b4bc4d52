// Connecting, disconnecting and loading archives, with the client absent and present: what lands
// in the client directory, "archs.ini" and arch_tbl, the texts the client receives, and what
// is refused before anything changes.
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <thread>
#include <unistd.h>

#include "ArchConnect.h"
#include "ArchsIni.h"
#include "ArchFixture.h"
#include "LogPane.h"
#include "Files.h"
#include "Paths.h"
#include "QtText.h"
#include "Tsqlite.h"
#include "ArchTable.h"

namespace {

using apptest::ArchRow;
using apptest::ArchTest;
using apptest::FakeClient;

FakeClient::Answer Replying(const std::string& suffix)
{
    return [suffix](const std::string& command) { return suffix.empty() ? std::string() : command + suffix; };
}

class ArchConnectTest : public ArchTest {
protected:
    // "Загрузить файл архива" with the file chosen in its dialog; an empty path cancels it.
    void LoadThroughDialog(const std::string& path)
    {
        // The hook is registered before the click because Button4Click opens the dialog modally
        // and only returns after the hook has closed it.
        apptest::OnNextModal([path](QWidget* w) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            if (path.empty()) {
                dialog->reject();
                return;
            }
            // Typed as a user would: selectFile leaves a focused name field alone.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->setText(ToQ(path));
            // If the dialog is still visible afterwards, the typed path was not taken, and the
            // check below reports which path it was.
            QMetaObject::invokeMethod(dialog, "accept");
            EXPECT_FALSE(dialog->isVisible()) << path;
        });
        Form().Button4Click();
    }
    void Connect(const std::string& caption)
    {
        // The list is refreshed first, so list 1 shows the archs.ini sections as they stand now;
        // the assertion fails if no item has this caption.
        Form().RefreshArchList();
        ASSERT_TRUE(Select(1, caption)) << caption;
        Form().Button2Click();
    }
    void Disconnect(const std::string& caption)
    {
        // List 2 holds the connected archives, so the refresh picks up rows added directly to
        // arch_tbl.
        Form().RefreshArchList();
        ASSERT_TRUE(Select(2, caption)) << caption;
        Form().Button3Click();
    }
    void Section(int number, const std::string& file, const std::string& name)
    {
        // Writes the file path and the caption of one section; without UpdateFile nothing reaches
        // the file on disk.
        plat::IniFile ini = Ini();
        ini.WriteString(std::to_string(number), "ArchName", file);
        ini.WriteString(std::to_string(number), "Arch", name);
        ASSERT_TRUE(ini.UpdateFile());
    }
    std::string RootName(const std::string& relativeDb)
    {
        Tsqlite db(&binModule_, ClientPath(ClientDir(), relativeDb).c_str());
        TSqlStatement st(db);
        db.First(st.Cell(), "select name from folders_tbl where id=1");
        return st.Step() == SQLITE_ROW ? st.Text(0) : "<none>";
    }
    bool ClientFile(const std::string& relative) { return plat::FileExists(ClientDir() + relative); }
    void Put(const std::string& relative)
    {
        ASSERT_TRUE(testutil::WriteFile(plat::ToSystemPath(ClientDir() + relative), "x"));
    }
    std::vector<std::string> NoFiles() { return {}; }
};

TEST_F(ArchConnectTest, ARunsArchiveConnectsAndDisconnectsWithoutTheClient)
{
    const std::string dataFile = MakeRunArchive("Архив 2022:12:07 18:00");
    ASSERT_TRUE(plat::FileExists(SecondVolume(dataFile)));
    // The connected name is the display name with each ':' replaced by '.'.
    const std::string name = "Архив 2022.12.07 18.00";
    Put("data/files/archtemp/осталось.txt"); // left by an earlier unpack that failed
    const Snapshot before = ClientFiles();

    Connect("Архив 2022:12:07 18:00");
    // Only archtemp may lose files, because the leftover placed there must be cleared by the
    // unpack.
    EXPECT_TRUE(Kept(before, {"data/files/archtemp/"}));
    const std::vector<ArchRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, name);
    // rfind at position 0 tests for a prefix: the database gets a generated name directly in
    // data/arch.
    EXPECT_EQ(rows[0].tree.rfind("/data/arch/quor_arch_", 0), 0u) << rows[0].tree;
    EXPECT_EQ(rows[0].use, 1);
    EXPECT_EQ(RootName(rows[0].tree), name);
    EXPECT_EQ(FilesNamed("data/files/" + name, "вложение.bin"), 2); // from both volumes
    EXPECT_EQ(FilesNamed("data/files/" + name, "осталось.txt"), 0);
    EXPECT_EQ(Listing("data/files/archtemp"), NoFiles());
    EXPECT_EQ(Ini().ReadString("1", "Arch", ""), name);
    // Two messages were archived, so MesCount is 2.
    EXPECT_EQ(Ini().ReadInteger("1", "MesCount", -1), 2);
    EXPECT_EQ(Ini().ReadString("1", "ArchName", ""), dataFile);
    // A run's own archive records its start date; a file loaded from elsewhere gets none (see the
    // loading test below).
    EXPECT_NE(Ini().ReadString("1", "DTStart", ""), "");
    // With no client window, connecting only reports that the archive will load once the client
    // starts.
    EXPECT_TRUE(PaneHas("Quor не запущено, архив будет загружен после запуска"));
    EXPECT_FALSE(PaneHas("Quor: Архив подключен."));
    EXPECT_EQ(Captions(2), std::vector<std::string>{name});
    // Bold in list 1 marks the section whose archive is connected.
    EXPECT_TRUE(Bold(1, name));
    EXPECT_EQ(Page(), 1);
    EXPECT_TRUE(Control<QPushButton>("Button4")->isEnabled());
    EXPECT_TRUE(List(1)->isEnabled());

    // Connecting it again changes nothing.
    const Snapshot connected = ClientFiles();
    const std::vector<std::string> databases = Listing("data/arch");
    std::string box;
    // The message box is accepted and its text is captured in box.
    apptest::AcceptNextMessageBox(&box);
    Connect(name);
    EXPECT_EQ(box, "Архив с именем \"" + name + "\" уже загружен!");
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Listing("data/arch"), databases);
    EXPECT_EQ(Listing("data/files/archtemp"), NoFiles());
    EXPECT_EQ(FilesNamed("data/files/" + name, "вложение.bin"), 2);
    EXPECT_EQ(ClientFiles(), connected);

    Form().RichEdit1->Clear();
    Disconnect(name);
    // Keys in the snapshot are relative, so the leading '/' of the tree path is stripped to match
    // the database file's key.
    EXPECT_TRUE(Kept(connected, {"data/files/" + name + "/", rows[0].tree.substr(1)}));
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(ClientFile(rows[0].tree.substr(1)));
    EXPECT_EQ(Listing("data/files/" + name), std::vector<std::string>{"<none>"});
    EXPECT_TRUE(PaneHas("Quor не запущено, архив будет отключен удаленно"));
    EXPECT_TRUE(PaneHas("Архив отключен"));
    // Disconnecting removes the row and files but leaves the archs.ini section.
    EXPECT_EQ(Ini().ReadSections(), std::vector<std::string>{"1"});
    EXPECT_EQ(Page(), 1);
}

TEST_F(ArchConnectTest, WithTheClientTheTextsAreExactAndItsOkIsAwaited)
{
    Section(1, MakeArchive("Имя 10:30", "hand"), "Ручной");
    // On ":ok" FakeClient adds the arch_tbl row itself, so the single row checked below proves the
    // form added none of its own.
    FakeClient client(Db(), Replying(":ok"));
    const std::string name = "Имя 10.30";
    const Snapshot before = ClientFiles();

    Connect("Ручной");
    EXPECT_TRUE(Kept(before));
    // The load text carries the database path in archname and the tree name in treename.
    EXPECT_EQ(client.Texts(), std::vector<std::string>{"arch:load\narchname:/data/arch/hand.qdb\ntreename:" + name + "\n"});
    EXPECT_EQ(Rows(), (std::vector<ArchRow>{{name, "/data/arch/hand.qdb", 1}})); // the client's row only
    EXPECT_TRUE(PaneHas("Ожидается отклик Quor"));
    EXPECT_EQ(PaneCount("Quor: Архив подключен."), 1);
    EXPECT_EQ(PaneCount("Окно архиватора можно закрыть."), 1);
    // The folder holds only what the archive carried, its Входящие tree.
    EXPECT_EQ(Listing("data/files/" + name), std::vector<std::string>{"Входящие"});
    const Snapshot connected = ClientFiles();

    Disconnect(name);
    EXPECT_TRUE(Kept(connected, {"data/files/" + name + "/"}));
    ASSERT_EQ(client.Texts().size(), 2u);
    // The delete text swaps the fields: archname carries the tree name and treename the database
    // path.
    EXPECT_EQ(client.Texts()[1], "arch:delete\narchname:" + name + "\ntreename:/data/arch/hand.qdb\n");
    EXPECT_EQ(PaneCount("Quor: Архив отключен."), 1);
    EXPECT_TRUE(PaneHas("Архив отключен"));
    EXPECT_EQ(Listing("data/files/" + name), std::vector<std::string>{"<none>"});
    EXPECT_TRUE(ClientFile("data/arch/hand.qdb")); // the client's to remove
    EXPECT_TRUE(Rows().empty());
}

TEST_F(ArchConnectTest, AnswersOtherThanOkConfirmNothingAndRemoveNothing)
{
    Section(1, MakeArchive("Ответы", "answers"), "Ответы");
    // Shortens the wait for an answer so the case without any reply ends quickly.
    Form().ArchLists.answerLimitMs = 300;
    struct Case {
        std::string suffix;
        std::string load, remove; // the red lines
    };
    const std::string longTail = std::string(300, 'x') + ":ok";
    // The cases are a wrong suffix, a newline before ok, a long answer that still ends in ":ok",
    // and no reply at all; none of them counts as confirmation.
    const Case cases[] = {
        {":error", "Quor не подтвердил подключение архива: arch:load:error",
         "Quor не подтвердил отключение архива: arch:delete:error"},
        {"\nok", "Quor не подтвердил подключение архива: arch:load?ok",
         "Quor не подтвердил отключение архива: arch:delete?ok"},
        {longTail, "Quor не подтвердил подключение архива: arch:loadxxx",
         "Quor не подтвердил отключение архива: arch:deletexxx"},
        {"", "Quor не ответил: подключение архива не подтверждено.",
         "Quor не ответил: отключение архива не подтверждено."},
    };
    // A connected archive with a database and a file, so a failed disconnect can be shown to
    // delete neither.
    AddRow("Отключаемый", "/data/arch/d.qdb", 1);
    Put("data/arch/d.qdb");
    Put("data/files/Отключаемый/оставить.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        // Each case gets a fresh client with its own answer; the previous one is closed and its
        // sender threads are joined at the end of the iteration.
        FakeClient client(Db(), Replying(c.suffix));
        Form().RichEdit1->Clear();
        Connect("Ответы");
        EXPECT_FALSE(PaneHas("Quor: Архив подключен."));
        EXPECT_FALSE(PaneHas("Окно архиватора можно закрыть."));
        EXPECT_TRUE(PaneRed(c.load));
        // The single row is still Отключаемый: the failed load added nothing.
        EXPECT_EQ(Rows().size(), 1u);

        Disconnect("Отключаемый");
        EXPECT_FALSE(PaneHas("Quor: Архив отключен."));
        EXPECT_FALSE(PaneHas("Архив отключен"));
        EXPECT_TRUE(PaneRed(c.remove));
        EXPECT_EQ(Rows().size(), 1u);
        EXPECT_TRUE(ClientFile("data/files/Отключаемый/оставить.txt"));
        EXPECT_TRUE(ClientFile("data/arch/d.qdb"));
    }
    // An "ok" that no action waits for says nothing; the lists are still brought up to date.
    Form().RichEdit1->Clear();
    // An unsolicited answer as if it came from the client.
    Client("arch:load:ok");
    EXPECT_FALSE(PaneHas("Quor: Архив подключен."));
    EXPECT_TRUE(PaneHas("Обновление списка архивов"));
}

TEST_F(ArchConnectTest, UnsafeAndReservedNamesAreRefusedWithNothingChanged)
{
    FixtureMessage live;
    live.referens = "LIVE-REF";
    live.attachments = {{"живое.txt", "x"}};
    Db().AddMessage(live);
    Put("data/files/Входящие/живое.txt");
    // Empty, dot names, path separators, line breaks, reserved folder names, a live message's
    // reference and an over-long name must all be refused.
    const std::string names[] = {"",         ".",        "..",       "a/b",          "a\\b",
                                 "a\nb",     "a\rb",     "archtemp", "Входящие",     "LIVE-REF",
                                 std::string(250, 'n')};
    const Snapshot before = ClientFiles();
    int i = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE("[" + name + "]");
        // Each name gets its own archive file, so one refusal cannot affect the next case.
        const std::string file = MakeArchive(name, "unsafe" + std::to_string(++i));
        Form().RichEdit1->Clear();
        LoadThroughDialog(file);
        EXPECT_TRUE(PaneRed("Архив не подключен: имя архива ["));
        EXPECT_TRUE(Ini().ReadSections().empty());
        EXPECT_TRUE(Rows().empty());
        // What the unpack made went again, folders included.
        EXPECT_EQ(ClientFiles(), before);
        // The live message's files are neither removed nor duplicated.
        EXPECT_EQ(FilesNamed("data/files", "живое.txt"), 2);
    }
}

TEST_F(ArchConnectTest, LoadingFromAnyPlaceAddsASectionWithoutDates)
{
    // Two existing sections, so the loaded file must take number 3.
    WriteArchsIni("[1]\nArch=A\n[2]\nArch=B\n");
    const std::string file = MakeArchive("Внешний", "external");
    Form().ShowPage(1);
    LoadThroughDialog(file);
    EXPECT_EQ(Form().OpenDialog1->nameFilters(), QStringList{ToQ("Файлы архива (*.dat)")});
    EXPECT_EQ(Form().OpenDialog1->defaultSuffix(), "dat");
    // A successful load switches to page 0.
    EXPECT_EQ(Page(), 0);
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Ini().ReadString("3", "Arch", ""), "Внешний");
    EXPECT_EQ(Ini().ReadInteger("3", "MesCount", -1), 2);
    EXPECT_EQ(Ini().ReadString("3", "ArchName", ""), file);
    EXPECT_EQ(Ini().ReadString("3", "DTStart", "<none>"), "<none>");
    ASSERT_TRUE(Select(1, "Внешний"));
    // A loaded file has no dates, so both date labels show "undefined".
    EXPECT_EQ(Text("Label13"), "Не определено");
    EXPECT_EQ(Text("Label23"), "Не определено");

    // Cancelled, not an archive, or a path too long to hold: only the refresh.
    const std::string garbage = root_.path() + "archives/garbage.dat";
    ASSERT_TRUE(testutil::WriteFile(garbage, "это не архив"));
    // Two 120-character folders make a path long enough to be refused as too long to hold.
    const std::string deep = root_.path() + std::string(120, 'd') + "/" + std::string(120, 'e') + "/a.dat";
    ASSERT_TRUE(testutil::WriteFile(deep, "x"));
    // An empty path makes the dialog hook cancel the dialog.
    for (const std::string& path : {std::string(), garbage, deep}) {
        Form().ShowPage(1);
        Form().RichEdit1->Clear();
        LoadThroughDialog(path);
        EXPECT_EQ(Ini().ReadSections().size(), 3u);
        EXPECT_TRUE(PaneHas("Обновление списка архивов"));
    }
    EXPECT_EQ(Page(), 0);
    EXPECT_TRUE(PaneRed("Слишком длинное значение не используется: "));
    EXPECT_TRUE(Logged("Архив не загружен ! "));
}

// A file that is no archive, or an archive cut short: the window sends the user to the log, and
// the log tells what the reader found: the file, the offset and what was wrong there.
TEST_F(ArchConnectTest, AnArchiveThatCannotBeUnpackedIsExplainedInTheLog)
{
    const std::string garbage = root_.path() + "archives/garbage.dat";
    // Sixteen bytes of text, so the reader runs off the end at offset 16.
    ASSERT_TRUE(testutil::WriteFile(garbage, "not an archive!!"));
    const std::string cut = MakeArchive("Обрезанный", "cut");
    const std::string bytes = testutil::ReadFile(cut);
    // Dropping the last 10 bytes leaves the final record claiming more bytes than the volume still
    // holds.
    ASSERT_TRUE(testutil::WriteFile(cut, bytes.substr(0, bytes.size() - 10)));
    const std::pair<std::string, std::string> cases[] = {
        {garbage, "смещение 16: архив кончился без записи базы данных (слов неизвестного вида пропущено: 4)"},
        {cut, " б выходят за конец тома (в томе осталось "},
    };
    for (const auto& [file, problem] : cases) {
        SCOPED_TRACE(file);
        Form().RichEdit1->Clear();
        LoadThroughDialog(file);
        EXPECT_TRUE(PaneRed("Архив не загружен (подробности в протоколе)! "));
        const std::string head = "DEARCH: архив не распакован [" + file + "], ";
        const std::vector<std::string> lines = LogLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            // Only a log line that both starts with the file's header and names the problem
            // counts.
            return line.starts_with(head) && line.find(problem) != std::string::npos;
        }));
    }
    EXPECT_TRUE(Ini().ReadSections().empty());
}

// A run that lists its archive while a file is loaded keeps its section: the load takes the next
// number as the file stands when it writes its own. With no number left, nothing is loaded.
TEST_F(ArchConnectTest, ALoadedFileNeverTakesTheSectionOfARunListedMeanwhile)
{
    WriteArchsIni("[1]\nArch=A\n[2]\nArch=B\n");
    const std::string file = MakeArchive("Внешний", "external");
    int listed = 0;
    // Every line added to the pane inserts a row in this model, so the hook below sees each line
    // as it is written.
    TLogModel& pane = Form().RichEdit1->Lines();
    // Once the load has begun, before it unpacks: the run's listing on its own thread.
    const QMetaObject::Connection hook = QObject::connect(&pane, &QAbstractItemModel::rowsInserted, [&] {
        const std::string line = apptest::P(pane.Text(pane.rowCount() - 1));
        // listed == 0 makes the hook fire only once, on the first load message.
        if (listed == 0 && line.find("Загружается архив: ") != std::string::npos) {
            const ArchRecord run{"2026.12.17 10:00:00", "2026.12.17 10:05:00", 7, "/arch/run.dat", "Запуск"};
            // The run records its archive from another thread, joined here, so archs.ini gains
            // section 3 before the load picks its number.
            std::thread([&] { listed = RecordNewArchive(IniPath(), run); }).join();
        }
    });
    LoadThroughDialog(file);
    // Disconnected before the second load, so the run is not recorded again.
    QObject::disconnect(hook);
    EXPECT_EQ(listed, 3);
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(Ini().ReadString("3", "Arch", ""), "Запуск");
    EXPECT_EQ(Ini().ReadInteger("3", "MesCount", -1), 7);
    EXPECT_EQ(Ini().ReadString("3", "ArchName", ""), "/arch/run.dat");
    EXPECT_EQ(Ini().ReadString("4", "Arch", ""), "Внешний");
    EXPECT_EQ(Ini().ReadString("4", "ArchName", ""), file);
    EXPECT_EQ(Rows().size(), 1u);

    // The only section already has the largest int number, so no next number exists.
    const std::string full = "[2147483647]\nArch=Последний\n";
    WriteArchsIni(full);
    // Without this delete, the row from the first load would refuse the second one as already
    // loaded before any section number is chosen.
    Db().Db().Exec("delete from arch_tbl");
    const Snapshot before = ClientFiles();
    LoadThroughDialog(file);
    EXPECT_TRUE(PaneRed("Номера разделов archs.ini исчерпаны (наибольший допустимый 2147483647), архив не загружен."));
    EXPECT_TRUE(Logged("Номера разделов archs.ini исчерпаны (наибольший допустимый 2147483647), архив не загружен."));
    // The file must be byte for byte what was written: the refused load touched nothing.
    EXPECT_EQ(testutil::ReadFile(IniPath()), full);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(Kept(before));
}

TEST_F(ArchConnectTest, WhatCannotBeCheckedOrRecordedStopsBeforeAnyChange)
{
    const std::string file = MakeArchive("Проверка", "check");
    Snapshot before = ClientFiles();
    auto nothingChanged = [&] {
        EXPECT_TRUE(Ini().ReadSections().empty());
        EXPECT_EQ(ClientFiles(), before);
    };
    // A table that cannot be read is no "already loaded".
    Db().Db().Exec("alter table arch_tbl rename to arch_tbl_saved");
    // A table without an archname column makes the read of connected archives fail.
    Db().Db().Exec("create table arch_tbl (id integer primary key, treename text, use integer)");
    LoadThroughDialog(file);
    EXPECT_TRUE(PaneRed("Архив не подключен: список подключенных архивов Quor не прочитан."));
    nothingChanged();
    Db().Db().Exec("drop table arch_tbl");
    // The saved table is restored so the later steps work on the real arch_tbl.
    Db().Db().Exec("alter table arch_tbl_saved rename to arch_tbl");

    // Every temporary of archs.ini this process writes (appended: at -O3 GCC 12 sees a false
    // overlap in "literal" + std::string).
    std::string writerSuffix = "-";
    writerSuffix += std::to_string(getpid());
    // While armed, writes of archs.ini temporaries ending in this suffix fail.
    plat::ArmWriteFault(writerSuffix, 0);
    LoadThroughDialog(file);
    // Disarmed before the checks, so later writes of archs.ini succeed.
    plat::DisarmWriteFaults();
    EXPECT_TRUE(PaneRed("Архив не подключен: archs.ini не записан ["));
    EXPECT_TRUE(Rows().empty());
    nothingChanged();

    // A disconnect whose row went meanwhile, or whose table cannot be read, removes nothing.
    AddRow("Проверка", "/data/arch/p.qdb", 1);
    Put("data/arch/p.qdb");
    Form().RefreshArchList();
    ASSERT_TRUE(Select(2, "Проверка"));
    // The table is swapped after the selection, so the disconnect fails on reading it, not on
    // finding the item.
    Db().Db().Exec("alter table arch_tbl rename to arch_tbl_saved");
    Db().Db().Exec("create table arch_tbl (id integer primary key, treename text, use integer)");
    Form().Button3Click();
    EXPECT_TRUE(PaneRed("Архив не отключен: список подключенных архивов Quor не прочитан."));
    Db().Db().Exec("drop table arch_tbl");
    Db().Db().Exec("alter table arch_tbl_saved rename to arch_tbl");
    Form().RefreshArchList();
    ASSERT_TRUE(Select(2, "Проверка"));
    // The row disappears after selection, as if the client removed it in the meantime.
    Db().Db().Exec("delete from arch_tbl");
    Form().Button3Click();
    EXPECT_TRUE(PaneRed("Архив [Проверка] не найден среди подключенных архивов Quor."));
    EXPECT_TRUE(ClientFile("data/arch/p.qdb"));

    // Without the client's working database nothing is connected, listed or disconnected.
    AddRow("Проверка", "/data/arch/p.qdb", 1);
    Form().RefreshArchList();
    ASSERT_TRUE(Select(2, "Проверка"));
    // Removing the working database makes both the disconnect and the refresh of list 2 fail, as
    // the checks below show.
    ASSERT_TRUE(plat::DeleteFile(Db().DatabasePath()));
    Form().Button3Click();
    EXPECT_TRUE(PaneRed("Архив не отключен: рабочая база данных Quor не найдена"));
    EXPECT_TRUE(Captions(2).empty());
    EXPECT_TRUE(Logged("List: рабочая база данных Quor не найдена [" + Db().DatabasePath() + "]"));
    ASSERT_TRUE(plat::DeleteFile(ClientDir() + "data/arch/p.qdb"));
    // A new snapshot, since the disconnect checks changed the directory.
    before = ClientFiles();
    LoadThroughDialog(file);
    EXPECT_TRUE(PaneRed("Архив не подключен: рабочая база данных Quor не найдена"));
    nothingChanged();
    // The load must not create an empty working database in its place.
    EXPECT_FALSE(plat::FileExists(Db().DatabasePath()));
}

TEST_F(ArchConnectTest, ADisconnectDeletesOnlyADatabaseDirectlyInDataArch)
{
    struct Case {
        std::string tree;
        bool deleted;
    };
    // Only the first path is a file directly in data/arch; the others point above it, elsewhere,
    // are relative, or sit in a subfolder.
    const Case cases[] = {{"/data/arch/x1.qdb", true},        {"/data/arch/../db_quor.qdb", false},
                          {"/data/x3.qdb", false},            {"data/arch/x4.qdb", false},
                          {"/data/arch/sub/x5.qdb", false}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        const std::string name = "База " + std::to_string(++i);
        // An existing file is not overwritten with "x", so the check at the end can tell that it
        // survived.
        if (!ClientFile(ClientPath("", c.tree)))
            Put(ClientPath("", c.tree));
        AddRow(name, c.tree, 1);
        Disconnect(name);
        // In every case the row goes; only the deletion of the database differs.
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(ClientFile(ClientPath("", c.tree)), !c.deleted);
        EXPECT_TRUE(PaneHas("Архив отключен"));
    }
    EXPECT_TRUE(plat::FileExists(Db().DatabasePath()));
    // The pane names the path that points outside data/arch.
    EXPECT_TRUE(PaneHas("База архива [/data/arch/../db_quor.qdb] вне data/arch не удаляется."));
}

TEST_F(ArchConnectTest, ADisconnectNeverEmptiesAFolderNamedByAnUnusableName)
{
    // The names of the reserved folders are archtemp and Входящие.
    for (const std::string name : {"archtemp", "Входящие"}) {
        SCOPED_TRACE(name);
        Put("data/files/" + name + "/оставить.txt");
        AddRow(name, "/data/arch/" + name + ".qdb", 1);
        Form().RichEdit1->Clear();
        Disconnect(name);
        EXPECT_TRUE(Rows().empty());
        EXPECT_TRUE(ClientFile("data/files/" + name + "/оставить.txt"));
        // The row is removed but the reserved folder keeps its files, and the pane says so in red.
        EXPECT_TRUE(PaneRed("Каталог файлов архива [" + name + "] не тронут"));
        EXPECT_TRUE(PaneHas("Архив отключен"));
    }
}

TEST_F(ArchConnectTest, ActionsWithoutAnArchiveToActOn)
{
    Form().RefreshArchList();
    // Both buttons are called through member pointers with nothing selected in the lists.
    for (auto click : {&TForm1::Button2Click, &TForm1::Button3Click}) {
        std::string box;
        apptest::AcceptNextMessageBox(&box);
        Form().ShowPage(0);
        (Form().*click)();
        EXPECT_EQ(box, "Ничего не выбрано.");
        // Each button switches the form to page 1.
        EXPECT_EQ(Page(), 1);
    }

    const std::string missing = root_.path() + "archives/нет.dat";
    // A section whose file does not exist.
    Section(1, missing, "Нет файла");
    Connect("Нет файла");
    EXPECT_TRUE(PaneRed("ERROR : Архив не найден в указанном мете: " + missing));

    // The unpacking's message box about a missing volume reaches the window while it unpacks.
    const std::string dataFile = MakeRunArchive("Тома");
    const std::string second = SecondVolume(dataFile);
    // Removing the second volume makes the unpack fail partway through.
    ASSERT_TRUE(plat::DeleteFile(second));
    std::string box;
    apptest::AcceptNextMessageBox(&box);
    Connect("Тома");
    EXPECT_EQ(box, "Файл [" + second + "] не найден !");
    EXPECT_TRUE(PaneRed("Архив не загружен (подробности в протоколе)! "));
    EXPECT_TRUE(Rows().empty());
    // The run recorded section 2 for its archive, after section 1 written above.
    EXPECT_EQ(Ini().ReadString("2", "Arch", ""), "Тома");
}

TEST_F(ArchConnectTest, TheArchiveControlsStayDisabledWhileAnActionRuns)
{
    Section(1, MakeArchive("Кнопки", "buttons"), "Кнопки");
    AddRow("Подключен", "/data/arch/k.qdb", 1);
    // A client that never answers: the action waits its whole limit, and a run begins or ends
    // meanwhile.
    Form().ArchLists.answerLimitMs = 500;
    // An empty suffix means FakeClient never replies.
    FakeClient client(Db(), Replying(""));
    auto controls = [this] {
        std::vector<bool> on;
        for (const char* name : {"Button2", "Button3", "Button4", "Button7", "ListView1", "ListView2"})
            on.push_back(Control<QWidget>(name)->isEnabled());
        return on;
    };
    std::vector<bool> during, afterRunText;
    std::string runText = "set_gui:\nstate:1";
    // onText runs while the form is sending an arch command and waits; the controls are read at
    // that moment, and the run text is posted to the event loop so it is handled during the wait.
    client.onText = [&](const std::string& text) {
        if (text.rfind("arch:", 0) != 0)
            return;
        during = controls();
        QTimer::singleShot(0, &Form(), [&] {
            Program(runText);
            afterRunText = controls();
        });
    };
    Connect("Кнопки");
    // The six controls stay disabled throughout the wait, even after the run text.
    EXPECT_EQ(during, std::vector<bool>(6, false));
    EXPECT_EQ(afterRunText, std::vector<bool>(6, false));
    // The state set during the wait is applied only when the action ends: state:1 enables the
    // archive controls.
    EXPECT_TRUE(Control<QWidget>("Button4")->isEnabled());
    EXPECT_TRUE(List(2)->isEnabled());

    runText = "set_gui:\nstate:0";
    afterRunText.clear();
    Disconnect("Подключен");
    EXPECT_EQ(afterRunText, std::vector<bool>(6, false));
    // After state:0 the load button and list 1 stay disabled until a state:1 text arrives.
    EXPECT_FALSE(Control<QWidget>("Button4")->isEnabled());
    EXPECT_FALSE(List(1)->isEnabled());
    Program("set_gui:\nstate:1");
    EXPECT_TRUE(List(1)->isEnabled());
}

TEST_F(ArchConnectTest, TextsOverTheirLimitsAreRefusedNotCut)
{
    // A tree path of more than 250 characters.
    const std::string tree = "/data/arch/" + std::string(250, 'p') + ".qdb";
    AddRow("Длинный путь", tree, 1);
    Disconnect("Длинный путь");
    EXPECT_TRUE(PaneRed("Архив не отключен: слишком длинный путь базы архива /data/arch/ppp"));
    // A refused disconnect keeps the row.
    EXPECT_EQ(Rows().size(), 1u);

    // "arch:delete\narchname:" + a + "\ntreename:" + b + "\n" is 32 characters and the fields.
    std::string text;
    // 32 + 500 + 491 = 1023, the largest text accepted; one more 'b' makes 1024, which is refused,
    // and the output is left empty.
    EXPECT_TRUE(ClientCommandText("arch:delete", std::string(500, 'a'), std::string(491, 'b'), text));
    EXPECT_EQ(text.size(), 1023u);
    EXPECT_FALSE(ClientCommandText("arch:delete", std::string(500, 'a'), std::string(492, 'b'), text));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(PaneRed("Текст для Quor длиннее 1023 символов не отправлен."));
}

} // namespace
