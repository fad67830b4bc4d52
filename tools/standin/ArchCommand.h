// The archiver's requests to connect ("arch:load") and disconnect ("arch:delete") an archive,
// and what the client does with them in its arch_tbl.
#pragma once

#include <optional>
#include <string>

struct ArchCommand {
    bool load = false;    // "arch:load", else "arch:delete"
    bool wellFormed = false; // both fields present and not empty, and nothing else
    std::string name;     // the archive's name
    std::string database; // the archive database's path relative to the client directory
};

// The request in a received text: "arch:load\narchname:<database>\ntreename:<name>\n" or
// "arch:delete\narchname:<name>\ntreename:<database>\n" (the final newline may be missing).
// Nothing when the first line names neither.
std::optional<ArchCommand> ParseArchCommand(const std::string& text);

// Applies the request to the working database of clientDir (ending in the separator): "arch:load"
// inserts the archive's row, "arch:delete" deletes its rows and its unpacked database file when
// that is a plain file directly in "<client dir>/data/arch/". The caller holds the shared mutex.
// "" on success, else the reason (a request that is not well formed changes nothing).
std::string ApplyArchCommand(const std::string& clientDir, const ArchCommand& command);

// The command word of the request ("arch:load" or "arch:delete").
std::string ArchCommandWord(const ArchCommand& command);
