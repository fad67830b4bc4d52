/*
 * Exercises the Tsqlite connection wrapper against the real sqlite library and against stub
 * libraries, checking both what each call returns and the exact lines it logs. Each test builds a
 * Tsqlite from a module whose folder decides where the library is loaded from and where relative
 * database paths resolve. Tests then drive Exec, ExecRetry, First or FirstKept, Next, Free,
 * LastInsertId and Vacuum. TakeLog drains the lines logged so far, so setup steps are followed by
 * a TakeLog and each comparison covers only the step under test. A statement cell filled by First
 * or FirstKept is released with Free, which leaves it null.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "SqliteFixture.h"
#include "TestProcess.h"

namespace {

using namespace sqlitetest;
using testutil::Clock;

using testutil::MsSince;

// Adds to the shared fixture a database name resolved against the program folder and a helper that
// builds the table most tests use.
class TsqliteTest : public SqliteFixture {
protected:
    // A database in the program folder, outside the working copy's path.
    static std::string TestDb() { return "test.qdb"; }
    // Creates t with an integer primary key id, so a repeated id fails and LastInsertId counts 1,
    // 2, and so on. It also has an untyped column v that keeps whatever type is bound, then drains
    // the creation's log lines.
    void CreateTable(Tsqlite& db)
    {
        db.Exec("create table t (id integer primary key, v)");
        TakeLog();
    }
};

// One stub program folder paired with the number the load-failure log line must end with.
struct LoadFailure {
    const char* folder; // program folder under the build tree's stubs, or "" for one without lib/
    int code;
};

TEST_F(TsqliteTest, LibraryThatCannotBeBoundLeavesAnEmptyObject)
{
    // The number also decides which function handles the test expects to have been bound before
    // loading stopped. With 100 no library handle is kept; with 127 or 128 sqlite3_threadsafe was
    // found; with 128 sqlite3_busy_handler was found too.
    const LoadFailure cases[] = {{"", 100}, {"notalib", 100}, {"no_close", 101}, {"no_busy_handler", 127},
                                 {"no_sleep", 128}};
    for (const LoadFailure& c : cases) {
        SCOPED_TRACE(c.code);
        // An empty folder name selects a folder in the current directory with no library in it;
        // any other name selects a stub folder in the build tree.
        const std::string folder =
            *c.folder ? std::string(QUOR_TEST_BUILD_DIR) + "/stubs/" + c.folder + "/" : cwd.path() + "nolib/";
        const plat::ModuleInstance stubModule{folder + "archivator"};
        {
            Tsqlite db(&stubModule, "x.qdb");
            EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                                     "SQLITE : x.qdb",
                                     "SQLITE : Ошибка загрузки библиотеки sqlite3.dll:" + std::to_string(c.code)}));
            EXPECT_EQ(db.Db, nullptr);
            EXPECT_EQ(db.AppDir, folder);
            // The handles found before the missing one stay; the library stays loaded until deletion.
            EXPECT_EQ(db.LibHandle != nullptr, c.code != 100);
            EXPECT_EQ(db.sqlite3_threadsafe != nullptr, c.code == 127 || c.code == 128);
            EXPECT_EQ(db.sqlite3_busy_handler != nullptr, c.code == 128);

            // Every operation behaves as on an empty connection and logs nothing.
            sqlite3_stmt* stmt = reinterpret_cast<sqlite3_stmt*>(&db);
            // stmt starts as a non-null pointer that is never dereferenced, so the check below
            // shows First itself writes null into the cell rather than leaving it untouched.
            db.First(&stmt, "select %d", 1);
            EXPECT_EQ(stmt, nullptr);
            db.First(&stmt, "select ?", {1});
            EXPECT_EQ(stmt, nullptr);
            EXPECT_EQ(db.Next(&stmt), SQLITE_MISUSE);
            db.Free(&stmt);
            EXPECT_EQ(db.LastInsertId(), 0);
            db.Exec("create table a (id)");
            db.Exec("create table b (id integer)", {});
            db.ExecRetry("create table c (id)", false);
            db.Vacuum();
            EXPECT_TRUE(TakeLog().empty());
        }
        // A connection that never opened must not create the database file in either place a
        // relative path could resolve to.
        EXPECT_FALSE(testutil::Exists(cwd.path() + "x.qdb"));
        EXPECT_FALSE(testutil::Exists(folder + "x.qdb"));
    }
}

TEST_F(TsqliteTest, RelativePathWithoutFileHereOpensInProgramFolder)
{
    // No file of this name exists under the current directory, so the relative path resolves
    // against the program folder and the missing data folder is created there.
    Tsqlite db(&module, "data/other.qdb");
    ASSERT_NE(db.Db, nullptr);
    EXPECT_EQ(db.AppDir, dir.path());
    const std::vector<std::string> log = TakeLog();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "SQLITE : data/other.qdb");
    // Only the prefixes of the version and threadsafe lines are fixed, because their rest depends
    // on the library that was loaded.
    EXPECT_EQ(log[1].rfind("SQLITE : version 3.", 0), 0u) << log[1];
    EXPECT_EQ(log[2].rfind("SQLITE : threadsafe ", 0), 0u) << log[2];
    EXPECT_EQ(log[3], "SQLITE : open path " + dir.path() + "/data/other.qdb");
    EXPECT_TRUE(testutil::Exists(dir.path() + "data/other.qdb"));
    EXPECT_FALSE(testutil::Exists(cwd.path() + "data/other.qdb"));
}

TEST_F(TsqliteTest, ExistingRelativePathOpensAgainstCurrentDirectory)
{
    // An empty file is enough to count as existing, and the later size check shows the connection
    // wrote into this file.
    testutil::WriteFile(cwd.path() + "data/other.qdb", "");
    {
        Tsqlite db(&module, "data/other.qdb");
        ASSERT_NE(db.Db, nullptr);
        EXPECT_EQ(TakeLog().at(3), "SQLITE : open path data/other.qdb");
    }
    // A size above zero proves sqlite initialised the empty file in the current directory rather
    // than a copy in the program folder.
    EXPECT_GT(fs::file_size(cwd.path() + "data/other.qdb"), 0u);
    EXPECT_FALSE(testutil::Exists(dir.path() + "data/other.qdb"));
}

TEST_F(TsqliteTest, DatabaseThatCannotBeOpenedLogsTwoLinesAndNothingElse)
{
    // The resolved path may hold 255 characters; a longer one is refused, never cut.
    const size_t room = 255 - (dir.path().size() + 1 + std::string("data/").size());
    // For example, with a 40-character program folder, room is 255 - 46 = 209, so longest resolves
    // to exactly 255 characters and tooLong to 256.
    const std::string longest = "data/" + std::string(room, 'a');
    const std::string tooLong = "data/" + std::string(room + 1, 'a');
    {
        Tsqlite db(&module, longest.c_str());
        EXPECT_NE(db.Db, nullptr);
        EXPECT_TRUE(testutil::Exists(dir.path() + longest));
        TakeLog();
    }

    // Each case pairs a path that cannot be opened with the sqlite error line expected between the
    // open-path line and the final open-failure line.
    struct Case {
        std::string path, failure;
    };
    const Case cases[] = {{"nosuch/folder/x.qdb", "SQLITE : [14][unable to open database file]"},
                          {tooLong, "SQLITE : [14][path too long]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Tsqlite db(&module, c.path.c_str());
        EXPECT_EQ(db.Db, nullptr);
        EXPECT_NE(db.LibHandle, nullptr);
        const std::vector<std::string> log = TakeLog();
        // The six lines are the usual four opening lines, the sqlite error with its code, and the
        // open failure naming the path as given.
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[3], "SQLITE : open path " + dir.path() + "/" + c.path);
        EXPECT_EQ(log[4], c.failure);
        EXPECT_EQ(log[5], "SQLITE : Ошибка открытия базы данных [" + c.path + "]");
    }
    // The over-long path was refused before any file was made.
    EXPECT_FALSE(testutil::Exists(dir.path() + tooLong));
}

TEST_F(TsqliteTest, ExecRetryRetriesOnceAfterPauseUnlessStatementDoesNotPrepare)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    db.Exec("insert into t (id, v) values (1, 'a')");

    // Two attempts with the pause between them, and no third (it would log its own two lines).
    auto start = Clock::now();
    // Inserting id 1 again breaks the primary key, so both attempts fail and each logs the
    // statement and then the failure.
    db.ExecRetry("insert into t (id, v) values (1, 'b')", false);
    long long elapsed = MsSince(start);
    std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "SQLITE : [insert into t (id, v) values (1, 'b')]");
    EXPECT_EQ(log[1].rfind("SQLITE : Ошибка выполнения запроса [", 0), 0u) << log[1];
    EXPECT_EQ(log[2], log[0]);
    EXPECT_EQ(log[3].rfind("SQLITE : Ошибка выполнения запроса [", 0), 0u) << log[3];
    // The lower bound shows the pause between the two attempts really happened.
    EXPECT_GE(elapsed, 490);

    // A statement that yields a row has not done what it was meant to do: tried twice too.
    start = Clock::now();
    db.ExecRetry("select v from t", false);
    elapsed = MsSince(start);
    log = TakeLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "SQLITE : [select v from t]");
    EXPECT_EQ(log[2], log[0]);
    EXPECT_GE(elapsed, 490);

    // A statement that does not prepare is not tried again: one line, no second attempt.
    db.ExecRetry("selec v from t", false);
    // A statement that fails to prepare logs only its prepare error and returns at once, with no
    // pause and no retry.
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE : Ошибка инициализации запроса [1][near \"selec\": syntax error]ex[1]"}));

    // A statement that succeeds first time logs nothing, and the column check confirms the failed
    // inserts left no rows behind.
    db.ExecRetry("insert into t (id, v) values (2, 'c')", false);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(Column(db, "select v from t order by id"), (std::vector<std::string>{"a", "c"}));
}

TEST_F(TsqliteTest, ExecFailuresLogTwoLines)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    const std::vector<std::string> noTable = {
        "SQLITE (Exec): Ошибка [no such table: nosuch]",
        "SQLITE (Exec): Ошибка инициализации запроса [1][no such table: nosuch]ex[1]"};

    // The printf form and the bound-values form report a missing table with the same two lines.
    db.Exec("insert into nosuch values (%d)", 1);
    EXPECT_EQ(TakeLog(), noTable);
    db.Exec("insert into nosuch values (?)", {1});
    EXPECT_EQ(TakeLog(), noTable);

    // Two placeholders but one value: the count mismatch is refused with code 25 before anything
    // runs.
    db.Exec("insert into t (id, v) values (?, ?)", {1});
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (Exec): Ошибка [wrong number of values]",
                             "SQLITE (Exec): Ошибка инициализации запроса [25][wrong number of values]ex[25]"}));

    // The second insert repeats id 1, so it fails. Only the prefixes are checked because the
    // constraint message text comes from sqlite.
    db.Exec("insert into t (id, v) values (?, ?)", {1, "a"});
    db.Exec("insert into t (id, v) values (?, ?)", {1, "b"});
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("SQLITE (Exec): Ошибка [", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("SQLITE (Exec): Ошибка инициализации запроса [", 0), 0u) << log[1];
    // The failed insert left the first row as it was.
    EXPECT_EQ(Column(db, "select v from t"), (std::vector<std::string>{"a"}));
}

TEST_F(TsqliteTest, FirstThatFailsLeavesCellEmpty)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    sqlite3_stmt* stmt = nullptr;

    // A statement that fails to prepare leaves the cell null, and Next on a null cell answers
    // SQLITE_MISUSE.
    db.First(&stmt, "selec * from t where id=%u", 1u);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (First): Ошибка инициализации запроса [1][near \"selec\": syntax error]ex[1]"}));
    EXPECT_EQ(db.Next(&stmt), SQLITE_MISUSE);

    // Too few values for the placeholders also leaves the cell null, with the same count-mismatch
    // line that Exec logs, tagged First.
    db.First(&stmt, "select * from t where id=? and v=?", {1});
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (First): Ошибка инициализации запроса [25][wrong number of values]ex[25]"}));

    // Free on a null cell is allowed: it keeps the cell null and logs nothing.
    db.Free(&stmt);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(TsqliteTest, BoundValuesAreStoredUnchanged)
{
    Tsqlite db(&module, TestDb().c_str());
    // The columns have no declared type, so each keeps exactly the type of the value bound to it.
    db.Exec("create table t (id integer primary key, txt, nul, umax, ubig, sneg)");
    TakeLog();
    const std::string text = "O'Brien; \"Архив\" -- ?";
    db.Exec("insert into t (txt, nul, umax, ubig, sneg) values (?, ?, ?, ?, ?)",
            {text, SqlValue::Null(), uint32_t(4294967295u), uint32_t(2147483648u), int32_t(-5)});
    // The text holds quotes, a comment marker and a question mark; it arrives intact and the
    // insert succeeds, since it is bound rather than formatted into the statement.
    EXPECT_EQ(db.LastInsertId(), 1);
    // A null const char* binds as NULL, whereas the empty string stays text. The zero and one
    // check the low end of uint32_t, and the int32_t minimum checks the low end of the signed
    // range.
    db.Exec("insert into t (txt, nul, umax, ubig, sneg) values (?, ?, ?, ?, ?)",
            {static_cast<const char*>(nullptr), "", uint32_t(0), uint32_t(1), int32_t(-2147483647 - 1)});
    EXPECT_EQ(db.LastInsertId(), 2);
    EXPECT_TRUE(TakeLog().empty());

    sqlite3_stmt* stmt = nullptr;
    // The same text bound as the search key finds row 1, showing the stored text matches the bound
    // bytes exactly.
    db.First(&stmt, "select txt, nul, umax, ubig, sneg, typeof(nul), typeof(txt) from t where txt = ?", {text});
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(db.Next(&stmt), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(db.sqlite3_column_text(stmt, 0)), text);
    EXPECT_EQ(db.sqlite3_column_text(stmt, 1), nullptr);
    // Read back as a double, 4294967295 and 2147483648 come out positive, so these uint32_t values
    // were not stored as negative 32-bit numbers.
    EXPECT_EQ(db.sqlite3_column_double(stmt, 2), 4294967295.0);
    EXPECT_EQ(db.sqlite3_column_double(stmt, 3), 2147483648.0);
    EXPECT_EQ(db.sqlite3_column_int(stmt, 4), -5);
    EXPECT_STREQ(reinterpret_cast<const char*>(db.sqlite3_column_text(stmt, 5)), "null");
    EXPECT_STREQ(reinterpret_cast<const char*>(db.sqlite3_column_text(stmt, 6)), "text");
    EXPECT_EQ(db.Next(&stmt), SQLITE_DONE);
    db.Free(&stmt);

    // Row 2 shows a null pointer stored as NULL (typeof "null"), an empty string read back as
    // empty, and INT32_MIN unchanged.
    EXPECT_EQ(Query(db, "select typeof(txt), nul, umax, ubig, sneg from t where id = 2", 5),
              (Rows{{"null", "", "0", "1", "-2147483648"}}));
}

TEST_F(TsqliteTest, IntegerFormRunsTextUpToItsBufferAndRefusesLonger)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    // "%0*d" (4 characters) becomes `width` digits: the text is the format's length plus
    // width - 4, and the buffer holds the format's length plus 19999 characters.
    const char* insert = "insert into t (v) values ('%0*d')";
    // 20003 digits make the statement exactly 19999 characters longer than the format, which fills
    // the buffer; no log line and a stored length of 20003 confirm it ran.
    db.Exec(insert, 20003, 7);
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(Column(db, "select length(v) from t"), (std::vector<std::string>{"20003"}));

    // One digit more overflows the buffer. The statement is refused whole with code 18 rather than
    // cut short, and the count check shows no second row was added.
    db.Exec(insert, 20004, 7);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (Exec): Ошибка [statement too long]",
                             "SQLITE (Exec): Ошибка инициализации запроса [18][statement too long]ex[18]"}));
    EXPECT_EQ(Column(db, "select count(*) from t"), (std::vector<std::string>{"1"}));

    sqlite3_stmt* stmt = nullptr;
    // First formats through the same buffer: the longest text prepares and the query reports its
    // length of 20003.
    db.First(&stmt, "select length('%0*d')", 20003, 7);
    ASSERT_NE(stmt, nullptr);
    ASSERT_EQ(db.Next(&stmt), SQLITE_ROW);
    EXPECT_EQ(db.sqlite3_column_int(stmt, 0), 20003);
    db.Free(&stmt);
    // The text one character over is refused in First too, leaving the cell null.
    db.First(&stmt, "select length('%0*d')", 20004, 7);
    EXPECT_EQ(stmt, nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (First): Ошибка инициализации запроса [18][statement too long]ex[18]"}));
}

TEST_F(TsqliteTest, WritesThroughFirstNextAndVacuum)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    sqlite3_stmt* stmt = nullptr;
    // An insert run through First does its work on the first Next, which answers SQLITE_DONE, and
    // LastInsertId then sees the new row.
    db.First(&stmt, "insert into t (v) values (%d)", 42);
    ASSERT_NE(stmt, nullptr);
    EXPECT_EQ(db.Next(&stmt), SQLITE_DONE);
    db.Free(&stmt);
    EXPECT_EQ(db.LastInsertId(), 1);

    db.Exec("delete from t");
    // Vacuum succeeds silently right after a delete when no statement is open.
    db.Vacuum();
    EXPECT_TRUE(TakeLog().empty());
}

// A kept statement gives what First gives, bound anew for every use: after a use that failed, with
// a second cell of the same text open meanwhile, after the schema changed, and where the library
// cannot keep statements at all.
TEST_F(TsqliteTest, KeptStatementsServeEveryUseAsFirstDoes)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    const char* insert = "insert into t (id, v) values (?, ?)";
    const char* select = "select v from t where id=?";
    // Runs one kept statement to its first step and frees it, returning the step's code.
    // SQLITE_MISUSE stands for a cell left null; the check after Free shows the cell is always
    // cleared.
    auto run = [&db](const char* sql, SqlValues values) {
        sqlite3_stmt* stmt = nullptr;
        db.FirstKept(&stmt, sql, values);
        const int rc = stmt ? db.Next(&stmt) : SQLITE_MISUSE;
        db.Free(&stmt);
        EXPECT_EQ(stmt, nullptr);
        return rc;
    };
    auto text = [&db](sqlite3_stmt* stmt) {
        return std::string(reinterpret_cast<const char*>(db.sqlite3_column_text(stmt, 0)));
    };
    EXPECT_EQ(run(insert, {1, "a"}), SQLITE_DONE);
    EXPECT_EQ(run(insert, {2, "b"}), SQLITE_DONE);
    // The repeated id fails on Next. The next use of the same kept text must still insert, showing
    // a failed use does not spoil the kept statement.
    EXPECT_NE(run(insert, {2, "twice"}), SQLITE_DONE);
    EXPECT_EQ(run(insert, {3, "c"}), SQLITE_DONE);

    sqlite3_stmt* outer = nullptr;
    sqlite3_stmt* inner = nullptr;
    db.FirstKept(&outer, select, {1});
    // The same text is taken while the first cell is still open, so the kept statement cannot
    // simply be handed out twice.
    db.FirstKept(&inner, select, {2});
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    // Two cells open at once for one text get distinct statements, each bound with its own id.
    EXPECT_NE(outer, inner);
    ASSERT_EQ(db.Next(&outer), SQLITE_ROW);
    ASSERT_EQ(db.Next(&inner), SQLITE_ROW);
    EXPECT_EQ(text(outer), "a");
    EXPECT_EQ(text(inner), "b");
    db.Free(&inner);
    db.Free(&outer);

    // Altering the table changes the schema under the kept statements; both texts must still
    // prepare and run afterwards.
    db.Exec("alter table t add column w");
    EXPECT_EQ(run(insert, {4, "d"}), SQLITE_DONE);
    db.FirstKept(&outer, select, {4});
    ASSERT_EQ(db.Next(&outer), SQLITE_ROW);
    EXPECT_EQ(text(outer), "d");
    db.Free(&outer);
    EXPECT_TRUE(TakeLog().empty());

    // Two values for one placeholder and a text that fails to prepare both leave the cell null and
    // log as First does.
    db.FirstKept(&outer, select, {1, 2});
    EXPECT_EQ(outer, nullptr);
    db.FirstKept(&outer, "selec v from t", {});
    EXPECT_EQ(outer, nullptr);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{
                             "SQLITE (First): Ошибка инициализации запроса [25][wrong number of values]ex[25]",
                             "SQLITE (First): Ошибка инициализации запроса [1][near \"selec\": syntax error]ex[1]"}));
    // Vacuum answers false while a statement is running (see the test below), so true here shows
    // no kept statement was left mid-step.
    EXPECT_TRUE(db.Vacuum()); // kept statements hold nothing open

    db.sqlite3_reset = nullptr; // a library that cannot keep them
    // With sqlite3_reset cleared, FirstKept still has to insert; the order check shows every row
    // from a to e arrived.
    EXPECT_EQ(run(insert, {5, "e"}), SQLITE_DONE);
    EXPECT_EQ(Column(db, "select v from t order by id"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// Holds a second connection's exclusive lock across an insert to test how the connection waits on
// a busy database and how it logs the wait.
class TsqliteLockTest : public TsqliteTest {
protected:
    // Runs an insert on db while another connection holds an exclusive lock: from before the
    // insert until the insert's wait has logged waitLines lines, and holdMs longer; returns the
    // log of the wait.
    std::vector<std::string> InsertWhileLocked(Tsqlite& db, size_t waitLines, int holdMs)
    {
        // The promise makes the insert start only once the other connection holds the lock, so the
        // insert is sure to meet it.
        std::promise<void> locked;
        std::thread holder([&] {
            Tsqlite other(&module, TestDb().c_str());
            other.Exec("begin exclusive");
            other.Exec("insert into t (v) values (1)");
            locked.set_value();
            // The holder reads the log file itself and keeps the lock until the waiting insert has
            // logged at least waitLines BUSY lines.
            EXPECT_TRUE(testutil::Eventually([&] {
                return CountPrefix(testutil::LogLinesWithoutTime(CurrentLogFilePath()), "SQLITE : BUSY NOW") >= waitLines;
            }));
            // The extra hold lets a test stretch the wait beyond the lines it waited for.
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            other.Exec("commit");
        });
        locked.get_future().wait();
        // Drops the lines logged so far, including those of the holder's own connection, so the
        // returned log holds only the wait.
        TakeLog();
        const auto start = Clock::now();
        // The insert must succeed once the lock is released rather than fail while it is held.
        EXPECT_TRUE(db.Exec("insert into t (v) values (2)"));
        elapsed = MsSince(start);
        holder.join();
        // Row 1 from the holder comes before row 2, so the insert ran only after the holder's
        // commit.
        EXPECT_EQ(Column(db, "select v from t order by id"), (std::vector<std::string>{"1", "2"}));
        return TakeLog();
    }
    // Milliseconds the insert took in the last InsertWhileLocked call.
    long long elapsed = 0;
};

TEST_F(TsqliteLockTest, StatementWaitsForLockOfAnotherConnectionAndLogsTheWaitOnce)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    // The lock is held 300 ms past the first BUSY line, so the insert must wait at least that
    // long.
    const std::vector<std::string> log = InsertWhileLocked(db, 1, 300);
    // The wait spans many busy retries, yet exactly one line is expected.
    EXPECT_GE(elapsed, 200);
    // About 30 retries, one line.
    EXPECT_EQ(log, std::vector<std::string>{"SQLITE : BUSY NOW"});
}

TEST_F(TsqliteLockTest, LongWaitIsLoggedAgainOncePerIntervalWithTheRetryCount)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    // A short interval lets three lines appear within a brief wait.
    db.BusyLogInterval = std::chrono::milliseconds(100);
    const std::vector<std::string> log = InsertWhileLocked(db, 3, 0);
    ASSERT_GE(log.size(), 3u);
    // At most once per 100 ms besides the first line, however long the wait took.
    EXPECT_LE(log.size() - 1, size_t(elapsed / 100));
    EXPECT_EQ(log[0], "SQLITE : BUSY NOW");
    int last = 0;
    for (size_t i = 1; i < log.size(); ++i) {
        int count = 0;
        // Each repeated line carries the retry count so far, parsed here; the counts must strictly
        // rise.
        ASSERT_EQ(std::sscanf(log[i].c_str(), "SQLITE : BUSY NOW [%d]", &count), 1) << log[i];
        EXPECT_GT(count, last);
        last = count;
    }
}

TEST_F(TsqliteTest, OnlyARegularFileAtARelativePathIsTakenAsItIs)
{
    // A folder of that name in the current directory is not the database.
    fs::create_directories(cwd.path() + "data/other.qdb");
    // A folder at the relative path does not count as an existing file, so the path resolves
    // against the program folder instead.
    Tsqlite db(&module, "data/other.qdb");
    ASSERT_NE(db.Db, nullptr);
    EXPECT_EQ(TakeLog().at(3), "SQLITE : open path " + dir.path() + "/data/other.qdb");
}

TEST_F(TsqliteTest, ExecAndVacuumTellWhetherTheyRan)
{
    Tsqlite db(&module, TestDb().c_str());
    CreateTable(db);
    EXPECT_TRUE(db.Exec("insert into t (v) values (%d)", 1));
    EXPECT_TRUE(db.Exec("insert into t (v) values (?)", {"a"}));
    // The missing table makes Exec answer false in both its forms.
    EXPECT_FALSE(db.Exec("insert into nowhere values (%d)", 1));
    EXPECT_FALSE(db.Exec("insert into nowhere values (?)", {"a"}));
    EXPECT_TRUE(db.Vacuum());
    sqlite3_stmt* open = nullptr;
    db.First(&open, "select v from t", {});
    ASSERT_EQ(db.Next(&open), SQLITE_ROW); // a statement still running: no compaction now
    EXPECT_FALSE(db.Vacuum());
    db.Free(&open);
    // A database in a missing folder never opens, so Exec and Vacuum report false on it.
    Tsqlite closed(&module, (dir.path() + "missing/x.qdb").c_str());
    EXPECT_FALSE(closed.Exec("select 1"));
    EXPECT_FALSE(closed.Vacuum());
}

} // namespace
