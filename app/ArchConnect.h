// Connecting an archive to the client, disconnecting it, and loading an archive data file from
// any place; the client's answers that these actions wait for.
#pragma once

#include <string>

#include "ArchList.h"
#include "Tsqlite.h"

class TForm1;

// Connects the archive whose data file is entry->FilePath and records it in the "archs.ini"
// section entry->Section. Catches every failure.
void LoadArch(TForm1* form, TArchListEntry* entry);

// Why an archive name cannot name the archive's files folder directly under "data/files/" of
// the client directory, or "" when it can. work is the client's working database.
std::string ArchiveNameProblem(Tsqlite& work, const std::string& clientDir, const std::string& name);

// The text of "arch:load" or "arch:delete" with its two fields. A text longer than a client text
// may be (1023 characters) is refused in red, never cut (false).
bool ClientCommandText(const char* command, const std::string& archname, const std::string& treename,
                       std::string& text);

// The database file a disconnect may delete for a path as arch_tbl holds it: only a file
// directly in "data/arch/" of the client directory, named as the unpacking names it
// ("/data/arch/<file>"); "" for any other path.
std::string UnpackedDatabaseFile(const std::string& clientDir, const std::string& treename);

// A late "ok" to "arch:delete": each disconnect that gave up waiting for the client, or found
// the archive's row still there, and whose row the client has removed since, clears the
// archive's files folder now.
void FinishLateDisconnects(TForm1* form);

// The receiver hands over a client answer to "arch:load" or "arch:delete"; true when an action
// was waiting for it.
bool TakeAwaitedAnswer(TForm1* form, const char* command, bool ok, const char* text);
