// Ini files: sections in square brackets with key=value lines. The file is read when the object
// is made; changes are kept in memory until UpdateFile writes the whole file under a temporary
// name of its own and renames it, so a reader never sees a half-written file. Every line the
// changes do not touch is written back as it was read, also those that are not understood (a
// byte-order mark, comments, lines without "=", anything before the first section).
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
    // Section names in file order, as written between the brackets.
    std::vector<std::string> ReadSections() const;
    bool SectionExists(const std::string& section) const;
    // Section and key names compare as written, except that the case of ASCII letters does not
    // count ("01" and "1" are two sections). Of sections of the same name, the first is read.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // The value as a whole decimal number, or def when it is missing or not a number.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ValueExists(const std::string& section, const std::string& key) const;

    // Changes the key's line in place, or adds it after the section's last key; a missing section
    // is added at the end of the file.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void DeleteKey(const std::string& section, const std::string& key);
    // Removes every section of that name: its header, its keys and its empty lines. Lines inside
    // it that are not understood stay.
    void EraseSection(const std::string& section);
    // Writes the file; false with err set when it could not be written (the old file then stays).
    // It never replaces what another writer put there since the file was read: when the file is
    // no longer as read (changed, replaced, or created where none was), it stays as it is and err
    // is EEXIST. Writers that must not fail so take turns outside (one read-change-write at a time).
    // Nor does it replace what was there but could not be read (err: the read's error).
    bool UpdateFile(int* err = nullptr);

private:
    enum class Kind { Other, Header, Value, Empty };
    struct Line {
        std::string text; // as read, without its line end ('\r' of a CR LF end kept)
        Kind kind = Kind::Other;
        std::string name;  // a header's section name, or a value's key
        std::string value; // a value's text
    };
    // The first header of that section, or npos; the end of its lines (the next header or the end).
    size_t FindHeader(const std::string& section) const;
    size_t SectionEnd(size_t header) const;
    size_t FindValue(size_t header, const std::string& key) const;
    // A line as read or made; inSection: a header came before it.
    static Line MakeLine(std::string text, bool inSection);
    // What ends a new line before its newline: "\r" in a file of CR LF lines.
    std::string LineEnd() const { return crlf_ ? "\r" : ""; }
    Line ValueLine(const std::string& key, const std::string& value) const;
    // Renames temp to the file when the file is still as read; false with err set otherwise.
    bool ReplaceAsRead(const std::string& temp, int* err) const;

    std::string path_;
    bool bom_ = false;   // the file began with a UTF-8 byte-order mark
    bool crlf_ = false;  // its first line ended with CR LF: new lines end so too
    std::vector<Line> lines_;
    bool existed_ = false; // the file could be read
    int unreadable_ = 0;   // the error of reading what is at the path, when it is there
    std::string read_;     // its bytes as read, or as last written
};

// A whole decimal number (optional sign, digits, nothing else); false otherwise or on overflow.
bool ParseWholeNumber(const std::string& text, int& value);

// The temporary files that UpdateFile of the file at path left beside it when its process was
// killed before the rename (their writer has gone), as paths. One that a live process writes is
// not among them.
std::vector<std::string> StaleTemporariesOf(const std::string& path);

} // namespace plat
