/*
 * Runs one archiving pass on its own thread and handles the requests that start it. ArchNowFlag
 * and PendingArchName are set and taken under gRequestLock by the scheduler, the manual button and
 * TakeRunRequest, which spawns archThread. archThread first takes the run lock on the program
 * folder. RunSteps then disables the GUI, waits for or starts the client's synchronisation, marks
 * ArchIsRunning in the registry and calls CreateNewArch. Once the lock is held, the mark is
 * cleared and the GUI re-enabled however the run ends, whether on RunStopped at shutdown or on
 * ClientWaitExpired at a wait's bound.
 */
#include "ArchThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ArchTable.h"
#include "C_reg.h"
#include "ClientProtocol.h"
#include "Clock.h"
#include "CopyData.h"
#include "CreateNewArch.h"
#include "Debugsave.h"
#include "FormLook.h"
#include "Paths.h"
#include "Process.h"
#include "RunLock.h"
#include "RunStop.h"
#include "SchedulerThreads.h"
#include "Unit_arch_input_box.h"
#include "Unit_main.h"

namespace {

constexpr int kDefaultStartWaitMs = 2 * 60 * 1000;
constexpr int kDefaultSyncWaitMs = 30 * 60 * 1000;
constexpr const char* kClientExecutable = "Quor5.exe";

// Guards the run request and the name of a manual archive, so both are set and taken together.
std::mutex gRequestLock;

int EnvMs(const char* name, int def)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return def;
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    // Only a whole positive decimal no larger than the default is taken, so the variable can
    // shorten a wait but never lengthen it: 5000 gives 5000, while "10x", "0" or 999999999 give
    // the default.
    return (*end == '\0' && ms > 0 && ms <= def) ? int(ms) : def;
}

// Given up: a wait for the client ran out.
struct ClientWaitExpired {
    const char* what;
};

void WaitLine(const char* text)
{
    WriteLog(Form1, kColorGreen, kStyleBold, "%s", text);
    DebugSave('I', "%s", text);
}

// A wait of the run; the program's end ends it at once and stops the run.
void SleepOrStop(int ms)
{
    if (!SleepUnlessStopping(ms))
        throw RunStopped{};
}

int SynchIsRunning()
{
    // The registry is reloaded before each read, so every poll sees the value currently stored
    // there.
    QReg->LoadFromRegistry();
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    return QReg->SynchIsRunning;
}

// Polls every periodMs until SynchIsRunning is 0; at the bound the run is given up.
void WaitForSyncEnd(int periodMs, const char* which)
{
    WaitLine("Ожидание завершения синхронизации Quor");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ClientSyncWaitMs());
    // The deadline is fixed once before polling, so the bound covers the whole wait rather than
    // each period.
    while (SynchIsRunning() != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw ClientWaitExpired{which};
        SleepOrStop(periodMs);
    }
    WaitLine("Синхронизация завершена");
}

void StartClient()
{
    WriteLog(Form1, kColorRed, kStyleBold, "Quor не запущен");
    DebugSave('E', "Quor process not found");
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        // Status is cleared and saved before the launch, so the loop below counts only a Status
        // that is set again afterwards.
        QReg->Status = false;
        QReg->SaveToRegistry();
    }
    const std::string clientDir = ClientDirectory();
    std::snprintf(ClientDir, sizeof ClientDir, "%s", clientDir.c_str());
    WriteLog(Form1, kColorBlack, kStylePlain, "Попытка запуска Quor");
    int err = 0;
    // A failed launch is only logged; the loop below still polls until its bound and then gives up
    // with "start".
    if (!plat::StartProcessDetached(clientDir + kClientExecutable, {"--remote"}, clientDir, &err))
        DebugSave('E', "Невозможно запустить [%s%s] [%d]", clientDir.c_str(), kClientExecutable, err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ClientStartWaitMs());
    for (;;) {
        SleepOrStop(500);
        const bool window = plat::FindWindowByTitle(kClientWindowTitle);
        QReg->LoadFromRegistry();
        bool status;
        {
            std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
            status = QReg->Status;
        }
        // The deadline is tested after this check, so a client that is ready on the last poll
        // still counts.
        if (window && status)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw ClientWaitExpired{"start"};
    }
    DebugSave('E', "Quor process found");
    WriteLog(Form1, kColorGreen, kStyleBold, "Quor запущен");
}

void SynchroniseClient()
{
    if (!plat::FindWindowByTitle(kClientWindowTitle))
        StartClient();
    WriteLog(Form1, kColorBlack, kStylePlain, "Запуск синхронизации Quor");
    SendToClient("arch:sync", 'E');
    // Up to five 200 ms polls give the client about a second to raise SynchIsRunning after
    // "arch:sync"; if it never shows, the run goes on without waiting.
    for (int i = 0; i < 5 && SynchIsRunning() == 0; ++i)
        SleepOrStop(200);
    if (SynchIsRunning() != 0)
        WaitForSyncEnd(100, "sync");
}

void SetArchIsRunning(int value)
{
    std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
    QReg->ArchIsRunning = value;
    QReg->SaveToRegistry();
}

std::string TakePendingName()
{
    std::lock_guard<std::mutex> lock(gRequestLock);
    std::string name;
    name.swap(PendingArchName);
    return name;
}

// "2 мин." or "90 с": the bound as a user reads it.
std::string BoundText(int ms)
{
    // 120000 gives "2 мин.", 90000 gives "90 с", and 500 gives "1 с".
    if (ms % 60000 == 0)
        return std::to_string(ms / 60000) + " мин.";
    return std::to_string(std::max(1, ms / 1000)) + " с";
}

void ReportExpiredWait(const std::string& which)
{
    const bool start = which == "start";
    const std::string bound = BoundText(start ? ClientStartWaitMs() : ClientSyncWaitMs());
    const char* text = start ? "Quor не запустился за отведённое время (%s), архивация отменена."
                       : which == "before"
                           ? "Синхронизация Quor, начатая до архивации, не завершилась за отведённое время (%s), "
                             "архивация отменена."
                           : "Синхронизация Quor после команды arch:sync не завершилась за отведённое время (%s), "
                             "архивация отменена.";
    WriteLog(Form1, kColorRed, kStyleBold, text, bound.c_str());
    DebugSave('E', text, bound.c_str());
}

void RunSteps()
{
    ArchSetGUI(Form1, 0);
    QReg->LoadFromRegistry();
    bool sync;
    int synchronising;
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        sync = QReg->Sync;
        synchronising = QReg->SynchIsRunning;
    }
    // A synchronisation that is already running is waited out and no new one is asked for; the
    // client is synchronised only when none runs and Sync is set.
    if (synchronising != 0)
        WaitForSyncEnd(1000, "before");
    else if (sync)
        SynchroniseClient();
    WriteLog(Form1, kColorGreen, kStyleBold, "Начало архивации");
    SetArchIsRunning(1);
    DebugSave('I', "archThread - start");
    SleepOrStop(2000);
    // The manual name is taken and cleared under gRequestLock, so the next run starts with no name
    // and falls back to the automatic one.
    const std::string name = ArchDisplayName(TakePendingName());
    CreateNewArch(name);
    DebugSave('I', "archThread - ENDED");
    SetArchIsRunning(0);
}

// The client must never see a run that is not under way: whatever ended the run, the mark goes.
void ClearArchIsRunningAfterRun()
{
    try {
        bool marked;
        {
            std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
            marked = QReg->ArchIsRunning != 0;
        }
        if (marked)
            SetArchIsRunning(0);
    } catch (...) {
        DebugSave('E', "ERROR : archThread - ArchIsRunning");
    }
}

// The first step of every run, before it touches anything: no other run, of this process or of
// another, may work on the program folder at the same time.
bool TakeRunLockFirst(plat::FileLock& runLock)
{
    std::string localPath;
    {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        localPath = QReg->LocalPath;
    }
    return TakeRunLock(runLock, localPath);
}

bool RunUnderWayOrDue()
{
    return ArchNowFlag != 0 || ArchThreadHandle.load() != nullptr;
}

} // namespace

int ClientStartWaitMs()
{
    return EnvMs("QUOR_CLIENT_START_WAIT_MS", kDefaultStartWaitMs);
}

int ClientSyncWaitMs()
{
    return EnvMs("QUOR_CLIENT_SYNC_WAIT_MS", kDefaultSyncWaitMs);
}

std::string ArchDisplayName(const std::string& pendingName)
{
    const LocalMoment now = LocalNow();
    char date[32], time[32], name[256];
    std::snprintf(date, sizeof date, "%04d.%02d.%02d", now.year, now.month, now.day);
    std::snprintf(time, sizeof time, "%02d.%02d.%02d", now.hour, now.minute, now.second);
    if (!pendingName.empty())
        std::snprintf(name, sizeof name, "%s [%s %s]", pendingName.c_str(), date, time);
    else
        std::snprintf(name, sizeof name, "Автоматический архив [%s %s]", date, time);
    return name;
}

int archThread(void* /*arg*/)
{
    plat::FileLock runLock;
    try {
        if (!TakeRunLockFirst(runLock))
            return 1; // refused: this run changed nothing, not even ArchIsRunning
    } catch (...) {
        DebugSave('E', "ERROR : archThread - exception");
        return 1;
    }
    try {
        RunSteps();
    } catch (const RunStopped&) {
        ReportRunStopped();
    } catch (const ClientWaitExpired& expired) {
        ReportExpiredWait(expired.what);
    } catch (...) {
        DebugSave('E', "ERROR : archThread - exception");
    }
    // This runs after every outcome of RunSteps, including the exceptions caught above.
    ClearArchIsRunningAfterRun();
    ArchSetGUI(Form1, 1);
    return 1;
}

void ClearManualArchRequest()
{
    std::lock_guard<std::mutex> lock(gRequestLock);
    ArchNowFlag = 0;
    PendingArchName.clear();
}

void ClearStaleArchIsRunning()
{
    try {
        ClearArchIsRunningAfterRun();
    } catch (...) {
    }
}

void RequestScheduledRun()
{
    std::lock_guard<std::mutex> lock(gRequestLock);
    ArchNowFlag = 1;
}

bool TakeRunRequest()
{
    std::lock_guard<std::mutex> lock(gRequestLock);
    if (ArchNowFlag == 0)
        return false;
    DebugSave('I', "mainThread - create archThread");
    // The thread is started and the flag cleared under one hold of gRequestLock, so a request set
    // meanwhile by RequestScheduledRun or the button is never cleared without a run being started.
    ArchThreadHandle = new std::thread(archThread, nullptr);
    ArchNowFlag = 0;
    return true;
}

void TForm1::BitBtn1Click()
{
    try {
        DebugSave('I', "Ручное создание архива");
        WriteLog(this, kColorGreen, kStyleBold, "Создание архива не по расписанию.");
        const char* busy = "Архивация уже выполняется или вот-вот начнётся. Дождитесь её завершения.";
        // Checking before the dialog avoids asking for a name that could not be used.
        if (RunUnderWayOrDue()) {
            ShowProgramMessage(this, busy);
            return;
        }
        std::string name;
        if (!ArchNameInputBox("Новый архив", "Имя архива", name, false)) {
            // A run that fell due while the dialog was open stays requested.
            DebugSave('I', "Ручное создание архива (отмена)");
            WriteLog(this, kColorGreen, kStyleBold, "Отмена.");
            return;
        }
        {
            std::unique_lock<std::mutex> lock(gRequestLock);
            // The check is repeated under the lock because a run may have fallen due or started
            // while the dialog was open, and the name and flag are then set together.
            if (RunUnderWayOrDue()) {
                // The lock is released before the modal message so that TakeRunRequest and
                // RequestScheduledRun are not blocked while it is shown.
                lock.unlock();
                ShowProgramMessage(this, busy);
                return;
            }
            PendingArchName = name;
            ArchNowFlag = 1;
        }
        ShowPage(0);
        WriteLog(this, kColorGreen, kStyleBold, "Будет создан архив с именем: %s", name.c_str());
        ParamStopFlag = 1; // paramThread ends at its next cycle; a new one at its first
    } catch (...) {
        DebugSave('E', "ERROR #300 BitBtn1Click");
    }
}
