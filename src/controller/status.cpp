#include "controller/status.h"

#include "base/wait_for_job.h"
#include "controller/status_query.h"

#include <atomic>

namespace controller {

namespace status_poll {

std::shared_ptr<StatusPoll> POLL()
{
    static const std::shared_ptr<StatusPoll> poll = std::make_shared<StatusPoll>();
    return poll;
}

} // namespace status_poll

namespace {

using status_poll::StatusPoll;

// The status job's hold on the permit. It is given back exactly once: when
// the query is over, or when the job is dropped without ever running.
class PermitHold {
public:
    explicit PermitHold(std::shared_ptr<StatusPoll> poll)
        : m_poll(std::move(poll))
    {
    }
    PermitHold(const PermitHold&) = delete;
    PermitHold& operator=(const PermitHold&) = delete;
    ~PermitHold() { release(); }

    void release()
    {
        if (!m_released.exchange(true))
            m_poll->permit.release();
    }

private:
    std::shared_ptr<StatusPoll> m_poll;
    std::atomic<bool> m_released { false };
};

} // namespace

base::Result<VpnStatus> vpn_status(platform::AppHandle app)
{
    std::shared_ptr<StatusPoll> poll = status_poll::POLL();
    if (!poll->permit.try_acquire())
        return base::fail(base::ErrorKind::busy, "Проверка состояния VPN уже выполняется");

    auto result = base::run_on_blocking_pool([app, hold = std::make_shared<PermitHold>(std::move(poll))] {
        auto status = controller::status(app);
        // The permit goes back as soon as the query is over, before the
        // answer is handed on, so a caller who polls again right away is not
        // refused.
        hold->release();
        return status;
    });
    if (!result)
        return base::fail(base::ErrorKind::system, "Не удалось завершить проверку состояния VPN");
    return std::move(*result);
}

} // namespace controller
