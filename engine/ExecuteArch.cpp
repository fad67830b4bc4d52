#include "ExecuteArch.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "ArchFile.h"
#include "ClientProtocol.h"
#include "Clock.h"
#include "Debugsave.h"
#include "DirRoutines.h"
#include "Files.h"
#include "MoveAllToArch.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "Tsqlite.h"
#include "Tvectortree.h"
#include "WindowUpdate.h"

namespace {

// A stage of the run failed; the text is shown after "Ошибка архивации. ".
struct StageFailure {
    std::string text;
};
// A failure that only the last handler reports ("300").
struct UnforeseenFailure {};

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
    std::string folder = plat::FolderOf(plat::GetModuleFileName(plat::ThisModule()));
    if (!folder.empty() && folder.size() > 1)
        folder.pop_back();
    return folder;
}

// Statements run as First, one Next when prepared, and Free.
int RunOnce(Tsqlite& db, const char* sql)
{
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, sql, {});
    int rc = cell ? db.Next(&cell) : SQLITE_MISUSE;
    db.Free(&cell);
    return rc;
}

void RunDelete(Tsqlite& db, const char* format, int32_t id)
{
    sqlite3_stmt* cell = nullptr;
    db.First(&cell, format, id);
    if (cell)
        db.Next(&cell);
    db.Free(&cell);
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
        db.Exec(sql, {});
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
    // the archive data file that carries it is.
    run.arch->Exec("PRAGMA journal_mode=MEMORY");
    run.arch->Exec("PRAGMA synchronous=OFF");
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

void ArchiveClientLogs(char* dataFilePath)
{
    WriteLog(Form1, kColorGreen, kStyleBold, "Архивация протоколов работы программы.");
    DebugSave('I', "Архивация протоколов работы программы.");
    std::string logs = std::string(ClientDir) + "data" + plat::PathDelim + "logs" + plat::PathDelim;
    std::string kept = logs + CompactDate(LocalNow()) + plat::PathDelim + "Quor 5" + plat::PathDelim + "Quor 5.txt";
    bool ok = ExportToArch(logs, "\\data\\logs\\", dataFilePath, true, -1, kept);
    RmIfEmpty(logs);
    if (!ok)
        throw StageFailure{"Ошибка архивации. Ошибка экспорта в архив."};
}

// Appends the archive database as the last records of the current volume, then syncs it.
void AppendArchiveDatabase(RunState& run, const std::string& archDbFileName, const char* dataFilePath)
{
    DebugSave('I', "Архивная база [%s].", dataFilePath);
    run.arch.reset(); // closed before its file is read
    run.dataFile = plat::OpenFile(dataFilePath, "ab");
    if (!run.dataFile) {
        DebugSave('E', "ExecuteArch: Невозможно прочитать файл [%d][%s]", errno, dataFilePath);
        throw UnforeseenFailure{};
    }
    std::string dbPath = Native({ProgramFolder(), "data", archDbFileName});
    DebugSave('I', "Резерв [%s].", dbPath.c_str());
    FILE* probe = plat::OpenFile(dbPath, "rb");
    if (!probe) {
        int e = errno;
        DebugSave('E', "Невозможно прочитать базу для архивирования:[%d] %s", e, dbPath.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Невозможно прочитать базу для архивирования: %s", dbPath.c_str());
        std::fclose(run.dataFile);
        run.dataFile = nullptr;
        throw 100;
    }
    std::fclose(probe);
    int64_t size = plat::FileSize(dbPath);
    bool ok = size >= 0 && AppendArchRecord(run.dataFile, DirRecord, "\\data\\arch\\") &&
              AppendArchRecordFromFile(run.dataFile, DbRecord, "\\data\\arch\\" + archDbFileName, dbPath,
                                       uint64_t(size)) &&
              plat::SyncFile(run.dataFile);
    FILE* f = run.dataFile;
    run.dataFile = nullptr;
    if (std::fclose(f) != 0 || !ok) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", errno, dataFilePath);
        throw UnforeseenFailure{};
    }
    plat::DeleteFile(dbPath);
}

std::string ChooseClearJobName(const std::string& folder)
{
    for (unsigned n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "jobv2_%04u.txt", n);
        std::string path = folder + name;
        if (!plat::FileExists(path))
            return path;
    }
}

// Writes the whole clear-job file under a temporary name; it is renamed only once the working
// copy's deletions are ready to be committed.
std::string WriteClearJob(RunState& run)
{
    std::string folder = std::string(ClientDir) + "clearjob" + plat::PathDelim;
    plat::ForceDirectories(folder);
    std::string finalPath = ChooseClearJobName(folder);
    run.clearJobTemp = folder + "." + plat::FileNameOf(finalPath) + ".part";
    run.clearJob = plat::OpenFile(run.clearJobTemp, "w");
    if (!run.clearJob) {
        DebugSave('E', "ExecuteArch: Невозможно прочитать файл [%d][%s]", errno, finalPath.c_str());
        throw UnforeseenFailure{};
    }
    bool ok = std::fputs("\n", run.clearJob) >= 0;
    for (const Tsdel& d : SdelList) {
        TVectorTreeStruct* folderNode = run.tree->FindById(d.FolderId);
        if (!folderNode)
            throw UnforeseenFailure{};
        ok = ok && std::fprintf(run.clearJob, "%d\n%d\n%d\n%s\n%s\n", d.MsgId, d.FolderId, d.DateCreate,
                                d.Referens.c_str(), folderNode->Name.c_str()) >= 0;
    }
    ok = ok && plat::SyncFile(run.clearJob);
    FILE* f = run.clearJob;
    run.clearJob = nullptr;
    if (std::fclose(f) != 0 || !ok) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", errno, finalPath.c_str());
        throw UnforeseenFailure{};
    }
    return finalPath;
}

int RemoveFromTree(TVectorTree& tree, const Tsdel& d)
{
    TVectorTreeStruct* folder = tree.FindById(d.FolderId);
    if (!folder)
        return 0;
    auto& records = folder->Records;
    auto before = records.size();
    std::erase_if(records, [&](const std::unique_ptr<TRecord>& r) { return r->Id == d.MsgId; });
    return int(before - records.size());
}

void CleanWorkingCopy(RunState& run, const std::string& clearJobPath)
{
    run.work = std::make_unique<Tsqlite>(plat::ThisModule(), kWorkingCopy);
    RunOnce(*run.work, "begin");
    for (const Tsdel& d : SdelList) {
        RunDelete(*run.work, "delete from msgs_tbl where id=%u", d.MsgId);
        RunDelete(*run.work, "delete from files_tbl where parentid=%u", d.MsgId);
        RunDelete(*run.work, "delete from rcp_tbl where parentid=%u", d.MsgId);
        RunDelete(*run.work, "delete from sign_tbl where parentid=%u", d.MsgId);
        RunDelete(*run.work, "delete from conf_tbl where parentid=%u", d.MsgId);
        run.count += RemoveFromTree(*run.tree, d);
    }
    int err = 0;
    if (!plat::MoveNoReplace(run.clearJobTemp, clearJobPath, &err)) {
        DebugSave('E', "ExecuteArch: Невозможно записать файл [%d][%s]", err, clearJobPath.c_str());
        throw UnforeseenFailure{};
    }
    run.clearJobTemp.clear();
    plat::SyncDir(plat::FolderOf(clearJobPath));
    RunOnce(*run.work, "commit");
    SdelList.clear();
    DebugSave('I', "Очистка завершена");
    DebugSave('I', "Упаковка базы данных");
    run.work->Vacuum();
    run.work.reset();
    WriteLog(Form1, kColorBlack, kStylePlain, "Очистка и упаковка завершена");
    DebugSave('I', "Упаковка завершена");
}

void Run(RunState& run, const std::string& archName, const std::string& archDbFileName, char* dataFilePath)
{
    TellClient("arch:start");
    {
        Tsqlite working(plat::ThisModule(), kWorkingCopy);
        IndexMessageRows(working);
    }
    LoadTree(run);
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
    if (!MoveAllToArch(run.backup.get(), run.arch.get(), rootId, documents->Id, dataFilePath, run.tree.get()))
        throw StageFailure{"Ошибка архивации. Ошибка перемещения в архив."};
    ArchiveClientLogs(dataFilePath);
    AppendArchiveDatabase(run, archDbFileName, dataFilePath);
    Say(kColorBlack, kStylePlain, "Очистка рабочей базы данных от заархивированных сообщений");
    std::string clearJobPath = WriteClearJob(run);
    CleanWorkingCopy(run, clearJobPath);
    Say(kColorGreen, kStyleBold, "Архивация завершена успешно!");
    run.backup.reset();
    plat::DeleteFile(Native({ProgramFolder(), kBackupCopy}));
    TellClient("arch:end");
    SetLabel(Form1, 28, "Выполнено 100%");
    SetLabel(Form1, 25, "Завершено " + DottedDateTime(LocalNow()));
}

void ReportFailure(const char* text)
{
    DebugSave('E', "ERROR : Ошибка архивации. %s", text);
    WriteLog(Form1, kColorRed, kStyleBold, "Ошибка архивации. %s", text);
}

} // namespace

int ExecuteArch(const std::string& archName, const std::string& archDbFileName, char* dataFilePath)
{
    RunState run;
    try {
        Run(run, archName, archDbFileName, dataFilePath);
    } catch (const std::exception& e) {
        ReportFailure(e.what());
    } catch (const StageFailure& f) {
        ReportFailure(f.text.c_str());
    } catch (int number) {
        DebugSave('E', "ERROR : Ошибка архивации. %d", number);
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка архивации. %d", number);
    } catch (...) {
        ReportFailure("300");
    }
    return run.count;
}
