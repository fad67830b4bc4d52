// "archs.ini" in the program folder: one numbered section per archive. And the program folder's
// data folder, beside which it lies.
//
// Every change of the file goes through the functions below: each reads the file, changes it and
// replaces it as one step that no other change of the program comes between. A file that an
// outside writer changed meanwhile is not replaced: the change then fails with err EEXIST.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IniFile.h"

constexpr const char* kArchsIniName = "archs.ini";
constexpr const char* kKeyDTStart = "DTStart";
constexpr const char* kKeyDTEnd = "DTEnd";
constexpr const char* kKeyMesCount = "MesCount";
constexpr const char* kKeyArchName = "ArchName";
constexpr const char* kKeyArch = "Arch";

// The path of "archs.ini" in a program folder (given without a trailing separator).
std::string ArchsIniPath(const std::string& programFolder);
// The data folder of a program folder (given with or without a trailing separator), ending in
// the separator.
std::string ProgramDataFolder(const std::string& programFolder);

// The number of a new section: the last numbered section's number plus one, or the next number
// above it that no section has taken; 1 when no section is numbered. Sections whose names are not
// whole numbers are passed over. None when that number would be past the largest an int holds.
std::optional<int> NextArchSection(const plat::IniFile& ini);
// Why there is no number: "Номера разделов archs.ini исчерпаны (...)".
std::string NoArchSectionText();
// Why a change of the file failed, from its err, for a red line.
std::string ArchsIniFaultText(int err);
// NextArchSection of the file; when there is none, says so in red and in the log, followed by
// refused (what is not done therefore).
std::optional<int> NextArchSectionOrRefuse(const std::string& iniPath, const char* refused);

struct ArchRecord {
    std::string start;     // "YYYY.mm.dd HH:nn:ss"
    std::string end;
    int messageCount = 0;
    std::string dataFile;  // the first volume of the archive data file
    std::string name;      // display name
};

// Adds a section with all five keys and writes the file whole. Returns the section number, or 0
// when the file could not be written (err set; EOVERFLOW: no number is left for the section).
int RecordNewArchive(const std::string& iniPath, const ArchRecord& record, int* err = nullptr);

// A section's keys as a connect found them, so that a connect that is undone puts them back.
struct ArchSectionBefore {
    std::string section;
    bool existed = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> keys; // absent: no such key
};

// Writes a connected archive's keys into the section named as written (MesCount, Arch, ArchName,
// in this order), or into a new section when section is empty (numbered as the file stands then;
// before.section names it); before receives what the section held. False with err set when the
// file could not be written (it is unchanged then; EOVERFLOW: no number is left for a new section).
bool RecordConnectedArchive(const std::string& iniPath, const std::string& section, int messageCount,
                            const std::string& name, const std::string& dataFile, ArchSectionBefore& before,
                            int* err = nullptr);

// Puts the keys back as they were; a section that did not exist goes. Other sections and lines,
// also those written meanwhile, stay. False with err set when the file could not be written.
bool RestoreArchSection(const std::string& iniPath, const ArchSectionBefore& before, int* err = nullptr);

// Erases every section of that name (as written). False with err set when the file could not be
// written.
bool RemoveArchSection(const std::string& iniPath, const std::string& section, int* err = nullptr);
