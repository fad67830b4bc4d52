// Hands work to the program's main thread and waits for it, as a sent window message does.
#pragma once

#include <functional>

namespace plat {

// Marks the calling thread as the main thread (once, at start-up).
void MarkMainThread();
// Forgets the main thread (tests).
void UnmarkMainThread();
bool IsMainThread();
bool HasMainThread();

// Runs fn on the main thread and returns when it has run. On the main thread itself, or when no
// main thread is marked, fn runs at once on the calling thread.
void InvokeOnMainThread(const std::function<void()>& fn);

// Called from any thread whenever work is queued for the main thread; the program's event loop
// answers it by calling ServeMainThreadQueue on the main thread soon.
void SetMainThreadWaker(std::function<void()> waker);
// Runs every queued piece of work (main thread only). Returns how many ran.
int ServeMainThreadQueue();
// Blocks the main thread until work is queued or timeoutMs passes (-1: no limit).
// Returns true when work is waiting.
bool WaitMainThreadQueue(int timeoutMs);
// The same, but first looks for work without sleeping for up to spinMicroseconds: work that
// follows soon is taken without a wake-up, and its sender need not signal the queue's fd.
bool WaitMainThreadQueue(int timeoutMs, int spinMicroseconds);
// A file descriptor that becomes readable while work is queued (for poll loops).
int MainThreadQueueFd();

} // namespace plat
