#include "ExecuteArch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "ArchFile.h"
#include "ArchsIni.h"
#include "ClientProtocol.h"
#include "Clock.h"
#include "Debugsave.h"
#include "DirRoutines.h"
#include "Files.h"
#include "MoveAllToArch.h"
#include "Paths.h"
#include "RunStop.h"
#include "SystemInfo.h"
#include "Tsqlite.h"
#include "Tvectortree.h"
#include "VolumeRecord.h"
#include "WindowUpdate.h"

namespace {

// A stage of the run failed; the text is shown after "Ошибка архивации. ". A failed write
// names its file and its cause (the system's error, or the program's own cause) for a second
// red line.
struct StageFailure {
    std::string text;
    std::string file = {};
    int err = 0;
    bool reading = false;   // the file failed to be read, not written
    std::string cause = {}; // known to the program where the system gave no error
};
// A failure that only the last handler reports ("300"), with the file of a failed write.
struct UnforeseenFailure {
    std::string file = {};
    int err = 0;
    bool reading = false;
    std::string cause = {};
};

const char* kWorkingCopy = "data/db_quor.qdb";
const char* kBackupCopy = "data/db_quor.backup";

std::string Native(std::initializer_list<std::string> parts)
{
    std::string path;
    for (const auto& p : parts) {
        if (!path.empty() && path.back() != plat::PathDelim)
            path += plat::PathDelim;
        path += p;
    }
    return path;
}

std::string ProgramFolder()
{
    std::string folder = plat::ProgramFolder();
    if (folder.size() > 1)
        folder.pop_back();
    return folder;
}

// A statement of the run that failed: logged by Tsqlite, shown here.
void ShowStatementFailure(const char* sql)
{
    DebugSave('E', "Ошибка выполнения запроса: %s", sql);
    WriteLog(Form1, kColorRed, kStyleBold, "Ошибка выполнения запроса: %s", sql);
}

// Statements run as First, one Next when prepared, and Free; a failure is shown.
void RunOnce(Tsqlite& db, const char* sql)
{
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, sql, {});
    int rc = cell ? db.Next(&cell) : SQLITE_MISUSE;
    db.Free(&cell);
    if (rc != SQLITE_DONE)
        ShowStatementFailure(sql);
}

// Deletes the rows of table whose column holds id. The statement runs for every archived
// message: it is prepared once and kept; a failure is shown with the id in its text.
void RunDelete(Tsqlite& db, const char* table, const char* column, int32_t id)
{
    char sql[128];
    std::snprintf(sql, sizeof sql, "delete from %s where %s=?", table, column);
    sqlite3_stmt* cell = nullptr;
    db.FirstKept(&cell, sql, {uint32_t(id)});
    int rc = cell ? db.Next(&cell) : SQLITE_MISUSE;
    db.Free(&cell);
    if (rc != SQLITE_DONE) {
        std::snprintf(sql, sizeof sql, "delete from %s where %s=%u", table, column, unsigned(id));
        ShowStatementFailure(sql);
    }
}

void ExecShown(Tsqlite& db, const char* sql)
{
    if (!db.Exec(sql, {}))
        ShowStatementFailure(sql);
}

// Everything a run holds; released on every path. The working-copy connection is closed
// without "commit" when the run did not get that far, so its deletions are not kept.
struct RunState {
    std::unique_ptr<TVectorTree> tree;
    std::unique_ptr<Tsqlite> arch, backup, work;
    FILE* dataFile = nullptr;
    FILE* clearJob = nullptr;
    std::string clearJobTemp;
    int count = 0;
    std::string firstVolume;
    std::vector<std::string> logFiles;   // the client's log files now in the archive
    bool listed = false;                 // the archive is complete and listed: it stays
    bool published = false;              // the client has its clear-job file

    ~RunState()
    {
        if (dataFile)
            std::fclose(dataFile);
        if (clearJob)
            std::fclose(clearJob);
        if (!clearJobTemp.empty())
            plat::DeleteFile(clearJobTemp);
    }
};

void Say(int color, int style, const char* text)
{
    DebugSave('I', "%s", text);
    WriteLog(Form1, color, style, "%s", text);
}

void TellClient(const char* text)
{
    SendToClient(text, 'E');
}

// The run looks up and deletes the rows of each message by parentid. The client's tables are
// indexed only by id, which turns every such statement into a scan of the whole table; these
// indexes go into the archiver's own copies only (the working copy is replaced by the next
// run's copy, the backup copy is deleted at the end).
void IndexMessageRows(Tsqlite& db)
{
    for (const char* sql : {"create index if not exists conf_tbl_parentid on conf_tbl (parentid)",
                            "create index if not exists rcp_tbl_parentid on rcp_tbl (parentid)",
                            "create index if not exists files_tbl_parentid on files_tbl (parentid)",
                            "create index if not exists sign_tbl_parentid on sign_tbl (parentid)"})
        ExecShown(db, sql);
}

void LoadTree(RunState& run)
{
    run.tree = std::make_unique<TVectorTree>();
    try {
        Say(kColorBlack, kStylePlain, "Загрузка рабочего дерева.");
        run.tree->LoadTreeSQL(1, kWorkingCopy, nullptr, nullptr);
        DebugSave('I', "OK.");
        WriteLog(Form1, kColorBlack, kStylePlain, "Загружено.");
    } catch (...) {
        DebugSave('E', "ERROR : LoadTreeSQL");
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка загрузки дерева каталогов.");
    }
}

void OpenArchiveDatabase(RunState& run, const std::string& archDbFileName)
{
    DebugSave('I', "Попытка открыть БД нового архива [%s]", archDbFileName.c_str());
    std::string path = std::string("data") + plat::PathDelim + archDbFileName;
    run.arch = std::make_unique<Tsqlite>(plat::ThisModule(), path.c_str());
    if (!run.arch->Db)
        throw StageFailure{"Ошибка архивации. Невозможно создать базу данных."};
    // The new file is worth nothing until the run completes and nobody else opens it meanwhile:
    // its journal stays in memory (a failed message still rolls back) and it is not synced;
    // the archive data file that carries it is. The connection keeps its lock from the first
    // write to the close, so a message's transaction neither takes nor checks file locks.
    ExecShown(*run.arch, "PRAGMA journal_mode=MEMORY");
    ExecShown(*run.arch, "PRAGMA synchronous=OFF");
    ExecShown(*run.arch, "PRAGMA locking_mode=EXCLUSIVE");
}

void CountMessages(RunState& run)
{
    run.backup = std::make_unique<Tsqlite>(plat::ThisModule(), kBackupCopy);
    if (!run.backup->Db)
        return;
    IndexMessageRows(*run.backup);
    sqlite3_stmt* cell = nullptr;
    run.backup->First(&cell, "select count(id) from msgs_tbl where narch=0");
    if (cell) {
        run.backup->Next(&cell);
        TotalCount = run.backup->sqlite3_column_int(cell, 0);
        SetProgressMax(Form1, TotalCount);
    }
    run.backup->Free(&cell);
}

void ShowStart()
{
    WriteLog(Form1, kColorBlack, kStyleBold, "Всего сообщений готовых к архивированию [%i]", TotalCount);
    DebugSave('I', "Всего сообщений готовых к архивированию [%i]", TotalCount);
    ErrorCount = ArchivedCount = SkippedCount = ProcessedCount = 0;
    SetLabel(Form1, 25, DottedDateTime(LocalNow()));
    SetProgress(Form1, ProcessedCount);
    SetLabel(Form1, 27, std::to_string(ArchivedCount));
    SetLabel(Form1, 30, std::to_string(ErrorCount));
    SetLabel(Form1, 31, std::to_string(ProcessedCount) + "/" + std::to_string(TotalCount));
    SetLabel(Form1, 33, std::to_string(TotalCount));
    SetLabel(Form1, 36, std::to_string(SkippedCount));
    SetLabel(Form1, 28, "Обработано :");
}

int32_t InsertRootFolder(RunState& run, const std::string& archName)
{
    sqlite3_stmt* cell = nullptr;
    run.arch->First(&cell,
                    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) "
                    "values (0, ?, 0, 7, 2, 20, 21)",
                    {archName});
    if (!cell)
        throw StageFailure{"Ошибка архивации. Невозможно выполнить запрос."};
    run.arch->Next(&cell);
    auto rootId = static_cast<int32_t>(run.arch->LastInsertId());
    run.arch->Free(&cell);
    return rootId;
}

std::string ClientLogFolder()
{
    return std::string(ClientDir) + "data" + plat::PathDelim + "logs" + plat::PathDelim;
}

// Writes the client's older logs into the archive; they are deleted only once the archive is
// complete, synced and listed.
void ArchiveClientLogs(RunState& run, char* dataFilePath)
{
    WriteLog(Form1, kColorGreen, kStyleBold, "Архивация протоколов работы программы.");
    DebugSave('I', "Архивация протоколов работы программы.");
    std::string logs = ClientLogFolder();
    std::string kept = logs + CompactDate(LocalNow()) + plat::PathDelim + "Quor 5" + plat::PathDelim + "Quor 5.txt";
    ExportReport report;
    bool ok = ExportToArch(logs, "\\data\\logs\\", dataFilePath, ExportMode::ClientLogs, -1, kept, report);
    run.logFiles = std::move(report.archived);
    for (const std::string& problem : report.unreadable)
        WriteLog(Form1, kColorRed, kStyleBold, "Файл протокола остаётся на месте: %s", problem.c_str());
    if (!ok)
        throw StageFailure{"Ошибка архивации. Ошибка экспорта в архив.", report.failedFile, report.failedErr,
                           report.failedRead, report.failedCause};
}

void DeleteArchivedClientLogs(const RunState& run)
{
    for (const std::string& file : run.logFiles)
        plat::DeleteFile(file); // a file that stays is archived again next time
    RmIfEmpty(ClientLogFolder());
}

// Appends the archive database as the last records of the current volume, then syncs it.
void AppendArchiveDatabase(RunState& run, const std::string& archDbFileName, const char* dataFilePath)
{
    DebugSave('I', "Архивная база [%s].", dataFilePath);
    run.arch.reset(); // closed before its file is read
    run.dataFile = plat::OpenFile(dataFilePath, "ab");
    if (!run.dataFile) {
        const int e = errno;
        DebugSave('E', "ExecuteArch: Невозможно прочитать файл [%d][%s]", e, dataFilePath);
        throw UnforeseenFailure{dataFilePath, e};
    }
    std::string dbPath = Native({ProgramFolder(), "data", archDbFileName});
    DebugSave('I', "Резерв [%s].", dbPath.c_str());
    FILE* probe = plat::OpenFile(dbPath, "rb");
    if (!probe) {
        int e = errno;
        DebugSave('E', "Невозможно прочитать базу для архивирования:[%d] %s", e, dbPath.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Невозможно прочитать базу для архивирования: %s", dbPath.c_str());
        ReportFileFault(dbPath, e, true);
        std::fclose(run.dataFile);
        run.dataFile = nullptr;
        throw 100;
    }
    std::fclose(probe);
    int64_t size = plat::FileSize(dbPath);
    CopyFault fault;
    errno = 0;
    bool ok = size >= 0 && AppendArchRecord(run.dataFile, DirRecord, "\\data\\arch\\") &&
              AppendArchRecordFromFile(run.dataFile, DbRecord, "\\data\\arch\\" + archDbFileName, dbPath,
                                       uint64_t(size), &fault) &&
              plat::SyncFile(run.dataFile);
    int e = errno;
    FILE* f = run.dataFile;
    run.dataFile = nullptr;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", e, dataFilePath);
        throw UnforeseenFailure{fault.source ? dbPath : std::string(dataFilePath), e, fault.source,
                                fault.cause ? fault.cause : ""};
    }
    plat::DeleteFile(dbPath);
}

// Makes the creations and renames inside folder durable; which names the folder ("архива",
// "программы") in the red line of a failure.
void SyncFolder(const std::string& folder, const char* which)
{
    int err = 0;
    if (plat::SyncDir(folder, &err))
        return;
    DebugSave('E', "ExecuteArch: Невозможно сохранить каталог [%d][%s]", err, folder.c_str());
    throw StageFailure{std::string("Невозможно сохранить каталог ") + which + " " + folder + ": " +
                       plat::ErrorText(err)};
}

struct ClearJobName {
    unsigned number = 0;
    std::string path;
    // The temporary name under which the file is written.
    std::string Temporary() const { return plat::FolderOf(path) + "." + plat::FileNameOf(path) + ".part"; }
};

// The first clear-job file name from the number from on that is free: neither a file nor another
// writer's temporary of it holds it.
ClearJobName ChooseClearJobName(const std::string& folder, unsigned from = 1)
{
    for (ClearJobName job{from, {}};; ++job.number) {
        char name[32];
        std::snprintf(name, sizeof name, "jobv2_%04u.txt", job.number);
        job.path = folder + name;
        if (!plat::FileExists(job.path) && !plat::FileExists(job.Temporary()))
            return job;
    }
}

// Writes the whole clear-job file under a temporary name, created exclusively: another writer's
// temporary of the same number makes the run take the next number. It is renamed only once the
// working copy's deletions are ready to be committed.
ClearJobName WriteClearJob(RunState& run)
{
    std::string folder = std::string(ClientDir) + "clearjob" + plat::PathDelim;
    plat::ForceDirectories(folder);
    ClearJobName job;
    while (!run.clearJob) {
        job = ChooseClearJobName(folder, job.number + 1);
        errno = 0;
        run.clearJob = plat::OpenFile(job.Temporary(), "wx");
        const int e = errno;
        if (run.clearJob) {
            run.clearJobTemp = job.Temporary();
        } else if (e != EEXIST) {
            DebugSave('E', "ExecuteArch: Невозможно прочитать файл [%d][%s]", e, job.path.c_str());
            throw UnforeseenFailure{job.Temporary(), e};
        }
    }
    bool ok = std::fputs("\n", run.clearJob) >= 0;
    for (const Tsdel& d : SdelList) {
        TVectorTreeStruct* folderNode = run.tree->FindById(d.FolderId);
        if (!folderNode)
            throw UnforeseenFailure{};
        errno = 0;
        ok = ok && std::fprintf(run.clearJob, "%d\n%d\n%d\n%s\n%s\n", d.MsgId, d.FolderId, d.DateCreate,
                                d.Referens.c_str(), folderNode->Name.c_str()) >= 0;
    }
    ok = ok && plat::SyncFile(run.clearJob);
    int e = errno;
    FILE* f = run.clearJob;
    run.clearJob = nullptr;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", e, job.path.c_str());
        throw UnforeseenFailure{run.clearJobTemp, e};
    }
    return job;
}

// Takes the records of the archived messages out of their folders in the tree: every record whose
// id is that of an archived message of its folder. One pass over each folder's records, however
// many of its messages were archived. Returns how many records went.
int RemoveFromTree(TVectorTree& tree, const std::vector<Tsdel>& archived)
{
    std::map<int32_t, std::unordered_set<int32_t>> idsByFolder;
    for (const Tsdel& d : archived)
        idsByFolder[d.FolderId].insert(d.MsgId);
    int removed = 0;
    for (const auto& [folderId, ids] : idsByFolder) {
        TVectorTreeStruct* folder = tree.FindById(folderId);
        if (folder)
            removed += int(std::erase_if(folder->Records, [&ids](const std::unique_ptr<TRecord>& r) {
                return ids.count(r->Id) != 0;
            }));
    }
    return removed;
}

// Deletes the archived messages from the working copy inside one transaction, which is
// committed only once the client has its clear-job file.
void DeleteFromWorkingCopy(RunState& run)
{
    run.work = std::make_unique<Tsqlite>(plat::ThisModule(), kWorkingCopy);
    RunOnce(*run.work, "begin");
    for (const Tsdel& d : SdelList) {
        RunDelete(*run.work, "msgs_tbl", "id", d.MsgId);
        RunDelete(*run.work, "files_tbl", "parentid", d.MsgId);
        RunDelete(*run.work, "rcp_tbl", "parentid", d.MsgId);
        RunDelete(*run.work, "sign_tbl", "parentid", d.MsgId);
        RunDelete(*run.work, "conf_tbl", "parentid", d.MsgId);
    }
    run.count += RemoveFromTree(*run.tree, SdelList);
}

// Enters the complete archive in "archs.ini" and makes the rename durable before the client may
// be given the clear-job file. From the rename on the archive stays, whatever follows; its record
// of created volumes goes once the listing is on the disk (until then, the next run decides by
// what "archs.ini" holds).
void ListArchive(RunState& run, const ArchListing* listing)
{
    if (listing) {
        ArchRecord record{listing->start, DottedDateTime(LocalNow()), run.count, run.firstVolume,
                          listing->displayName};
        int err = 0;
        if (RecordNewArchive(listing->iniPath, record, &err) == 0) {
            DebugSave('E', "Невозможно записать archs.ini [%d]", err);
            if (err == EOVERFLOW)
                throw StageFailure{NoArchSectionText() + "."};
            // Another program changed the list meanwhile: its change is not overwritten.
            if (err == EEXIST)
                throw StageFailure{"Список архивов изменён другой программой и не перезаписан.", listing->iniPath, err};
            throw StageFailure{"Невозможно записать список архивов.", listing->iniPath, err};
        }
    }
    run.listed = true;
    if (listing)
        SyncFolder(plat::FolderOf(listing->iniPath), "программы");
    ForgetVolumeRecord();
}

// Renames the clear-job file to its final name, never over a file of that name: one that another
// writer has published meanwhile stays, and this one takes the next free number.
void PublishClearJob(RunState& run, ClearJobName job)
{
    int err = 0;
    while (!plat::MoveNoReplace(run.clearJobTemp, job.path, &err)) {
        if (err != EEXIST) {
            DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", err, job.path.c_str());
            throw UnforeseenFailure{job.path, err};
        }
        const ClearJobName next = ChooseClearJobName(plat::FolderOf(job.path), job.number + 1);
        DebugSave('I', "Файл [%s] уже существует, выбрано имя [%s]", job.path.c_str(), next.path.c_str());
        job = next;
    }
    run.clearJobTemp.clear();
    plat::SyncDir(plat::FolderOf(job.path));
    run.published = true;
}

void FinishWorkingCopy(RunState& run)
{
    RunOnce(*run.work, "commit");
    SdelList.clear();
    DebugSave('I', "Очистка завершена");
    DebugSave('I', "Упаковка базы данных");
    if (!run.work->Vacuum()) {
        DebugSave('E', "Ошибка упаковки базы данных [%s]", kWorkingCopy);
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка упаковки базы данных: %s", kWorkingCopy);
    }
    run.work.reset();
    WriteLog(Form1, kColorBlack, kStylePlain, "Очистка и упаковка завершена");
    DebugSave('I', "Упаковка завершена");
}

// Creates the first volume, which begins the record of the volumes this run creates. When another
// writer has created a file of the chosen name since, the archive takes the next run number: the
// buffer and the run then name the volume created.
void CreateFirstVolume(RunState& run, char* dataFilePath)
{
    std::string volume = dataFilePath;
    int err = 0;
    std::string failed;
    FILE* created = CreateArchVolume(volume, true, &err, &failed);
    if (!created && failed == VolumeRecordPath()) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", err, failed.c_str());
        throw StageFailure{"Невозможно записать список томов архива.", failed, err};
    }
    if (!created) {
        DebugSave('E', "ExportToArch: Невозможно прочитать файл [%d][%s]", err, failed.c_str());
        throw StageFailure{"Ошибка архивации. Ошибка перемещения в архив.", failed, err};
    }
    std::fclose(created);
    if (volume == run.firstVolume)
        return;
    run.firstVolume = volume;
    std::snprintf(dataFilePath, kArchVolumePathSize, "%s", volume.c_str());
    DebugSave('I', "Arch data file name [%s]", volume.c_str());
    WriteLog(Form1, kColorGreen, kStyleBold, "Имя файла архива: %s", volume.c_str());
}

void Run(RunState& run, const std::string& archName, const std::string& archDbFileName, char* dataFilePath,
         const ArchListing* listing)
{
    run.firstVolume = dataFilePath;
    StopPoint();
    TellClient("arch:start");
    {
        Tsqlite working(plat::ThisModule(), kWorkingCopy);
        IndexMessageRows(working);
    }
    LoadTree(run);
    StopPoint();
    OpenArchiveDatabase(run, archDbFileName);
    DebugSave('I', "Создание архива [%s]", archName.c_str());
    TVectorTreeStruct* documents = run.tree->FindByTreeId(6);
    CountMessages(run);
    ShowStart();
    int32_t rootId = InsertRootFolder(run, archName);
    SdelList.clear();
    ResetMoveAllToArchVisits();
    DebugSave('I', "Попытка подключения к копии рабочей базы данных [/data/db_quor.backup]");
    if (!run.backup->Db)
        throw StageFailure{"Ошибка архивации. Невозможно открыть копию базы данных."};
    Say(kColorGreen, kStyleBold,
        "Перемещение записей копии рабочей базы дынных и соответствующих файлов сообщений в архивную базу данных.");
    if (!documents)
        throw UnforeseenFailure{};
    StopPoint();
    CreateFirstVolume(run, dataFilePath);
    // MoveAllToArch ends early, without a result, when the run is to stop.
    const bool moved =
        MoveAllToArch(run.backup.get(), run.arch.get(), rootId, documents->Id, dataFilePath, run.tree.get());
    StopPoint();
    if (!moved)
        throw StageFailure{"Ошибка архивации. Ошибка перемещения в архив."};
    ArchiveClientLogs(run, dataFilePath);
    StopPoint();
    AppendArchiveDatabase(run, archDbFileName, dataFilePath);
    // The volumes' creation is made durable: no clear-job file may outlive a power loss that the
    // archive's folder entries did not.
    SyncFolder(plat::FolderOf(run.firstVolume), "архива");
    StopPoint();
    Say(kColorBlack, kStylePlain, "Очистка рабочей базы данных от заархивированных сообщений");
    const ClearJobName clearJob = WriteClearJob(run);
    DeleteFromWorkingCopy(run);
    StopPoint(); // the last one: once the archive is listed, the run finishes
    ListArchive(run, listing);
    TestPausePoint("archs.ini");
    DeleteArchivedClientLogs(run);
    PublishClearJob(run, clearJob);
    FinishWorkingCopy(run);
    Say(kColorGreen, kStyleBold, "Архивация завершена успешно!");
    run.backup.reset();
    plat::DeleteFile(Native({ProgramFolder(), kBackupCopy}));
    TellClient("arch:end");
    SetLabel(Form1, 28, "Выполнено 100%");
    SetLabel(Form1, 25, "Завершено " + DottedDateTime(LocalNow()));
}

void ReportFailure(const char* text, const std::string& file = {}, int err = 0, bool reading = false,
                   const std::string& cause = {})
{
    DebugSave('E', "ERROR : Ошибка архивации. %s", text);
    WriteLog(Form1, kColorRed, kStyleBold, "Ошибка архивации. %s", text);
    if (!file.empty())
        ReportFileFault(file, err, reading, cause);
}

} // namespace

bool ProgramFolderIsCurrent()
{
    const std::string program = ProgramFolder();
    if (plat::SameDirectory(".", program))
        return true;
    const std::string current = plat::CurrentDirectory();
    DebugSave('E', "Текущий каталог [%s] не является каталогом программы [%s], архивация не выполнена.",
              current.c_str(), program.c_str());
    WriteLog(Form1, kColorRed, kStyleBold,
             "Текущий каталог %s не является каталогом программы %s, архивация не выполнена.", current.c_str(),
             program.c_str());
    return false;
}

int ExecuteArch(const std::string& archName, const std::string& archDbFileName, char* dataFilePath,
                const ArchListing* listing)
{
    if (!ProgramFolderIsCurrent())
        return 0;
    RunState run;
    try {
        Run(run, archName, archDbFileName, dataFilePath, listing);
    } catch (const RunStopped&) {
        ReportRunStopped();
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    } catch (const StageFailure& f) {
        ReportFailure(f.text.c_str(), f.file, f.err, f.reading, f.cause);
    } catch (int number) {
        DebugSave('E', "ERROR : Ошибка архивации. %d", number);
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка архивации. %d", number);
    } catch (const UnforeseenFailure& f) {
        ReportFailure("300", f.file, f.err, f.reading, f.cause);
    } catch (...) {
        ReportFailure("300");
    }
    // The volumes of an archive that was not listed hold only copies (the client's logs go only
    // after the listing): none of them stays.
    if (!run.listed && VolumeRecordBegunWith(run.firstVolume))
        RemoveRecordedVolumes();
    if (!run.published)
        run.count = 0; // the client keeps every message
    return run.count;
}
