/*
 * Clears what killed runs left behind, in a fixed order. First go the archive volumes that the
 * volume record names but "archs.ini" does not list. Next come the registry's stale temporaries,
 * whose failures are only logged. Last come the files found by name beside "archs.ini", in the
 * data folder and in the clear-job folder. A file that cannot be deleted stops the sweep through
 * Refuse, which logs it, shows a red line and yields false; files removed before it stay removed
 * and reported. Listed reads the ini file so that the volumes of a run that got as far as listing
 * its archive survive.
 */
#include "RunLeftovers.h"

#include <vector>

#include "ArchsIni.h"
#include "C_reg.h"
#include "Debugsave.h"
#include "Files.h"
#include "IniFile.h"
#include "Paths.h"
#include "Registry.h"
#include "VolumeRecord.h"
#include "WindowUpdate.h"

namespace {

void ReportRemoved(const std::string& path)
{
    DebugSave('I', "Удалён файл прерванного запуска [%s]", path.c_str());
}

// A leftover that stays: the run is refused.
bool Refuse(const std::string& path, int err)
{
    DebugSave('E', "Невозможно удалить файл прерванного запуска [%d][%s]", err, path.c_str());
    WriteLog(Form1, kColorRed, kStyleBold, "Невозможно удалить файл прерванного запуска %s: %s, архивация не выполнена.",
             path.c_str(), plat::ErrorText(err).c_str());
    return false;
}

// Exact names cover the main database's backup and the journal, WAL and shared-memory files of
// both. By pattern, any "quor_arch_" database with those companions matches, and any ".db_quor."
// name containing ".copy-". E.g. "quor_arch_7.qdb-wal" matches, "quor_arch_7.txt" does not.
bool IsLeftover(const std::string& name)
{
    static const char* const kExact[] = {"db_quor.backup",         "db_quor.qdb-journal", "db_quor.qdb-wal",
                                         "db_quor.qdb-shm",        "db_quor.backup-journal", "db_quor.backup-wal",
                                         "db_quor.backup-shm"};
    for (const char* exact : kExact)
        if (name == exact)
            return true;
    const bool archiveDb = name.starts_with("quor_arch_") &&
                           (name.ends_with(".qdb") || name.ends_with(".qdb-journal") || name.ends_with(".qdb-wal") ||
                            name.ends_with(".qdb-shm"));
    const bool copyTemporary = name.starts_with(".db_quor.") && name.find(".copy-") != std::string::npos;
    return archiveDb || copyTemporary;
}

// True when a section of "archs.ini" lists the archive whose first volume is firstVolume.
bool Listed(const std::string& iniPath, const std::string& firstVolume)
{
    const plat::IniFile ini(iniPath);
    for (const std::string& section : ini.ReadSections())
        if (ini.ReadString(section, kKeyArchName, "") == firstVolume)
            return true;
    return false;
}

// The volumes of a killed run's archive go unless the run got as far as listing it.
bool RemoveUnlistedVolumes(const std::string& localPath)
{
    const std::vector<std::string> volumes = RecordedVolumes();
    // No recorded volumes, or a listed first volume, means there is nothing to delete: only the
    // record is dropped.
    if (volumes.empty() || Listed(ArchsIniPath(localPath), volumes.front())) {
        ForgetVolumeRecord();
        return true;
    }
    std::string failed;
    int err = 0;
    // When a removal fails, failed and err name the volume that stayed, and Refuse turns that into
    // false.
    return RemoveRecordedVolumes(&failed, &err) || Refuse(failed, err);
}

// Files that would mislead this run or that nothing else removes.
std::vector<std::string> FilesLeftOver(const std::string& localPath)
{
    const std::string dataDir = ProgramDataFolder(localPath);
    const std::string jobDir = std::string(ClientDir) + "clearjob" + plat::PathDelim;
    // Starts from the stale temporaries of "archs.ini"; the two folder scans append to this list.
    std::vector<std::string> leftovers = plat::StaleTemporariesOf(ArchsIniPath(localPath));
    std::vector<plat::DirEntry> entries;
    // A folder that cannot be listed adds nothing instead of failing the run.
    if (plat::ListDir(dataDir, entries))
        for (const plat::DirEntry& e : entries)
            if (IsLeftover(e.name))
                leftovers.push_back(dataDir + e.name);
    if (plat::ListDir(jobDir, entries))
        for (const plat::DirEntry& e : entries)
            if (!e.isDir && e.name.starts_with(".jobv2_") && e.name.ends_with(".part"))
                leftovers.push_back(jobDir + e.name);
    return leftovers;
}

// The registry's temporary files stand in nobody's way: one that stays is only logged.
void RemoveRegistryTemporaries()
{
    std::string subKey;
    // The sub-key is copied under the registry object's lock, so that lock is not held while
    // removing.
    if (QReg) {
        std::lock_guard<std::recursive_mutex> lock(QReg->Lock());
        subKey = QReg->RegSubKey;
    }
    plat::HKEY key = nullptr;
    // No registry object, no sub-key or a key that does not open: nothing to clean.
    if (subKey.empty() || plat::RegOpenKey(subKey, &key) != plat::ERROR_SUCCESS)
        return;
    for (const plat::StaleTemporary& t : plat::RegRemoveStaleTemporaries(key)) {
        if (t.err == 0)
            DebugSave('I', "Удалён файл прерванного запуска [%s%s]", subKey.c_str(), t.name.c_str());
        else
            DebugSave('E', "Невозможно удалить файл прерванного запуска [%d][%s%s]", t.err, subKey.c_str(),
                      t.name.c_str());
    }
    plat::RegCloseKey(key);
}

} // namespace

bool RemoveLeftoversOfKilledRuns(const std::string& localPath)
{
    // Volumes go first, so a refusal there stops everything before any other file is touched.
    if (!RemoveUnlistedVolumes(localPath))
        return false;
    RemoveRegistryTemporaries();
    for (const std::string& path : FilesLeftOver(localPath)) {
        int err = 0;
        // The first file that stays ends the loop; later leftovers are not tried.
        if (!plat::DeleteFile(path, &err))
            return Refuse(path, err);
        ReportRemoved(path);
    }
    return true;
}
