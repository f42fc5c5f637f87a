#pragma once

namespace base {

// Initialises libsodium once per process. Safe to call from any thread and as
// often as needed; every function of ours that uses libsodium's random
// generator or its cryptography calls it first, so callers never have to.
void ensure_sodium();

} // namespace base
