/*
 * Reads clear-job files and removes the messages they list from a client directory. ClearJobFiles
 * finds files named jobv2_<digits>.txt and orders them by number. ApplyClearJob parses one file
 * into entries, deletes each message's rows in one transaction, removes its attachment folders,
 * and deletes the job file only when both steps succeed. Processing stops at the first error and
 * returns its reason, leaving the job file in place.
 */
#include "ClearJob.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ClientDatabase.h"
#include "Files.h"
#include "Paths.h"
#include "Tvectortree.h"

namespace {

// Each entry takes five lines: message id, folder id, creation date, referens and folder name.
constexpr size_t kLinesPerEntry = 5;

// The tables whose rows belong to one message, keyed by its id in parentid.
constexpr const char* kMessageRowDeletes[] = {
    "delete from msgs_blob_tbl where parentid = ?", "delete from rcp_tbl where parentid = ?",
    "delete from conf_tbl where parentid = ?",      "delete from sign_tbl where parentid = ?",
    "delete from files_tbl where parentid = ?",     "delete from msgs_tbl where id = ?",
};

// Lines ended by LF or CR LF; false when the last line has no end.
bool SplitEndedLines(const std::string& content, std::vector<std::string>& lines)
{
    size_t start = 0;
    for (size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    // start equals the size only when the text ends with a newline or is empty. For example,
    // "a\nb" leaves start at 2 of 3, so the result is false.
    return start == content.size();
}

bool ParseInt(const std::string& text, int& out)
{
    // An optional leading minus is allowed but must be followed by digits, so "" and "-" fail.
    // "+5" and " 5" fail the digit check.
    const size_t digits = text.compare(0, 1, "-") == 0 ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll sets ERANGE on overflow, and the range test then rejects anything outside int, such
    // as "3000000000".
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    out = int(value);
    return true;
}

// The number of a job file's name, without leading zeros; "" when the name is none.
std::string JobNumber(const std::string& name)
{
    const std::string prefix = "jobv2_", suffix = ".txt";
    // At least one character must lie between the prefix and the suffix, so "jobv2_.txt" is
    // rejected.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::string();
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    const size_t first = digits.find_first_not_of('0');
    // Leading zeros are stripped so numbers can be compared by length and then text.
    // "jobv2_0042.txt" gives "42", and "jobv2_000.txt" gives "0".
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Removes a folder with everything in it; a link inside is removed, never followed.
bool RemoveTree(const std::string& folder, int& err)
{
    std::vector<plat::DirEntry> entries;
    if (!plat::ListDir(folder, entries, &err))
        return false;
    for (const plat::DirEntry& e : entries) {
        const std::string path = folder + plat::PathDelim + e.name;
        // The first failure ends the walk with err from the failing call; anything already removed
        // stays removed.
        if (!(e.isDir ? RemoveTree(path, err) : plat::DeleteFile(path, &err)))
            return false;
    }
    return plat::RemoveDir(folder, &err);
}

std::string DeleteRows(const std::string& clientDir, const std::vector<ClearJobEntry>& entries)
{
    ClientDatabase db;
    // All deletes run in one transaction, so a failure partway leaves no message half deleted.
    if (!db.Open(WorkingDatabasePath(clientDir)) || !db.Run("begin"))
        return db.Error();
    for (const ClearJobEntry& e : entries)
        for (const char* sql : kMessageRowDeletes)
            if (!db.Run(sql, {e.messageId}))
                return db.Error(); // closing without commit rolls the transaction back
    return db.Run("commit") ? std::string() : db.Error();
}

std::string RemoveAttachmentFolders(const std::string& clientDir, const std::vector<ClearJobEntry>& entries)
{
    for (const ClearJobEntry& e : entries) {
        for (const std::string& folder : AttachmentFolders(clientDir, e)) {
            int err = 0;
            // A folder that does not exist is skipped, so an entry whose attachments are already
            // gone does not fail the job.
            if (plat::DirectoryExists(folder) && !RemoveTree(folder, err))
                return "cannot remove " + folder + ": " + std::strerror(err);
        }
    }
    return std::string();
}

} // namespace

bool ParseClearJob(const std::string& content, std::vector<ClearJobEntry>& entries)
{
    std::vector<std::string> lines;
    // The content must begin with a newline, making the first line empty, and the remaining lines
    // must be a multiple of five. Eleven lines hold two entries, and a content of just "\n" parses
    // as zero entries.
    if (!SplitEndedLines(content, lines) || lines.empty() || !lines[0].empty() ||
        (lines.size() - 1) % kLinesPerEntry != 0)
        return false;
    for (size_t i = 1; i < lines.size(); i += kLinesPerEntry) {
        ClearJobEntry e;
        // entries is appended to and never cleared, so after a failure the entries already parsed
        // remain in it.
        if (!ParseInt(lines[i], e.messageId) || !ParseInt(lines[i + 1], e.folderId) ||
            !ParseInt(lines[i + 2], e.dateCreate))
            return false;
        e.referens = lines[i + 3];
        e.folderName = lines[i + 4];
        entries.push_back(std::move(e));
    }
    return true;
}

std::vector<std::string> ClearJobFiles(const std::string& folder)
{
    std::vector<plat::DirEntry> entries;
    std::vector<std::pair<std::string, std::string>> jobs; // number, name
    plat::ListDir(folder, entries);
    for (const plat::DirEntry& e : entries) {
        const std::string number = JobNumber(e.name);
        // Folders, links and device files are skipped, so only plain job files are returned.
        if (!number.empty() && !e.isDir && !e.isLink && (e.attributes & plat::FILE_ATTRIBUTE_DEVICE) == 0)
            jobs.emplace_back(number, e.name);
    }
    // Comparing length first and then text orders the digit strings numerically without converting
    // them, so "9" comes before "10". Names such as jobv2_5.txt and jobv2_05.txt both give "5",
    // and their relative order is not fixed.
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::vector<std::string> names;
    for (const auto& job : jobs)
        names.push_back(job.second);
    return names;
}

std::vector<std::string> AttachmentFolders(const std::string& clientDir, const ClearJobEntry& entry)
{
    std::vector<std::string> folders;
    // Without a usable referens no folder is returned, so nothing is removed for that entry.
    if (!IsSafePathPart(entry.referens))
        return folders;
    const std::string files = clientDir + "data" + plat::PathDelim + "files" + plat::PathDelim;
    // Two layouts are covered: the flat data/files/<referens>, and data/files/<folder name>/<date
    // folder>/<referens> when the folder name is usable.
    folders.push_back(files + entry.referens);
    if (IsSafePathPart(entry.folderName))
        folders.push_back(files + entry.folderName + plat::PathDelim + DateDirName(entry.dateCreate) +
                          plat::PathDelim + entry.referens);
    return folders;
}

std::string ApplyClearJob(const std::string& clientDir, const std::string& jobPath)
{
    std::string content;
    std::vector<ClearJobEntry> entries;
    // A read failure and a parse failure return the same reason.
    if (!plat::ReadWholeFile(jobPath, content) || !ParseClearJob(content, entries))
        return "the content is not a clear-job list";
    std::string error = DeleteRows(clientDir, entries);
    if (error.empty())
        error = RemoveAttachmentFolders(clientDir, entries);
    int err = 0;
    // The job file is deleted only after its rows and folders are gone; otherwise it stays and the
    // earlier error is returned.
    if (error.empty() && !plat::DeleteFile(jobPath, &err))
        error = std::string("cannot delete the file: ") + std::strerror(err);
    return error;
}
