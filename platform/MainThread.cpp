#include "MainThread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

// How long a sender looks for its work to be done before it sleeps: a main thread that is looking
// for work itself takes it within microseconds, and a sleeping thread's wake-up costs tens of them.
constexpr auto kSenderSpin = std::chrono::microseconds(200);

struct Task {
    const std::function<void()>* fn = nullptr;
    std::atomic<bool> done{false}; // set last: the sender may return (and the task go) at once
    std::exception_ptr error;
};

// A sender and the main thread each hand over with one short hold of the mutex; the flags that
// both read while the other runs are atomics. Where one thread stores a flag and then reads the
// other's (looking and queued, done and sleepers), both use sequentially consistent order, so at
// least one of the two sees the other's store and no work or wake-up is lost.
struct Queue {
    std::mutex mutex;
    std::condition_variable doneCv;
    std::deque<Task*> tasks;
    std::atomic<size_t> queued{0};   // tasks.size(), for readers without the mutex
    std::atomic<int> sleepers{0};    // senders waiting on doneCv
    std::atomic<bool> looking{false}; // the main thread looks for work itself: no signal needed
    std::atomic<std::thread::id> mainId{};
    std::atomic<bool> hasMain{false};
    bool signalled = false; // the eventfd holds a signal not yet drained (under the mutex)
    std::function<void()> waker;
    int eventFd = -1;

    Queue() { eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
};

Queue& TheQueue()
{
    static Queue q;
    return q;
}

// Lets a sibling hardware thread run while this one waits in a loop.
void Relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Loops until pred() holds or spin has passed; true when it holds.
template <typename Pred>
bool SpinFor(std::chrono::microseconds spin, Pred pred)
{
    const auto until = std::chrono::steady_clock::now() + spin;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return pred();
        Relax();
    }
    return true;
}

// Readable while the queue holds work; called with the mutex held.
void Signal(Queue& q)
{
    const uint64_t one = 1;
    if (q.eventFd >= 0 && !q.signalled) {
        (void)!::write(q.eventFd, &one, sizeof one);
        q.signalled = true;
    }
}

// Called with the mutex held.
void Drain(Queue& q)
{
    uint64_t value = 0;
    if (q.eventFd >= 0 && q.signalled) {
        (void)!::read(q.eventFd, &value, sizeof value);
        q.signalled = false;
    }
}

void Complete(Queue& q, Task* task)
{
    task->done.store(true); // the task is gone from here on: its sender may already have returned
    if (q.sleepers.load() > 0) {
        // A sender between its test of done and its wait holds the mutex: taking it once
        // makes sure the notification finds it waiting.
        { std::lock_guard<std::mutex> lock(q.mutex); }
        q.doneCv.notify_all();
    }
}

// Runs every queued task on the calling thread.
int RunQueued(Queue& q)
{
    std::deque<Task*> batch;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        batch.swap(q.tasks);
        q.queued.store(0);
        Drain(q);
    }
    for (Task* task : batch) {
        try {
            (*task->fn)();
        } catch (...) {
            task->error = std::current_exception();
        }
        Complete(q, task);
    }
    return int(batch.size());
}

} // namespace

void MarkMainThread()
{
    Queue& q = TheQueue();
    q.mainId.store(std::this_thread::get_id());
    q.hasMain.store(true);
}

void UnmarkMainThread()
{
    Queue& q = TheQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.hasMain.store(false);
        q.mainId.store(std::thread::id());
    }
    // Work queued before this point would otherwise wait for ever.
    while (RunQueued(q) > 0) {
    }
}

bool IsMainThread()
{
    Queue& q = TheQueue();
    return q.hasMain.load() && q.mainId.load() == std::this_thread::get_id();
}

bool HasMainThread()
{
    return TheQueue().hasMain.load();
}

void InvokeOnMainThread(const std::function<void()>& fn)
{
    Queue& q = TheQueue();
    Task task;
    task.fn = &fn;
    std::function<void()> waker;
    bool runHere = false;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.hasMain.load() || q.mainId.load() == std::this_thread::get_id()) {
            runHere = true;
        } else {
            q.tasks.push_back(&task);
            q.queued.store(q.tasks.size());
            if (!q.looking.load())
                Signal(q);
            waker = q.waker;
        }
    }
    if (runHere) {
        fn();
        return;
    }
    if (waker)
        waker();
    const auto done = [&task] { return task.done.load(); };
    if (!SpinFor(kSenderSpin, done)) {
        std::unique_lock<std::mutex> lock(q.mutex);
        q.sleepers.fetch_add(1);
        q.doneCv.wait(lock, done);
        q.sleepers.fetch_sub(1);
    }
    if (task.error)
        std::rethrow_exception(task.error);
}

void SetMainThreadWaker(std::function<void()> waker)
{
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.waker = std::move(waker);
}

int ServeMainThreadQueue()
{
    if (!IsMainThread())
        return 0;
    return RunQueued(TheQueue());
}

bool WaitMainThreadQueue(int timeoutMs)
{
    return WaitMainThreadQueue(timeoutMs, 0);
}

bool WaitMainThreadQueue(int timeoutMs, int spinMicroseconds)
{
    Queue& q = TheQueue();
    if (q.eventFd < 0)
        return false;
    if (spinMicroseconds > 0) {
        q.looking.store(true);
        const auto queued = [&q] { return q.queued.load() > 0; };
        SpinFor(std::chrono::microseconds(spinMicroseconds), queued);
        q.looking.store(false);
        // Work queued while this thread looked may have come without a signal: it is taken now.
        if (queued())
            return true;
    }
    pollfd p{q.eventFd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0 && (p.revents & POLLIN);
}

int MainThreadQueueFd()
{
    return TheQueue().eventFd;
}

} // namespace plat
