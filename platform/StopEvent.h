// A request to stop that any thread, or a signal handler, can make and that every long wait of
// the program sees at once: a flag and an eventfd that stays readable once the event is set.
#pragma once

#include <atomic>
#include <initializer_list>

namespace plat {

class StopEvent {
public:
    StopEvent();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    // Sets the event; async-signal-safe (an atomic store and one write).
    void Set() noexcept;
    bool IsSet() const noexcept { return set_.load(); }
    // Clears the event, so that waits wait again.
    void Reset() noexcept;
    // Readable while the event is set (-1 when no descriptor could be had; waits then look at
    // the flag every few milliseconds).
    int Fd() const noexcept { return fd_; }

private:
    std::atomic<bool> set_{false};
    int fd_ = -1;
};

// The process's request to end: SIGTERM, SIGINT and SIGHUP set it once InstallStopSignals has run.
StopEvent& ProcessStop();
// Makes SIGTERM, SIGINT and SIGHUP set ProcessStop() instead of ending the process at once, so
// that the program can end its work at a safe point; a SIGHUP that the process was started with
// ignored stays ignored. False with err set when a handler cannot be installed.
bool InstallStopSignals(int* err = nullptr);

// Waits ms milliseconds; ends early, with false, as soon as one of the events is set (also when
// it was set before the call). True when the whole time passed.
bool SleepUnlessSet(int ms, std::initializer_list<const StopEvent*> events);

} // namespace plat
