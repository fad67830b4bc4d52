// The schema every database of the system shares: missing tables are created in their current
// form, then the version ladder brings an older database up to date. Three things happen only for
// the working copy, which callers open with exactly the path text "data/db_quor.qdb": the default
// folder rows, the archive list table and the statements of ladder steps 0 and 4.
#include "Tsqlite.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Debugsave.h"
#include "Paths.h"

namespace {

constexpr int kOk = 0;
constexpr int kLastLadderStep = 14;

bool IsWorkingCopyPath(const char* path)
{
    const std::string workingCopy = std::string("data") + plat::PathDelim + "db_quor.qdb";
    return workingCopy == path;
}

struct TableDef {
    const char* name;
    const char* create;
};

// Both also stand in the ladder, which brought them to older databases.
constexpr const char* kSignCreate =
    "create table sign_tbl (id integer primary key autoincrement default 0, parentid integer, sgnname text, sgndate text, sgnzdate text, hash text, sign text, verify integer)";
constexpr const char* kConfCreate =
    "create table conf_tbl (id integer primary key autoincrement default 0, parentid integer, confname text, confdate text, recvdate text)";

// In the order in which missing tables are created.
constexpr TableDef kTables[] = {
    {"folders_tbl", "create table folders_tbl (id integer primary key autoincrement default 0, parentid integer, name text, ftabname text, havefiles integer default 0, treeid integer default 0, treestate integer, imgid integer, simgid integer, sortcolumn text default '', wcolumn text default '150')"},
    {"msgs_tbl", "create table msgs_tbl (id integer primary key autoincrement default 0, parentid integer, referens text, send_from text, size integer default 0, daterecv integer default 0, datesend integer default 0, datecreate integer default 0, comment text, read integer default 0, af integer default 0, prior integer default 0, sign integer default 0, confirmation integer default 0, dateconf integer default 0, dsk integer default 0, dsk_name text, streq text, filename text, narch integer default 0)"},
    {"msgs_blob_tbl", "create table msgs_blob_tbl (id integer primary key autoincrement default 0, parentid integer, rsize integer, linked integer default 0, body blob)"},
    {"conf_tbl", kConfCreate},
    {"rcp_tbl", "create table rcp_tbl (id integer primary key autoincrement default 0, parentid integer, rcpname text)"},
    {"sign_tbl", kSignCreate},
    {"files_tbl", "create table files_tbl (id integer primary key autoincrement default 0, parentid integer, fname text, fsize integer)"},
    {"files_blob_tbl", "create table files_blob_tbl (id integer primary key autoincrement default 0, parentid integer, rsize integer, linked integer default 0, body blob)"},
};
constexpr TableDef kArchTable = {"arch_tbl", "create table arch_tbl (id integer primary key autoincrement default 0, archname text, treename text, use integer default 0)"};
constexpr const char* kVersionCreate = "create table version_tbl (id integer primary key autoincrement default 0, version integer, version_name text)";

// The folders of a new working copy; the ids are those a new table assigns, except the last.
constexpr const char* kDefaultFolders[] = {
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (0, 'Quor 5',                      0, 0, 3, 19, 18)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (1, 'Документы',                   0, 6, 2, 1, 0)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (1, 'Домашний каталог на сервере', 0, 5, 1, 1, 0)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (2, 'Входящие',                    1, 1, 0, 12, 2)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (2, 'Подготовленные',              1, 2, 0, 13, 3)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (2, 'Отправленные',                1, 3, 0, 14, 4)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (2, 'Удаленные',                   1, 4, 0, 15, 5)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (1, 'Доски объявлений',            0, 9, 4, 1, 0)",
    "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values (10, 2, 'Ошибочные',                   1, 10, 0, 15, 5)",
};

// The statements of one ladder step (at most two), before its version row.
struct LadderStep {
    const char* statements[2];
    bool workingCopyOnly;
};

// Step 10 has its own code (the parent of the erroneous folder depends on arch_tbl).
constexpr int kErroneousFolderStep = 10;
constexpr LadderStep kLadder[kLastLadderStep + 1] = {
    /* 0 */ {{"alter table arch_tbl add column use integer default 0", nullptr}, true},
    /* 1 */ {{"alter table msgs_tbl add column sign integer default 0", nullptr}, false},
    /* 2 */ {{"alter table msgs_tbl add column confirmation integer default 0",
               "alter table msgs_tbl add column dateconf integer default 0"}, false},
    /* 3 */ {{kSignCreate,
               "create unique index IF NOT EXISTS sign_tbl_idx on sign_tbl (id)"}, false},
    /* 4 */ {{"insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (1, 'Доски объявлений', 0, 9, 4, 1, 0)",
               nullptr}, true},
    /* 5 */ {{"alter table msgs_tbl add column dsk integer default 0",
               "alter table msgs_tbl add column dsk_name text"}, false},
    /* 6 */ {{"alter table folders_tbl add column sortcolumn text default ''", nullptr}, false},
    /* 7 */ {{"alter table folders_tbl add column wcolumn text default ''", nullptr}, false},
    /* 8 */ {{"alter table files_blob_tbl add column linked integer default 0",
               "alter table msgs_blob_tbl add column linked integer default 0"}, false},
    /* 9 */ {{kConfCreate,
               "create unique index IF NOT EXISTS conf_tbl_idx on conf_tbl (id)"}, false},
    /* 10 */ {{nullptr, nullptr}, false},
    /* 11 */ {{"update folders_tbl set id=10 where name='Ошибочные'", nullptr}, false},
    /* 12 */ {{"alter table msgs_tbl add column streq text", "alter table msgs_tbl add column sttxt text"}, false},
    /* 13 */ {{"alter table msgs_tbl add column filename text", nullptr}, false},
    /* 14 */ {{"alter table msgs_tbl add column narch integer default 0", nullptr}, false},
};

std::string IndexStatement(const char* table)
{
    return std::string("create unique index IF NOT EXISTS ") + table + "_idx on " + table + " (id)";
}

} // namespace

void Tsqlite::ProbeTables(const char* path)
{
    const bool workingCopy = IsWorkingCopyPath(path);
    for (const TableDef& table : kTables)
        ProbeTable(table.name, table.create, workingCopy && std::strcmp(table.name, "folders_tbl") == 0, path);
    if (workingCopy)
        ProbeTable(kArchTable.name, kArchTable.create, false, path);
}

// The probe is only prepared, never stepped: preparing is what tells whether the table exists.
void Tsqlite::ProbeTable(const char* table, const char* create, bool defaultFolders, const char* path)
{
    const std::string probe = std::string("select id from ") + table;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare(Db, probe.c_str(), -1, &stmt, nullptr) != kOk) {
        const std::string message = sqlite3_errmsg(Db);
        DebugSave('E', "SQLITE : Запрос не выполнен [%s][%s][%u]ex[%u]", path, message.c_str(),
                  unsigned(sqlite3_errcode(Db)), unsigned(sqlite3_extended_errcode(Db)));
        // Any other failure (no database, a damaged file) must not create anything.
        if (message.find("no such table") != std::string::npos) {
            DebugSave('I', "SQLITE : Создание недостающей таблицы:%s", table);
            ExecRetry(create, false);
            if (defaultFolders) {
                for (const char* row : kDefaultFolders)
                    ExecRetry(row, false);
            }
            ExecRetry(IndexStatement(table).c_str(), false);
        }
    }
    if (stmt)
        sqlite3_finalize(stmt);
}

void Tsqlite::Update(const char* path)
{
    if (!Db || !path)
        return;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare(Db, "select id from version_tbl", -1, &stmt, nullptr) != kOk) {
        const std::string message = sqlite3_errmsg(Db);
        DebugSave('E', "SQLITE : Запрос не выполнен (Update) [%s][%s][%u]ex[%u]", path, message.c_str(),
                  unsigned(sqlite3_errcode(Db)), unsigned(sqlite3_extended_errcode(Db)));
        if (message.find("no such table") != std::string::npos) {
            // A database without versions was just completed by the probes: it is current.
            DebugSave('I', "SQLITE : Создание недостающей таблицы:version_tbl");
            ExecRetry(kVersionCreate, false);
            ExecRetry("create unique index IF NOT EXISTS version_tbl_idx on version_tbl (id)", false);
            ExecRetry("insert into version_tbl (version, version_name) values (16, '1.0.0.16')", false);
        }
    }
    if (stmt)
        sqlite3_finalize(stmt);

    stmt = nullptr;
    if (sqlite3_prepare(Db, "select MAX(id) as mid, version from version_tbl", -1, &stmt, nullptr) != kOk) {
        DebugSave('E', "SQLITE : Запрос не выполнен (Update) [%s][%u]ex[%u]", sqlite3_errmsg(Db),
                  unsigned(sqlite3_errcode(Db)), unsigned(sqlite3_extended_errcode(Db)));
        if (stmt)
            sqlite3_finalize(stmt);
        return;
    }
    // The version of the row with the highest id; an empty table reads as version 0.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int version = sqlite3_column_int(stmt, 1);
        if (version >= 0 && version <= kLastLadderStep)
            RunLadder(version, path);
    }
    sqlite3_finalize(stmt);
}

void Tsqlite::RunLadder(int fromVersion, const char* path)
{
    const bool workingCopy = IsWorkingCopyPath(path);
    for (int step = fromVersion; step <= kLastLadderStep; ++step)
        RunLadderStep(step, workingCopy);
}

// A step's version row is written even when its own statements failed.
void Tsqlite::RunLadderStep(int step, bool workingCopy)
{
    if (step == kErroneousFolderStep) {
        // The probe's failure is expected on databases without archives and is not logged.
        sqlite3_stmt* probe = nullptr;
        if (sqlite3_prepare(Db, "select id from arch_tbl", -1, &probe, nullptr) == kOk)
            ExecRetry("insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values (10, 2, 'Ошибочные', 1, 10,0, 15, 5)", false);
        else
            ExecRetry("insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values (10, 1, 'Ошибочные', 1, 10,0, 15, 5)", false);
        if (probe)
            sqlite3_finalize(probe);
    } else if (workingCopy || !kLadder[step].workingCopyOnly) {
        for (const char* statement : kLadder[step].statements) {
            if (statement)
                ExecRetry(statement, false);
        }
    }
    char versionRow[96];
    std::snprintf(versionRow, sizeof(versionRow),
                  "insert into version_tbl (version, version_name) values (%d, '1.0.0.%d')", step + 1, step + 1);
    ExecRetry(versionRow, false);
}
