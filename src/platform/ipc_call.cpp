/*
 * Turns one page command into an HTTP status and JSON body. The token is checked first, then the
 * body, and only then does the host's dispatcher get the call with a Responder tied to a shared
 * CallState. An answer given during dispatch is parked there and returned directly; a later one
 * goes through `later`. The mutex and phase decide which route applies, so no answer takes both.
 */
#include "platform/ipc_call.h"

#include "base/json.h"
#include "platform/token.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

HttpReply message_reply(int status, const std::string& message)
{
    return HttpReply { status, base::dump_json_lossy(Json(message)) };
}

HttpReply from_reply(Reply reply)
{
    return HttpReply { reply.kind == Reply::Kind::Ok ? 200 : 400, std::move(reply.body) };
}

// Holds the answer back until the dispatcher has said whether it took the
// call. A dispatcher that declines drops the responder, and that drop must
// not reach the page as an answer: the page gets "unknown command" instead.
struct CallState {
    enum class Phase { Dispatching, Taken, Declined };
    std::mutex mutex;
    Phase phase = Phase::Dispatching; // guarded by mutex
    std::optional<Reply> early; // guarded by mutex
    std::function<void(HttpReply)> later; // guarded by mutex

    void receive(Reply reply)
    {
        std::function<void(HttpReply)> deliver;
        {
            std::lock_guard lock(mutex);
            switch (phase) {
            case Phase::Dispatching:
                early = std::move(reply);
                return;
            case Phase::Declined:
                return;
            case Phase::Taken:
                // Moved out under the lock but called after it is released, so the callback never
                // runs with the mutex held.
                deliver = std::exchange(later, {});
                break;
            }
        }
        if (deliver)
            deliver(from_reply(std::move(reply)));
    }
};

void trace(std::string_view command, int status)
{
    // A string_view need not end in a null byte, so the length is passed as the precision, which
    // must be an int.
    std::fprintf(stderr, "ipc: %.*s %d\n", static_cast<int>(command.size()), command.data(), status);
}

std::optional<HttpReply> handle_ipc_call_untraced(
    BackendHost& host, const IpcRequest& request, std::string_view token, std::function<void(HttpReply)> later);

} // namespace

bool authorized(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view bearer = "Bearer ";
    // The prefix match is exact: "Bearer abc" compares "abc", while an absent header ("") or
    // "bearer abc" is refused.
    return authorization.starts_with(bearer) && token_matches(authorization.substr(bearer.size()), token);
}

HttpReply unauthorized_reply()
{
    return message_reply(401, "Нет доступа: неверный ключ сеанса");
}

HttpReply too_large_reply()
{
    return message_reply(413, "Слишком большой запрос");
}

std::optional<HttpReply> handle_ipc_call(
    BackendHost& host, const IpcRequest& request, std::string_view token, std::function<void(HttpReply)> later)
{
    if (host.trace_ipc()) {
        // Wrap the delivery so that every answer, early or late, leaves one line.
        later = [command = std::string(request.command), later = std::move(later)](HttpReply reply) {
            trace(command, reply.status);
            later(std::move(reply));
        };
        auto reply = handle_ipc_call_untraced(host, request, token, std::move(later));
        if (reply)
            trace(request.command, reply->status);
        return reply;
    }
    return handle_ipc_call_untraced(host, request, token, std::move(later));
}

namespace {

std::optional<HttpReply> handle_ipc_call_untraced(
    BackendHost& host, const IpcRequest& request, std::string_view token, std::function<void(HttpReply)> later)
{
    if (!authorized(request.authorization, token))
        return unauthorized_reply();

    // Unparsable text becomes null, so it gets the same 400 as valid JSON of another type, such as
    // [1].
    Json args = base::parse_json<Json>(request.body).value_or(nullptr);
    if (!args.is_object())
        return message_reply(400, malformed_call_error(request.command));

    auto state = std::make_shared<CallState>();
    state->later = std::move(later);
    // Called without the mutex: a command may answer inside dispatch, and receive() takes that
    // same lock.
    bool taken = host.dispatch(Invoke { std::string(request.command), std::move(args),
        Responder([state](Reply reply) { state->receive(std::move(reply)); }) });

    std::lock_guard lock(state->mutex);
    if (!taken) {
        state->phase = CallState::Phase::Declined;
        return message_reply(404, unknown_command_error(request.command));
    }
    state->phase = CallState::Phase::Taken;
    if (state->early) {
        // The early answer leaves through the return value, so the callback is dropped unused.
        state->later = nullptr;
        return from_reply(std::move(*state->early));
    }
    return std::nullopt;
}

} // namespace

} // namespace platform
