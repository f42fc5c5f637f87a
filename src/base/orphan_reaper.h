#pragma once

// Children left to run on, collected when they end.

#include "base/process.h"

namespace base {

// Hands a child that is left to run on to a process-wide reaper, which
// collects its exit status once it ends, so that it never lingers as a
// zombie. The caller does not wait: the reaper looks at its children a few
// times a second on a thread of its own, which exists only while it has
// children to watch and is joined at exit.
void reap_when_ended(Child child);

} // namespace base
