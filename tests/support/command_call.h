#pragma once

// Calls a command by name through the application's real dispatcher, as the
// page does, and hands back its one answer.

#include "app/commands.h"
#include "platform/app.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <ostream>
#include <string>

namespace tests {

// What one command call answered: the result JSON, or the message.
struct Answer {
    bool ok = false;
    nlohmann::json value; // the result, or the message as a JSON string

    std::string message() const { return ok ? std::string() : value.get<std::string>(); }
};

inline std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    return out << (answer.ok ? "ok " : "error ") << answer.value.dump();
}

// Starts a call and returns at once; the answer arrives later.
inline std::future<Answer> start_command(
    const platform::AppHandle& app, const std::string& command, nlohmann::json args = nlohmann::json::object())
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    platform::Responder responder([promise](platform::Reply reply) {
        promise->set_value(Answer { reply.kind == platform::Reply::Kind::Ok, nlohmann::json::parse(reply.body) });
    });
    const bool handled = app::dispatch(app, platform::Invoke { command, std::move(args), responder });
    EXPECT_TRUE(handled) << command;
    return future;
}

} // namespace tests
