// The running program's path, disk space and memory figures.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// A loaded module: the running program, or in tests a stand-in that names another file.
struct ModuleInstance {
    std::string fileName; // program text; empty for the running program
};
using HINSTANCE = const ModuleInstance*;

// The running program's module.
HINSTANCE ThisModule();
// The full path of the module's file (program text).
std::string GetModuleFileName(HINSTANCE module);
// The folder of the running program's file, ending in the separator.
std::string ProgramFolder();
// Test hook: makes the running program's path this one (empty restores the real one).
void SetModuleFileNameForTests(const std::string& path);

// Free space of the disk that holds path (an empty path: the current folder). False when the
// query fails; the figures are then 0.
bool GetDiskFreeSpace(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);

struct MemoryStatus {
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
    uint64_t totalVirtual = 0; // address space of the process
    uint64_t availVirtual = 0;
};
bool GetMemoryStatus(MemoryStatus* status);
// Resident set of the process in bytes.
bool GetProcessWorkingSet(uint64_t* bytes);

// The calling thread's last system error (errno).
int LastError();

} // namespace plat
