#include "ArchFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Clock.h"
#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "RunStop.h"
#include "VolumeRecord.h"
#include "WindowUpdate.h"

const char* const kArchCauseTooLarge = "Файл слишком велик для архива";
const char* const kArchCauseChanged = "Размер файла изменился во время архивации";

namespace {

std::atomic<uint64_t> gVolumeLimitForTests{0};

// The cause of a name that does not fit a record.
constexpr const char* kNameTooLong = "слишком длинное имя";

// Closes a file on every path that does not close it on purpose (failures).
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

void PutU32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool WriteAll(FILE* f, const void* data, size_t size)
{
    if (size == 0)
        return true;
    if (std::fwrite(data, 1, size, f) == size)
        return true;
    DebugSave('E', "ExportToArch: Ошибка записи в архив [%d]", errno);
    return false;
}

bool NameFits(const std::string& name)
{
    if (!name.empty() && name.size() <= kArchMaxNameLength)
        return true;
    DebugSave('E', "ExportToArch: Недопустимая длина имени записи [%zu][%.600s]", name.size(), name.c_str());
    return false;
}

void LogTooLarge(uint64_t size, const std::string& path)
{
    DebugSave('E', "ExportToArch: %s [%llu б][%s]", kArchCauseTooLarge, (unsigned long long)size, path.c_str());
}

bool CarriesData(uint32_t kind)
{
    return kind == FileRecord || kind == DbRecord;
}

// Flushes and closes a volume; with durable set its data also reach the disk first (a source is
// deleted only after that). Every step is checked.
bool CloseVolume(FilePtr& volume, const char* volumePath, bool durable)
{
    FILE* f = volume.release();
    errno = 0;
    bool ok = durable ? plat::SyncFile(f) : std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        DebugSave('E', "ExportToArch: Ошибка записи в архив [%d][%s]", errno, volumePath);
    return ok;
}

FilePtr OpenVolumeForAppend(const std::string& path, const char* failurePrefix)
{
    errno = 0;
    FilePtr volume(plat::OpenFile(path, "ab"));
    if (!volume)
        DebugSave('E', "%s: Невозможно прочитать файл [%d][%s]", failurePrefix, errno, path.c_str());
    return volume;
}

// The record text of a native path: the format separates with backslashes on every system.
std::string ToFormatPath(const std::string& nativePath)
{
    std::string out = nativePath;
    std::replace(out.begin(), out.end(), plat::PathDelim, '\\');
    return out;
}

// Closes the full volume with a continuation record and goes on in the next one, whose path the
// buffer then holds. The next volume is created (and entered in the record of created volumes)
// before the continuation record names it. Null after a failure (logged); failedFile then names
// the file that failed, and cause the program's own cause where errno has none.
FilePtr BeginNextVolume(FilePtr volume, char* volumePath, uint64_t sum, std::string& failedFile, const char*& cause)
{
    failedFile = volumePath;
    DebugSave('I', "Превышен общий размер [%llu б], будет создан следующий архив", (unsigned long long)sum);
    std::string next = NextVolumePath(volumePath);
    if (next.empty()) {
        DebugSave('E', "ExportToArch: Невозможно определить имя следующего тома [%s]", volumePath);
        cause = "имя следующего тома не определяется";
        return nullptr;
    }
    int err = 0;
    FilePtr created(CreateArchVolume(next, false, &err, &failedFile));
    if (!created) {
        const char* what = failedFile == VolumeRecordPath() ? "записать" : "прочитать";
        DebugSave('E', "ExportToArch2: Невозможно %s файл [%d][%s]", what, err, failedFile.c_str());
        errno = err;
        return nullptr;
    }
    failedFile = volumePath;
    DebugSave('I', "Продолжение архива: %s", next.c_str());
    if (!AppendArchRecord(volume.get(), NextVolumeRecord, ToFormatPath(next)))
        return nullptr;
    // A full volume is synced before the run moves on: the client is told to remove messages
    // only once every volume of their archive is on the disk.
    if (!CloseVolume(volume, volumePath, true))
        return nullptr;
    std::memcpy(volumePath, next.c_str(), next.size() + 1);
    return created;
}

struct ExportCall {
    const std::string& sourceFolder;
    const std::string& relFolder;
    char* volumePath;
    bool deleteAfter;     // delete each file once its record is on the disk
    bool logFolder;       // today's entries and entries that cannot be stored stay out
    const std::string& keptPath;
    ExportReport* report; // null for the plain form
};

// Notes the first failure of an export for the caller; errno is the failure's own error unless
// the program knows the cause itself. reading tells a failure of the source (to be read or to be
// stored) from one to write the archive.
bool Failed(const ExportCall& c, const std::string& file, bool reading = false, const char* cause = nullptr)
{
    const int err = errno;
    if (c.report && c.report->failedFile.empty()) {
        c.report->failedFile = file;
        c.report->failedErr = cause ? 0 : err;
        c.report->failedRead = reading;
        c.report->failedCause = cause ? cause : "";
    }
    return false;
}

// Why an entry cannot be stored so that it unpacks again, or null when it can.
const char* UnarchivableCause(const plat::DirEntry& entry, const std::string& relFolder)
{
    if (entry.isLink || (entry.attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT))
        return "ссылка";
    if (!entry.isDir && (entry.attributes & plat::FILE_ATTRIBUTE_DEVICE))
        return "канал, устройство или сокет";
    if (!ArchNamePartAllowed(entry.name))
        return "недопустимое имя";
    if (relFolder.size() + entry.name.size() + (entry.isDir ? 1 : 0) > kArchMaxNameLength)
        return kNameTooLong;
    return nullptr;
}

// The cause shown for an entry whose name the system gives in bytes that program text cannot
// hold: it could be neither stored nor unpacked under its own name.
constexpr const char* kNameOutsideCodePage = "имя не представимо в кодовой странице";

// True when the file opens for reading; otherwise err holds the system's reason.
bool OpensForReading(const std::string& path, int& err)
{
    FILE* f = plat::OpenRegularFileForRead(path, nullptr, &err);
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// Why a listed file cannot go into the archive ("<path>: <cause>"): it is too large for the
// format or cannot be read. Empty when it can.
std::string FileProblem(const std::string& path, uint64_t size)
{
    if (size >= kArchMaxFileSize)
        return PrintableName(path) + ": " + kArchCauseTooLarge;
    int err = 0;
    if (OpensForReading(path, err))
        return {};
    return PrintableName(path) + ": файл не читается (" + plat::ErrorText(err) + ")";
}

enum class Listing { Entries, Missing, Failed };

// Lists a folder to be archived. Only a folder that does not exist counts as empty; a link in
// its place is never entered (it may lead anywhere) and fails like a folder that cannot be read.
Listing ListSource(const std::string& sourceFolder, std::vector<plat::DirEntry>& entries,
                   std::vector<std::string>& unusable, int& err)
{
    std::string folder = sourceFolder;
    if (!folder.empty() && folder.back() == plat::PathDelim)
        folder.pop_back();
    if (plat::IsLink(folder)) {
        err = ELOOP;
        return Listing::Failed;
    }
    if (plat::ListDir(sourceFolder, entries, &err, &unusable))
        return Listing::Entries;
    return err == ENOENT ? Listing::Missing : Listing::Failed;
}

// One listed file: its record, then (delete flag) the file itself.
bool ExportOneFile(const ExportCall& c, const plat::DirEntry& entry)
{
    DebugSave('I', "Найден файл/каталог [%s]", entry.name.c_str());
    const std::string fullPath = c.sourceFolder + entry.name;
    const std::string recordName = c.relFolder + entry.name;
    if (!NameFits(recordName))
        return Failed(c, fullPath, true, kNameTooLong);
    if (entry.size >= kArchMaxFileSize) {
        LogTooLarge(entry.size, fullPath);
        return Failed(c, fullPath, true, kArchCauseTooLarge);
    }

    FilePtr volume = OpenVolumeForAppend(c.volumePath, "ExportToArch1");
    if (!volume)
        return Failed(c, c.volumePath);
    const bool measured = fseeko(volume.get(), 0, SEEK_END) == 0;
    const long long volumeSize = measured ? static_cast<long long>(ftello(volume.get())) : -1;
    if (volumeSize < 0) {
        DebugSave('E', "ExportToArch1: Невозможно прочитать файл [%d][%s]", errno, c.volumePath);
        return Failed(c, c.volumePath);
    }
    DebugSave('I', "Текущий размер архива %lld б", volumeSize);
    DebugSave('I', "Размер архивируемого файла %llu б", (unsigned long long)entry.size);

    const uint64_t sum = static_cast<uint64_t>(volumeSize) + entry.size;
    if (volumeSize > 0 && sum > ArchVolumeLimit()) {
        std::string failedFile;
        const char* cause = nullptr;
        volume = BeginNextVolume(std::move(volume), c.volumePath, sum, failedFile, cause);
        if (!volume)
            return Failed(c, failedFile, false, cause);
    }

    const bool exists = plat::RegularFileExists(fullPath);
    if (exists) {
        CopyFault fault;
        if (!AppendArchRecordFromFile(volume.get(), FileRecord, recordName, fullPath, entry.size, &fault))
            return Failed(c, fault.source ? fullPath : std::string(c.volumePath), fault.source, fault.cause);
        DebugSave('I', "Файл заархивирован [%s]", fullPath.c_str());
    } else {
        DebugSave('I', "Файл не существует [%s]", fullPath.c_str());
        if (!AppendArchRecord(volume.get(), FileRecord, recordName, nullptr, 0))
            return Failed(c, c.volumePath);
    }
    if (!CloseVolume(volume, c.volumePath, c.deleteAfter))
        return Failed(c, c.volumePath);

    if (exists && fullPath != c.keptPath) {
        if (c.deleteAfter)
            plat::DeleteFile(fullPath); // a file that stays is archived again next time
        else if (c.logFolder && c.report)
            c.report->archived.push_back(fullPath);
    }
    return true;
}

// A log file that cannot be read or is too large stays where it is, and the run goes on without it.
bool LogFileStorable(const ExportCall& c, const plat::DirEntry& entry)
{
    const std::string problem = FileProblem(c.sourceFolder + entry.name, entry.size);
    if (problem.empty())
        return true;
    DebugSave('E', "ExportToArch: Пропуск [%s]", problem.c_str());
    if (c.report)
        c.report->unreadable.push_back(problem);
    return false;
}

bool ExportDirectory(const ExportCall& c, int declaredCount)
{
    if (!NameFits(c.relFolder))
        return Failed(c, c.sourceFolder, true, kNameTooLong);
    {
        FilePtr volume = OpenVolumeForAppend(c.volumePath, "ExportToArch");
        if (!volume)
            return Failed(c, c.volumePath);
        if (!AppendArchRecord(volume.get(), DirRecord, c.relFolder))
            return Failed(c, c.volumePath);
        if (!CloseVolume(volume, c.volumePath, false))
            return Failed(c, c.volumePath);
    }

    std::vector<plat::DirEntry> entries;
    std::vector<std::string> unusable;
    int listErr = 0;
    switch (ListSource(c.sourceFolder, entries, unusable, listErr)) {
    case Listing::Entries:
        break;
    case Listing::Missing:
        DebugSave('I', "Каталог пуст");
        break;
    case Listing::Failed:
        DebugSave('E', "ExportToArch: Невозможно прочитать каталог [%d][%s]", listErr, c.sourceFolder.c_str());
        if (!c.logFolder) {
            errno = listErr;
            return Failed(c, c.sourceFolder, true);
        }
        entries.clear(); // the folder stays where it is, with everything in it
        break;
    }
    for (const std::string& name : unusable) {
        DebugSave('E', "ExportToArch: Пропуск [%s%s]: %s", c.sourceFolder.c_str(), PrintableName(name).c_str(),
                  kNameOutsideCodePage);
        if (!c.logFolder)
            return Failed(c, c.sourceFolder + PrintableName(name), true, kNameOutsideCodePage);
    }

    // Only the client's log folder keeps the entries of the current day.
    const std::string today = c.logFolder ? CompactDate(LocalNow()) : std::string();
    int found = 0;
    for (const plat::DirEntry& entry : entries) {
        if (c.logFolder && entry.name == today)
            continue;
        if (const char* cause = UnarchivableCause(entry, c.relFolder)) {
            const std::string full = c.sourceFolder + entry.name;
            DebugSave('E', "ExportToArch: Пропуск [%s]: %s", PrintableName(full).c_str(), cause);
            if (!c.logFolder)
                return Failed(c, PrintableName(full), true, cause);
            continue; // it stays where it is
        }
        if (entry.isDir) {
            // A sub-folder that failed leaves the volume in an unknown state: stop here too,
            // so that the caller learns of it and nothing more is deleted.
            const std::string subSource = c.sourceFolder + entry.name + plat::PathDelim;
            const std::string subRel = c.relFolder + entry.name + "\\";
            const ExportCall sub{subSource, subRel, c.volumePath, c.deleteAfter, c.logFolder, c.keptPath, c.report};
            if (!ExportDirectory(sub, declaredCount + 1))
                return false;
            continue;
        }
        ++found;
        if (c.logFolder && !LogFileStorable(c, entry))
            continue; // it stays where it is
        if (!ExportOneFile(c, entry))
            return false;
    }

    if (declaredCount > 0)
        DebugSave('I', "Заявлено [%i] файлов, найдено и заархивировано [%i] файлов", declaredCount, found);
    return true;
}

bool RunExport(const ExportCall& c, int declaredCount)
{
    try {
        return ExportDirectory(c, declaredCount);
    } catch (...) {
        DebugSave('E', "ERROR : ExportToArch: [%s] [%s] [%s] [%d]", c.sourceFolder.c_str(), c.relFolder.c_str(),
                  c.volumePath, c.deleteAfter ? 1 : 0);
        return false;
    }
}

// Walks one folder for CheckArchivable.
bool CheckFolder(const std::string& sourceFolder, const std::string& relFolder, std::string& problem)
{
    std::vector<plat::DirEntry> entries;
    std::vector<std::string> unusable;
    int err = 0;
    switch (ListSource(sourceFolder, entries, unusable, err)) {
    case Listing::Missing:
        return true;
    case Listing::Failed:
        problem = sourceFolder + ": каталог не читается (" + plat::ErrorText(err) + ")";
        return false;
    case Listing::Entries:
        break;
    }
    if (!unusable.empty()) {
        problem = sourceFolder + PrintableName(unusable.front()) + ": " + kNameOutsideCodePage;
        return false;
    }
    for (const plat::DirEntry& entry : entries) {
        if (const char* cause = UnarchivableCause(entry, relFolder)) {
            problem = PrintableName(sourceFolder + entry.name) + ": " + cause;
            return false;
        }
        if (entry.isDir &&
            !CheckFolder(sourceFolder + entry.name + plat::PathDelim, relFolder + entry.name + "\\", problem))
            return false;
        if (!entry.isDir) {
            problem = FileProblem(sourceFolder + entry.name, entry.size);
            if (!problem.empty())
                return false;
        }
    }
    return true;
}

// The name of a volume's path without ".dat"; false when it does not end so.
bool DatBaseName(const std::string& path, std::string& base)
{
    static const std::string kExt = ".dat";
    const std::string name = plat::FileNameOf(path);
    if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
        return false;
    base = name.substr(0, name.size() - kExt.size());
    return true;
}

// Splits "<stem>_<digits>" into the stem and the number; false when the text has no such form.
bool SplitNumbered(const std::string& text, std::string& stem, long& number)
{
    const size_t underscore = text.rfind('_');
    if (underscore == std::string::npos || underscore == 0)
        return false;
    const std::string digits = text.substr(underscore + 1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    stem = text.substr(0, underscore);
    number = std::stol(digits);
    return true;
}

// folder, stem, "_", the first number above number (at least two digits) and tail, whose file
// does not exist; empty when none does.
std::string FirstFreeAbove(const std::string& folder, const std::string& stem, long number, const std::string& tail)
{
    for (long n = number + 1; n < 1000000000L; ++n) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "_%02ld", n);
        const std::string candidate = folder + stem + digits + tail;
        if (!plat::FileExists(candidate))
            return candidate;
    }
    return {};
}

} // namespace

bool ArchNamePartAllowed(const std::string& part)
{
    if (part.empty() || part == "." || part == "..")
        return false;
    for (unsigned char c : part)
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':')
            return false;
    return true;
}

uint64_t ArchVolumeLimit()
{
    const uint64_t limit = gVolumeLimitForTests.load();
    return limit ? limit : kArchVolumeLimit;
}

void SetVolumeLimitForTests(uint64_t limit)
{
    gVolumeLimitForTests = limit;
}

bool WriteArchRecordHeader(FILE* volume, uint32_t kind, const std::string& name)
{
    if (!NameFits(name))
        return false;
    std::vector<unsigned char> header;
    header.reserve(8 + name.size());
    PutU32(header, kind);
    PutU32(header, static_cast<uint32_t>(name.size()));
    header.insert(header.end(), name.begin(), name.end());
    return WriteAll(volume, header.data(), header.size());
}

bool AppendArchRecord(FILE* volume, uint32_t kind, const std::string& name, const void* data, uint32_t size)
{
    if (!WriteArchRecordHeader(volume, kind, name))
        return false;
    if (!CarriesData(kind))
        return true;
    std::vector<unsigned char> sizeField;
    PutU32(sizeField, size);
    return WriteAll(volume, sizeField.data(), sizeField.size()) && WriteAll(volume, data, size);
}

bool AppendArchRecordFromFile(FILE* volume, uint32_t kind, const std::string& name, const std::string& sourcePath,
                              uint64_t expectedSize, CopyFault* fault)
{
    CopyFault ignored;
    CopyFault& failure = fault ? *fault : ignored;
    failure = {};
    if (expectedSize >= kArchMaxFileSize) {
        LogTooLarge(expectedSize, sourcePath);
        failure = {true, kArchCauseTooLarge};
        return false;
    }
    if (!NameFits(name)) {
        failure.cause = kNameTooLong;
        return false;
    }
    errno = 0;
    FilePtr source(plat::OpenFile(sourcePath, "rb"));
    if (!source) {
        DebugSave('E', "ExportToArch3: Невозможно прочитать файл [%d][%s]", errno, sourcePath.c_str());
        failure.source = true;
        return false;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kArchCopyChunk]);
    if (!buffer) {
        DebugSave('E', "ExportToArch 1: Недостаточно памяти для выделения буфера");
        errno = ENOMEM;
        return false;
    }

    const uint32_t size = static_cast<uint32_t>(expectedSize);
    std::vector<unsigned char> sizeField;
    PutU32(sizeField, size);
    if (!WriteArchRecordHeader(volume, kind, name) || !WriteAll(volume, sizeField.data(), sizeField.size()))
        return false;

    uint64_t done = 0;
    int readErr = 0; // the system's error of a failed read
    bool changed = false;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kArchCopyChunk, size - done));
        std::memset(buffer.get(), 0, want);
        errno = 0;
        const size_t got = std::fread(buffer.get(), 1, want, source.get());
        if (got == 0) {
            if (std::ferror(source.get())) {
                readErr = errno ? errno : EIO;
            } else {
                DebugSave('I', "Достигнут конец файла");
                changed = true;
            }
            break;
        }
        done += got;
        DebugSave('I', "Прочитано %llu б из %u б", (unsigned long long)done, size);
        if (!WriteAll(volume, buffer.get(), got))
            return false;
        DebugSave('I', "Записано %llu б из %u б", (unsigned long long)done, size);
        // The volume is synced before the client may remove anything: let the disk start on
        // large files while the copy goes on.
        if (got == kArchCopyChunk)
            plat::StartWriteBack(volume);
    }

    if (done < size) {
        // The record promises size bytes: complete it so the volume stays readable.
        std::memset(buffer.get(), 0, kArchCopyChunk);
        for (uint64_t left = size - done; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kArchCopyChunk, left));
            if (!WriteAll(volume, buffer.get(), n))
                return false;
            left -= n;
        }
    } else {
        errno = 0;
        if (std::fgetc(source.get()) != EOF)
            changed = true; // grew: the bytes beyond the listed size are left out
        else if (std::ferror(source.get()))
            readErr = errno ? errno : EIO;
        else
            DebugSave('I', "Достигнут конец файла");
    }

    failure.source = readErr != 0 || changed;
    if (readErr != 0) {
        DebugSave('E', "ExportToArch: Ошибка чтения файла [%d][%s]", readErr, sourcePath.c_str());
        errno = readErr;
        return false;
    }
    if (changed) {
        DebugSave('E', "ExportToArch: %s [%u б][%s]", kArchCauseChanged, size, sourcePath.c_str());
        failure.cause = kArchCauseChanged;
        return false;
    }
    return true;
}

std::string NextVolumePath(const std::string& currentVolume)
{
    std::string base, stem;
    long number = 0;
    if (!DatBaseName(currentVolume, base) || !SplitNumbered(base, stem, number))
        return {};
    return FirstFreeAbove(plat::FolderOf(currentVolume), stem, number, ".dat");
}

std::string NextRunVolumePath(const std::string& firstVolume)
{
    std::string base, runStem, stem;
    long volume = 0, run = 0;
    if (!DatBaseName(firstVolume, base) || !SplitNumbered(base, runStem, volume) ||
        !SplitNumbered(runStem, stem, run))
        return {};
    return FirstFreeAbove(plat::FolderOf(firstVolume), stem, run, base.substr(runStem.size()) + ".dat");
}

FILE* CreateArchVolume(std::string& path, bool first, int* err, std::string* failedFile)
{
    for (;;) {
        int e = 0;
        if (path.size() >= kArchVolumePathSize) {
            DebugSave('E', "ExportToArch: Путь следующего тома слишком длинный [%s]", path.c_str());
            *failedFile = path;
            *err = ENAMETOOLONG;
            return nullptr;
        }
        if (!(first ? BeginVolumeRecord(path, &e) : RecordVolume(path, &e))) {
            *failedFile = VolumeRecordPath();
            *err = e;
            return nullptr;
        }
        TestPausePoint("new volume");
        errno = 0;
        // Exclusively: a file of that name is another writer's, never one to append to.
        if (FILE* volume = plat::OpenFile(path, "abx")) {
            if (RecordVolumeCreated(path, &e))
                return volume;
            std::fclose(volume);
            plat::DeleteFile(path); // still empty, and nowhere named as created
            *failedFile = VolumeRecordPath();
            *err = e;
            return nullptr;
        }
        e = errno;
        const std::string next = e != EEXIST ? std::string() : first ? NextRunVolumePath(path) : NextVolumePath(path);
        if (next.empty()) {
            *failedFile = path;
            *err = e;
            return nullptr;
        }
        DebugSave('I', "Файл архива уже существует [%s], выбрано следующее имя [%s]", path.c_str(), next.c_str());
        path = next;
    }
}

bool ExportToArch(const std::string& sourceFolder, const std::string& relFolder, char* volumePath,
                  bool deleteAfter, int declaredCount, const std::string& keptPath)
{
    const ExportCall call{sourceFolder, relFolder, volumePath, deleteAfter, deleteAfter, keptPath, nullptr};
    return RunExport(call, declaredCount);
}

bool ExportToArch(const std::string& sourceFolder, const std::string& relFolder, char* volumePath, ExportMode mode,
                  int declaredCount, const std::string& keptPath, ExportReport& report)
{
    const ExportCall call{sourceFolder, relFolder,  volumePath, false, mode == ExportMode::ClientLogs,
                          keptPath,     &report};
    return RunExport(call, declaredCount);
}

bool CheckArchivable(const std::string& sourceFolder, const std::string& relFolder, std::string& problem)
{
    problem.clear();
    if (!NameFits(relFolder)) {
        problem = sourceFolder + ": " + kNameTooLong;
        return false;
    }
    return CheckFolder(sourceFolder, relFolder, problem);
}

void ReportFileFault(const std::string& file, int err, bool reading, const std::string& cause)
{
    const std::string reason = !cause.empty() ? cause
                               : err != 0     ? plat::ErrorText(err)
                                              : std::string("причина неизвестна");
    const char* format = reading ? "Ошибка чтения файла %s: %s" : "Ошибка записи в файл %s: %s";
    DebugSave('E', format, file.c_str(), reason.c_str());
    WriteLog(Form1, kColorRed, kStyleBold, format, file.c_str(), reason.c_str());
}
