#pragma once

// One command call as both backends receive it: a command name, the
// Authorization header, and a body that should be a JSON object. The
// answer is an HTTP status with a JSON body.

#include "platform/app.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct HttpReply {
    int status;
    std::string body; // JSON
};

struct IpcRequest {
    std::string_view command;
    std::string_view authorization; // the header's value, "" when absent
    std::string_view body;
};

// Arguments of one call; anything larger is not from our page and is refused
// without being kept.
inline constexpr std::size_t MAX_CALL_BODY_BYTES = 4 * 1024 * 1024;

// Whether an Authorization header carries the session's token.
bool authorized(std::string_view authorization, std::string_view token);

// The refusals a backend gives before it has read a body.
HttpReply unauthorized_reply();
HttpReply too_large_reply();

// Checks the token and the body, then hands the call to the application.
// Returns the reply at once when it is already known (refusals, unknown
// commands, commands that answered during dispatch); otherwise returns
// nothing and `later` receives the reply exactly once, on any thread.
std::optional<HttpReply> handle_ipc_call(
    BackendHost& host, const IpcRequest& request, std::string_view token, std::function<void(HttpReply)> later);

} // namespace platform
