/*
 * Carries out unpack jobs on helper threads. Each worker has its own job deque and its own
 * FolderTree, and all workers share one mutex and the done_ condition variable. Give appends a job
 * to the worker picked by its lane; Run writes the job with the lock released, then pops it,
 * stores its outcome and wakes every waiter. Give relies on Ready having returned true, because it
 * picks a worker by lane modulo the worker count. Files go through PendingFile: a temporary file
 * beside the target is created, written, then renamed.
 */
#include "UnpackWorkers.h"

#include <cerrno>

bool PendingFile::Open()
{
    file_ = tree_.CreateTemp(target_, Folder(), temp_);
    return file_ != nullptr;
}

bool PendingFile::Write(const void* data, size_t size)
{
    // A zero-size write succeeds without touching the stream, so an empty file still commits.
    return size == 0 || std::fwrite(data, 1, size, file_) == size;
}

bool PendingFile::Commit(int* err)
{
    // file_ is cleared before closing, so the destructor's Discard never closes this stream a
    // second time.
    FILE* f = file_;
    file_ = nullptr;
    bool ok = std::fflush(f) == 0;
    // fclose runs even after a failed fflush, so the stream is always released.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        if (err)
            *err = errno;
        return false;
    }
    if (replace_ ? tree_.Rename(target_, Folder(), temp_, target_.back(), err)
                 : tree_.RenameNoReplace(target_, Folder(), temp_, target_.back(), err)) {
        // Clearing temp_ stops Discard from removing the moved name. On failure temp_ is kept, so
        // the temporary file is removed.
        temp_.clear();
        return true;
    }
    return false;
}

void PendingFile::Discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        tree_.Remove(target_, Folder(), temp_);
        temp_.clear();
    }
}

bool UnpackWorkers::Ready()
{
    // Only the first call tries to start threads; later calls only report whether any started.
    if (started_)
        return !workers_.empty();
    started_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned i = 0; i < count_; ++i) {
        try {
            auto worker = std::make_unique<Worker>();
            worker->tree = std::make_unique<plat::FolderTree>(destination_);
            Worker& w = *worker;
            // The captured Worker lies on the heap, so growing workers_ does not move it. Run
            // first locks mutex_, held here, so it waits until the push is done.
            w.thread = std::thread([this, &w] { Run(w); });
            workers_.push_back(std::move(worker));
        } catch (...) {
            break; // the threads started so far carry every job
        }
    }
    return !workers_.empty();
}

UnpackWorkers::~UnpackWorkers()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stop_ is set under the lock, so no worker misses it between its check and its wait.
        stop_ = true;
        for (auto& worker : workers_)
            worker->work.notify_one();
    }
    for (auto& worker : workers_)
        worker->thread.join();
}

void UnpackWorkers::Give(const std::shared_ptr<UnpackJob>& job, size_t lane)
{
    // For example, with 4 workers, lanes 1 and 5 both go to worker 1.
    Worker& worker = *workers_[lane % workers_.size()];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        worker.jobs.push_back(job);
        worker.work.notify_one();
    }
}

void UnpackWorkers::Wait(const UnpackJob& job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&job] { return job.outcome != UnpackJob::Outcome::Pending; });
}

bool UnpackWorkers::Finished(const UnpackJob& job)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return job.outcome != UnpackJob::Outcome::Pending;
}

void UnpackWorkers::Run(Worker& worker)
{
    using Outcome = UnpackJob::Outcome;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        worker.work.wait(lock, [this, &worker] { return stop_ || !worker.jobs.empty(); });
        // A wake with no job left means stop_ is set.
        if (worker.jobs.empty())
            return; // stopped with every job carried out
        const std::shared_ptr<UnpackJob> job = worker.jobs.front();
        // The lock is released during the write, so other lanes and Give can go on.
        lock.unlock();
        Outcome outcome = Outcome::Pending;
        std::vector<size_t> made;
        try {
            outcome = Carry(*worker.tree, *job, made);
        } catch (...) {
            // An exception is reported as the failure of the job's first step.
            outcome = job->directory ? Outcome::CannotMake : Outcome::CannotOpen;
        }
        lock.lock();
        worker.jobs.pop_front();
        job->made = std::move(made);
        job->outcome = outcome;
        job->data.reset(); // the bytes are written: their memory goes back at once
        done_.notify_all();
    }
}

UnpackJob::Outcome UnpackWorkers::Carry(plat::FolderTree& tree, const UnpackJob& job, std::vector<size_t>& made)
{
    using Outcome = UnpackJob::Outcome;
    if (job.directory)
        return tree.MakeFolders(job.parts, job.parts.size(), nullptr, &made) ? Outcome::Done : Outcome::CannotMake;
    const size_t folder = job.parts.size() - 1;
    // This check comes early; a file that appears later is caught at commit as KeptAtCommit.
    if (!job.replace && tree.Exists(job.parts, folder, job.parts.back()))
        return Outcome::Kept;
    PendingFile target(tree, job.parts, job.replace);
    if (!target.Open())
        return Outcome::CannotOpen;
    if (!target.Write(job.data.get(), job.size))
        return Outcome::CannotWrite; // the pending file is removed
    int err = 0;
    if (!target.Commit(&err))
        return err == EEXIST && !job.replace ? Outcome::KeptAtCommit : Outcome::CannotCommit;
    return Outcome::Done;
}
