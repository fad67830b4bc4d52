/*
 * Wraps one SQLite connection to the client's working database. Open attaches to an existing file
 * and sets a busy wait, and Run prepares, binds and steps one statement to its end. Every failure
 * goes through Fail, which stores the path or statement with SQLite's message for Error().
 */
#include "ClientDatabase.h"

#include <sqlite3.h>

#include "Paths.h"

namespace {

// A client that changes its database waits this long for another connection's lock.
constexpr int kBusyWaitMs = 5000;

bool Bind(sqlite3_stmt* stmt, int index, const ClientDatabase::Value& value)
{
    // Values bind by 1-based position, as an int or as text.
    if (const int* number = std::get_if<int>(&value))
        return sqlite3_bind_int(stmt, index, *number) == SQLITE_OK;
    const std::string& text = std::get<std::string>(value);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
    return sqlite3_bind_text(stmt, index, text.data(), int(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

} // namespace

std::string WorkingDatabasePath(const std::string& clientDir)
{
    return clientDir + "data" + plat::PathDelim + "db_quor.qdb";
}

ClientDatabase::~ClientDatabase()
{
    sqlite3_close(db_);
}

bool ClientDatabase::Open(const std::string& path)
{
    // Without SQLITE_OPEN_CREATE, a missing file fails instead of creating an empty database.
    if (sqlite3_open_v2(plat::ToSystemPath(path).c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return Fail("cannot open " + path);
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    return true;
}

bool ClientDatabase::Run(const char* sql, const std::vector<Value>& values)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return Fail(sql);
    bool ok = true;
    for (size_t i = 0; ok && i < values.size(); ++i)
        ok = Bind(stmt, int(i) + 1, values[i]);
    ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    // The statement is finalized on every path; Fail always returns false, so a failure still
    // returns false, now with its reason.
    return ok || Fail(sql);
}

bool ClientDatabase::Fail(const std::string& what)
{
    error_ = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
}
