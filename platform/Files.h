// Files and folders with program-text paths. Nothing outside this layer calls the system's
// file functions; error codes are the system's errno values.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Attribute bits of a listed entry, with the values programs of this family have always used.
enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x1,      // the owner may not write
    FILE_ATTRIBUTE_HIDDEN = 0x2,        // the name begins with '.'
    FILE_ATTRIBUTE_SYSTEM = 0x4,
    FILE_ATTRIBUTE_DIRECTORY = 0x10,
    FILE_ATTRIBUTE_ARCHIVE = 0x20,      // every regular file
    FILE_ATTRIBUTE_DEVICE = 0x40,       // sockets, pipes, devices
    FILE_ATTRIBUTE_NORMAL = 0x80,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x400, // a symbolic link; never followed
};

struct DirEntry {
    std::string name;        // program text; never "." or ".."
    bool isDir = false;      // a real directory (a link to one is not)
    bool isLink = false;     // a symbolic link (reported, never followed)
    uint64_t size = 0;       // bytes of a regular file, 0 otherwise
    uint32_t attributes = 0; // FILE_ATTRIBUTE_* bits
};

// Any entry at the path (a link counts as itself; it is not followed).
bool FileExists(const std::string& path);
// A real directory at the path (not a link to one).
bool DirectoryExists(const std::string& path);
// A regular file at the path (not a link to one).
bool RegularFileExists(const std::string& path);
bool IsLink(const std::string& path);
// Size of a regular file, or -1.
int64_t FileSize(const std::string& path);

// One level; false (err set) when it exists already or the parent is missing.
bool CreateDir(const std::string& path, int* err = nullptr);
// With all missing parents; true when the directory exists afterwards. Existing components are
// taken as the system resolves them (a link above the new folders is followed, as for any path);
// a caller that must not pass a link below some folder checks that itself.
bool ForceDirectories(const std::string& path, int* err = nullptr);
// Removes an empty directory.
bool RemoveDir(const std::string& path, int* err = nullptr);
// Deletes a file or a link (never what a link points to); not a directory.
bool DeleteFile(const std::string& path, int* err = nullptr);

// Copies a file over an existing one. The target is written under a temporary name beside it
// and renamed only when complete, so it is either the old file or the whole new one.
// Returns 0 or the system error.
int CopyFileOver(const std::string& from, const std::string& to);
// Moves a file or folder; never replaces an existing target (EEXIST then).
bool MoveNoReplace(const std::string& from, const std::string& to, int* err = nullptr);
// Atomic rename over an existing file (for completing a file written under a temporary name).
bool RenameReplace(const std::string& from, const std::string& to, int* err = nullptr);

// Lists a directory: false (err set) when it cannot be listed (missing, not a directory, an
// error in the middle of the listing, an entry whose status cannot be read for any reason but its
// removal meanwhile); true with an empty list for an empty directory. Order is the system's.
// An entry whose name does not convert to program text and back to the same bytes (a character
// the table lacks, bytes that are not UTF-8) cannot be named in program text at all, and two such
// names may even convert to one: it is left out, and given in skipped (its name as converted,
// when asked for) for the caller to report. So is a name that would hold the separator or a zero
// byte after its conversion.
bool ListDir(const std::string& path, std::vector<DirEntry>& out, int* err = nullptr,
             std::vector<std::string>* skipped = nullptr);
// True when a converted name may stand for one entry: no separator and no zero byte in it.
bool UsableListedName(const std::string& name);

// Gives the owner write permission again (the read-only attribute cleared). A link is refused
// (ELOOP): its target is not changed.
bool ClearReadOnly(const std::string& path, int* err = nullptr);

// fopen with a program-text path. Writes may fail on purpose when a test armed a fault.
FILE* OpenFile(const std::string& path, const char* mode);
// Appends the whole file's bytes to content; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);
// Appends size bytes to the file (created when missing) with one open, one write and one close,
// so that between two calls the file is closed and other programs may read, move or remove it.
// False (err set) when the file cannot be opened or not all bytes were written. Honours armed
// write faults as OpenFile does.
bool AppendToFile(const std::string& path, const void* data, size_t size, int* err = nullptr);
// The identity of a file on this system: the same file under every name that leads to it.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator<(const FileId& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const FileId& o) const = default;
};

// Opens a regular file for reading in binary mode, following links; anything else (a folder, a
// pipe, a device, a socket) is refused without waiting for it (err EISDIR or EINVAL). id, when
// given, receives the identity of the file opened.
FILE* OpenRegularFileForRead(const std::string& path, FileId* id = nullptr, int* err = nullptr);

// Creates a new empty file for writing in binary mode in folder (ending in the separator) under a
// name of the form ".~part-XXXXXX" that no existing entry has: created exclusively, retried with
// other names. tempPath receives its path. Null (err set) when it cannot be created.
FILE* CreateTempFileIn(const std::string& folder, std::string& tempPath, int* err = nullptr);

// The current directory (program text; empty when it cannot be read).
std::string CurrentDirectory();
// Makes path the current folder; false with err set when it cannot.
bool SetCurrentDirectory(const std::string& path, int* err = nullptr);
// True when both paths name the same existing directory (compared by device and inode).
bool SameDirectory(const std::string& a, const std::string& b);

// The system's text for an error number, as program text.
std::string ErrorText(int err);

// Flushes stdio buffers and the file's data to the disk.
bool SyncFile(FILE* f);
// Hands the file's written data to the disk now, without waiting for it, so that a later
// SyncFile has less to wait for. Only a hint: nothing is reported.
void StartWriteBack(FILE* f);
// Makes the creations and renames inside a directory durable. False (err set) when it cannot.
bool SyncDir(const std::string& path, int* err = nullptr);

// Test hook: writes through OpenFile to a path ending in pathSuffix fail with err once the file
// has received bytesAllowed more bytes (counted from the open). Disarm removes every armed fault.
void ArmWriteFault(const std::string& pathSuffix, uint64_t bytesAllowed, int err = EIO);
// Test hook: reads through OpenFile of a path ending in pathSuffix, opened for reading only, end
// once the file has given bytesAllowed bytes (counted from the open): with err 0 the file ends
// there, as one that shrank meanwhile; otherwise the read fails with err.
void ArmReadFault(const std::string& pathSuffix, uint64_t bytesAllowed, int err = EIO);
// Removes every armed write and read fault.
void DisarmWriteFaults();
// Test hook: listing a path that ends in pathSuffix fails with err, after the first entry when
// there is one (a failure in the middle of the listing). Disarm removes every armed list fault.
void ArmListFault(const std::string& pathSuffix, int err);
void DisarmListFaults();
// Test hook: every SyncDir first hands its path to the observer; when the observer returns false,
// that sync fails with EIO. An empty function removes the observer.
void SetDirSyncObserverForTests(std::function<bool(const std::string& path)> observer);

} // namespace plat
