/*
 * Stop requests come from the process-wide stop event: StopPoint turns a set event into a
 * RunStopped exception, and ReportRunStopped writes the log line and the red line. The test pause
 * keeps one armed point name and an atomic flag, so only the first arrival at that point waits on
 * the named mutex.
 */
#include "RunStop.h"

#include <atomic>

#include "Debugsave.h"
#include "NamedMutex.h"
#include "StopEvent.h"
#include "WindowUpdate.h"

namespace {

// Armed once at start, before any run: read without a lock afterwards.
std::string gPausePoint;
std::atomic<bool> gPaused{false};

} // namespace

bool RunStopRequested()
{
    return plat::ProcessStop().IsSet();
}

void StopPoint()
{
    if (RunStopRequested())
        throw RunStopped{};
}

void ReportRunStopped()
{
    const char* text = "Архивация остановлена по запросу на завершение программы.";
    DebugSave('E', "%s", text);
    WriteLog(Form1, kColorRed, kStyleBold, "%s", text);
}

void ArmTestPause(const std::string& point)
{
    gPausePoint = point;
    gPaused = false;
}

void TestPausePoint(const char* point)
{
    // exchange makes the pause one-shot even when several threads reach the point together.
    if (gPausePoint.empty() || gPausePoint != point || gPaused.exchange(true))
        return;
    plat::NamedMutex pause;
    if (!pause.Create(kTestPauseMutexName))
        return;
    DebugSave('I', "Test pause at [%s]", point);
    pause.Wait(plat::INFINITE_WAIT);
    pause.Release();
    DebugSave('I', "Test pause ended [%s]", point);
}
