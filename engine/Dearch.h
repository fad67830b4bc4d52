// Unpacking an archive data file, volume after volume.
#pragma once

#include <cstdint>
#include <string>

class TForm1;

// Unpacks the archive whose volume is named by volumePath (a buffer of kArchVolumePathSize
// bytes, left naming the last volume opened) into destination (a native folder ending in the
// separator). Directories and files land only under "data/files/archtemp/" and "data/logs/" of
// the destination, the database only in "data/arch/". Returns the native relative path of the
// unpacked database ("/data/arch/<name>"), or "" when the archive was not unpacked completely.
// form is not used: window lines go to Form1.
std::string DEARCH(TForm1* form, const std::string& destination, char* volumePath);

// The space rule for one volume: the bytes free to the caller must exceed three times its size.
bool DearchSpaceSuffices(uint64_t freeToCaller, uint64_t volumeSize);
