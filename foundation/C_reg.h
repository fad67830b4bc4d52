// The archiver's settings, kept in the registry key the messaging client shares with it.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>

// A registry write that failed while the settings were saved.
class ERegistryException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The schedule settings that paramThread watches, copied in one step.
struct ScheduleSnapshot {
    bool AutoArch = false;
    int AutoArchPeriod = 0;
    int AutoArchMonth = 0;
    int AutoArchDay = 0;
    int AutoArchWeek = 0;
    std::string AutoArchTime;
    bool ArchErr = false;
    bool ArchUnread = false;
    bool Sync = false;
};

class TQReg {
public:
    // Reads the settings and writes them back at once, so the key holds every value after a
    // first start. The owner is the main window; the settings do not use it.
    explicit TQReg(void* owner = nullptr);
    // Saves the settings; a failure is logged, never thrown.
    ~TQReg();
    TQReg(const TQReg&) = delete;
    TQReg& operator=(const TQReg&) = delete;

    // Every setting but LocalPath and ArchWarning from the registry (defaults for missing or
    // over-long values), then CalcNextArchTime.
    void LoadFromRegistry();
    // Writes the settings; ERegistryException when the key cannot be made or a value written.
    void SaveToRegistry();
    // AutoArchNextTime := the first run moment after the current second ("yyyymmddhhnnss").
    void CalcNextArchTime();
    // True when the day exists in that month (1..12) of that year.
    static bool ValidateDay(int year, int month, int day);

    // Serialises loads, saves, the settings dialog's group of writes and readers on other
    // threads. Never hold it across a window-update send.
    std::recursive_mutex& Lock() { return lock_; }
    ScheduleSnapshot Snapshot();

    std::string LocalPath;
    bool AutoArch = false;
    bool ArchErr = false;
    bool ArchUnread = false;
    bool Sync = false;
    bool Status = false;
    int AutoArchPeriod = 0; // 0 daily, 1 weekly, 2 monthly, 3 yearly
    int AutoArchMonth = 0;  // 0 January .. 11 December
    int AutoArchDay = 0;    // day of month minus 1
    int AutoArchWeek = 0;   // 0 Monday .. 6 Sunday
    std::string AutoArchTime;     // "hh:nn:ss"
    std::string AutoArchNextTime; // "yyyymmddhhnnss", for the client
    std::string AutoArchDelta;
    std::string AutoArchPath; // folder of the archive data files, ending in the separator
    int ArchWarning = 0;
    int ArchIsRunning = 0;
    int SynchIsRunning = 0;
    std::string LSPath;

    std::string RegSubKey;  // the key the load opens
    std::string RegKeyPath; // the same key with a leading backslash, used by the save

private:
    std::recursive_mutex lock_;
};

// The one settings object, created by the main window (nullptr before).
extern TQReg* QReg;
