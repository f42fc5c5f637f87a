#include "base/sodium.h"

#include <sodium.h>

#include <cstdlib>

namespace base {

void ensure_sodium()
{
    // A function-local static is initialised exactly once even when several
    // threads arrive together. sodium_init fails only when the system has no
    // usable source of randomness, and then nothing built on it can be
    // trusted: stopping is the only safe answer.
    static const bool ready = [] {
        if (sodium_init() < 0)
            std::abort();
        return true;
    }();
    (void)ready;
}

} // namespace base
