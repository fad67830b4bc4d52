// The program's test-only fixed clock: a text is taken only when it names one local moment.
#include <gtest/gtest.h>

#include <ctime>

#include "TestEnvironment.h"

namespace {

// Only the exact form "YYYY-MM-DD HH:MM:SS" of a real date and time is taken. A missing seconds
// part, a trailing space, a 'T', 29 February of 2025, hour 24 or month 13 is refused.
TEST(TestEnvironmentTest, AFixedClockIsTakenOnlyAsAWholeLocalMoment)
{
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"2025-06-01 12:00:00", true},  {"2024-02-29 23:59:59", true}, {"2025-06-01 12:00", false},
        {"2025-06-01 12:00:00 ", false}, {"2025-06-01T12:00:00", false}, {"2025-02-29 12:00:00", false},
        {"2025-06-01 24:00:00", false}, {"2025-13-01 12:00:00", false}, {"", false},
        {"soon", false},
    };
    for (const Case& c : cases) {
        std::time_t t = 0;
        EXPECT_EQ(ParseFixedClock(c.text, t), c.ok) << c.text;
        if (!c.ok)
            continue;
        std::tm tm{};
        // Formatting t back in local time must give the same text, which proves t is that local
        // moment and not merely some accepted value.
        localtime_r(&t, &tm);
        char back[32];
        std::strftime(back, sizeof back, "%Y-%m-%d %H:%M:%S", &tm);
        EXPECT_STREQ(back, c.text);
    }
}

} // namespace
