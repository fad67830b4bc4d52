#include "Debugsave.h"

#include <cerrno>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>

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
    return plat::ProgramFolder() + "logs" + plat::PathDelim;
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

// A finished line, its day's file and the folder to make when the file cannot be opened for
// lack of it.
struct PendingLine {
    std::string folder, path, line;
};

// One open-append-close; only when the folder is missing (the first line of a new program
// folder) is it made, one level.
void WriteLine(const PendingLine& l)
{
    int err = 0;
    if (!plat::AppendToFile(l.path, l.line.data(), l.line.size(), &err) && err == ENOENT) {
        plat::CreateDir(l.folder);
        plat::AppendToFile(l.path, l.line.data(), l.line.size());
    }
}

// The lines waiting for the writer thread of the background writers. The thread is started with
// the first background writer and then waits, idle, for the next one: an unpack started again and
// again does not start a thread each time.
class LineQueue {
public:
    // Queues the line for the writer thread and returns true, or returns false when no
    // background writer lives (the caller writes the line itself). Waits while the queue is full.
    bool Push(PendingLine& line)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return !running_ || lines_.size() < kMaxQueued; });
        if (!running_)
            return false;
        lines_.push_back(std::move(line));
        // The writer thread is woken for a batch of lines, not for each (it also looks on its own).
        if (writerWaiting_ && lines_.size() == kWakeAt)
            wake_.notify_one();
        return true;
    }

    void AddUser()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (users_++ > 0)
            return;
        if (!writer_.joinable()) {
            try {
                writer_ = std::thread([this] { Run(); });
            } catch (...) {
                return; // no writer thread: lines are written by their callers
            }
        }
        running_ = true;
        wake_.notify_one();
    }

    // The last user waits until every line queued is written; later lines are written by their
    // callers again, after these.
    void RemoveUser()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--users_ > 0)
            return;
        draining_ = true;
        wake_.notify_one();
        room_.wait(lock, [this] { return lines_.empty() && !writing_; });
        draining_ = false;
        running_ = false;
        room_.notify_all();
    }

private:
    // A bound on the lines a killed process can lose and on the memory they take.
    static constexpr size_t kMaxQueued = 1024;
    // The writer thread is woken when this many lines wait, and otherwise looks for lines this
    // often, so a line waits at most about that long before it is written.
    static constexpr size_t kWakeAt = 64;
    static constexpr std::chrono::milliseconds kLookEvery{2};

    void Run()
    {
        std::deque<PendingLine> batch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            writerWaiting_ = true;
            if (running_)
                wake_.wait_for(lock, kLookEvery,
                               [this] { return lines_.size() >= kWakeAt || (draining_ && !lines_.empty()); });
            else
                wake_.wait(lock, [this] { return running_; }); // idle until the next background writer
            writerWaiting_ = false;
            if (lines_.empty())
                continue;
            batch.swap(lines_);
            writing_ = true;
            room_.notify_all();
            lock.unlock();
            for (const PendingLine& l : batch)
                WriteLine(l);
            batch.clear();
            lock.lock();
            writing_ = false;
            room_.notify_all();
        }
    }

    std::mutex mutex_; // everything below
    std::condition_variable wake_; // the writer thread: lines, a background writer, or its end
    std::condition_variable room_; // callers: room in the queue, or every line written
    std::deque<PendingLine> lines_;
    std::thread writer_; // never joined: the queue lives as long as the process
    int users_ = 0;
    bool running_ = false;  // background writers live and the writer thread runs
    bool draining_ = false; // the last background writer ends
    bool writing_ = false;  // the writer thread is writing lines taken from the queue
    bool writerWaiting_ = false;
};

// Made on first use and never destroyed, so its writer thread is never joined and a background
// writer still alive when the process ends is no fault.
LineQueue& Lines()
{
    static LineQueue* const lines = new LineQueue;
    return *lines;
}

} // namespace

std::string PrintableName(const std::string& text)
{
    std::string out = text;
    MakePrintable(out.data(), out.size(), false);
    return out;
}

void MakePrintable(char* text, size_t length, bool keepTabs)
{
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && !(keepTabs && c == '\t')) || c == 0x7F)
            text[i] = '?';
    }
}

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
        const std::string text = FormatLogText(format, args);
        va_end(args);
        DebugSaveLine(text.c_str());
    } catch (...) {
        // A lost line must never disturb the caller.
    }
}

std::string FormatLogText(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char text[kTextOnStack];
    const int length = vsnprintf(text, sizeof text, format, args);
    std::string result;
    if (length >= 0 && static_cast<size_t>(length) < sizeof text) {
        result.assign(text, static_cast<size_t>(length));
    } else if (length >= 0) {
        // A line has no length limit: a longer one is formatted again into a buffer of its size.
        result.assign(static_cast<size_t>(length) + 1, '\0');
        vsnprintf(result.data(), result.size(), format, again);
        result.pop_back();
    }
    va_end(again);
    return result;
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

        PendingLine l;
        l.line.reserve(static_cast<size_t>(stampLength) + textLength + 1);
        l.line.append(stamp, static_cast<size_t>(stampLength)).append(text, textLength);
        // One line stays one line, whatever the text holds.
        MakePrintable(l.line.data() + stampLength, textLength, true);
        l.line.push_back('\n');

        // One open-append-close per line: between two lines the file is closed.
        l.folder = LogFolder();
        l.path = l.folder;
        l.path.append(stamp, dateLength).append(".log");
        if (!Lines().Push(l))
            WriteLine(l);
    } catch (...) {
        // The line is lost.
    }
}

BackgroundLogWriter::BackgroundLogWriter()
{
    Lines().AddUser();
}

BackgroundLogWriter::~BackgroundLogWriter()
{
    Lines().RemoveUser();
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
