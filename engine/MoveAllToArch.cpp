#include "MoveAllToArch.h"

#include <cstdio>
#include <set>

#include "ArchFile.h"
#include "C_reg.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "RunStop.h"
#include "Tsqlite.h"
#include "Tvectortree.h"
#include "WindowUpdate.h"

std::vector<Tsdel> SdelList;
int32_t TotalCount = 0;
int32_t ProcessedCount = 0;
int32_t ArchivedCount = 0;
int32_t SkippedCount = 0;
int32_t ErrorCount = 0;

namespace {

// Folder ids entered during the current run: a damaged tree with a cycle still ends.
std::set<int32_t> gVisitedFolders;

const char* kMsgNoInfo = "Ошибка архивации. Невозможно получить информацию.";
const char* kMsgNoInsert = "Ошибка архивации. Невозможно добавить информацию.";

struct Folder {
    int32_t id = 0;
    std::string name;
    bool nameNull = false;
    int32_t havefiles = 0, treeid = 0, treestate = 0, imgid = 0, simgid = 0, parentid = 0;
};

struct Message {
    int32_t id = 0;
    std::string referens;
    bool referensNull = true;
    const char* sendFrom = nullptr; // valid while the message row is current
    int32_t size = 0, daterecv = 0, datesend = 0, datecreate = 0;
    const char* comment = nullptr;
    int32_t read = 0, af = 0, prior = 0, sign = 0;
};

// A statement cell that is always finalised.
class Stmt {
public:
    explicit Stmt(Tsqlite* db) : db_(db) {}
    ~Stmt() { db_->Free(&cell); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool Prepared() const { return cell != nullptr; }
    bool Row() { return Step() == SQLITE_ROW; }
    // One step; the result stays readable, so that an error is not taken for the end.
    int Step() { return last = db_->Next(&cell); }
    bool Done() const { return last == SQLITE_DONE; }
    int Int(int col) { return db_->sqlite3_column_int(cell, col); }
    uint32_t UInt(int col) { return static_cast<uint32_t>(db_->sqlite3_column_int(cell, col)); }
    const char* Text(int col) { return reinterpret_cast<const char*>(db_->sqlite3_column_text(cell, col)); }
    std::string String(int col)
    {
        const char* t = Text(col);
        return t ? t : "";
    }
    sqlite3_stmt* cell = nullptr;
    int last = SQLITE_MISUSE;

private:
    Tsqlite* db_;
};

// Runs one write statement and tells whether it ran to its end. The statements of a message
// run for every message: each is prepared once per connection and kept.
bool Run(Tsqlite* db, const char* sql, SqlValues values)
{
    Stmt s(db);
    db->FirstKept(&s.cell, sql, values);
    return s.Prepared() && db->Next(&s.cell) == SQLITE_DONE;
}

bool RunPlain(Tsqlite* db, const char* sql)
{
    return Run(db, sql, {});
}

// sql selects one count for the id bound to its one parameter.
int Count(Tsqlite* db, const char* sql, int32_t id)
{
    Stmt s(db);
    db->FirstKept(&s.cell, sql, {uint32_t(id)});
    return s.Prepared() && s.Row() ? s.Int(0) : 0;
}

void ShowCounter(int position, int32_t value)
{
    SetLabel(Form1, position, std::to_string(value));
}

void ShowProgress()
{
    SetProgress(Form1, ProcessedCount);
    SetLabel(Form1, 31, std::to_string(ProcessedCount) + "/" + std::to_string(TotalCount));
}

void CountError()
{
    ++ErrorCount;
    ShowCounter(30, ErrorCount);
}

void Fail(const char* logText, const char* windowText)
{
    DebugSave('E', "%s", logText);
    WriteLog(Form1, kColorRed, kStyleBold, "%s", windowText);
}

std::string FolderNameInTree(TVectorTree* tree, int32_t folderId)
{
    TVectorTreeStruct* node = tree ? tree->FindById(folderId) : nullptr;
    return node ? node->Name : std::string();
}

// The folder name goes into the clear-job file and, with a reference, into a path.
bool UsableNames(const std::string& folderName, const std::string& referens)
{
    if (referens.empty())
        return folderName.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    return IsSafePathPart(folderName) && IsSafePathPart(referens);
}

bool SelectionTakes(const Folder& f, const Message& m, int cConf, int cRcp)
{
    if (f.treeid == 3 && (cConf == 0 || cRcp > cConf))
        return m.comment != nullptr && std::string(m.comment) == "#confirmation#";
    if (f.treeid == 2)
        return false;
    if (m.read == 0 && (f.treeid == 1 || f.parentid == 1) && !(QReg && QReg->ArchUnread))
        return false;
    return true;
}

// Where a message's attachment folder lies in the client directory and its record name.
struct AttachmentFolder {
    std::string full;
    std::string rel;
    std::string flat; // the message's folder in the flat layout (full, when it lies there)
};

bool FolderExists(const std::string& folder)
{
    return plat::DirectoryExists(folder.substr(0, folder.size() - 1)); // a link there is no folder
}

// The flat-layout folder is still there beside the folder-and-date one: the tree load could not
// merge them. Asked only by the check before a message is written (the flat folder mostly does
// not exist: it is looked at first).
bool InBothLayouts(const AttachmentFolder& a)
{
    return a.full != a.flat && FolderExists(a.flat) && FolderExists(a.full);
}

AttachmentFolder AttachmentFolderOf(const Folder& f, const Message& m, TVectorTree* tree)
{
    std::string folderName = FolderNameInTree(tree, f.id);
    std::string date = DateDirName(m.datecreate);
    AttachmentFolder a;
    a.rel = "\\data\\files\\" + folderName + "\\" + date + "\\" + m.referens + "\\";
    std::string files = std::string(ClientDir) + "data" + plat::PathDelimStr + "files" + plat::PathDelimStr;
    a.full = files + folderName + plat::PathDelimStr + date + plat::PathDelimStr + m.referens + plat::PathDelimStr;
    // A message whose folder was not re-filed still has its attachments in the flat layout.
    a.flat = files + m.referens + plat::PathDelimStr;
    if (!plat::DirectoryExists(a.full) && plat::DirectoryExists(a.flat))
        a.full = a.flat;
    return a;
}

bool ExportAttachments(const Folder& f, const Message& m, int cFiles, char* dataFilePath, TVectorTree* tree)
{
    DebugSave('I', "Экспорт файла сообщения и вложений в архив [%s]", m.referens.c_str());
    DebugSave('I', "Вложений для сообщения [%i]", cFiles);
    WriteLog(Form1, kColorBlack, kStylePlain, "Вложений в сообщении: %i", cFiles);
    const AttachmentFolder a = AttachmentFolderOf(f, m, tree);
    ++ProcessedCount;
    ShowProgress();
    DebugSave('I', "ExportToArch start");
    ExportReport report;
    bool ok = ExportToArch(a.full, a.rel, dataFilePath, ExportMode::Attachments, cFiles, "", report);
    DebugSave('I', "ExportToArch end");
    if (!ok) {
        DebugSave('E', "Ошибка архивации (ExportToArch %d). Ошибка экспорта в архив.", 0);
        WriteLog(Form1, kColorRed, kStyleBold, "%s", "Ошибка архивации. Ошибка экспорта в архив.");
        if (!report.failedFile.empty())
            ReportFileFault(report.failedFile, report.failedErr, report.failedRead, report.failedCause);
        CountError();
        return false;
    }
    DebugSave('I', "Экспорт файла произведен успешно");
    WriteLog(Form1, kColorBlack, kStylePlain, "заархивирован.");
    ++ArchivedCount;
    ShowCounter(27, ArchivedCount);
    return true;
}

// Logs the step and prepares the per-message source query (the message id bound to its one
// parameter); false when it cannot be prepared.
bool SelectRows(Tsqlite* src, Stmt& q, const char* stepLog, const char* sql, int32_t msgId)
{
    DebugSave('I', "%s", stepLog);
    src->FirstKept(&q.cell, sql, {uint32_t(msgId)});
    return q.Prepared();
}

// A row query of a taken message that failed: the message cannot be archived whole. Both lines
// name the message and the library's reason.
void FailRowQuery(Tsqlite* src, const char* table, int32_t msgId, bool& reported)
{
    const char* reason = src->Db && src->sqlite3_errmsg ? src->sqlite3_errmsg(src->Db) : nullptr;
    const std::string tail = " [MID " + std::to_string(msgId) + "]: " + (reason ? reason : "причина неизвестна");
    const std::string logText =
        std::string("Ошибка архивации (select ") + table + "). Невозможно получить информацию." + tail;
    Fail(logText.c_str(), (kMsgNoInfo + tail).c_str());
    CountError();
    reported = true;
}

// Copies every row of a prepared source query with insert; false at the first row that cannot
// be written and when stepping the query fails (an error is never taken for the last row).
template <typename Insert>
bool CopyRows(Tsqlite* src, Stmt& q, const char* table, int32_t msgId, const char* rowLog, bool& reported,
              Insert insert)
{
    while (q.Row()) {
        DebugSave('I', "%s", rowLog);
        if (!insert())
            return false;
    }
    if (q.Done())
        return true;
    FailRowQuery(src, table, msgId, reported);
    return false;
}

bool CopyConfirmations(Tsqlite* src, Tsqlite* arch, int32_t msgId, bool& reported)
{
    Stmt q(src);
    if (!SelectRows(src, q, "Выборка подтверждений",
                    "select confname, confdate, recvdate from conf_tbl where parentid=?", msgId))
        return false;
    return CopyRows(src, q, "conf_tbl", msgId, "Запись подтверждений", reported, [&] {
        char name[kDNOutSize];
        OrderDN(q.Text(0), name);
        return Run(arch, "insert into conf_tbl (parentid, confname, confdate, recvdate) values (?, ?, ?, ?)",
                   {uint32_t(msgId), name, q.Text(1), q.Text(2)});
    });
}

bool CopySignatures(Tsqlite* src, Tsqlite* arch, int32_t msgId, bool& reported)
{
    Stmt q(src);
    if (!SelectRows(src, q, "Выборка подписей",
                    "select sgnname, sgndate, sgnzdate, hash, sign, verify from sign_tbl where parentid=?", msgId))
        return false;
    return CopyRows(src, q, "sign_tbl", msgId, "Вставка подписей", reported, [&] {
        return Run(arch,
                   "insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) "
                   "values (?, ?, ?, ?, ?, ?, ?)",
                   {uint32_t(msgId), q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.UInt(5)});
    });
}

// False with F5 reported when the attachment query cannot be prepared.
bool CopyAttachmentRecords(Tsqlite* src, Tsqlite* arch, int32_t msgId, bool& reported)
{
    DebugSave('I', "Получение информации о вложении [MID %d]", msgId);
    Stmt q(src);
    src->FirstKept(&q.cell, "select id, fname, fsize from files_tbl where parentid=?", {uint32_t(msgId)});
    if (!q.Prepared()) {
        FailRowQuery(src, "files_tbl", msgId, reported);
        return false;
    }
    return CopyRows(src, q, "files_tbl", msgId, "Запись информации о вложении в архив", reported, [&] {
        const char* fname = q.Text(1);
        return Run(arch, "insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)",
                   {uint32_t(msgId), fname ? fname : "", q.UInt(2)});
    });
}

bool CopyRecipients(Tsqlite* src, Tsqlite* arch, int32_t msgId, bool& reported)
{
    Stmt q(src);
    if (!SelectRows(src, q, "Выборка получателей", "select rcpname from rcp_tbl where parentid=?", msgId))
        return false;
    return CopyRows(src, q, "rcp_tbl", msgId, "Запись получателей", reported, [&] {
        return Run(arch, "insert into rcp_tbl (parentid, rcpname) values (?, ?)", {uint32_t(msgId), q.Text(0)});
    });
}

// Copies one taken message in a transaction of its own. It enters SdelList only once its rows
// are committed and its attachment folder is completely in the archive data file.
bool CopyTakenMessage(Tsqlite* src, Tsqlite* arch, const Folder& f, const Message& m, int cFiles,
                      char* dataFilePath, TVectorTree* tree)
{
    DebugSave('I', "\t\t%s", m.referens.c_str());
    DebugSave('I', "Запись в архив");
    bool reported = false;
    bool ok = RunPlain(arch, "begin transaction;");
    ok = ok && Run(arch,
                   "insert into msgs_tbl (id, parentid, referens, send_from, size, daterecv, datesend, "
                   "datecreate, comment, read, af, prior, sign) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {uint32_t(m.id), uint32_t(f.id), m.referensNull ? nullptr : m.referens.c_str(), m.sendFrom,
                    uint32_t(m.size), uint32_t(m.daterecv), uint32_t(m.datesend), uint32_t(m.datecreate),
                    m.comment ? m.comment : "", uint32_t(m.read), uint32_t(m.af), uint32_t(m.prior),
                    uint32_t(m.sign)});
    DebugSave('I', "Отладка 2");
    if (ok && !m.referens.empty()) {
        ok = ExportAttachments(f, m, cFiles, dataFilePath, tree);
        reported = !ok;
    }
    ok = ok && CopyConfirmations(src, arch, m.id, reported) && CopySignatures(src, arch, m.id, reported) &&
         CopyAttachmentRecords(src, arch, m.id, reported) && CopyRecipients(src, arch, m.id, reported) &&
         RunPlain(arch, "end transaction;");
    if (!ok) {
        arch->Exec("rollback;");
        if (!reported) {
            Fail(kMsgNoInsert, kMsgNoInsert);
            CountError();
        }
        return false;
    }
    SdelList.push_back({f.id, m.id, m.datecreate, m.referens});
    return true;
}

void SkipMessage()
{
    WriteLog(Form1, kColorBlack, kStylePlain, "Не соответствует критериям, пропуск.");
    DebugSave('E', "Не соответствует критериям, пропуск.");
    ++ProcessedCount;
    ShowProgress();
    ++SkippedCount;
    ShowCounter(36, SkippedCount);
}

void RefuseUnusableNames(const Message& m)
{
    DebugSave('E', "Недопустимое имя папки или ссылка сообщения, пропуск: [MID %d] %s", m.id, m.referens.c_str());
    WriteLog(Form1, kColorRed, kStyleBold, "Недопустимое имя папки или ссылка сообщения, пропуск: [MID %d]", m.id);
    ++ProcessedCount;
    ShowProgress();
    CountError();
}

// The attachment folder holds something that cannot be archived so that it unpacks again: the
// message stays in the client, the run goes on.
void RefuseAttachments(const Message& m, const std::string& problem)
{
    DebugSave('E', "Вложения сообщения не могут быть заархивированы полностью, пропуск: [MID %d] %s", m.id,
              problem.c_str());
    WriteLog(Form1, kColorRed, kStyleBold, "Вложения сообщения не могут быть заархивированы полностью, пропуск: [MID %d] %s",
             m.id, problem.c_str());
    ++ProcessedCount;
    ShowProgress();
    CountError();
}

// True when the message's attachment folder can be archived whole (checked before anything of
// the message is written); otherwise the refusal is reported.
bool AttachmentsArchivable(const Folder& f, const Message& m, TVectorTree* tree)
{
    if (m.referens.empty())
        return true;
    const AttachmentFolder a = AttachmentFolderOf(f, m, tree);
    std::string problem;
    if (InBothLayouts(a))
        problem = a.flat + " и " + a.full + ": вложения сообщения лежат в двух каталогах";
    else if (CheckArchivable(a.full, a.rel, problem))
        return true;
    RefuseAttachments(m, problem);
    return false;
}

Message ReadMessage(Stmt& q)
{
    Message m;
    m.id = q.Int(0);
    const char* ref = q.Text(1);
    m.referensNull = ref == nullptr;
    m.referens = ref ? ref : "";
    m.sendFrom = q.Text(2);
    m.size = q.Int(3);
    m.daterecv = q.Int(4);
    m.datesend = q.Int(5);
    m.datecreate = q.Int(6);
    m.comment = q.Text(7);
    m.read = q.Int(8);
    m.af = q.Int(9);
    m.prior = q.Int(10);
    m.sign = q.Int(11);
    return m;
}

// Returns false when the folder's messages failed in a way that fails the call.
bool CopyMessages(Tsqlite* src, Tsqlite* arch, const Folder& f, char* dataFilePath, TVectorTree* tree)
{
    DebugSave('I', "Получение информации о сообщениях в каталоге [SID %d]", f.id);
    Stmt q(src);
    src->First(&q.cell,
               "select id, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, prior, "
               "sign from msgs_tbl where parentid=%u AND narch=0",
               f.id);
    if (!q.Prepared()) {
        Fail(kMsgNoInfo, kMsgNoInfo);
        CountError();
        return false;
    }
    bool result = true;
    const std::string folderName = FolderNameInTree(tree, f.id);
    while (q.Row()) {
        if (RunStopRequested())
            return false;
        Message m = ReadMessage(q);
        DebugSave('I', "Контроль памяти.");
        LogMemoryStatus(ClientDir);
        DebugSave('I', "Выгрузка сообщения из БД для каталога [%s]", f.name.c_str());
        WriteLog(Form1, kColorBlack, kStylePlain, "Архивация сообщения: [MID %d] %s", m.id, m.referens.c_str());
        DebugSave('I', "Подготовка к архивации:%d %s", m.id, m.referens.c_str());
        DebugSave('I', "Выборка кол-ва подтверждений");
        int cConf = Count(src, "select count(id) as c_conf from conf_tbl where parentid=?", m.id);
        DebugSave('I', "Выборка кол-ва получателей");
        int cRcp = Count(src, "select count(id) as c_rcp from rcp_tbl where parentid=?", m.id);
        DebugSave('I', "Выборка кол-ва вложений");
        int cFiles = Count(src, "select count(id) as c_files from files_tbl where parentid=?", m.id);
        DebugSave('I', "Контроль условий архивирования");
        bool take = SelectionTakes(f, m, cConf, cRcp);
        DebugSave('I', "Отладка 1");
        if (!take)
            SkipMessage();
        else if (!UsableNames(folderName, m.referens))
            RefuseUnusableNames(m);
        else if (!AttachmentsArchivable(f, m, tree))
            continue;
        else if (!CopyTakenMessage(src, arch, f, m, cFiles, dataFilePath, tree))
            result = false;
        else
            TestPausePoint("data file");
    }
    return result;
}

Folder ReadFolder(Stmt& q)
{
    Folder f;
    f.id = q.Int(0);
    f.nameNull = q.Text(1) == nullptr;
    f.name = q.String(1);
    f.havefiles = q.Int(2);
    f.treeid = q.Int(3);
    f.treestate = q.Int(4);
    f.imgid = q.Int(5);
    f.simgid = q.Int(6);
    f.parentid = q.Int(7);
    return f;
}

bool InsertFolder(Tsqlite* arch, const Folder& f, int32_t archParentId)
{
    Stmt ins(arch);
    arch->First(&ins.cell,
                "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) "
                "values (?, ?, ?, ?, ?, ?, ?, ?)",
                {uint32_t(f.id), uint32_t(archParentId), f.nameNull ? SqlValue::Null() : SqlValue(f.name),
                 uint32_t(f.havefiles), uint32_t(7),
                 uint32_t(f.treestate), uint32_t(f.imgid), uint32_t(f.simgid)});
    if (!ins.Prepared()) {
        Fail(kMsgNoInsert, kMsgNoInsert);
        return false;
    }
    if (arch->Next(&ins.cell) != SQLITE_DONE) {
        Fail(kMsgNoInsert, kMsgNoInsert);
        CountError();
        return false;
    }
    return true;
}

bool CopyFolders(Tsqlite* src, Tsqlite* arch, int32_t archParentId, int32_t srcParentId, char* dataFilePath,
                 TVectorTree* tree)
{
    DebugSave('I', "Получение информации рабочей ветки [PID %d]", srcParentId);
    Stmt q(src);
    src->First(&q.cell,
               "select id, name, havefiles, treeid, treestate, imgid, simgid, parentid from folders_tbl where "
               "parentid=%u",
               srcParentId);
    if (!q.Prepared()) {
        Fail(kMsgNoInfo, kMsgNoInfo);
        return false;
    }
    DebugSave('I', "Архивация [PID %d]", srcParentId);
    bool result = true;
    while (q.Row()) {
        if (RunStopRequested())
            return false;
        Folder f = ReadFolder(q);
        if (!gVisitedFolders.insert(f.id).second) {
            DebugSave('E', "Папка [%d] встречается в дереве повторно, пропуск.", f.id);
            continue;
        }
        DebugSave('I', "Добавление рабочей ветки [%s] в архив", f.name.c_str());
        WriteLog(Form1, kColorBlack, kStylePlain, "Архивация папки: %s", f.name.c_str());
        if (!InsertFolder(arch, f, archParentId))
            return false;
        DebugSave('I', "Архивация каталога [%s]", f.name.c_str());
        if (f.id == 10 && !(QReg && QReg->ArchErr))
            continue;
        if (f.havefiles != 0 && !CopyMessages(src, arch, f, dataFilePath, tree))
            result = false;
        if (!result)
            break;
        result = MoveAllToArch(src, arch, f.id, f.id, dataFilePath, tree);
    }
    return result;
}

} // namespace

void ResetMoveAllToArchVisits()
{
    gVisitedFolders.clear();
}

bool MoveAllToArch(Tsqlite* src, Tsqlite* arch, int32_t archParentId, int32_t srcParentId, char* dataFilePath,
                   TVectorTree* tree)
{
    bool result = false;
    try {
        result = CopyFolders(src, arch, archParentId, srcParentId, dataFilePath, tree);
    } catch (...) {
        arch->Exec("rollback;");
        DebugSave('E', "ERROR #300 MoveAllToArch");
        WriteLog(Form1, kColorRed, kStyleBold, "MoveAllToArch:Неопознанная ошибка.");
        result = false;
    }
    Stmt commit(arch);
    arch->First(&commit.cell, "commit");
    if (commit.Prepared())
        arch->Next(&commit.cell);
    return result;
}
