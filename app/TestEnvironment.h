// Test-only settings of the program, read once at start from the environment and inert when
// unset:
//   QUOR_TEST_FIXED_CLOCK="YYYY-MM-DD HH:MM:SS"  the program's clock stands at that local moment
//       (a scheduled run of that moment is due at once, however long the start takes);
//   QUOR_TEST_PAUSE_AT="new volume" | "data file" | "archs.ini"  a run pauses there until the test
//       releases the mutex it holds (see ArmTestPause).
#pragma once

#include <ctime>
#include <string>

// The local moment of a text "YYYY-MM-DD HH:MM:SS"; false when the text is no such moment.
bool ParseFixedClock(const std::string& text, std::time_t& out);

// Applies both variables; a clock that cannot be read is logged ('E') and not applied.
void ApplyTestEnvironment();
