// The schedule: mainThread supervises, paramThread counts down to the next run and ends when it is
// due (or when a manual archive asks it to), archThread performs the run.
#pragma once

#include <cstdint>
#include <string>

#include "C_reg.h"
#include "Clock.h"

// Starts mainThread once (the window's create event).
void StartMainThread();
// At program end: asks every scheduler thread to end, waits for them while the window still takes
// their texts, and forgets them.
void StopSchedulerThreads();
// True once StopSchedulerThreads has begun: waits end early.
bool SchedulerStopping();
// Sleeps ms milliseconds; false when the program ends meanwhile.
bool SleepUnlessStopping(int ms);

int mainThread(void* arg);
int paramThread(void* arg);

// paramThread's copies of the settings, with the values they start with.
struct TParamCopies {
    bool AutoArch = false, ArchErr = false, ArchUnread = false, Sync = false;
    int AutoArchPeriod = 0;
    std::string AutoArchTime;
    int Month = 0;     // AutoArchMonth + 1
    int DayOfWeek = 0; // AutoArchWeek
    int DayOfMonth = 0; // AutoArchDay + 1
    int H = 0, M = 0, S = 0;
};

// Whole days, hours, minutes and seconds between two moments, each truncated.
struct TTimeLeft {
    long long days = 0, hours = 0, minutes = 0, seconds = 0;
};

struct TNextRun {
    bool valid = false;     // false: the schedule names no run moment
    long long nextMs = 0;   // the next run, local calendar milliseconds
    TTimeLeft left;
};

// Reads H, M, S from the copy's time as "%2d:%2d:%2d"; a part that cannot be read keeps its value.
// False when no part could be read or a part lies outside the day.
bool ReadRunTime(TParamCopies& copies);
// The next run after now for the copies (their time already read).
TNextRun ComputeNextRun(const TParamCopies& copies, const LocalMoment& now);
// Local calendar milliseconds of a moment (days since 1970 on the local calendar).
long long CalendarMs(const LocalMoment& m);
// "До следующей архивации осталось :" with the non-zero parts and their word forms.
std::string CountdownText(const TTimeLeft& left);
