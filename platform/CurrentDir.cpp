/*
 * Sets and reads the current folder, converting paths between program text and system form.
 */
#include "CurrentDir.h"

#include <cerrno>
#include <climits>
#include <unistd.h>

#include "Paths.h"

namespace plat {

bool SetCurrentDir(const std::string& path, int* err)
{
    if (::chdir(ToSystemPath(path).c_str()) == 0)
        return true;
    if (err)
        *err = errno;
    return false;
}

std::string GetCurrentDir()
{
    char buf[PATH_MAX];
    // A failing getcwd, such as for a removed current folder, gives "" here.
    if (::getcwd(buf, sizeof buf) == nullptr)
        return std::string();
    return FromSystemName(buf);
}

} // namespace plat
