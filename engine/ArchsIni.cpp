#include "ArchsIni.h"

#include "Paths.h"

std::string ArchsIniPath(const std::string& programFolder)
{
    return plat::WithTrailingDelim(programFolder) + kArchsIniName;
}

std::string ProgramDataFolder(const std::string& programFolder)
{
    return plat::WithTrailingDelim(programFolder) + "data" + plat::PathDelim;
}

int NextArchSection(const plat::IniFile& ini)
{
    int last = 0;
    for (const std::string& name : ini.ReadSections()) {
        int n = 0;
        if (plat::ParseWholeNumber(name, n))
            last = n;
    }
    int next = last >= 0 ? last + 1 : 1;
    while (ini.SectionExists(std::to_string(next)))
        ++next;
    return next;
}

int RecordNewArchive(const std::string& iniPath, const ArchRecord& record, int* err)
{
    plat::IniFile ini(iniPath);
    int section = NextArchSection(ini);
    std::string name = std::to_string(section);
    ini.WriteString(name, kKeyDTStart, record.start);
    ini.WriteString(name, kKeyDTEnd, record.end);
    ini.WriteInteger(name, kKeyMesCount, record.messageCount);
    ini.WriteString(name, kKeyArchName, record.dataFile);
    ini.WriteString(name, kKeyArch, record.name);
    return ini.UpdateFile(err) ? section : 0;
}

bool RecordConnectedArchive(const std::string& iniPath, const std::string& section, int messageCount,
                            const std::string& name, const std::string& dataFile, ArchSectionBefore& before,
                            int* err)
{
    plat::IniFile ini(iniPath);
    before.section = section;
    before.existed = ini.SectionExists(section);
    before.keys.clear();
    for (const char* key : {kKeyMesCount, kKeyArch, kKeyArchName}) {
        std::optional<std::string> value;
        if (ini.ValueExists(section, key))
            value = ini.ReadString(section, key, "");
        before.keys.emplace_back(key, std::move(value));
    }
    ini.WriteInteger(section, kKeyMesCount, messageCount);
    ini.WriteString(section, kKeyArch, name);
    ini.WriteString(section, kKeyArchName, dataFile);
    return ini.UpdateFile(err);
}

bool RestoreArchSection(const std::string& iniPath, const ArchSectionBefore& before, int* err)
{
    plat::IniFile ini(iniPath);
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
    return ini.UpdateFile(err);
}
