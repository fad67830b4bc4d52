/*
 * Lists folders through plat::ListDir, keeping only entries whose attribute bits lie within the
 * handled set, and never lists a folder that is itself a link. ClearDir recurses depth first to
 * delete files and plain folders, while RmIfEmpty recurses depth first to remove folders that hold
 * no files. Each public entry wraps its recursion in a catch-all that only logs, so an exception
 * ends just the folder level where it was thrown. AnsiToWidePath converts a program-text path
 * through the Cyrillic-to-UTF-8 table and then decodes that UTF-8 into UTF-16 units.
 */
#include "DirRoutines.h"

#include <cstdint>
#include <vector>

#include "Debugsave.h"
#include "Files.h"
#include "Paths.h"
#include "Utf8conv.h"
#include "WindowUpdate.h"

namespace {

// Attribute sets of a listed entry: everything the routines look at, a plain folder and a file.
constexpr uint32_t kHandledAttributes = 0x5BBF;
constexpr uint32_t kFolderAttributes = 0x10;
constexpr uint32_t kFileAttributes = 0x5BA7;

bool Within(uint32_t attributes, uint32_t set)
{
    // True when attributes has no bit outside set, so zero attributes always pass.
    return (attributes & ~set) == 0;
}

bool IsPlainFolder(const plat::DirEntry& e)
{
    // Exact equality rather than Within, so a folder with any extra attribute bit is neither
    // cleared nor removed.
    return !e.isLink && e.attributes == kFolderAttributes;
}

bool IsFile(const plat::DirEntry& e)
{
    return !e.isLink && !e.isDir && Within(e.attributes, kFileAttributes);
}

// The entries of folder that the routines handle; false when it cannot be listed. A folder that
// is itself a link is never listed.
bool ListHandled(const std::string& folder, std::vector<plat::DirEntry>& out)
{
    // The trailing separator is dropped so the link test looks at the folder itself; a bare
    // separator becomes empty and the folder is refused.
    std::string self = folder;
    if (!self.empty() && self.back() == plat::PathDelim)
        self.pop_back();
    std::vector<plat::DirEntry> all;
    std::vector<std::string> unusable;
    if (self.empty() || plat::IsLink(self) || !plat::ListDir(folder, all, nullptr, &unusable))
        return false;
    // Names that cannot form a path are only logged and are never cleared or counted.
    for (const std::string& name : unusable)
        DebugSave('E', "Пропуск имени, которое нельзя использовать в пути [%s%s]", folder.c_str(), name.c_str());
    for (plat::DirEntry& e : all)
        if (e.name != "." && e.name != ".." && Within(e.attributes, kHandledAttributes))
            out.push_back(std::move(e));
    return true;
}

void ClearDirEntries(const std::string& folder)
{
    std::vector<plat::DirEntry> entries;
    if (!ListHandled(folder, entries))
        return;
    for (const plat::DirEntry& e : entries) {
        const std::string path = folder + e.name;
        if (IsPlainFolder(e)) {
            // Emptied first, because RemoveDir fails on a folder with content; if anything inside
            // stays, the RmDir error is logged and the loop goes on.
            ClearDir(path + plat::PathDelim);
            int err = 0;
            if (!plat::RemoveDir(path, &err)) {
                DebugSave('E', "RmDir result %i", err);
                WriteLog(Form1, kColorRed, kStyleBold, "RmDir result %i", err);
            }
        } else if (IsFile(e)) {
            // The read-only attribute is cleared before the delete is tried.
            plat::ClearReadOnly(path);
            int err = 0;
            if (!plat::DeleteFile(path, &err)) {
                DebugSave('E', "DeleteFile result %i", err);
                WriteLog(Form1, kColorRed, kStyleBold, "DeleteFile result %i", err);
            }
        }
    }
}

void RemoveEmptyFolders(const std::string& folder)
{
    std::vector<plat::DirEntry> entries;
    if (!ListHandled(folder, entries))
        return;
    int files = 0;
    for (const plat::DirEntry& e : entries) {
        if (IsPlainFolder(e))
            RmIfEmpty(folder + e.name + plat::PathDelim);
        else if (IsFile(e))
            ++files;
    }
    // Only files are counted here, so a leftover sub-folder or other entry makes RemoveDir fail,
    // and that is logged as an error.
    if (files > 0)
        return;
    int err = 0;
    if (plat::RemoveDir(folder, &err))
        DebugSave('I', "RmIfEmpty()->_wrmdir(%s)", folder.c_str());
    else
        DebugSave('E', "%d RmIfEmpty()->_wrmdir(%s)", err, folder.c_str());
}

// One UTF-16 unit from the UTF-8 of a table character (every one lies in the basic plane).
size_t DecodeUtf8(const unsigned char* s, char16_t& unit)
{
    if (s[0] < 0x80) {
        unit = s[0];
        return 1;
    }
    if ((s[0] & 0xE0) == 0xC0 && (s[1] & 0xC0) == 0x80) {
        // Example: bytes D0 9F give (0x10 << 6) | 0x1F = 0x41F.
        unit = char16_t((s[0] & 0x1F) << 6 | (s[1] & 0x3F));
        return 2;
    }
    if ((s[0] & 0xF0) == 0xE0 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
        unit = char16_t((s[0] & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
        return 3;
    }
    // A malformed or four-byte lead yields U+FFFD and consumes one byte, so the loop always
    // advances. A terminating zero fails the continuation test, so no read goes past it.
    unit = u'\uFFFD';
    return 1;
}

} // namespace

void ClearDir(const std::string& folder)
{
    try {
        ClearDirEntries(folder);
    } catch (...) {
        DebugSave('E', "ERROR : ClearDir()");
    }
}

void RmIfEmpty(const std::string& folder)
{
    try {
        RemoveEmptyFolders(folder);
    } catch (...) {
        DebugSave('E', "#300 frm_main::RmIfEmpty(%s)", folder.c_str());
    }
}

std::u16string AnsiToWidePath(const std::string& path)
{
    if (path.empty())
        return {};
    // Sized for the path, so no path is too long for the buffers.
    const int count = static_cast<int>(path.size());
    std::vector<char> utf8(Utf8RoomFor(count), '\0');
    CyrillicToUtf8(path.data(), utf8.data(), count);
    std::u16string wide;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    // The buffer starts zeroed, so the converted text ends at its first zero byte.
    while (*s) {
        char16_t unit = 0;
        s += DecodeUtf8(s, unit);
        wide.push_back(unit);
    }
    return wide;
}
