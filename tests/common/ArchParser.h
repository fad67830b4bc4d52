// An independent reader of archive data files for tests: parses the record stream byte by byte
// without the product's reader, and builds record bytes by hand for damaged archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace archtest {

struct ArchRecord {
    uint32_t kind = 0;
    std::string name;    // the stored bytes (CP1251, backslashes)
    std::string data;    // FileRecord and DbRecord only
    std::string volume;  // file name of the volume that holds the record
};

// Parses one volume. False (error set) when the bytes are not a whole sequence of known records.
bool ParseVolume(const std::string& bytes, std::vector<ArchRecord>& out, std::string* error = nullptr,
                 const std::string& volumeName = "");

// Parses the volume at firstVolume (a native path) and every volume its continuation records
// name, taken from the same folder by file name. Continuation records are listed too.
bool ParseArchive(const std::string& firstVolume, std::vector<ArchRecord>& out, std::string* error = nullptr);

// Little-endian u32.
std::string U32(uint32_t v);
// One record: kind, name length, name; with data also the size and the data.
std::string Record(uint32_t kind, const std::string& name);
std::string Record(uint32_t kind, const std::string& name, const std::string& data);

} // namespace archtest
