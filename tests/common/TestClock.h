// Local moments for the tests: for the clock a test fixes inside its own process, and for the
// program's test-only clock (QUOR_TEST_FIXED_CLOCK) when the test starts the program.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testutil {

using TimePoint = std::chrono::system_clock::time_point;

// The moment of a local date and time of day.
TimePoint LocalTime(int year, int month, int day, int hour, int minute, int second, int millisecond = 0);
// Today's local date at a time of day.
TimePoint TodayAt(int hour, int minute, int second);
// "yyyymmdd" of the local date of a moment.
std::string CompactLocalDate(TimePoint t);

// The environment entry that makes a started program's clock stand at t:
// "QUOR_TEST_FIXED_CLOCK=YYYY-MM-DD HH:MM:SS".
std::string FixedClockEnv(TimePoint t);

// A daily run at noon in the shared settings, and the environment of a program whose clock stands
// at noon today: the run is due as soon as the program's scheduler looks, however long its start
// takes.
std::vector<std::string> DailyRunDueAtStart();

} // namespace testutil
