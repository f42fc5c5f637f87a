/*
 * Carries a session's mode and targets over a restart in a small JSON file. In the old process
 * remember_session keeps them in memory, reconnect_record combines them with the time and the
 * controller's pid, and write_reconnect_record stores the result. In the new one
 * take_update_reconnect reads and deletes the file, checks it and waits for the old controller.
 * reconnect_record has to run before forget_session, or the record has no mode or targets.
 */
#include "connection/update_reconnect.h"

#include "base/json.h"
#include "base/private_file.h"
#include "base/read_file.h"
#include "controller/controller_files.h"
#include "controller/process_exists.h"
#include "controller/project_paths.h"
#include "controller/ready_file.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace connection {

namespace {

constexpr std::string_view RECORD_FILE_NAME = "update-reconnect.json";

// Plenty for a mode and the at most 64 targets of a session.
constexpr std::size_t MAX_RECORD_BYTES = 256 * 1024;

struct Session {
    std::string mode;
    std::vector<std::string> selected_paths;
};

std::mutex SESSION_MUTEX;
std::optional<Session> LAST_SESSION; // guarded by SESSION_MUTEX

// Wall-clock time, because the value is compared in another process, where a steady clock's
// reading need not be comparable.
std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

base::Result<std::filesystem::path> record_path(const platform::AppHandle& app)
{
    auto dir = TRY(app.app_data_dir());
    return dir / RECORD_FILE_NAME;
}

} // namespace

// Unset values appear as null, so the page finds all three members each time. The time and the pid
// serve only take_update_reconnect and are left out.
platform::OrderedJson ReconnectRecord::to_json() const
{
    platform::OrderedJson object = platform::OrderedJson::object();
    object["version"] = version;
    object["mode"] = mode ? platform::OrderedJson(*mode) : nullptr;
    object["selectedPaths"] = selected_paths ? platform::OrderedJson(*selected_paths) : nullptr;
    return object;
}

void remember_session(std::string_view mode, const std::vector<std::string>& selected_paths)
{
    const std::lock_guard lock(SESSION_MUTEX);
    LAST_SESSION = Session { std::string(mode), selected_paths };
}

void forget_session()
{
    const std::lock_guard lock(SESSION_MUTEX);
    LAST_SESSION.reset();
}

ReconnectRecord reconnect_record(const platform::AppHandle& app, std::string_view version)
{
    ReconnectRecord record;
    record.version = std::string(version);
    record.written_at = now_seconds();
    // Best effort: if the folder, the file or its contents cannot be had, the pid stays unset and
    // the new version does not wait for a controller.
    if (auto dir = controller::working_dir(app)) {
        if (auto text = base::read_whole_file(*dir / controller::READY_FILE)) {
            if (auto ready = controller::parse_ready_file(*text))
                record.controller_pid = ready->controller_pid;
        }
    }
    // Locked only after the file work, so disk access does not hold up remember_session. Both
    // values are copied under one lock and so belong to the same session.
    const std::lock_guard lock(SESSION_MUTEX);
    if (LAST_SESSION) {
        record.mode = LAST_SESSION->mode;
        record.selected_paths = LAST_SESSION->selected_paths;
    }
    return record;
}

base::Result<std::string> serialize_reconnect_record(const ReconnectRecord& record)
{
    nlohmann::json object = nlohmann::json::object();
    object["version"] = record.version;
    object["written_at"] = record.written_at;
    // Unset values are omitted, not written as null: parse_reconnect_record rejects the whole
    // record if a member is present with the wrong type.
    if (record.mode)
        object["mode"] = *record.mode;
    if (record.selected_paths)
        object["selected_paths"] = *record.selected_paths;
    if (record.controller_pid)
        object["controller_pid"] = *record.controller_pid;
    // An application's path need not be UTF-8: such a record is not written,
    // rather than one naming some other path.
    auto text = TRY(base::dump_json(object));
    return text + "\n";
}

std::optional<ReconnectRecord> parse_reconnect_record(std::string_view text)
{
    if (text.size() > MAX_RECORD_BYTES)
        return std::nullopt;
    // Text that does not parse becomes null, which the object check then turns away.
    const nlohmann::json object = base::parse_json(text).value_or(nullptr);
    if (!object.is_object())
        return std::nullopt;
    ReconnectRecord record;
    auto version = object.find("version");
    auto written_at = object.find("written_at");
    if (version == object.end() || !version->is_string() || written_at == object.end()
        || !written_at->is_number_integer())
        return std::nullopt;
    record.version = version->get<std::string>();
    record.written_at = written_at->get<std::int64_t>();
    if (auto mode = object.find("mode"); mode != object.end()) {
        if (!mode->is_string())
            return std::nullopt;
        record.mode = mode->get<std::string>();
    }
    if (auto paths = object.find("selected_paths"); paths != object.end()) {
        if (!paths->is_array())
            return std::nullopt;
        std::vector<std::string> list;
        for (const auto& item : *paths) {
            if (!item.is_string())
                return std::nullopt;
            list.push_back(item.get<std::string>());
        }
        record.selected_paths = std::move(list);
    }
    if (auto pid = object.find("controller_pid"); pid != object.end()) {
        // Lets through only whole numbers from 0 to 4294967295, so -1 and 12.5 are refused and the
        // narrowing below loses nothing.
        if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > UINT32_MAX)
            return std::nullopt;
        record.controller_pid = pid->get<std::uint32_t>();
    }
    // Mode and targets belong together: half of a session is none.
    if (record.mode.has_value() != record.selected_paths.has_value())
        return std::nullopt;
    return record;
}

base::Result<void> write_reconnect_record(const platform::AppHandle& app, const ReconnectRecord& record)
{
    // Both steps that can fail come before the write, so a record that cannot be serialized leaves
    // an existing file as it was.
    auto path = TRY(record_path(app));
    auto text = TRY(serialize_reconnect_record(record));
    return base::write_private_file(path, text);
}

void remove_reconnect_record(const platform::AppHandle& app)
{
    auto path = record_path(app);
    if (!path)
        return;
    // Errors are dropped, and a file that is already gone is not one.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
}

platform::OrderedJson take_update_reconnect(const platform::AppHandle& app, ControllerWait wait)
{
    auto path = record_path(app);
    if (!path)
        return nullptr;
    auto text = base::read_whole_file(*path);
    if (!text)
        return nullptr;
    // Taken once: whatever happens next, a later start does not connect again.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
    // Parsed only after the removal, so a damaged record is discarded as well and does not turn up
    // at each start.
    auto record = parse_reconnect_record(*text);
    if (!record)
        return nullptr;
    // A clock set back makes the age negative, which counts as invalid. With the ten-minute
    // lifetime an age of 600 seconds still passes and 601 does not.
    const std::int64_t age = now_seconds() - record->written_at;
    if (age < 0 || age > std::chrono::seconds(RECONNECT_RECORD_LIFETIME).count())
        return nullptr;
    // A start sent while the old controller still ends would be undone by it.
    for (int round = 0;
        record->controller_pid && controller::process_alive(*record->controller_pid) && round < wait.rounds; ++round)
        std::this_thread::sleep_for(wait.interval);
    // Also reached when the rounds run out with the controller still alive. The default wait
    // blocks the calling thread for about 40 × 200 ms = 8 seconds at most.
    return record->to_json();
}

} // namespace connection
