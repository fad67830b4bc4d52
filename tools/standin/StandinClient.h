// The stand-in messaging client: the window "Quor 5" on the window-message layer, the client's
// registry values, its part of the client protocol, the clear-job files and the commands of its
// standard input. Everything runs on the program's main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "ArchCommand.h"
#include "CopyData.h"
#include "NamedMutex.h"
#include "Registry.h"
#include "StandinOptions.h"
#include "TimerQueue.h"

constexpr int kExitStartFailed = 2;
constexpr int kExitTitleTaken = 3;

class StandinClient {
public:
    explicit StandinClient(StandinOptions options);
    ~StandinClient();
    StandinClient(const StandinClient&) = delete;
    StandinClient& operator=(const StandinClient&) = delete;

    // Opens the record, the registry key, the shared mutex and the window; 0, or the exit code
    // of a start that failed (the reason is on stderr).
    int Start();
    // Serves the window, the timers and the commands on stdin (when readStdin) until a signal
    // arrives on signalFd or "quit" is read; then closes the window and clears Status.
    void Run(int signalFd, bool readStdin);

private:
    intptr_t OnText(const plat::COPYDATASTRUCT& data);
    void Record(const std::string& text);
    void OnArchCommand(const ArchCommand& command);
    std::string ChangeArchTable(const ArchCommand& command);
    void PostAnswer(const std::string& text, int delayMs);
    void SendText(const std::string& title, const std::string& text);
    void StartSync();
    void SetSync(const std::string& value);
    void CheckClearJobs();
    void ApplyClearJobs();
    std::string ClearJobFolder() const;
    void EverySecond();
    void QueueUnderMutex(std::function<void()> job);
    void ServeMutexWork(int waitMs);
    void HoldMutex(int ms);
    bool ReadStdin();
    void OnCommand(const std::string& line);
    void SetValue(const std::string& name, const std::string& value);
    int LoopTimeoutMs() const;

    StandinOptions options_;
    FILE* record_ = nullptr;
    plat::HKEY key_ = nullptr;
    plat::NamedMutex mutex_;
    plat::CopyDataWindow window_;
    TimerQueue timers_;
    std::deque<std::function<void()>> mutexWork_; // waits until the shared mutex is ours
    bool mutexBusy_ = false;
    int holds_ = 0;                  // running "hold-mutex" commands
    int syncGeneration_ = 0;         // a newer sync cancels the end of an older one
    bool jobsQueued_ = false;
    std::set<std::string> reportedJobs_; // job files whose failure is on stderr already
    std::string stdinBuffer_;
    bool quit_ = false;
};
