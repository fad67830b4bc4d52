// One archiving run: from the working and backup copies in the program folder to the archive
// data file, the clear-job file for the client and the cleaned working copy.
#pragma once

#include <string>

// Where a run lists its archive in "archs.ini" once the archive data file is complete and synced,
// before the clear-job file is published.
struct ArchListing {
    std::string iniPath;     // "archs.ini" in the program folder
    std::string start;       // the start of the archive's creation, "YYYY.mm.dd HH:nn:ss"
    std::string displayName;
};

// True when the current directory is the program folder, where the run's relative database
// paths belong (from the client directory "data/db_quor.qdb" names the client's live database).
// Otherwise the refusal is logged and shown in red.
bool ProgramFolderIsCurrent();

// archName: the display name (the archive database's root folder); archDbFileName: the bare
// file name of the new archive database in the program folder's data folder; dataFilePath: the
// caller's 256-byte buffer with the path chosen for the first volume of the archive data file,
// then the current volume (the first volume takes the next run number when another writer has
// created a file of the chosen name meanwhile; the archive is listed under the volume created).
// Returns the number of archived messages removed from the tree. Never throws: a failed run is
// reported in the log and the window. With a listing, the archive is entered in "archs.ini"
// before the client is given the clear-job file; a run that fails before that point leaves no
// section and removes the volumes it created, and the client's old log files are deleted only once
// the archive is listed.
int ExecuteArch(const std::string& archName, const std::string& archDbFileName, char* dataFilePath,
                const ArchListing* listing = nullptr);
