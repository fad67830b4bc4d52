// Shared ground of the database tests: a temporary program folder with the SQLite library in
// lib/, the log written into it, a separate empty current directory, and small readers of
// the log and of query results.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Debugsave.h"
#include "SystemInfo.h"
#include "TestDirs.h"
#include "Tsqlite.h"

namespace sqlitetest {

namespace fs = std::filesystem;

// "yyyy-mm-dd HH:nn:ss:zzz " in front of every log line.
constexpr size_t kLogPrefix = 24;

class SqliteFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() + "lib");
        fs::create_directories(dir.path() + "data");
        fs::create_symlink(testutil::BinDir() + "lib/libsqlite3.so", dir.path() + "lib/libsqlite3.so");
        oldCwd_ = fs::current_path();
        fs::current_path(cwd.path());
    }

    void TearDown() override
    {
        fs::current_path(oldCwd_);
    }

    // Log lines written since the previous call, without date and time.
    std::vector<std::string> TakeLog()
    {
        const std::vector<std::string> all = testutil::ReadLines(CurrentLogFilePath());
        std::vector<std::string> lines;
        for (size_t i = taken_; i < all.size(); ++i)
            lines.push_back(all[i].size() >= kLogPrefix ? all[i].substr(kLogPrefix) : all[i]);
        taken_ = all.size();
        return lines;
    }

    static size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    testutil::TempDir dir{"quor-sqlite"};    // the program folder
    testutil::ScopedProgramPath program{dir.path() + "archivator"};
    testutil::TempDir cwd{"quor-sqlite-cwd"}; // the current directory during the test
    plat::ModuleInstance module{dir.path() + "archivator"};

private:
    fs::path oldCwd_;
    size_t taken_ = 0;
};

using Rows = std::vector<std::vector<std::string>>;

// The rows of a query, each column as text; NULL reads as "<null>".
inline Rows Query(Tsqlite& db, const char* sql, int columns)
{
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    db.First(&stmt, sql, {});
    while (stmt && db.Next(&stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) {
            const unsigned char* text = db.sqlite3_column_text(stmt, c);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows.push_back(row);
    }
    db.Free(&stmt);
    return rows;
}

// One column of a query.
inline std::vector<std::string> Column(Tsqlite& db, const char* sql)
{
    std::vector<std::string> values;
    for (const auto& row : Query(db, sql, 1))
        values.push_back(row[0]);
    return values;
}

inline std::vector<std::string> ColumnNames(Tsqlite& db, const std::string& table)
{
    std::vector<std::string> names;
    for (const auto& row : Query(db, ("pragma table_info(" + table + ")").c_str(), 2))
        names.push_back(row[1]);
    return names;
}

} // namespace sqlitetest
