#include "SystemInfo.h"

#include "Paths.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace plat {

namespace {

struct ModuleState {
    std::mutex mutex;
    std::string overridePath;
};

ModuleState& Module()
{
    static ModuleState state;
    return state;
}

std::string ReadExeLink()
{
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0)
        return std::string();
    buf.resize(size_t(n));
    return buf;
}

// The number after "key:" in a /proc file whose figures are given in kB, in bytes.
bool ReadKbField(const char* file, const std::string& key, uint64_t* bytes)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        uint64_t kb = 0;
        if (!(fields >> kb))
            return false;
        *bytes = kb * 1024;
        return true;
    }
    return false;
}

void Put(uint64_t* out, uint64_t value)
{
    if (out)
        *out = value;
}

} // namespace

HINSTANCE ThisModule()
{
    static const ModuleInstance self;
    return &self;
}

std::string GetModuleFileName(HINSTANCE module)
{
    if (module && !module->fileName.empty())
        return module->fileName;
    {
        ModuleState& state = Module();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.overridePath.empty())
            return state.overridePath;
    }
    return FromSystemName(ReadExeLink());
}

void SetModuleFileNameForTests(const std::string& path)
{
    ModuleState& state = Module();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.overridePath = path;
}

bool GetDiskFreeSpace(const std::string& path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree)
{
    Put(freeToCaller, 0);
    Put(total, 0);
    Put(totalFree, 0);
    struct statvfs vfs;
    const std::string sys = path.empty() ? std::string(".") : ToSystemPath(path);
    if (::statvfs(sys.c_str(), &vfs) != 0)
        return false;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    Put(freeToCaller, uint64_t(vfs.f_bavail) * unit);
    Put(total, uint64_t(vfs.f_blocks) * unit);
    Put(totalFree, uint64_t(vfs.f_bfree) * unit);
    return true;
}

bool GetMemoryStatus(MemoryStatus* status)
{
    if (!status) {
        errno = EINVAL;
        return false;
    }
    *status = MemoryStatus();
    MemoryStatus s;
    if (!ReadKbField("/proc/meminfo", "MemTotal", &s.totalPhys) ||
        !ReadKbField("/proc/meminfo", "MemAvailable", &s.availPhys)) {
        errno = ENOENT;
        return false;
    }
    struct rlimit lim;
    s.totalVirtual = uint64_t(1) << 47; // the user address space of a 64-bit process
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < s.totalVirtual)
        s.totalVirtual = uint64_t(lim.rlim_cur);
    uint64_t used = 0;
    if (!ReadKbField("/proc/self/status", "VmSize", &used)) {
        errno = ENOENT;
        return false;
    }
    s.availVirtual = used < s.totalVirtual ? s.totalVirtual - used : 0;
    *status = s;
    return true;
}

bool GetProcessWorkingSet(uint64_t* bytes)
{
    uint64_t rss = 0;
    if (!bytes || !ReadKbField("/proc/self/status", "VmRSS", &rss)) {
        errno = bytes ? ENOENT : EINVAL;
        return false;
    }
    *bytes = rss;
    return true;
}

int LastError()
{
    return errno;
}

} // namespace plat
