// The stand-in client's own connection to its working database. It links SQLite directly and
// reports errors to its caller as text; it never writes a log.
#pragma once

#include <string>
#include <variant>
#include <vector>

struct sqlite3;

// The client's working database in its directory (ending in the separator).
std::string WorkingDatabasePath(const std::string& clientDir);

class ClientDatabase {
public:
    using Value = std::variant<int, std::string>;

    ClientDatabase() = default;
    ~ClientDatabase();
    ClientDatabase(const ClientDatabase&) = delete;
    ClientDatabase& operator=(const ClientDatabase&) = delete;

    // Opens an existing database (program-text path) for reading and writing.
    bool Open(const std::string& path);
    // Runs one statement with its "?" values bound in order, to its end.
    bool Run(const char* sql, const std::vector<Value>& values = {});
    // The reason of the last failure.
    const std::string& Error() const { return error_; }

private:
    bool Fail(const std::string& what);

    sqlite3* db_ = nullptr;
    std::string error_;
};
