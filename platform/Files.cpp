/*
 * Wraps the POSIX file calls behind program-text paths: each public call turns its path into a
 * system path with ToSystemPath and reports failure through the optional err out-parameter.
 * Existence and size checks use lstat, so a link is judged as itself. Tests can arm write, read
 * and list faults matched by path suffix, and a folder-sync observer, all kept in one
 * mutex-guarded state. OpenFile, AppendToFile, ListDir and SyncDir consult that state, and a file
 * opened under a fault becomes an fopencookie stream whose callbacks enforce a byte budget. An
 * atomic count lets these calls skip the mutex while nothing is armed.
 */
#include "Files.h"

#include "ErrOut.h"
#include "Paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

bool LStat(const std::string& path, struct stat& st)
{
    return ::lstat(ToSystemPath(path).c_str(), &st) == 0;
}

// A link gets only the reparse-point flag and anything neither folder nor regular file only the
// device flag, so read-only and hidden apply just to folders and files. Example: a regular file
// ".cfg" with mode 0444 gives ARCHIVE | READONLY | HIDDEN.
uint32_t AttributesOf(const std::string& name, const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return FILE_ATTRIBUTE_REPARSE_POINT;
    uint32_t attr = 0;
    if (S_ISDIR(st.st_mode))
        attr = FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.st_mode))
        attr = FILE_ATTRIBUTE_ARCHIVE;
    else
        return FILE_ATTRIBUTE_DEVICE;
    if ((st.st_mode & S_IWUSR) == 0)
        attr |= FILE_ATTRIBUTE_READONLY;
    if (!name.empty() && name[0] == '.')
        attr |= FILE_ATTRIBUTE_HIDDEN;
    return attr;
}

// Writes all of buf, retrying short writes and interruptions.
bool WriteAll(int fd, const char* buf, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// The folder part of a system path, "." when it has none.
std::string SystemFolderOf(const std::string& sysPath)
{
    const size_t pos = sysPath.rfind('/');
    if (pos == std::string::npos)
        return ".";
    // Example: "/a/b" gives "/a", "/b" gives "/" rather than an empty string, and "b" gives ".".
    return pos == 0 ? "/" : sysPath.substr(0, pos);
}

// ---- write and read faults for tests ---------------------------------------------------------

struct WriteFault {
    // Compared with the end of the program-text path, so "x.db" matches every path ending in that
    // text.
    std::string suffix;
    // Bytes the stream lets through before it fails (writes) or ends (reads).
    uint64_t bytesAllowed;
    // The errno given once the budget is spent; for a read fault 0 means a plain end of file
    // instead.
    int err;
    bool reads = false; // a fault of the reads of a file opened only for reading
};

struct ListFault {
    std::string suffix;
    int err;
};

// Every change to the vectors, the observer or the files map is made under mutex and followed by
// CountFaultsInUse under the same lock.
struct FaultState {
    std::mutex mutex;
    std::vector<WriteFault> armed;
    std::vector<ListFault> listFaults;
    // Asked for each folder SyncDir would sync; returning false makes that sync fail with EIO.
    std::function<bool(const std::string&)> syncObserver;
    std::map<FILE*, int> files; // files opened with an armed fault, and their descriptors
};

// Built on first use, so calls from other static initializers find it ready.
FaultState& Faults()
{
    static FaultState state;
    return state;
}

// How many faults are armed, sync observers set and files opened with a fault open, kept under the
// state's mutex. Opens, listings and syncs read only this while it is 0, so without a test they take no lock.
constinit std::atomic<size_t> faultsInUse{0};

// Recomputes the count from the current sizes instead of adding and subtracting, so any mix of
// arms, disarms and closes leaves it exact; every caller holds the state's mutex.
void CountFaultsInUse(const FaultState& state)
{
    faultsInUse.store(state.armed.size() + state.listFaults.size() + state.files.size() + (state.syncObserver ? 1 : 0),
                      std::memory_order_relaxed);
}

// A nonzero reading only sends the caller on to the locked lookup, which reads the state itself.
bool NoFaultsInUse()
{
    return faultsInUse.load(std::memory_order_relaxed) == 0;
}

// State of one stream opened under a fault; created in OpenWithFault and deleted in FaultClose.
struct FaultCookie {
    int fd = -1;
    // Counts down on each write, and also on each read when reads is set.
    uint64_t remaining = 0;
    int err = EIO;
    bool reads = false; // the bytes allowed count reads, not writes
    // The key under which this stream's descriptor sits in the files map.
    FILE* file = nullptr;
};

// For a read fault each request is capped at the remaining budget, then the stream ends or fails
// with err once it reaches 0. Example: 10 allowed and a 4096-byte request read 10 bytes; the next
// call fails. Under a write fault reads are not limited.
ssize_t FaultRead(void* c, char* buf, size_t size)
{
    auto* cookie = static_cast<FaultCookie*>(c);
    if (cookie->reads) {
        if (cookie->remaining == 0) {
            if (cookie->err == 0)
                return 0; // the file ends here
            errno = cookie->err;
            return -1;
        }
        size = size_t(std::min<uint64_t>(size, cookie->remaining));
    }
    for (;;) {
        const ssize_t n = ::read(cookie->fd, buf, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (cookie->reads && n > 0)
            cookie->remaining -= uint64_t(n);
        return n;
    }
}

// Writes at most the remaining budget; when that cuts the request short, errno becomes the fault's
// err. Example: budget 100 and a 300-byte flush write 100 bytes and return 100, leaving 0, so
// every later write returns 0.
ssize_t FaultWrite(void* c, const char* buf, size_t size)
{
    auto* cookie = static_cast<FaultCookie*>(c);
    const size_t allowed = size_t(std::min<uint64_t>(size, cookie->remaining));
    // A real write failure returns 0 with the system's errno left as it is.
    if (allowed > 0 && !WriteAll(cookie->fd, buf, allowed))
        return 0;
    cookie->remaining -= allowed;
    if (allowed < size)
        errno = cookie->err;
    // A short count marks the stream as failed.
    return ssize_t(allowed);
}

// Seeks the descriptor directly; seeking does not touch the byte budget.
int FaultSeek(void* c, off64_t* offset, int whence)
{
    auto* cookie = static_cast<FaultCookie*>(c);
    const off64_t pos = ::lseek64(cookie->fd, *offset, whence);
    if (pos < 0)
        return -1;
    *offset = pos;
    return 0;
}

// Unregisters the stream and recounts before closing the descriptor and freeing the cookie; fclose
// calls this once per stream.
int FaultClose(void* c)
{
    auto* cookie = static_cast<FaultCookie*>(c);
    {
        std::lock_guard<std::mutex> lock(Faults().mutex);
        Faults().files.erase(cookie->file);
        CountFaultsInUse(Faults());
    }
    const int rc = ::close(cookie->fd);
    delete cookie;
    return rc;
}

// fopencookie opens nothing itself, so the mode is turned into open flags here. Example: "r+b"
// gives O_RDWR | O_CLOEXEC and "wx" gives O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC; a
// mode starting with any other letter gives -1.
int OpenFlagsOf(const char* mode)
{
    int flags = 0;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    return flags | O_CLOEXEC;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // An empty suffix matches every path.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The armed fault of reads or of writes for this path, if any.
bool FindFault(const std::string& path, bool reads, WriteFault* fault)
{
    if (NoFaultsInUse())
        return false;
    std::lock_guard<std::mutex> lock(Faults().mutex);
    // When several armed suffixes fit the path, the first of the matching kind wins.
    for (const WriteFault& f : Faults().armed) {
        if (f.reads == reads && EndsWith(path, f.suffix)) {
            *fault = f;
            return true;
        }
    }
    return false;
}

// False when a test's observer makes the sync of this folder fail.
bool SyncAllowed(const std::string& path)
{
    if (NoFaultsInUse())
        return true;
    // The observer is copied out and called after the lock is released, so it may itself call
    // functions that take the fault mutex.
    std::function<bool(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> lock(Faults().mutex);
        observer = Faults().syncObserver;
    }
    return !observer || observer(path);
}

// The error an armed list fault gives this path, or 0.
int ListFaultFor(const std::string& path)
{
    if (NoFaultsInUse())
        return 0;
    std::lock_guard<std::mutex> lock(Faults().mutex);
    // The first matching list fault decides the error.
    for (const ListFault& f : Faults().listFaults)
        if (EndsWith(path, f.suffix))
            return f.err;
    return 0;
}

// Reads and writes of the returned stream go through the Fault callbacks with the fault's budget.
// On failure errno comes from open or fopencookie and nothing stays open.
FILE* OpenWithFault(const std::string& sysPath, const char* mode, const WriteFault& fault)
{
    const int flags = OpenFlagsOf(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Mode 0666, as fopen uses, so a new file's permissions follow the umask.
    const int fd = ::open(sysPath.c_str(), flags, 0666);
    if (fd < 0)
        return nullptr;
    auto* cookie = new FaultCookie;
    cookie->fd = fd;
    cookie->remaining = fault.bytesAllowed;
    cookie->err = fault.err;
    cookie->reads = fault.reads;
    cookie_io_functions_t io{FaultRead, FaultWrite, FaultSeek, FaultClose};
    FILE* f = ::fopencookie(cookie, mode, io);
    if (!f) {
        const int e = errno;
        ::close(fd);
        delete cookie;
        errno = e;
        return nullptr;
    }
    // Set only now, since the stream exists only after fopencookie; FaultClose needs it to
    // unregister.
    cookie->file = f;
    std::lock_guard<std::mutex> lock(Faults().mutex);
    // Registered so SyncFile and StartWriteBack reach the real descriptor, which fileno cannot
    // give for a cookie stream.
    Faults().files[f] = fd;
    CountFaultsInUse(Faults());
    return f;
}

// The descriptor under a FILE*, also for files opened with a fault.
int DescriptorOf(FILE* f)
{
    if (!NoFaultsInUse()) {
        std::lock_guard<std::mutex> lock(Faults().mutex);
        auto it = Faults().files.find(f);
        if (it != Faults().files.end())
            return it->second;
    }
    return ::fileno(f);
}

} // namespace

bool FileExists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as existing.
    return LStat(path, st);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st;
    return LStat(path, st) && S_ISDIR(st.st_mode);
}

bool RegularFileExists(const std::string& path)
{
    struct stat st;
    return LStat(path, st) && S_ISREG(st.st_mode);
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return LStat(path, st) && S_ISLNK(st.st_mode);
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    // -1 for a missing path and for anything not a regular file, including a link to one.
    if (!LStat(path, st) || !S_ISREG(st.st_mode))
        return -1;
    return int64_t(st.st_size);
}

bool CreateDir(const std::string& path, int* err)
{
    // Mode 0777 is narrowed by the umask; an existing path fails with EEXIST.
    if (::mkdir(ToSystemPath(path).c_str(), 0777) != 0)
        return Fail(err);
    return Succeed(err);
}

// True when the whole path exists as folders afterwards, whether or not any had to be made.
// Example: "a/b/c" with only "a" present opens ".", then "a", makes and opens "b", then makes and
// opens "c". Empty components from "//" and "." are skipped; ".." is opened like any other name.
bool ForceDirectories(const std::string& path, int* err)
{
    const std::string sys = ToSystemPath(path);
    if (sys.empty()) {
        SetErr(err, ENOENT);
        return false;
    }
    // Walk from the root (or the current folder) one component at a time, making each missing one
    // in the folder opened before it.
    int dirFd = ::open(sys[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return Fail(err);
    size_t pos = 0;
    while (pos < sys.size()) {
        size_t end = sys.find('/', pos);
        if (end == std::string::npos)
            end = sys.size();
        const std::string comp = sys.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty() || comp == ".")
            continue;
        // openat follows links, so a component that links to a folder is used as that folder.
        int next = ::openat(dirFd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted, so a folder made by someone else in the meantime is simply
            // opened.
            if (::mkdirat(dirFd, comp.c_str(), 0777) != 0 && errno != EEXIST) {
                const int e = errno;
                ::close(dirFd);
                SetErr(err, e);
                return false;
            }
            next = ::openat(dirFd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (next < 0) {
            const int e = errno;
            ::close(dirFd);
            SetErr(err, e);
            return false;
        }
        ::close(dirFd);
        dirFd = next;
    }
    ::close(dirFd);
    return Succeed(err);
}

bool RemoveDir(const std::string& path, int* err)
{
    if (::rmdir(ToSystemPath(path).c_str()) != 0)
        return Fail(err);
    return Succeed(err);
}

bool DeleteFile(const std::string& path, int* err)
{
    if (::unlink(ToSystemPath(path).c_str()) != 0)
        return Fail(err);
    return Succeed(err);
}

// Copies into a hidden temporary file beside the target and renames it over the target only after
// data, permissions and fsync succeeded, so the target is either the old file or the full copy.
// Returns 0 or the errno of the first failing step, removing the temporary file on failure.
int CopyFileOver(const std::string& from, const std::string& to)
{
    const int src = ::open(ToSystemPath(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return errno;
    struct stat st;
    if (::fstat(src, &st) != 0) {
        const int e = errno;
        ::close(src);
        return e;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(src);
        // Folders give EISDIR and other non-regular sources EINVAL, before anything is created.
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    const std::string target = ToSystemPath(to);
    // Example: target "/d/f.txt" gives "/d/.f.txt.copy-XXXXXX", whose Xs mkostemp replaces; the
    // same folder keeps the final rename within one file system.
    std::string tmp = SystemFolderOf(target) + "/." + FileNameOf(target) + ".copy-XXXXXX";
    const int dst = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (dst < 0) {
        const int e = errno;
        ::close(src);
        return e;
    }
    int e = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(src, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            e = errno;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(dst, buf, size_t(n))) {
            e = errno;
            break;
        }
    }
    ::close(src);
    // Only the permission bits come from the source; the new file keeps its own owner and times.
    if (e == 0 && ::fchmod(dst, st.st_mode & 0777) != 0)
        e = errno;
    if (e == 0 && ::fsync(dst) != 0)
        e = errno;
    // The close result counts too, as a failing close can report a lost write.
    if (::close(dst) != 0 && e == 0)
        e = errno;
    if (e == 0 && ::rename(tmp.c_str(), target.c_str()) != 0)
        e = errno;
    if (e != 0)
        ::unlink(tmp.c_str());
    return e;
}

// renameat2 with RENAME_NOREPLACE refuses an existing target atomically; the fallback runs only
// when the system or the file system cannot do that.
bool MoveNoReplace(const std::string& from, const std::string& to, int* err)
{
    const std::string src = ToSystemPath(from);
    const std::string dst = ToSystemPath(to);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return Succeed(err);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return Fail(err);
    // The file system cannot refuse the replacement itself: a hard link refuses an existing
    // target atomically for files; folders get a check just before the rename.
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0)
        return Fail(err);
    if (!S_ISDIR(st.st_mode)) {
        // After the link succeeds the source name is unlinked, leaving the file under the new name
        // only.
        if (::link(src.c_str(), dst.c_str()) == 0) {
            ::unlink(src.c_str());
            return Succeed(err);
        }
        // Other link failures, such as a file system without hard links, go on to the check and
        // rename below.
        if (errno == EEXIST)
            return Fail(err);
    }
    struct stat target;
    // lstat, so even a dangling link at the target counts as taken.
    if (::lstat(dst.c_str(), &target) == 0) {
        SetErr(err, EEXIST);
        return false;
    }
    if (::rename(src.c_str(), dst.c_str()) != 0)
        return Fail(err);
    return Succeed(err);
}

bool RenameReplace(const std::string& from, const std::string& to, int* err)
{
    if (::rename(ToSystemPath(from).c_str(), ToSystemPath(to).c_str()) != 0)
        return Fail(err);
    return Succeed(err);
}

bool UsableListedName(const std::string& name)
{
    // Names that would be empty or hold a separator or NUL as program text cannot be used as one
    // path component.
    return !name.empty() && name.find(PathDelim) == std::string::npos && name.find('\0') == std::string::npos;
}

// Fills out afresh with every entry but "." and ".."; on failure it returns false with the entries
// read so far left in out. Names that do not convert to program text and back unchanged stay out
// of out and go to skipped.
bool ListDir(const std::string& path, std::vector<DirEntry>& out, int* err, std::vector<std::string>* skipped)
{
    out.clear();
    DIR* d = ::opendir(ToSystemPath(path).c_str());
    if (!d)
        return Fail(err);
    const int fd = ::dirfd(d);
    const int fault = ListFaultFor(path);
    for (;;) {
        // Cleared so a null from readdir can be told apart: the end of the folder leaves errno 0,
        // an error sets it.
        errno = 0;
        // Under a list fault, reading stops once one entry has been kept and the listing fails
        // with the fault's error; an empty folder fails at its end.
        const dirent* e = (fault != 0 && !out.empty()) ? nullptr : ::readdir(d);
        if (!e && fault != 0)
            errno = fault;
        if (!e) {
            if (errno != 0) {
                const int saved = errno;
                ::closedir(d);
                SetErr(err, saved);
                return false;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // removed while we listed
            // Any other failure (a folder that may be read but not searched) hides what the entry
            // is: the listing cannot be taken as whole.
            const int saved = errno;
            ::closedir(d);
            SetErr(err, saved);
            return false;
        }
        DirEntry entry;
        entry.name = FromSystemName(e->d_name);
        // The round trip drops any name whose program-text form maps back to a different system
        // name, so each listed name opens the entry it came from.
        if (!UsableListedName(entry.name) || ToSystemPath(entry.name) != e->d_name) {
            if (skipped)
                skipped->push_back(entry.name);
            continue;
        }
        entry.isLink = S_ISLNK(st.st_mode);
        entry.isDir = S_ISDIR(st.st_mode);
        // Only regular files report a size; folders, links and devices give 0.
        entry.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
        entry.attributes = AttributesOf(e->d_name, st);
        out.push_back(std::move(entry));
    }
    ::closedir(d);
    return Succeed(err);
}

bool ClearReadOnly(const std::string& path, int* err)
{
    const std::string sys = ToSystemPath(path);
    struct stat st;
    if (::lstat(sys.c_str(), &st) != 0)
        return Fail(err);
    if (S_ISLNK(st.st_mode)) {
        // chmod would change what the link points to.
        SetErr(err, ELOOP);
        return false;
    }
    // Adds the owner's write bit and keeps every other bit in 07777, set-id and sticky included.
    if (::chmod(sys.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return Fail(err);
    return Succeed(err);
}

FILE* OpenFile(const std::string& path, const char* mode)
{
    const std::string sys = ToSystemPath(path);
    WriteFault fault;
    // A mode without w, a or + only reads, so only read faults apply to it; any other mode takes
    // write faults.
    if (FindFault(path, !std::strpbrk(mode, "wa+"), &fault))
        return OpenWithFault(sys, mode, fault);
    // Close-on-exec, so a program we start does not inherit our open files.
    const std::string modeCloexec = std::string(mode) + "e";
    return ::fopen(sys.c_str(), modeCloexec.c_str());
}

// Appends to content without clearing it; a read error after some bytes returns false with those
// bytes already appended.
bool ReadWholeFile(const std::string& path, std::string& content)
{
    FILE* f = OpenFile(path, "rb");
    if (f == nullptr)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        content.append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool AppendToFile(const std::string& path, const void* data, size_t size, int* err)
{
    WriteFault fault;
    // Under a write fault the append goes through a fault stream, so the byte budget limits it.
    if (FindFault(path, false, &fault)) {
        FILE* f = OpenWithFault(ToSystemPath(path), "ab", fault);
        if (!f)
            return Fail(err);
        const bool written = std::fwrite(data, 1, size, f) == size;
        const int e = errno;
        const bool closed = std::fclose(f) == 0;
        if (!written || !closed) {
            // A write error reports the errno saved right after fwrite; a failure only at fclose,
            // which flushes the buffered bytes, reports fclose's errno.
            SetErr(err, written ? errno : e);
            return false;
        }
        return Succeed(err);
    }
    const int fd = ::open(ToSystemPath(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return Fail(err);
    const bool written = WriteAll(fd, static_cast<const char*>(data), size);
    const int e = errno;
    // A close failure is reported only when the write succeeded, so the first error wins.
    if (::close(fd) != 0 && written)
        return Fail(err);
    if (!written) {
        SetErr(err, e);
        return false;
    }
    return Succeed(err);
}

// The type is checked with fstat on the opened descriptor, so it is the file actually opened that
// must be regular. Non-blocking is cleared once that is known, so stream reads wait as usual; id
// gets that file's device and inode.
FILE* OpenRegularFileForRead(const std::string& path, FileId* id, int* err)
{
    // Without waiting: opening a pipe that nobody writes would block for ever.
    const int fd = ::open(ToSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(err);
        return nullptr;
    }
    struct stat st;
    int e = 0;
    if (::fstat(fd, &st) != 0)
        e = errno;
    else if (!S_ISREG(st.st_mode))
        e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        e = errno;
    FILE* f = e == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (e == 0)
            e = errno;
        ::close(fd);
        SetErr(err, e);
        errno = e;
        return nullptr;
    }
    if (id)
        *id = FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    SetErr(err, 0);
    return f;
}

// Creates a hidden ".~part-" file in folder, open for writing, and gives its program-text path in
// tempPath; the caller then holds both the stream and the file.
FILE* CreateTempFileIn(const std::string& folder, std::string& tempPath, int* err)
{
    // mkostemp creates exclusively and tries other names while a name is taken.
    std::string sys = ToSystemPath(WithTrailingDelim(folder)) + ".~part-XXXXXX";
    const int fd = ::mkostemp(sys.data(), O_CLOEXEC);
    if (fd < 0) {
        Fail(err);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        ::unlink(sys.c_str());
        SetErr(err, e);
        errno = e;
        return nullptr;
    }
    tempPath = FromSystemName(sys);
    SetErr(err, 0);
    return f;
}

std::string CurrentDirectory()
{
    char buf[4096];
    // A path longer than the buffer, or a removed current folder, gives "".
    return ::getcwd(buf, sizeof buf) ? FromSystemName(buf) : std::string();
}

bool SetCurrentDirectory(const std::string& path, int* err)
{
    if (::chdir(ToSystemPath(path).c_str()) == 0)
        return true;
    return Fail(err);
}

bool SameDirectory(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    // stat follows links, so a link to a folder matches that folder; device and inode decide, not
    // the text of the paths.
    return ::stat(ToSystemPath(a).c_str(), &sa) == 0 && ::stat(ToSystemPath(b).c_str(), &sb) == 0 &&
           S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ErrorText(int err)
{
    char buf[256];
    // The GNU form returns the text, which need not be in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return FromSystemName(text ? text : "");
}

// Flushes stdio's buffer before fsync, so bytes still held by the stream reach the disk too; false
// when either step fails or no descriptor is known.
bool SyncFile(FILE* f)
{
    if (!f || std::fflush(f) != 0)
        return false;
    const int fd = DescriptorOf(f);
    return fd >= 0 && ::fsync(fd) == 0;
}

void StartWriteBack(FILE* f)
{
    if (!f || std::fflush(f) != 0)
        return;
    const int fd = DescriptorOf(f);
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// Syncing the folder makes its recent entry changes, such as a create or rename, durable; an empty
// path syncs the current folder.
bool SyncDir(const std::string& path, int* err)
{
    if (!SyncAllowed(path)) {
        SetErr(err, EIO);
        return false;
    }
    const int fd = ::open(ToSystemPath(path.empty() ? "." : path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(err);
    const bool ok = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!ok) {
        SetErr(err, e);
        return false;
    }
    return Succeed(err);
}

// A fault stays armed until disarmed and applies to every later open of a matching path.
void ArmWriteFault(const std::string& pathSuffix, uint64_t bytesAllowed, int err)
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().armed.push_back({pathSuffix, bytesAllowed, err});
    CountFaultsInUse(Faults());
}

void ArmReadFault(const std::string& pathSuffix, uint64_t bytesAllowed, int err)
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().armed.push_back({pathSuffix, bytesAllowed, err, true});
    CountFaultsInUse(Faults());
}

// Also clears read faults, which share the armed list; streams already open keep their budgets.
void DisarmWriteFaults()
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().armed.clear();
    CountFaultsInUse(Faults());
}

void ArmListFault(const std::string& pathSuffix, int err)
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().listFaults.push_back({pathSuffix, err});
    CountFaultsInUse(Faults());
}

void DisarmListFaults()
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().listFaults.clear();
    CountFaultsInUse(Faults());
}

// An empty function removes the observer and lets the in-use count fall back to 0.
void SetDirSyncObserverForTests(std::function<bool(const std::string& path)> observer)
{
    std::lock_guard<std::mutex> lock(Faults().mutex);
    Faults().syncObserver = std::move(observer);
    CountFaultsInUse(Faults());
}

} // namespace plat
