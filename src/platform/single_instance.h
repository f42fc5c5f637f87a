#pragma once

// One running instance per local data folder. A process started with links
// while an instance runs hands them over a Unix socket in that folder; the
// instance passes them on in the order given. A process started without links
// asks the instance whether it takes the start (it shows its window instead);
// when it does not, the process runs beside it.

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
    // Asked on a worker thread for a later start without links: true when
    // the instance takes it (and shows itself).
    using Reopener = std::function<bool()>;

    // Joins the running instance or becomes it. With `urls` and a running
    // instance, the links are handed over and handed_over() is true. Without
    // links, a running instance that takes the start makes handed_over()
    // true as well; one that does not leaves this process a bystander, which
    // neither listens nor disturbs the instance.
    [[nodiscard]] static base::Result<SingleInstance> claim(
        const std::filesystem::path& folder, const std::vector<std::string>& urls);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    bool handed_over() const;
    // Starts taking links from later processes; `receiver` runs on a worker
    // thread, once per process that hands links over, and `reopen` once per
    // later start without links (none: such starts are not taken). Does
    // nothing for a bystander.
    void listen(Receiver receiver, Reopener reopen = {});

    static constexpr const char* socket_name = "instance.sock";
    static constexpr const char* lock_name = "instance.lock";

private:
    struct State;
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace platform
