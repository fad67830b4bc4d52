/*
 * Provides filesystem and environment fixtures for tests: a self-removing temporary folder, scoped
 * overrides of environment variables and of this process's program path, whole-file reads and
 * writes, and searches over log lines. IsolatedEnvironment owns a TempDir and points two variables
 * into it, restoring the earlier values on destruction. ProgramLogLines strips the stamp from each
 * daily log through LogLinesWithoutTime, and HasLine, CountLine, CountWithPrefix and InOrder then
 * check the result.
 */
#include "TestDirs.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "SystemInfo.h"

namespace fs = std::filesystem;

namespace testutil {

TempDir::TempDir(const std::string& tag)
{
    // mkdtemp replaces the trailing six X's in place, so the template is copied into a writable,
    // NUL-terminated buffer.
    std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // Failure aborts the whole process rather than leaving a TempDir with no folder.
    if (mkdtemp(buf.data()) == nullptr)
        std::abort();
    path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make everything removable again (tests make read-only files and folders).
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped so that adding owner rights never reaches through a link to a file
        // outside the folder.
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// Records whether the variable existed as well as its value, since an unset variable and an empty
// one are restored differently.
static void SaveEnv(const char* name, std::string& old, bool& had)
{
    const char* v = std::getenv(name);
    had = v != nullptr;
    old = v ? v : "";
}

static void RestoreEnv(const char* name, const std::string& old, bool had)
{
    if (had)
        setenv(name, old.c_str(), 1);
    else
        unsetenv(name);
}

IsolatedEnvironment::IsolatedEnvironment() : dir_("quor-env")
{
    // These are only names under the fresh folder; the folders themselves are not created here.
    registry_ = dir_ / "registry";
    runtime_ = dir_ / "runtime";
    SaveEnv("QUOR_REGISTRY_ROOT", oldRegistry_, hadRegistry_);
    SaveEnv("QUOR_RUNTIME_DIR", oldRuntime_, hadRuntime_);
    setenv("QUOR_REGISTRY_ROOT", registry_.c_str(), 1);
    setenv("QUOR_RUNTIME_DIR", runtime_.c_str(), 1);
}

IsolatedEnvironment::~IsolatedEnvironment()
{
    RestoreEnv("QUOR_REGISTRY_ROOT", oldRegistry_, hadRegistry_);
    RestoreEnv("QUOR_RUNTIME_DIR", oldRuntime_, hadRuntime_);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name)
{
    SaveEnv(name, old_, had_);
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    RestoreEnv(name_.c_str(), old_, had_);
}

ScopedProgramPath::ScopedProgramPath(const std::string& programFile)
    : previous_(plat::GetModuleFileName(plat::ThisModule()))
{
    plat::SetModuleFileNameForTests(programFile);
}

ScopedProgramPath::~ScopedProgramPath()
{
    plat::SetModuleFileNameForTests(previous_);
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    // False when the file could not be opened or fully written; a failed folder creation shows up
    // as a failed open.
    return bool(f);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

void MakeDirs(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream f(path, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        // Drops a CR left by CRLF line ends, so files written with either convention compare
        // equal.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string BinDir()
{
    return std::string(QUOR_BIN_DIR) + "/";
}

std::vector<std::string> LogLinesWithoutTime(const std::string& logFile)
{
    constexpr size_t kStamp = 24; // "yyyy-mm-dd hh:mm:ss:zzz "
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(logFile))
        out.push_back(line.size() >= kStamp ? line.substr(kStamp) : line);
    return out;
}

std::vector<std::string> ProgramLogLines(const std::string& programDir)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(programDir + "logs", ec))
        files.push_back(e.path().string());
    // Daily log names begin with the date, so name order is day order.
    std::sort(files.begin(), files.end()); // "yyyy-mm-dd.log"
    std::vector<std::string> out;
    for (const std::string& file : files)
        for (std::string& line : LogLinesWithoutTime(file))
            out.push_back(std::move(line));
    return out;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int CountLine(const std::vector<std::string>& lines, const std::string& line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

int CountWithPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected)
{
    size_t i = 0;
    for (const std::string& line : lines)
        if (i < expected.size() && line == expected[i])
            ++i;
    return i == expected.size();
}

} // namespace testutil
