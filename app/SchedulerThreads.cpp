#include "SchedulerThreads.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <optional>
#include <thread>

#include "ArchThread.h"
#include "Debugsave.h"
#include "MainThread.h"
#include "SettingsSummary.h"
#include "StopEvent.h"
#include "Unit_main.h"

namespace {

constexpr int kCycleMs = 500;
constexpr int kRetryMs = 5000; // pause before a failed step of mainThread is tried again

// Set at the program's end (the window goes); the process's own stop (a signal) ends the
// scheduler's waits as well.
plat::StopEvent gSchedulerStop;
std::atomic<bool> gMainThreadDone{false};
// The run moment the schedule started last, so one due moment never starts two runs.
std::atomic<long long> gLastDueMs{LLONG_MIN};

int DaysInMonth(int year, int month)
{
    for (int day = 31; day > 28; --day)
        if (TQReg::ValidateDay(year, month, day))
            return day;
    return 28;
}

long long DaysFromCivil(int year, int month, int day)
{
    using namespace std::chrono;
    const sys_days d{std::chrono::year{year} / std::chrono::month{unsigned(month)} / std::chrono::day{unsigned(day)}};
    return d.time_since_epoch().count();
}

struct Day {
    int year, month, day;
};

Day AddDays(const Day& d, int days)
{
    using namespace std::chrono;
    const sys_days from{std::chrono::year{d.year} / std::chrono::month{unsigned(d.month)} / std::chrono::day{unsigned(d.day)}};
    const year_month_day to{from + std::chrono::days{days}};
    return {int(to.year()), int(unsigned(to.month())), int(unsigned(to.day()))};
}

// The run day of a month: the set day, or the month's last day when the month is shorter.
Day RunDay(int year, int month, int dayNumber)
{
    return {year, month, std::min(dayNumber, DaysInMonth(year, month))};
}

std::optional<Day> RunDayOf(const TParamCopies& c, const LocalMoment& now, bool pending)
{
    const Day today{now.year, now.month, now.day};
    switch (c.AutoArchPeriod) {
    case 0:
        return pending ? today : AddDays(today, 1);
    case 1: {
        if (c.DayOfWeek < 0 || c.DayOfWeek > 6)
            return std::nullopt;
        const int w = now.weekday + 1, t = c.DayOfWeek + 1;
        const int k = w < t ? t - w : w > t ? 7 - (w - t) : (pending ? 0 : 7);
        return AddDays(today, k);
    }
    case 2: {
        if (c.DayOfMonth < 1)
            return std::nullopt;
        const Day run = RunDay(now.year, now.month, c.DayOfMonth);
        if (now.day < run.day || (now.day == run.day && pending))
            return run;
        return now.month == 12 ? RunDay(now.year + 1, 1, c.DayOfMonth) : RunDay(now.year, now.month + 1, c.DayOfMonth);
    }
    case 3: {
        if (c.DayOfMonth < 1 || c.Month < 1 || c.Month > 12)
            return std::nullopt;
        const Day run = RunDay(now.year, c.Month, c.DayOfMonth);
        if (c.Month > now.month ||
            (c.Month == now.month && (now.day < run.day || (now.day == run.day && pending))))
            return run;
        return RunDay(now.year + 1, c.Month, c.DayOfMonth);
    }
    default:
        return std::nullopt;
    }
}

const char* WordForm(long long n, const char* one, const char* few, const char* many)
{
    const long long r = n % 100;
    if (r >= 11 && r <= 19)
        return many;
    if (r % 10 == 1)
        return one;
    if (r % 10 >= 2 && r % 10 <= 4)
        return few;
    return many;
}

void AppendPart(std::string& text, long long n, const char* one, const char* few, const char* many)
{
    // Appended piece by piece: at -O3 GCC 12 sees a false overlap in "literal" + std::string.
    if (n > 0) {
        text += ' ';
        text += std::to_string(n);
        text += ' ';
        text += WordForm(n, one, few, many);
    }
}

// Runs fn on the main thread, where the window's controls live.
template <typename Fn> void OnWindow(Fn fn)
{
    plat::InvokeOnMainThread([&fn] {
        if (Form1 != nullptr)
            fn(*Form1);
    });
}

// One paramThread: its copies of the settings and what it remembers between cycles.
class TParamCycle {
public:
    // One cycle; true when the run is due and the thread ends.
    bool Step();

private:
    bool WatchSettings();
    void ShowCountdown(const std::string& text);

    TParamCopies copies_;
    std::optional<long long> pendingNextMs_; // the run moment the previous cycle counted down to
    bool invalidLogged_ = false;
    std::optional<std::string> shownText_;
};

template <typename T> bool Take(T& copy, const T& value, const char* line)
{
    if (copy == value)
        return false;
    DebugSave('I', "%s", line);
    copy = value;
    return true;
}

bool TParamCycle::WatchSettings()
{
    const ScheduleSnapshot s = QReg->Snapshot();
    bool changed = false;
    changed |= Take(copies_.AutoArch, s.AutoArch, "paramThread RefreshSettings(Auto arch)");
    changed |= Take(copies_.ArchErr, s.ArchErr, "paramThread RefreshSettings(Error messages)");
    changed |= Take(copies_.ArchUnread, s.ArchUnread, "paramThread RefreshSettings(Unread messages)");
    changed |= Take(copies_.Sync, s.Sync, "paramThread RefreshSettings(Syncronize)");
    changed |= Take(copies_.AutoArchPeriod, s.AutoArchPeriod, "paramThread RefreshSettings(Period)");
    changed |= Take(copies_.AutoArchTime, s.AutoArchTime, "paramThread RefreshSettings(Time)");
    changed |= Take(copies_.Month, s.AutoArchMonth + 1, "paramThread RefreshSettings(iMonth)");
    changed |= Take(copies_.DayOfWeek, s.AutoArchWeek, "paramThread RefreshSettings(iDayOfWeek)");
    changed |= Take(copies_.DayOfMonth, s.AutoArchDay + 1, "paramThread RefreshSettings(iDayOfMonth)");
    return changed;
}

void TParamCycle::ShowCountdown(const std::string& text)
{
    if (shownText_ && *shownText_ == text)
        return;
    shownText_ = text;
    OnWindow([&text](TForm1& form) { form.SetCountdownText(text); });
}

bool TParamCycle::Step()
{
    if (WatchSettings()) {
        DebugSave('I', "paramThread RefreshSettings()");
        OnWindow([](TForm1& form) { RefreshSettings(&form); });
        pendingNextMs_.reset();
        invalidLogged_ = false;
    }
    if (!copies_.AutoArch) {
        ShowCountdown("");
        return false;
    }
    const LocalMoment now = LocalNow();
    const bool timeRead = ReadRunTime(copies_);
    const TNextRun next = timeRead ? ComputeNextRun(copies_, now) : TNextRun{};
    if (!next.valid) {
        // Any period outside the four has no run day and counts one second for ever.
        TTimeLeft left;
        const bool knownPeriod = copies_.AutoArchPeriod >= 0 && copies_.AutoArchPeriod <= 3;
        if (!knownPeriod)
            left.seconds = 1;
        if (knownPeriod && !invalidLogged_) {
            DebugSave('E', "ERROR paramThread: расписание недопустимо (время [%s], день недели %d, число %d, месяц %d), "
                           "автоматическая архивация не выполняется",
                      copies_.AutoArchTime.c_str(), copies_.DayOfWeek, copies_.DayOfMonth, copies_.Month);
            invalidLogged_ = true;
        }
        ShowCountdown(CountdownText(left));
        pendingNextMs_.reset();
        return false;
    }
    ShowCountdown(CountdownText(next.left));
    const long long nowMs = CalendarMs(now);
    const bool due = next.left.seconds == 0 && next.nextMs != gLastDueMs;
    // A cycle that came late (a suspended or very busy machine) still starts the run that fell
    // due since the previous cycle, once.
    const bool missed = pendingNextMs_ && *pendingNextMs_ < next.nextMs && nowMs >= *pendingNextMs_ &&
                        *pendingNextMs_ != gLastDueMs;
    if (due || missed) {
        gLastDueMs = due ? next.nextMs : *pendingNextMs_;
        DebugSave('I', "paramThread - TIME TO ARCH > exit thread");
        RequestScheduledRun();
        return true;
    }
    pendingNextMs_ = next.nextMs;
    return false;
}

// Starts fn on a new thread into handle, logs, waits for it and forgets it.
void RunAndWait(std::atomic<ThreadHandle>& handle, int (*fn)(void*), const char* waitLine, const char* endLine)
{
    handle = new std::thread(fn, nullptr);
    DebugSave('I', "%s", waitLine);
    std::thread* t = handle.load();
    t->join();
    handle = nullptr;
    delete t;
    DebugSave('I', "%s", endLine);
}

void MainLoopStep()
{
    DebugSave('I', "mainThread - Start");
    DebugSave('I', "mainThread - create paramThread");
    RunAndWait(ParamThreadHandle, paramThread, "mainThread - wait for paramThread ended",
               "mainThread - paraThread has ended");
    if (SchedulerStopping() || !TakeRunRequest())
        return;
    DebugSave('I', "mainThread - wait for archThread ended");
    std::thread* t = ArchThreadHandle.load();
    t->join();
    ArchThreadHandle = nullptr;
    delete t;
    DebugSave('I', "mainThread - archThread has ended");
}

} // namespace

bool SchedulerStopping()
{
    return gSchedulerStop.IsSet() || plat::ProcessStop().IsSet();
}

bool SleepUnlessStopping(int ms)
{
    return plat::SleepUnlessSet(ms, {&gSchedulerStop, &plat::ProcessStop()});
}

int mainThread(void* /*arg*/)
{
    while (!SchedulerStopping()) {
        try {
            MainLoopStep();
        } catch (...) {
            // Never ends while the program runs: a thread that could not be started is tried
            // again after a pause.
            DebugSave('E', "ERROR : mainThread - exception");
            SleepUnlessStopping(kRetryMs);
        }
    }
    gMainThreadDone = true;
    return 1;
}

int paramThread(void* /*arg*/)
{
    DebugSave('I', "paramThread - started");
    try {
        TParamCycle cycle;
        for (;;) {
            if (SchedulerStopping())
                return 1;
            if (ParamStopFlag.exchange(0) != 0)
                return 1;
            if (ArchNowFlag != 0) // a run was asked for while no paramThread could be told
                return 1;
            if (cycle.Step())
                return 1;
            if (!SleepUnlessStopping(kCycleMs))
                return 1;
        }
    } catch (...) {
        DebugSave('E', "ERROR : paramThread - exception");
    }
    return 1;
}

void StartMainThread()
{
    gSchedulerStop.Reset();
    gMainThreadDone = false;
    gLastDueMs = LLONG_MIN;
    MainThreadHandle = new std::thread(mainThread, nullptr);
}

void StopSchedulerThreads()
{
    std::thread* t = MainThreadHandle;
    if (t == nullptr)
        return;
    gSchedulerStop.Set();
    // The threads may be waiting for this thread to apply a text: keep applying until they end.
    while (!gMainThreadDone) {
        plat::ServeMainThreadQueue();
        plat::WaitMainThreadQueue(20);
    }
    t->join();
    delete t;
    MainThreadHandle = nullptr;
}

bool ReadRunTime(TParamCopies& c)
{
    int parts[3] = {c.H, c.M, c.S};
    const int n = std::sscanf(c.AutoArchTime.c_str(), "%2d:%2d:%2d", &parts[0], &parts[1], &parts[2]);
    if (n < 1)
        return false;
    c.H = parts[0];
    c.M = parts[1];
    c.S = parts[2];
    return c.H >= 0 && c.H <= 23 && c.M >= 0 && c.M <= 59 && c.S >= 0 && c.S <= 59;
}

long long CalendarMs(const LocalMoment& m)
{
    return DaysFromCivil(m.year, m.month, m.day) * 86400000LL + m.hour * 3600000LL + m.minute * 60000LL +
           m.second * 1000LL + m.millisecond;
}

TNextRun ComputeNextRun(const TParamCopies& c, const LocalMoment& now)
{
    const int cur = now.hour * 3600 + now.minute * 60 + now.second;
    const int run = c.H * 3600 + c.M * 60 + c.S;
    const std::optional<Day> day = RunDayOf(c, now, cur <= run);
    TNextRun next;
    if (!day)
        return next;
    LocalMoment at;
    at.year = day->year;
    at.month = day->month;
    at.day = day->day;
    at.hour = c.H;
    at.minute = c.M;
    at.second = c.S;
    next.valid = true;
    next.nextMs = CalendarMs(at);
    const long long span = std::llabs(next.nextMs - CalendarMs(now));
    next.left.days = span / 86400000LL;
    next.left.hours = span / 3600000LL;
    next.left.minutes = span / 60000LL;
    next.left.seconds = span / 1000LL;
    return next;
}

std::string CountdownText(const TTimeLeft& left)
{
    std::string text = "До следующей архивации осталось :";
    AppendPart(text, left.days, "день", "дня", "дней");
    AppendPart(text, left.hours - 24 * left.days, "час", "часа", "часов");
    AppendPart(text, left.minutes - 60 * left.hours, "минута", "минуты", "минут");
    AppendPart(text, left.seconds - 60 * left.minutes, "секунда", "секунды", "секунд");
    return text;
}
