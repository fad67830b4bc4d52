// The archive data file: a stream of records split into volumes, and the writer that appends
// whole directory trees to it.
//
// Every integer is an unsigned 32-bit little-endian number. A record is its kind, the length of
// its name, the name (CP1251 bytes, backslashes as separators, no terminator) and, for the kinds
// that carry data, the data size followed by exactly that many bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum ArchRecordKind : uint32_t {
    DirRecord = 0,        // a directory: its relative name
    FileRecord = 1,       // a file: relative name, size, data
    DbRecord = 2,         // the archive database: relative name, size, data
    NextVolumeRecord = 3, // continuation: the full path of the next volume
};

// A volume is closed and the next one begun before a file that would take it past this size.
constexpr uint64_t kArchVolumeLimit = 524288000; // 500 MiB
// Names are built in and read into a buffer of this size, so a name has at most 511 bytes.
constexpr size_t kArchNameBufferSize = 512;
constexpr size_t kArchMaxNameLength = kArchNameBufferSize - 1;
// File data are streamed through pieces of this size.
constexpr size_t kArchCopyChunk = 1048576;
// The caller's volume path buffer.
constexpr size_t kArchVolumePathSize = 256;
// The size field holds 32 bits, so a file this large cannot be stored readably.
constexpr uint64_t kArchMaxFileSize = 0x100000000ull;

// True when text may be one part of a record name, between two backslashes: the reader
// accepts it and it names one entry on every system. Not empty, not "." or "..", and without
// '\\', '/', ':' and control characters.
bool ArchNamePartAllowed(const std::string& part);

// The split limit in force (kArchVolumeLimit unless a test changed it).
uint64_t ArchVolumeLimit();
// Test hook: splits volumes at a smaller size; 0 restores kArchVolumeLimit.
void SetVolumeLimitForTests(uint64_t limit);

// Writes the kind, the name length and the name to an open volume. A name that is empty or
// longer than kArchMaxNameLength is refused ('E' line). False on refusal or a failed write.
bool WriteArchRecordHeader(FILE* volume, uint32_t kind, const std::string& name);

// Appends one whole record to an open volume: the header, and for FileRecord and DbRecord the
// data size and the size bytes of data (data may be null when size is 0).
bool AppendArchRecord(FILE* volume, uint32_t kind, const std::string& name, const void* data = nullptr,
                      uint32_t size = 0);

// The causes of failures that the system gives no error for, as the log and the window name them.
extern const char* const kArchCauseTooLarge; // a file of kArchMaxFileSize bytes or more
extern const char* const kArchCauseChanged;  // a file whose length changed while it was copied

// What failed when a record could not be appended from a file.
struct CopyFault {
    bool source = false;         // the source file failed, not the volume
    const char* cause = nullptr; // the program's own cause; null when errno tells it
};

// Appends one record whose data are the file at sourcePath, expected to hold expectedSize bytes
// (below kArchMaxFileSize). The header is written only once the file is open and the buffer is
// allocated; the record always carries exactly expectedSize data bytes, so the volume stays
// readable when the file changes meanwhile: missing bytes are written as zeros, bytes beyond
// the size are left out, and the result is then false with an 'E' line, as after a read error.
// Writes the copy's progress lines to the log. fault, when given, tells after a failure which
// file failed and why (errno holds the system's error when fault->cause is null).
bool AppendArchRecordFromFile(FILE* volume, uint32_t kind, const std::string& name, const std::string& sourcePath,
                              uint64_t expectedSize, CopyFault* fault = nullptr);

// The path of the volume that follows currentVolume: its folder, the stem of its name (the name
// without the final "_<digits>.dat"), "_" and the first number above the current one, with at
// least two digits, whose file does not exist. Empty when the name does not have that form.
std::string NextVolumePath(const std::string& currentVolume);
// The first volume of the next run number after the archive whose first volume is firstVolume
// ("<stem>_<run>_<volume>.dat"): the same folder, stem and volume number, and the first run number
// above its own, with at least two digits, whose file does not exist. Empty when the name does not
// have that form.
std::string NextRunVolumePath(const std::string& firstVolume);

// Creates a new volume of an archive at path: enters the name in the record of the run's volumes
// (a first volume begins the record), creates the file exclusively and notes its creation in the
// record. A file that exists under that name is another writer's and is left alone: the next name
// is taken (the next run number for a first volume, the next volume number for a further one) and
// path then names the volume created. Null after a failure, with err set and failedFile naming
// the volume or the record that failed.
FILE* CreateArchVolume(std::string& path, bool first, int* err, std::string* failedFile);

// Appends the directory tree sourceFolder (a native path ending in the separator) to the archive
// data file whose current volume is named by volumePath (a buffer of kArchVolumePathSize bytes,
// rewritten when a new volume is begun). relFolder is the record name of the directory, with a
// leading and a trailing backslash. With deleteAfter, each file whose record is completely
// written is deleted, except keptPath, and entries named by today's date ("yyyymmdd") are left
// out. declaredCount > 0 is the number of files the caller expects (only logged).
// Entries that cannot be stored (links, pipes, devices, sockets, names the reader refuses,
// folders that cannot be listed, files of kArchMaxFileSize bytes or more) are left out and never
// deleted; a folder that does not exist counts as empty.
bool ExportToArch(const std::string& sourceFolder, const std::string& relFolder, char* volumePath,
                  bool deleteAfter, int declaredCount, const std::string& keptPath);

// What an export of the forms below tells its caller.
struct ExportReport {
    std::vector<std::string> archived;   // ClientLogs: the files whose records were written
    std::vector<std::string> unreadable; // ClientLogs: files left where they are (unreadable or too
                                         // large), each "<path>: <cause>"
    std::string failedFile;              // after a failure: the file whose write, read or open failed
    int failedErr = 0;                   // and the system's error (0 when there was none)
    bool failedRead = false;             // the source failed (to be read or to be stored), not the volume
    std::string failedCause;             // the program's own cause, where the system gave no error
};

enum class ExportMode {
    // An attachment folder: everything in it is archived, or the export fails.
    Attachments,
    // The client's log folder: entries named by today's date, entries that cannot be stored and
    // files that cannot be read or are too large stay out; nothing is deleted here, the written files are listed
    // in the report for the caller to delete once the whole archive is on the disk.
    ClientLogs,
};

bool ExportToArch(const std::string& sourceFolder, const std::string& relFolder, char* volumePath, ExportMode mode,
                  int declaredCount, const std::string& keptPath, ExportReport& report);

// Walks sourceFolder as an attachment export would and tells whether all of it can be archived
// and unpacked again: true when it can (a folder that does not exist counts as empty); false
// with problem naming the entry and the cause (a folder that cannot be listed, a link, a pipe,
// a device or a socket, a name the reader refuses or that program text cannot hold, a file that
// cannot be opened for reading or that is too large for the format).
bool CheckArchivable(const std::string& sourceFolder, const std::string& relFolder, std::string& problem);

// The second red line of a failed write or read: the file and the reason, which is cause when
// given, else the system's text for err ('E' line as well). Only where neither is known does it
// say that the reason is unknown.
void ReportFileFault(const std::string& file, int err, bool reading = false, const std::string& cause = {});
