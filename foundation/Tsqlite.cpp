#include "Tsqlite.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "Debugsave.h"
#include "DynLib.h"
#include "Files.h"
#include "Paths.h"
#include "StopEvent.h"

int (*Tsqlite::sqlite3_sleep)(int) = nullptr;

namespace {

// The library's codes we need without its header.
constexpr int kOk = 0;
constexpr int kCantOpen = 14;
constexpr int kTooBig = 18;
constexpr int kRange = 25;

// Message logged when the number of values differs from the statement's parameters.
constexpr const char* kWrongCount = "wrong number of values";

// Code logged for any failure of construction that is not a missing library or entry point.
constexpr int kOtherFailure = 300;
// The integer forms format into a buffer this much longer than the format itself.
constexpr size_t kFormatReserve = 20000;
// Longest database path the library is given.
constexpr size_t kMaxPath = 255;
// Pause before the one retry of a failed schema statement.
constexpr auto kRetryPause = std::chrono::milliseconds(500);
// The busy handler's pause between two attempts on a locked database.
constexpr int kBusySleepMs = 10;

// Asks the library to copy the text before the bind call returns.
void (*const kTransient)(void*) = reinterpret_cast<void (*)(void*)>(static_cast<intptr_t>(-1));

template <typename F>
bool Lookup(void* lib, const char* name, F& slot)
{
    void* entry = plat::GetProcAddress(lib, name);
    if (!entry)
        return false;
    slot = reinterpret_cast<F>(entry);
    return true;
}

// Formats an integer-form statement into a zeroed buffer of the format's length plus the
// reserve. Returns nullptr, or the reason the statement cannot be built; the text is never cut.
const char* FormatStatement(std::vector<char>& buffer, const char* format, va_list args)
{
    try {
        buffer.assign(std::strlen(format) + kFormatReserve, '\0');
    } catch (const std::bad_alloc&) {
        return "out of memory";
    }
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
    if (length < 0 || static_cast<size_t>(length) >= buffer.size())
        return "statement too long";
    return nullptr;
}

void LogExecError(const char* text, int code, const char* message, int extended)
{
    DebugSave('E', "SQLITE (Exec): Ошибка [%s]", text);
    DebugSave('E', "SQLITE (Exec): Ошибка инициализации запроса [%u][%s]ex[%u]", unsigned(code), message,
              unsigned(extended));
}

} // namespace

Tsqlite::Tsqlite(HINSTANCE module, const char* path)
{
    if (!path)
        path = "";
    try {
        DebugSave('I', "SQLITE : %s", path);
        // The program folder keeps its trailing separator; a folder too long for AppDir stays
        // empty and the library is then not looked for at all.
        const std::string folder = plat::FolderOf(plat::GetModuleFileName(module));
        const bool folderFits = folder.size() < sizeof(AppDir);
        if (folderFits)
            std::memcpy(AppDir, folder.c_str(), folder.size() + 1);
        const int code = folderFits ? BindLibrary() : 100;
        if (code != 0) {
            DebugSave('E', "SQLITE : Ошибка загрузки библиотеки sqlite3.dll:%d", code);
            return;
        }
        Open(path);
    } catch (...) {
        DebugSave('E', "SQLITE : Ошибка загрузки библиотеки sqlite3.dll:%d", kOtherFailure);
    }
}

Tsqlite::~Tsqlite()
{
    DropKept();
    if (Db)
        sqlite3_close(Db);
    Db = nullptr;
    if (LibHandle)
        plat::FreeLib(LibHandle);
    LibHandle = nullptr;
}

int Tsqlite::BindLibrary()
{
    LibHandle = plat::LoadLib(std::string(AppDir) + "lib" + plat::PathDelim + "libsqlite3.so");
    if (!LibHandle)
        return 100;
    if (!Lookup(LibHandle, "sqlite3_close", sqlite3_close)) return 101;
    if (!Lookup(LibHandle, "sqlite3_exec", sqlite3_exec)) return 102;
    if (!Lookup(LibHandle, "sqlite3_free", sqlite3_free)) return 103;
    if (!Lookup(LibHandle, "sqlite3_open", sqlite3_open)) return 104;
    if (!Lookup(LibHandle, "sqlite3_last_insert_rowid", sqlite3_last_insert_rowid)) return 105;
    if (!Lookup(LibHandle, "sqlite3_changes", sqlite3_changes)) return 106;
    if (!Lookup(LibHandle, "sqlite3_errcode", sqlite3_errcode)) return 107;
    if (!Lookup(LibHandle, "sqlite3_errmsg", sqlite3_errmsg)) return 108;
    if (!Lookup(LibHandle, "sqlite3_step", sqlite3_step)) return 109;
    if (!Lookup(LibHandle, "sqlite3_finalize", sqlite3_finalize)) return 110;
    if (!Lookup(LibHandle, "sqlite3_prepare", sqlite3_prepare)) return 111;
    if (!Lookup(LibHandle, "sqlite3_column_blob", sqlite3_column_blob)) return 112;
    if (!Lookup(LibHandle, "sqlite3_column_bytes", sqlite3_column_bytes)) return 113;
    if (!Lookup(LibHandle, "sqlite3_column_double", sqlite3_column_double)) return 114;
    if (!Lookup(LibHandle, "sqlite3_column_int", sqlite3_column_int)) return 115;
    if (!Lookup(LibHandle, "sqlite3_column_text", sqlite3_column_text)) return 116;
    if (!Lookup(LibHandle, "sqlite3_bind_parameter_count", sqlite3_bind_parameter_count)) return 117;
    if (!Lookup(LibHandle, "sqlite3_bind_blob", sqlite3_bind_blob)) return 118;
    if (!Lookup(LibHandle, "sqlite3_bind_double", sqlite3_bind_double)) return 119;
    if (!Lookup(LibHandle, "sqlite3_bind_int", sqlite3_bind_int)) return 120;
    if (!Lookup(LibHandle, "sqlite3_bind_null", sqlite3_bind_null)) return 121;
    if (!Lookup(LibHandle, "sqlite3_bind_text", sqlite3_bind_text)) return 122;
    if (!Lookup(LibHandle, "sqlite3_extended_errcode", sqlite3_extended_errcode)) return 123;
    if (!Lookup(LibHandle, "sqlite3_extended_result_codes", sqlite3_extended_result_codes)) return 124;
    if (!Lookup(LibHandle, "sqlite3_libversion", sqlite3_libversion)) return 125;
    if (!Lookup(LibHandle, "sqlite3_threadsafe", sqlite3_threadsafe)) return 126;
    if (!Lookup(LibHandle, "sqlite3_busy_handler", sqlite3_busy_handler)) return 127;
    int (*sleep)(int) = nullptr;
    if (!Lookup(LibHandle, "sqlite3_sleep", sleep)) return 128;
    // Busy handlers on other threads read it while this construction writes the same value.
    std::atomic_ref(sqlite3_sleep).store(sleep, std::memory_order_relaxed);
    if (!Lookup(LibHandle, "sqlite3_bind_int64", sqlite3_bind_int64)) return 129;
    // Statements are kept only with both; a library without them still serves every operation.
    if (!Lookup(LibHandle, "sqlite3_prepare_v2", sqlite3_prepare_v2) || !Lookup(LibHandle, "sqlite3_reset", sqlite3_reset))
        sqlite3_prepare_v2 = nullptr;
    return 0;
}

void Tsqlite::Open(const char* path)
{
    // Only a bound object without a connection opens; there is no reopening.
    if (!sqlite3_bind_int64 || Db || !path)
        return;
    const std::string resolved =
        plat::RegularFileExists(path) ? std::string(path) : std::string(AppDir) + plat::PathDelim + path;
    DebugSave('I', "SQLITE : version %s", sqlite3_libversion());
    DebugSave('I', "SQLITE : threadsafe %u", unsigned(sqlite3_threadsafe()));
    DebugSave('I', "SQLITE : open path %s", resolved.c_str());
    if (resolved.size() > kMaxPath) {
        // Never opened under a cut name: that could be another file.
        DebugSave('E', "SQLITE : [%d][%s]", kCantOpen, "path too long");
        DebugSave('E', "SQLITE : Ошибка открытия базы данных [%s]", path);
        return;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(plat::ToSystemPath(resolved).c_str(), &db);
    if (rc != kOk) {
        DebugSave('E', "SQLITE : [%d][%s]", rc, sqlite3_errmsg(db));
        DebugSave('E', "SQLITE : Ошибка открытия базы данных [%s]", path);
        if (db)
            sqlite3_close(db);
        return;
    }
    Db = db;
    sqlite3_busy_handler(Db, &Tsqlite::BusyHandler, this);
    ProbeTables(path);
    Update(path);
}

int Tsqlite::BusyHandler(void* arg, int count)
{
    // A client that keeps its lock for hours must not fill the disk with this line.
    auto* self = static_cast<Tsqlite*>(arg);
    // A program that is ending waits for no other process's lock: the statement fails as busy,
    // and the program ends as it would after any failed statement.
    if (plat::ProcessStop().IsSet()) {
        DebugSave('E', "SQLITE : ожидание блокировки базы данных прервано, программа завершается");
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) {
        DebugSave('I', "SQLITE : BUSY NOW");
        self->busyLoggedAt_ = now;
    } else if (now - self->busyLoggedAt_ >= self->BusyLogInterval) {
        DebugSave('I', "SQLITE : BUSY NOW [%d]", count);
        self->busyLoggedAt_ = now;
    }
    std::atomic_ref(sqlite3_sleep).load(std::memory_order_relaxed)(kBusySleepMs);
    return 1;
}

bool Tsqlite::ExecRetry(const char* sql, bool retried)
{
    if (!Db || !sql)
        return false;
    sqlite3_stmt* stmt = nullptr;
    bool done = false;
    if (sqlite3_prepare(Db, sql, -1, &stmt, nullptr) != kOk) {
        DebugSave('E', "SQLITE : Ошибка инициализации запроса [%u][%s]ex[%u]", unsigned(sqlite3_errcode(Db)),
                  sqlite3_errmsg(Db), unsigned(sqlite3_extended_errcode(Db)));
    } else if (sqlite3_step(stmt) != SQLITE_DONE) {
        // A row counts as a failure too: these statements are not meant to yield any.
        DebugSave('E', "SQLITE : [%s]", sql);
        DebugSave('E', "SQLITE : Ошибка выполнения запроса [%u][%s]ex[%u]", unsigned(sqlite3_errcode(Db)),
                  sqlite3_errmsg(Db), unsigned(sqlite3_extended_errcode(Db)));
        if (!retried) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
            std::this_thread::sleep_for(kRetryPause);
            done = ExecRetry(sql, true);
        }
    } else {
        done = true;
    }
    if (stmt)
        sqlite3_finalize(stmt);
    return done;
}

bool Tsqlite::Exec(const char* format, ...)
{
    if (!Db || !format)
        return false;
    std::vector<char> buffer;
    va_list args;
    va_start(args, format);
    const char* refused = FormatStatement(buffer, format, args);
    va_end(args);
    if (refused) {
        LogExecError(refused, kTooBig, refused, kTooBig);
        return false;
    }
    char* errorText = nullptr;
    const int rc = sqlite3_exec(Db, buffer.data(), nullptr, nullptr, &errorText);
    if (errorText) {
        DebugSave('E', "SQLITE (Exec): Ошибка [%s]", errorText);
        sqlite3_free(errorText);
    }
    if (rc != kOk)
        DebugSave('E', "SQLITE (Exec): Ошибка инициализации запроса [%u][%s]ex[%u]", unsigned(sqlite3_errcode(Db)),
                  sqlite3_errmsg(Db), unsigned(sqlite3_extended_errcode(Db)));
    return rc == kOk;
}

bool Tsqlite::Exec(const char* sql, SqlValues values)
{
    if (!Db || !sql)
        return false;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare(Db, sql, -1, &stmt, nullptr);
    if (rc == kOk && !BindValues(stmt, values))
        rc = kRange;
    if (rc == kOk) {
        do
            rc = sqlite3_step(stmt);
        while (rc == SQLITE_ROW);
    }
    const bool done = rc == kOk || rc == SQLITE_DONE;
    if (!done) {
        // A value count that does not match leaves no error on the connection.
        const int code = sqlite3_errcode(Db);
        if (code == kOk) {
            LogExecError(kWrongCount, kRange, kWrongCount, kRange);
        } else {
            const std::string message = sqlite3_errmsg(Db);
            LogExecError(message.c_str(), code, message.c_str(), sqlite3_extended_errcode(Db));
        }
    }
    if (stmt)
        sqlite3_finalize(stmt);
    return done;
}

void Tsqlite::First(sqlite3_stmt** cell, const char* format, ...)
{
    if (!cell)
        return;
    *cell = nullptr;
    if (!Db || !format)
        return;
    std::vector<char> buffer;
    va_list args;
    va_start(args, format);
    const char* refused = FormatStatement(buffer, format, args);
    va_end(args);
    if (refused) {
        LogFirstError(kTooBig, refused, kTooBig);
        return;
    }
    if (sqlite3_prepare(Db, buffer.data(), -1, cell, nullptr) != kOk) {
        LogFirstError(sqlite3_errcode(Db), sqlite3_errmsg(Db), sqlite3_extended_errcode(Db));
        Free(cell);
    }
}

void Tsqlite::First(sqlite3_stmt** cell, const char* sql, SqlValues values)
{
    if (!cell)
        return;
    *cell = nullptr;
    if (!Db || !sql)
        return;
    if (sqlite3_prepare(Db, sql, -1, cell, nullptr) != kOk) {
        LogFirstError(sqlite3_errcode(Db), sqlite3_errmsg(Db), sqlite3_extended_errcode(Db));
        Free(cell);
    } else {
        BindOrFree(cell, values);
    }
}

void Tsqlite::BindOrFree(sqlite3_stmt** cell, SqlValues values)
{
    if (BindValues(*cell, values))
        return;
    // A value count that does not match leaves no error on the connection.
    const int code = sqlite3_errcode(Db);
    if (code == kOk)
        LogFirstError(kRange, kWrongCount, kRange);
    else
        LogFirstError(code, sqlite3_errmsg(Db), sqlite3_extended_errcode(Db));
    Free(cell);
}

void Tsqlite::FirstKept(sqlite3_stmt** cell, const char* sql, SqlValues values)
{
    if (!cell)
        return;
    *cell = nullptr;
    if (!Db || !sql)
        return;
    if (!sqlite3_prepare_v2 || !sqlite3_reset) {
        First(cell, sql, values);
        return;
    }
    Kept& kept = kept_[sql];
    if (kept.inUse) {
        First(cell, sql, values); // the kept one is busy in another cell
        return;
    }
    if (!kept.stmt) {
        // Prepared so that it follows changes of the schema by itself while it is kept.
        if (sqlite3_prepare_v2(Db, sql, -1, &kept.stmt, nullptr) != kOk) {
            LogFirstError(sqlite3_errcode(Db), sqlite3_errmsg(Db), sqlite3_extended_errcode(Db));
            if (kept.stmt)
                sqlite3_finalize(kept.stmt);
            kept_.erase(sql);
            return;
        }
        keptByStmt_[kept.stmt] = &kept;
    }
    kept.inUse = true;
    *cell = kept.stmt;
    BindOrFree(cell, values);
}

void Tsqlite::DropKept()
{
    for (auto& [sql, kept] : kept_)
        if (kept.stmt)
            sqlite3_finalize(kept.stmt);
    kept_.clear();
    keptByStmt_.clear();
}

bool Tsqlite::BindValues(sqlite3_stmt* stmt, SqlValues values)
{
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(values.size()))
        return false;
    int index = 1;
    for (const SqlValue& value : values) {
        int rc = kOk;
        switch (value.kind()) {
        case SqlValue::Kind::Int:
            rc = sqlite3_bind_int(stmt, index, value.asInt());
            break;
        case SqlValue::Kind::UInt:
            rc = sqlite3_bind_int64(stmt, index, static_cast<int64_t>(value.asUInt()));
            break;
        case SqlValue::Kind::Text:
            rc = sqlite3_bind_text(stmt, index, value.asText(), -1, kTransient);
            break;
        case SqlValue::Kind::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        }
        if (rc != kOk)
            return false;
        ++index;
    }
    return true;
}

void Tsqlite::LogFirstError(int code, const char* message, int extended)
{
    DebugSave('E', "SQLITE (First): Ошибка инициализации запроса [%u][%s]ex[%u]", unsigned(code), message,
              unsigned(extended));
}

int Tsqlite::Next(sqlite3_stmt** cell)
{
    if (!Db || !cell || !*cell)
        return SQLITE_MISUSE;
    return sqlite3_step(*cell);
}

void Tsqlite::Free(sqlite3_stmt** cell)
{
    if (!cell)
        return;
    if (*cell) {
        const auto kept = keptByStmt_.find(*cell);
        if (kept != keptByStmt_.end()) {
            sqlite3_reset(*cell); // ready for its next use; its outcome was the caller's
            kept->second->inUse = false;
        } else if (sqlite3_finalize) {
            sqlite3_finalize(*cell);
        }
    }
    *cell = nullptr;
}

int64_t Tsqlite::LastInsertId()
{
    return Db ? sqlite3_last_insert_rowid(Db) : 0;
}

bool Tsqlite::Vacuum()
{
    return ExecRetry("VACUUM", false);
}
