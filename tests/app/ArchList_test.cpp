// The archive lists: "archs.ini" merged with the client's arch_tbl, the details panel and the
// buttons on selection, removing an archive from the list, and refreshes that never nest.
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "ArchFixture.h"
#include "ArchsIni.h"
#include "Files.h"
#include "LogPane.h"
#include "Tsqlite.h"
#include "MainWindowActions.h"
#include "Paths.h"

namespace {

using apptest::ArchTest;

// The seven value labels of the details panel, top to bottom.
const char* const kDetails[] = {"Label19", "Label11", "Label13", "Label23", "Label15", "Label17", "Label21"};

class ArchListTest : public ArchTest {
protected:
    std::vector<std::string> Details()
    {
        std::vector<std::string> out;
        for (const char* name : kDetails)
            out.push_back(Text(name));
        return out;
    }
    std::string Archives() { return root_.path() + "archives/"; }
    void MakeFile(const std::string& path, uint64_t size)
    {
        ASSERT_TRUE(testutil::WriteFile(path, ""));
        std::filesystem::resize_file(plat::ToSystemPath(path), size);
    }
    bool Enabled(const char* button) { return Control<QPushButton>(button)->isEnabled(); }
};

TEST_F(ArchListTest, BothSourcesMergeIntoTheTwoListsWithTheirDetails)
{
    const std::string a = Archives() + "a.dat", d = Archives() + "d.dat", gone = Archives() + "gone.dat";
    MakeFile(a, 1572864);         // one and a half MiB
    MakeFile(d, 3ull << 30);      // 3 GiB: past any 32-bit size
    MakeFile(ClientDir() + "data/arch/c.qdb", 2048);
    WriteArchsIni("[1]\nDTStart=2024.01.01 10:00:00\nDTEnd=2024.01.01 10:05:00\nMesCount=12\nArchName=" + a +
                  "\nArch=Первый\n[2]\n[3]\nDTStart=2024.02.02 11:00:00\nMesCount=много\nArchName=" + gone +
                  "\nArch=Третий\n[4]\nArchName=" + d + "\nArch=Четвертый\n");
    AddRow("Первый", "/data/arch/p.qdb", 1);
    AddRow("Четвертый", "/data/arch/q.qdb", 0);
    AddRow("Чужой", "/data/arch/c.qdb", 1); // relative to the client directory, not the current folder
    AddRow("Пропавший", "/data/arch/none.qdb", 1);
    Form().RichEdit1->Clear();
    Form().RefreshArchList();

    EXPECT_EQ(Captions(1), (std::vector<std::string>{"Первый", "Не определено", "Третий", "Четвертый"}));
    EXPECT_EQ(Captions(2), (std::vector<std::string>{"Первый", "Четвертый", "Чужой", "Пропавший"}));
    const std::string none = "Не определено", cannot = "Невозможно определить";
    struct Case {
        int list;
        std::string caption;
        bool bold;
        std::vector<std::string> details; // name, file, start, end, size, count, connected
    };
    const Case cases[] = {
        {1, "Первый", true, {"Первый", a, "2024.01.01 10:00:00", "2024.01.01 10:05:00", "1.50 Мб.", "12", "Да"}},
        {1, "Не определено", false, {none, cannot, none, none, cannot, "0", "Нет"}},
        {1, "Третий", false, {"Третий", cannot, "2024.02.02 11:00:00", none, cannot, "0", "Нет"}},
        {1, "Четвертый", false, {"Четвертый", d, none, none, "3072.00 Мб.", "0", "Нет"}},
        {2, "Первый", true, {"Первый", a, "2024.01.01 10:00:00", "2024.01.01 10:05:00", "1.50 Мб.", "12", "Да"}},
        {2, "Четвертый", false, {"Четвертый", d, none, none, "3072.00 Мб.", "0", "Нет"}},
        {2, "Чужой", true, {"Чужой", "/data/arch/c.qdb", none, none, "0.00 Мб.", none, "Да"}},
        {2, "Пропавший", true, {"Пропавший", cannot, none, none, cannot, none, "Да"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.list) + " " + c.caption);
        EXPECT_EQ(Bold(c.list, c.caption), c.bold);
        ASSERT_TRUE(Select(c.list, c.caption));
        EXPECT_EQ(Details(), c.details);
    }
    // The section number comes along with the merge.
    EXPECT_EQ(Entry(2, "Четвертый")->Section, 4);
    EXPECT_EQ(Entry(2, "Чужой")->Section, 0);

    EXPECT_EQ(PaneLines()[0], "Обновление списка архивов");
    for (const std::string& line : {std::string("Файл архива [Не определено] для архива [] не обнаружен."),
                                    "Файл архива [" + gone + "] для архива [Третий] не обнаружен.",
                                    std::string("Файл архива [/data/arch/none.qdb] для архива [Пропавший] не обнаружен.")})
        EXPECT_TRUE(PaneHas(line)) << line;
    EXPECT_TRUE(Logged("Arch. Файл архива [" + gone + "] для архива [Третий] не обнаружен."));
    EXPECT_TRUE(Logged("Quor. Файл архива [/data/arch/none.qdb] для архива [Пропавший] не обнаружен."));
    EXPECT_TRUE(Logged("ARCH 3 from 4"));
}

TEST_F(ArchListTest, SelectionSetsTheButtonsWithTheLimitOfFive)
{
    WriteArchsIni("[1]\nArch=Подключен\n[2]\nArch=Свободен\n");
    AddRow("Подключен", "/data/arch/1.qdb", 1);
    for (int i = 2; i <= 4; ++i)
        AddRow("Другой " + std::to_string(i), "/data/arch/x.qdb", 0);
    Form().RefreshArchList();
    EXPECT_FALSE(Enabled("Button2"));
    EXPECT_FALSE(Enabled("Button3"));
    EXPECT_FALSE(Enabled("Button7"));

    ASSERT_TRUE(Select(1, "Свободен")); // 4 connected: still room
    EXPECT_TRUE(Enabled("Button2"));
    EXPECT_TRUE(Enabled("Button7"));
    ASSERT_TRUE(Select(1, "Подключен"));
    EXPECT_FALSE(Enabled("Button2"));
    EXPECT_FALSE(Enabled("Button7"));
    EXPECT_FALSE(Enabled("Button3"));
    ASSERT_TRUE(Select(2, "Другой 2"));
    EXPECT_TRUE(Enabled("Button3"));

    // Deselecting empties the details; the buttons stay.
    List(2)->clearSelection();
    EXPECT_EQ(Details(), std::vector<std::string>(7, ""));
    EXPECT_TRUE(Enabled("Button3"));

    AddRow("Пятый", "/data/arch/5.qdb", 0);
    Form().RefreshArchList();
    EXPECT_FALSE(Enabled("Button3")); // a refresh leaves both disabled
    ASSERT_TRUE(Select(1, "Свободен"));
    EXPECT_FALSE(Enabled("Button2"));
}

TEST_F(ArchListTest, ASectionThatIsNoNumberIsPassedOverAndOverLongValuesAreRefused)
{
    const std::string longPath = Archives() + std::string(300, 'x') + ".dat";
    WriteArchsIni("[1]\nArchName=" + longPath + "\nArch=Длинный\n[раздел]\nArch=Второй\n[3]\nArch=Третий\n");
    AddRow("Третий", "/data/arch/3.qdb", 1);
    Form().RefreshArchList();
    // The archive of the section after it is listed, connected, and can be disconnected.
    EXPECT_EQ(Captions(1), (std::vector<std::string>{"Длинный", "Третий"}));
    EXPECT_EQ(Captions(2), std::vector<std::string>{"Третий"});
    const TArchListEntry* third = Entry(2, "Третий");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Section, 3);
    EXPECT_TRUE(Bold(1, "Третий"));
    EXPECT_EQ(LoggedCount("ERROR : List "), 0);
    EXPECT_EQ(LoggedCount("ARCH раздел [раздел] пропущен"), 1);
    // Never cut into another path: the field stays empty and the refusal shows in red.
    EXPECT_STREQ(Entry(1, "Длинный")->FilePath, "");
    EXPECT_EQ(LoggedCount("Слишком длинное значение [" + std::to_string(longPath.size()) + "]"), 1);
    bool red = false;
    for (const std::string& line : PaneLines())
        red |= line.rfind("Слишком длинное значение не используется: ", 0) == 0;
    EXPECT_TRUE(red);

    ASSERT_TRUE(Select(2, "Третий"));
    QTest::mouseClick(Control<QPushButton>("Button3"), Qt::LeftButton);
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(PaneHas("Архив отключен"));
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "раздел", "3"}));
}

TEST_F(ArchListTest, RemovingFromTheListKeepsTheFileAndNeverTakesAConnectedArchive)
{
    const std::string file = Archives() + "b.dat";
    MakeFile(file, 10);
    WriteArchsIni("[1]\nArch=Подключен\n[2]\nArchName=" + file + "\nArch=Убрать\n[3]\nArch=Позже\n");
    AddRow("Подключен", "/data/arch/1.qdb", 1);
    AddRow("Отключен", "/data/arch/2.qdb", 0);
    Form().RefreshArchList();

    ASSERT_TRUE(Select(1, "Убрать"));
    Form().Button7Click();
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "3"}));
    EXPECT_TRUE(plat::FileExists(file));
    EXPECT_EQ(Captions(1), (std::vector<std::string>{"Подключен", "Позже"}));

    // The button enabled by a selection in the other list does not take the connected archive.
    ASSERT_TRUE(Select(1, "Подключен"));
    ASSERT_TRUE(Select(2, "Отключен"));
    EXPECT_TRUE(Enabled("Button7"));
    Form().Button7Click();
    // Nor one connected since the lists were drawn.
    ASSERT_TRUE(Select(1, "Позже"));
    AddRow("Позже", "/data/arch/3.qdb", 1);
    Form().Button7Click();
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(PaneCount("Подключенный архив [Подключен] не убирается из списка."), 1);
    EXPECT_EQ(PaneCount("Подключенный архив [Позже] не убирается из списка."), 1);

    // A file that cannot be written keeps the section and the item.
    Db().Db().Exec("delete from arch_tbl where archname='Позже'");
    ASSERT_TRUE(Select(1, "Позже"));
    // Every temporary of archs.ini this process writes (appended: at -O3 GCC 12 sees a false
    // overlap in "literal" + std::string).
    std::string writerSuffix = "-";
    writerSuffix += std::to_string(getpid());
    plat::ArmWriteFault(writerSuffix, 0);
    Form().Button7Click();
    plat::DisarmWriteFaults();
    EXPECT_EQ(LoggedCount("ERROR : Remove arch "), 1);
    EXPECT_TRUE(PaneRed("Архив [Позже] не убран из списка: archs.ini не записан ["));
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(Captions(1).size(), 2u);
}

// "Убрать из списка" clicked again and again while a run lists archives on its own thread: every
// section the run listed stays, and every removal holds.
TEST_F(ArchListTest, RemovingWhileARunListsItsArchiveKeepsBoth)
{
    constexpr int kRemovals = 20;
    std::string text;
    for (int i = 1; i <= kRemovals; ++i) {
        // Appended piece by piece: at -O3 GCC 12 sees a false overlap in "literal" + std::string.
        text += '[';
        text += std::to_string(i);
        text += "]\nArch=Убрать";
        text += std::to_string(i);
        text += '\n';
    }
    WriteArchsIni(text);
    Form().RefreshArchList();

    std::atomic<bool> clicking{true};
    std::vector<int> listed;
    std::vector<int> errors;
    std::thread run([&] {
        // Until the clicks are over, and at least a few times.
        for (int i = 0; clicking || i < 5; ++i) {
            const ArchRecord r{"2026.12.17 10:00:00", "2026.12.17 10:05:00", i, "/arch/run.dat",
                               "Запуск" + std::to_string(i)};
            int err = 0;
            listed.push_back(RecordNewArchive(IniPath(), r, &err));
            errors.push_back(err);
        }
    });
    for (int i = 1; i <= kRemovals; ++i) {
        ASSERT_TRUE(Select(1, "Убрать" + std::to_string(i))) << i;
        Form().Button7Click();
    }
    clicking = false;
    run.join();

    const plat::IniFile ini = Ini();
    for (int i = 1; i <= kRemovals; ++i)
        for (const std::string& section : ini.ReadSections())
            EXPECT_NE(ini.ReadString(section, "Arch", ""), "Убрать" + std::to_string(i)) << section;
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(errors[i], 0) << i;
        EXPECT_EQ(ini.ReadString(std::to_string(listed[i]), "Arch", ""), "Запуск" + std::to_string(i)) << i;
    }
    EXPECT_EQ(ini.ReadSections().size(), listed.size());
    EXPECT_EQ(LoggedCount("ERROR : Remove arch "), 0);
}

TEST_F(ArchListTest, ARefreshAskedForDuringARefreshFollowsIt)
{
    WriteArchsIni("[1]\nArch=Первый\n");
    AddRow("Первый", "/data/arch/1.qdb", 1);
    AddRow("Второй", "/data/arch/2.qdb", 1);
    Form().RichEdit1->Clear();
    // Both arrive while the refresh lets the window handle its pending messages.
    QTimer::singleShot(0, &Form(), [this] { Client("arch:load:ok"); });
    std::thread run;
    std::atomic<bool> asked{false};
    QTimer::singleShot(0, &Form(), [&run, &asked] {
        run = std::thread([&asked] {
            RequestRefreshArchList();
            asked = true;
        });
    });
    Form().RefreshArchList();
    // The request returns once this thread has served it; only then may this thread wait for it.
    ASSERT_TRUE(apptest::WaitUntil([&asked] { return asked.load(); }));
    run.join();
    EXPECT_TRUE(apptest::WaitUntil([this] { return PaneCount("Обновление списка архивов") >= 3; }));
    EXPECT_EQ(Captions(2), (std::vector<std::string>{"Первый", "Второй"}));
    EXPECT_EQ(Captions(1), std::vector<std::string>{"Первый"});
    EXPECT_EQ(PaneCount("Обновление списка архивов"), 3);
    EXPECT_EQ(PaneCount("Quor: Архив подключен."), 0); // no action asked for that answer
}

} // namespace

namespace {

class ArchsIniTest : public ArchListTest {
protected:
    void Click(const char* button) { QTest::mouseClick(Control<QPushButton>(button), Qt::LeftButton); }
    std::string IniText() { return testutil::ReadFile(IniPath()); }
};

// Removing an entry keeps every line it does not understand, and names sections as written.
TEST_F(ArchsIniTest, RemovingAnEntryKeepsWhatItDoesNotUnderstand)
{
    struct Case {
        std::string what, text, remove, after;
    };
    const std::string bom = "\xEF\xBB\xBF";
    const Case cases[] = {
        {"a byte-order mark, comments, lines without '=' and other sections",
         bom + "[1]\nArch=Первый\n; комментарий\nстрока без знака\n[2]\nArch=Второй\n; о втором\n\n[настройки]\nключ=1\n",
         "Второй",
         bom + "[1]\nArch=Первый\n; комментарий\nстрока без знака\n; о втором\n[настройки]\nключ=1\n"},
        {"\"01\" is not \"1\"", "[1]\r\nArch=Один\r\n[01]\r\nArch=Ноль один\r\n", "Ноль один", "[1]\r\nArch=Один\r\n"},
        {"\"1\" is not \"01\"", "[01]\nArch=Ноль один\n[1]\nArch=Один\n", "Один", "[01]\nArch=Ноль один\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteArchsIni(c.text);
        Form().RefreshArchList();
        ASSERT_TRUE(Select(1, c.remove));
        Click("Button7");
        EXPECT_EQ(IniText(), c.after);
        EXPECT_EQ(Captions(1).size(), 1u);
    }
}

TEST_F(ArchsIniTest, AConnectWritesItsKeysIntoItsOwnSectionAsWritten)
{
    const std::string file = MakeArchive("Плюс", "plus");
    const std::string head = "\xEF\xBB\xBF; архивы\n[1]\nArchName=a.dat\nArch=Первый\nбез знака\n[+1]\nArchName=" + file;
    WriteArchsIni(head + "\nArch=Старое имя\n; конец\n");
    Form().RefreshArchList();
    ASSERT_TRUE(Select(1, "Старое имя"));
    Click("Button2");
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(IniText(), head + "\nArch=Плюс\nMesCount=2\n; конец\n");
}

// The action guard gives back every button it disabled, as the selection set it.
TEST_F(ArchsIniTest, RemovingWithTheSelectionElsewhereLeavesTheButtonsAsTheSelectionSetsThem)
{
    WriteArchsIni("[1]\nArch=Подключен\n[2]\nArch=Свободен\n");
    AddRow("Подключен", "/data/arch/1.qdb", 1);
    AddRow("Не используется", "/data/arch/2.qdb", 0);
    Form().RefreshArchList();
    ASSERT_TRUE(Select(2, "Не используется"));
    ASSERT_TRUE(Enabled("Button3"));
    ASSERT_TRUE(Enabled("Button7"));
    Click("Button7"); // nothing selected in the list of all archives: nothing to remove
    EXPECT_TRUE(Enabled("Button3"));
    EXPECT_TRUE(Enabled("Button7"));
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "2"}));

    // An archive connected since the lists were drawn is not removed; the buttons stay.
    ASSERT_TRUE(Select(1, "Свободен"));
    ASSERT_TRUE(Enabled("Button2"));
    AddRow("Свободен", "/data/arch/3.qdb", 1);
    Click("Button7");
    EXPECT_TRUE(Enabled("Button2"));
    EXPECT_TRUE(Enabled("Button3"));
    EXPECT_EQ(Ini().ReadSections(), (std::vector<std::string>{"1", "2"}));
}

} // namespace
