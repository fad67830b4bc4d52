/*
 * Checks DebugSave's daily log files: where they go, the 24-character time prefix of each line,
 * and how texts are cleaned. Also checks that a line stays whole when threads log at once, and
 * what happens on either side of midnight or when the log folder can't be made. Each test puts the
 * program path inside a fresh temporary folder and pins the clock with SetClockForTests, so the
 * expected file names and prefixes are exact. The last tests cover BackgroundLogWriter, which
 * queues lines and must write them all by the end of its scope, and LogMemoryStatus's six lines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Debugsave.h"
#include "SystemInfo.h"
#include "TestClock.h"
#include "TestDirs.h"

namespace {

using testutil::LocalTime;
using testutil::TimePoint;

// "yyyy-mm-dd HH:nn:ss:zzz " in front of every line.
constexpr size_t kPrefix = 24;

// dir is declared before program, so it is built first; program's initializer reads dir.path(),
// and logs/ is then expected under that temporary folder.
class DebugsaveTest : public ::testing::Test {
protected:
    // Handing SetClockForTests an empty function restores the normal clock, so a pinned time never
    // carries into the next test.
    void TearDown() override { SetClockForTests({}); }
    static void FixClock(TimePoint t)
    {
        // Every reading returns the same instant, so every line of a test gets the same prefix.
        SetClockForTests([t] { return t; });
    }
    std::string LogFile(const std::string& date) const { return dir.path() + "logs/" + date + ".log"; }

    testutil::TempDir dir{"quor-log"};
    testutil::ScopedProgramPath program{dir.path() + "archivator"};
};

TEST_F(DebugsaveTest, FirstLineCreatesFolderAndDayFileInLineForm)
{
    // The arguments are year, month, day, hour, minute, second and millisecond; 7 ms is expected
    // to print as "007".
    FixClock(LocalTime(2025, 4, 10, 14, 5, 9, 7));
    // The folder must be absent here, so the first DebugSave has to create it.
    ASSERT_FALSE(testutil::Exists(dir.path() + "logs"));

    // The level letter does not show up in the file: the 'I' and 'E' lines below differ only in
    // their text.
    DebugSave('I', "hello %d %s", 5, "x");
    DebugSave('E', "second");

    EXPECT_EQ(CurrentLogFilePath(), LogFile("2025-04-10"));
    EXPECT_EQ(testutil::ReadFile(LogFile("2025-04-10")),
              "2025-04-10 14:05:09:007 hello 5 x\n"
              "2025-04-10 14:05:09:007 second\n");
}

TEST_F(DebugsaveTest, PercentSignAndLongTextAreWrittenWhole)
{
    FixClock(LocalTime(2025, 4, 10, 9, 0, 0));
    // 6000 characters, which must reach the file uncut.
    const std::string longText(6000, 'k');

    // A '%' inside an argument is copied as it is and never expanded a second time.
    DebugSave('I', "%s", "100% done %s %d");
    DebugSave('I', "[%s]", longText.c_str());

    const std::vector<std::string> lines = testutil::ReadLines(LogFile("2025-04-10"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(kPrefix), "100% done %s %d");
    EXPECT_EQ(lines[1].substr(kPrefix), "[" + longText + "]");
}

// The first reading of the clock falls just before midnight, every later one just after it:
// a line built from two readings would put one day's date beside the next day's time.
// A line end or an escape sequence in a text from outside (a message's reference, a folder's
// name) cannot forge a line of its own or reach a terminal showing the log; tabs, with which the
// log's own lines indent, stay.
TEST_F(DebugsaveTest, ControlCharactersOfATextShowAsQuestionMarks)
{
    FixClock(LocalTime(2025, 4, 10, 9, 0, 0));
    // The line end, carriage return, ESC and DEL each become '?', while "[31m" after the ESC and
    // the two tabs written by the format string stay.
    DebugSave('I', "\t\t%s", "REF\n2025-04-10 09:00:00:000 ERROR : forged\r\x1b[31m\x7f");
    EXPECT_EQ(testutil::ReadFile(LogFile("2025-04-10")),
              "2025-04-10 09:00:00:000 \t\tREF?2025-04-10 09:00:00:000 ERROR : forged??[31m?\n");
    // PrintableName replaces a tab too, but keeps the byte 0xff, which is above 0x7f.
    EXPECT_EQ(PrintableName("a\tb\nc\x1b\x7f\xff"), "a?b?c??\xff");
}

TEST_F(DebugsaveTest, LinesAroundMidnightGoToTheirOwnDaysFiles)
{
    // The counter lives in a shared_ptr so the copied lambda still counts across calls; reading 0
    // gives `before`, and every later reading gives `after`.
    auto readings = std::make_shared<std::atomic<int>>(0);
    const TimePoint before = LocalTime(2025, 4, 10, 23, 59, 59, 999);
    const TimePoint after = LocalTime(2025, 4, 11, 0, 0, 0, 0);
    SetClockForTests([readings, before, after] { return readings->fetch_add(1) == 0 ? before : after; });

    DebugSave('I', "before");
    DebugSave('I', "after");

    EXPECT_EQ(testutil::ReadFile(LogFile("2025-04-10")), "2025-04-10 23:59:59:999 before\n");
    EXPECT_EQ(testutil::ReadFile(LogFile("2025-04-11")), "2025-04-11 00:00:00:000 after\n");
}

TEST_F(DebugsaveTest, TwoThreadsLoggingAtOnceWriteWholeLines)
{
    FixClock(LocalTime(2025, 4, 10, 12, 0, 0));
    constexpr int kLines = 300;
    // 300 lines of 3000 bytes from each thread; a write that was not whole would show up as a line
    // holding both letters.
    const std::string a(3000, 'a'), b(3000, 'b');
    auto writer = [](const std::string& body) {
        for (int i = 0; i < kLines; ++i)
            DebugSave('I', "%s", body.c_str());
    };
    std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
    t1.join();
    t2.join();

    int countA = 0, countB = 0;
    for (const std::string& line : testutil::ReadLines(LogFile("2025-04-10"))) {
        const std::string body = line.substr(kPrefix);
        // After the prefix, a line must equal exactly one of the two bodies; anything else is
        // reported.
        if (body == a)
            ++countA;
        else if (body == b)
            ++countB;
        else
            ADD_FAILURE() << "mixed line of " << line.size() << " bytes";
    }
    EXPECT_EQ(countA, kLines);
    EXPECT_EQ(countB, kLines);
}

TEST_F(DebugsaveTest, FolderThatCannotBeMadeLosesTheLineOnly)
{
    FixClock(LocalTime(2025, 4, 10, 12, 0, 0));
    // The program now sits two missing folders deep; DebugSave is expected to give up without
    // creating any of them.
    plat::SetModuleFileNameForTests(dir.path() + "missing/deeper/archivator");

    DebugSave('E', "lost %s", "line");
    EXPECT_FALSE(testutil::Exists(dir.path() + "missing"));

    // The lock was released: the next line, with a reachable folder, is written.
    plat::SetModuleFileNameForTests(dir.path() + "archivator");
    DebugSave('I', "kept");
    EXPECT_EQ(testutil::ReadFile(LogFile("2025-04-10")), "2025-04-10 12:00:00:000 kept\n");
}

// substr throws std::out_of_range for a line shorter than kPrefix, so every line read here must
// carry the full prefix.
std::vector<std::string> Bodies(const std::string& file)
{
    std::vector<std::string> bodies;
    for (const std::string& line : testutil::ReadLines(file))
        bodies.push_back(line.substr(kPrefix));
    return bodies;
}

// Each thread logs more lines than the writer thread queues, under a background writer of its own
// that overlaps the test's; the first line also makes the missing log folder.
TEST_F(DebugsaveTest, BackgroundWriterKeepsEveryLineInOrderAndEndsWithAllWritten)
{
    FixClock(LocalTime(2025, 4, 10, 12, 0, 0));
    constexpr int kLines = 2500;
    {
        // outer stays alive for the whole block, and each thread's inner writer starts and ends
        // inside it.
        const BackgroundLogWriter outer;
        DebugSave('I', "first");
        auto writer = [](char name) {
            const BackgroundLogWriter inner;
            for (int i = 0; i < kLines; ++i)
                DebugSave('I', "%c %d", name, i);
        };
        std::thread a(writer, 'a'), b(writer, 'b');
        a.join();
        b.join();
        // This line is logged while outer is still alive; because "written at once" comes after it
        // in the file, it must have been written by the end of the block.
        DebugSave('I', "last queued");
    }
    DebugSave('I', "written at once");

    const std::vector<std::string> bodies = Bodies(LogFile("2025-04-10"));
    // 2 × 2500 numbered lines, plus "first", "last queued" and "written at once", gives 5003.
    ASSERT_EQ(bodies.size(), size_t(2 * kLines + 3));
    EXPECT_EQ(bodies.front(), "first");
    EXPECT_EQ(bodies[bodies.size() - 2], "last queued");
    EXPECT_EQ(bodies.back(), "written at once");
    int next[2] = {0, 0};
    // Skipping the first line and the last two, next[0] tracks 'a' and next[1] tracks 'b'; each
    // thread's numbers must rise 0, 1, 2… even though the two threads interleave.
    for (size_t i = 1; i + 2 < bodies.size(); ++i) {
        char name = 0;
        int n = -1;
        ASSERT_EQ(sscanf(bodies[i].c_str(), "%c %d", &name, &n), 2) << bodies[i];
        ASSERT_TRUE(name == 'a' || name == 'b') << bodies[i];
        EXPECT_EQ(n, next[name - 'a']++) << "out of order: " << bodies[i];
    }
}

TEST_F(DebugsaveTest, MemoryStatusWithMissingDiskGivesZeroDiskFigures)
{
    FixClock(LocalTime(2025, 4, 10, 12, 0, 0));
    // A path on no existing drive: the second line must give 0 for both the free and the total
    // figure.
    LogMemoryStatus("/no-such-drive-quor/folder");

    const std::vector<std::string> bodies = Bodies(LogFile("2025-04-10"));
    // Six lines in a fixed order; rfind(prefix, 0) == 0 checks that a line starts with the prefix.
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(bodies[0].rfind(">>>>>     Память занимаемая процессом ", 0), 0u) << bodies[0];
    EXPECT_EQ(bodies[1], ">>>>>     Доступно 0.000000 кБ из 0.000000 кБ");
    EXPECT_EQ(bodies[2].rfind(">>>>>     Всего физ. ОП ", 0), 0u);
    EXPECT_EQ(bodies[3].rfind(">>>>>     Доступно физ. ОП ", 0), 0u);
    EXPECT_EQ(bodies[4].rfind(">>>>>     Всего виртуальная ", 0), 0u);
    EXPECT_EQ(bodies[5].rfind(">>>>>     Доступно виртуальная ", 0), 0u);
}

TEST_F(DebugsaveTest, MemoryStatusGivesFreeThenTotalOfTheDisk)
{
    FixClock(LocalTime(2025, 4, 10, 12, 0, 0));
    LogMemoryStatus(dir.path().c_str());

    const std::vector<std::string> bodies = Bodies(LogFile("2025-04-10"));
    ASSERT_EQ(bodies.size(), 6u);
    double freeKb = -1, totalKb = -1;
    // The disk line gives the free space first and the total second, both in kB; free may not
    // exceed total.
    ASSERT_EQ(sscanf(bodies[1].c_str(), ">>>>>     Доступно %lf кБ из %lf кБ", &freeKb, &totalKb), 2) << bodies[1];
    EXPECT_GT(totalKb, 0);
    EXPECT_LE(freeKb, totalKb);

    double physKb = -1;
    ASSERT_EQ(sscanf(bodies[2].c_str(), ">>>>>     Всего физ. ОП %lf кБ", &physKb), 1);
    EXPECT_GT(physKb, 0);
}

} // namespace
