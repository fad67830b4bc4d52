// Starting another program, detached from this one.
#pragma once

#include <string>
#include <vector>

namespace plat {

// Starts program with args in workDir, detached (no zombie, no shared session, its standard input,
// output and error on /dev/null). False with err set when the program could not be started
// (missing, not executable, bad folder).
bool StartProcessDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& workDir, int* err = nullptr);

// False only when no process of that id exists any more (one of another user still counts).
// A file a process names after its own id is a leftover once this is false.
bool ProcessExists(long pid);

} // namespace plat
