// An exclusive lock on a file of our own, held from TryLock until Unlock, the object's end or the
// end of the process (the system drops it then, also after a crash or a kill). Other processes,
// and other FileLock objects of this process, find it taken.
#pragma once

#include <string>

namespace plat {

class FileLock {
public:
    enum class Result { Taken, Busy, Failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file when missing (never through a link) and takes the lock without waiting.
    // Taken: the holder's process id is written into the file. Busy: another holder has it.
    // Failed (err set): the file cannot be opened or locked.
    Result TryLock(const std::string& path, int* err = nullptr);
    void Unlock();
    bool Held() const { return fd_ >= 0; }

    // The process id that the holder of the lock at path wrote, or 0.
    static long HolderOf(const std::string& path);

private:
    int fd_ = -1;
};

} // namespace plat
