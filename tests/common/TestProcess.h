// Another program run by a test: its stdin, stdout and stderr in the test's hands.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testutil {

using Clock = std::chrono::steady_clock;

// Polls pred every 10 ms until it holds or ms pass; whether it held.
bool Eventually(const std::function<bool()>& pred, int ms = 10000);
int MsSince(Clock::time_point start);
// The id of a process that has just ended and been reaped: no process has it (for files named
// after a writer that was killed).
long EndedProcessId();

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
    int Exit(int ms = 10000);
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
