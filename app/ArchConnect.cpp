#include "ArchConnect.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "ArchFile.h"
#include "ArchTable.h"
#include "ArchsIni.h"
#include "ClientProtocol.h"
#include "Dearch.h"
#include "Debugsave.h"
#include "DirRoutines.h"
#include "Files.h"
#include "MainThread.h"
#include "Paths.h"
#include "QtText.h"
#include "SystemInfo.h"
#include "Unit_main.h"
#include "WindowUpdate.h"
#include "ui_Unit_main.h"

static_assert(sizeof(TArchListEntry::FilePath) <= kArchVolumePathSize, "a data file path fits the volume buffer");

namespace {

constexpr size_t kMaxClientText = 1023;
constexpr const char* kUnpackFolderName = "archtemp";

// A line for the pane and the log.
void Black(TForm1* form, const char* text)
{
    WriteLog(form, kColorBlack, kStylePlain, "%s", text);
    DebugSave('I', "%s", text);
}

void Red(TForm1* form, const std::string& text)
{
    WriteLog(form, kColorRed, kStyleBold, "%s", text.c_str());
    DebugSave('E', "%s", text.c_str());
}

std::string WithoutDelim(std::string folder)
{
    if (!folder.empty() && folder.back() == plat::PathDelim)
        folder.pop_back();
    return folder;
}

std::string FilesRoot(const std::string& clientDir)
{
    return clientDir + "data" + plat::PathDelim + "files" + plat::PathDelim;
}

std::string UnpackFolder(const std::string& clientDir)
{
    return FilesRoot(clientDir) + kUnpackFolderName + plat::PathDelim;
}

std::string FilesFolder(const std::string& clientDir, const std::string& name)
{
    return FilesRoot(clientDir) + name + plat::PathDelim;
}

// Removes the folder when it is empty; a failed removal is reported.
void ReportedRemoveDir(const std::string& folder)
{
    int err = 0;
    if (!plat::RemoveDir(WithoutDelim(folder), &err)) {
        DebugSave('E', "RmDir result %i", err);
        WriteLog(Form1, kColorRed, kStyleBold, "RmDir result %i", err);
    }
}

// The unpacking runs on a worker thread while this thread's event loop goes on, so the window
// keeps painting and applies the unpacking's window lines and message boxes meanwhile.
std::string UnpackOffThread(TForm1* form, const std::string& destination, char* volumePath, UnpackRecord& created)
{
    std::string result;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        result = DEARCH(form, destination, volumePath, &created);
        done = true;
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // A loop ended early (the program is closing) still serves the worker's window texts.
    while (!done)
        if (plat::WaitMainThreadQueue(50))
            plat::ServeMainThreadQueue();
    worker.join();
    return result;
}

// The archive name: the name of the archive database's root folder with every ':' made '.'.
std::string ReadArchiveName(const std::string& dbFull)
{
    Tsqlite arch(plat::ThisModule(), dbFull.c_str());
    TSqlStatement st(arch);
    arch.First(st.Cell(), "select name from folders_tbl where id=1");
    std::string name = st.Step() == SQLITE_ROW ? st.Text(0) : std::string();
    for (char& c : name)
        if (c == ':')
            c = '.';
    return name;
}

// Gives the root folder the archive name; returns the number of the archive's messages.
int RenameRootAndCount(const std::string& dbFull, const std::string& name)
{
    Tsqlite arch(plat::ThisModule(), dbFull.c_str());
    arch.Exec("update folders_tbl set name=? where id=1", {name});
    TSqlStatement st(arch);
    arch.First(st.Cell(), "select count(id) from msgs_tbl");
    return st.Step() == SQLITE_ROW ? st.Int(0) : 0;
}

// Whether the archive may be connected under its name; otherwise says why.
bool MayConnect(TForm1* form, const std::string& workPath, const std::string& clientDir, const std::string& name)
{
    Tsqlite work(plat::ThisModule(), workPath.c_str());
    switch (FindArchRow(work, name)) {
    case TLookup::Found:
        form->ShowMessageBox("Архив с именем \"" + name + "\" уже загружен!");
        return false;
    case TLookup::Failed:
        Red(form, "Архив не подключен: список подключенных архивов Quor не прочитан.");
        return false;
    case TLookup::Missing:
        break;
    }
    const std::string problem = ArchiveNameProblem(work, clientDir, name);
    if (problem.empty())
        return true;
    Red(form, "Архив не подключен: имя архива [" + PrintableName(name) + "] не годится для каталога файлов (" + problem +
                  ").");
    return false;
}

// Empties the folder and removes it; a failed removal is reported.
void RemoveFilesFolder(const std::string& folder)
{
    ClearDir(folder);
    ReportedRemoveDir(folder);
}

// Makes the archive's files folder, which the connect found missing. A folder that appeared
// meanwhile is neither emptied nor filled: the connect stops (false, err set).
bool MakeFilesFolder(const std::string& folder, int& err)
{
    ReportedRemoveDir(folder); // only an empty folder would go
    return plat::CreateDir(WithoutDelim(folder), &err);
}

// Moves every entry of the unpacking folder into the archive's files folder.
void MoveUnpacked(const std::string& clientDir, const std::string& name)
{
    const std::string from = UnpackFolder(clientDir);
    const std::string to = FilesFolder(clientDir, name);
    std::vector<plat::DirEntry> entries;
    plat::ListDir(from, entries);
    for (const plat::DirEntry& e : entries) {
        int err = 0;
        if (plat::RenameReplace(from + e.name, to + e.name, &err))
            continue;
        const char* reason = std::strerror(err);
        DebugSave('E', "Ошибка перемещения из временного расположения: %s [%i]", reason, err);
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка перемещения из временного расположения: %s [%i]", reason, err);
        WriteLog(Form1, kColorRed, kStyleBold, "%s -> %s", WithoutDelim(from).c_str(), WithoutDelim(to).c_str());
    }
    plat::SyncDir(to);
}

void ExpectClientAnswer(TForm1* form, const char* command)
{
    TArchListState& s = form->ArchLists;
    s.awaitedCommand = command;
    s.awaitedAnswer = 0;
    s.awaitedText.clear();
}

// Waits for the answer registered by ExpectClientAnswer: 1 ok, -1 another answer, 0 none
// within the limit (or the command was not delivered).
int AwaitClientAnswer(TForm1* form, bool sent)
{
    TArchListState& s = form->ArchLists;
    if (sent && s.awaitedAnswer == 0) {
        QEventLoop loop;
        QTimer::singleShot(s.answerLimitMs, &loop, [&loop] { loop.quit(); });
        s.answerLoop = &loop;
        loop.exec();
        s.answerLoop = nullptr;
    }
    const int answer = sent ? s.awaitedAnswer : 0;
    s.awaitedCommand = nullptr;
    s.awaitedAnswer = 0;
    return answer;
}

// Sends the command and waits for the client's answer: 1 "ok", -1 another answer, 0 none in
// time. what names the change for the red lines of a missing or another answer.
int ConfirmedByClient(TForm1* form, const char* command, const std::string& text, const char* what)
{
    // Registered first: the client may answer inside its handler, before the send returns.
    ExpectClientAnswer(form, command);
    const bool sent = SendToClient(text, 'I');
    if (sent)
        Black(form, "Ожидается отклик Quor");
    const int answer = AwaitClientAnswer(form, sent);
    if (answer == 0)
        Red(form, std::string("Quor не ответил: ") + what + " не подтверждено.");
    else if (answer < 0)
        Red(form, std::string("Quor не подтвердил ") + what + ": " + PrintableName(form->ArchLists.awaitedText));
    return answer;
}

// Tells the client of the connect: 1 it confirmed, 0 it did not answer in time, -1 it refused or
// was not told.
int AnnounceLoad(TForm1* form, const std::string& rel, const std::string& name)
{
    std::string text;
    if (!ClientCommandText("arch:load", rel, name, text))
        return -1;
    const int answer = ConfirmedByClient(form, "arch:load", text, "подключение архива");
    if (answer > 0)
        WriteLog(form, kColorGreen, kStyleBold, "Окно архиватора можно закрыть.");
    return answer;
}

// Without the client: its row is written here; false when it is not there afterwards.
bool EnterConnectedRow(TForm1* form, const std::string& workPath, const std::string& name, const std::string& rel)
{
    Black(form, "Quor не запущено, архив будет загружен после запуска");
    Tsqlite work(plat::ThisModule(), workPath.c_str());
    work.Exec("insert into arch_tbl (archname, treename, use) values (?, ?, 1)", {name, rel});
    if (FindArchRow(work, name) == TLookup::Found)
        return true;
    Red(form, "Архив не подключен: строка архива не записана в список подключенных архивов Quor.");
    return false;
}

// What a connect changed, undone when it ends neither connected nor waiting for the client:
// the section's keys are put back, and of what its unpack created, whatever is still where the
// unpack or the move out of the unpacking folder put it is removed (folders only when empty).
// Nothing that was there before the connect is touched.
class TConnectChanges {
public:
    explicit TConnectChanges(std::string clientDir) : clientDir_(std::move(clientDir)) {}
    ~TConnectChanges()
    {
        if (kept_)
            return;
        try {
            Undo();
        } catch (...) {
            DebugSave('E', "ERROR #300 Undo connect");
        }
    }
    TConnectChanges(const TConnectChanges&) = delete;
    TConnectChanges& operator=(const TConnectChanges&) = delete;

    UnpackRecord& Unpacked() { return unpacked_; }
    void SectionWritten(ArchSectionBefore before) { section_ = std::move(before); }
    void FilesFolderMade(const std::string& folder) { filesFolder_ = folder; }
    void Keep() { kept_ = true; }

private:
    // A created path, and where the move took it when it lay in the unpacking folder.
    void AddPlaces(const std::string& path, std::vector<std::string>& places) const
    {
        places.push_back(path);
        const std::string from = UnpackFolder(clientDir_);
        if (!filesFolder_.empty() && path.compare(0, from.size(), from) == 0)
            places.push_back(filesFolder_ + path.substr(from.size()));
    }

    void Undo()
    {
        if (section_) {
            int err = 0;
            if (!RestoreArchSection(ArchsIniPath(LocalPathNow()), *section_, &err))
                Red(Form1, "Раздел archs.ini не восстановлен [" + std::to_string(err) + "]");
        }
        std::vector<std::string> files, folders;
        for (const std::string& f : unpacked_.files)
            AddPlaces(f, files);
        for (const std::string& f : unpacked_.folders)
            AddPlaces(f, folders);
        if (!filesFolder_.empty())
            folders.push_back(WithoutDelim(filesFolder_));
        int removedFiles = 0, removedFolders = 0;
        for (const std::string& f : files) {
            int err = 0;
            if (plat::DeleteFile(f, &err))
                ++removedFiles;
            else if (err != ENOENT)
                DebugSave('E', "Файл распаковки [%s] не удален [%d]", f.c_str(), err);
        }
        // The deepest first, so that a folder is empty when its turn comes.
        std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), plat::PathDelim) > std::count(b.begin(), b.end(), plat::PathDelim);
        });
        for (const std::string& f : folders)
            removedFolders += plat::RemoveDir(f);
        DebugSave('I', "Подключение отменено: удалено файлов %d, каталогов %d", removedFiles, removedFolders);
    }

    std::string clientDir_;
    UnpackRecord unpacked_;
    std::optional<ArchSectionBefore> section_;
    std::string filesFolder_;
    bool kept_ = false;
};

// Whether the archive may be connected into its files folder: the folder must not exist (a
// folder of the name that belongs to no connected archive is not the connect's to fill or empty).
bool FilesFolderFree(TForm1* form, const std::string& folder)
{
    if (!plat::FileExists(WithoutDelim(folder)))
        return true;
    Red(form, "Архив не подключен: каталог " + PrintableName(WithoutDelim(folder)) +
                  " уже существует и не принадлежит подключенному архиву.");
    return false;
}

void Connect(TForm1* form, const TArchListEntry& entry)
{
    const std::string clientDir = ClientDirectory();
    char volume[kArchVolumePathSize] = {};
    std::memcpy(volume, entry.FilePath, sizeof entry.FilePath);
    WriteLog(form, kColorBlack, kStylePlain, "Загружается архив: %s", volume);
    DebugSave('I', "DEARCH %s", volume);
    // Files of an earlier unpack that failed never join this archive.
    ClearDir(UnpackFolder(clientDir));
    // Whatever ends this connect short of connected undoes what it changed.
    TConnectChanges changes(clientDir);
    const std::string rel = UnpackOffThread(form, clientDir, volume, changes.Unpacked());
    QCoreApplication::processEvents();
    DebugSave('I', "DEARCH %s", rel.c_str());
    if (rel.empty()) {
        WriteLog(form, kColorRed, kStyleBold, "Архив не загружен (подробности в протоколе)! %s", rel.c_str());
        DebugSave('E', "Архив не загружен ! %s", rel.c_str());
        return;
    }
    WriteLog(form, kColorBlack, kStylePlain, "Архив развернут: %s", rel.c_str());
    WriteLog(form, kColorBlack, kStylePlain, "Подключение архива к Quor");

    const std::string dbFull = ClientPath(clientDir, rel);
    const std::string workPath = WorkingDatabasePath(clientDir);
    if (dbFull.size() > kMaxArchPath)
        return Red(form, "Архив не подключен: слишком длинный путь базы архива " + dbFull);
    if (!plat::RegularFileExists(workPath))
        return Red(form, "Архив не подключен: рабочая база данных Quor не найдена " + workPath);
    const std::string name = ReadArchiveName(dbFull);
    const std::string filesFolder = FilesFolder(clientDir, name);
    if (!MayConnect(form, workPath, clientDir, name) || !FilesFolderFree(form, filesFolder))
        return;
    const int count = RenameRootAndCount(dbFull, name);
    ArchSectionBefore before;
    int err = 0;
    // The section as the list read it; a file loaded from any place gets a new one, numbered as
    // the file stands now (a run may have listed its archive since the load began).
    if (!RecordConnectedArchive(ArchsIniPath(LocalPathNow()), entry.SectionName, count, name, entry.FilePath, before,
                                &err))
        return Red(form, "Архив не подключен: " + ArchsIniFaultText(err));
    changes.SectionWritten(std::move(before));

    if (!MakeFilesFolder(filesFolder, err))
        return Red(form, "Архив не подключен: каталог " + PrintableName(WithoutDelim(filesFolder)) + " не создан [" +
                             std::to_string(err) + "]");
    changes.FilesFolderMade(filesFolder);
    MoveUnpacked(clientDir, name);
    // An answer that does not come in time leaves the archive in place for the client.
    if (plat::FindWindowByTitle(kClientWindowTitle) ? AnnounceLoad(form, rel, name) >= 0
                                                    : EnterConnectedRow(form, workPath, name, rel))
        changes.Keep();
}

// The archive's row, as the disconnect needs it; false when the disconnect cannot go on.
bool LookUpConnected(TForm1* form, const std::string& clientDir, const std::string& name, std::string& treename,
                     std::string& namingProblem)
{
    const std::string workPath = WorkingDatabasePath(clientDir);
    if (!plat::RegularFileExists(workPath)) {
        Red(form, "Архив не отключен: рабочая база данных Quor не найдена " + workPath);
        return false;
    }
    Tsqlite work(plat::ThisModule(), workPath.c_str());
    switch (FindArchRow(work, name, &treename)) {
    case TLookup::Missing:
        Red(form, "Архив [" + PrintableName(name) + "] не найден среди подключенных архивов Quor.");
        return false;
    case TLookup::Failed:
        Red(form, "Архив не отключен: список подключенных архивов Quor не прочитан.");
        return false;
    case TLookup::Found:
        break;
    }
    if (treename.size() > kMaxArchPath) {
        Red(form, "Архив не отключен: слишком длинный путь базы архива " + treename);
        return false;
    }
    namingProblem = ArchiveNameProblem(work, clientDir, name);
    return true;
}

// Without the client: its rows go, and then the unpacked database; false when a row stays.
bool RemoveRowsDirectly(TForm1* form, const std::string& clientDir, const std::string& treename)
{
    Black(form, "Quor не запущено, архив будет отключен удаленно");
    Tsqlite work(plat::ThisModule(), WorkingDatabasePath(clientDir).c_str());
    work.Exec("delete from arch_tbl where treename=?", {treename});
    if (FindArchRowByPath(work, treename) != TLookup::Missing) {
        Red(form, "Архив не отключен: его строка в списке подключенных архивов Quor осталась.");
        return false;
    }
    const std::string dbFile = UnpackedDatabaseFile(clientDir, treename);
    if (dbFile.empty()) {
        DebugSave('E', "База архива [%s] вне data/arch не удаляется.", treename.c_str());
        WriteLog(form, kColorBlack, kStylePlain, "База архива [%s] вне data/arch не удаляется.", treename.c_str());
    } else {
        plat::DeleteFile(dbFile);
    }
    return true;
}

// After the row: the archive's files folder goes, unless its name cannot name it. A disconnect
// of the archive that waited for the client is over with it.
void ClearFilesFolder(TForm1* form, const std::string& clientDir, const std::string& name,
                      const std::string& namingProblem)
{
    std::erase(form->ArchLists.lateDisconnects, name);
    Black(form, "Очиста каталогов");
    if (namingProblem.empty())
        RemoveFilesFolder(FilesFolder(clientDir, name));
    else
        Red(form, "Каталог файлов архива [" + PrintableName(name) + "] не тронут: имя не годится для каталога (" +
                      namingProblem + ").");
    Black(form, "Архив отключен");
}

// Whether the working database lists the archive name no more.
TLookup RowOf(const std::string& clientDir, const std::string& name)
{
    Tsqlite work(plat::ThisModule(), WorkingDatabasePath(clientDir).c_str());
    return FindArchRow(work, name);
}

// Asks the client to remove the archive; true when it confirmed and its row is gone. A
// disconnect that is not confirmed in time, or whose row the client has not removed yet, is
// finished by a later "ok".
bool RemovedByClient(TForm1* form, const std::string& clientDir, const std::string& name, const std::string& treename)
{
    std::string text;
    if (!ClientCommandText("arch:delete", name, treename, text))
        return false;
    const int answer = ConfirmedByClient(form, "arch:delete", text, "отключение архива");
    if (answer < 0)
        return false;
    if (answer > 0 && RowOf(clientDir, name) == TLookup::Missing)
        return true;
    if (answer > 0)
        Red(form, "Архив не отключен: его строка в списке подключенных архивов Quor осталась.");
    std::vector<std::string>& late = form->ArchLists.lateDisconnects;
    if (std::find(late.begin(), late.end(), name) == late.end())
        late.push_back(name);
    return false;
}

void Disconnect(TForm1* form)
{
    const std::string clientDir = ClientDirectory();
    QTreeWidgetItem* item = SelectedItem(form->ui->ListView2);
    if (item == nullptr) {
        form->ShowMessageBox("Ничего не выбрано.");
        return;
    }
    const TArchListEntry* e = EntryOf(item);
    if (e == nullptr)
        return;
    const std::string name = e->Name; // the item may go with a refresh while the client is asked
    form->ShowPage(0);
    Black(form, "Подключение к БД архива");
    std::string treename, namingProblem;
    if (!LookUpConnected(form, clientDir, name, treename, namingProblem))
        return;
    if (plat::FindWindowByTitle(kClientWindowTitle)) {
        if (!RemovedByClient(form, clientDir, name, treename))
            return;
    } else if (!RemoveRowsDirectly(form, clientDir, treename)) {
        return;
    }
    ClearFilesFolder(form, clientDir, name, namingProblem);
}

} // namespace

std::string ArchiveNameProblem(Tsqlite& work, const std::string& clientDir, const std::string& name)
{
    if (name.empty())
        return "пустое имя";
    if (name == "." || name == ".." || name.find_first_of(std::string("/\\\0\r\n", 5)) != std::string::npos)
        return "недопустимое имя";
    if (name == kUnpackFolderName)
        return "имя занято распаковкой";
    if (FilesFolder(clientDir, name).size() > kMaxArchPath)
        return "слишком длинный путь";
    switch (FindLiveAttachmentName(work, name)) {
    case TLookup::Found:
        return "так называется каталог вложений Quor";
    case TLookup::Failed:
        return "база данных Quor не прочитана";
    case TLookup::Missing:
        break;
    }
    return {};
}

bool ClientCommandText(const char* command, const std::string& archname, const std::string& treename,
                       std::string& text)
{
    text = std::string(command) + "\narchname:" + archname + "\ntreename:" + treename + "\n";
    if (text.size() <= kMaxClientText)
        return true;
    Red(Form1, "Текст для Quor длиннее " + std::to_string(kMaxClientText) + " символов не отправлен.");
    text.clear();
    return false;
}

std::string UnpackedDatabaseFile(const std::string& clientDir, const std::string& treename)
{
    const std::string folder = std::string("data") + plat::PathDelim + "arch" + plat::PathDelim;
    const std::string prefix = plat::PathDelimStr + folder;
    if (treename.compare(0, prefix.size(), prefix) != 0)
        return {};
    const std::string file = treename.substr(prefix.size());
    if (file.empty() || file == "." || file == ".." || file.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return {};
    return clientDir + folder + file;
}

bool TakeAwaitedAnswer(TForm1* form, const char* command, bool ok, const char* text)
{
    TArchListState& s = form->ArchLists;
    if (s.awaitedCommand == nullptr || std::strcmp(s.awaitedCommand, command) != 0 || s.awaitedAnswer != 0)
        return false;
    s.awaitedAnswer = ok ? 1 : -1;
    s.awaitedText = text;
    if (s.answerLoop != nullptr)
        s.answerLoop->quit();
    return true;
}

void FinishLateDisconnects(TForm1* form)
{
    const std::string clientDir = ClientDirectory();
    const std::string workPath = WorkingDatabasePath(clientDir);
    if (!plat::RegularFileExists(workPath))
        return;
    const std::vector<std::string> waiting = form->ArchLists.lateDisconnects;
    for (const std::string& name : waiting) {
        if (RowOf(clientDir, name) != TLookup::Missing)
            continue;
        Black(form, ("Quor подтвердил отключение архива [" + PrintableName(name) + "]").c_str());
        Tsqlite work(plat::ThisModule(), workPath.c_str());
        ClearFilesFolder(form, clientDir, name, ArchiveNameProblem(work, clientDir, name));
    }
}

void LoadArch(TForm1* form, TArchListEntry* entry)
{
    try {
        // A copy: the list item that holds the entry goes with any refresh meanwhile.
        const TArchListEntry e = *entry;
        Connect(form, e);
    } catch (...) {
        WriteLog(form, kColorRed, kStyleBold, "ERROR : Ошибка загрузки архива");
        DebugSave('E', "ERROR : Ошибка загрузки архива");
    }
}

void TForm1::Button1Click() {}
void TForm1::Button5Click() {}

void TForm1::Button2Click()
{
    TArchActionGuard action(this);
    if (!action.Started())
        return;
    try {
        QTreeWidgetItem* item = SelectedItem(ui->ListView1);
        if (const TArchListEntry* e = EntryOf(item)) {
            TArchListEntry entry = *e;
            ShowPage(0);
            QCoreApplication::processEvents();
            if (plat::FileExists(entry.FilePath)) {
                LoadArch(this, &entry);
            } else {
                WriteLog(this, kColorRed, kStyleBold, "ERROR : Архив не найден в указанном мете: %s", entry.FilePath);
                DebugSave('E', "Архив не найден в указанном мете: %s", entry.FilePath);
            }
        } else if (item == nullptr) {
            ShowMessageBox("Ничего не выбрано.");
        }
        RefreshArchList();
        ShowPage(1);
    } catch (...) {
        WriteLog(this, kColorRed, kStyleBold, "ERROR : Ошибка загрузки архива");
        DebugSave('E', "ERROR : Ошибка загрузки архива");
    }
}

void TForm1::Button3Click()
{
    TArchActionGuard action(this);
    if (!action.Started())
        return;
    try {
        try {
            Disconnect(this);
        } catch (...) {
            // The steps end here; the lists are still refreshed.
        }
        RefreshArchList();
        ShowPage(1);
    } catch (...) {
        DebugSave('E', "ERROR #300 Button3Click");
    }
}

void TForm1::Button4Click()
{
    TArchActionGuard action(this);
    if (!action.Started())
        return;
    try {
        OpenDialog1->setFileMode(QFileDialog::ExistingFile);
        OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
        OpenDialog1->setDefaultSuffix("dat");
        OpenDialog1->setNameFilter(ToQ("Файлы архива (*.dat)"));
        if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
            const std::string path = FromQ(OpenDialog1->selectedFiles().first());
            if (plat::FileExists(path)) {
                ShowPage(0);
                QCoreApplication::processEvents();
                TArchListEntry entry;
                const std::optional<int> section =
                    NextArchSectionOrRefuse(ArchsIniPath(LocalPathNow()), "архив не загружен");
                entry.Section = section.value_or(0);
                if (section && FitField(entry.FilePath, sizeof entry.FilePath, path))
                    LoadArch(this, &entry);
            }
        }
        RefreshArchList();
    } catch (...) {
        DebugSave('E', "ERROR #300 Load external arch");
    }
}
