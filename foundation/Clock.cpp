/*
 * Turns one reading of the clock into a local calendar moment and formats moments as date texts. A
 * test can install its own clock under a mutex; each reading copies it under the lock and calls it
 * outside, falling back to the system clock when it is empty.
 */
#include "Clock.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

using Clock = std::function<std::chrono::system_clock::time_point()>;

std::mutex& TestClockLock()
{
    static std::mutex lock;
    return lock;
}

Clock& TestClock()
{
    static Clock clock;
    return clock;
}

std::chrono::system_clock::time_point ReadClock()
{
    Clock clock;
    {
        // The function is copied under the lock and called after it is released, so a test
        // swapping clocks never races a reading.
        std::lock_guard<std::mutex> guard(TestClockLock());
        clock = TestClock();
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

LocalMoment MomentOfTimeT(time_t t, int millisecond)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    LocalMoment m;
    m.year = tm.tm_year + 1900;
    m.month = tm.tm_mon + 1;
    m.day = tm.tm_mday;
    m.hour = tm.tm_hour;
    m.minute = tm.tm_min;
    m.second = tm.tm_sec;
    m.millisecond = millisecond;
    // Sunday gives (0+6)%7 = 6 and Monday gives (1+6)%7 = 0, matching LocalMoment's Monday-first
    // count.
    m.weekday = (tm.tm_wday + 6) % 7; // tm counts from Sunday
    return m;
}

} // namespace

LocalMoment LocalNow()
{
    using namespace std::chrono;
    const system_clock::time_point now = ReadClock();
    // Flooring rather than truncating keeps ms within 0..999 even before 1970; 12.345 s gives
    // whole 12 and ms 345.
    const auto whole = floor<seconds>(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now - whole).count());
    return MomentOfTimeT(static_cast<time_t>(whole.time_since_epoch().count()), ms);
}

LocalMoment LocalMomentOf(long long secondsSince1970)
{
    return MomentOfTimeT(static_cast<time_t>(secondsSince1970), 0);
}

void SetClockForTests(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard<std::mutex> guard(TestClockLock());
    TestClock() = std::move(clock);
}

std::string CompactDate(const LocalMoment& m)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", m.year, m.month, m.day);
    return text;
}

std::string DottedDateTime(const LocalMoment& m)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", m.year, m.month, m.day, m.hour, m.minute,
                  m.second);
    return text;
}
