#pragma once

// Names the calling thread for debuggers, crash reports and process listings.

#include <string_view>

namespace base {

// Gives the calling thread `name`. Where the system keeps fewer bytes (Linux
// keeps 15) the name is cut to fit; a name the system refuses anyway leaves
// the thread as it was: a name is a help, never a condition.
void set_thread_name(std::string_view name);

} // namespace base
