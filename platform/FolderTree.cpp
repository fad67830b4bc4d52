/*
 * Keeps a chain of open folder descriptors below one root and runs each file operation relative to
 * the innermost one. OpenFolder is the path every public method takes first: it opens the root
 * once through OpenRoot, keeps the leading folders of open_ that match the new parts, closes the
 * rest with CloseFrom, and opens each remaining part with openat. Because each step is taken
 * inside the folder above it with O_NOFOLLOW, no part can be a link. open_ always holds the
 * folders of the last path asked for. The destructor closes that chain first, then the root.
 */
#include "FolderTree.h"

#include "ErrOut.h"
#include "Files.h"
#include "Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// O_DIRECTORY with O_NOFOLLOW makes openat fail when a part is a symbolic link or no folder, which
// is what stops a walk at a link.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// CreateTemp gives up after this many names that were already taken; the error left then is EEXIST
// from the last attempt.
constexpr int kTempAttempts = 100;

} // namespace

// The generator is seeded once per object; the temporary names drawn in CreateTemp come only from
// it.
FolderTree::FolderTree(std::string root) : root_(std::move(root)), names_(std::random_device{}()) {}

FolderTree::~FolderTree()
{
    // The root descriptor is not part of open_, so it is closed on its own after the chain.
    CloseFrom(0);
    if (rootFd_ >= 0)
        ::close(rootFd_);
}

void FolderTree::CloseFrom(size_t depth)
{
    // Popping from the back keeps open_ a prefix of the last parts: open_[i] is always parts[i] of
    // that call.
    while (open_.size() > depth) {
        ::close(open_.back().second);
        open_.pop_back();
    }
}

int FolderTree::OpenRoot(bool make, int* err)
{
    // Once opened, the root descriptor is kept for the object's life; a failed open is tried again
    // on the next call.
    if (rootFd_ >= 0)
        return rootFd_;
    // An empty root stands for the current folder. The root opens without O_NOFOLLOW, so a link at
    // the root itself is followed.
    const std::string sys = ToSystemPath(root_.empty() ? std::string(".") : root_);
    rootFd_ = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing root is made, and only when make is set; the root is then opened once more.
    if (rootFd_ < 0 && errno == ENOENT && make && ForceDirectories(root_, err))
        rootFd_ = ::open(sys.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0)
        SetErr(err, errno);
    return rootFd_;
}

int FolderTree::OpenFolder(const Parts& parts, size_t count, bool make, int* err, std::vector<size_t>* made)
{
    int fd = OpenRoot(make, err);
    if (fd < 0)
        return -1;
    // The folders of the last path that this one shares stay open.
    size_t depth = 0;
    // Example: open_ holds a, b, c and the parts are a, b, d with count 3. depth stops at 2, c is
    // closed, and only d is opened inside b's descriptor.
    while (depth < open_.size() && depth < count && open_[depth].first == parts[depth])
        ++depth;
    CloseFrom(depth);
    if (depth > 0)
        fd = open_[depth - 1].second;
    for (; depth < count; ++depth) {
        const std::string name = ToSystemPath(parts[depth]);
        // A folder to be made mostly does not exist yet: made first, then opened.
        int next = -1;
        // The folder is made first, so made lists only folders this call created. One made by
        // another process meanwhile gives EEXIST and is opened like any existing folder.
        const bool madeHere = make && ::mkdirat(fd, name.c_str(), 0777) == 0;
        if (madeHere && made)
            made->push_back(depth + 1);
        // Any other mkdirat error, such as ENOENT or EACCES, leaves next at -1, and errno still
        // holds that error for the report below.
        if (!make || madeHere || errno == EEXIST)
            next = ::openat(fd, name.c_str(), kFolderFlags);
        // On failure open_ still holds the parts that did open, which LinkOnTheWay relies on to
        // find where the walk stopped.
        if (next < 0) {
            SetErr(err, errno);
            return -1;
        }
        open_.emplace_back(parts[depth], next);
        fd = next;
    }
    SetErr(err, 0);
    return fd;
}

bool FolderTree::MakeFolders(const Parts& parts, size_t count, int* err, std::vector<size_t>* made)
{
    return OpenFolder(parts, count, true, err, made) >= 0;
}

bool FolderTree::LinkOnTheWay(const Parts& parts, size_t count)
{
    // A walk that succeeds passes no link. A root that cannot be opened also gives false.
    if (OpenFolder(parts, count, false, nullptr) >= 0 || rootFd_ < 0)
        return false;
    // The walk stopped at the first part that did not open as a folder: a link, or something
    // missing or no folder (below which nothing exists, so no link either).
    const size_t stopped = open_.size();
    // The folder that holds the part which failed: the innermost open one, or the root when the
    // first part failed.
    const int fd = stopped > 0 ? open_.back().second : rootFd_;
    struct stat st;
    // The failed part is looked at without following it; only a symbolic link there gives true. A
    // missing entry or a plain file gives false.
    return ::fstatat(fd, ToSystemPath(parts[stopped]).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool FolderTree::Exists(const Parts& parts, size_t count, const std::string& name)
{
    const int fd = OpenFolder(parts, count, false, nullptr);
    struct stat st;
    // The name is not followed, so a link that leads nowhere still counts as an existing entry.
    return fd >= 0 && ::fstatat(fd, ToSystemPath(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

FILE* FolderTree::CreateTemp(const Parts& parts, size_t count, std::string& tempName, int* err)
{
    const int folder = OpenFolder(parts, count, false, err);
    if (folder < 0)
        return nullptr;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = ".~part-XXXXXX";
        // Each of the six X's takes one base-62 digit of a single 64-bit draw. sizeof kLetters - 1
        // is 62, leaving out the closing zero; bits % 62 picks the letter and bits /= 62 moves to
        // the next one.
        uint64_t bits = names_();
        for (size_t i = name.size() - 6; i < name.size(); ++i, bits /= sizeof kLetters - 1)
            name[i] = kLetters[bits % (sizeof kLetters - 1)];
        // O_EXCL with O_NOFOLLOW fails with EEXIST on any existing entry of the name, a link
        // included, so only a fresh file is ever returned.
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        // Any error other than a taken name ends the attempts, and errno is reported below.
        if (fd < 0)
            break;
        FILE* f = ::fdopen(fd, "wb");
        if (!f) {
            // errno is saved first because close and unlinkat may change it; the empty file just
            // made is removed so nothing is left behind.
            const int e = errno;
            ::close(fd);
            ::unlinkat(folder, name.c_str(), 0);
            SetErr(err, e);
            errno = e;
            return nullptr;
        }
        // The caller writes whole pieces: they go to the file at once, without a copy.
        std::setvbuf(f, nullptr, _IONBF, 0);
        tempName = FromSystemName(name);
        SetErr(err, 0);
        return f;
    }
    SetErr(err, errno);
    return nullptr;
}

bool FolderTree::Rename(const Parts& parts, size_t count, const std::string& from, const std::string& to, int* err)
{
    const int folder = OpenFolder(parts, count, false, err);
    if (folder < 0)
        return false;
    // Both names are looked up in the same open folder, so the folders above it are not walked
    // again.
    if (::renameat(folder, ToSystemPath(from).c_str(), folder, ToSystemPath(to).c_str()) != 0) {
        SetErr(err, errno);
        return false;
    }
    SetErr(err, 0);
    return true;
}

bool FolderTree::RenameNoReplace(const Parts& parts, size_t count, const std::string& from, const std::string& to,
                                 int* err)
{
    const int folder = OpenFolder(parts, count, false, err);
    if (folder < 0)
        return false;
    const std::string src = ToSystemPath(from), dst = ToSystemPath(to);
    if (::renameat2(folder, src.c_str(), folder, dst.c_str(), RENAME_NOREPLACE) == 0) {
        SetErr(err, 0);
        return true;
    }
    // Only these errors mean the flag itself is not supported; any other, EEXIST included, is the
    // final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        SetErr(err, errno);
        return false;
    }
    // The file system cannot refuse the replacement itself: a hard link refuses an existing name
    // atomically (only files are renamed here).
    if (::linkat(folder, src.c_str(), folder, dst.c_str(), 0) != 0) {
        SetErr(err, errno);
        return false;
    }
    ::unlinkat(folder, src.c_str(), 0);
    SetErr(err, 0);
    return true;
}

bool FolderTree::Remove(const Parts& parts, size_t count, const std::string& name)
{
    const int folder = OpenFolder(parts, count, false, nullptr);
    // unlinkat with flags 0 removes a file or a link, never a folder.
    return folder >= 0 && ::unlinkat(folder, ToSystemPath(name).c_str(), 0) == 0;
}

} // namespace plat
