#include "base/json.h"
#include "platform/app.h"

#include <utility>

namespace platform {

namespace {

// nlohmann throws on strings that are not UTF-8; a reply must never throw, so
// such bytes are replaced instead.
std::string dump_json(const auto& value)
{
    return base::dump_json_lossy(value);
}

} // namespace

struct Responder::Shared {
    std::mutex mutex;
    Sink sink; // guarded by mutex; empty once answered
    bool answered = false; // guarded by mutex

    explicit Shared(Sink s)
        : sink(std::move(s))
    {
    }

    // Takes the sink for the one and only answer; empty when already answered.
    Sink take()
    {
        std::lock_guard lock(mutex);
        if (answered)
            return {};
        answered = true;
        return std::exchange(sink, {});
    }

    ~Shared()
    {
        // The last copy of a responder went away without an answer: the page
        // must not wait forever for it.
        if (!answered && sink)
            sink(Reply { Reply::Kind::Error, dump_json(Json(dropped_call_error())) });
    }
};

Responder::Responder(Sink sink)
    : m_shared(std::make_shared<Shared>(std::move(sink)))
{
}

void Responder::resolve(const OrderedJson& value) const
{
    if (auto sink = m_shared->take())
        sink(Reply { Reply::Kind::Ok, dump_json(value) });
}

void Responder::resolve(const Json& value) const
{
    if (auto sink = m_shared->take())
        sink(Reply { Reply::Kind::Ok, dump_json(value) });
}

void Responder::reject(std::string_view message) const
{
    if (auto sink = m_shared->take())
        sink(Reply { Reply::Kind::Error, dump_json(Json(std::string(message))) });
}

bool Responder::answered() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->answered;
}

} // namespace platform
