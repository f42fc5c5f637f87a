#include "connection/journal_reader.h"

#include "base/json.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "connection/journal.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace connection {

namespace {

// A record is a few hundred bytes; a line longer than this is not one of
// ours, and the tail read stops growing there.
constexpr std::size_t MAX_TAIL_BYTES = 4 * 1024 * 1024;
constexpr std::size_t BLOCK = 64 * 1024;

std::size_t line_feeds(std::string_view text)
{
    std::size_t count = 0;
    for (char c : text)
        count += c == '\n';
    return count;
}

// The end of the file that holds its last `lines` complete lines (or the whole
// file when it has fewer), read backwards a block at a time. A torn tail is
// kept: recent_records drops it.
std::string read_tail(const std::filesystem::path& file, std::size_t lines)
{
    base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return {};
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    std::string tail;
    off_t end = info.st_size;
    // One line feed more than the lines wanted: the line before the first
    // wanted one must end inside what was read, or the first one is cut.
    while (end > 0 && tail.size() < MAX_TAIL_BYTES && line_feeds(tail) <= lines) {
        const off_t begin = end > off_t(BLOCK) ? end - off_t(BLOCK) : 0;
        std::string block(std::size_t(end - begin), '\0');
        const ssize_t got = ::pread(fd.get(), block.data(), block.size(), begin);
        if (got != ssize_t(block.size()))
            return {};
        tail.insert(0, block);
        end = begin;
    }
    if (end > 0) {
        // Started inside a line: drop its remainder.
        const std::size_t first = tail.find('\n');
        tail.erase(0, first == std::string::npos ? tail.size() : first + 1);
    }
    return tail;
}

template <class T> std::optional<T> member(const nlohmann::json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (found->is_boolean())
            return found->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (found->is_string())
            return found->get<std::string>();
    } else {
        if (found->is_number_integer())
            return found->get<T>();
    }
    return std::nullopt;
}

} // namespace

std::optional<JournalRecord> parse_journal_line(std::string_view line)
{
    nlohmann::json object = base::parse_json(base::utf8_replace_invalid(line)).value_or(nullptr);
    if (!object.is_object())
        return std::nullopt;
    std::optional<std::string> event = member<std::string>(object, "event");
    if (!event)
        return std::nullopt;
    JournalRecord record;
    record.event = std::move(*event);
    record.ts = member<std::int64_t>(object, "ts").value_or(0);
    record.server = member<std::string>(object, "server").value_or(std::string(UNKNOWN_SERVER));
    record.gstatic = member<bool>(object, "gstatic");
    record.cloudflare = member<bool>(object, "cloudflare");
    record.detail = member<std::string>(object, "detail");
    return record;
}

std::vector<JournalRecord> recent_records(std::string_view text, std::size_t limit)
{
    std::vector<JournalRecord> records;
    // Whatever follows the last line feed is a torn record.
    std::size_t end = text.rfind('\n');
    if (end == std::string_view::npos)
        return records;
    while (records.size() < limit) {
        const std::size_t previous = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t begin = previous == std::string_view::npos ? 0 : previous + 1;
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto record = parse_journal_line(line))
            records.push_back(std::move(*record));
        if (previous == std::string_view::npos)
            break;
        end = previous;
    }
    return records;
}

std::vector<JournalRecord> read_recent_journal(const std::filesystem::path& working_dir, std::size_t limit)
{
    std::vector<JournalRecord> records = recent_records(read_tail(working_dir / JOURNAL_FILE, limit), limit);
    if (records.size() < limit) {
        std::vector<JournalRecord> older = recent_records(
            read_tail(working_dir / PREVIOUS_JOURNAL_FILE, limit - records.size()), limit - records.size());
        records.insert(records.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
    }
    return records;
}

} // namespace connection
