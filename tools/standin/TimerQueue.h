// Work that the client's loop runs once its time has come.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

class TimerQueue {
public:
    using Clock = std::chrono::steady_clock;

    // Runs fn from the loop after ms milliseconds (0: on the loop's next turn).
    void After(int ms, std::function<void()> fn);
    // Runs every piece whose time has come, in time order; work they add waits for the next call.
    void RunDue();
    // Milliseconds until the next piece is due (0 when one is due), or -1 when none waits.
    int MsToNext() const;

private:
    struct Timer {
        Clock::time_point due;
        std::function<void()> fn;
    };
    std::vector<Timer> timers_;
};
