// A named mutex shared between processes: an exclusive flock on a file named after the mutex in
// the runtime folder. The system releases it when its holder exits; the next waiter then learns
// that it was abandoned.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class StopEvent;

enum : uint32_t {
    WAIT_OBJECT_0 = 0,
    WAIT_ABANDONED = 0x80,
    WAIT_STOPPED = 0xC0, // the caller's stop event ended the wait
    WAIT_TIMEOUT = 0x102,
    WAIT_FAILED = 0xFFFFFFFF,
};
constexpr int INFINITE_WAIT = -1;

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex (not owned). False with err set when it cannot.
    bool Create(const std::string& name, int* err = nullptr);
    // WAIT_OBJECT_0 or WAIT_ABANDONED: the caller holds it now. WAIT_TIMEOUT, WAIT_FAILED: not.
    // Waiting again while this object holds it returns WAIT_OBJECT_0 at once (no count).
    // With a stop event the wait ends with WAIT_STOPPED as soon as the event is set.
    uint32_t Wait(int timeoutMs, const StopEvent* stop = nullptr);
    bool Release();
    bool Held() const { return held_; }
    void Close();

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace plat
