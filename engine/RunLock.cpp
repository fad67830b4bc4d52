/*
 * Takes the per-folder run lock and turns each failure into an 'E' log line and a red window line.
 * The data folder is created first because the lock file lives in it. A Busy result is reported
 * with the process id HolderOf gives; any other failure is reported with the error text of err.
 */
#include "RunLock.h"

#include "ArchsIni.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "WindowUpdate.h"

bool TakeRunLock(plat::FileLock& lock, const std::string& localPath)
{
    const std::string dataDir = ProgramDataFolder(localPath);
    const std::string path = dataDir + kRunLockName;
    int err = 0;
    plat::ForceDirectories(dataDir);
    const plat::FileLock::Result result = lock.TryLock(path, &err);
    if (result == plat::FileLock::Result::Taken)
        return true;
    if (result == plat::FileLock::Result::Busy) {
        const long holder = plat::FileLock::HolderOf(path);
        DebugSave('E', "Архивация папки программы [%s] уже выполняется (процесс %ld), эта архивация не выполнена.",
                  localPath.c_str(), holder);
        WriteLog(Form1, kColorRed, kStyleBold,
                 "Архивация папки программы %s уже выполняется (процесс %ld), эта архивация не выполнена.",
                 localPath.c_str(), holder);
        return false;
    }
    DebugSave('E', "Невозможно установить блокировку архивации [%d][%s], архивация не выполнена.", err, path.c_str());
    WriteLog(Form1, kColorRed, kStyleBold, "Невозможно установить блокировку архивации %s: %s, архивация не выполнена.",
             path.c_str(), plat::ErrorText(err).c_str());
    return false;
}
