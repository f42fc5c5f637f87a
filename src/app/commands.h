#pragma once

// The command list: every command the page may call, whether it runs inline
// on the main thread or as a task, the arguments it takes, and its body.

#include "platform/commands.h"

namespace app {

const platform::CommandTable& command_table();

// The application's invoke handler: the command list's dispatch.
bool dispatch(platform::AppHandle app, platform::Invoke invoke);

} // namespace app
