#include "ArchsIni.h"

#include "Paths.h"

std::string ArchsIniPath(const std::string& programFolder)
{
    return plat::WithTrailingDelim(programFolder) + kArchsIniName;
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
