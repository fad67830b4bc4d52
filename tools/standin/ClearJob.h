// The clear-job files that the archiver leaves in "<client dir>/clearjob/": each lists messages
// that are archived now and must leave the client's working database and attachment folders.
// Content: an empty line, then five lines a message (id, folder id, creation time, reference
// text, folder name); lines end in LF or CR LF.
#pragma once

#include <string>
#include <vector>

struct ClearJobEntry {
    int messageId = 0;
    int folderId = 0;
    int dateCreate = 0;
    std::string referens;
    std::string folderName;
};

// The entries of a job file's content; false when the content does not have that form.
bool ParseClearJob(const std::string& content, std::vector<ClearJobEntry>& entries);

// The names of the job files ("jobv2_<digits>.txt", regular files) in folder, in number order.
std::vector<std::string> ClearJobFiles(const std::string& folder);

// The attachment folders a message may have: "data/files/<referens>/" as the client filed it,
// and "data/files/<folder name>/<yyyymmdd>/<referens>/" where the archiver's loader moved it.
std::vector<std::string> AttachmentFolders(const std::string& clientDir, const ClearJobEntry& entry);

// Applies one job file to the working database and attachment folders of clientDir (ending in
// the separator), then deletes the file. The caller holds the shared mutex. "" on success, else
// the reason; the file then stays.
std::string ApplyClearJob(const std::string& clientDir, const std::string& jobPath);
