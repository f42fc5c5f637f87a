#pragma once

// The diagnostics view: the state of this installation and the health
// journal's recent records, with every secret taken out, so that the page
// can show them and hand a report to support as it is.

#include "app/redact.h"
#include "base/result.h"
#include "connection/journal_reader.h"
#include "platform/app.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

struct Diagnostics {
    std::string version;
    // A controller is serving this client right now.
    bool controller_serving = false;
    bool controller_present = false;
    bool xray_present = false;
    bool sing_box_present = false;
    // The routing-mode word of the last session, when there was one.
    std::optional<std::string> routing_mode;
    // Nothing when the controller could not be asked; `message` then says why.
    std::optional<bool> connected;
    std::string message;
    std::vector<connection::JournalRecord> records; // newest first

    // {"version","controllerServing","controllerPresent","xrayPresent",
    // "singBoxPresent","routingMode","connected","message","records"}; each
    // record {"ts","event","server"} and "gstatic", "cloudflare", "detail"
    // when the record has them.
    platform::OrderedJson to_json() const;
};

// A redactor that knows this installation's secrets: the stored
// subscription's link and its servers' addresses, ports, ids, passwords and
// keys, and the user's name and home folder. Built again only when the
// subscription file changed since the last call.
std::shared_ptr<const Redactor> installation_redactor(const platform::AppHandle& app);

// Every text of `diagnostics` through `redactor`.
void redact(Diagnostics& diagnostics, const Redactor& redactor);

// The command `diagnostics`. Runs the controller's status query on a thread
// of its own while it reads files; never fails for a missing or damaged journal or installation, which
// it reports instead.
[[nodiscard]] base::Result<Diagnostics> diagnostics(const platform::AppHandle& app);

} // namespace app
