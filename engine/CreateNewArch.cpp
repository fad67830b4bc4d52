/*
 * Makes one archive on the archiving thread through a fixed order of steps in Create. It reads the
 * paths under the registry lock, checks the program folder, "archs.ini" and the leftovers of
 * killed runs, and then takes the shared global mutex. Under the mutex it copies the client's
 * database to a working copy and a backup copy, then releases the mutex. After that it chooses
 * free file names, checks the name against the working copy and runs ExecuteArch. A refused step
 * reports itself and throws NoRun; CreateNewArch catches every exception, refreshes the archive
 * list and releases the mutex if it is still held.
 */
#include "CreateNewArch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArchFile.h"
#include "ArchsIni.h"
#include "C_reg.h"
#include "Clock.h"
#include "Debugsave.h"
#include "ExecuteArch.h"
#include "Files.h"
#include "MainWindowActions.h"
#include "NamedMutex.h"
#include "Paths.h"
#include "RunLeftovers.h"
#include "RunStop.h"
#include "StopEvent.h"
#include "SystemInfo.h"
#include "Tsqlite.h"
#include "WindowUpdate.h"

namespace {

// The run was refused; the reason has been reported.
struct NoRun {};

struct Names {
    std::string dbFileName; // bare file name in the program folder's data folder
    std::string dataFile;   // full path of the first volume
};

void Black(const char* text)
{
    WriteLog(Form1, kColorBlack, kStylePlain, "%s", text);
}

void Red(const char* text)
{
    WriteLog(Form1, kColorRed, kStyleBold, "%s", text);
}

// Keeps the path up to and including its last delimiter, so "/a/b/quor" gives "/a/b/". A path with
// no delimiter is kept whole. snprintf cuts the result to the size of ClientDir.
void SetClientDir(const std::string& localPath)
{
    size_t cut = localPath.rfind(plat::PathDelim);
    std::string dir = cut == std::string::npos ? localPath : localPath.substr(0, cut + 1);
    std::snprintf(ClientDir, sizeof ClientDir, "%s", dir.c_str());
}

// On return the mutex is held, and the caller must release it. A Create failure throws before
// anything is held. Any unexpected wait result releases the mutex before refusing.
void TakeMutex(plat::NamedMutex& mutex)
{
    DebugSave('I', "Try to get global mutex.");
    Black("Подготовка к архивации.");
    int err = 0;
    if (!mutex.Create(kGlobalMutexName, &err)) {
        DebugSave('E', "ERROR get global mutex [%d]", err);
        Red("Ошибка получения системной очереди.");
        throw NoRun{};
    }
    DebugSave('I', "Get global mutex.");
    Black("Создана очередь.");
    DebugSave('I', "Mutex exist. Wait.");
    Black("Ожидание разрешения");
    // Without a time limit, but a program that is asked to end does not stay in the wait.
    uint32_t result = mutex.Wait(plat::INFINITE_WAIT, &plat::ProcessStop());
    // The stop result throws RunStopped. Whatever is still held is released at the end of
    // CreateNewArch.
    if (result == plat::WAIT_STOPPED)
        throw RunStopped{};
    if (result != plat::WAIT_OBJECT_0) {
        DebugSave('I', "What is it ? [%d][%d].", int(result), plat::LastError());
        Red("Непредвиденная ошибка.");
        mutex.Release();
        throw NoRun{};
    }
    DebugSave('I', "Done. Get global mutex.");
    Black("Разрешение получено.");
}

// Copies the client's working database to the working copy and that to the backup copy.
void CopyClientDatabase(plat::NamedMutex& mutex, const std::string& localPath)
{
    // SetClientDir leaves ClientDir ending in a delimiter, so "data" follows it directly.
    std::string clientDb = std::string(ClientDir) + "data" + plat::PathDelim + "db_quor.qdb";
    if (ClientDir[0] == '\0' || !plat::RegularFileExists(clientDb)) {
        mutex.Release();
        DebugSave('E', "Рабочая база данных Quor не найдена [%s].", clientDb.c_str());
        Red("Рабочая база данных Quor не найдена, архивация не выполнена.");
        throw NoRun{};
    }
    std::string dataDir = ProgramDataFolder(localPath);
    plat::ForceDirectories(dataDir);
    Black("Получение данных.");
    std::string working = dataDir + "db_quor.qdb";
    std::string backup = dataDir + "db_quor.backup";
    // A failed first copy is only reported. The backup copy is still made from whatever working
    // copy the folder holds, and only that second failure refuses the run.
    if (int err = plat::CopyFileOver(clientDb, working)) {
        DebugSave('E', "Copy DB error [%d].", err);
        Red("Ошибка работы с хранилищем данных.");
    } else {
        DebugSave('I', "Copy DB.");
        Black("Данные получены.");
    }
    if (int err = plat::CopyFileOver(working, backup)) {
        DebugSave('E', "Copy backup DB error [%d].", err);
        Red("Ошибка резевного копирования.");
        mutex.Release();
        throw NoRun{};
    }
    DebugSave('I', "Copy backup DB.");
    WriteLog(Form1, kColorGreen, kStylePlain, "Резервная копия создана.");
    // On success the mutex is released here, so the client's database stays locked only while it
    // is being copied.
    mutex.Release();
}

// Tries nn = 1, 2, … and returns the first name that does not exist in the folder. For example,
// with _01 and _02 taken for the date, it returns the _03 name. The loop has no upper bound, and
// snprintf cuts a name at 63 characters.
std::string FirstFree(const std::string& folder, const char* pattern, const std::string& date)
{
    for (int nn = 1;; ++nn) {
        char name[64];
        std::snprintf(name, sizeof name, pattern, date.c_str(), nn);
        if (!plat::FileExists(folder + name))
            return name;
    }
}

// The database name and the data file name are numbered independently, each in its own folder. The
// data file's path must stay shorter than kArchVolumePathSize because Create copies it into a
// buffer of that size.
Names ChooseNames(const std::string& localPath, const std::string& archPath)
{
    Names names;
    std::string date = CompactDate(LocalNow());
    std::string dataDir = ProgramDataFolder(localPath);
    names.dbFileName = FirstFree(dataDir, "quor_arch_%s_%02d_01.qdb", date);
    std::string dbFull = dataDir + names.dbFileName;
    DebugSave('I', "Arch DB name [%s]", dbFull.c_str());
    WriteLog(Form1, kColorGreen, kStyleBold, "Имя файла архивной БД: %s", dbFull.c_str());
    std::string folder = plat::WithTrailingDelim(archPath);
    names.dataFile = folder + FirstFree(folder, "quor_arch_%s_%02d_01.dat", date);
    if (names.dataFile.size() >= kArchVolumePathSize) {
        DebugSave('E', "Слишком длинный путь к файлу архива [%s].", names.dataFile.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Слишком длинный путь к файлу архива: %s", names.dataFile.c_str());
        throw NoRun{};
    }
    DebugSave('I', "Arch data file name [%s]", names.dataFile.c_str());
    WriteLog(Form1, kColorGreen, kStyleBold, "Имя файла архива: %s", names.dataFile.c_str());
    return names;
}

// Compacts the working copy and makes sure no connected archive has the name already.
void CheckNameIsFree(const std::string& displayName)
{
    // Opens the working copy relative to the module. A failed vacuum is only reported. A database
    // that did not open skips the vacuum but is still queried.
    Tsqlite db(plat::ThisModule(), "data/db_quor.qdb");
    if (db.Db && !db.Vacuum()) {
        DebugSave('E', "Ошибка упаковки базы данных [%s]", "data/db_quor.qdb");
        Red("Ошибка упаковки базы данных: data/db_quor.qdb");
    }
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, "select id from arch_tbl where archname=?", {displayName});
    int rc = db.Next(&cell);
    db.Free(&cell);
    // SQLITE_ROW means an archive with this name is already connected. Any result other than
    // SQLITE_DONE also refuses the run, after its own message.
    if (rc == SQLITE_ROW) {
        DebugSave('E', "Архив с именем [%s] уже подключен.", displayName.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Архив с именем [%s] уже подключен, архивация не выполнена.",
                 displayName.c_str());
    } else if (rc != SQLITE_DONE) {
        DebugSave('E', "Невозможно проверить имя архива в копии рабочей базы данных [%d].", rc);
        Red("Невозможно проверить имя архива в копии рабочей базы данных, архивация не выполнена.");
    }
    if (rc != SQLITE_DONE)
        throw NoRun{};
}

void Create(const std::string& displayName, plat::NamedMutex& mutex)
{
    std::string start = DottedDateTime(LocalNow());
    std::string localPath, archPath;
    {
        // Both paths are copied under one lock, so they come from the same registry state.
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        localPath = QReg->LocalPath;
        archPath = QReg->AutoArchPath;
    }
    SetClientDir(localPath);
    if (!ProgramFolderIsCurrent())
        throw NoRun{};
    // A run that could not list its archive would only have made it to remove it again.
    if (!NextArchSectionOrRefuse(ArchsIniPath(localPath), "архивация не выполнена"))
        throw NoRun{};
    // The leftovers of killed runs go before this run creates anything.
    if (!RemoveLeftoversOfKilledRuns(localPath))
        throw NoRun{};
    TakeMutex(mutex);
    CopyClientDatabase(mutex, localPath);
    Names names = ChooseNames(localPath, archPath);
    CheckNameIsFree(displayName);
    StopPoint();
    DebugSave('I', "Create new arch with name [%s]", displayName.c_str());
    WriteLog(Form1, kColorGreen, kStyleBold, "Имя нового архива: %s", displayName.c_str());
    // The buffer is zeroed and ChooseNames has checked the length, so the copy always leaves a
    // terminating zero.
    char dataFilePath[kArchVolumePathSize] = {};
    std::memcpy(dataFilePath, names.dataFile.c_str(), names.dataFile.size());
    const ArchListing listing{ArchsIniPath(localPath), start, displayName};
    int count = ExecuteArch(displayName, names.dbFileName, dataFilePath, &listing);
    SetLabel(Form1, 27, std::to_string(count));
}

} // namespace

// NoRun needs no message because the refusal was reported where it was thrown. The list refresh
// and the closing log line follow every outcome, including unknown exceptions.
void CreateNewArch(const std::string& displayName)
{
    plat::NamedMutex mutex;
    try {
        Create(displayName, mutex);
    } catch (const NoRun&) {
    } catch (const RunStopped&) {
        ReportRunStopped();
    } catch (...) {
        DebugSave('E', "ERROR : CreateNewArch");
        WriteLog(Form1, kColorRed, kStyleBold, "Неопознанная ошибка при создании архива.");
    }
    RequestRefreshArchList();
    WriteLog(Form1, kColorGreen, kStyleBold, "Окно архиватора можно закрыть.");
    if (mutex.Held())
        mutex.Release();
}
