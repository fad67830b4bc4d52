// The log writer and the program-wide values defined beside it.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Serialises DebugSave; ready from the start of the process and never destroyed.
extern std::mutex LogLock;

// A text as a log or window line shows it: every control character (a line end, the start of a
// terminal's escape sequence) becomes '?', so that a name or a text from a database, a folder or
// an archive can neither begin a line of its own nor steer what shows it. Stored data keep theirs.
std::string PrintableName(const std::string& text);
// The same in place on length bytes; keepTabs leaves horizontal tabs, with which lines of the log
// itself indent.
void MakePrintable(char* text, size_t length, bool keepTabs);

// One log line, printf-style; kind is 'I' or 'E' and is not written. Control characters of the
// text are shown as PrintableName shows them (tabs stay). Never throws.
void DebugSave(char kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends one line with the date and time in front (only DebugSave calls it).
void DebugSaveLine(const char* text);
// The text of a line, printf-style, of any length ("" when the format cannot be used); for a
// caller that keeps a line to log it later.
std::string FormatLogText(const char* format, va_list args);
// Memory and disk figures of the moment (disk of path).
void LogMemoryStatus(const char* path);
// The day's log file for the current moment: <program folder>/logs/yyyy-mm-dd.log.
std::string CurrentLogFilePath();

// While an object of this class lives, the log lines of every thread are handed to a writer
// thread, which writes them in the order they were made, each still with its own
// open-append-close. Work that logs many lines for little work of its own then no longer waits
// for each line. The lines queued are bounded (a caller waits for room); the end of the last
// object waits until every line is written. Objects may overlap, on any threads; without a
// writer thread (it cannot be started) lines are written at once as before.
class BackgroundLogWriter {
public:
    BackgroundLogWriter();
    ~BackgroundLogWriter();
    BackgroundLogWriter(const BackgroundLogWriter&) = delete;
    BackgroundLogWriter& operator=(const BackgroundLogWriter&) = delete;
};

using ThreadHandle = std::thread*;

// Program-wide values of the scheduler and the run.
extern std::atomic<uint8_t> ArchNowFlag;   // a run is to start when paramThread has ended
extern std::string PendingArchName;        // name typed for a manual archive
extern char ClientDir[256];                // the client directory, ending in the separator
extern ThreadHandle MainThreadHandle;
extern std::atomic<ThreadHandle> ParamThreadHandle;
extern std::atomic<ThreadHandle> ArchThreadHandle;
extern std::atomic<uint8_t> ParamStopFlag; // request to paramThread to end
