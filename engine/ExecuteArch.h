// One archiving run: from the working and backup copies in the program folder to the archive
// data file, the clear-job file for the client and the cleaned working copy.
#pragma once

#include <string>

// archName: the display name (the archive database's root folder); archDbFileName: the bare
// file name of the new archive database in the program folder's data folder; dataFilePath: the
// caller's 256-byte buffer with the current volume of the archive data file. Returns the number
// of archived messages removed from the tree. Never throws: a failed run is reported in the log
// and the window.
int ExecuteArch(const std::string& archName, const std::string& archDbFileName, char* dataFilePath);
