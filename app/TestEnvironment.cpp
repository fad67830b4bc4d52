/*
 * Reads two test-only environment variables at start. A fixed local clock moment is parsed and
 * checked for exactness before it replaces the program's clock, and a pause point is handed on as
 * text.
 */
#include "TestEnvironment.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Clock.h"
#include "Debugsave.h"
#include "RunStop.h"

bool ParseFixedClock(const std::string& text, std::time_t& out)
{
    std::tm tm{};
    int consumed = 0;
    // %n records how many characters were read, so a parse that stops before the end of the text
    // fails, for example when any character follows the seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
        size_t(consumed) != text.size())
        return false;
    const std::tm asked = tm;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime decide whether daylight saving applies to that local moment.
    tm.tm_isdst = -1;
    out = std::mktime(&tm);
    // mktime moves a day or time that does not exist to one that does: such a text is refused.
    return out != std::time_t(-1) && tm.tm_year + 1900 == asked.tm_year && tm.tm_mon + 1 == asked.tm_mon &&
           tm.tm_mday == asked.tm_mday && tm.tm_hour == asked.tm_hour && tm.tm_min == asked.tm_min &&
           tm.tm_sec == asked.tm_sec;
}

void ApplyTestEnvironment()
{
    if (const char* clock = std::getenv("QUOR_TEST_FIXED_CLOCK"); clock != nullptr && *clock != '\0') {
        std::time_t at = 0;
        if (ParseFixedClock(clock, at)) {
            const auto moment = std::chrono::system_clock::from_time_t(at);
            // The lambda returns the same captured moment on every call, so the program's clock
            // stands still.
            SetClockForTests([moment] { return moment; });
        } else {
            DebugSave('E', "QUOR_TEST_FIXED_CLOCK [%s] is no moment YYYY-MM-DD HH:MM:SS; the system clock is used",
                      clock);
        }
    }
    if (const char* point = std::getenv("QUOR_TEST_PAUSE_AT"); point != nullptr && *point != '\0')
        ArmTestPause(point);
}
