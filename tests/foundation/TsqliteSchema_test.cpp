/*
 * Checks what opening a Tsqlite connection does to a database's schema. A new file gets all ten
 * tables and one version row 16; it gets the default folders and arch_tbl only when it is named by
 * the exact text "data/db_quor.qdb". An older file whose version_tbl holds a number from 0 to 14
 * goes up a ladder: the step taken at version n appends row n + 1, up to 15, and an empty table
 * counts as 0. Each test prepares a file through one connection, closes it, then reopens it and
 * checks the tables, the versions and the log lines since TakeLog last ran.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SqliteFixture.h"

namespace {

using namespace sqlitetest;
using Names = std::vector<std::string>;

// The tests expect this text to reach WorkingCopyFile() in the program folder, even though the
// current directory is a separate empty folder.
const char* const kWorkingCopy = "data/db_quor.qdb";

// Sorted by name, to match Tables, which orders by name.
const Names kAllTables = {"arch_tbl", "conf_tbl", "files_blob_tbl", "files_tbl", "folders_tbl", "msgs_blob_tbl",
                          "msgs_tbl", "rcp_tbl", "sign_tbl", "version_tbl"};
// A new file's msgs_tbl has these 20 columns; the ladder also adds "sttxt" just before "filename".
const Names kNewMsgsColumns = {"id", "parentid", "referens", "send_from", "size", "daterecv", "datesend",
                               "datecreate", "comment", "read", "af", "prior", "sign", "confirmation", "dateconf",
                               "dsk", "dsk_name", "streq", "filename", "narch"};

// Eleven columns, in the order of the expected rows below.
const char* const kFolderQuery = "select id, parentid, name, ftabname, havefiles, treeid, treestate, imgid, simgid, "
                                 "sortcolumn, wcolumn from folders_tbl order by id";

// std::erase removes every element equal to `name` from the copy it was given.
Names Without(Names names, const std::string& name)
{
    std::erase(names, name);
    return names;
}

// Leaves out SQLite's own tables, such as sqlite_sequence, which autoincrement keys create.
Names Tables(Tsqlite& db)
{
    return Column(db, "select name from sqlite_master where type='table' and name not like 'sqlite_%' order by name");
}

// Ordered by id, so rows appear in the order they were inserted.
Rows Versions(Tsqlite& db)
{
    return Query(db, "select version, version_name from version_tbl order by id", 2);
}

// The version rows a ladder entered at `from` leaves behind a single row of that version.
Rows VersionsFrom(int from)
{
    // For example, from = 12 gives rows 12, 13, 14 and 15; callers put the version they started
    // from in front.
    Rows rows;
    for (int v = from; v <= 15; ++v)
        rows.push_back({std::to_string(v), "1.0.0." + std::to_string(v)});
    return rows;
}

class TsqliteSchemaTest : public SqliteFixture {
protected:
    std::string WorkingCopyFile() const { return dir.path() + "data/db_quor.qdb"; }

    // Makes the database look as if it stood at `version`.
    static void SetVersion(Tsqlite& db, int version)
    {
        // Clearing the table first leaves exactly one row, so the ladder is entered at `version`.
        db.Exec("delete from version_tbl");
        db.Exec("insert into version_tbl (version, version_name) values (%d, '1.0.0.%d')", version, version);
    }
};

TEST_F(TsqliteSchemaTest, NewWorkingCopyGetsDefaultFoldersArchivesAndVersion16)
{
    {
        // The inner scope closes the connection before the log is read and the file is reopened.
        Tsqlite db(&module, kWorkingCopy);
        ASSERT_NE(db.Db, nullptr);
        EXPECT_EQ(Tables(db), kAllTables);
        EXPECT_EQ(Query(db, kFolderQuery, 11),
                  (Rows{{"1", "0", "Quor 5", "<null>", "0", "0", "3", "19", "18", "", "150"},
                        {"2", "1", "Документы", "<null>", "0", "6", "2", "1", "0", "", "150"},
                        {"3", "1", "Домашний каталог на сервере", "<null>", "0", "5", "1", "1", "0", "", "150"},
                        {"4", "2", "Входящие", "<null>", "1", "1", "0", "12", "2", "", "150"},
                        {"5", "2", "Подготовленные", "<null>", "1", "2", "0", "13", "3", "", "150"},
                        {"6", "2", "Отправленные", "<null>", "1", "3", "0", "14", "4", "", "150"},
                        {"7", "2", "Удаленные", "<null>", "1", "4", "0", "15", "5", "", "150"},
                        {"8", "1", "Доски объявлений", "<null>", "0", "9", "4", "1", "0", "", "150"},
                        {"10", "2", "Ошибочные", "<null>", "1", "10", "0", "15", "5", "", "150"}}));
        EXPECT_EQ(Versions(db), (Rows{{"16", "1.0.0.16"}}));
        EXPECT_EQ(ColumnNames(db, "msgs_tbl"), kNewMsgsColumns);
        EXPECT_EQ(ColumnNames(db, "arch_tbl"), (Names{"id", "archname", "treename", "use"}));
        for (const std::string& table : kAllTables) {
            const std::string index = "select count(*) from sqlite_master where type='index' and name='" + table + "_idx'";
            EXPECT_EQ(Column(db, index.c_str()), Names{"1"}) << table;
        }
    }
    const std::vector<std::string> log = TakeLog();
    // On a new file, nine probes fail with "no such table" and one update fails on version_tbl;
    // each of the ten tables is then created once, version_tbl last.
    EXPECT_EQ(CountPrefix(log, "SQLITE : Запрос не выполнен [data/db_quor.qdb][no such table: "), 9u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Запрос не выполнен (Update) [data/db_quor.qdb][no such table: version_tbl]"), 1u);
    for (const std::string& table : kAllTables)
        EXPECT_EQ(CountPrefix(log, "SQLITE : Создание недостающей таблицы:" + table), 1u) << table;
    EXPECT_EQ(CountPrefix(log, "SQLITE : Ошибка"), 0u);
    EXPECT_EQ(log.back(), "SQLITE : Создание недостающей таблицы:version_tbl");

    // Opened again: every table is there and the version is current, so nothing is logged or added.
    Tsqlite again(&module, kWorkingCopy);
    // Four lines are what an open with nothing to do writes; the same count is expected at 532 and
    // 640.
    EXPECT_EQ(TakeLog().size(), 4u);
    EXPECT_EQ(Query(again, kFolderQuery, 1).size(), 9u);
    EXPECT_EQ(Versions(again), (Rows{{"16", "1.0.0.16"}}));
}

TEST_F(TsqliteSchemaTest, OtherPathTextsForTheSameFileGetNeitherFoldersNorArchives)
{
    // DATA is a second name for the same folder, so the path text differs while the file stays the
    // same.
    fs::create_directory_symlink(dir.path() + "data", dir.path() + "DATA");
    // An upper-case folder, an absolute path, a leading "./" and a doubled slash: each names the
    // working copy without being its exact text.
    const std::string paths[] = {"DATA/db_quor.qdb", WorkingCopyFile(), "./data/db_quor.qdb", "data//db_quor.qdb"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // An empty file is a new database; it lets the absolute path name an existing file.
        ASSERT_TRUE(testutil::WriteFile(WorkingCopyFile(), ""));
        Tsqlite db(&module, path.c_str());
        ASSERT_NE(db.Db, nullptr);
        ASSERT_GT(fs::file_size(WorkingCopyFile()), 0u);
        // Through these texts the file gets every table except arch_tbl and no folders, yet it
        // still gets version 16 and the full msgs_tbl.
        EXPECT_EQ(Tables(db), Without(kAllTables, "arch_tbl"));
        EXPECT_TRUE(Query(db, kFolderQuery, 1).empty());
        EXPECT_EQ(Versions(db), (Rows{{"16", "1.0.0.16"}}));
        EXPECT_EQ(ColumnNames(db, "msgs_tbl"), kNewMsgsColumns);
    }
}

TEST_F(TsqliteSchemaTest, FileThatIsNoDatabaseGetsNothing)
{
    // 4096 bytes of 'x', which SQLite rejects with code 26.
    const std::string garbage(4096, 'x');
    testutil::WriteFile(cwd.path() + "garbage.qdb", garbage);
    {
        Tsqlite db(&module, "garbage.qdb");
        // The connection is still open even though every statement on it fails.
        EXPECT_NE(db.Db, nullptr);
    }
    const std::vector<std::string> log = TakeLog();
    // Eight probe failures, plus two failed updates (one naming the file and one not); no table is
    // created, and the file keeps its bytes.
    EXPECT_EQ(CountPrefix(log, "SQLITE : Запрос не выполнен [garbage.qdb][file is not a database][26]ex[26]"), 8u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Запрос не выполнен (Update) [garbage.qdb][file is not a database][26]ex[26]"),
              1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Запрос не выполнен (Update) [file is not a database][26]ex[26]"), 1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Создание"), 0u);
    EXPECT_EQ(testutil::ReadFile(cwd.path() + "garbage.qdb"), garbage);
}

TEST_F(TsqliteSchemaTest, VersionQueryThatFailsEndsUpdateAndKeepsConnection)
{
    {
        Tsqlite db(&module, "plain.qdb");
        // version_tbl without a "version" column, so the version query on the next open fails.
        db.Exec("drop table version_tbl");
        db.Exec("create table version_tbl (id integer primary key)");
    }
    // Discards the lines from the first open, so only the reopen's lines are counted.
    TakeLog();
    Tsqlite db(&module, "plain.qdb");
    ASSERT_NE(db.Db, nullptr);
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 5u);
    // The failure is the fifth line; after it, the insert and select show the connection still
    // works.
    EXPECT_EQ(log[4], "SQLITE : Запрос не выполнен (Update) [no such column: version][1]ex[1]");
    db.Exec("insert into version_tbl (id) values (%d)", 7);
    EXPECT_EQ(Column(db, "select id from version_tbl"), Names{"7"});
}

TEST_F(TsqliteSchemaTest, LadderFromVersionZeroBringsAnOldWorkingCopyUpToDate)
{
    {
        // Rebuilds the shape of the first version: old arch_tbl and msgs_tbl, no sign_tbl or
        // conf_tbl, folders_tbl without its last two columns, no folder 10, the blob tables
        // without "linked", and an empty version_tbl.
        Tsqlite db(&module, kWorkingCopy);
        // The tables as the first version had them.
        db.Exec("drop table arch_tbl");
        db.Exec("create table arch_tbl (id integer primary key autoincrement default 0, archname text, treename text)");
        db.Exec("drop table msgs_tbl");
        db.Exec("create table msgs_tbl (id integer primary key autoincrement default 0, parentid integer, "
                "referens text, send_from text, size integer default 0, daterecv integer default 0, "
                "datesend integer default 0, datecreate integer default 0, comment text, read integer default 0, "
                "af integer default 0, prior integer default 0)");
        db.Exec("drop table sign_tbl");
        db.Exec("drop table conf_tbl");
        db.Exec("alter table folders_tbl drop column wcolumn");
        db.Exec("alter table folders_tbl drop column sortcolumn");
        db.Exec("delete from folders_tbl where id=10");
        db.Exec("alter table files_blob_tbl drop column linked");
        db.Exec("alter table msgs_blob_tbl drop column linked");
        db.Exec("delete from version_tbl");
    }
    TakeLog();

    {
        Tsqlite db(&module, kWorkingCopy);
        ASSERT_NE(db.Db, nullptr);
        // An empty version table counts as version 0, so the fifteen steps append rows 1 to 15.
        EXPECT_EQ(Versions(db), VersionsFrom(1));
        EXPECT_EQ(Tables(db), kAllTables);
        Names ladderMsgs = kNewMsgsColumns;
        // end() - 2 puts "sttxt" just before "filename", giving 21 columns.
        ladderMsgs.insert(ladderMsgs.end() - 2, "sttxt");
        EXPECT_EQ(ColumnNames(db, "msgs_tbl"), ladderMsgs);
        EXPECT_EQ(ColumnNames(db, "arch_tbl"), (Names{"id", "archname", "treename", "use"}));
        EXPECT_EQ(ColumnNames(db, "files_blob_tbl"), (Names{"id", "parentid", "rsize", "body", "linked"}));
        EXPECT_EQ(ColumnNames(db, "msgs_blob_tbl"), (Names{"id", "parentid", "rsize", "body", "linked"}));
        EXPECT_EQ(ColumnNames(db, "sign_tbl"),
                  (Names{"id", "parentid", "sgnname", "sgndate", "sgnzdate", "hash", "sign", "verify"}));
        EXPECT_EQ(ColumnNames(db, "conf_tbl"), (Names{"id", "parentid", "confname", "confdate", "recvdate"}));
        // The ladder's wcolumn defaults to '' where a new table has '150'.
        EXPECT_EQ(Query(db, "select name, dflt_value from pragma_table_info('folders_tbl') where cid >= 9", 2),
                  (Rows{{"sortcolumn", "''"}, {"wcolumn", "''"}}));
        // Step 4 adds a bulletin board beside the existing one; step 10 the erroneous folder under 2.
        EXPECT_EQ(Query(db, "select id, parentid, treeid, treestate, imgid, simgid from folders_tbl "
                            "where name='Доски объявлений' or id=10 order by rowid", 6),
                  (Rows{{"8", "1", "9", "4", "1", "0"}, {"10", "2", "10", "0", "15", "5"},
                        {"11", "1", "9", "4", "1", "0"}}));
    }
    // The statements whose work the probes had done fail while preparing: no retries, no pauses.
    std::vector<std::string> log = TakeLog();
    // The probes create sign_tbl and conf_tbl before the ladder runs, so the ladder's own create
    // statements each fail once at prepare with "already exists", and nothing fails while
    // executing.
    EXPECT_EQ(CountPrefix(log, "SQLITE : Создание недостающей таблицы:sign_tbl"), 1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Создание недостающей таблицы:conf_tbl"), 1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Ошибка инициализации запроса [1][table sign_tbl already exists]"), 1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Ошибка инициализации запроса [1][table conf_tbl already exists]"), 1u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Ошибка выполнения"), 0u);

    // Version 15 opened again: nothing runs, no row is added.
    Tsqlite again(&module, kWorkingCopy);
    EXPECT_EQ(Versions(again), VersionsFrom(1));
    log = TakeLog();
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(TsqliteSchemaTest, StepFourAddsBulletinBoardOnlyThroughWorkingCopyPath)
{
    struct Case {
        std::string path;
        size_t boards;
    };
    // The file is always created through kWorkingCopy; reopening through that same text adds a
    // second board, while reopening through the absolute path leaves only the first.
    const Case cases[] = {{kWorkingCopy, 2}, {WorkingCopyFile(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Removing the file makes each case start from a new one that has the default folders.
        fs::remove(WorkingCopyFile());
        {
            Tsqlite db(&module, kWorkingCopy);
            db.Exec("delete from folders_tbl where id=10");
            // At version 4 the ladder runs steps 4 to 14, so row 4 is kept and rows 5 to 15
            // follow.
            SetVersion(db, 4);
        }
        Tsqlite db(&module, c.path.c_str());
        EXPECT_EQ(Column(db, "select parentid from folders_tbl where name='Доски объявлений'"), Names(c.boards, "1"));
        Rows versions = VersionsFrom(5);
        versions.insert(versions.begin(), {"4", "1.0.0.4"});
        EXPECT_EQ(Versions(db), versions);
    }
}

TEST_F(TsqliteSchemaTest, StepTenPutsErroneousFolderUnderDocumentsOnlyWithArchives)
{
    struct Case {
        const char* createdThrough;
        Names erroneous; // parentid of folder 10
    };
    // The reopen uses the absolute path in both cases, so folder 10's parent follows what the file
    // was created with: 2 for a file with the default folders and archives, 1 for one without.
    const Case cases[] = {{kWorkingCopy, {"2"}}, {"data/other.qdb", {"1"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.createdThrough);
        const std::string file = dir.path() + c.createdThrough;
        fs::remove(file);
        {
            Tsqlite db(&module, c.createdThrough);
            // Removes folder 10 so that step 10 can insert it without a conflict.
            db.Exec("delete from folders_tbl where id=10");
            SetVersion(db, 10);
        }
        Tsqlite db(&module, file.c_str());
        EXPECT_EQ(Query(db, "select parentid, name, havefiles, treeid, treestate, imgid, simgid from folders_tbl "
                            "where id=10", 7),
                  (Rows{{c.erroneous[0], "Ошибочные", "1", "10", "0", "15", "5"}}));
        Rows versions = VersionsFrom(11);
        versions.insert(versions.begin(), {"10", "1.0.0.10"});
        EXPECT_EQ(Versions(db), versions);
    }
    EXPECT_EQ(CountPrefix(TakeLog(), "SQLITE : Ошибка выполнения"), 0u);
}

TEST_F(TsqliteSchemaTest, StepTenOnExistingFolderTenFailsTwiceAndLadderGoesOn)
{
    {
        Tsqlite db(&module, kWorkingCopy);
        // Version 10 with folder 10 still present, so step 10's insert collides with it.
        SetVersion(db, 10);
    }
    TakeLog();
    const auto start = std::chrono::steady_clock::now();
    Tsqlite db(&module, kWorkingCopy);
    // The insert fails twice, and the test requires the open to take at least 490 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(490));
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(CountPrefix(log, "SQLITE : [insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, "
                               "imgid, simgid) values (10, 2, 'Ошибочные', 1, 10,0, 15, 5)]"),
              2u);
    EXPECT_EQ(CountPrefix(log, "SQLITE : Ошибка выполнения запроса ["), 2u);
    // The ladder carries on after the failed step: rows 10 to 15 make six.
    EXPECT_EQ(Versions(db).back(), (std::vector<std::string>{"15", "1.0.0.15"}));
    EXPECT_EQ(Versions(db).size(), 6u);
}

TEST_F(TsqliteSchemaTest, LadderFromVersionElevenRenumbersErroneousFolderAndAddsMessageColumns)
{
    {
        Tsqlite db(&module, kWorkingCopy);
        // Moves the folder to id 9 and drops the three newest msgs_tbl columns, as a version-11
        // file would have them.
        db.Exec("update folders_tbl set id=9 where id=10");
        db.Exec("alter table msgs_tbl drop column narch");
        db.Exec("alter table msgs_tbl drop column filename");
        db.Exec("alter table msgs_tbl drop column streq");
        SetVersion(db, 11);
    }
    Tsqlite db(&module, kWorkingCopy);
    // Step 11 moves the folder back to id 10 without adding a row, so there are still nine
    // folders.
    EXPECT_EQ(Column(db, "select id from folders_tbl where name='Ошибочные'"), Names{"10"});
    EXPECT_EQ(Column(db, "select count(*) from folders_tbl"), Names{"9"});
    Names ladderMsgs = kNewMsgsColumns;
    ladderMsgs.insert(ladderMsgs.end() - 2, "sttxt");
    EXPECT_EQ(ColumnNames(db, "msgs_tbl"), ladderMsgs);
    Rows versions = VersionsFrom(12);
    versions.insert(versions.begin(), {"11", "1.0.0.11"});
    EXPECT_EQ(Versions(db), versions);
    EXPECT_EQ(CountPrefix(TakeLog(), "SQLITE : Ошибка"), 0u);
}

TEST_F(TsqliteSchemaTest, VersionsOutsideTheLadderRunNothing)
{
    // 15 is the ladder's last row, 16 is the current version, and 17, 99 and -1 lie outside it.
    for (int version : {15, 16, 17, 99, -1}) {
        SCOPED_TRACE(version);
        {
            Tsqlite db(&module, "plain.qdb");
            // An id-only msgs_tbl would gain columns if any step ran; it must stay {"id"}.
            db.Exec("drop table msgs_tbl");
            db.Exec("create table msgs_tbl (id integer primary key)");
            SetVersion(db, version);
        }
        TakeLog();
        Tsqlite db(&module, "plain.qdb");
        EXPECT_EQ(Versions(db), (Rows{{std::to_string(version), "1.0.0." + std::to_string(version)}}));
        EXPECT_EQ(ColumnNames(db, "msgs_tbl"), Names{"id"});
        EXPECT_EQ(TakeLog().size(), 4u);
    }
}

} // namespace
