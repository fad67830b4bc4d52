#include "StopEvent.h"

#include "ErrOut.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// Without a descriptor a wait looks at the flags this often.
constexpr int kFlagPollMs = 5;

// Set once, before the handlers are installed: the handler itself must not initialise anything.
std::atomic<StopEvent*> gSignalTarget{nullptr};

void OnStopSignal(int)
{
    const int saved = errno;
    if (StopEvent* target = gSignalTarget.load())
        target->Set();
    errno = saved;
}

bool AnySet(std::initializer_list<const StopEvent*> events)
{
    for (const StopEvent* e : events)
        if (e != nullptr && e->IsSet())
            return true;
    return false;
}

} // namespace

StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void StopEvent::Set() noexcept
{
    set_.store(true);
    if (fd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
}

void StopEvent::Reset() noexcept
{
    set_.store(false);
    if (fd_ >= 0) {
        uint64_t count = 0;
        (void)!::read(fd_, &count, sizeof count);
    }
}

StopEvent& ProcessStop()
{
    static StopEvent event;
    return event;
}

bool InstallStopSignals(int* err)
{
    gSignalTarget = &ProcessStop();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The thread that takes the signal goes on with its blocking call as if nothing happened:
    // the waits that must end watch the event's descriptor, not EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A program started with SIGHUP ignored (nohup) was meant to outlive its terminal.
        struct sigaction before {};
        if (signal == SIGHUP && ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(signal, &action, nullptr) != 0)
            return Fail(err);
    }
    return Succeed(err);
}

bool SleepUnlessSet(int ms, std::initializer_list<const StopEvent*> events)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::vector<pollfd> fds;
    bool allHaveFds = true;
    for (const StopEvent* e : events)
        if (e != nullptr) {
            if (e->Fd() >= 0)
                fds.push_back({e->Fd(), POLLIN, 0});
            else
                allHaveFds = false;
        }
    for (;;) {
        if (AnySet(events))
            return false;
        const auto now = Clock::now();
        if (now >= deadline)
            return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const int slice = allHaveFds ? int(left) : std::min(int(left), kFlagPollMs);
        ::poll(fds.data(), fds.size(), slice);
    }
}

} // namespace plat
