/*
 * Converts paths between program text and the system's UTF-8 through Utf8conv, and splits or
 * extends them at PathDelim with plain string search.
 */
#include "Paths.h"

#include "Utf8conv.h"

namespace plat {

std::string ToSystemPath(const std::string& path)
{
    return CyrillicToUtf8String(path);
}

std::string FromSystemName(const std::string& name)
{
    return Utf8ToCyrillicString(name);
}

std::string FolderOf(const std::string& path)
{
    // The last separator decides: "a/b/c.txt" gives "a/b/" here and "c.txt" below.
    const size_t pos = path.rfind(PathDelim);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string FileNameOf(const std::string& path)
{
    const size_t pos = path.rfind(PathDelim);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string WithTrailingDelim(const std::string& path)
{
    if (path.empty() || path.back() == PathDelim)
        return path;
    return path + PathDelim;
}

} // namespace plat
