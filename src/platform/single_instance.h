#pragma once

// One running instance per local data folder. A process started with links
// while an instance runs hands them over a Unix socket in that folder; the
// instance passes them on in the order given.

#include "base/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class SingleInstance {
public:
    using Receiver = std::function<void(std::vector<std::string> urls)>;

    // Joins the running instance or becomes it. With `urls` and a running
    // instance, the links are handed over and handed_over() is true. Without
    // links and with a running instance, this process stays a bystander: it
    // neither listens nor disturbs the instance.
    [[nodiscard]] static base::Result<SingleInstance> claim(
        const std::filesystem::path& folder, const std::vector<std::string>& urls);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    bool handed_over() const;
    // Starts taking links from later processes; `receiver` runs on a worker
    // thread, once per process that hands links over. Does nothing for a
    // bystander.
    void listen(Receiver receiver);

    static constexpr const char* socket_name = "instance.sock";
    static constexpr const char* lock_name = "instance.lock";

private:
    struct State;
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace platform
