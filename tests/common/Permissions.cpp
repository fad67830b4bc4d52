/*
 * Clears the calling thread's file-permission override capabilities for an object's lifetime
 * through raw capget and capset calls, and probes whether permission bits now bind. The
 * constructor saves both effective words before clearing the bits, and the destructor writes them
 * back only when the clear succeeded.
 */
#include "Permissions.h"

#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutil {

namespace {

bool GetCaps(__user_cap_data_struct (&data)[2])
{
    // Version 3 with pid 0 addresses the calling thread and carries two 32-bit words per set; both
    // override bits are below 32, so they live in word 0.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

WithoutPermissionOverride::WithoutPermissionOverride()
{
    __user_cap_data_struct data[2] = {};
    if (!GetCaps(data))
        return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    if ((data[0].effective & kOverrides) == 0)
        return;
    data[0].effective &= ~kOverrides;
    dropped_ = SetCaps(data);
}

WithoutPermissionOverride::~WithoutPermissionOverride()
{
    if (!dropped_)
        return;
    __user_cap_data_struct data[2] = {};
    if (!GetCaps(data))
        return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    SetCaps(data);
}

bool WithoutPermissionOverride::Holds() const
{
    char probe[] = "/tmp/quor-perm-XXXXXX";
    if (!::mkdtemp(probe))
        return false;
    ::chmod(probe, 0);
    // Opening a folder of mode 0 fails only when no override applies, so a failed open means the
    // bits hold.
    const int fd = ::open(probe, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    ::rmdir(probe);
    return fd < 0;
}

} // namespace testutil
