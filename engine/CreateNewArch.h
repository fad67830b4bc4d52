// Making one archive: the copies of the client's working database under the shared mutex, the
// names of the new files, the run, and the record of the archive in "archs.ini".
#pragma once

#include <string>

// Name of the mutex the messaging client shares to guard its working database.
constexpr const char* kGlobalMutexName = "Global\\QUOR_MAIN";

// Runs on the archiving thread; catches every failure itself.
void CreateNewArch(const std::string& displayName);
