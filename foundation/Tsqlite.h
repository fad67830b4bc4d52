// The one road to SQLite: one object is one connection to one database file. The library is
// loaded at run time from lib/libsqlite3.so in the program folder and bound by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "SystemInfo.h"

struct sqlite3;
struct sqlite3_stmt;

using plat::HINSTANCE;

// A value of the bound statement form: a signed or unsigned 32-bit integer, a text, or NULL.
class SqlValue {
public:
    enum class Kind { Int, UInt, Text, Null };
    SqlValue(int32_t v) : kind_(Kind::Int), i_(v) {}
    SqlValue(uint32_t v) : kind_(Kind::UInt), u_(v) {}
    // A null pointer binds SQL NULL.
    SqlValue(const char* text) : kind_(text ? Kind::Text : Kind::Null), text_(text) {}
    SqlValue(const std::string& text) : kind_(Kind::Text), text_(text.c_str()) {}
    static SqlValue Null() { return SqlValue(static_cast<const char*>(nullptr)); }

    Kind kind() const { return kind_; }
    int32_t asInt() const { return i_; }
    uint32_t asUInt() const { return u_; }
    const char* asText() const { return text_; }

private:
    Kind kind_;
    int32_t i_ = 0;
    uint32_t u_ = 0;
    const char* text_ = nullptr;
};
using SqlValues = std::initializer_list<SqlValue>;

// Result codes the callers test.
constexpr int SQLITE_ROW = 100;
constexpr int SQLITE_DONE = 101;
constexpr int SQLITE_MISUSE = 21;

class Tsqlite {
public:
    Tsqlite(HINSTANCE module, const char* path);
    ~Tsqlite();
    Tsqlite(const Tsqlite&) = delete;
    Tsqlite& operator=(const Tsqlite&) = delete;

    void Open(const char* path);
    void Update(const char* path);
    // True when the statement ran to its end (on the first attempt or on the retry).
    bool ExecRetry(const char* sql, bool retried);

    // Integer form: printf-style with 32-bit integer values only. True when the statement ran
    // without an error; a failure is logged either way.
    bool Exec(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Bound form: one "?" per value, bound in order.
    bool Exec(const char* sql, SqlValues values);
    void First(sqlite3_stmt** cell, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void First(sqlite3_stmt** cell, const char* sql, SqlValues values);
    // The bound form of First for a statement the caller runs again and again on this connection:
    // it is prepared on first use and kept, then reset and bound anew for every later use, until
    // the object goes; Free hands it back. A statement of that text still in a cell is prepared
    // anew for the second cell. Where the library lacks what keeping needs, this is First.
    void FirstKept(sqlite3_stmt** cell, const char* sql, SqlValues values);
    int Next(sqlite3_stmt** cell);
    // Finalises the statement in the cell (hands a kept one back) and empties the cell.
    void Free(sqlite3_stmt** cell);
    int64_t LastInsertId();
    // True when the compaction ran.
    bool Vacuum();
    // Waits 10 ms and asks the library to try again, for as long as another connection holds
    // the lock, until the process is asked to stop (plat::ProcessStop). The wait is logged when
    // it begins and then at most once per BusyLogInterval.
    static int BusyHandler(void* arg, int count);
    std::chrono::milliseconds BusyLogInterval{10000};

    // Members, in the order the class has always had them.
    void* LibHandle = nullptr;
    int (*sqlite3_open)(const char*, sqlite3**) = nullptr;
    int (*sqlite3_exec)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**) = nullptr;
    void (*sqlite3_free)(void*) = nullptr;
    int (*sqlite3_close)(sqlite3*) = nullptr;
    int64_t (*sqlite3_last_insert_rowid)(sqlite3*) = nullptr;
    int (*sqlite3_changes)(sqlite3*) = nullptr;
    int (*sqlite3_errcode)(sqlite3*) = nullptr;
    const char* (*sqlite3_errmsg)(sqlite3*) = nullptr;
    int (*sqlite3_extended_errcode)(sqlite3*) = nullptr;
    int (*sqlite3_extended_result_codes)(sqlite3*, int) = nullptr;
    int (*sqlite3_step)(sqlite3_stmt*) = nullptr;
    int (*sqlite3_finalize)(sqlite3_stmt*) = nullptr;
    int (*sqlite3_prepare)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
    const void* (*sqlite3_column_blob)(sqlite3_stmt*, int) = nullptr;
    int (*sqlite3_column_bytes)(sqlite3_stmt*, int) = nullptr;
    double (*sqlite3_column_double)(sqlite3_stmt*, int) = nullptr;
    int (*sqlite3_column_int)(sqlite3_stmt*, int) = nullptr;
    const unsigned char* (*sqlite3_column_text)(sqlite3_stmt*, int) = nullptr;
    int (*sqlite3_bind_parameter_count)(sqlite3_stmt*) = nullptr;
    int (*sqlite3_bind_blob)(sqlite3_stmt*, int, const void*, int, void (*)(void*)) = nullptr;
    int (*sqlite3_bind_double)(sqlite3_stmt*, int, double) = nullptr;
    int (*sqlite3_bind_int)(sqlite3_stmt*, int, int) = nullptr;
    int (*sqlite3_bind_null)(sqlite3_stmt*, int) = nullptr;
    int (*sqlite3_bind_text)(sqlite3_stmt*, int, const char*, int, void (*)(void*)) = nullptr;
    const char* (*sqlite3_libversion)() = nullptr;
    int (*sqlite3_threadsafe)() = nullptr;
    int (*sqlite3_busy_handler)(sqlite3*, int (*)(void*, int), void*) = nullptr;
    int (*sqlite3_bind_int64)(sqlite3_stmt*, int, int64_t) = nullptr;
    char AppDir[256] = {};
    sqlite3* Db = nullptr;

    static int (*sqlite3_sleep)(int);

    // Entry points of keeping statements (FirstKept); looked up after the others, never required.
    int (*sqlite3_prepare_v2)(sqlite3*, const char*, int, sqlite3_stmt**, const char**) = nullptr;
    int (*sqlite3_reset)(sqlite3_stmt*) = nullptr;

private:
    // A kept statement and whether a cell holds it now.
    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    std::unordered_map<std::string, Kept> kept_;
    std::unordered_map<sqlite3_stmt*, Kept*> keptByStmt_;
    // Finalises every kept statement (before the connection closes).
    void DropKept();
    std::chrono::steady_clock::time_point busyLoggedAt_{};
    // Loads the library and looks up every entry point; 0 or the code of the step that failed.
    int BindLibrary();
    // Binds the values of the bound form in order; false when the count or a bind fails.
    bool BindValues(sqlite3_stmt* stmt, SqlValues values);
    // Binds the values to the statement in the cell; when that fails, logs it and frees the cell.
    void BindOrFree(sqlite3_stmt** cell, SqlValues values);
    void LogFirstError(int code, const char* message, int extended);
    // The schema: missing tables first, then the version ladder from the given version.
    void ProbeTables(const char* path);
    void ProbeTable(const char* table, const char* create, bool defaultFolders, const char* path);
    void RunLadder(int fromVersion, const char* path);
    void RunLadderStep(int step, bool workingCopy);
};
