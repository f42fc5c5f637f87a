#pragma once

// The update state shared by the check, the download and the install: the
// network permit that makes them exclusive, and the view the page polls.

#include "platform/app.h"
#include "platform/update_check.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace updates {

namespace phase {
inline constexpr std::string_view IDLE = "idle";
inline constexpr std::string_view DISABLED = "disabled";
inline constexpr std::string_view CHECKING = "checking";
inline constexpr std::string_view CURRENT = "current";
inline constexpr std::string_view AVAILABLE = "available";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view READY = "ready";
inline constexpr std::string_view INSTALLING = "installing";
} // namespace phase

// What the page receives.
struct UpdateView {
    bool enabled = false;
    std::string phase { phase::IDLE };
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    std::optional<std::string> error;

    // "enabled", "phase", "version", "notes", "received", "total", "error", in this order.
    platform::OrderedJson to_json() const;
};

// The bytes of a downloaded package in one block. The block grows with
// realloc, which for large blocks moves pages instead of copying them, so a
// package of N bytes costs about N bytes of memory while it arrives.
class PackageBytes {
public:
    PackageBytes() = default;
    PackageBytes(PackageBytes&&) noexcept;
    PackageBytes& operator=(PackageBytes&&) noexcept;
    PackageBytes(const PackageBytes&) = delete;
    PackageBytes& operator=(const PackageBytes&) = delete;
    ~PackageBytes();

    // False when memory ran out; the bytes so far are kept.
    [[nodiscard]] bool append(std::span<const char> chunk);
    std::size_t size() const { return m_size; }
    std::string_view view() const { return { m_data, m_size }; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// A verified package: shared by the state and the install, never copied.
using Package = std::shared_ptr<const PackageBytes>;

// The one-value signal a running download watches. The sender lives in the
// state; sending true or dropping the sender both stop the download.
class CancelSignal {
public:
    void send(bool value);
    // Dropping the sender wakes the watcher as well.
    void drop();
    bool value() const { return m_value.load(); }
    bool fired() const { return m_stop.stop_requested(); }
    std::stop_token token() const { return m_stop.get_token(); }

private:
    std::atomic<bool> m_value { false };
    std::stop_source m_stop;
};

struct Inner {
    UpdateView view;
    std::optional<platform::updater::Update> known_update;
    Package package;
    std::shared_ptr<CancelSignal> download_cancel;
};

// Managed state, registered once at start-up.
class Updates {
public:
    Updates();

    // Taken without waiting by check, download and install.
    std::counting_semaphore<1>& permit() { return m_shared->permit; }

    // Runs `work` on Inner under the lock; never call it across I/O.
    template <class Work> decltype(auto) with(Work&& work)
    {
        std::lock_guard lock(m_shared->mutex);
        return work(m_shared->inner);
    }

private:
    struct Shared {
        std::counting_semaphore<1> permit { 1 };
        std::mutex mutex;
        Inner inner; // guarded by mutex
    };
    std::unique_ptr<Shared> m_shared;
};

// Holds the network permit until dropped; movable into a worker.
class [[nodiscard]] Permit {
public:
    // Nullopt when another update operation holds it.
    static std::optional<Permit> try_take(Updates& updates);
    Permit(Permit&& other) noexcept;
    Permit& operator=(Permit&&) = delete;
    ~Permit();

private:
    explicit Permit(Updates& updates)
        : m_updates(&updates)
    {
    }
    Updates* m_updates;
};

// The phase a failed or abandoned operation falls back to.
std::string_view resting_phase(const Inner& inner);

// Marks a check or download as running. If it ends while the phase still
// says "checking" or "downloading", the operation was abandoned before it
// recorded its outcome, and the state is put back with an error.
class [[nodiscard]] NetworkFlight {
public:
    explicit NetworkFlight(Updates& updates)
        : m_updates(&updates)
    {
    }
    NetworkFlight(const NetworkFlight&) = delete;
    NetworkFlight& operator=(const NetworkFlight&) = delete;
    ~NetworkFlight() { end(); }

    void end();

private:
    Updates* m_updates;
};

inline constexpr std::string_view BUSY_MESSAGE = "Обновление уже выполняется";
inline constexpr std::string_view ABANDONED_MESSAGE = "Операция обновления прервана. Попробуйте ещё раз.";

} // namespace updates
