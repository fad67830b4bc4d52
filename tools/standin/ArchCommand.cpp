/*
 * Parses the archiver's arch:load and arch:delete requests and applies them to the client's
 * working database. ParseArchCommand only splits and checks the text. ApplyArchCommand rejects
 * requests that are not well formed, opens the database, then inserts into or deletes from
 * arch_tbl; a delete also removes the unpacked archive database file.
 */
#include "ArchCommand.h"

#include <cstring>
#include <vector>

#include "ClientDatabase.h"
#include "Files.h"
#include "Paths.h"
#include "Tvectortree.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each piece before a newline becomes one line, and the remainder after the last newline is
    // added too. So "a\nb\n" gives "a", "b", "", and an empty text gives one empty line.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The value of "<key>:<value>" in line, or "" when the line does not begin with the key.
std::string FieldValue(const std::string& line, const char* key)
{
    const std::string prefix = std::string(key) + ":";
    return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : std::string();
}

// The database file of an archive when its path names a plain file right in "/data/arch/".
std::optional<std::string> UnpackedDatabase(const std::string& clientDir, const std::string& database)
{
    // With "/" as the delimiter this is "/data/arch/". The database path begins with the
    // delimiter, so substr(1) below joins it onto clientDir, which already ends in one.
    const std::string folder = std::string(plat::PathDelimStr) + "data" + plat::PathDelim + "arch" + plat::PathDelim;
    if (database.compare(0, folder.size(), folder) != 0 || !IsSafePathPart(database.substr(folder.size())))
        return std::nullopt;
    const std::string path = clientDir + database.substr(1);
    if (!plat::RegularFileExists(path))
        return std::nullopt;
    return path;
}

std::string DeleteArchive(ClientDatabase& db, const std::string& clientDir, const ArchCommand& command)
{
    // The rows are deleted first; if the file cannot be deleted afterwards, the rows stay deleted
    // and the error is returned.
    if (!db.Run("delete from arch_tbl where archname = ?", {command.name}))
        return db.Error();
    const std::optional<std::string> file = UnpackedDatabase(clientDir, command.database);
    int err = 0;
    if (file && !plat::DeleteFile(*file, &err))
        return "cannot delete " + *file + ": " + std::strerror(err);
    return std::string();
}

} // namespace

std::optional<ArchCommand> ParseArchCommand(const std::string& text)
{
    const std::vector<std::string> lines = SplitLines(text);
    ArchCommand command;
    // lines always has at least one element, so lines[0] exists even for an empty text.
    command.load = lines[0] == "arch:load";
    if (!command.load && lines[0] != "arch:delete")
        return std::nullopt;
    // With fewer than three lines, wellFormed stays false, so ApplyArchCommand rejects the request
    // while the caller still learns which command word it carried.
    if (lines.size() < 3)
        return command;
    const std::string first = FieldValue(lines[1], "archname");
    const std::string second = FieldValue(lines[2], "treename");
    // The two requests order their fields oppositely: for load, archname carries the database and
    // treename the name; for delete it is the reverse.
    command.database = command.load ? first : second;
    command.name = command.load ? second : first;
    command.wellFormed = !first.empty() && !second.empty();
    // Every line after the third must be empty. This accepts the final newline, which leaves one
    // empty line, but rejects any further field.
    for (size_t i = 3; i < lines.size(); ++i)
        command.wellFormed = command.wellFormed && lines[i].empty();
    return command;
}

std::string ApplyArchCommand(const std::string& clientDir, const ArchCommand& command)
{
    if (!command.wellFormed)
        return "the request does not name an archive and its database";
    ClientDatabase db;
    if (!db.Open(WorkingDatabasePath(clientDir)))
        return db.Error();
    if (!command.load)
        return DeleteArchive(db, clientDir, command);
    // A load inserts without checking for an existing row with the same name.
    if (!db.Run("insert into arch_tbl (archname, treename, use) values (?, ?, 1)", {command.name, command.database}))
        return db.Error();
    return std::string();
}

std::string ArchCommandWord(const ArchCommand& command)
{
    return command.load ? "arch:load" : "arch:delete";
}
