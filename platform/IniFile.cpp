#include "IniFile.h"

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

// The name UpdateFile writes a new file under before it renames it: beside the file, named after
// it and the writing process.
std::string TemporaryNamePrefix(const std::string& path)
{
    return "." + FileNameOf(path) + ".tmp";
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y)
            return false;
    }
    return true;
}

std::string Trim(const std::string& s)
{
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
    ReadWholeFile(path_, text); // a missing file reads as empty
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            if (close == std::string::npos)
                continue;
            sections_.push_back({line.substr(1, close - 1), {}});
            current = &sections_.back();
            continue;
        }
        size_t eq = line.find('=');
        if (current == nullptr || eq == std::string::npos)
            continue;
        current->values.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
}

const IniFile::Section* IniFile::Find(const std::string& section) const
{
    for (const auto& s : sections_)
        if (SameName(s.name, section))
            return &s;
    return nullptr;
}

IniFile::Section& IniFile::FindOrAdd(const std::string& section)
{
    if (const Section* s = Find(section))
        return const_cast<Section&>(*s);
    sections_.push_back({section, {}});
    return sections_.back();
}

std::vector<std::string> IniFile::ReadSections() const
{
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

bool IniFile::SectionExists(const std::string& section) const
{
    return Find(section) != nullptr;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    if (const Section* s = Find(section))
        for (const auto& [k, v] : s->values)
            if (SameName(k, key))
                return v;
    return def;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int value = 0;
    return ParseWholeNumber(ReadString(section, key, ""), value) ? value : def;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    Section& s = FindOrAdd(section);
    for (auto& [k, v] : s.values)
        if (SameName(k, key)) {
            v = value;
            return;
        }
    s.values.emplace_back(key, value);
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void IniFile::EraseSection(const std::string& section)
{
    std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
}

bool IniFile::UpdateFile(int* err)
{
    std::string text;
    for (const auto& s : sections_) {
        text += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.values)
            text += k + "=" + v + "\n";
        text += "\n";
    }
    std::string temp = FolderOf(path_) + TemporaryNamePrefix(path_) + std::to_string(getpid());
    FILE* f = OpenFile(temp, "wb");
    bool ok = f != nullptr;
    int e = ok ? 0 : errno;
    if (ok) {
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && SyncFile(f);
        if (!ok)
            e = errno ? errno : EIO;
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            e = errno;
        }
    }
    if (ok && !RenameReplace(temp, path_, &e))
        ok = false;
    if (!ok)
        DeleteFile(temp);
    if (err)
        *err = ok ? 0 : e;
    return ok;
}

std::vector<std::string> StaleTemporariesOf(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const std::string prefix = TemporaryNamePrefix(path);
    std::vector<std::string> stale;
    std::vector<DirEntry> entries;
    if (!ListDir(folder.empty() ? std::string(".") : folder, entries))
        return stale;
    for (const DirEntry& e : entries) {
        int pid = 0;
        if (!e.isDir && e.name.compare(0, prefix.size(), prefix) == 0 &&
            e.name.find_first_not_of("0123456789", prefix.size()) == std::string::npos &&
            ParseWholeNumber(e.name.substr(prefix.size()), pid) && !ProcessExists(pid))
            stale.push_back(folder + e.name);
    }
    return stale;
}

} // namespace plat
