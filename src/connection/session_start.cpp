#include "connection/session_start.h"

#include "base/ascii.h"
#include "base/json.h"
#include "base/private_file.h"
#include "base/process.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "connection/journal.h"
#include "connection/tunnel_config.h"
#include "controller/controller_files.h"
#include "controller/health_state.h"
#include "controller/process_exists.h"
#include "controller/project_paths.h"
#include "controller/ready_file.h"
#include "controller/run_privileged.h"
#include "controller/status_query.h"
#include "platform/paths.h"
#include "subscription/store.h"
#include "targets/target_translation.h"
#include "transport/bridge.h"
#include "transport/xray_outbound.h"

#include <fmt/format.h>

#include <optional>

namespace connection {

namespace {

namespace fs = std::filesystem;

// A live session started by another window, or by an earlier run of this
// client, leaves the selected-apps process file behind.
bool another_session_runs(const platform::Tools& tools, const fs::path& working_dir)
{
    base::Result<std::string> text = base::read_whole_file(working_dir / controller::SELECTED_APPS_PID_FILE);
    if (!text)
        return false;
    std::optional<std::uint32_t> pid = controller::parse_process_id(base::ascii::trim_whitespace(*text));
    return pid && controller::process_exists(tools, *pid);
}

constexpr std::string_view CHECK_NOT_RUN = "Не удалось проверить конфигурацию VPN";
constexpr std::string_view CHECK_REFUSED = "Профиль не прошёл проверку ядром. Обновите подписку.";

// The core's own verdict on a configuration file; its output is not used.
// An end by a signal counts as a refusal. A core still checking after `limit`
// is ended, and the check counts as one that could not be made: the operation
// guard held meanwhile must not be held for ever.
base::Result<void> check_with_core(const fs::path& core, std::vector<std::string> args, std::chrono::milliseconds limit,
    std::string_view not_run, std::string_view refused)
{
    auto ended = base::run_bounded(core.native(), std::move(args), limit);
    if (!ended || !*ended)
        return base::fail(base::ErrorKind::system, std::string(not_run));
    if (!(*ended)->success())
        return base::fail(base::ErrorKind::damaged, std::string(refused));
    return {};
}

base::Result<void> check_xray(const fs::path& xray, const fs::path& file, std::chrono::milliseconds limit,
    std::string_view not_run, std::string_view refused)
{
    return check_with_core(xray, { "run", "-test", "-c", base::utf8_path_text(file) }, limit, not_run, refused);
}

base::Result<void> check_sing_box(const fs::path& sing_box, const fs::path& file, std::chrono::milliseconds limit)
{
    return check_with_core(
        sing_box, { "check", "-c", base::utf8_path_text(file) }, limit, CHECK_NOT_RUN, CHECK_REFUSED);
}

// What the session runs: its document, the file it goes to, the core that
// checks it, and the word that tells the controller which it is.
struct SessionDocument {
    // Not yet on disk when build_document returns; start writes it to `file`.
    nlohmann::json document;
    fs::path file;
    // Picks the checker in start: Xray when true, sing-box when false. It stays false for a
    // bridged session, whose main document belongs to sing-box.
    bool xray = false;
    // Goes to the routing-mode file. take_down_and_confirm later reads that file to learn which
    // TUN interface to watch, so the word must match the core that really runs.
    std::string word;
};

base::Result<SessionDocument> build_document(const platform::AppHandle& app, const controller::ProjectPaths& paths,
    targets::RoutingMode mode, const nlohmann::json& outbound, const targets::TargetPatterns& targets)
{
    if (uses_xray_system(mode, outbound)) {
        nlohmann::json document = TRY(xray_system_config(outbound));
        return SessionDocument { std::move(document), paths.xray_system_config, true,
            std::string(controller::MODE_SYSTEM) };
    }

    const std::string_view doh = app.settings().doh_server_name;
    std::string word = mode == targets::RoutingMode::System ? std::string(controller::MODE_SYSTEM_SING_BOX)
                                                            : std::string(targets::routing_mode_name(mode));
    if (transport::is_xhttp(outbound)) {
        transport::Bridge bridge = TRY(transport::prepare_bridge(outbound));
        TRY(write_private_json(paths.xray_bridge_config, bridge.xray_config));
        TRY(check_xray(paths.xray, paths.xray_bridge_config, app.settings().core_check_limit,
            "Не удалось проверить XHTTP", "XHTTP-профиль не прошёл проверку ядром"));
        nlohmann::json document
            = TRY(split_config(std::move(bridge.outbound), mode, targets, base::utf8_path_text(paths.xray), doh));
        if (mode != targets::RoutingMode::System)
            word += controller::XHTTP_MODE_SUFFIX;
        return SessionDocument { std::move(document), paths.sing_box_config, false, std::move(word) };
    }
    nlohmann::json document = TRY(split_config(outbound, mode, targets, std::nullopt, doh));
    return SessionDocument { std::move(document), paths.sing_box_config, false, std::move(word) };
}

} // namespace

base::Result<void> write_private_json(const fs::path& path, const nlohmann::json& document)
{
    fs::path temporary = path;
    temporary.replace_extension("json.tmp");
    auto out = base::PrivateFile::create(temporary);
    if (!out)
        return base::fail_with("Не удалось создать конфигурацию", out.error());
    auto text = base::dump_json(document, 2);
    if (!text)
        return base::fail_with("Не удалось записать конфигурацию", text.error());
    if (auto written = out->write(*text); !written)
        return base::fail_with("Не удалось записать конфигурацию", written.error());
    if (auto written = out->write("\n"); !written)
        return base::fail_with("Не удалось завершить конфигурацию", written.error());
    if (auto synced = out->sync(); !synced)
        return base::fail_with("Не удалось сохранить конфигурацию", synced.error());
    if (auto closed = out->close(); !closed)
        return base::fail_with("Не удалось сохранить конфигурацию", closed.error());
    if (auto renamed = base::replace_file(temporary, path); !renamed)
        return base::fail_with("Не удалось активировать конфигурацию", renamed.error());
    return {};
}

base::Result<void> write_routing_mode(const fs::path& file, std::string_view word)
{
    fs::path temporary = file;
    temporary.replace_extension("tmp");
    auto out = base::PrivateFile::create(temporary);
    if (!out)
        return base::fail_because(base::ErrorKind::system, "Не удалось сохранить режим VPN", out.error());
    if (!out->write(fmt::format("{}\n", word)))
        return base::fail(base::ErrorKind::system, "Не удалось записать режим VPN");
    if (!out->sync() || !out->close())
        return base::fail(base::ErrorKind::system, "Не удалось сохранить режим VPN");
    if (!base::replace_file(temporary, file))
        return base::fail(base::ErrorKind::system, "Не удалось активировать режим VPN");
    return {};
}

base::Result<controller::VpnStatus> start(
    const platform::AppHandle& app, std::string_view mode, const std::vector<std::string>& selected_targets)
{
    // Before anything can fail: the watchdog sees the new session fresh.
    controller::reset_health_state();

    const auto stored = TRY(subscription::read_stored(app));
    if (!stored)
        return base::fail(base::ErrorKind::not_found, "Сначала импортируйте подписку и выберите сервер");
    const std::optional<subscription::StoredServer> server = subscription::selected_server(*stored);
    if (!server)
        return base::fail(base::ErrorKind::not_found, "Выбранный сервер больше не найден");
    const targets::RoutingMode routing = TRY(targets::parse_routing_mode(mode));
    const controller::ProjectPaths paths = TRY(controller::project_paths(app));

    if (another_session_runs(app.settings().tools, paths.working_dir))
        return base::fail(base::ErrorKind::busy, "Сначала отключите VPN в другом или текущем окне Tovalk.");

    const targets::TargetPatterns targets = TRY(
        targets::translate_targets(routing, selected_targets, app.settings().system_root, platform::executable_path()));
    const SessionDocument session = TRY(build_document(app, paths, routing, server->outbound, targets));
    TRY(write_private_json(session.file, session.document));
    if (session.xray)
        TRY(check_xray(paths.xray, session.file, app.settings().core_check_limit, CHECK_NOT_RUN, CHECK_REFUSED));
    else
        TRY(check_sing_box(paths.sing_box, session.file, app.settings().core_check_limit));

    TRY(write_routing_mode(paths.routing_mode_file, session.word));
    TRY(controller::run_privileged(app, controller::COMMAND_START));
    write_health_event(app, "started");
    return controller::status(app);
}

} // namespace connection
