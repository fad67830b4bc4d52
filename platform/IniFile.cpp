/*
 * Reads an ini file into a list of lines, each classified once by MakeLine as a header, a key and
 * value, an empty line or other text. Each line keeps its raw text, so lines left alone are
 * written back byte for byte. FindHeader, SectionEnd and FindValue scan that list by index, and
 * the write methods edit it in place. UpdateFile joins the lines, writes them to an exclusive
 * temporary file beside the target and syncs it. ReplaceAsRead then renames it over the target
 * only when the target still holds exactly the bytes in read_. StaleTemporariesOf finds
 * temporaries with the same name prefix whose writing process is gone.
 */
#include "IniFile.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Files.h"
#include "Paths.h"
#include "Process.h"

namespace plat {

namespace {

// The names UpdateFile writes a new file under before it renames it: beside the file, named after
// it, the write and the writing process (".<name>.tmp<write>-<pid>"; ".<name>.tmp<pid>" of an
// earlier version), so that two writers never share one.
std::string TemporaryNamePrefix(const std::string& path)
{
    // Appended piece by piece: at -O3 GCC 12 sees a false overlap in "literal" + std::string.
    std::string prefix = ".";
    prefix += FileNameOf(path);
    prefix += ".tmp";
    return prefix;
}

// Creates the writer's own temporary file beside path; nullptr with errno set when it cannot.
FILE* CreateTemporary(const std::string& path, std::string& temp)
{
    // The counter is shared by every IniFile in the process and is atomic, so two threads writing
    // the same file draw different numbers; the process id keeps other processes' names apart.
    static std::atomic<unsigned> writes{0};
    const std::string folder = FolderOf(path), writer = std::to_string(getpid());
    for (;;) {
        // Example: the third write of process 1234 tries the folder, then the prefix, then
        // "3-1234".
        temp = folder + TemporaryNamePrefix(path) + std::to_string(++writes) + "-" + writer;
        // Exclusive: a file of the name that a writer before us left is never taken over.
        if (FILE* f = OpenFile(temp, "wbx"))
            return f;
        // A taken name is skipped by drawing the next number; any other failure ends the attempt
        // with OpenFile's errno.
        if (errno != EEXIST)
            return nullptr;
    }
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only bytes below 0x80 fold case; any other byte must match exactly. So "Main" equals
        // "MAIN", but two UTF-8 letters differing in case do not.
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y)
            return false;
    }
    return true;
}

std::string Trim(const std::string& s)
{
    // Only spaces, tabs and '\r' are trimmed, so the '\r' of a CR LF line never reaches a name or
    // a value.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

bool ParseWholeNumber(const std::string& text, int& value)
{
    std::string t = Trim(text);
    if (t.empty())
        return false;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i == t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return false;
        v = v * 10 + (t[i] - '0');
        // The limit INT_MAX + 1 lets "-2147483648" through, and a further digit stops the loop at
        // once, so v never overflows. "2147483648" also passes here but is refused below because
        // it is positive.
        if (v > (long long)INT_MAX + 1)
            return false;
    }
    if (t[0] == '-')
        v = -v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = int(v);
    return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path))
{
    std::string text;
    // errno is cleared so that a failed read that sets no errno is recorded as EIO below, not as
    // an older error.
    errno = 0;
    existed_ = ReadWholeFile(path_, text); // a missing file reads as empty
    const int readErr = errno;
    // Something there that cannot be read is never replaced: what it holds is unknown.
    if (!existed_ && readErr != ENOENT && FileExists(path_))
        unreadable_ = readErr ? readErr : EIO;
    // read_ keeps the bytes with the byte-order mark, because ReplaceAsRead compares whole files.
    read_ = text;
    static const std::string kBom = "\xEF\xBB\xBF";
    size_t pos = 0;
    if (text.compare(0, kBom.size(), kBom) == 0) {
        bom_ = true;
        pos = kBom.size();
    }
    bool first = true, inSection = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and both
        // are written back as "a\nb\n".
        pos = end + 1;
        // Only the first line that has a newline after it decides crlf_; a one-line file without a
        // newline leaves it false.
        if (first && end < text.size())
            crlf_ = !line.empty() && line.back() == '\r';
        first = false;
        lines_.push_back(MakeLine(std::move(line), inSection));
        // inSection turns true at the first header and stays true, so every key after it is read
        // as a value.
        inSection = inSection || lines_.back().kind == Kind::Header;
    }
}

IniFile::Line IniFile::MakeLine(std::string text, bool inSection)
{
    Line line;
    const std::string trimmed = Trim(text);
    line.text = std::move(text);
    if (trimmed.empty()) {
        line.kind = Kind::Empty;
    } else if (trimmed[0] == ';') {
        line.kind = Kind::Other;
    } else if (trimmed[0] == '[') {
        // A '[' line without ']' stays Other. The name is the text up to the first ']', untrimmed:
        // "[ a ] x" names " a ".
        const size_t close = trimmed.find(']');
        if (close != std::string::npos) {
            line.kind = Kind::Header;
            line.name = trimmed.substr(1, close - 1);
        }
    } else {
        // Before the first section a key belongs to none: it is kept, never read.
        const size_t eq = trimmed.find('=');
        // The key ends at the first '=', so values may hold '=': "k = a=b" gives key "k" and value
        // "a=b".
        if (eq != std::string::npos && inSection) {
            line.kind = Kind::Value;
            line.name = Trim(trimmed.substr(0, eq));
            line.value = Trim(trimmed.substr(eq + 1));
        }
    }
    return line;
}

IniFile::Line IniFile::ValueLine(const std::string& key, const std::string& value) const
{
    Line line;
    line.kind = Kind::Value;
    line.name = key;
    line.value = value;
    // Lines made here have no spaces around '=' and end in '\r' in a CR LF file; UpdateFile adds
    // the newline.
    line.text = key + "=" + value + LineEnd();
    return line;
}

size_t IniFile::FindHeader(const std::string& section) const
{
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].kind == Kind::Header && SameName(lines_[i].name, section))
            return i;
    return std::string::npos;
}

size_t IniFile::SectionEnd(size_t header) const
{
    size_t i = header + 1;
    // A section's lines run to the next header of any name, so a repeated section is never reached
    // by FindValue.
    while (i < lines_.size() && lines_[i].kind != Kind::Header)
        ++i;
    return i;
}

size_t IniFile::FindValue(size_t header, const std::string& key) const
{
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Value && SameName(lines_[i].name, key))
            return i;
    return std::string::npos;
}

std::vector<std::string> IniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const Line& l : lines_)
        if (l.kind == Kind::Header)
            names.push_back(l.name);
    return names;
}

bool IniFile::SectionExists(const std::string& section) const
{
    return FindHeader(section) != std::string::npos;
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const
{
    const size_t header = FindHeader(section);
    return header != std::string::npos && FindValue(header, key) != std::string::npos;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const size_t header = FindHeader(section);
    if (header == std::string::npos)
        return def;
    const size_t value = FindValue(header, key);
    // Only a missing section or key gives def; a key present with an empty value gives "".
    return value == std::string::npos ? def : lines_[value].value;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int value = 0;
    // The empty default of ReadString fails to parse, so a missing key also yields def.
    return ParseWholeNumber(ReadString(section, key, ""), value) ? value : def;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    const size_t header = FindHeader(section);
    if (header == std::string::npos) {
        // A new section goes to the end, set off by an empty line.
        if (!lines_.empty() && lines_.back().kind != Kind::Empty)
            lines_.push_back(MakeLine(LineEnd(), true));
        lines_.push_back(MakeLine("[" + section + "]" + LineEnd(), true));
        lines_.push_back(ValueLine(key, value));
        lines_.push_back(MakeLine(LineEnd(), true));
        return;
    }
    const size_t at = FindValue(header, key);
    if (at != std::string::npos) {
        lines_[at] = ValueLine(lines_[at].name, value); // the key as it was written
        return;
    }
    // The new key goes after the last key, or right after the header when there is none, so
    // trailing empty lines and comments stay below it.
    size_t after = header;
    const size_t end = SectionEnd(header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines_[i].kind == Kind::Value)
            after = i;
    lines_.insert(lines_.begin() + std::ptrdiff_t(after + 1), ValueLine(key, value));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::DeleteKey(const std::string& section, const std::string& key)
{
    const size_t header = FindHeader(section);
    if (header == std::string::npos)
        return;
    // FindValue is run again after each erase because the indices shift, so every line of the key
    // in the first section of that name goes.
    for (size_t at; (at = FindValue(header, key)) != std::string::npos;)
        lines_.erase(lines_.begin() + std::ptrdiff_t(at));
}

void IniFile::EraseSection(const std::string& section)
{
    bool erased = false;
    std::erase_if(lines_, [&](const Line& l) {
        // erased is set at every header: true through each section of that name, false again from
        // the next other header. Lines before the first header are never removed.
        if (l.kind == Kind::Header)
            erased = SameName(l.name, section);
        return erased && l.kind != Kind::Other;
    });
}

bool IniFile::UpdateFile(int* err)
{
    // The '\r' kept in each line's text and the newline added here give back the file's own line
    // ends.
    std::string text = bom_ ? "\xEF\xBB\xBF" : "";
    for (const Line& l : lines_)
        text += l.text + "\n";
    std::string temp;
    FILE* f = CreateTemporary(path_, temp);
    const bool created = f != nullptr;
    bool ok = created;
    int e = ok ? 0 : errno;
    if (ok) {
        // The data is synced before close and rename, so the renamed file is complete on disk.
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && SyncFile(f);
        if (!ok)
            e = errno ? errno : EIO;
        // A close failure counts only when all went well before it, so e keeps the first error.
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            e = errno;
        }
    }
    if (ok)
        ok = ReplaceAsRead(temp, &e);
    // The temporary file is removed after any failure once it exists, a refused replacement
    // included.
    if (!ok && created)
        DeleteFile(temp);
    if (ok) {
        // read_ now holds what was written, so a later UpdateFile of this object compares against
        // its own write and is not refused.
        read_ = std::move(text);
        existed_ = true;
    }
    if (err)
        *err = ok ? 0 : e;
    return ok;
}

bool IniFile::ReplaceAsRead(const std::string& temp, int* err) const
{
    if (unreadable_ != 0) {
        *err = unreadable_;
        return false;
    }
    // A file that was missing is created only when no other writer created it meanwhile.
    if (!existed_)
        return MoveNoReplace(temp, path_, err);
    std::string now;
    // A target that can no longer be read, or whose bytes differ from read_, is taken as another
    // writer's work.
    if (!ReadWholeFile(path_, now) || now != read_) {
        *err = EEXIST;
        return false;
    }
    return RenameReplace(temp, path_, err);
}

std::vector<std::string> StaleTemporariesOf(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const std::string prefix = TemporaryNamePrefix(path);
    std::vector<std::string> stale;
    std::vector<DirEntry> entries;
    // A path without a folder part is listed in the current folder.
    if (!ListDir(folder.empty() ? std::string(".") : folder, entries))
        return stale;
    for (const DirEntry& e : entries) {
        if (e.isDir || e.name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // The number of the write (absent in an earlier version's), then the writer's process id.
        const std::string rest = e.name.substr(prefix.size());
        // After the prefix, "3-1234" splits into write "3" and writer "1234"; a rest without a
        // dash, such as "1234", is all writer.
        const size_t dash = rest.find('-');
        const std::string write = dash == std::string::npos ? "1" : rest.substr(0, dash);
        const std::string writer = dash == std::string::npos ? rest : rest.substr(dash + 1);
        // Both parts must be digits only, so no other file that merely starts with the prefix is
        // ever listed.
        const bool digits = !write.empty() && !writer.empty() &&
                            (write + writer).find_first_not_of("0123456789") == std::string::npos;
        int pid = 0;
        // A writer number above INT_MAX fails to parse and is left out; only a file whose process
        // no longer exists is listed.
        if (digits && ParseWholeNumber(writer, pid) && !ProcessExists(pid))
            stale.push_back(folder + e.name);
    }
    return stale;
}

} // namespace plat
