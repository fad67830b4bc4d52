// The client directory and the client's working database as the archive lists and actions use
// them: its table of connected archives (arch_tbl) and the names its live attachments take
// under "data/files/".
#pragma once

#include <string>

#include "Tsqlite.h"

// The longest path or name any archive action accepts; a longer one is refused, never cut.
constexpr size_t kMaxArchPath = 255;

// The program folder (LocalPath), read under the settings' lock.
std::string LocalPathNow();
// The client directory: the parent of the program folder (LocalPath), ending in the separator.
std::string ClientDirectory();
// A path relative to the client directory, as arch_tbl and the unpacking give them (with or
// without a leading separator), joined to the client directory.
std::string ClientPath(const std::string& clientDir, const std::string& relative);
// The client's working database.
std::string WorkingDatabasePath(const std::string& clientDir);

// One prepared statement, finalised when it goes.
class TSqlStatement {
public:
    explicit TSqlStatement(Tsqlite& db) : db_(db) {}
    ~TSqlStatement() { db_.Free(&cell_); }
    TSqlStatement(const TSqlStatement&) = delete;
    TSqlStatement& operator=(const TSqlStatement&) = delete;

    sqlite3_stmt** Cell() { return &cell_; }
    // The step's result; a statement that was not prepared gives SQLITE_MISUSE.
    int Step() { return cell_ ? db_.Next(&cell_) : SQLITE_MISUSE; }
    // A NULL column reads as the empty text.
    std::string Text(int column);
    int Int(int column) { return db_.sqlite3_column_int(cell_, column); }

private:
    Tsqlite& db_;
    sqlite3_stmt* cell_ = nullptr;
};

enum class TLookup { Found, Missing, Failed };

// The arch_tbl row of an archive name: its database path (treename) and its use flag.
TLookup FindArchRow(Tsqlite& work, const std::string& name, std::string* treename = nullptr, int* use = nullptr);
// Whether a row of arch_tbl lists the archive name as in use.
TLookup FindConnectedRow(Tsqlite& work, const std::string& name);
// Whether a row of arch_tbl still holds the database path.
TLookup FindArchRowByPath(Tsqlite& work, const std::string& treename);
// Whether the name is one the client's live attachments use as a folder directly under
// "data/files/": a folder's name (each folder with attachments has one there) or a message's
// reference (the folder of its attachments before a run re-files them).
TLookup FindLiveAttachmentName(Tsqlite& work, const std::string& name);
