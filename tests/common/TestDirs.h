// Small helpers shared by the tests: a temporary folder that removes itself, and whole-file
// reads and writes by native (UTF-8) path. Test code uses them only for fixtures and checks;
// the code under test goes through the platform layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

class TempDir {
public:
    explicit TempDir(const std::string& tag = "quor");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder with a trailing '/'.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + rel; }

private:
    std::string path_;
};

// Points QUOR_REGISTRY_ROOT and QUOR_RUNTIME_DIR at fresh folders for the life of the object.
class IsolatedEnvironment {
public:
    IsolatedEnvironment();
    ~IsolatedEnvironment();
    const std::string& registryRoot() const { return registry_; }
    const std::string& runtimeDir() const { return runtime_; }

private:
    TempDir dir_;
    std::string registry_, runtime_;
    std::string oldRegistry_, oldRuntime_;
    bool hadRegistry_ = false, hadRuntime_ = false;
};

// One environment variable set to a value, or unset (nullptr), for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

// The file this process takes as its own program (whose folder holds the log of everything it
// logs) for the life of the object; the one before is restored.
class ScopedProgramPath {
public:
    explicit ScopedProgramPath(const std::string& programFile);
    ~ScopedProgramPath();
    ScopedProgramPath(const ScopedProgramPath&) = delete;
    ScopedProgramPath& operator=(const ScopedProgramPath&) = delete;

private:
    std::string previous_;
};

bool WriteFile(const std::string& path, const std::string& bytes); // creates parent folders
std::string ReadFile(const std::string& path);                     // "" when missing
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);       // without line ends
std::string BinDir();                                              // folder of the built programs, with '/'

// The lines of a log file without the date and time in front of each.
std::vector<std::string> LogLinesWithoutTime(const std::string& logFile);
// The lines of every daily log of a program folder (ending in '/'), oldest day first, without the
// date and time in front of each.
std::vector<std::string> ProgramLogLines(const std::string& programDir);
bool HasLine(const std::vector<std::string>& lines, const std::string& line);
int CountLine(const std::vector<std::string>& lines, const std::string& line);
int CountWithPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// The expected lines stand in lines in this order (others may stand between them).
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);

} // namespace testutil
