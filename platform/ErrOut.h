// The optional error out-parameter of the calls that report the system's error as int* err.
#pragma once

#include <cerrno>

namespace plat {

// Sets *err when the caller asked for it.
inline void SetErr(int* err, int value)
{
    if (err)
        *err = value;
}

// False, with *err set to errno.
inline bool Fail(int* err)
{
    SetErr(err, errno);
    return false;
}

// True, with *err set to 0.
inline bool Succeed(int* err)
{
    SetErr(err, 0);
    return true;
}

} // namespace plat
