#include "MainThread.h"

#include <cerrno>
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

struct Task {
    const std::function<void()>* fn = nullptr;
    bool done = false;
    std::exception_ptr error;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable doneCv;
    std::deque<Task*> tasks;
    std::thread::id mainId;
    bool hasMain = false;
    std::function<void()> waker;
    int eventFd = -1;

    Queue() { eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
};

Queue& TheQueue()
{
    static Queue q;
    return q;
}

// Readable while the queue holds work; called with the mutex held.
void Signal(Queue& q)
{
    const uint64_t one = 1;
    if (q.eventFd >= 0)
        (void)!::write(q.eventFd, &one, sizeof one);
}

void Drain(Queue& q)
{
    uint64_t value = 0;
    if (q.eventFd >= 0)
        (void)!::read(q.eventFd, &value, sizeof value);
}

// Runs every queued task on the calling thread.
int RunQueued(Queue& q)
{
    std::deque<Task*> batch;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        batch.swap(q.tasks);
        Drain(q);
    }
    for (Task* task : batch) {
        try {
            (*task->fn)();
        } catch (...) {
            task->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(q.mutex);
        task->done = true;
        q.doneCv.notify_all();
    }
    return int(batch.size());
}

} // namespace

void MarkMainThread()
{
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.mainId = std::this_thread::get_id();
    q.hasMain = true;
}

void UnmarkMainThread()
{
    Queue& q = TheQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.hasMain = false;
        q.mainId = std::thread::id();
    }
    // Work queued before this point would otherwise wait for ever.
    while (RunQueued(q) > 0) {
    }
}

bool IsMainThread()
{
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.hasMain && q.mainId == std::this_thread::get_id();
}

bool HasMainThread()
{
    Queue& q = TheQueue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.hasMain;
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
        if (!q.hasMain || q.mainId == std::this_thread::get_id()) {
            runHere = true;
        } else {
            q.tasks.push_back(&task);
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
    {
        std::unique_lock<std::mutex> lock(q.mutex);
        q.doneCv.wait(lock, [&] { return task.done; });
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
    Queue& q = TheQueue();
    if (q.eventFd < 0)
        return false;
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
