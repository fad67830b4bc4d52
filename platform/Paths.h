// Paths are program text (CP1251). Only this layer converts them for the operating system.
#pragma once

#include <string>

namespace plat {

// The path separator of this platform. Code builds every path with it.
constexpr char PathDelim = '/';
constexpr const char* PathDelimStr = "/";

// Program text to the system's encoding (UTF-8), through the program's one Cyrillic table.
std::string ToSystemPath(const std::string& path);
// A name the system gave back (UTF-8) to program text; characters outside the table become '?'.
std::string FromSystemName(const std::string& name);

// Folder part of a path including its last separator ("" when there is none).
std::string FolderOf(const std::string& path);
// File name part of a path (after the last separator).
std::string FileNameOf(const std::string& path);
// Appends the separator unless the path already ends with it (an empty path stays empty).
std::string WithTrailingDelim(const std::string& path);

} // namespace plat
