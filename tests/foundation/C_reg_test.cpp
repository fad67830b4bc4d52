/*
 * Unit tests for TQReg, the settings object that keeps its values as files in a key folder under
 * an isolated registry root and fills in defaults for anything missing. Each test pins the clock
 * to a fixed local time so that computed run moments and the daily log file name are predictable.
 * The fixture can write and read single value files and list the whole key. The tests cover
 * construction and loading, how numbers and texts are parsed, the rules for saving special values,
 * next-run scheduling, calendar checks, and how Snapshot waits for the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "C_reg.h"
#include "Clock.h"
#include "SystemInfo.h"
#include "TestClock.h"
#include "TestDirs.h"
#include "TestProcess.h"

namespace {

using testutil::LocalTime;
using testutil::TimePoint;

// Installs a clock that returns t on every call, so every time TQReg reads comes out as the same
// moment.
void FixClock(TimePoint t)
{
    SetClockForTests([t] { return t; });
}

// Each test gets its own registry root, a temporary folder, and a program path inside that folder,
// so LocalPath and the log folder both resolve under dir.
class QRegTest : public ::testing::Test {
protected:
    // 10 April 2025 is a Thursday, and the daily log file name "2025-04-10.log" checked below
    // comes from this date.
    void SetUp() override { FixClock(LocalTime(2025, 4, 10, 12, 0, 0)); }
    // Passes an empty function in place of the fixed clock set in SetUp.
    void TearDown() override { SetClockForTests({}); }

    // The key "Software\Quillmark\Quor\5.0\" maps to nested folders below the root, one per
    // backslash-separated part.
    std::string KeyDir() const { return env.registryRoot() + "/Software/Quillmark/Quor/5.0/"; }
    // The store keeps a value as a file of its bytes, without a terminating zero.
    void SetValue(const std::string& name, const std::string& bytes) const
    {
        ASSERT_TRUE(testutil::WriteFile(KeyDir() + name, bytes));
    }
    bool HasValue(const std::string& name) const { return testutil::Exists(KeyDir() + name); }
    std::string Value(const std::string& name) const { return testutil::ReadFile(KeyDir() + name); }
    // Reads every entry in the key folder as name to bytes, so a comparison against it also
    // catches any extra or missing value.
    std::map<std::string, std::string> AllValues() const
    {
        std::map<std::string, std::string> values;
        for (const auto& entry : std::filesystem::directory_iterator(KeyDir()))
            values[entry.path().filename().string()] = testutil::ReadFile(entry.path().string());
        return values;
    }
    // dir.path() ends with a slash, and LocalPath is expected without it, so one character is cut
    // from the end.
    std::string ProgramFolder() const { return dir.path().substr(0, dir.path().size() - 1); }
    // The expected default for AutoArchPath is the home folder with a trailing slash added.
    static std::string Home() { return std::string(std::getenv("HOME")) + "/"; }

    testutil::IsolatedEnvironment env;
    testutil::TempDir dir{"quor-reg"};
    // The program path points into dir, which makes ProgramFolder() the folder TQReg reports as
    // LocalPath.
    testutil::ScopedProgramPath program{dir.path() + "archivator"};
};

TEST_F(QRegTest, FirstStartCreatesKeyWithEveryDefault)
{
    // The key must not exist yet, so this test sees the defaults written at construction and not
    // values left from earlier.
    ASSERT_FALSE(testutil::Exists(KeyDir()));
    TQReg q;

    // RegSubKey has no leading backslash and RegKeyPath has one; both end with a backslash.
    EXPECT_EQ(q.RegSubKey, "Software\\Quillmark\\Quor\\5.0\\");
    EXPECT_EQ(q.RegKeyPath, "\\Software\\Quillmark\\Quor\\5.0\\");
    EXPECT_EQ(q.LocalPath, ProgramFolder());
    EXPECT_FALSE(q.AutoArch || q.ArchErr || q.ArchUnread || q.Sync || q.Status);
    EXPECT_EQ(q.AutoArchPeriod, 2);
    EXPECT_EQ(q.AutoArchMonth, 11);
    EXPECT_EQ(q.AutoArchDay, 4);
    EXPECT_EQ(q.AutoArchWeek, 4);
    EXPECT_EQ(q.ArchIsRunning, 0);
    EXPECT_EQ(q.SynchIsRunning, 0);
    EXPECT_EQ(q.ArchWarning, 0);

    // Defaults 2, 11, 4 and 4 are period, month, day and weekday. Going by NextRunMoment, they
    // mean monthly on the 5th, December and Friday, because month, day and weekday count from
    // zero.
    const std::map<std::string, std::string> expected = {
        {"LocalPath", ProgramFolder()},
        {"AutoArch", "0"},
        {"ArchErr", "0"},
        {"ArchUnread", "0"},
        {"Sync", "0"},
        {"Status", "0"},
        {"AutoArchPeriod", "2"},
        {"AutoArchMonth", "11"},
        {"AutoArchDay", "4"},
        {"AutoArchWeek", "4"},
        {"AutoArchTime", "18:00:00"},
        {"AutoArchNextTime", "0"}, // no automatic archiving: nothing computed
        {"AutoArchDelta", "20000000000"},
        {"AutoArchPath", Home()},
        {"LSPath", ""},
    };
    EXPECT_EQ(AllValues(), expected);
}

TEST_F(QRegTest, NumbersAndFlagsLoadAsAtoiReadsThem)
{
    // One object is reused, and each row rewrites only its own value and reloads, so every row
    // relies on the load replacing the field that row touches.
    TQReg q;
    struct Case {
        const char* name;
        std::string bytes;
        std::function<long long(const TQReg&)> field;
        long long expected;
    };
    auto autoArch = [](const TQReg& r) { return static_cast<long long>(r.AutoArch); };
    auto period = [](const TQReg& r) { return static_cast<long long>(r.AutoArchPeriod); };
    // The rows show atoi-like parsing. Leading whitespace and one sign are allowed, and parsing
    // stops at the first non-digit, so "0x1" gives 0 and "- 5" gives 0. Results are clamped to the
    // int range. A bool field is true for any nonzero result, including -1 and a clamped overflow.
    const std::vector<Case> cases = {
        {"AutoArch", "2", autoArch, 1},
        {"AutoArch", "word", autoArch, 0},
        {"AutoArch", " 1", autoArch, 1},
        {"AutoArch", "", autoArch, 0},
        {"AutoArch", "-1", autoArch, 1},
        {"AutoArch", "0x1", autoArch, 0},
        {"AutoArch", "99999999999", autoArch, 1},
        {"AutoArchPeriod", "3abc", period, 3},
        {"AutoArchPeriod", "", period, 0},
        {"AutoArchPeriod", "\t -7 8", period, -7},
        {"AutoArchPeriod", "+12", period, 12},
        {"AutoArchPeriod", "- 5", period, 0},
        {"AutoArchPeriod", "2147483647", period, INT_MAX},
        {"AutoArchPeriod", "2147483648", period, INT_MAX},
        {"AutoArchPeriod", "99999999999999999999999", period, INT_MAX},
        {"AutoArchPeriod", "-2147483648", period, INT_MIN},
        {"AutoArchPeriod", "-99999999999999999999999", period, INT_MIN},
        {"AutoArchPeriod", std::string("12\0" "34", 5), period, 12}, // bytes up to the first zero
        {"ArchIsRunning", "5", [](const TQReg& r) { return static_cast<long long>(r.ArchIsRunning); }, 5},
        {"SynchIsRunning", "1", [](const TQReg& r) { return static_cast<long long>(r.SynchIsRunning); }, 1},
    };
    for (const Case& c : cases) {
        SetValue(c.name, c.bytes);
        q.LoadFromRegistry();
        EXPECT_EQ(c.field(q), c.expected) << c.name << " = \"" << c.bytes << "\"";
    }
}

// A text value loads only when it is at most 1023 bytes; from 1024 bytes on, the field gets its
// default instead of a cut-down copy.
TEST_F(QRegTest, TextsLoadUpTo1023BytesAndOnlyTheirOwnBytes)
{
    TQReg q;
    SetValue("AutoArchPath", std::string(1023, 'p'));
    SetValue("LSPath", std::string(1024, 'l'));
    SetValue("AutoArchDelta", std::string(5000, 'd'));
    SetValue("AutoArchNextTime", "7");
    // The embedded zero byte ends the text, so only "ab" is expected to load.
    SetValue("AutoArchTime", std::string("ab\0cd", 5));
    q.LoadFromRegistry();

    EXPECT_EQ(q.AutoArchPath, std::string(1023, 'p'));
    EXPECT_EQ(q.LSPath, "");                    // too long: the default
    EXPECT_EQ(q.AutoArchDelta, "20000000000"); // too long: the default
    EXPECT_EQ(q.AutoArchNextTime, "7");         // the store holds no terminator
    EXPECT_EQ(q.AutoArchTime, "ab");

    // The same boundary for AutoArchPath: 1023 bytes loaded above, while 1024 falls back to the
    // home folder.
    SetValue("AutoArchPath", std::string(1024, 'p'));
    q.LoadFromRegistry();
    EXPECT_EQ(q.AutoArchPath, Home());
}

// Only regular files count as values. A symlink, even one to a regular file holding "1", a FIFO
// and a directory each load as missing and give the default.
TEST_F(QRegTest, ValueThatIsNoRegularFileLoadsAsMissingWithoutWaiting)
{
    TQReg q;
    SetValue("real", "1");
    // Construction has already written Sync, so the file is removed first; creating the symlink
    // would fail if the name were taken.
    std::filesystem::remove(KeyDir() + "Sync");
    std::filesystem::create_symlink(KeyDir() + "real", KeyDir() + "Sync");
    std::filesystem::remove(KeyDir() + "AutoArch");
    ASSERT_EQ(::mkfifo((KeyDir() + "AutoArch").c_str(), 0600), 0); // no writer: a read would block
    std::filesystem::remove(KeyDir() + "AutoArchTime");
    // A directory under a value's name is also treated as missing, so AutoArchTime keeps its
    // default "18:00:00".
    std::filesystem::create_directory(KeyDir() + "AutoArchTime");
    q.LoadFromRegistry();
    EXPECT_FALSE(q.Sync);
    EXPECT_FALSE(q.AutoArch);
    EXPECT_EQ(q.AutoArchTime, "18:00:00");
}

// LocalPath always comes from the real program location and ArchWarning is never loaded, while
// every other field, including ArchErr, is reset from the store.
TEST_F(QRegTest, LoadOverwritesEveryLoadedPropertyButLocalPathAndArchWarning)
{
    TQReg q;
    SetValue("LocalPath", "/somewhere/else");
    SetValue("Sync", "1");
    SetValue("AutoArchTime", "07:30:00");
    q.ArchWarning = 7;
    q.AutoArchTime = "changed in memory";
    q.ArchErr = true;
    q.LoadFromRegistry();

    EXPECT_EQ(q.LocalPath, ProgramFolder());
    EXPECT_EQ(q.ArchWarning, 7);
    EXPECT_EQ(q.AutoArchTime, "07:30:00");
    EXPECT_TRUE(q.Sync);
    EXPECT_FALSE(q.ArchErr);

    // Each save replaces the client's view of the program folder with the real one.
    q.SaveToRegistry();
    EXPECT_EQ(Value("LocalPath"), ProgramFolder());
}

// Saving writes ArchIsRunning only while it is nonzero and deletes the file when it is zero, and a
// load that finds no file sets the field back to 0.
TEST_F(QRegTest, ArchIsRunningExistsOnlyWhileNotZero)
{
    TQReg q;
    EXPECT_FALSE(HasValue("ArchIsRunning"));
    q.ArchIsRunning = 1;
    q.SaveToRegistry();
    EXPECT_EQ(Value("ArchIsRunning"), "1");

    q.ArchIsRunning = 0;
    q.SaveToRegistry();
    EXPECT_FALSE(HasValue("ArchIsRunning"));
    // The in-memory 3 must be overwritten by the load, which proves a missing value resets the
    // field.
    q.ArchIsRunning = 3;
    q.LoadFromRegistry();
    EXPECT_EQ(q.ArchIsRunning, 0);
}

// SynchIsRunning belongs to the client. A save never writes it, so the stored value stays whatever
// the client last set, while a load still copies it into the object.
TEST_F(QRegTest, ClientsSynchIsRunningSurvivesEverySave)
{
    SetValue("SynchIsRunning", "1");
    TQReg q;
    EXPECT_EQ(q.SynchIsRunning, 1);
    q.SynchIsRunning = 0;
    q.SaveToRegistry();
    EXPECT_EQ(Value("SynchIsRunning"), "1");

    SetValue("SynchIsRunning", "0"); // the client ends its synchronisation
    q.LoadFromRegistry();
    EXPECT_EQ(q.SynchIsRunning, 0);
    // The stored "0" stays as it is after saving 9, which shows the save leaves this value alone
    // in either direction.
    q.SynchIsRunning = 9;
    q.SaveToRegistry();
    EXPECT_EQ(Value("SynchIsRunning"), "0");
}

// Load turns an unreachable key into all defaults without throwing, SaveToRegistry throws
// ERegistryException, and the destructor's own save failure is written to the log and not let out.
TEST_F(QRegTest, UnreachableKeyGivesDefaultsAndFailedSaveAtDestructionIsLogged)
{
    auto q = std::make_unique<TQReg>();
    q->AutoArchPeriod = 0;
    q->AutoArchTime = "01:02:03";
    q->Status = true;

    // A root below a plain file: the key can be neither opened nor created.
    ASSERT_TRUE(testutil::WriteFile(dir.path() + "plain", "x"));
    // Set after construction, so the object was built against the isolated root and only later
    // loads and saves see the broken path.
    setenv("QUOR_REGISTRY_ROOT", (dir.path() + "plain/registry").c_str(), 1);

    // The values set above, 0, "01:02:03" and true, must all go back to defaults, even though the
    // key could not be opened.
    q->LoadFromRegistry();
    EXPECT_EQ(q->AutoArchPeriod, 2);
    EXPECT_EQ(q->AutoArchTime, "18:00:00");
    EXPECT_FALSE(q->Status);

    EXPECT_THROW(q->SaveToRegistry(), ERegistryException);
    EXPECT_NO_THROW(q.reset());
    // The log file sits in dir because the program path does, and it is named after the fixed
    // clock's date.
    const std::string log = testutil::ReadFile(dir.path() + "logs/2025-04-10.log");
    EXPECT_NE(log.find("ERROR TQReg save on destruction"), std::string::npos) << log;
}

// A folder where a value belongs is a sub-key to the store: the value loads as missing, and no
// save can write it while the folder is there. The program still starts, and every save writes
// the other values.
TEST_F(QRegTest, ValueThatIsAFolderLoadsAsMissingAndIsPassedOverBySaves)
{
    testutil::MakeDirs(KeyDir() + "AutoArchPath/inside");
    testutil::MakeDirs(KeyDir() + "Status");
    SetValue("AutoArchTime", "07:30:00");

    std::unique_ptr<TQReg> q;
    // Construction must not throw even though two values cannot be read or written, and it still
    // writes the defaults that have no folder in the way.
    ASSERT_NO_THROW(q = std::make_unique<TQReg>());
    EXPECT_EQ(q->AutoArchPath, Home());
    EXPECT_FALSE(q->Status);
    EXPECT_EQ(q->AutoArchTime, "07:30:00");
    EXPECT_EQ(Value("AutoArchPeriod"), "2");
    EXPECT_EQ(Value("LSPath"), "");

    q->AutoArchDay = 9;
    EXPECT_NO_THROW(q->SaveToRegistry());
    EXPECT_EQ(Value("AutoArchDay"), "9");
    EXPECT_TRUE(std::filesystem::is_directory(KeyDir() + "AutoArchPath/inside"));
    // One log message is expected for each value that has a folder under its name, saying the save
    // left it unwritten.
    const std::string log = testutil::ReadFile(dir.path() + "logs/2025-04-10.log");
    EXPECT_NE(log.find("Значение реестра [AutoArchPath] не записано: под этим именем раздел"), std::string::npos) << log;
    EXPECT_NE(log.find("Значение реестра [Status] не записано: под этим именем раздел"), std::string::npos) << log;
}

// Every row starts from AutoArchNextTime "keep"; rows without a run day keep it.
TEST_F(QRegTest, NextRunMoment)
{
    // The result is written as YYYYMMDDhhmmss. A run moment equal to now counts as passed and
    // moves to the next period. Periods 0 to 3 are daily, weekly, monthly and yearly. Weekday 0 is
    // Monday, day and month count from zero, and a day past the end of the month is clamped to its
    // last day.
    TQReg q;
    struct Case {
        const char* what;
        TimePoint now;
        int period, week, day, month;
        std::string time;
        std::string expected;
        bool autoArch = true;
    };
    const std::string t = "18:00:00";
    // For example, "monthly 31st in April" uses day 30, the 31st, which April lacks, so it becomes
    // 30 April. "yearly Feb 29 non-leap" uses month 1 and day 28 and lands on 28 February 2025.
    const std::vector<Case> cases = {
        {"daily before", LocalTime(2025, 4, 10, 17, 59, 59), 0, 4, 4, 11, t, "20250410180000"},
        {"daily at the second", LocalTime(2025, 4, 10, 18, 0, 0), 0, 4, 4, 11, t, "20250411180000"},
        {"daily after", LocalTime(2025, 4, 10, 18, 0, 1), 0, 4, 4, 11, t, "20250411180000"},
        {"daily at year end", LocalTime(2025, 12, 31, 19, 0, 0), 0, 4, 4, 11, t, "20260101180000"},
        {"daily ignores a bad weekday", LocalTime(2025, 4, 10, 8, 0, 0), 0, -1, -1, -1, t, "20250410180000"},
        {"weekly Friday before", LocalTime(2025, 4, 11, 17, 0, 0), 1, 4, 4, 11, t, "20250411180000"},
        {"weekly Friday after", LocalTime(2025, 4, 11, 19, 0, 0), 1, 4, 4, 11, t, "20250418180000"},
        {"weekly Saturday", LocalTime(2025, 4, 12, 10, 0, 0), 1, 4, 4, 11, t, "20250418180000"},
        {"weekly Sunday to Monday", LocalTime(2025, 4, 13, 10, 0, 0), 1, 0, 4, 11, t, "20250414180000"},
        {"monthly 31st in April", LocalTime(2025, 4, 10, 12, 0, 0), 2, 4, 30, 11, t, "20250430180000"},
        {"monthly 31st in May", LocalTime(2025, 4, 30, 19, 0, 0), 2, 4, 30, 11, t, "20250531180000"},
        {"monthly February leap", LocalTime(2024, 1, 31, 19, 0, 0), 2, 4, 30, 11, t, "20240229180000"},
        {"monthly February", LocalTime(2025, 1, 31, 19, 0, 0), 2, 4, 30, 11, t, "20250228180000"},
        {"monthly December to January", LocalTime(2025, 12, 20, 12, 0, 0), 2, 4, 4, 11, t, "20260105180000"},
        {"monthly on the run day before the time", LocalTime(2025, 4, 5, 9, 0, 0), 2, 4, 4, 11, t, "20250405180000"},
        {"monthly day above 31", LocalTime(2025, 4, 10, 12, 0, 0), 2, 4, INT_MAX, 11, t, "20250430180000"},
        {"yearly before", LocalTime(2025, 11, 20, 12, 0, 0), 3, 4, 4, 11, t, "20251205180000"},
        {"yearly after", LocalTime(2025, 12, 20, 12, 0, 0), 3, 4, 4, 11, t, "20261205180000"},
        {"yearly on the run day at the time", LocalTime(2025, 12, 5, 18, 0, 0), 3, 4, 4, 11, t, "20261205180000"},
        {"yearly Feb 29 non-leap", LocalTime(2025, 1, 10, 12, 0, 0), 3, 4, 28, 1, t, "20250228180000"},
        {"yearly Feb 29 leap", LocalTime(2024, 1, 10, 12, 0, 0), 3, 4, 28, 1, t, "20240229180000"},
        {"other time of day", LocalTime(2025, 4, 10, 7, 0, 0), 0, 4, 4, 11, "07:30:15", "20250410073015"},
        {"automatic archiving off", LocalTime(2025, 4, 10, 12, 0, 0), 0, 4, 4, 11, t, "keep", false},
        {"period 4", LocalTime(2025, 4, 10, 12, 0, 0), 4, 4, 4, 11, t, "keep"},
        {"period -1", LocalTime(2025, 4, 10, 12, 0, 0), -1, 4, 4, 11, t, "keep"},
        {"weekday 7", LocalTime(2025, 4, 10, 12, 0, 0), 1, 7, 4, 11, t, "keep"},
        {"weekday -1", LocalTime(2025, 4, 10, 12, 0, 0), 1, -1, 4, 11, t, "keep"},
        {"monthly day -1", LocalTime(2025, 4, 10, 12, 0, 0), 2, 4, -1, 11, t, "keep"},
        {"yearly month 12", LocalTime(2025, 4, 10, 12, 0, 0), 3, 4, 4, 12, t, "keep"},
        {"yearly month -1", LocalTime(2025, 4, 10, 12, 0, 0), 3, 4, 4, -1, t, "keep"},
        {"yearly day -1", LocalTime(2025, 4, 10, 12, 0, 0), 3, 4, -1, 11, t, "keep"},
    };
    for (const Case& c : cases) {
        q.AutoArch = c.autoArch;
        q.AutoArchPeriod = c.period;
        q.AutoArchWeek = c.week;
        q.AutoArchDay = c.day;
        q.AutoArchMonth = c.month;
        q.AutoArchTime = c.time;
        // The "keep" sentinel shows whether CalcNextArchTime wrote a result; rows with an invalid
        // setting or AutoArch off must leave it unchanged.
        q.AutoArchNextTime = "keep";
        FixClock(c.now);
        q.CalcNextArchTime();
        EXPECT_EQ(q.AutoArchNextTime, c.expected) << c.what;
    }
}

// The run time must be exactly "hh:mm:ss" with digits, so short, spaced or non-digit forms are
// rejected. Each rejection writes one log line naming AutoArchTime and leaves AutoArchNextTime
// unchanged.
TEST_F(QRegTest, MalformedRunTimeIsLoggedAndKeepsTheValue)
{
    TQReg q;
    const std::string logFile = dir.path() + "logs/2025-04-10.log";
    q.AutoArch = true;
    q.AutoArchPeriod = 0;
    for (const char* time : {"1800", "18:0a:00", "", "18:00", " 8:00:00"}) {
        q.AutoArchTime = time;
        q.AutoArchNextTime = "keep";
        // The log is emptied before each case so that the count of one line belongs to that case
        // alone.
        testutil::WriteFile(logFile, "");
        q.CalcNextArchTime();
        EXPECT_EQ(q.AutoArchNextTime, "keep") << time;
        const std::vector<std::string> lines = testutil::ReadLines(logFile);
        ASSERT_EQ(lines.size(), 1u) << time;
        EXPECT_NE(lines[0].find("AutoArchTime"), std::string::npos) << lines[0];
    }

    // From the registry, the load still takes every value.
    SetValue("AutoArch", "1");
    SetValue("AutoArchTime", "xx:yy");
    SetValue("AutoArchNextTime", "20250101180000");
    SetValue("LSPath", "/last/folder");
    // LoadFromRegistry does not check the time format, so a malformed time and the stored next-run
    // moment load as they are.
    EXPECT_NO_THROW(q.LoadFromRegistry());
    EXPECT_EQ(q.AutoArchTime, "xx:yy");
    EXPECT_EQ(q.AutoArchNextTime, "20250101180000");
    EXPECT_EQ(q.LSPath, "/last/folder");
}

// ValidateDay takes a month from 1 to 12, unlike the zero-based AutoArchMonth, and applies the
// Gregorian leap rule: 1900 is not a leap year and 2000 is.
TEST_F(QRegTest, ValidateDayKnowsTheCalendar)
{
    struct Case {
        int y, m, d;
        bool valid;
    };
    for (const Case& c : std::vector<Case>{{2024, 2, 29, true},
                                           {2025, 2, 29, false},
                                           {1900, 2, 29, false},
                                           {2000, 2, 29, true},
                                           {2025, 4, 31, false},
                                           {2025, 5, 31, true},
                                           {2025, 12, 31, true},
                                           {2025, 13, 1, false},
                                           {2025, 0, 1, false},
                                           {2025, 1, 0, false}})
        EXPECT_EQ(TQReg::ValidateDay(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// The settings dialog's writes, held under the lock, reach a reader on another thread as one step.
TEST_F(QRegTest, SnapshotWaitsForAGroupOfWrites)
{
    TQReg q;
    std::atomic<bool> taken{false};
    std::atomic<pid_t> readerId{0};
    ScheduleSnapshot seen;
    std::thread reader;
    {
        // The recursive lock is held for the whole block, so the reader's Snapshot has to wait
        // until every write below, including the save and the calculation, is done.
        std::lock_guard<std::recursive_mutex> dialog(q.Lock());
        q.AutoArch = true;
        // The reader records its thread id first so the main thread can tell when it is asleep
        // waiting for the lock.
        reader = std::thread([&] {
            readerId = testutil::ThreadId();
            seen = q.Snapshot();
            taken = true;
        });
        // The reader has come to its wait, or has taken a snapshot without one.
        EXPECT_TRUE(testutil::Eventually([&] { return taken || (readerId != 0 && testutil::ThreadSleeps(readerId)); }));
        // Having seen the reader waiting, no snapshot may have been taken yet while the writes are
        // still pending.
        EXPECT_FALSE(taken);
        q.AutoArchPeriod = 1;
        q.AutoArchWeek = 6;
        q.AutoArchDay = 20;
        q.AutoArchMonth = 2;
        q.AutoArchTime = "06:07:08";
        q.ArchErr = true;
        q.ArchUnread = true;
        q.Sync = true;
        q.SaveToRegistry();
        // Weekly with weekday 6 is Sunday. Computed on Thursday 10 April at noon, the next run is
        // 13 April at 06:07:08.
        q.CalcNextArchTime();
    }
    reader.join();
    EXPECT_TRUE(seen.AutoArch);
    EXPECT_EQ(seen.AutoArchPeriod, 1);
    EXPECT_EQ(seen.AutoArchWeek, 6);
    EXPECT_EQ(seen.AutoArchDay, 20);
    EXPECT_EQ(seen.AutoArchMonth, 2);
    EXPECT_EQ(seen.AutoArchTime, "06:07:08");
    EXPECT_TRUE(seen.ArchErr && seen.ArchUnread && seen.Sync);
    EXPECT_EQ(q.AutoArchNextTime, "20250413060708"); // the Sunday after Thursday 10 April
}

} // namespace
