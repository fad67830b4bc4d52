// Ini files: sections in square brackets with key=value lines. The file is read when the object
// is made; changes are kept in memory until UpdateFile writes the whole file under a temporary
// name and renames it, so a reader never sees a half-written file.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat {

class IniFile {
public:
    // A missing file reads as a file without sections.
    explicit IniFile(std::string path);

    const std::string& FileName() const { return path_; }
    // Section names in file order.
    std::vector<std::string> ReadSections() const;
    bool SectionExists(const std::string& section) const;
    // Section and key names compare without regard to the case of ASCII letters.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // The value as a whole decimal number, or def when it is missing or not a number.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void EraseSection(const std::string& section);
    // Writes the file; false with err set when it could not be written (the old file then stays).
    bool UpdateFile(int* err = nullptr);

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const Section* Find(const std::string& section) const;
    Section& FindOrAdd(const std::string& section);

    std::string path_;
    std::vector<Section> sections_;
};

// A whole decimal number (optional sign, digits, nothing else); false otherwise or on overflow.
bool ParseWholeNumber(const std::string& text, int& value);

// The temporary files that UpdateFile of the file at path left beside it when its process was
// killed before the rename (their writer has gone), as paths. One that a live process writes is
// not among them.
std::vector<std::string> StaleTemporariesOf(const std::string& path);

} // namespace plat
