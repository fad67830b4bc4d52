/*
 * Keeps the volume record as newline-ended paths in the program's data folder. WriteRecordLine
 * begins the file with "wb" or adds a line with "ab", and syncs the file and, when it is new, its
 * folder. RecordLines reads back only lines ended by a newline. A path written twice counts as
 * created. RemoveRecordedVolumes deletes those volumes that pass a folder and name check against
 * the first created volume, and deletes the record only when all removals succeed.
 */
#include "VolumeRecord.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "ArchsIni.h"
#include "Debugsave.h"
#include "ErrOut.h"
#include "Files.h"
#include "Paths.h"
#include "SystemInfo.h"

namespace {

// Writes one line and syncs it, and the folder when the record is new: mode "wb" begins the
// record, "ab" adds to it. A path that would not read back as one line is refused.
bool WriteRecordLine(const std::string& volume, const char* mode, int* err)
{
    // An empty path, or one holding CR or LF, would not read back as the same single line.
    if (volume.empty() || volume.find_first_of("\r\n") != std::string::npos) {
        plat::SetErr(err, EINVAL);
        return false;
    }
    const std::string folder = ProgramDataFolder(plat::ProgramFolder());
    const std::string path = VolumeRecordPath();
    int e = 0;
    if (!plat::ForceDirectories(folder, &e)) {
        plat::SetErr(err, e);
        return false;
    }
    // This is taken before the open, because opening creates the file. Only a new file needs its
    // folder entry synced.
    const bool existed = plat::FileExists(path);
    errno = 0;
    FILE* f = plat::OpenFile(path, mode);
    if (!f) {
        plat::SetErr(err, errno);
        return false;
    }
    const std::string line = volume + "\n";
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size() && plat::SyncFile(f);
    // EIO stands in when the failing call left errno at 0.
    e = ok ? 0 : (errno ? errno : EIO);
    // A close error counts only when all went well before, so the first error is the one reported.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && !existed && !plat::SyncDir(folder, &e))
        ok = false;
    plat::SetErr(err, ok ? 0 : e);
    return ok;
}

// The complete lines of the record; a line a killed run did not finish is left out.
std::vector<std::string> RecordLines()
{
    std::vector<std::string> lines;
    std::string content;
    if (!plat::ReadWholeFile(VolumeRecordPath(), content))
        return lines;
    size_t start = 0;
    // Text after the last newline is never taken: "a\nb\nc" gives "a" and "b". Empty lines are
    // skipped.
    for (size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
        if (end > start)
            lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

std::string VolumeRecordPath()
{
    return ProgramDataFolder(plat::ProgramFolder()) + kVolumeRecordName;
}

bool BeginVolumeRecord(const std::string& firstVolume, int* err)
{
    return WriteRecordLine(firstVolume, "wb", err);
}

bool RecordVolume(const std::string& volume, int* err)
{
    if (!plat::RegularFileExists(VolumeRecordPath())) {
        plat::SetErr(err, 0);
        return true; // no run has begun a record: a writer used on its own
    }
    return WriteRecordLine(volume, "ab", err);
}

bool RecordVolumeCreated(const std::string& volume, int* err)
{
    return RecordVolume(volume, err);
}

std::vector<std::string> RecordedVolumes()
{
    const std::vector<std::string> lines = RecordLines();
    std::vector<std::string> created;
    // For example, the lines a, a, b, b, c give a and b: c was recorded but never noted as
    // created. Each volume is kept once, in order of first appearance.
    for (const std::string& line : lines)
        if (std::count(lines.begin(), lines.end(), line) > 1 &&
            std::find(created.begin(), created.end(), line) == created.end())
            created.push_back(line);
    return created;
}

bool VolumeRecordBegunWith(const std::string& firstVolume)
{
    const std::vector<std::string> lines = RecordLines();
    return !lines.empty() && lines.front() == firstVolume;
}

bool RemoveRecordedVolumes(std::string* failedPath, int* failedErr)
{
    const std::vector<std::string> volumes = RecordedVolumes();
    bool ok = true;
    for (const std::string& volume : volumes) {
        // Each volume must lie in the first created volume's folder and carry that volume's stem,
        // an underscore, digits and ".dat".
        const bool ours = plat::FolderOf(volume) == plat::FolderOf(volumes.front()) &&
                          IsVolumeOfSeries(volumes.front(), plat::FileNameOf(volume));
        // A missing or non-regular file is passed over without making the result false.
        if (!ours || !plat::RegularFileExists(volume))
            continue;
        int err = 0;
        if (plat::DeleteFile(volume, &err)) {
            DebugSave('I', "Удалён том незавершённого архива [%s]", volume.c_str());
            continue;
        }
        DebugSave('E', "Невозможно удалить том незавершённого архива [%d][%s]", err, volume.c_str());
        // Only the first failure fills failedPath and failedErr; later failures are only logged.
        if (ok && failedPath)
            *failedPath = volume;
        if (ok && failedErr)
            *failedErr = err;
        ok = false;
    }
    if (ok)
        ForgetVolumeRecord();
    return ok;
}

void ForgetVolumeRecord()
{
    plat::DeleteFile(VolumeRecordPath());
}

bool IsVolumeOfSeries(const std::string& firstVolume, const std::string& name)
{
    const std::string first = plat::FileNameOf(firstVolume);
    // For example, with first volume "arch_1.dat", cut is 4: "arch_12.dat" passes, while
    // "arch_.dat" fails the length test, so at least one digit is needed.
    const size_t cut = first.rfind('_');
    if (cut == std::string::npos || name.size() <= cut + 5 || name.compare(0, cut + 1, first, 0, cut + 1) != 0 ||
        !name.ends_with(".dat"))
        return false;
    const std::string digits = name.substr(cut + 1, name.size() - cut - 5);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}
