/*
 * Takes an advisory flock on a file opened with O_NOFOLLOW and keeps its descriptor in fd_, whose
 * closing drops the lock. While the lock is held the file carries the holder's process id, which
 * HolderOf reads without locking; Unlock empties the file first, so a released lock reads as 0.
 */
#include "FileLock.h"

#include "ErrOut.h"
#include "Paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace plat {

FileLock::~FileLock()
{
    Unlock();
}

FileLock::Result FileLock::TryLock(const std::string& path, int* err)
{
    // Drops any lock this object already holds, so it never keeps two descriptors.
    Unlock();
    // Close-on-exec: a program this process starts must not keep the lock after it ends.
    const int fd = ::open(ToSystemPath(path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetErr(err, errno);
        return Result::Failed;
    }
    // LOCK_NB turns a held lock into EWOULDBLOCK, reported as Busy, instead of a wait.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int e = errno;
        ::close(fd);
        SetErr(err, e);
        return e == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    fd_ = fd;
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd_, 0) == 0)
        (void)!::pwrite(fd_, pid.data(), pid.size(), 0);
    SetErr(err, 0);
    return Result::Taken;
}

void FileLock::Unlock()
{
    if (fd_ < 0)
        return;
    (void)!::ftruncate(fd_, 0);
    ::close(fd_); // drops the lock
    fd_ = -1;
}

long FileLock::HolderOf(const std::string& path)
{
    const int fd = ::open(ToSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
}

} // namespace plat
