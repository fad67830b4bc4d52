// Loading a shared library by file name and looking up its entry points.
#pragma once

#include <string>

namespace plat {

using LibHandle = void*;

// Loads the library (program-text path); nullptr on failure.
LibHandle LoadLib(const std::string& path);
void* GetProcAddress(LibHandle lib, const char* name);
void FreeLib(LibHandle lib);
// The system's text for the last failure of LoadLib or GetProcAddress.
std::string LibErrorText();

} // namespace plat
