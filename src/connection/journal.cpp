#include "connection/journal.h"

#include "base/json.h"
#include "base/unique_fd.h"
#include "controller/project_paths.h"
#include "subscription/store.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace connection {

namespace {

namespace fs = std::filesystem;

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

// The length of the journal up to and including its last line feed, given
// its size: what is after it is a torn record, left by a writer that was
// killed inside its write (the kernel may end a write to a file early on a
// fatal signal). Read backwards a block at a time; nullopt when the file
// cannot be read.
std::optional<off_t> whole_lines_length(int fd, off_t size)
{
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t begin = end > off_t(sizeof block) ? end - off_t(sizeof block) : 0;
        const ssize_t got = ::pread(fd, block, std::size_t(end - begin), begin);
        if (got != end - begin)
            return std::nullopt;
        for (ssize_t at = got; at > 0; --at)
            if (block[at - 1] == '\n')
                return begin + at;
        end = begin;
    }
    return 0;
}

base::UniqueFd open_journal(const fs::path& journal)
{
    return base::UniqueFd(::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
}

// Cuts off a torn record at the end and answers the size left; nullopt when
// the journal cannot be read or cut.
std::optional<off_t> keep_whole_lines(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    const std::optional<off_t> whole = whole_lines_length(fd, info.st_size);
    if (!whole || (*whole != info.st_size && ::ftruncate(fd, *whole) != 0))
        return std::nullopt;
    return whole;
}

// Writers in this process take turns, so that one writer's repair, rotation
// or cut never falls on another writer's record.
std::mutex g_append_lock;

// Appends one line. A torn record at the end (a writer killed inside its
// write) is cut off first, so that neither the new record runs into it nor
// a rotated journal keeps it. Once the journal has reached the size bound it
// becomes the previous one, replacing the older copy, and the line starts a
// new journal; a failed rotation is ignored and the journal grows on.
//
// The line goes out in one write: with O_APPEND the kernel places it at the
// end in one piece. A write cut short (a full disk) is cut off again; with
// O_APPEND the descriptor's offset is the end of this write, so the cut
// starts exactly where this write began. Every failure is ignored.
void append_line(const fs::path& journal, const std::string& line)
{
    std::lock_guard hold(g_append_lock);
    base::UniqueFd fd = open_journal(journal);
    if (!fd)
        return;
    const std::optional<off_t> size = keep_whole_lines(fd.get());
    if (!size)
        return;
    if (std::uintmax_t(*size) >= JOURNAL_ROTATE_BYTES) {
        std::error_code error;
        const fs::path previous = journal.parent_path() / PREVIOUS_JOURNAL_FILE;
        fs::remove(previous, error);
        fs::rename(journal, previous, error);
        if (!error)
            fd = open_journal(journal);
        if (!fd)
            return;
    }
    ssize_t written;
    do {
        written = ::write(fd.get(), line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written <= 0 || std::size_t(written) == line.size())
        return;
    const off_t end = ::lseek(fd.get(), 0, SEEK_CUR);
    if (end >= written && ::ftruncate(fd.get(), end - written) != 0)
        return;
}

} // namespace

void write_health_event(const platform::AppHandle& app, std::string_view event, std::optional<ProbeResult> probe,
    std::optional<std::string_view> detail)
{
    auto paths = controller::project_paths(app);
    if (!paths)
        return;
    fs::path journal = paths->working_dir / JOURNAL_FILE;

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
    std::string line = base::dump_json_lossy(record);
    line += '\n';
    append_line(journal, line);
}

} // namespace connection
