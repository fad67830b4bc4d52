// A run asked to stop (the program is ending on SIGTERM, SIGINT or SIGHUP) ends at its next safe
// point: before its archive is listed in "archs.ini" it stops and cleans up as a failed run does;
// once the archive is listed it finishes publishing.
#pragma once

#include <string>

// Raised at a safe point of a run that is to stop; its catcher calls ReportRunStopped.
struct RunStopped {};

bool RunStopRequested();
// Raises RunStopped when the run is to stop.
void StopPoint();
// The log line and the red window line of a run that stopped on request.
void ReportRunStopped();

// Test-only seam, inert unless armed (the program arms it from QUOR_TEST_PAUSE_AT, read once at
// start): the first time a run reaches the armed point ("new volume": a volume's name is chosen
// and recorded, the volume not yet created; "data file": after the first message written into
// the archive data file; "archs.ini": right after the archive was listed) it logs
// "Test pause at [<point>]" and waits until the test releases the named mutex
// kTestPauseMutexName, which the test holds.
constexpr const char* kTestPauseMutexName = "QUOR_TEST_PAUSE";
void ArmTestPause(const std::string& point);
void TestPausePoint(const char* point);
