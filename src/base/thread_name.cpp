#include "base/thread_name.h"

#include <pthread.h>
#include <string>

namespace base {

// Linux: pthread_setname_np(thread, name), at most 15 bytes plus the
// terminator. (macOS names only the calling thread, pthread_setname_np(name),
// with up to 63 bytes.)
void set_thread_name(std::string_view name)
{
    const std::string whole(name);
    if (pthread_setname_np(pthread_self(), whole.c_str()) != 0)
        (void)pthread_setname_np(pthread_self(), whole.substr(0, 15).c_str());
}

} // namespace base
