/*
 * Maps registry keys to folders and values to files under a root read from the environment. Key
 * paths are split at backslashes into checked names, converted to the system encoding and joined
 * under the root. The handle is a heap RegKeyData holding that folder, and RegCloseKey frees it.
 * Values are read against the caller's buffer size. They are written through a temporary file
 * named with the writer's process id, then synced and renamed. RegRemoveStaleTemporaries reads
 * that id back to delete files whose writer has gone.
 */
#include "Registry.h"

#include "Paths.h"
#include "Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

struct RegKeyData {
    // The root plus each key name, joined with '/'.
    std::string dir; // the key's folder, system path
};

namespace {

// The root in the system's encoding, read anew on every call so that tests may move it.
std::string SystemRoot()
{
    // An empty variable counts as unset; with HOME unset too, the config folder becomes
    // "/.config".
    const char* root = std::getenv("QUOR_REGISTRY_ROOT");
    if (root && *root)
        return root;
    std::string config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        config = std::string(home ? home : "") + "/.config";
    }
    return config + "/quor-registry/HKEY_CURRENT_USER";
}

// A key or value name may not leave its key: no separators, no "." or "..", no zero bytes.
bool IsSafeName(const std::string& name)
{
    // A zero byte is refused because c_str would cut the path there and name another file.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Splits "A\B\C\" into its key names; false when one of them is not a safe name.
bool SplitKeyPath(const std::string& subKey, std::vector<std::string>& parts)
{
    // Taking pos == size lets a last name without a trailing backslash count. Empty parts from
    // leading, trailing or doubled backslashes are skipped: "\A\\B\" gives A and B, and "" gives
    // the root itself.
    size_t pos = 0;
    while (pos <= subKey.size()) {
        size_t end = subKey.find('\\', pos);
        if (end == std::string::npos)
            end = subKey.size();
        const std::string part = subKey.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty())
            continue;
        if (!IsSafeName(part))
            return false;
        parts.push_back(ToSystemPath(part));
    }
    return true;
}

long ErrorOf(int e)
{
    // A missing folder or file, or a non-folder inside the path, reads as not found; every other
    // error reads as access denied.
    return e == ENOENT || e == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

bool IsDirectory(const std::string& sysPath)
{
    struct stat st;
    return ::stat(sysPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with private folders.
bool MakeKeyDirs(const std::string& sysPath)
{
    if (IsDirectory(sysPath))
        return true;
    // Starting at 1 skips the empty prefix of an absolute path: "/h/u/k" makes "/h", "/h/u",
    // "/h/u/k". An existing prefix is accepted, and a file in its place fails the final check.
    for (size_t pos = 1; pos <= sysPath.size(); ++pos) {
        if (pos != sysPath.size() && sysPath[pos] != '/')
            continue;
        const std::string prefix = sysPath.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return IsDirectory(sysPath);
}

long OpenOrCreate(const std::string& subKey, HKEY* out, bool create)
{
    if (!out)
        return ERROR_INVALID_HANDLE;
    *out = nullptr;
    std::vector<std::string> parts;
    // Refused before any folder is touched or made.
    if (!SplitKeyPath(subKey, parts))
        return ERROR_ACCESS_DENIED;
    std::string dir = SystemRoot();
    for (const std::string& part : parts)
        dir += "/" + part;
    if (create) {
        if (!MakeKeyDirs(dir))
            return ErrorOf(errno);
    } else if (!IsDirectory(dir)) {
        return ERROR_FILE_NOT_FOUND;
    }
    *out = new RegKeyData{dir};
    return ERROR_SUCCESS;
}

bool ReadWhole(int fd, std::string& bytes, size_t limit)
{
    // Reads at most limit bytes and stops early at the end of the file, so a file that shrank
    // gives fewer bytes.
    bytes.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const ssize_t n = ::read(fd, bytes.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += size_t(n);
    }
    bytes.resize(got);
    return true;
}

// Temporary files of value writes: the prefix, the writer's process id, '-' and six characters.
constexpr const char* kTempPrefix = ".value-";

std::string TempTemplate(const std::string& dir)
{
    // mkostemp replaces the six X characters; the id lets TempWriter tell whose file it is.
    return dir + "/" + kTempPrefix + std::to_string(::getpid()) + "-XXXXXX";
}

// The writer's process id of a temporary file's name, or 0 when the name is none.
long TempWriter(const std::string& name)
{
    const std::string prefix = kTempPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const size_t dash = name.find('-', prefix.size());
    // One to nine digits, a dash, then exactly six characters: ".value-4711-a1B2c3" gives 4711,
    // and ".value-x-abcdef" gives 0.
    if (dash == std::string::npos || dash == prefix.size() || dash > prefix.size() + 9 || name.size() != dash + 7)
        return 0;
    long pid = 0;
    for (size_t i = prefix.size(); i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

bool WriteAll(int fd, const char* buf, size_t len)
{
    // Short writes continue from where they stopped.
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

} // namespace

std::string RegistryRoot()
{
    return FromSystemName(SystemRoot());
}

long RegOpenKey(const std::string& subKey, HKEY* out)
{
    return OpenOrCreate(subKey, out, false);
}

long RegCreateKey(const std::string& subKey, HKEY* out)
{
    return OpenOrCreate(subKey, out, true);
}

long RegCloseKey(HKEY key)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

long RegQueryValue(HKEY key, const std::string& name, char* data, uint32_t* size)
{
    if (!key || !size)
        return ERROR_INVALID_HANDLE;
    if (!IsSafeName(name))
        return ERROR_FILE_NOT_FOUND;
    const std::string file = key->dir + "/" + ToSystemPath(name);
    // A value is a regular file of the key itself: a link, a pipe (which would block the open
    // and the read), a folder or a device is no value. Its size is known before it is read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // O_NOFOLLOW fails with ELOOP on a link, which counts as a missing value.
    if (fd < 0)
        return errno == ELOOP ? ERROR_FILE_NOT_FOUND : ErrorOf(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ERROR_FILE_NOT_FOUND;
    }
    // Room counts the terminator: a 10-byte file needs 11. With *size 10 this gives
    // ERROR_MORE_DATA and *size 11.
    const uint64_t room = uint64_t(st.st_size) + 1;
    if (!data || room > *size) {
        ::close(fd);
        *size = room > UINT32_MAX ? UINT32_MAX : uint32_t(room);
        return data ? ERROR_MORE_DATA : ERROR_SUCCESS;
    }
    std::string bytes;
    // The read is bounded by the size already checked against the buffer, so a file that grows
    // meanwhile cannot overrun it.
    const bool ok = ReadWhole(fd, bytes, size_t(st.st_size));
    ::close(fd);
    if (!ok)
        return ERROR_ACCESS_DENIED;
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
    *size = uint32_t(bytes.size() + 1);
    return ERROR_SUCCESS;
}

long RegSetTextValue(HKEY key, const std::string& name, const std::string& text)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!IsSafeName(name))
        return ERROR_ACCESS_DENIED;
    const std::string file = key->dir + "/" + ToSystemPath(name);
    // Kept in the key's own folder, so the rename stays on one file system and replaces the value
    // at once.
    std::string tmp = TempTemplate(key->dir);
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return ErrorOf(errno);
    int e = 0;
    // Synced before the rename, so the new name never points at unwritten data. The first error is
    // kept; a close error counts only when none came before.
    if (!WriteAll(fd, text.data(), text.size()) || ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(tmp.c_str(), file.c_str()) != 0)
        e = errno;
    // On any failure the temporary file goes and the old value stays untouched.
    if (e != 0) {
        ::unlink(tmp.c_str());
        return ErrorOf(e);
    }
    // Syncing the folder makes the rename itself durable; its result does not change the return
    // value.
    const int dirFd = ::open(key->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return ERROR_SUCCESS;
}

long RegDeleteValue(HKEY key, const std::string& name)
{
    if (!key)
        return ERROR_INVALID_HANDLE;
    if (!IsSafeName(name))
        return ERROR_FILE_NOT_FOUND;
    const std::string file = key->dir + "/" + ToSystemPath(name);
    struct stat st;
    // lstat makes a link at the name be removed itself, never its target.
    if (::lstat(file.c_str(), &st) != 0)
        return ErrorOf(errno);
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED; // a subkey, not a value
    if (::unlink(file.c_str()) != 0)
        return ErrorOf(errno);
    return ERROR_SUCCESS;
}

std::vector<StaleTemporary> RegRemoveStaleTemporaries(HKEY key)
{
    std::vector<StaleTemporary> found;
    if (!key)
        return found;
    DIR* d = ::opendir(key->dir.c_str());
    if (!d)
        return found;
    // Names are collected first and removed only after closedir, so the directory is not changed
    // while it is being read. A writer id of 0 marks a name that is no temporary file.
    while (const dirent* e = ::readdir(d)) {
        const long writer = TempWriter(e->d_name);
        if (writer > 0 && !ProcessExists(writer))
            found.push_back({e->d_name, 0});
    }
    ::closedir(d);
    for (StaleTemporary& t : found)
        if (::unlink((key->dir + "/" + t.name).c_str()) != 0)
            t.err = errno;
    return found;
}

} // namespace plat
