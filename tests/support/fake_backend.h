#pragma once

// A backend without a window: the real main loop, with every event sent to
// the page and every window operation recorded. Window operations succeed for
// the label "main" only, as with the one window of the application.

#include "platform/app.h"
#include "platform/main_loop.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tests {

class FakeBackend final : public platform::Backend {
public:
    struct Record {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::string>> emitted; // guarded by mutex: name, payload JSON
        std::vector<platform::WindowOp> ops; // guarded by mutex
    };

    explicit FakeBackend(std::shared_ptr<Record> record, int exit_status = 7)
        : m_record(std::move(record))
        , m_exit_status(exit_status)
    {
    }

    int run(platform::BackendHost&) override
    {
        m_loop.run();
        return m_exit_status;
    }
    void emit(std::string_view event, const std::string& payload) override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->emitted.emplace_back(event, payload);
    }
    bool window_op(std::string_view label, platform::WindowOp op) override
    {
        std::lock_guard lock(m_record->mutex);
        m_record->ops.push_back(op);
        return label == "main";
    }
    void post(std::function<void()> work) override { m_loop.post(std::move(work)); }
    void quit() override { m_loop.quit(); }

private:
    std::shared_ptr<Record> m_record;
    int m_exit_status;
    platform::MainLoop m_loop;
};

} // namespace tests
