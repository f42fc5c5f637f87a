/*
 * Implements the shared update state: the view's JSON, the growing package block, and the helpers
 * that keep operations exclusive and recoverable. An operation first takes a Permit, then works on
 * Inner through Updates::with, while a NetworkFlight restores the phase if no outcome was
 * recorded. Permit and NetworkFlight hold plain pointers, so the Updates object must outlive them
 * and stay in place.
 */
#include "updates/state.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace updates {

platform::OrderedJson UpdateView::to_json() const
{
    // The return type is spelled out because the two returns differ in type; an empty value
    // becomes null, so its key is still present.
    auto optional = [](const auto& value) -> platform::OrderedJson {
        if (!value)
            return nullptr;
        return *value;
    };
    platform::OrderedJson json = platform::OrderedJson::object();
    json["enabled"] = enabled;
    json["phase"] = phase;
    json["version"] = optional(version);
    json["notes"] = optional(notes);
    json["received"] = received;
    json["total"] = optional(total);
    json["error"] = optional(error);
    return json;
}

PackageBytes::PackageBytes(PackageBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_capacity(std::exchange(other.m_capacity, 0))
{
}

PackageBytes& PackageBytes::operator=(PackageBytes&& other) noexcept
{
    // Without this check a self-move would free the block and then keep pointing at it.
    if (this != &other) {
        std::free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

PackageBytes::~PackageBytes()
{
    std::free(m_data);
}

bool PackageBytes::append(std::span<const char> chunk)
{
    // Size never exceeds capacity, so the subtraction cannot wrap. A first chunk of 100000 bytes
    // doubles 65536 once, to 131072.
    if (chunk.size() > m_capacity - m_size) {
        std::size_t capacity = m_capacity == 0 ? 65536 : m_capacity;
        while (capacity - m_size < chunk.size())
            capacity *= 2;
        // Kept apart from m_data because a failed realloc leaves the old block allocated, and it
        // must still be freed later.
        char* grown = static_cast<char*>(std::realloc(m_data, capacity));
        if (!grown)
            return false;
        m_data = grown;
        m_capacity = capacity;
    }
    std::memcpy(m_data + m_size, chunk.data(), chunk.size());
    m_size += chunk.size();
    return true;
}

void CancelSignal::send(bool value)
{
    // Stored before the stop, so whoever sees the stop already reads the right value.
    m_value.store(value);
    m_stop.request_stop();
}

void CancelSignal::drop()
{
    m_stop.request_stop();
}

Updates::Updates()
    : m_shared(std::make_unique<Shared>())
{
}

std::optional<Permit> Permit::try_take(Updates& updates)
{
    if (!updates.permit().try_acquire())
        return std::nullopt;
    return Permit(updates);
}

// The source is emptied, so the permit is released once however often it moves.
Permit::Permit(Permit&& other) noexcept
    : m_updates(std::exchange(other.m_updates, nullptr))
{
}

Permit::~Permit()
{
    // A semaphore, unlike a mutex, may be released on another thread, which lets a worker own the
    // permit.
    if (m_updates)
        m_updates->permit().release();
}

std::string_view resting_phase(const Inner& inner)
{
    return inner.known_update ? phase::AVAILABLE : phase::IDLE;
}

void NetworkFlight::end()
{
    if (!m_updates)
        return;
    // Clearing the pointer first makes a second call, such as the destructor's, do nothing.
    std::exchange(m_updates, nullptr)->with([](Inner& inner) {
        if (inner.view.phase != phase::CHECKING && inner.view.phase != phase::DOWNLOADING)
            return;
        if (inner.download_cancel)
            std::exchange(inner.download_cancel, nullptr)->drop();
        // An abandoned first check returns to "idle"; an abandoned download returns to
        // "available", as its update is still known.
        inner.view.phase = resting_phase(inner);
        inner.view.error = std::string(ABANDONED_MESSAGE);
    });
}

} // namespace updates
