#pragma once

// Reading the health journal back, for the diagnostics view: the newest
// records first, from the current file and then from the older generation.
// The files are written by this client but may be damaged in any way (a torn
// last line, foreign bytes, a hand edit), so every line is read as outside
// input and a line that is not a record is skipped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace connection {

// The diagnostics view shows at most this many records.
inline constexpr std::size_t JOURNAL_RECENT_LIMIT = 200;

struct JournalRecord {
    std::int64_t ts = 0;
    std::string event;
    std::string server;
    std::optional<bool> gstatic;
    std::optional<bool> cloudflare;
    std::optional<std::string> detail;

    bool operator==(const JournalRecord&) const = default;
};

// One line (without its line feed) as a record: a JSON object with a string
// "event"; the other members are taken when they have the right type. Bytes
// that are not UTF-8 become U+FFFD. Nothing for anything else.
std::optional<JournalRecord> parse_journal_line(std::string_view line);

// The records of one file's text, newest (last) first, at most `limit`. A
// last line without its line feed is a record torn by a killed writer and is
// not counted.
std::vector<JournalRecord> recent_records(std::string_view text, std::size_t limit);

// Up to `limit` records, newest first: the current journal in `working_dir`,
// then the older generation. Missing or unreadable files give no records.
// Only the tail of each file that can hold `limit` records is read.
std::vector<JournalRecord> read_recent_journal(
    const std::filesystem::path& working_dir, std::size_t limit = JOURNAL_RECENT_LIMIT);

} // namespace connection
