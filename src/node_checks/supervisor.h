#pragma once

// The hidden supervisor mode of this executable: started with
// "--tovalk-node-probe KIND CORE", it reads one line (the probe document) from
// its input, runs CORE with it and kills CORE when its own input ends, when
// CORE exits, or after about 12 seconds.

#include <span>
#include <string>
#include <string_view>

namespace node_checks {

inline constexpr std::string_view SUPERVISOR_FLAG = "--tovalk-node-probe";

// `args` are the process arguments, the program name first. Returns false
// for a normal start. Returns true when the process was started as a
// supervisor: the supervisor's work is then done (or a malformed start was
// refused without starting anything) and the process must exit at once.
bool supervisor_entry(std::span<const std::string> args);

} // namespace node_checks
