// Another program run by a test: its stdin, stdout and stderr in the test's hands.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

using Clock = std::chrono::steady_clock;

// How long a wait for an event gives up after by default: far beyond what the event takes on a
// loaded machine, so that only a fault reaches it.
constexpr int kEventBoundMs = 60000;

// Polls pred every 10 ms until it holds or ms pass; whether it held.
bool Eventually(const std::function<bool()>& pred, int ms = kEventBoundMs);
int MsSince(Clock::time_point start);
// The id of a process that has just ended and been reaped: no process has it (for files named
// after a writer that was killed).
long EndedProcessId();

// The system's id of the calling thread.
pid_t ThreadId();
// Whether a thread of this process sleeps in the system now (waits for a lock, a file, a time):
// a thread that was about to wait for something has reached the wait.
bool ThreadSleeps(pid_t tid);

// A child process that runs take (a lock, a window...), tells the parent once it has, and keeps
// what it took until it is killed. -1 when take failed.
pid_t ForkHolder(const std::function<bool()>& take);

enum class Stdin { Pipe, Closed };

// One run of a program; its stdout and stderr go to files in outDir (a folder with '/'). It gets
// this process's environment with the entries of env ("NAME=value") set over it.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& outDir,
            Stdin in = Stdin::Pipe, const std::vector<std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // One line on the program's stdin.
    void Command(const std::string& line);
    // Waits for the end: the exit code, or -1 when it did not end in time (it is killed then)
    // or ended by a signal.
    int Exit(int ms = kEventBoundMs);
    // True once the program has ended (its code is then in *code, -1 after a signal).
    bool Ended(int* code = nullptr);
    int Stop(int signal);
    // Sends a signal and returns at once.
    void Signal(int signal);
    pid_t Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;
    int StderrCount(const std::string& text) const;

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int stdin_ = -1;
    std::string out_, err_;
};

} // namespace testutil
