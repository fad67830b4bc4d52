#include "NamedMutex.h"

#include "CopyData.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

constexpr const char* kMutexPrefix = "mutex-";
constexpr int kPollMs = 5;

// The holder's mark: a holder that exits without Release leaves it behind.
void WriteMark(int fd)
{
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

bool MarkLeft(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size > 0;
}

} // namespace

NamedMutex::~NamedMutex()
{
    Close();
}

bool NamedMutex::Create(const std::string& name, int* err)
{
    Close();
    const std::string path = RuntimeFilePath(kMutexPrefix, name, err);
    if (path.empty())
        return false;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        if (err)
            *err = errno;
        return false;
    }
    if (err)
        *err = 0;
    return true;
}

uint32_t NamedMutex::Wait(int timeoutMs)
{
    if (fd_ < 0) {
        errno = EBADF;
        return WAIT_FAILED;
    }
    if (held_)
        return WAIT_OBJECT_0;
    if (timeoutMs == INFINITE_WAIT) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return WAIT_FAILED;
        }
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return WAIT_FAILED;
            if (std::chrono::steady_clock::now() >= deadline)
                return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }
    const bool abandoned = MarkLeft(fd_);
    WriteMark(fd_);
    held_ = true;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

bool NamedMutex::Release()
{
    if (fd_ < 0 || !held_) {
        errno = EPERM;
        return false;
    }
    (void)!::ftruncate(fd_, 0);
    held_ = false;
    return ::flock(fd_, LOCK_UN) == 0;
}

void NamedMutex::Close()
{
    if (held_)
        Release();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace plat
