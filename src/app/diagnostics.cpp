#include "app/diagnostics.h"

#include "base/ascii.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "controller/controller_files.h"
#include "controller/process_exists.h"
#include "controller/project_paths.h"
#include "controller/session.h"
#include "controller/status_query.h"
#include "platform/identity.h"
#include "subscription/store.h"
#include "transport/outbound_schema.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <pwd.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace app {

namespace {

namespace fs = std::filesystem;

bool resource_present(const platform::AppHandle& app, std::string_view relative)
{
    auto path = app.resource_path(relative);
    std::error_code error;
    return path && fs::is_regular_file(*path, error);
}

namespace schema = transport::schema;

// Whether a member of this name is one the stored outbound marks secret. Names are matched at any
// depth: an outbound written by an older client may hold them elsewhere, and hiding a harmless
// string costs less than showing a secret one.
bool is_secret_key(std::string_view key)
{
    return std::ranges::any_of(schema::MEMBERS, [key](const schema::Member& member) {
        return member.secrecy == schema::Secrecy::Secret && member.key() == key;
    });
}

void collect_secrets(const nlohmann::json& value, Redactor& redactor)
{
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (member.is_string() && is_secret_key(key)) {
                const auto& text = member.get_ref<const std::string&>();
                // A path of "/" or a one-letter host says nothing and would
                // blank out every slash.
                if (text.size() > 1)
                    redactor.add_secret(text);
            } else {
                collect_secrets(member, redactor);
            }
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            collect_secrets(item, redactor);
    }
}

void add_subscription_secrets(const fs::path& file, Redactor& redactor)
{
    auto stored = subscription::read_stored_file(file);
    if (!stored || !*stored)
        return;
    const subscription::StoredSubscription& subscription = **stored;
    redactor.add_secret(subscription.subscription_url);
    if (auto query = subscription.subscription_url.find('?'); query != std::string::npos)
        redactor.add_secret(std::string_view(subscription.subscription_url).substr(query + 1));
    for (const auto& server : subscription.servers) {
        const nlohmann::json& outbound = server.outbound;
        std::string address = outbound.value(std::string(schema::SERVER.key()), std::string());
        std::string port;
        if (auto found = outbound.find(std::string(schema::SERVER_PORT.key()));
            found != outbound.end() && found->is_number_integer())
            port = std::to_string(found->get<std::int64_t>());
        if (!address.empty() && !port.empty()) {
            redactor.add_secret(address + ":" + port);
            redactor.add_secret("[" + address + "]:" + port);
        }
        redactor.add_secret(port);
        collect_secrets(outbound, redactor);
    }
}

std::optional<std::string> routing_mode_word(const fs::path& working_dir)
{
    auto text = base::read_whole_file(working_dir / controller::ROUTING_MODE_FILE);
    if (!text)
        return std::nullopt;
    std::string_view word = base::ascii::trim_whitespace(*text);
    if (word.empty())
        return std::nullopt;
    return base::utf8_replace_invalid(word);
}

// Which version of the subscription file the secrets were taken from. The
// file is only ever replaced by a rename, which gives it a new inode; size
// and times catch a change made in place all the same.
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::int64_t nanoseconds(const struct timespec& time)
{
    return std::int64_t { time.tv_sec } * 1'000'000'000 + time.tv_nsec;
}

// Nothing when the file can be neither seen nor ruled out.
std::optional<FileStamp> stamp_of(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return errno == ENOENT ? std::optional<FileStamp>(FileStamp {}) : std::nullopt;
#if defined(__APPLE__)
    const struct timespec& modified = info.st_mtimespec;
    const struct timespec& changed = info.st_ctimespec;
#else
    const struct timespec& modified = info.st_mtim;
    const struct timespec& changed = info.st_ctim;
#endif
    return FileStamp { true, info.st_dev, info.st_ino, info.st_size, nanoseconds(modified), nanoseconds(changed) };
}

Redactor build_redactor(const std::optional<fs::path>& subscription_file)
{
    Redactor redactor;
    // Asked of the user database, not the environment, like the folders.
    std::string buffer(16 * 1024, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_dir)
            redactor.set_home(found->pw_dir);
        if (found->pw_name)
            redactor.add_secret(found->pw_name);
    }
    if (subscription_file)
        add_subscription_secrets(*subscription_file, redactor);
    return redactor;
}

// The redactor of the last subscription file seen. Reading and parsing the
// file and building the redactor cost more than the rest of the command, and
// the file rarely changes between two reports.
struct KnownSecrets {
    std::mutex mutex;
    fs::path file; // guarded by mutex
    FileStamp stamp; // guarded by mutex
    std::shared_ptr<const Redactor> redactor; // guarded by mutex
};

KnownSecrets& known_secrets()
{
    static KnownSecrets known;
    return known;
}

} // namespace

platform::OrderedJson Diagnostics::to_json() const
{
    platform::OrderedJson json = platform::OrderedJson::object();
    json["version"] = version;
    json["controllerServing"] = controller_serving;
    json["controllerPresent"] = controller_present;
    json["xrayPresent"] = xray_present;
    json["singBoxPresent"] = sing_box_present;
    json["routingMode"] = routing_mode ? platform::OrderedJson(*routing_mode) : platform::OrderedJson(nullptr);
    json["connected"] = connected ? platform::OrderedJson(*connected) : platform::OrderedJson(nullptr);
    json["message"] = message;
    auto list = platform::OrderedJson::array();
    for (const auto& record : records) {
        platform::OrderedJson item = platform::OrderedJson::object();
        item["ts"] = record.ts;
        item["event"] = record.event;
        item["server"] = record.server;
        if (record.gstatic)
            item["gstatic"] = *record.gstatic;
        if (record.cloudflare)
            item["cloudflare"] = *record.cloudflare;
        if (record.detail)
            item["detail"] = *record.detail;
        list.push_back(std::move(item));
    }
    json["records"] = std::move(list);
    return json;
}

std::shared_ptr<const Redactor> installation_redactor(const platform::AppHandle& app)
{
    auto file = subscription::storage_path(app);
    if (!file)
        return std::make_shared<const Redactor>(build_redactor(std::nullopt));
    // Stamped before reading: a file replaced in between is then read anew
    // next time, never kept under the new file's stamp.
    std::optional<FileStamp> stamp = stamp_of(*file);
    KnownSecrets& known = known_secrets();
    if (stamp) {
        std::lock_guard lock(known.mutex);
        if (known.redactor && known.file == *file && known.stamp == *stamp)
            return known.redactor;
    }
    auto redactor = std::make_shared<const Redactor>(build_redactor(*file));
    if (stamp) {
        std::lock_guard lock(known.mutex);
        known.file = *file;
        known.stamp = *stamp;
        known.redactor = redactor;
    }
    return redactor;
}

void redact(Diagnostics& diagnostics, const Redactor& redactor)
{
    if (diagnostics.routing_mode)
        diagnostics.routing_mode = redactor.apply(*diagnostics.routing_mode);
    diagnostics.message = redactor.apply(diagnostics.message);
    for (auto& record : diagnostics.records) {
        record.event = redactor.apply(record.event);
        record.server = redactor.apply(record.server);
        if (record.detail)
            record.detail = redactor.apply(*record.detail);
    }
}

base::Result<Diagnostics> diagnostics(const platform::AppHandle& app)
{
    // The status query runs the controller script; everything else reads
    // files. The answer takes as long as the slower of the two, not both.
    std::optional<base::Result<controller::VpnStatus>> status;
    std::jthread asking([&status, app] {
        try {
            status.emplace(controller::status(app));
        } catch (...) {
            status.emplace(base::fail(base::ErrorKind::internal, "Не удалось проверить VPN"));
        }
    });

    Diagnostics result;
    result.version = std::string(platform::VERSION);
    result.controller_present = resource_present(app, controller::CONTROLLER_SCRIPT_RESOURCE);
    result.xray_present = resource_present(app, controller::XRAY_RESOURCE);
    result.sing_box_present = resource_present(app, controller::SING_BOX_RESOURCE);

    if (auto local = app.local_data_dir()) {
        const fs::path working_dir = *local / controller::WORKING_DIR_NAME;
        // The same question the connection asks of ps, answered without
        // starting a program.
        auto controller = controller::ready_controller_pid(working_dir);
        result.controller_serving = controller && controller::process_alive(*controller);
        result.routing_mode = routing_mode_word(working_dir);
        result.records = connection::read_recent_journal(working_dir);
    }

    std::shared_ptr<const Redactor> redactor = installation_redactor(app);

    // Without the shipped programs there is no one to ask; the reason is the
    // same message the connect button would give.
    asking.join();
    if (*status) {
        result.connected = (*status)->connected;
        result.message = (*status)->message;
    } else {
        result.message = status->error().message;
    }

    redact(result, *redactor);
    return result;
}

} // namespace app
