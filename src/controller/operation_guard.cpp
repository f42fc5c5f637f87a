/*
 * Queues connection changes behind one shared lock and refuses them while the tunnel is up. The
 * check takes no lock itself, so its answer holds only while the caller keeps the guard.
 */
#include "controller/operation_guard.h"

#include "base/wait_for_job.h"
#include "controller/status_query.h"

namespace controller {

base::FifoMutex& OPERATION()
{
    static base::FifoMutex mutex;
    return mutex;
}

base::FifoLock operation_guard()
{
    return base::FifoLock(OPERATION());
}

base::Result<void> require_disconnected(platform::AppHandle app)
{
    auto result = base::run_on_blocking_pool([app] { return status(app); });
    // The outer result fails when the job gave no answer; the inner one carries the query's own
    // error.
    if (!result)
        return base::fail(base::ErrorKind::system, "Не удалось проверить состояние VPN");
    if (!*result)
        return std::unexpected(std::move(*result).error());
    if ((*result)->connected)
        return base::fail(base::ErrorKind::busy, "Сначала отключите VPN, затем измените подписку или сервер.");
    return {};
}

} // namespace controller
