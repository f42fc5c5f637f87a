#pragma once

// Runs one piece of blocking work on the blocking pool and waits for it.

#include "base/tasks.h"

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace controller {

// The work's value, or nothing when the job ended without one: it threw, or
// the pool dropped it while shutting down (the promise is then destroyed
// unfulfilled).
template <class Work> auto run_on_blocking_pool(Work work) -> std::optional<decltype(work())>
{
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    std::future<Value> future = promise->get_future();
    base::spawn_blocking([promise, work = std::move(work)]() mutable {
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

} // namespace controller
