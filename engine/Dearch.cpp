#include "Dearch.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "ArchFile.h"
#include "Debugsave.h"
#include "Files.h"
#include "FolderTree.h"
#include "MainWindowActions.h"
#include "Paths.h"
#include "SystemInfo.h"
#include "UnpackWorkers.h"
#include "WindowUpdate.h"

namespace {

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

enum class Step { Next, Done, Stop };

const char kNoSpace[] = "Недостаточно места на диске.";
const char kFilesMarker[] = "data\\files";
const char kUnpackPrefix[] = "data\\files\\archtemp\\";
const char kDbFolder[] = "\\data\\arch\\";
// The volume is read through a buffer this large: the records of small files come many per read.
constexpr size_t kVolumeBuffer = 1 << 16;

// A part of a record name that names one existing or new entry below the destination.
bool PlainPart(const std::string& part)
{
    return ArchNamePartAllowed(part);
}

// The first bytes of every SQLite database file.
const char kDbHeader[] = "SQLite format 3";

// The parts of a format name between backslashes. One leading backslash is allowed; with
// directory set, one trailing backslash too. Any other empty part, ".", "..", a drive, a colon
// or a native separator makes the name unusable (false).
bool SplitFormatName(const std::string& name, bool directory, std::vector<std::string>& parts)
{
    size_t begin = (!name.empty() && name[0] == '\\') ? 1 : 0;
    size_t end = name.size();
    if (directory && end > begin && name[end - 1] == '\\')
        --end;
    if (begin >= end)
        return false;
    parts.clear();
    for (size_t pos = begin; pos <= end;) {
        size_t next = name.find('\\', pos);
        if (next == std::string::npos || next > end)
            next = end;
        parts.push_back(name.substr(pos, next - pos));
        if (!PlainPart(parts.back()))
            return false;
        pos = next + 1;
    }
    return true;
}

// The number of leading parts that name the unpacking folder ("data\\files\\archtemp") or the
// client's log folder ("data\\logs") when parts lie in one of them, else 0.
size_t TargetPrefix(const std::vector<std::string>& parts)
{
    if (parts.size() >= 3 && parts[0] == "data" && parts[1] == "files" && parts[2] == "archtemp")
        return 3;
    if (parts.size() >= 2 && parts[0] == "data" && parts[1] == "logs")
        return 2;
    return 0;
}

// Directories and files land only in the unpacking folder or in the client's log folder; the
// database folder itself is the one other directory a run writes.
bool AllowedTarget(const std::vector<std::string>& parts, bool directory)
{
    if (directory && parts.size() == 2 && parts[0] == "data" && parts[1] == "arch")
        return true;
    const size_t prefix = TargetPrefix(parts);
    if (prefix == 0)
        return false;
    return directory ? parts.size() >= prefix : parts.size() > prefix;
}

// A message's attachments lie this many folders below the unpacking folder (the client's folder,
// the date, the reference).
constexpr size_t kLaneDepth = 3;

// Only files of the unpacking folder may replace what is there: the client's own files (its logs)
// stay as they are.
bool MayReplace(const std::vector<std::string>& parts)
{
    return TargetPrefix(parts) == 3;
}

// The lane of a folder, or of a file by its folder, that lies at least kLaneDepth folders below the
// unpacking or log folder: those first folders decide it. Jobs of two lanes then never name the
// same entry at that depth or below, and above it they only make folders that are missing, which
// comes to the same in any order. False for everything else, which the reader writes itself once
// the jobs before it are carried out.
bool LaneOf(const std::vector<std::string>& parts, bool directory, size_t& lane)
{
    const size_t prefix = TargetPrefix(parts);
    const size_t folderDepth = directory ? parts.size() : parts.size() - 1;
    if (prefix == 0 || folderDepth < prefix + kLaneDepth)
        return false;
    std::string key;
    for (size_t i = 0; i < prefix + kLaneDepth; ++i)
        key.append(parts[i]).push_back('\\');
    lane = std::hash<std::string>{}(key);
    return true;
}

// Helper threads that make folders and write small files while the reader reads on; started
// only for an archive with more records for them than this (a small archive is written sooner
// without).
constexpr unsigned kUnpackWorkers = 4;
constexpr size_t kRecordsBeforeWorkers = 32;
// Bounds on what is read ahead of the helper threads.
constexpr size_t kMaxPendingJobs = 512;
constexpr uint64_t kMaxPendingBytes = 16u << 20;

unsigned UnpackWorkerCount()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(kUnpackWorkers, cores) : 0;
}

// The rewrite that sends archived attachment folders into the unpacking folder.
std::string RewriteName(const std::string& name)
{
    const size_t at = name.find(kFilesMarker);
    if (at == std::string::npos)
        return name;
    const size_t rest = at + std::strlen(kFilesMarker) + 1;
    return kUnpackPrefix + (rest < name.size() ? name.substr(rest) : std::string());
}

std::string JoinNative(const std::string& destination, const std::vector<std::string>& parts, size_t count)
{
    std::string path = destination;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            path += plat::PathDelim;
        path += parts[i];
    }
    return path;
}

class ArchiveReader {
public:
    ArchiveReader(const std::string& destination, char* volumePath, UnpackRecord& created)
        : destination_(destination), volumePath_(volumePath), created_(created), tree_(destination),
          workers_(destination, UnpackWorkerCount())
    {
    }

    // Jobs that an exception left unreported are still counted among what the unpack created.
    ~ArchiveReader()
    {
        try {
            for (const Entry& entry : entries_)
                if (entry.job) {
                    workers_.Wait(*entry.job);
                    RecordOutcome(*entry.job);
                }
        } catch (...) {
        }
    }

    std::string Run()
    {
        std::string why;
        if (!OpenVolume(volumePath_, why)) {
            DebugSave('E', "DEARCH: архив не распакован [%s]: том не открыт (%s)", volumePath_, why.c_str());
            return Damaged();
        }
        if (!SpaceSuffices()) {
            DebugSave('E', "%s", kNoSpace);
            WriteLog(Form1, kColorRed, kStyleBold, "%s", kNoSpace);
            return {};
        }
        for (;;) {
            const Step step = ReadRecord();
            if (step == Step::Next)
                continue;
            ReportAll();
            if (step == Step::Done && dbPath_.empty())
                Problem("архив кончился без записи базы данных (слов неизвестного вида пропущено: %llu)",
                        static_cast<unsigned long long>(unknownWords_));
            return step == Step::Done ? dbPath_ : std::string();
        }
    }

private:
    // --- lines in the archive's order -----------------------------------------------------------
    // While folders and files given to the helper threads are pending, the reader's lines wait
    // behind them and are written with their outcomes; otherwise they are written at once.

    struct Entry {
        std::vector<std::string> lines; // log lines, written first
        std::shared_ptr<UnpackJob> job; // then the lines of what came of it
        std::string name;               // the job's name as the lines show it
    };

    void Say(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::string line = FormatLogText(format, args);
        va_end(args);
        if (entries_.empty()) {
            Write(line);
            return;
        }
        if (entries_.back().job)
            entries_.emplace_back();
        entries_.back().lines.push_back(std::move(line));
    }
    static void Write(const std::string& line)
    {
        DebugSave('I', "%s", line.c_str());
    }

    // True when a record that the helper threads could write goes to them. From then on the log's
    // own writer thread writes the lines too: a big unpack logs nine of them for each small file.
    bool WorkersReady()
    {
        if (++laneRecords_ <= kRecordsBeforeWorkers || !workers_.Ready())
            return false;
        if (!backgroundLog_)
            backgroundLog_.emplace();
        return true;
    }

    void Give(std::shared_ptr<UnpackJob> job, std::string name, size_t lane)
    {
        if (entries_.empty() || entries_.back().job)
            entries_.emplace_back();
        entries_.back().job = job;
        entries_.back().name = std::move(name);
        ++pendingJobs_;
        pendingBytes_ += job->size;
        workers_.Give(job, lane);
        ReportFinished(false);
        while (pendingJobs_ > kMaxPendingJobs || pendingBytes_ > kMaxPendingBytes)
            ReportFinished(true);
    }

    // Writes the lines of the leading entries whose jobs are carried out; with waitFirst, the
    // first entry is written even if its job must be waited for.
    void ReportFinished(bool waitFirst)
    {
        while (!entries_.empty()) {
            Entry& entry = entries_.front();
            if (entry.job) {
                if (waitFirst)
                    workers_.Wait(*entry.job);
                else if (!workers_.Finished(*entry.job))
                    return;
            }
            waitFirst = false;
            for (const std::string& line : entry.lines)
                Write(line);
            if (entry.job) {
                ReportJob(*entry.job, entry.name);
                --pendingJobs_;
                pendingBytes_ -= entry.job->size;
            }
            entries_.pop_front();
        }
    }

    // Every pending line written: the reader alone writes below the destination again.
    void ReportAll()
    {
        while (!entries_.empty())
            ReportFinished(true);
    }

    void ReportJob(const UnpackJob& job, const std::string& name)
    {
        using Outcome = UnpackJob::Outcome;
        RecordOutcome(job);
        if (job.directory) {
            if (job.outcome != Outcome::Done)
                CannotMakeLines(name);
            return;
        }
        WriteLog(Form1, kColorBlack, kStylePlain, "Распаковка %d: %s", counter_, PrintableName(name).c_str());
        if (job.outcome == Outcome::CannotOpen) {
            CannotCreateLines(name);
            return;
        }
        if (job.outcome == Outcome::Kept) {
            KeptLines(name);
            return;
        }
        DebugSave('I', "Прочитано %u б из %u б", job.size, job.size);
        if (job.outcome == Outcome::CannotWrite) {
            CannotCreateLines(name);
            return;
        }
        DebugSave('I', "Записано %u б из %u б", job.size, job.size);
        if (job.outcome == Outcome::Done) {
            ++counter_;
        } else if (job.outcome == Outcome::KeptAtCommit) {
            KeptLines(name);
        } else {
            CannotCreateLines(name);
        }
    }

    // --- what the unpack created ---------------------------------------------------------------

    void RecordOutcome(const UnpackJob& job)
    {
        if (job.directory)
            RecordFolders(job.parts, job.made);
        else if (job.outcome == UnpackJob::Outcome::Done)
            RecordFile(job.parts);
    }
    void RecordFolders(const std::vector<std::string>& parts, const std::vector<size_t>& made)
    {
        for (size_t count : made)
            created_.folders.push_back(JoinNative(destination_, parts, count));
    }
    void RecordFile(const std::vector<std::string>& parts)
    {
        created_.files.push_back(JoinNative(destination_, parts, parts.size()));
    }

    // An existing file outside the unpacking folder stays; the archive's copy is not written.
    void KeptLines(const std::string& name)
    {
        const std::string shown = PrintableName(name);
        DebugSave('I', "Файл уже существует, копия из архива пропущена: %s", shown.c_str());
        WriteLog(Form1, kColorBlack, kStylePlain, "Файл уже существует, копия из архива пропущена: %s", shown.c_str());
    }

    // --- reading ---------------------------------------------------------------------------------

    std::string Damaged()
    {
        DebugSave('E', "ERROR #300 DEARCH");
        return {};
    }

    // What ends the unpack short, for the log: the volume, the offset of the record that was being
    // read and what was wrong there. Written after every line still pending.
    void Problem(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const std::string what = FormatLogText(format, args);
        va_end(args);
        ReportAll();
        DebugSave('E', "DEARCH: архив не распакован [%s], смещение %llu: %s", volumeName_.c_str(),
                  static_cast<unsigned long long>(recordStart_), what.c_str());
    }
    // The record cannot be read or unpacked, and the unpack stops: the problem, then the failure.
    Step Fail(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const std::string what = FormatLogText(format, args);
        va_end(args);
        Problem("%s", what.c_str());
        return Failed();
    }
    // The failure of a problem that is logged already.
    Step Failed()
    {
        DebugSave('E', "ERROR #300 DEARCH");
        return Step::Stop;
    }

    // "прочитано <got> б из <wanted> б: <why the read ended short>".
    std::string ShortRead(uint64_t got, uint64_t wanted) const
    {
        const int err = errno;
        const std::string why = volume_ && std::ferror(volume_.get()) ? plat::ErrorText(err ? err : EIO)
                                                                        : std::string("том кончился");
        return "прочитано " + std::to_string(got) + " б из " + std::to_string(wanted) + " б: " + why;
    }

    // Opens a volume that is a regular file not read before (a link to a volume already read is
    // the same volume); a pipe or a folder is never waited for or read. why tells a failure.
    bool OpenVolume(const std::string& path, std::string& why)
    {
        plat::FileId id;
        int err = 0;
        volume_.reset(plat::OpenRegularFileForRead(path, &id, &err));
        if (!volume_) {
            why = plat::ErrorText(err);
            return false;
        }
        if (volumeBuffer_)
            std::setvbuf(volume_.get(), volumeBuffer_.get(), _IOFBF, kVolumeBuffer); // many small records per read
        if (!seen_.insert(id).second) {
            why = "этот том уже прочитан";
            return false;
        }
        errno = 0;
        if (!MeasureVolume()) {
            why = plat::ErrorText(errno ? errno : EIO);
            return false;
        }
        volumeName_ = path;
        return true;
    }

    bool MeasureVolume()
    {
        if (fseeko(volume_.get(), 0, SEEK_END) != 0)
            return false;
        const off_t size = ftello(volume_.get());
        if (size < 0 || fseeko(volume_.get(), 0, SEEK_SET) != 0)
            return false;
        volumeSize_ = static_cast<uint64_t>(size);
        position_ = 0;
        return true;
    }

    // The read position, counted as the reader reads and skips (asking the stream would cost a
    // system call each time).
    uint64_t Position() const { return position_; }
    uint64_t BytesLeft() const { return position_ < volumeSize_ ? volumeSize_ - position_ : 0; }

    size_t Read(void* data, size_t size)
    {
        const size_t got = std::fread(data, 1, size, volume_.get());
        position_ += got;
        return got;
    }

    bool Skip(uint64_t size)
    {
        if (fseeko(volume_.get(), static_cast<off_t>(size), SEEK_CUR) != 0)
            return false;
        position_ += size;
        return true;
    }

    bool SpaceSuffices()
    {
        uint64_t freeToCaller = 0, total = 0, totalFree = 0;
        if (!plat::GetDiskFreeSpace(destination_, &freeToCaller, &total, &totalFree))
            freeToCaller = total = totalFree = 0;
        const double size = static_cast<double>(volumeSize_);
        DebugSave('I', "Размер архива %f (%f)", size, size / 1024.0);
        DebugSave('I', "Нужно места %f", static_cast<double>(3 * volumeSize_ / 1024));
        for (uint64_t figure : {freeToCaller, total, totalFree})
            DebugSave('I', "Доступно %f (%f)", static_cast<double>(figure), static_cast<double>(figure) / 1024.0);
        return DearchSpaceSuffices(freeToCaller, volumeSize_);
    }

    // A whole u32; got tells how many bytes there were (4, or fewer at the end of the volume).
    bool ReadU32(uint32_t& value, size_t* got = nullptr)
    {
        unsigned char bytes[4];
        const size_t n = Read(bytes, 4);
        if (got)
            *got = n;
        if (n != 4)
            return false;
        value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        return true;
    }

    // A length or size field of a record; a volume that ends inside it is a problem (logged).
    bool ReadField(uint32_t& value, const char* field)
    {
        size_t got = 0;
        if (ReadU32(value, &got))
            return true;
        Problem("поле %s не прочитано (%s)", field, ShortRead(got, 4).c_str());
        return false;
    }

    // Reads the length of a name and the name; the length must fit the name buffer and the
    // volume. A problem is logged.
    bool ReadName(std::string& name)
    {
        uint32_t length = 0;
        if (!ReadField(length, "длины имени"))
            return false;
        if (length == 0 || length > kArchMaxNameLength) {
            Problem("недопустимая длина имени %u б (от 1 до %zu б)", length, kArchMaxNameLength);
            return false;
        }
        if (length > BytesLeft()) {
            Problem("имя длиной %u б выходит за конец тома (в томе осталось %llu б)", length,
                    static_cast<unsigned long long>(BytesLeft()));
            return false;
        }
        name.assign(length, '\0');
        const size_t got = Read(name.data(), length);
        if (got == length)
            return true;
        Problem("имя не прочитано (%s)", ShortRead(got, length).c_str());
        return false;
    }

    // Reads a data size, which must fit the volume. A problem is logged.
    bool ReadSize(uint32_t& size)
    {
        if (!ReadField(size, "размера данных"))
            return false;
        if (size <= BytesLeft())
            return true;
        Problem("данные размером %u б выходят за конец тома (в томе осталось %llu б)", size,
                static_cast<unsigned long long>(BytesLeft()));
        return false;
    }

    Step ReadRecord()
    {
        const uint64_t position = Position();
        recordStart_ = position;
        uint32_t kind = 0;
        size_t got = 0;
        const bool whole = ReadU32(kind, &got);
        const bool unknown = whole && kind > NextVolumeRecord;
        if (unknown)
            ++unknownWords_;
        // A run of unknown words is logged by its first word only.
        if (!(unknown && inUnknownRun_)) {
            Say("DEARCH FILE POS=[%lld]", static_cast<long long>(position));
            Say("DEARCH SZ=[%d] state=[%u]", whole ? 1 : 0, kind);
        }
        inUnknownRun_ = unknown;
        if (!whole) {
            if (got != 0)
                return Fail("вид записи не прочитан (%s)", ShortRead(got, 4).c_str());
            volume_.reset();
            return Step::Done;
        }
        switch (kind) {
        case DirRecord:
            return ReadDirRecord();
        case FileRecord:
            return ReadFileRecord();
        case DbRecord:
            return ReadDbRecord();
        case NextVolumeRecord:
            return ReadNextVolumeRecord();
        default:
            return Step::Next; // the next word is read as the next kind
        }
    }

    Step ReadDirRecord()
    {
        std::string name;
        if (!ReadName(name))
            return Failed();
        Say("DEARCH SZ=[%zu] FN=[%s]", name.size(), PrintableName(name).c_str());
        name = RewriteName(name);
        // Folders are made one inside the other, never through a link.
        std::vector<std::string> parts;
        if (SplitFormatName(name, true, parts) && AllowedTarget(parts, true)) {
            size_t lane = 0;
            if (LaneOf(parts, true, lane) && WorkersReady()) {
                auto job = std::make_shared<UnpackJob>();
                job->directory = true;
                job->parts = std::move(parts);
                Give(std::move(job), std::move(name), lane);
                return Step::Next;
            }
            ReportAll();
            std::vector<size_t> made;
            const bool whole = tree_.MakeFolders(parts, parts.size(), nullptr, &made);
            RecordFolders(parts, made);
            if (whole)
                return Step::Next;
        }
        ReportAll();
        CannotMakeLines(name);
        return Step::Next;
    }

    void CannotMakeLines(const std::string& name)
    {
        const std::string shown = PrintableName(name);
        DebugSave('E', "DEARCH Error create directory (%s%s)", destination_.c_str(), shown.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка создания каталога: %s%s", destination_.c_str(), shown.c_str());
    }

    Step ReadFileRecord()
    {
        uint32_t size = 0;
        std::string name;
        if (!ReadName(name))
            return Failed();
        Say("DEARCH SZ=[%zu] FN=[%s]", name.size(), PrintableName(name).c_str());
        if (!ReadSize(size))
            return Failed();
        Say("DEARCH FS=[%u]", size);
        if (size == 0)
            return Step::Next; // empty and vanished files are not recreated
        name = RewriteName(name);

        std::vector<std::string> parts;
        const bool usable = SplitFormatName(name, false, parts) && AllowedTarget(parts, false);
        size_t lane = 0;
        if (usable && size <= kArchCopyChunk && LaneOf(parts, false, lane) && WorkersReady())
            return GiveFile(std::move(parts), std::move(name), size, lane);

        ReportAll();
        WriteLog(Form1, kColorBlack, kStylePlain, "Распаковка %d: %s", counter_, PrintableName(name).c_str());
        if (usable) {
            const bool replace = MayReplace(parts);
            if (!replace && tree_.Exists(parts, parts.size() - 1, parts.back())) {
                KeptLines(name);
                return SkipData(size);
            }
            PendingFile target(tree_, parts, replace);
            if (target.Open())
                return UnpackInto(target, parts, name, size);
        }
        return CannotCreate(name, size);
    }

    // Reads a small file whole and gives it to a helper thread. A file that cannot be read whole
    // is reported as the reader itself would, writing it.
    Step GiveFile(std::vector<std::string>&& parts, std::string&& name, uint32_t size, size_t lane)
    {
        auto job = std::make_shared<UnpackJob>();
        job->parts = std::move(parts);
        job->size = size;
        job->replace = MayReplace(job->parts);
        job->data.reset(new (std::nothrow) char[size]);
        size_t got = 0;
        if (job->data && (got = Read(job->data.get(), size)) == size) {
            Give(std::move(job), std::move(name), lane);
            return Step::Next;
        }
        ReportAll();
        WriteLog(Form1, kColorBlack, kStylePlain, "Распаковка %d: %s", counter_, PrintableName(name).c_str());
        PendingFile target(tree_, job->parts);
        if (!target.Open())
            return CannotCreate(name, size - got);
        if (!job->data) {
            DebugSave('E', "ExportToArch 3: Недостаточно памяти для выделения буфера");
            return Step::Stop;
        }
        DebugSave('I', "Прочитано %llu б из %u б", static_cast<unsigned long long>(got), size);
        return Fail("данные файла не прочитаны (%s)", ShortRead(got, size).c_str()); // the pending file is removed
    }

    void CannotCreateLines(const std::string& name)
    {
        const std::string shown = PrintableName(name);
        DebugSave('E', "DEARCH Error open file (%s)", shown.c_str());
        WriteLog(Form1, kColorRed, kStyleBold, "Ошибка распаковки: %s", shown.c_str());
    }

    // The two lines of a file that cannot be created; its remaining data are skipped.
    Step CannotCreate(const std::string& name, uint64_t dataLeft)
    {
        CannotCreateLines(name);
        return SkipData(dataLeft);
    }

    Step SkipData(uint64_t size)
    {
        errno = 0;
        if (Skip(size))
            return Step::Next;
        return Fail("данные файла (%llu б) не пропущены: %s", static_cast<unsigned long long>(size),
                    plat::ErrorText(errno ? errno : EIO).c_str());
    }

    // Copies size bytes in pieces of at most 1 MiB into the pending target, then puts it in place.
    Step UnpackInto(PendingFile& target, const std::vector<std::string>& parts, const std::string& name,
                    uint32_t size)
    {
        const uint32_t fullPieces = size > kArchCopyChunk ? size / kArchCopyChunk : 0;
        const uint32_t lastPiece = size > kArchCopyChunk ? size % kArchCopyChunk : size;
        uint64_t read = 0, written = 0;
        for (uint32_t i = 0; i <= fullPieces; ++i) {
            const bool last = i == fullPieces;
            const size_t piece = last ? lastPiece : kArchCopyChunk;
            char* buffer = Piece();
            if (!buffer) {
                DebugSave('E', last ? "ExportToArch 3: Недостаточно памяти для выделения буфера"
                                    : "ExportToArch 2: Недостаточно памяти для выделения буфера");
                return Step::Stop;
            }
            const size_t got = Read(buffer, piece);
            read += got;
            DebugSave('I', "Прочитано %llu б из %u б", static_cast<unsigned long long>(read), size);
            if (got != piece) // the pending file is removed
                return Fail("данные файла не прочитаны (%s)", ShortRead(read, size).c_str());
            if (!target.Write(buffer, piece)) {
                target.Discard();
                return CannotCreate(name, size - read);
            }
            written += piece;
            DebugSave('I', "Записано %llu б из %u б", static_cast<unsigned long long>(written), size);
        }
        int err = 0;
        if (!target.Commit(&err)) {
            if (err != EEXIST || MayReplace(parts))
                return CannotCreate(name, 0);
            KeptLines(name); // it came to exist meanwhile
            return Step::Next;
        }
        RecordFile(parts);
        ++counter_;
        return Step::Next;
    }

    // The buffer of one piece, made on first use and kept for the pieces after it (null when
    // there is no memory for it).
    char* Piece()
    {
        if (!piece_)
            piece_.reset(new (std::nothrow) char[kArchCopyChunk]);
        return piece_.get();
    }

    Step ReadDbRecord()
    {
        ReportAll(); // the database folder is written by the reader alone
        uint32_t size = 0;
        std::string name;
        if (!ReadName(name))
            return Failed();
        DebugSave('I', "DEARCH SZ=[%zu] FN=[%s]", name.size(), PrintableName(name).c_str());
        if (!dbPath_.empty())
            return Fail("вторая запись базы данных [%s]", name.c_str()); // an archive carries one database
        const size_t folderLength = std::strlen(kDbFolder);
        if (name.compare(0, folderLength, kDbFolder) != 0 || !PlainPart(name.substr(folderLength)) ||
            name.find('\\', folderLength) != std::string::npos)
            return Fail("недопустимое имя базы данных [%s]", name.c_str());
        const std::vector<std::string> folder{"data", "arch"};
        const std::string folderPath = JoinNative(destination_, folder, folder.size()) + plat::PathDelim;
        if (tree_.LinkOnTheWay(folder, folder.size()))
            return Fail("на пути к каталогу базы данных %s ссылка", folderPath.c_str());
        for (unsigned w = 1; tree_.Exists(folder, folder.size(), name.substr(folderLength)); ++w) {
            if (w > 99999)
                return Fail("нет свободного имени для базы данных в %s", folderPath.c_str());
            char file[32];
            std::snprintf(file, sizeof file, "quor_arch_%04u.qdb", w);
            name = kDbFolder + std::string(file);
        }
        if (!ReadSize(size))
            return Failed();
        DebugSave('I', "DEARCH FS=[%u]", size);

        std::unique_ptr<char[]> data(new (std::nothrow) char[size_t(size) + 1]);
        if (!data)
            return Fail("недостаточно памяти для базы данных (%u б)", size);
        std::memset(data.get(), 0, size_t(size) + 1);
        if (const size_t got = Read(data.get(), size); got != size)
            return Fail("данные базы не прочитаны (%s)", ShortRead(got, size).c_str());
        if (size < sizeof kDbHeader || std::memcmp(data.get(), kDbHeader, sizeof kDbHeader) != 0)
            return Fail("запись базы данных не содержит базы SQLite"); // nothing to connect to the client
        const std::string target = folderPath + name.substr(folderLength);
        DebugSave('I', "DEARCH %s", target.c_str());
        std::vector<std::string> targetParts = folder;
        targetParts.push_back(name.substr(folderLength));
        PendingFile file(tree_, targetParts, false);
        int err = 0;
        errno = 0;
        if (!file.Open() || !file.Write(data.get(), size) || !file.Commit(&err))
            return Fail("база данных не записана [%s]: %s", target.c_str(),
                        plat::ErrorText(err ? err : errno ? errno : EIO).c_str());
        RecordFile(targetParts);
        dbPath_ = name;
        std::replace(dbPath_.begin(), dbPath_.end(), '\\', plat::PathDelim);
        return Step::Next;
    }

    Step ReadNextVolumeRecord()
    {
        ReportAll(); // a message box may follow
        std::string stored;
        if (!ReadName(stored))
            return Failed();
        DebugSave('I', "DEARCH SZ=[%zu] FN=[%s]", stored.size(), PrintableName(stored).c_str());
        // Only the file name counts: the volumes may have been moved together to any folder.
        const size_t cut = stored.find_last_of(std::string("\\") + plat::PathDelim);
        const std::string file = cut == std::string::npos ? stored : stored.substr(cut + 1);
        const std::string next = plat::FolderOf(volumePath_) + file;
        if (!PlainPart(file))
            return Fail("недопустимое имя следующего тома [%s]", stored.c_str());
        if (next.size() >= kArchVolumePathSize)
            return Fail("путь следующего тома длиннее %zu б [%s]", kArchVolumePathSize - 1, next.c_str());
        std::memcpy(volumePath_, next.c_str(), next.size() + 1);
        volume_.reset();
        DebugSave('I', "DEARCH %s", volumePath_);
        if (!plat::FileExists(next)) {
            Problem("следующий том не найден [%s]", next.c_str());
            ShowMessageBox("Файл [" + next + "] не найден !");
            return Step::Stop;
        }
        std::string why;
        if (!OpenVolume(next, why))
            return Fail("следующий том не открыт [%s]: %s", next.c_str(), why.c_str());
        if (!SpaceSuffices()) {
            DebugSave('E', "%s", kNoSpace);
            ShowMessageBox(kNoSpace);
            return Step::Stop;
        }
        inUnknownRun_ = false;
        return Step::Next;
    }

    const std::string& destination_;
    char* volumePath_;
    UnpackRecord& created_;
    plat::FolderTree tree_;
    std::unique_ptr<char[]> volumeBuffer_{new (std::nothrow) char[kVolumeBuffer]}; // outlives volume_
    FilePtr volume_;
    uint64_t volumeSize_ = 0;
    uint64_t position_ = 0;
    std::string dbPath_;
    int counter_ = 1;
    bool inUnknownRun_ = false;
    std::string volumeName_;    // the volume being read
    uint64_t recordStart_ = 0;  // the offset in it of the record being read
    uint64_t unknownWords_ = 0; // words of an unknown kind skipped so far
    std::set<plat::FileId> seen_; // the volumes read so far
    std::unique_ptr<char[]> piece_;
    std::deque<Entry> entries_;   // lines and jobs not yet reported, in the archive's order
    size_t laneRecords_ = 0; // records seen that the helper threads could write
    size_t pendingJobs_ = 0;
    uint64_t pendingBytes_ = 0;
    std::optional<BackgroundLogWriter> backgroundLog_;
    UnpackWorkers workers_; // ended first: its threads finish before anything they use goes
};

} // namespace

bool DearchSpaceSuffices(uint64_t freeToCaller, uint64_t volumeSize)
{
    return static_cast<double>(freeToCaller) / 1024.0 > 3.0 * static_cast<double>(volumeSize) / 1024.0;
}

std::string DEARCH(TForm1* /*form*/, const std::string& destination, char* volumePath, UnpackRecord* created)
{
    UnpackRecord unused;
    try {
        ArchiveReader reader(destination, volumePath, created ? *created : unused);
        return reader.Run();
    } catch (...) {
        DebugSave('E', "ERROR #300 DEARCH");
        return {};
    }
}
