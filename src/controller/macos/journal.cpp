#include "controller/macos/journal.h"

#include "base/unique_fd.h"
#include "controller/macos/project_paths.h"
#include "subscription/store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace controller::macos {

namespace {

namespace fs = std::filesystem;

// Keeps the journal near a size bound: the full journal becomes the previous
// one, replacing the older copy. Every failure is ignored; at worst the
// journal grows on.
void rotate_if_full(const fs::path& journal)
{
    std::error_code error;
    std::uintmax_t size = fs::file_size(journal, error);
    if (error || size < JOURNAL_ROTATE_BYTES)
        return;
    fs::path previous = journal.parent_path() / PREVIOUS_JOURNAL_FILE;
    fs::remove(previous, error);
    fs::rename(journal, previous, error);
}

std::int64_t seconds_since_epoch()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

// Read afresh for every record, so that a record names the server selected
// at the time it was written.
std::string selected_server_name(const platform::AppHandle& app)
{
    auto stored = subscription::read_stored(app);
    if (!stored || !*stored)
        return std::string(UNKNOWN_SERVER);
    std::optional<subscription::StoredServer> server = subscription::selected_server(**stored);
    return server ? server->name : std::string(UNKNOWN_SERVER);
}

// One write of the whole line: with O_APPEND the kernel places it at the end
// in one piece, whatever other writers do at the same time. A write cut short
// (a full disk) would leave a torn line that the next record runs into; the
// part that was written is cut off again, so the journal keeps whole lines.
// With O_APPEND the descriptor's offset is the end of this write, so the cut
// starts exactly where this write began.
void append_line(const fs::path& journal, const std::string& line)
{
    base::UniqueFd fd(::open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return;
    ssize_t written;
    do {
        written = ::write(fd.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written <= 0 || std::size_t(written) == line.size())
        return;
    // Should the cut fail too, nothing more can be done: journal failures are ignored.
    off_t const end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (end >= written && ::ftruncate(fd.get(), end - written) != 0)
        return;
}

} // namespace

void write_health_event(const platform::AppHandle& app, std::string_view event, std::optional<ProbeResult> probe,
    std::optional<std::string_view> detail)
{
    auto paths = project_paths(app);
    if (!paths)
        return;
    fs::path journal = paths->working_dir / JOURNAL_FILE;
    rotate_if_full(journal);

    // nlohmann::json keeps the keys in ascending order, as the record wants.
    nlohmann::json record = {
        { "ts", seconds_since_epoch() },
        { "event", event },
        { "server", selected_server_name(app) },
    };
    if (probe) {
        record["gstatic"] = probe->first;
        record["cloudflare"] = probe->second;
    }
    if (detail)
        record["detail"] = *detail;
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    line += '\n';
    append_line(journal, line);
}

} // namespace controller::macos
