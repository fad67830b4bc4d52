/*
 * Holds a mutex shared between processes as an exclusive flock on a file named after it, opened by
 * Create. Wait takes the lock either by blocking or by polling. It then checks whether the file
 * still holds the previous holder's process id to tell an abandoned mutex from a released one, and
 * writes its own id. Release empties the file before unlocking, and Close releases first. held_
 * makes a second Wait by the same object return at once, and makes Release refuse when nothing is
 * held.
 */
#include "NamedMutex.h"

#include "CopyData.h"
#include "StopEvent.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr const char* kMutexPrefix = "mutex-";
// A freed lock is seen at most this many milliseconds late when polling, or sooner when less time
// is left.
constexpr int kPollMs = 5;

// The holder's mark: a holder that exits without Release leaves it behind.
void WriteMark(int fd)
{
    // Truncating first keeps a shorter id from leaving digits of a longer one behind it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

// Release empties the file, so any content at all means the last holder ended without it.
bool MarkLeft(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_size > 0;
}

uint32_t BlockForLock(int fd)
{
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return WAIT_FAILED;
    return WAIT_OBJECT_0;
}

// Tries the lock every kPollMs until it is taken, the time is up (never with INFINITE_WAIT) or
// the stop event is set; the stop ends the wait at once, not at the next try.
uint32_t PollForLock(int fd, int timeoutMs, const StopEvent* stop)
{
    using Clock = std::chrono::steady_clock;
    // A negative timeout other than INFINITE_WAIT gives a deadline of now: one try, then
    // WAIT_TIMEOUT.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (stop != nullptr && stop->IsSet())
            return WAIT_STOPPED;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return WAIT_OBJECT_0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return WAIT_FAILED;
        int slice = kPollMs;
        if (timeoutMs != INFINITE_WAIT) {
            const auto now = Clock::now();
            if (now >= deadline)
                return WAIT_TIMEOUT;
            // Rounding up keeps a remaining 0.3 ms from becoming a 0 ms sleep that spins. A 12 ms
            // timeout sleeps 5, 5 and then 2.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            slice = int(std::min<long long>(slice, left));
        }
        if (!SleepUnlessSet(slice, {stop}))
            return WAIT_STOPPED;
    }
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

uint32_t NamedMutex::Wait(int timeoutMs, const StopEvent* stop)
{
    if (fd_ < 0) {
        errno = EBADF;
        return WAIT_FAILED;
    }
    if (held_)
        return WAIT_OBJECT_0;
    // Only an unbounded wait without a stop event may block in flock; any other wait polls so that
    // it can see its deadline and its stop event.
    const uint32_t result =
        timeoutMs == INFINITE_WAIT && stop == nullptr ? BlockForLock(fd_) : PollForLock(fd_, timeoutMs, stop);
    if (result != WAIT_OBJECT_0)
        return result;
    // The mark is read before this holder overwrites it.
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
    // Emptied before unlocking, so the next holder gets WAIT_OBJECT_0; held_ is cleared even when
    // the unlock fails.
    held_ = false;
    return ::flock(fd_, LOCK_UN) == 0;
}

void NamedMutex::Close()
{
    // Releasing first clears the mark; only closing would free the flock but leave the mark, and
    // the next waiter would see WAIT_ABANDONED.
    if (held_)
        Release();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace plat
