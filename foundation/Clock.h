// The local wall clock, read once per use. Tests replace it to fix "now".
#pragma once

#include <chrono>
#include <functional>

struct LocalMoment {
    int year = 0, month = 0, day = 0;     // month 1..12
    int hour = 0, minute = 0, second = 0; // 24-hour clock
    int millisecond = 0;
    int weekday = 0; // 0 Monday .. 6 Sunday
};

// The current local time, from one reading of the clock.
LocalMoment LocalNow();
// The local calendar moment of seconds since 1970 (UTC).
LocalMoment LocalMomentOf(long long secondsSince1970);

#include <string>

// "yyyymmdd" of the moment's date (folder and file names).
std::string CompactDate(const LocalMoment& m);
// "YYYY.mm.dd HH:nn:ss" (start and end texts of a run).
std::string DottedDateTime(const LocalMoment& m);

// Test hook: LocalNow reads this clock instead of the system's; an empty function restores it.
void SetClockForTests(std::function<std::chrono::system_clock::time_point()> clock);
