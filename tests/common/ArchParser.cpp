/*
 * Reads archive volumes as a stream of little-endian records and builds such records by hand. Each
 * record is a kind from 0 to 3 and a name of 1 to 511 bytes. Kinds 1 and 2 also carry a size and
 * that many data bytes, and kind 3 names the next volume. ParseArchive reads volume after volume
 * from one folder, as long as the last record of a volume is kind 3, and refuses a name it has
 * already read. U32 and Record write the same layout that TakeU32 and TakeBytes read.
 */
#include "ArchParser.h"

#include <fstream>
#include <set>
#include <sstream>

namespace archtest {

namespace {

bool Fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Checking the remaining length first relies on pos never passing the end, which holds because pos
// only advances after a check. The loop starts at the highest byte, so bytes 01 00 00 00 give 1.
bool TakeU32(const std::string& bytes, size_t& pos, uint32_t& v)
{
    if (bytes.size() - pos < 4)
        return false;
    v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes[pos + i]);
    pos += 4;
    return true;
}

bool TakeBytes(const std::string& bytes, size_t& pos, uint32_t n, std::string& out)
{
    if (bytes.size() - pos < n)
        return false;
    out = bytes.substr(pos, n);
    pos += n;
    return true;
}

// ok is false when the file cannot be opened, and the text returned is then empty.
std::string ReadAll(const std::string& path, bool& ok)
{
    std::ifstream f(path, std::ios::binary);
    ok = bool(f);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

bool ParseVolume(const std::string& bytes, std::vector<ArchRecord>& out, std::string* error,
                 const std::string& volumeName)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t at = pos;
        ArchRecord r;
        r.volume = volumeName;
        uint32_t length = 0;
        if (!TakeU32(bytes, pos, r.kind) || r.kind > 3)
            return Fail(error, "bad kind at " + std::to_string(at));
        // A name length of 0 or above 511, or one longer than the bytes left, stops the whole
        // parse. Records already appended stay in out.
        if (!TakeU32(bytes, pos, length) || length == 0 || length > 511 || !TakeBytes(bytes, pos, length, r.name))
            return Fail(error, "bad name at " + std::to_string(at));
        if (r.kind == 1 || r.kind == 2) {
            uint32_t size = 0;
            if (!TakeU32(bytes, pos, size) || !TakeBytes(bytes, pos, size, r.data))
                return Fail(error, "bad data at " + std::to_string(at));
        }
        out.push_back(std::move(r));
    }
    return true;
}

bool ParseArchive(const std::string& firstVolume, std::vector<ArchRecord>& out, std::string* error)
{
    // Without a '/', npos + 1 wraps to 0, so the folder is empty and the whole path is the name.
    const size_t slash = firstVolume.rfind('/');
    const std::string folder = firstVolume.substr(0, slash + 1);
    std::string name = firstVolume.substr(slash + 1);
    std::set<std::string> seen;
    for (;;) {
        // A name seen before means the continuation records form a loop, and the parse fails
        // instead of running forever.
        if (!seen.insert(name).second)
            return Fail(error, "volume read twice: " + name);
        bool ok = false;
        const std::string bytes = ReadAll(folder + name, ok);
        if (!ok)
            return Fail(error, "missing volume " + name);
        const size_t before = out.size();
        if (!ParseVolume(bytes, out, error, name))
            return false;
        // A volume that adds no records, or whose last record is not a continuation, ends the
        // archive.
        if (out.size() == before || out.back().kind != 3)
            return true;
        const std::string& next = out.back().name;
        // The continuation may name a path with '\\' or '/'. Only the part after the last
        // separator is used, and a bare name is taken whole.
        name = next.substr(next.find_last_of("\\/") + 1);
    }
}

std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    // The lowest byte is written first, so 0x0102 becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string Record(uint32_t kind, const std::string& name)
{
    return U32(kind) + U32(static_cast<uint32_t>(name.size())) + name;
}

std::string Record(uint32_t kind, const std::string& name, const std::string& data)
{
    return Record(kind, name) + U32(static_cast<uint32_t>(data.size())) + data;
}

} // namespace archtest
