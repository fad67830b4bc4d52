#include "ArchsIni.h"

#include <cerrno>
#include <climits>
#include <mutex>

#include "Debugsave.h"
#include "Paths.h"
#include "WindowUpdate.h"

namespace {

// Every read-change-write of "archs.ini" in the program holds this lock from its read to its
// rename, so that no rewrite drops what another one wrote after it had read the file (the run
// lists its archive on its own thread while the window removes, connects or loads one).
std::mutex& RewriteLock()
{
    static std::mutex lock;
    return lock;
}

// Reads the file, lets change alter it and writes it back, all under the lock; change returns
// false with err set to write nothing. Nothing in here may wait for the main thread (a window
// line does), which may itself wait for the lock.
template <class Change>
bool Rewrite(const std::string& iniPath, int* err, Change change)
{
    int e = 0;
    bool ok;
    {
        std::lock_guard<std::mutex> lock(RewriteLock());
        plat::IniFile ini(iniPath);
        ok = change(ini, e) && ini.UpdateFile(&e);
    }
    if (err)
        *err = ok ? 0 : e;
    return ok;
}

} // namespace

std::string ArchsIniPath(const std::string& programFolder)
{
    return plat::WithTrailingDelim(programFolder) + kArchsIniName;
}

std::string ProgramDataFolder(const std::string& programFolder)
{
    return plat::WithTrailingDelim(programFolder) + "data" + plat::PathDelim;
}

std::optional<int> NextArchSection(const plat::IniFile& ini)
{
    int last = 0;
    for (const std::string& name : ini.ReadSections()) {
        int n = 0;
        if (plat::ParseWholeNumber(name, n))
            last = n;
    }
    // Never past the largest number a section may have: no number then, rather than a wrapped one.
    long long next = last >= 0 ? static_cast<long long>(last) + 1 : 1;
    while (next <= INT_MAX && ini.SectionExists(std::to_string(next)))
        ++next;
    if (next > INT_MAX)
        return std::nullopt;
    return static_cast<int>(next);
}

std::string NoArchSectionText()
{
    return std::string("Номера разделов archs.ini исчерпаны (наибольший допустимый ") + std::to_string(INT_MAX) +
           ")";
}

std::string ArchsIniFaultText(int err)
{
    if (err == EOVERFLOW)
        return NoArchSectionText();
    if (err == EEXIST)
        return "archs.ini изменён другой программой и не перезаписан";
    return "archs.ini не записан [" + std::to_string(err) + "]";
}

std::optional<int> NextArchSectionOrRefuse(const std::string& iniPath, const char* refused)
{
    const std::optional<int> next = NextArchSection(plat::IniFile(iniPath));
    if (!next) {
        const std::string text = NoArchSectionText();
        DebugSave('E', "%s, %s.", text.c_str(), refused);
        WriteLog(Form1, kColorRed, kStyleBold, "%s, %s.", text.c_str(), refused);
    }
    return next;
}

int RecordNewArchive(const std::string& iniPath, const ArchRecord& record, int* err)
{
    int section = 0;
    const bool ok = Rewrite(iniPath, err, [&](plat::IniFile& ini, int& e) {
        const std::optional<int> next = NextArchSection(ini);
        if (!next) {
            e = EOVERFLOW;
            return false;
        }
        section = *next;
        const std::string name = std::to_string(section);
        ini.WriteString(name, kKeyDTStart, record.start);
        ini.WriteString(name, kKeyDTEnd, record.end);
        ini.WriteInteger(name, kKeyMesCount, record.messageCount);
        ini.WriteString(name, kKeyArchName, record.dataFile);
        ini.WriteString(name, kKeyArch, record.name);
        return true;
    });
    return ok ? section : 0;
}

bool RecordConnectedArchive(const std::string& iniPath, const std::string& section, int messageCount,
                            const std::string& name, const std::string& dataFile, ArchSectionBefore& before,
                            int* err)
{
    return Rewrite(iniPath, err, [&](plat::IniFile& ini, int& e) {
        before.section = section;
        if (section.empty()) {
            const std::optional<int> next = NextArchSection(ini);
            if (!next) {
                e = EOVERFLOW;
                return false;
            }
            before.section = std::to_string(*next);
        }
        before.existed = ini.SectionExists(before.section);
        before.keys.clear();
        for (const char* key : {kKeyMesCount, kKeyArch, kKeyArchName}) {
            std::optional<std::string> value;
            if (ini.ValueExists(before.section, key))
                value = ini.ReadString(before.section, key, "");
            before.keys.emplace_back(key, std::move(value));
        }
        ini.WriteInteger(before.section, kKeyMesCount, messageCount);
        ini.WriteString(before.section, kKeyArch, name);
        ini.WriteString(before.section, kKeyArchName, dataFile);
        return true;
    });
}

bool RestoreArchSection(const std::string& iniPath, const ArchSectionBefore& before, int* err)
{
    return Rewrite(iniPath, err, [&](plat::IniFile& ini, int&) {
        if (!before.existed) {
            ini.EraseSection(before.section);
        } else {
            for (const auto& [key, value] : before.keys) {
                if (value)
                    ini.WriteString(before.section, key, *value);
                else
                    ini.DeleteKey(before.section, key);
            }
        }
        return true;
    });
}

bool RemoveArchSection(const std::string& iniPath, const std::string& section, int* err)
{
    return Rewrite(iniPath, err, [&](plat::IniFile& ini, int&) {
        ini.EraseSection(section);
        return true;
    });
}
