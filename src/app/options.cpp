/*
 * Turns the argument list into Options in one left-to-right pass. Flags set a field, --port and
 * --dev-profile also consume the argument after them, and other words without a leading "--" are
 * kept as links. The first bad argument ends the parse with an error.
 */
#include "app/options.h"

#include "platform/devhost_start.h"
#include "platform/login_item.h"

#include <charconv>

namespace app {

base::Result<Options> parse_options(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> base::Result<std::string> {
            if (i + 1 >= args.size())
                return base::fail(base::ErrorKind::damaged, "missing value after " + arg);
            // The option itself was pushed before this runs, so "--port 8080" stays an adjacent
            // pair. Advancing i keeps the loop from taking the value for a link.
            options.options_only.push_back(args[i + 1]);
            return args[++i];
        };
        if (arg == platform::DEVHOST_HANDOVER_OPTION) {
            options.dev_host_handover = true;
            continue;
        }
        if (arg.starts_with("--"))
            options.options_only.push_back(arg);
        if (arg == "--dev-host") {
            options.dev_host = true;
        } else if (arg == "--trace-ipc") {
            options.trace_ipc = true;
        } else if (arg == "--automation") {
            options.automation = true;
        } else if (arg == platform::HIDDEN_START_OPTION) {
            options.hidden = true;
        } else if (arg == "--port") {
            auto text = TRY(value());
            std::uint16_t port = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
            // Parsing stops at the first non-digit, so the end check refuses "80x"; 70000
            // overflows sixteen bits and fails by the error code, as does empty text.
            if (error != std::errc() || end != text.data() + text.size())
                return base::fail(base::ErrorKind::damaged, "invalid port: " + text);
            options.port = port;
        } else if (arg == "--dev-profile") {
            auto text = TRY(value());
            options.dev_profile = text;
        } else if (arg.starts_with("--")) {
            return base::fail(base::ErrorKind::damaged, "unknown option: " + arg);
        } else {
            options.urls.push_back(arg);
        }
    }
    return options;
}

} // namespace app
