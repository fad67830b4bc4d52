/*
 * Keeps pending work in an unsorted vector. After appends, RunDue takes out everything due before
 * running any of it, and MsToNext scans for the earliest time.
 */
#include "TimerQueue.h"

#include <algorithm>
#include <climits>

void TimerQueue::After(int ms, std::function<void()> fn)
{
    timers_.push_back({Clock::now() + std::chrono::milliseconds(ms), std::move(fn)});
}

void TimerQueue::RunDue()
{
    const Clock::time_point now = Clock::now();
    std::vector<Timer> due;
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->due <= now) {
            // Moved out first, so work that a callback adds lands in timers_ and waits for the
            // next call.
            due.push_back(std::move(*it));
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
    // A stable sort keeps pieces due at the same time in the order they were added.
    std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    for (Timer& t : due)
        t.fn();
}

int TimerQueue::MsToNext() const
{
    if (timers_.empty())
        return -1;
    Clock::time_point next = timers_.front().due;
    for (const Timer& t : timers_)
        next = std::min(next, t.due);
    // Rounded up so the loop does not wake just before a time: 0.3 ms left gives 1, not 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
    return ms <= 0 ? 0 : ms > INT_MAX ? INT_MAX : int(ms);
}
