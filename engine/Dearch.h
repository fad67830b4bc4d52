// Unpacking an archive data file, volume after volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TForm1;

// What one unpack created below its destination (native paths): the files it wrote and the
// folders it made. Files it found existing, and files it replaced in the unpacking folder's
// place of an earlier unpack, are not its own unless it wrote them.
struct UnpackRecord {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Unpacks the archive whose volume is named by volumePath (a buffer of kArchVolumePathSize
// bytes, left naming the last volume opened) into destination (a native folder ending in the
// separator). Directories and files land only under "data/files/archtemp/" and "data/logs/" of
// the destination, the database only in "data/arch/". Outside the unpacking folder
// ("data/files/archtemp/") an existing file is never replaced: the archive's copy is skipped with
// a line that says so. Returns the native relative path of the unpacked database
// ("/data/arch/<name>"), or "" when the archive was not unpacked completely; the log then tells
// why in an 'E' line "DEARCH: архив не распакован [<volume>], смещение <offset>: <what was wrong
// there>" (without the offset when the starting volume cannot be opened). created, when
// given, receives what the unpack created, also when it fails. form is not used: window lines go
// to Form1.
std::string DEARCH(TForm1* form, const std::string& destination, char* volumePath, UnpackRecord* created = nullptr);

// The space rule for one volume: the bytes free to the caller must exceed three times its size.
bool DearchSpaceSuffices(uint64_t freeToCaller, uint64_t volumeSize);
