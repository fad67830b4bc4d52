/*
 * Builds local-time moments and formats them, both for checks inside the test process and for the
 * environment entry that fixes a started program's clock. DailyRunDueAtStart writes the shared
 * client settings for a noon daily run and pairs them with a clock fixed at today's noon.
 */
#include "TestClock.h"

#include <ctime>

#include "ClientSettings.h"

namespace testutil {

namespace {

std::string Format(TimePoint t, const char* format)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[32];
    // 32 bytes fits the longest format used here, "YYYY-MM-DD HH:MM:SS", which is 19 characters
    // plus the terminator.
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

} // namespace

TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime decide whether daylight saving applies on that date, so the
    // wall-clock time maps to the moment it names.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millisecond);
}

TimePoint TodayAt(int hour, int minute, int second)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return LocalTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour, minute, second);
}

std::string CompactLocalDate(TimePoint t)
{
    return Format(t, "%Y%m%d");
}

std::string FixedClockEnv(TimePoint t)
{
    return "QUOR_TEST_FIXED_CLOCK=" + Format(t, "%Y-%m-%d %H:%M:%S");
}

std::vector<std::string> DailyRunDueAtStart()
{
    SetClientSetting("AutoArch", "1");
    SetClientSetting("AutoArchPeriod", "0");
    SetClientSetting("AutoArchTime", "12:00:00");
    return {FixedClockEnv(TodayAt(12, 0, 0))};
}

} // namespace testutil
