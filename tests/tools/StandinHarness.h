// What the tests of the stand-in client need around it: the program run as a process with its
// stdin, stdout and stderr in the test's hands, the archiver's window, and the client's registry
// values.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "CopyData.h"

namespace standin {

using Clock = std::chrono::steady_clock;

// Polls pred every 10 ms until it holds or ms pass; whether it held.
bool Eventually(const std::function<bool()>& pred, int ms = 10000);
int MsSince(Clock::time_point start);

enum class Stdin { Pipe, Closed };

// One run of a program; its stdout and stderr go to files in outDir (a folder with '/').
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const std::string& outDir,
            Stdin in = Stdin::Pipe);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // One line on the program's stdin.
    void Command(const std::string& line);
    // Waits for the end: the exit code, or -1 when it did not end in time (it is killed then)
    // or ended by a signal.
    int Exit(int ms = 10000);
    int Stop(int signal);
    std::string Stdout() const;
    std::string Stderr() const;
    int StderrCount(const std::string& text) const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string out_, err_;
};

// The registry value of the client's key; "<absent>" when there is none.
std::string RegistryValue(const std::string& name);
std::string RegistryKeyFolder(const std::string& registryRoot);

// The archiver's window "Quor 5 Archivator", opened by the test: it keeps every text the client
// sends to it and whether the test's own send to the client was still under way then.
class ArchiverWindow {
public:
    struct Text {
        std::string text;
        bool duringSend = false;
        Clock::time_point at;
    };

    ArchiverWindow();
    // Sends a text to the client's window "Quor 5" and waits for its result.
    plat::SendStatus SendToClient(const std::string& text);
    std::vector<Text> Texts();
    Clock::time_point SendReturned() const { return sendReturned_; }

private:
    std::mutex mutex_;
    std::vector<Text> texts_;
    std::atomic<bool> inSend_{false};
    Clock::time_point sendReturned_;
    plat::CopyDataWindow window_; // last: closed first
};

} // namespace standin
