#pragma once

// Runs one piece of work as a job of a pool and waits for it.

#include "base/tasks.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace base {

// The work's value, or nothing when the job ended without one: it threw, or
// the pool dropped it while shutting down (the promise is then destroyed
// unfulfilled). `spawn` is the pool's spawn_task or spawn_blocking.
template <class Work>
auto run_and_wait(void (*spawn)(std::function<void()>), Work work) -> std::optional<decltype(work())>
{
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    spawn([promise, work = std::move(work)]() mutable {
        // An exception must not leave a pool job: it would end the process.
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (...) {
        return std::nullopt;
    }
}

// run_and_wait on the blocking pool.
template <class Work> auto run_on_blocking_pool(Work work) -> std::optional<decltype(work())>
{
    return run_and_wait(spawn_blocking, std::move(work));
}

} // namespace base
