#include "C_reg.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "Debugsave.h"
#include "Paths.h"
#include "Registry.h"
#include "SystemInfo.h"

TQReg* QReg = nullptr;

namespace {

constexpr uint32_t kValueBuffer = 1024; // a value of kValueBuffer bytes or more gives the default

// Closes the key on every way out.
struct KeyHandle {
    plat::HKEY key = nullptr;
    KeyHandle() = default;
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle()
    {
        if (key != nullptr)
            plat::RegCloseKey(key);
    }
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number at the start of a text as atoi reads it (blanks, a sign, digits up to the first
// other character, none gives 0), held at the limits of int instead of overflowing.
int ParseInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit)
            value = limit;
    }
    return static_cast<int>(negative ? -value : value);
}

// Reads the values of one open key; with no key every value takes its default.
class ValueReader {
public:
    explicit ValueReader(plat::HKEY key) : key_(key) {}

    std::string Text(const char* name, const std::string& def) const
    {
        std::string text;
        return Query(name, text) ? text : def;
    }
    int Int(const char* name, int def) const
    {
        std::string text;
        return Query(name, text) ? ParseInt(text) : def;
    }
    bool Bool(const char* name, bool def) const
    {
        std::string text;
        return Query(name, text) ? ParseInt(text) != 0 : def;
    }

private:
    // The text is the bytes up to the first zero, never past the size the query returned.
    bool Query(const char* name, std::string& text) const
    {
        if (key_ == nullptr)
            return false;
        char buf[kValueBuffer];
        uint32_t size = kValueBuffer;
        if (plat::RegQueryValue(key_, name, buf, &size) != plat::ERROR_SUCCESS)
            return false;
        text.assign(buf, strnlen(buf, std::min(size, kValueBuffer)));
        return true;
    }

    plat::HKEY key_;
};

// Writes the values of one open key, whose path is keyPath.
class ValueWriter {
public:
    ValueWriter(plat::HKEY key, const std::string& keyPath) : key_(key), keyPath_(keyPath) {}

    // A value whose name a sub-key holds (a folder in the store) cannot be written while that is
    // there: it is passed over with an 'E' line, so that such a name stops neither the start of
    // the program nor every later save. Any other failure throws ERegistryException.
    void Text(const char* name, const std::string& text) const
    {
        if (plat::RegSetTextValue(key_, name, text) == plat::ERROR_SUCCESS)
            return;
        plat::HKEY sub = nullptr;
        if (plat::RegOpenKey(keyPath_ + name, &sub) != plat::ERROR_SUCCESS)
            throw ERegistryException(std::string("Failed to set data for '") + name + "'");
        plat::RegCloseKey(sub);
        DebugSave('E', "Значение реестра [%s] не записано: под этим именем раздел", name);
    }
    void Bool(const char* name, bool value) const { Text(name, value ? "1" : "0"); }
    void Int(const char* name, int value) const { Text(name, std::to_string(value)); }

private:
    plat::HKEY key_;
    std::string keyPath_;
};

// The folder of the running program file, without a trailing separator.
std::string ProgramFolder()
{
    std::string folder = plat::ProgramFolder();
    if (folder.size() > 1 && folder.back() == plat::PathDelim)
        folder.pop_back();
    return folder;
}

// The user's home folder stands for the root of the system drive.
std::string DefaultArchPath()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return plat::PathDelimStr;
    return plat::WithTrailingDelim(plat::FromSystemName(home));
}

// ---- the schedule ------------------------------------------------------------------------

struct CivilDay {
    int year, month, day; // month 1..12
};

struct Schedule {
    int period, week, day, month;
};

long long MomentValue(const CivilDay& d, int hour, int minute, int second)
{
    return ((static_cast<long long>(d.year) * 100 + d.month) * 100 + d.day) * 1000000LL + hour * 10000LL +
           minute * 100LL + second;
}

CivilDay AddDays(const CivilDay& d, int days)
{
    using namespace std::chrono;
    const sys_days from{year{d.year} / month{static_cast<unsigned>(d.month)} / day{static_cast<unsigned>(d.day)}};
    const year_month_day to{from + std::chrono::days{days}};
    return {static_cast<int>(to.year()), static_cast<int>(static_cast<unsigned>(to.month())),
            static_cast<int>(static_cast<unsigned>(to.day()))};
}

// Day AutoArchDay + 1 of the month, or the month's last day when the month is shorter.
int RunDayOfMonth(int year, int month, int autoArchDay)
{
    int day = autoArchDay >= 31 ? 31 : autoArchDay + 1;
    while (day > 1 && !TQReg::ValidateDay(year, month, day))
        --day;
    return day;
}

CivilDay MonthlyRunDay(int year, int month, const Schedule& s)
{
    return {year, month, RunDayOfMonth(year, month, s.day)};
}

CivilDay NextMonthRunDay(const CivilDay& d, const Schedule& s)
{
    return d.month == 12 ? MonthlyRunDay(d.year + 1, 1, s) : MonthlyRunDay(d.year, d.month + 1, s);
}

// The first run day on or after today.
CivilDay FirstRunDay(const CivilDay& today, int weekday, const Schedule& s)
{
    switch (s.period) {
    case 1:
        return AddDays(today, (s.week - weekday + 7) % 7);
    case 2: {
        const CivilDay run = MonthlyRunDay(today.year, today.month, s);
        return today.day <= run.day ? run : NextMonthRunDay(today, s);
    }
    case 3: {
        const CivilDay run = MonthlyRunDay(today.year, s.month + 1, s);
        const bool onOrBefore = today.month < run.month || (today.month == run.month && today.day <= run.day);
        return onOrBefore ? run : MonthlyRunDay(today.year + 1, s.month + 1, s);
    }
    default:
        return today;
    }
}

// The run day after a run day whose moment has passed.
CivilDay FollowingRunDay(const CivilDay& run, const Schedule& s)
{
    switch (s.period) {
    case 1:
        return AddDays(run, 7);
    case 2:
        return NextMonthRunDay(run, s);
    case 3:
        return MonthlyRunDay(run.year + 1, run.month, s);
    default:
        return AddDays(run, 1);
    }
}

// A schedule whose weekday, month or day cannot name a run day has none.
bool HasRunDays(const Schedule& s)
{
    switch (s.period) {
    case 1:
        return s.week >= 0 && s.week <= 6;
    case 2:
        return s.day >= 0;
    case 3:
        return s.day >= 0 && s.month >= 0 && s.month <= 11;
    default:
        return true;
    }
}

// Hour, minute and second from characters 1-2, 4-5 and 7-8 of the time; each must be two digits.
bool ParseRunTime(const std::string& time, int* hour, int* minute, int* second)
{
    int* parts[] = {hour, minute, second};
    for (size_t i = 0; i < 3; ++i) {
        const size_t pos = i * 3;
        if (pos + 2 > time.size() || !IsDigit(time[pos]) || !IsDigit(time[pos + 1]))
            return false;
        *parts[i] = (time[pos] - '0') * 10 + (time[pos + 1] - '0');
    }
    return true;
}

} // namespace

TQReg::TQReg(void* /*owner*/)
    : RegSubKey("Software\\Quillmark\\Quor\\5.0\\"), RegKeyPath("\\Software\\Quillmark\\Quor\\5.0\\")
{
    LocalPath = ProgramFolder();
    LoadFromRegistry();
    SaveToRegistry();
}

TQReg::~TQReg()
{
    try {
        SaveToRegistry();
    } catch (const std::exception& e) {
        DebugSave('E', "ERROR TQReg save on destruction: %s", e.what());
    } catch (...) {
        DebugSave('E', "ERROR TQReg save on destruction");
    }
}

void TQReg::LoadFromRegistry()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    KeyHandle key;
    long rc = plat::RegOpenKey(RegSubKey, &key.key);
    if (rc == plat::ERROR_FILE_NOT_FOUND)
        rc = plat::RegCreateKey(RegSubKey, &key.key);
    if (rc != plat::ERROR_SUCCESS && key.key != nullptr) {
        plat::RegCloseKey(key.key);
        key.key = nullptr;
    }

    const ValueReader values(key.key);
    LSPath = values.Text("LSPath", "");
    AutoArch = values.Bool("AutoArch", false);
    ArchErr = values.Bool("ArchErr", false);
    ArchUnread = values.Bool("ArchUnread", false);
    Sync = values.Bool("Sync", false);
    Status = values.Bool("Status", false);
    AutoArchPeriod = values.Int("AutoArchPeriod", 2);
    AutoArchMonth = values.Int("AutoArchMonth", 11);
    AutoArchDay = values.Int("AutoArchDay", 4);
    AutoArchWeek = values.Int("AutoArchWeek", 4);
    AutoArchTime = values.Text("AutoArchTime", "18:00:00");
    AutoArchNextTime = values.Text("AutoArchNextTime", "0");
    AutoArchDelta = values.Text("AutoArchDelta", "20000000000");
    AutoArchPath = values.Text("AutoArchPath", DefaultArchPath());
    ArchIsRunning = values.Int("ArchIsRunning", 0);
    SynchIsRunning = values.Int("SynchIsRunning", 0);

    CalcNextArchTime();
}

void TQReg::SaveToRegistry()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    KeyHandle key;
    if (plat::RegCreateKey(RegKeyPath, &key.key) != plat::ERROR_SUCCESS)
        throw ERegistryException("Failed to create key " + RegKeyPath);

    const ValueWriter write(key.key, RegKeyPath);
    write.Text("LocalPath", LocalPath);
    write.Bool("AutoArch", AutoArch);
    write.Bool("ArchErr", ArchErr);
    write.Bool("ArchUnread", ArchUnread);
    write.Bool("Sync", Sync);
    write.Bool("Status", Status);
    // The value exists only while a run is under way; the client reads it.
    if (ArchIsRunning != 0)
        write.Int("ArchIsRunning", ArchIsRunning);
    else
        plat::RegDeleteValue(key.key, "ArchIsRunning");
    write.Int("AutoArchPeriod", AutoArchPeriod);
    write.Int("AutoArchMonth", AutoArchMonth);
    write.Int("AutoArchDay", AutoArchDay);
    write.Int("AutoArchWeek", AutoArchWeek);
    write.Text("AutoArchTime", AutoArchTime);
    write.Text("AutoArchNextTime", AutoArchNextTime);
    write.Text("AutoArchDelta", AutoArchDelta);
    write.Text("AutoArchPath", AutoArchPath);
    write.Text("LSPath", LSPath);
    // SynchIsRunning belongs to the client and is never written.
}

void TQReg::CalcNextArchTime()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!AutoArch || AutoArchPeriod < 0 || AutoArchPeriod > 3)
        return;
    const Schedule schedule{AutoArchPeriod, AutoArchWeek, AutoArchDay, AutoArchMonth};
    if (!HasRunDays(schedule))
        return;
    int hour = 0, minute = 0, second = 0;
    if (!ParseRunTime(AutoArchTime, &hour, &minute, &second)) {
        DebugSave('E', "ERROR CalcNextArchTime: AutoArchTime '%s' is not a time of day", AutoArchTime.c_str());
        return;
    }

    const LocalMoment now = LocalNow();
    const long long nowValue = MomentValue({now.year, now.month, now.day}, now.hour, now.minute, now.second);
    CivilDay run = FirstRunDay({now.year, now.month, now.day}, now.weekday, schedule);
    // A run moment equal to the current second has passed.
    if (MomentValue(run, hour, minute, second) <= nowValue)
        run = FollowingRunDay(run, schedule);

    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", run.year, run.month, run.day, hour, minute, second);
    AutoArchNextTime = text;
}

bool TQReg::ValidateDay(int year, int month, int day)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

ScheduleSnapshot TQReg::Snapshot()
{
    std::lock_guard<std::recursive_mutex> guard(lock_);
    ScheduleSnapshot s;
    s.AutoArch = AutoArch;
    s.AutoArchPeriod = AutoArchPeriod;
    s.AutoArchMonth = AutoArchMonth;
    s.AutoArchDay = AutoArchDay;
    s.AutoArchWeek = AutoArchWeek;
    s.AutoArchTime = AutoArchTime;
    s.ArchErr = ArchErr;
    s.ArchUnread = ArchUnread;
    s.Sync = Sync;
    return s;
}
