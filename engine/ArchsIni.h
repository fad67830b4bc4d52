// "archs.ini" in the program folder: one numbered section per archive.
#pragma once

#include <string>

#include "IniFile.h"

constexpr const char* kArchsIniName = "archs.ini";
constexpr const char* kKeyDTStart = "DTStart";
constexpr const char* kKeyDTEnd = "DTEnd";
constexpr const char* kKeyMesCount = "MesCount";
constexpr const char* kKeyArchName = "ArchName";
constexpr const char* kKeyArch = "Arch";

// The path of "archs.ini" in a program folder (given without a trailing separator).
std::string ArchsIniPath(const std::string& programFolder);

// The number of a new section: the last numbered section's number plus one, or the next number
// above it that no section has taken; 1 when no section is numbered. Sections whose names are not
// whole numbers are passed over.
int NextArchSection(const plat::IniFile& ini);

struct ArchRecord {
    std::string start;     // "YYYY.mm.dd HH:nn:ss"
    std::string end;
    int messageCount = 0;
    std::string dataFile;  // the first volume of the archive data file
    std::string name;      // display name
};

// Adds a section with all five keys and writes the file whole. Returns the section number, or 0
// when the file could not be written (err set).
int RecordNewArchive(const std::string& iniPath, const ArchRecord& record, int* err = nullptr);
