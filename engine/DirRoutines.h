// Emptying and removing folders of the client directory.
#pragma once

#include <string>

// Deletes every file of folder (a native path ending in the separator) and, depth first, every
// sub-folder with its content; the folder itself stays. Entries whose attributes are not plain
// (links, hidden or read-only folders) are left alone.
void ClearDir(const std::string& folder);

// Removes, depth first, folder and each of its sub-folders that hold no files.
void RmIfEmpty(const std::string& folder);

// The UTF-16 form of a program-text path, through UTF-8 and the program's Cyrillic table.
std::u16string AnsiToWidePath(const std::string& path);
