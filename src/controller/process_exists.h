#pragma once

// Whether a process runs, asked of `ps` so that processes of other users
// (the controller runs as root) count too.

#include "platform/settings.h"

#include <cstdint>

namespace controller {

// True only when `ps -p PID -o command=` ran, exited 0 and printed something.
// A `ps` that cannot be started counts as "no such process".
bool process_exists(const platform::Tools& tools, std::uint32_t pid);

// The same answer without starting a program: signal 0 reaches nobody but
// says whether the process is there, and a process of another user answers
// "not permitted", which still means it is. Ids 0 and above INT_MAX are
// never a process (as arguments of kill they would mean a whole group or
// every process).
bool process_alive(std::uint32_t pid);

} // namespace controller
