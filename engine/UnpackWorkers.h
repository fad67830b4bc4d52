// Writing the folders and small files of an unpack on helper threads. The folders an unpack makes
// for its messages lie side by side, so they can be made and filled at once; what the unpack
// reports of each stays in the archive's order, because the reader reports a job only after the
// jobs before it (the outcome is kept in the job).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FolderTree.h"

// A file written under a temporary name of its own beside its target; removed unless committed.
// The temporary name is created exclusively, so it never replaces or deletes an existing file.
// target names the file below the tree's root (its last part is the file's name) and must outlive
// the pending file. Without replace, an existing target is never replaced.
class PendingFile {
public:
    PendingFile(plat::FolderTree& tree, const std::vector<std::string>& target, bool replace = true)
        : tree_(tree), target_(target), replace_(replace)
    {
    }
    ~PendingFile() { Discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Open();
    bool Write(const void* data, size_t size);
    // Closes and moves the complete file over the target (to the target's name, when it may not
    // replace it: false with err EEXIST when the target exists then).
    bool Commit(int* err = nullptr);
    void Discard();

private:
    size_t Folder() const { return target_.size() - 1; }

    plat::FolderTree& tree_;
    const std::vector<std::string>& target_;
    const bool replace_;
    std::string temp_;
    FILE* file_ = nullptr;
};

// One folder to make, or one file to write whole, below the destination.
struct UnpackJob {
    // Kept: a file that may not be replaced existed before it was written; KeptAtCommit: it came
    // to exist while it was written.
    enum class Outcome { Pending, Done, CannotMake, CannotOpen, CannotWrite, CannotCommit, Kept, KeptAtCommit };

    bool directory = false;
    std::vector<std::string> parts; // the folder, or the file's folders and its name
    std::unique_ptr<char[]> data;   // a file's bytes
    uint32_t size = 0;
    bool replace = true;            // an existing file may be replaced
    Outcome outcome = Outcome::Pending; // set by the worker, read after UnpackWorkers::Wait
    std::vector<size_t> made;       // the folders the job made (counts of parts), set with the outcome
};

class UnpackWorkers {
public:
    // Up to count threads writing below destination, started when first asked for (an unpack
    // without folders for them starts none).
    UnpackWorkers(const std::string& destination, unsigned count) : destination_(destination), count_(count) {}
    // Finishes the jobs given and ends the threads.
    ~UnpackWorkers();
    UnpackWorkers(const UnpackWorkers&) = delete;
    UnpackWorkers& operator=(const UnpackWorkers&) = delete;

    // Starts the threads if that was not tried yet; true when jobs are taken (some threads run).
    bool Ready();
    // Jobs of one lane are carried out one after the other in the order given; lanes run side by
    // side. The jobs of one folder and everything below it must share a lane.
    void Give(const std::shared_ptr<UnpackJob>& job, size_t lane);
    // Waits until the job has been carried out.
    void Wait(const UnpackJob& job);
    // True when the job has been carried out.
    bool Finished(const UnpackJob& job);

private:
    struct Worker {
        std::deque<std::shared_ptr<UnpackJob>> jobs;
        std::condition_variable work;
        std::unique_ptr<plat::FolderTree> tree;
        std::thread thread;
    };

    void Run(Worker& worker);
    static UnpackJob::Outcome Carry(plat::FolderTree& tree, const UnpackJob& job, std::vector<size_t>& made);

    const std::string destination_;
    const unsigned count_;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
};
