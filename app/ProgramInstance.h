// One archiver per program folder for the whole life of the process: an exclusive lock on
// "archivator.lock" in the program folder, taken before anything else and kept until the process
// ends (not until its window closes: a run may still be ending then).
#pragma once

#include <string>

#include "FileLock.h"

constexpr const char* kInstanceLockName = "archivator.lock";

enum class InstanceStart {
    Alone,  // the lock is ours: this archiver runs
    Second, // another archiver of this program folder runs: its window was woken when reachable
    Failed, // the lock cannot be taken: no archiver may run without it
};

// Takes the lock of the program folder (ending in the separator). Second and Failed are logged
// and written to stderr with the reason why this start ends.
InstanceStart TakeInstanceLock(plat::FileLock& lock, const std::string& programFolder);

// Sends "awake" to the archiver's window of this runtime folder (it shows itself); false when
// there is none.
bool AwakeFirstInstance();
