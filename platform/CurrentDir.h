// The process's current folder, as program text.
#pragma once

#include <string>

namespace plat {

// Makes path the current folder; false with err set when it cannot.
bool SetCurrentDir(const std::string& path, int* err = nullptr);
// The current folder without a trailing separator ("" when it cannot be read).
std::string GetCurrentDir();

} // namespace plat
