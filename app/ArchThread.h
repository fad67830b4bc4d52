// One archiving run on its own thread, and the manual archive that asks for one.
#pragma once

#include <string>

int archThread(void* arg);

// The window's create event: no run requested, no name pending.
void ClearManualArchRequest();
// At program start: a run marked in the registry by a program that ended during it is over.
void ClearStaleArchIsRunning();
// paramThread: the scheduled run is due.
void RequestScheduledRun();
// mainThread: when a run was requested, starts archThread (ArchThreadHandle) and clears the
// request together; false when none was requested.
bool TakeRunRequest();

// "Автоматический архив [yyyy.mm.dd hh.nn.ss]", or "<name> [yyyy.mm.dd hh.nn.ss]" for a manual run.
std::string ArchDisplayName(const std::string& pendingName);

// Bounds of the waits for the client: its start (and Status), and a synchronisation. Tests
// shorten them through QUOR_CLIENT_START_WAIT_MS and QUOR_CLIENT_SYNC_WAIT_MS.
int ClientStartWaitMs();
int ClientSyncWaitMs();
