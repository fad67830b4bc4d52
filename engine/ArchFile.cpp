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

namespace {

std::atomic<uint64_t> gVolumeLimitForTests{0};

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

// Closes the full volume with a continuation record and opens the next one, whose path the
// buffer then holds. Null after a failure (logged).
FilePtr BeginNextVolume(FilePtr volume, char* volumePath, uint64_t sum)
{
    DebugSave('I', "Превышен общий размер [%llu б], будет создан следующий архив", (unsigned long long)sum);
    const std::string next = NextVolumePath(volumePath);
    if (next.empty()) {
        DebugSave('E', "ExportToArch: Невозможно определить имя следующего тома [%s]", volumePath);
        return nullptr;
    }
    if (next.size() >= kArchVolumePathSize) {
        DebugSave('E', "ExportToArch: Путь следующего тома слишком длинный [%s]", next.c_str());
        return nullptr;
    }
    DebugSave('I', "Продолжение архива: %s", next.c_str());
    if (!AppendArchRecord(volume.get(), NextVolumeRecord, ToFormatPath(next)))
        return nullptr;
    // A full volume is synced before the run moves on: the client is told to remove messages
    // only once every volume of their archive is on the disk.
    if (!CloseVolume(volume, volumePath, true))
        return nullptr;
    std::memcpy(volumePath, next.c_str(), next.size() + 1);
    return OpenVolumeForAppend(next, "ExportToArch2");
}

struct ExportCall {
    const std::string& sourceFolder;
    const std::string& relFolder;
    char* volumePath;
    bool deleteAfter;
    const std::string& keptPath;
};

// One listed file: its record, then (delete flag) the file itself.
bool ExportOneFile(const ExportCall& c, const plat::DirEntry& entry)
{
    DebugSave('I', "Найден файл/каталог [%s]", entry.name.c_str());
    const std::string fullPath = c.sourceFolder + entry.name;
    const std::string recordName = c.relFolder + entry.name;
    if (!NameFits(recordName))
        return false;
    if (entry.size >= kArchMaxFileSize) {
        DebugSave('E', "ExportToArch: Файл слишком велик для архива [%llu б][%s]", (unsigned long long)entry.size,
                  fullPath.c_str());
        return false;
    }

    FilePtr volume = OpenVolumeForAppend(c.volumePath, "ExportToArch1");
    if (!volume)
        return false;
    const bool measured = fseeko(volume.get(), 0, SEEK_END) == 0;
    const long long volumeSize = measured ? static_cast<long long>(ftello(volume.get())) : -1;
    if (volumeSize < 0) {
        DebugSave('E', "ExportToArch1: Невозможно прочитать файл [%d][%s]", errno, c.volumePath);
        return false;
    }
    DebugSave('I', "Текущий размер архива %lld б", volumeSize);
    DebugSave('I', "Размер архивируемого файла %llu б", (unsigned long long)entry.size);

    const uint64_t sum = static_cast<uint64_t>(volumeSize) + entry.size;
    if (volumeSize > 0 && sum > ArchVolumeLimit()) {
        volume = BeginNextVolume(std::move(volume), c.volumePath, sum);
        if (!volume)
            return false;
    }

    const bool exists = plat::RegularFileExists(fullPath);
    if (exists) {
        if (!AppendArchRecordFromFile(volume.get(), FileRecord, recordName, fullPath, entry.size))
            return false;
        DebugSave('I', "Файл заархивирован [%s]", fullPath.c_str());
    } else {
        DebugSave('I', "Файл не существует [%s]", fullPath.c_str());
        if (!AppendArchRecord(volume.get(), FileRecord, recordName, nullptr, 0))
            return false;
    }
    if (!CloseVolume(volume, c.volumePath, c.deleteAfter))
        return false;

    if (c.deleteAfter && exists && fullPath != c.keptPath)
        plat::DeleteFile(fullPath); // a file that stays is archived again next time
    return true;
}

bool ExportDirectory(const ExportCall& c, int declaredCount)
{
    if (!NameFits(c.relFolder))
        return false;
    {
        FilePtr volume = OpenVolumeForAppend(c.volumePath, "ExportToArch");
        if (!volume)
            return false;
        if (!AppendArchRecord(volume.get(), DirRecord, c.relFolder))
            return false;
        if (!CloseVolume(volume, c.volumePath, false))
            return false;
    }

    // A folder reached through a link is never entered: it may lie anywhere.
    std::string folder = c.sourceFolder;
    if (!folder.empty() && folder.back() == plat::PathDelim)
        folder.pop_back();
    std::vector<plat::DirEntry> entries;
    if (plat::IsLink(folder) || !plat::ListDir(c.sourceFolder, entries)) {
        DebugSave('I', "Каталог пуст");
        entries.clear();
    }

    // Only the client's log folder (the call that deletes) keeps the entries of the current day.
    const std::string today = c.deleteAfter ? CompactDate(LocalNow()) : std::string();
    int found = 0;
    for (const plat::DirEntry& entry : entries) {
        if (entry.name == "." || entry.name == "..")
            continue;
        if (c.deleteAfter && entry.name == today)
            continue;
        if (entry.isLink || (entry.attributes & plat::FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (entry.isDir) {
            // A sub-folder that failed leaves the volume in an unknown state: stop here too,
            // so that the caller learns of it and nothing more is deleted.
            if (!ExportToArch(c.sourceFolder + entry.name + plat::PathDelim, c.relFolder + entry.name + "\\",
                              c.volumePath, c.deleteAfter, declaredCount + 1, c.keptPath))
                return false;
            continue;
        }
        if (entry.attributes & plat::FILE_ATTRIBUTE_DEVICE)
            continue; // pipes, sockets and devices have no data to archive
        ++found;
        if (!ExportOneFile(c, entry))
            return false;
    }

    if (declaredCount > 0)
        DebugSave('I', "Заявлено [%i] файлов, найдено и заархивировано [%i] файлов", declaredCount, found);
    return true;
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

std::string PrintableName(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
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
                              uint64_t expectedSize)
{
    if (expectedSize >= kArchMaxFileSize) {
        DebugSave('E', "ExportToArch: Файл слишком велик для архива [%llu б][%s]", (unsigned long long)expectedSize,
                  sourcePath.c_str());
        return false;
    }
    if (!NameFits(name))
        return false;
    errno = 0;
    FilePtr source(plat::OpenFile(sourcePath, "rb"));
    if (!source) {
        DebugSave('E', "ExportToArch3: Невозможно прочитать файл [%d][%s]", errno, sourcePath.c_str());
        return false;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kArchCopyChunk]);
    if (!buffer) {
        DebugSave('E', "ExportToArch 1: Недостаточно памяти для выделения буфера");
        return false;
    }

    const uint32_t size = static_cast<uint32_t>(expectedSize);
    std::vector<unsigned char> sizeField;
    PutU32(sizeField, size);
    if (!WriteArchRecordHeader(volume, kind, name) || !WriteAll(volume, sizeField.data(), sizeField.size()))
        return false;

    uint64_t done = 0;
    bool readFailed = false;
    bool changed = false;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kArchCopyChunk, size - done));
        std::memset(buffer.get(), 0, want);
        const size_t got = std::fread(buffer.get(), 1, want, source.get());
        if (got == 0) {
            if (std::ferror(source.get())) {
                readFailed = true;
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
    } else if (std::fgetc(source.get()) != EOF) {
        changed = true; // grew: the bytes beyond the listed size are left out
    } else if (std::ferror(source.get())) {
        readFailed = true;
    } else {
        DebugSave('I', "Достигнут конец файла");
    }

    if (readFailed) {
        DebugSave('E', "ExportToArch: Ошибка чтения файла [%d][%s]", errno, sourcePath.c_str());
        return false;
    }
    if (changed) {
        DebugSave('E', "ExportToArch: Размер файла изменился во время архивации [%u б][%s]", size,
                  sourcePath.c_str());
        return false;
    }
    return true;
}

std::string NextVolumePath(const std::string& currentVolume)
{
    const std::string folder = plat::FolderOf(currentVolume);
    const std::string name = plat::FileNameOf(currentVolume);
    static const std::string kExt = ".dat";
    if (name.size() <= kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0)
        return {};
    const std::string base = name.substr(0, name.size() - kExt.size());
    const size_t underscore = base.rfind('_');
    if (underscore == std::string::npos || underscore == 0)
        return {};
    const std::string digits = base.substr(underscore + 1);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return {};
    const std::string stem = base.substr(0, underscore);
    for (long number = std::stol(digits) + 1; number < 1000000000L; ++number) {
        char tail[32];
        std::snprintf(tail, sizeof tail, "_%02ld.dat", number);
        const std::string candidate = folder + stem + tail;
        if (!plat::FileExists(candidate))
            return candidate;
    }
    return {};
}

bool ExportToArch(const std::string& sourceFolder, const std::string& relFolder, char* volumePath,
                  bool deleteAfter, int declaredCount, const std::string& keptPath)
{
    try {
        const ExportCall call{sourceFolder, relFolder, volumePath, deleteAfter, keptPath};
        return ExportDirectory(call, declaredCount);
    } catch (...) {
        DebugSave('E', "ERROR : ExportToArch: [%s] [%s] [%s] [%d]", sourceFolder.c_str(), relFolder.c_str(),
                  volumePath, deleteAfter ? 1 : 0);
        return false;
    }
}
