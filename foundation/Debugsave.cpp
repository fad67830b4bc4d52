#include "Debugsave.h"

#include <cerrno>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Clock.h"
#include "Files.h"
#include "Paths.h"
#include "SystemInfo.h"

std::mutex LogLock;

std::atomic<uint8_t> ArchNowFlag{0};
std::string PendingArchName;
char ClientDir[256] = {};
ThreadHandle MainThreadHandle = nullptr;
std::atomic<ThreadHandle> ParamThreadHandle{nullptr};
std::atomic<ThreadHandle> ArchThreadHandle{nullptr};
std::atomic<uint8_t> ParamStopFlag{0};

namespace {

// A formatted text of this many bytes or fewer needs no buffer of its own.
constexpr size_t kTextOnStack = 1024;

// The folder of the running program followed by "logs/"; asked for anew on every line, so a
// test that points the program path elsewhere logs beside that path.
std::string LogFolder()
{
    return plat::FolderOf(plat::GetModuleFileName(plat::ThisModule())) + "logs" + plat::PathDelim;
}

std::string DateText(const LocalMoment& m)
{
    char buf[128];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d", m.year, m.month, m.day);
    return buf;
}

std::string LogFilePath(const std::string& folder, const LocalMoment& m)
{
    return folder + DateText(m) + ".log";
}

double KiloBytes(uint64_t bytes)
{
    return static_cast<double>(bytes) * (1.0 / 1024);
}

} // namespace

void DebugSave(char kind, const char* format, ...)
{
    (void)kind; // the file does not tell information from errors
    // A caller may log a failure and then report its system error: the log keeps errno.
    const int savedErrno = errno;
    struct RestoreErrno {
        int value;
        ~RestoreErrno() { errno = value; }
    } restore{savedErrno};
    std::lock_guard<std::mutex> guard(LogLock);
    try {
        va_list args;
        va_start(args, format);
        va_list again;
        va_copy(again, args);
        char text[kTextOnStack];
        const int length = vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
            DebugSaveLine(text);
        } else if (length >= 0) {
            // A line has no length limit: a longer one is formatted again into a buffer of its size.
            std::vector<char> longText(static_cast<size_t>(length) + 1, '\0');
            vsnprintf(longText.data(), longText.size(), format, again);
            DebugSaveLine(longText.data());
        }
        va_end(again);
    } catch (...) {
        // A lost line must never disturb the caller.
    }
}

void DebugSaveLine(const char* text)
{
    try {
        // One reading of the clock gives the file, the date and the time, so a line written
        // at midnight never carries one day's date with the next day's time.
        const LocalMoment now = LocalNow();
        char stamp[96];
        const int stampLength = snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%03d ", now.year,
                                         now.month, now.day, now.hour, now.minute, now.second, now.millisecond);
        if (stampLength <= 0 || static_cast<size_t>(stampLength) >= sizeof stamp)
            return;
        const size_t dateLength = static_cast<size_t>(std::strchr(stamp, ' ') - stamp);
        const size_t textLength = std::strlen(text);

        std::string line;
        line.reserve(static_cast<size_t>(stampLength) + textLength + 1);
        line.append(stamp, static_cast<size_t>(stampLength)).append(text, textLength).push_back('\n');

        // One open-append-close per line: between two lines the file is closed. Only when the
        // folder is missing (the first line of a new program folder) is it made, one level.
        const std::string folder = LogFolder();
        std::string path = folder;
        path.append(stamp, dateLength).append(".log");
        int err = 0;
        if (!plat::AppendToFile(path, line.data(), line.size(), &err) && err == ENOENT) {
            plat::CreateDir(folder);
            plat::AppendToFile(path, line.data(), line.size());
        }
    } catch (...) {
        // The line is lost.
    }
}

std::string CurrentLogFilePath()
{
    return LogFilePath(LogFolder(), LocalNow());
}

void LogMemoryStatus(const char* path)
{
    uint64_t freeToCaller = 0, total = 0, totalFree = 0;
    if (!plat::GetDiskFreeSpace(path ? path : "", &freeToCaller, &total, &totalFree)) {
        total = 0;
        totalFree = 0;
    }

    plat::MemoryStatus memory;
    plat::GetMemoryStatus(&memory);

    uint64_t workingSet = 0;
    if (plat::GetProcessWorkingSet(&workingSet))
        DebugSave('I', ">>>>>     Память занимаемая процессом %f кБ", KiloBytes(workingSet));
    else
        DebugSave('I', ">>>>>     ERROR GetProcessMemoryInfo %i", plat::LastError());

    DebugSave('I', ">>>>>     Доступно %f кБ из %f кБ", KiloBytes(totalFree), KiloBytes(total));
    DebugSave('I', ">>>>>     Всего физ. ОП %f кБ", KiloBytes(memory.totalPhys));
    DebugSave('I', ">>>>>     Доступно физ. ОП %f кБ", KiloBytes(memory.availPhys));
    DebugSave('I', ">>>>>     Всего виртуальная %f кБ", KiloBytes(memory.totalVirtual));
    DebugSave('I', ">>>>>     Доступно виртуальная %f кБ", KiloBytes(memory.availVirtual));
}
