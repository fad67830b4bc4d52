/*
 * Decides whether this process may run as the folder's archiver by taking a file lock on a file in
 * the program folder. When another process holds the lock, it wakes that instance's window with an
 * "awake" copy-data message and reports the holder's process. Every outcome other than Alone is
 * written to both the log and stderr.
 */
#include "ProgramInstance.h"

#include <cstdio>

#include "CopyData.h"
#include "Debugsave.h"
#include "Files.h"
#include "Unit_main.h"
#include "Utf8conv.h"

namespace {

// One line in the log and on stderr (UTF-8 there).
void SayWhy(char kind, const std::string& text)
{
    DebugSave(kind, "%s", text.c_str());
    std::fprintf(stderr, "%s\n", CyrillicToUtf8String(text).c_str());
}

} // namespace

bool AwakeFirstInstance()
{
    const char text[] = "awake";
    plat::COPYDATASTRUCT data;
    // The terminating zero is not sent: cbData is 5 for "awake".
    data.cbData = sizeof text - 1;
    data.lpData = text;
    return plat::SendCopyData(kMainWindowTitle, data) == plat::SendStatus::Ok;
}

InstanceStart TakeInstanceLock(plat::FileLock& lock, const std::string& programFolder)
{
    const std::string path = programFolder + kInstanceLockName;
    int err = 0;
    switch (lock.TryLock(path, &err)) {
    case plat::FileLock::Result::Taken:
        return InstanceStart::Alone;
    case plat::FileLock::Result::Busy: {
        // The window is woken first, so the message can say whether it was shown.
        const bool woken = AwakeFirstInstance();
        const long holder = plat::FileLock::HolderOf(path);
        SayWhy('I', "Архиватор папки программы " + programFolder + " уже запущен (процесс " + std::to_string(holder) +
                        (woken ? "), его окно показано" : "), его окно недоступно") + "; этот запуск завершается.");
        return InstanceStart::Second;
    }
    // Failed falls out of the switch to the error report, which uses the err value filled by
    // TryLock.
    case plat::FileLock::Result::Failed:
        break;
    }
    SayWhy('E', "Невозможно установить блокировку " + path + ": " + plat::ErrorText(err) +
                    "; без неё не проверить, что архиватор не запущен, этот запуск завершается.");
    return InstanceStart::Failed;
}
