// What a run that was killed leaves behind, removed by the next run before it creates anything.
#pragma once

#include <string>

// Removes the leftovers of earlier runs that were killed, in the program folder localPath (without
// a trailing separator), the client directory ClientDir and the settings' registry key: the
// volumes of an archive that "archs.ini" does not list (as the record of created volumes names
// them; no other file of the archive folder), the temporary files of "archs.ini" and of registry
// values whose writer has gone, files in the program's data folder that would mislead the run (a
// stale journal, an old archive database, a copy's temporary file) and unfinished clear-job
// files. Each removal is logged. False, after a red line, when one that stands in the run's way
// (all but the registry's) cannot be removed: the run must not go on.
//
// Runs before the run creates anything, and only while no other run may use the same folders.
bool RemoveLeftoversOfKilledRuns(const std::string& localPath);
