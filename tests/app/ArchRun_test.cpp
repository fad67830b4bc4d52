// Runs driven through the window: the manual archive with its name, and the waits for the client
// given up at their bounds.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "AppFixture.h"
#include "ArchThread.h"
#include "Clock.h"
#include "CopyData.h"
#include "Debugsave.h"
#include "FileLock.h"
#include "IniFile.h"
#include "LogPane.h"
#include "MainThread.h"
#include "QtText.h"
#include "StopEvent.h"
#include "TestClock.h"
#include "TestProcess.h"
#include "Unit_arch_input_box.h"
#include "ui_Unit_arch_input_box.h"

namespace fs = std::filesystem;

namespace {

class ArchRunTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        FixtureMessage m;
        m.referens = "REF-1";
        m.attachments = {{"a.txt", "данные"}};
        Db().AddMessage(m);
    }
    void TearDown() override
    {
        DestroyForm();
        SetClockForTests({});
        plat::ProcessStop().Reset();
        AppTest::TearDown();
    }
    // The program's clock for this test: the system's, or a moment the test sets (movable while
    // the threads read it). It counts how often the scheduler's cycle thread has read it.
    void WatchClock()
    {
        SetClockForTests([this] {
            // Only that thread itself can be sure its handle is alive.
            const std::thread* cycles = ParamThreadHandle.load();
            if (cycles != nullptr && cycles->get_id() == std::this_thread::get_id())
                ++cycleReads_;
            const long long at = fixedAt_.load();
            return at != 0 ? std::chrono::system_clock::time_point(std::chrono::system_clock::duration(at))
                           : std::chrono::system_clock::now();
        });
    }
    void ClockAt(std::chrono::system_clock::time_point t)
    {
        fixedAt_ = t.time_since_epoch().count();
        WatchClock();
    }
    // Waits until the scheduler's cycle thread has read the clock twice more. A cycle that neither
    // logs nor starts anything reads it once, so a whole cycle, its look at a run request first,
    // has begun after the call and ended. Called once the cycle that showed the countdown is over.
    bool SchedulerCycled()
    {
        const int from = cycleReads_;
        return apptest::WaitUntil([this, from] { return cycleReads_ >= from + 2; });
    }
    bool RunEnded(int ms = 60000)
    {
        return apptest::WaitUntil([this] { return Logged("mainThread - archThread has ended"); }, ms);
    }
    int ArchiveFiles()
    {
        int n = 0;
        for (const auto& e : fs::directory_iterator(root_.path() + "archives"))
            n += e.is_regular_file();
        return n;
    }
    bool PaneHas(const std::string& line)
    {
        for (const std::string& l : PaneLines())
            if (l == line)
                return true;
        return false;
    }

private:
    std::atomic<int> cycleReads_{0};
    std::atomic<long long> fixedAt_{0};
};

TEST_F(ArchRunTest, AManualArchiveRunsUnderTheTypedName)
{
    Form();
    apptest::OnNextModal([](QWidget* w) {
        auto* box = qobject_cast<Tfrm_arch_input_box*>(w);
        ASSERT_NE(box, nullptr);
        box->ui->Edit1->insert(ToQ("Квартал 4"));
        QTest::mouseClick(box->ui->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_TRUE(PaneHas("Будет создан архив с именем: Квартал 4"));
    ASSERT_TRUE(RunEnded());
    EXPECT_TRUE(Logged("Ручное создание архива"));
    plat::IniFile ini(ProgramDir() + "archs.ini");
    ASSERT_EQ(ini.ReadSections().size(), 1u);
    const std::string name = ini.ReadString("1", "Arch", "");
    EXPECT_EQ(name.substr(0, 10), "Квартал 4 ");
    EXPECT_EQ(name.size(), 10u + 21u); // "[yyyy.mm.dd hh.nn.ss]"
    EXPECT_EQ(ArchiveFiles(), 1);
    EXPECT_TRUE(apptest::WaitUntil([this] { return Control<QWidget>("BitBtn1")->isEnabled(); }));
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
}

TEST_F(ArchRunTest, ACancelledNameStartsNoRun)
{
    // A daily run twelve hours away: the scheduler counts down, and a cycle reads the clock.
    SetSetting("AutoArch", "1");
    SetSetting("AutoArchPeriod", "0");
    SetSetting("AutoArchTime", "00:00:00");
    ClockAt(testutil::TodayAt(12, 0, 0));
    Form();
    ASSERT_TRUE(apptest::WaitUntil([this] { return Text("Label10") == "До следующей архивации осталось : 12 часов"; }));
    apptest::OnNextModal([](QWidget* w) {
        QTest::mouseClick(qobject_cast<Tfrm_arch_input_box*>(w)->ui->Button2, Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
    EXPECT_TRUE(PaneHas("Отмена."));
    EXPECT_TRUE(Logged("Ручное создание архива (отмена)"));
    EXPECT_EQ(ArchNowFlag.load(), 0);
    // A run asked for would have ended the scheduler's cycle and started at once.
    ASSERT_TRUE(SchedulerCycled());
    EXPECT_FALSE(Logged("mainThread - create archThread"));
    EXPECT_FALSE(Logged("mainThread - archThread has ended"));
}

TEST_F(ArchRunTest, ARunUnderWayRefusesTheManualArchiveAndACancelLeavesADueRunAlone)
{
    Form();
    std::thread fakeRun; // stands for a run under way: only its handle is looked at
    ArchThreadHandle = &fakeRun;
    std::string text;
    apptest::AcceptNextMessageBox(&text);
    QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
    ArchThreadHandle = nullptr;
    EXPECT_EQ(text, "Архивация уже выполняется или вот-вот начнётся. Дождитесь её завершения.");
    EXPECT_EQ(ArchNowFlag.load(), 0);
    EXPECT_TRUE(PendingArchName.empty());

    // The scheduled run falls due while the name dialog is open; cancelling keeps it.
    apptest::OnNextModal([](QWidget* w) {
        RequestScheduledRun();
        QTest::mouseClick(qobject_cast<Tfrm_arch_input_box*>(w)->ui->Button2, Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>("BitBtn1"), Qt::LeftButton);
    ASSERT_TRUE(RunEnded());
    plat::IniFile ini(ProgramDir() + "archs.ini");
    EXPECT_EQ(ini.ReadString("1", "Arch", "").rfind("Автоматический архив [", 0), 0u);
}

TEST_F(ArchRunTest, EachWaitForTheClientEndsAtItsBound)
{
    struct Case {
        const char* what;
        const char* line;
    };
    const Case cases[] = {
        {"start", "Quor не запустился за отведённое время (2 с), архивация отменена."},
        {"before", "Синхронизация Quor, начатая до архивации, не завершилась за отведённое время (2 с), "
                   "архивация отменена."},
        {"after", "Синхронизация Quor после команды arch:sync не завершилась за отведённое время (2 с), "
                  "архивация отменена."},
    };
    testutil::ScopedEnv startWait("QUOR_CLIENT_START_WAIT_MS", "2000");
    testutil::ScopedEnv syncWait("QUOR_CLIENT_SYNC_WAIT_MS", "2000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<testutil::Process> client;
        const std::string what = c.what;
        SetSetting("Sync", what == "before" ? "0" : "1");
        SetSetting("SynchIsRunning", what == "before" ? "1" : "0");
        if (what == "after") {
            // A client that starts to synchronise and never ends.
            client = std::make_unique<testutil::Process>(
                testutil::BinDir() + "Quor5.exe",
                std::vector<std::string>{"--client-dir", ClientDir(), "--sync-ms", "600000"}, root_.path());
            ASSERT_TRUE(apptest::WaitUntil([] { return plat::FindWindowByTitle("Quor 5"); }));
        }
        Form();
        RequestScheduledRun();
        ASSERT_TRUE(RunEnded());
        EXPECT_TRUE(PaneHas(c.line));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_FALSE(Logged("archThread - start"));
        EXPECT_EQ(ArchiveFiles(), 0);
        EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
        EXPECT_TRUE(apptest::WaitUntil([this] { return Control<QWidget>("BitBtn1")->isEnabled(); }));
        DestroyForm();
        fs::remove(CurrentLogFilePath());
    }
}

// Another run (here: this test) holds the program folder's run lock: the run is refused before it
// touches anything, and says so in red.
TEST_F(ArchRunTest, ARunFindingTheRunLockTakenIsRefusedInRedAndChangesNothing)
{
    fs::create_directories(ProgramDir() + "data");
    plat::FileLock otherRun;
    ASSERT_EQ(otherRun.TryLock(ProgramDir() + "data/run.lock"), plat::FileLock::Result::Taken);
    SetSetting("Sync", "1"); // a run that went on would start the client
    Form();
    RequestScheduledRun();
    ASSERT_TRUE(RunEnded());
    const std::string folder = ProgramDir().substr(0, ProgramDir().size() - 1);
    const std::string holder = " уже выполняется (процесс " + std::to_string(::getpid()) + "), эта архивация не выполнена.";
    EXPECT_TRUE(PaneRed("Архивация папки программы " + folder + holder));
    EXPECT_TRUE(Logged("Архивация папки программы [" + folder + "]" + holder));
    EXPECT_FALSE(Logged("Quor process not found"));
    EXPECT_FALSE(Logged("archThread - start"));
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
    EXPECT_EQ(ArchiveFiles(), 0);
    EXPECT_FALSE(fs::exists(ProgramDir() + "data/db_quor.qdb"));
    EXPECT_TRUE(Control<QWidget>("BitBtn1")->isEnabled());
}

// A stop of the program while the run waits for the client: the wait ends at once, and the window
// and the log say that the run was stopped on request, not that the wait ran out.
TEST_F(ArchRunTest, AStopDuringTheWaitForTheClientIsShownAsAStopOnRequest)
{
    SetSetting("SynchIsRunning", "1"); // the client synchronises and never ends
    Form();
    RequestScheduledRun();
    ASSERT_TRUE(apptest::WaitUntil([this] { return PaneHas("Ожидание завершения синхронизации Quor"); }));
    plat::ProcessStop().Set();
    ASSERT_TRUE(RunEnded());
    EXPECT_TRUE(PaneRed("Архивация остановлена по запросу на завершение программы."));
    EXPECT_TRUE(Logged("Архивация остановлена по запросу на завершение программы."));
    EXPECT_EQ(LoggedCount("Синхронизация Quor, начатая до архивации, не завершилась"), 0);
    EXPECT_EQ(Setting("ArchIsRunning"), "<absent>");
}

} // namespace

namespace {

using ScheduleThreadTest = ArchRunTest;

TEST_F(ScheduleThreadTest, ALateCycleStillStartsTheMissedRunOnce)
{
    SetSetting("AutoArch", "1");
    SetSetting("AutoArchPeriod", "0");
    SetSetting("AutoArchTime", "18:00:00");
    ClockAt(testutil::TodayAt(17, 59, 50));
    Form();
    EXPECT_TRUE(apptest::WaitUntil([this] { return Text("Label10") == "До следующей архивации осталось : 10 секунд"; }));
    ClockAt(testutil::TodayAt(18, 0, 7)); // the machine slept through the run's moment
    ASSERT_TRUE(RunEnded());
    EXPECT_TRUE(apptest::WaitUntil([this] { return Text("Label10").find(" 23 часа 59 минут 53 секунды") != std::string::npos; }));
    ASSERT_TRUE(SchedulerCycled()); // the cycle that showed it has looked whether a run is due
    EXPECT_EQ(LoggedCount("archThread - start"), 1);
    EXPECT_EQ(LoggedCount("paramThread - TIME TO ARCH > exit thread"), 1);
}

TEST_F(ScheduleThreadTest, AScheduleWithoutARunMomentCountsNothingAndSaysSoOnce)
{
    SetSetting("AutoArch", "1");
    SetSetting("AutoArchPeriod", "1");
    SetSetting("AutoArchWeek", "9");
    WatchClock();
    Form();
    EXPECT_TRUE(apptest::WaitUntil([this] { return Text("Label10") == "До следующей архивации осталось :"; }));
    ASSERT_TRUE(apptest::WaitUntil([this] { return LoggedCount("ERROR paramThread: ") > 0; }));
    // Two whole cycles after the one that said so.
    ASSERT_TRUE(SchedulerCycled());
    ASSERT_TRUE(SchedulerCycled());
    EXPECT_EQ(LoggedCount("ERROR paramThread: "), 1);
    EXPECT_EQ(LoggedCount("paramThread - started"), 1); // no cycle failed and no thread ended
}

} // namespace
