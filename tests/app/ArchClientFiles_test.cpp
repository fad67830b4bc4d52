// Connecting and disconnecting through the window's buttons never harm the client's files: a
// folder the connect did not make is never emptied, the client's files are never replaced by an
// archive's copies, and a connect that is refused, fails or is refused by the client leaves the
// client directory as it found it. The stand-in client answers ok, error, late or not at all.
#include <QPushButton>
#include <QTest>
#include <memory>

#include "ArchFixture.h"
#include "Files.h"
#include "LogPane.h"
#include "Paths.h"
#include "TestProcess.h"
#include "Tsqlite.h"

namespace {

using apptest::ArchTest;

// The line that reports a client file left as it was because the archive holds a copy of it; the
// cases below expect it for the client's own "Quor 5.txt".
const std::string kKeptPrefix = "Файл уже существует, копия из архива пропущена: ";

class ArchClientFilesTest : public ArchTest {
protected:
    // The client is stopped before the base teardown, and its window is awaited gone, so a later
    // test's StartClient does not find this test's "Quor 5" window.
    void TearDown() override
    {
        StopClient();
        ArchTest::TearDown();
    }

    // The stand-in client "Quor5.exe" on this client directory, with its window open.
    void StartClient(const std::vector<std::string>& args)
    {
        // For example, args {"--answer", "error"} give "--client-dir", the client directory,
        // "--answer", "error".
        std::vector<std::string> all{"--client-dir", ClientDir()};
        all.insert(all.end(), args.begin(), args.end());
        client_ = std::make_unique<testutil::Process>(testutil::BinDir() + "Quor5.exe", all, root_.path());
        // An ASSERT inside this void helper returns only from the helper, so the test goes on
        // after a failure here; later sends need the window to exist.
        ASSERT_TRUE(apptest::WaitUntil([] { return plat::FindWindowByTitle("Quor 5"); }));
    }
    void StopClient()
    {
        client_.reset();
        // With no client started, client_ is already null and the wait passes as soon as no "Quor
        // 5" window is found.
        EXPECT_TRUE(apptest::WaitUntil([] { return !plat::FindWindowByTitle("Quor 5"); }));
    }
    // The client sends a text to the archiver's window now.
    void ClientSends(const std::string& text) { client_->Command("send Quor 5 Archivator\t" + text); }

    // Section number gets the archive's data file as ArchName and its caption as Arch.
    void Section(int number, const std::string& file, const std::string& name)
    {
        plat::IniFile ini = Ini();
        ini.WriteString(std::to_string(number), "ArchName", file);
        ini.WriteString(std::to_string(number), "Arch", name);
        ASSERT_TRUE(ini.UpdateFile());
    }
    void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }
    void ClickConnect(const std::string& caption)
    {
        // The list is rebuilt first so that sections written after the window was made can be
        // selected.
        Form().RefreshArchList();
        ASSERT_TRUE(Select(1, caption)) << caption;
        // A disabled connect button fails here instead of the click silently doing nothing.
        ASSERT_TRUE(Control<QPushButton>("Button2")->isEnabled());
        Click("Button2");
    }
    void ClickDisconnect(const std::string& caption)
    {
        Form().RefreshArchList();
        ASSERT_TRUE(Select(2, caption)) << caption;
        Click("Button3");
    }
    // The relative path uses '/' and is turned into a system path under the client directory.
    void Put(const std::string& relative, const std::string& text = "x")
    {
        ASSERT_TRUE(testutil::WriteFile(plat::ToSystemPath(ClientDir() + relative), text));
    }
    std::string Read(const std::string& relative) { return testutil::ReadFile(plat::ToSystemPath(ClientDir() + relative)); }
    bool ClientFile(const std::string& relative) { return plat::FileExists(ClientDir() + relative); }
    std::string IniText() { return testutil::ReadFile(IniPath()); }

    std::unique_ptr<testutil::Process> client_;
};

// An archive whose old client logs include one the client has too.
const std::vector<std::pair<std::string, std::string>> kLogs = {{"\\data\\logs\\", ""},
                                 {"\\data\\logs\\Quor 5.txt", "копия из архива"},
                                 {"\\data\\logs\\20240101\\", ""},
                                 {"\\data\\logs\\20240101\\Quor 5.txt", "старый журнал"}};

TEST_F(ArchClientFilesTest, AFolderOfTheArchivesNameThatNoConnectedArchiveOwnsIsNeverTouched)
{
    Section(1, MakeArchive("Чужая папка", "foreign", kLogs), "Чужая папка");
    // A nested file too, so that emptying the folder at any depth would show in the snapshot.
    Put("data/files/Чужая папка/своё.txt", "не трогать");
    Put("data/files/Чужая папка/вложено/ещё.txt", "и это");
    const Snapshot before = ClientFiles();
    const std::string ini = IniText();

    ClickConnect("Чужая папка");

    EXPECT_TRUE(PaneRed("Архив не подключен: каталог " + ClientDir() + "data/files/Чужая папка уже существует"));
    EXPECT_EQ(ClientFiles(), before);
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Page(), 1);
}

TEST_F(ArchClientFilesTest, AnArchivesCopiesNeverReplaceTheClientsFiles)
{
    Put("data/logs/Quor 5.txt", "журнал клиента");
    Section(1, MakeArchive("archtemp", "reserved", kLogs), "Занятое имя");
    Section(2, MakeArchive("Подключен", "again", kLogs), "Уже подключен");
    Section(3, MakeArchive("Новый", "new", kLogs), "Новый");
    AddRow("Подключен", "/data/arch/elsewhere.qdb", 1);
    const Snapshot before = ClientFiles();
    struct Case {
        std::string caption;
        bool connects;
    };
    const Case cases[] = {{"Занятое имя", false}, {"Уже подключен", false}, {"Новый", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // The pane is cleared for each case, so PaneHas only sees what that case's connect wrote.
        Form().RichEdit1->Clear();
        // The handler is registered before the click because the box opens inside it;
        // OnNextModal's timer then finds and accepts it.
        if (c.caption == "Уже подключен")
            apptest::AcceptNextMessageBox();
        ClickConnect(c.caption);
        // Every case reports the skipped log, the refused ones too.
        EXPECT_TRUE(PaneHas(kKeptPrefix + "\\data\\logs\\Quor 5.txt"));
        EXPECT_EQ(Read("data/logs/Quor 5.txt"), "журнал клиента");
        if (!c.connects) {
            EXPECT_EQ(ClientFiles(), before); // the log it did write went again
            continue;
        }
        EXPECT_TRUE(Kept(before));
        // The archive's old log in the dated folder, which the client lacked, was copied.
        EXPECT_EQ(Read("data/logs/20240101/Quor 5.txt"), "старый журнал");
        EXPECT_EQ(Listing("data/files/Новый"), std::vector<std::string>{"Входящие"});
    }
    // The skip also reaches the program's log file, not just the pane.
    EXPECT_TRUE(Logged(kKeptPrefix + "\\data\\logs\\Quor 5.txt"));
}

TEST_F(ArchClientFilesTest, AConnectTheClientRefusesLeavesNothingOneItDoesNotAnswerStays)
{
    // The data file's name has a colon; the checks after the loop show it becomes "Имя 10.30" both
    // as the folder name and as section 1's Arch value.
    Section(1, MakeArchive("Имя 10:30", "hand", kLogs), "Ручной");
    struct Case {
        std::string answer;
        std::string line;
        bool undone;
    };
    // The unanswered case must come last: it leaves the archive folder in place, and any later
    // case would then be refused because the folder already exists, instead of reaching the
    // client.
    const Case cases[] = {
        {"error", "Quor не подтвердил подключение архива: arch:load:error", true},
        {"newline", "Quor не подтвердил подключение архива: arch:load?ok", true},
        {"none", "Quor не ответил: подключение архива не подтверждено.", false},
    };
    const Snapshot before = ClientFiles();
    const std::string ini = IniText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        StartClient({"--answer", c.answer});
        // The answering cases keep the default limit; the silent one waits only 300 ms before
        // giving up.
        Form().ArchLists.answerLimitMs = c.undone ? plat::kDefaultSendTimeoutMs : 300;
        ClickConnect("Ручной");
        EXPECT_TRUE(PaneRed(c.line));
        EXPECT_TRUE(Rows().empty());
        if (c.undone) {
            // Also no second copy of the database for the next try.
            EXPECT_EQ(ClientFiles(), before);
            EXPECT_EQ(IniText(), ini);
        }
        StopClient();
    }
    // Left in place for the client, and a connect under the same name is refused meanwhile.
    EXPECT_TRUE(Kept(before));
    EXPECT_EQ(Listing("data/files/Имя 10.30"), std::vector<std::string>{"Входящие"});
    EXPECT_TRUE(ClientFile("data/arch/hand.qdb"));
    EXPECT_EQ(Ini().ReadString("1", "Arch", ""), "Имя 10.30");
    // The unanswered connect's leftovers are the starting point for the refused second connect.
    const Snapshot waiting = ClientFiles();
    ClickConnect("Имя 10.30");
    EXPECT_TRUE(PaneRed("Архив не подключен: каталог " + ClientDir() + "data/files/Имя 10.30 уже существует"));
    EXPECT_EQ(ClientFiles(), waiting);
}

TEST_F(ArchClientFilesTest, AnOkThatComesLateFinishesTheDisconnect)
{
    Section(1, MakeArchive("Поздний", "late", kLogs), "Поздний");
    struct Case {
        std::string what;
        std::vector<std::string> client;
        std::string line; // when the disconnect stops
    };
    const Case cases[] = {
        {"the answer comes after the wait", {"--answer", "late", "--late-ms", "600000"},
         "Quor не ответил: отключение архива не подтверждено."},
        {"the ok comes before the row goes", {"--answer", "ok"},
         "Архив не отключен: его строка в списке подключенных архивов Quor осталась."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case connects the same archive again, so the previous case must have finished its
        // disconnect completely.
        ClickConnect("Поздний"); // without the client: the row is written here
        ASSERT_EQ(Rows().size(), 1u);
        const Snapshot connected = ClientFiles();
        // c.client[1] is the value after "--answer": "ok" in the second case and "late" in the
        // first.
        const bool rowStays = c.client[1] == "ok";
        if (rowStays)
            Db().Db().Exec("create trigger keep_rows before delete on arch_tbl begin select raise(ignore); end");
        StartClient(c.client);
        // The late client waits 600000 ms, far past the 200 ms limit, so the disconnect surely
        // stops unanswered.
        Form().ArchLists.answerLimitMs = rowStays ? plat::kDefaultSendTimeoutMs : 200;
        Form().RichEdit1->Clear();

        ClickDisconnect("Поздний");
        EXPECT_TRUE(PaneRed(c.line));
        EXPECT_FALSE(PaneHas("Архив отключен"));
        EXPECT_EQ(Listing("data/files/Поздний"), std::vector<std::string>{"Входящие"});

        if (rowStays) {
            // The trigger goes first, as a delete made while it exists would be ignored too.
            Db().Db().Exec("drop trigger keep_rows");
            Db().Db().Exec("delete from arch_tbl");
        }
        ASSERT_TRUE(apptest::WaitUntil([this] { return Rows().empty(); }));
        // The late ok is sent only once the row is gone, whichever case it is.
        ClientSends("arch:delete:ok");
        ASSERT_TRUE(apptest::WaitUntil([this] { return !ClientFile("data/files/Поздний"); }));
        EXPECT_TRUE(PaneHas("Quor подтвердил отключение архива [Поздний]"));
        EXPECT_TRUE(PaneHas("Архив отключен"));
        // Everything from the connected state remains except the archive's folder and its
        // database.
        EXPECT_TRUE(Kept(connected, {"data/files/Поздний/", "data/arch/late.qdb"}));
        StopClient();
    }
}

TEST_F(ArchClientFilesTest, AConnectThatFailsRemovesWhatItCreated)
{
    // The unpacking stops at a missing volume.
    const std::string dataFile = MakeRunArchive("Тома");
    // Without its second volume the unpacking stops partway through.
    ASSERT_TRUE(plat::DeleteFile(SecondVolume(dataFile)));
    const Snapshot before = ClientFiles();
    const std::string ini = IniText();
    apptest::AcceptNextMessageBox();
    ClickConnect("Тома");
    EXPECT_TRUE(PaneRed("Архив не загружен (подробности в протоколе)! "));
    EXPECT_EQ(ClientFiles(), before);

    // The row of the connected archive cannot be written.
    Section(2, MakeArchive("Без строки", "norow", kLogs), "Без строки");
    // raise(abort) makes the insert of the archive's row fail, after the connect has done its
    // other steps.
    Db().Db().Exec("create trigger no_rows before insert on arch_tbl begin select raise(abort, 'no'); end");
    // Taken after section 2 is written, so the comparison below measures only the connect; the
    // inequality after it shows that section 2 did change the file.
    const std::string ini2 = IniText();
    ClickConnect("Без строки");
    EXPECT_TRUE(PaneRed("Архив не подключен: строка архива не записана в список подключенных архивов Quor."));
    EXPECT_EQ(ClientFiles(), before);
    EXPECT_EQ(IniText(), ini2);
    EXPECT_NE(ini, ini2);
}

} // namespace
