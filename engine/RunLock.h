// One run at a time per program folder, whatever started it: a run holds an exclusive lock on
// "run.lock" in the program folder's data folder from its first step to its end.
#pragma once

#include <string>

#include "FileLock.h"

constexpr const char* kRunLockName = "run.lock";

// Takes the run lock of the program folder localPath (its data folder is made when missing).
// False when another run holds it or it cannot be taken: the refusal is logged ('E') and shown
// in red, and the caller runs nothing.
bool TakeRunLock(plat::FileLock& lock, const std::string& localPath);
