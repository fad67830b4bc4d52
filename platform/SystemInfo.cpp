#include "SystemInfo.h"

#include "Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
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

// The whole text of a small /proc file in one read (these files are made anew on every read, so
// a single buffer holds one consistent picture). False when it cannot be read.
bool ReadProcText(const char* file, char* buf, size_t size)
{
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // These files give all they have to the first read that has room for it.
    size_t len = 0;
    while (len + 1 < size) {
        const size_t want = size - 1 - len;
        const ssize_t n = ::read(fd, buf + len, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += size_t(n);
        if (size_t(n) < want)
            break;
    }
    ::close(fd);
    buf[len] = '\0';
    return len > 0;
}

// The number after "key:" at the start of a line of text whose figures are given in kB, in bytes.
bool KbField(const char* text, const char* key, uint64_t* bytes)
{
    const size_t keyLength = std::strlen(key);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
            char* end = nullptr;
            const unsigned long long kb = std::strtoull(line + keyLength + 1, &end, 10);
            if (end == line + keyLength + 1)
                return false;
            *bytes = uint64_t(kb) * 1024;
            return true;
        }
        const char* next = std::strchr(line, '\n');
        if (!next)
            break;
        line = next + 1;
    }
    return false;
}

// The address space and the resident set of this process in bytes, from /proc/self/statm (the
// same counts as VmSize and VmRSS of /proc/self/status, at a fraction of the cost).
bool ProcessPages(uint64_t* size, uint64_t* resident)
{
    char text[256];
    if (!ReadProcText("/proc/self/statm", text, sizeof text))
        return false;
    unsigned long long sizePages = 0, residentPages = 0;
    if (std::sscanf(text, "%llu %llu", &sizePages, &residentPages) != 2)
        return false;
    const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    *size = uint64_t(sizePages) * page;
    *resident = uint64_t(residentPages) * page;
    return true;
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
    // The path the program was started from, read once, as the loader records a module's file
    // name: callers ask for it on every log line.
    static const std::string started = FromSystemName(ReadExeLink());
    return started;
}

std::string ProgramFolder()
{
    return FolderOf(GetModuleFileName(ThisModule()));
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
    char meminfo[8192];
    if (!ReadProcText("/proc/meminfo", meminfo, sizeof meminfo) || !KbField(meminfo, "MemTotal", &s.totalPhys) ||
        !KbField(meminfo, "MemAvailable", &s.availPhys)) {
        errno = ENOENT;
        return false;
    }
    struct rlimit lim;
    s.totalVirtual = uint64_t(1) << 47; // the user address space of a 64-bit process
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < s.totalVirtual)
        s.totalVirtual = uint64_t(lim.rlim_cur);
    uint64_t used = 0, resident = 0;
    if (!ProcessPages(&used, &resident)) {
        errno = ENOENT;
        return false;
    }
    s.availVirtual = used < s.totalVirtual ? s.totalVirtual - used : 0;
    *status = s;
    return true;
}

bool GetProcessWorkingSet(uint64_t* bytes)
{
    uint64_t size = 0, rss = 0;
    if (!bytes || !ProcessPages(&size, &rss)) {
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
