// The registry store: a key is a directory under the root of HKEY_CURRENT_USER, a value a file
// of the same name holding the value's bytes (a text without its terminating zero).
// Root: $QUOR_REGISTRY_ROOT, else ${XDG_CONFIG_HOME:-$HOME/.config}/quor-registry/HKEY_CURRENT_USER.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum : long {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_MORE_DATA = 234,
};

struct RegKeyData;
using HKEY = RegKeyData*;

// The root as program text; read from the environment on every use.
std::string RegistryRoot();

// Key paths are registry paths with backslashes ("Software\Vendor\App\"); leading and trailing
// backslashes are ignored. Open fails with ERROR_FILE_NOT_FOUND when the key does not exist.
// A key or value name that holds '/' or is "." or ".." is refused (ERROR_ACCESS_DENIED when
// opening or writing, ERROR_FILE_NOT_FOUND when reading or deleting), so no name leaves its key.
long RegOpenKey(const std::string& subKey, HKEY* out);
// Opens the key, creating it (and its parents) when missing.
long RegCreateKey(const std::string& subKey, HKEY* out);
long RegCloseKey(HKEY key);

// Reads a value into the caller's buffer as a text with its terminating zero; *size is the room
// on entry and the bytes stored (terminator included) on return. ERROR_MORE_DATA when it does not
// fit (*size then holds the room needed), ERROR_FILE_NOT_FOUND when the value is missing. With a
// null data, only the needed room is returned. A value never reads past its file's size, and is
// read only when it is a regular file that fits: a link, a pipe, a folder or a device at the
// value's name counts as a missing value (nothing is waited for or read).
long RegQueryValue(HKEY key, const std::string& name, char* data, uint32_t* size);
// Writes a text value atomically (temporary file and rename): other processes never see half.
// The temporary file is named after the writing process, so that one left by a killed writer can
// be told from one being written.
long RegSetTextValue(HKEY key, const std::string& name, const std::string& text);
// Removes the temporary files of value writes in the key's folder whose writing process has gone
// (it was killed before its rename); one being written by a live process stays. Each one found,
// by its name, with 0 when it was removed or the system's error when not.
struct StaleTemporary {
    std::string name;
    int err = 0;
};
std::vector<StaleTemporary> RegRemoveStaleTemporaries(HKEY key);
long RegDeleteValue(HKEY key, const std::string& name);

} // namespace plat
