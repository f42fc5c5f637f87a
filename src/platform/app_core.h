#pragma once

// The shared insides of the application object, behind App and every
// AppHandle. Only platform/app.cpp includes it; backends reach it through the
// AppHandle they are given.

#include "platform/app.h"
#include "platform/single_instance.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

namespace platform::detail {

struct AppCore {
    Settings settings;
    std::map<std::type_index, std::shared_ptr<void>> states;
    SetupHook setup;
    InvokeHandler invoke;
    bool trace_ipc = false;
    ClosePolicy close_policy;
    std::function<bool()> start_hidden;
    std::function<bool()> reopen_policy;

    // The backend while the event loop runs; empty before and after, so that
    // a handle kept by a worker thread never reaches a destroyed window.
    std::mutex backend_mutex;
    std::shared_ptr<Backend> backend; // guarded by backend_mutex

    // This process's claim on being the one running instance, while the
    // event loop runs; given up early by a restart into a new process.
    std::mutex instance_mutex;
    std::optional<SingleInstance> instance; // guarded by instance_mutex

    std::shared_ptr<Backend> current_backend()
    {
        std::lock_guard lock(backend_mutex);
        return backend;
    }
};

} // namespace platform::detail
