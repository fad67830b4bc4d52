#include "DynLib.h"

#include "Paths.h"

#include <dlfcn.h>

namespace plat {

namespace {

// The text of the calling thread's last failure; dlerror's own text lives only until the next call.
std::string& LastLibError()
{
    thread_local std::string text;
    return text;
}

void KeepDlError(const char* fallback)
{
    const char* text = ::dlerror();
    LastLibError() = text ? text : fallback;
}

} // namespace

LibHandle LoadLib(const std::string& path)
{
    ::dlerror();
    LibHandle lib = ::dlopen(ToSystemPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        KeepDlError("cannot load the library");
    return lib;
}

void* GetProcAddress(LibHandle lib, const char* name)
{
    if (!lib || !name) {
        LastLibError() = "no library or no entry point name";
        return nullptr;
    }
    ::dlerror();
    void* entry = ::dlsym(lib, name);
    if (!entry)
        KeepDlError("entry point not found");
    return entry;
}

void FreeLib(LibHandle lib)
{
    if (lib)
        ::dlclose(lib);
}

std::string LibErrorText()
{
    return LastLibError();
}

} // namespace plat
