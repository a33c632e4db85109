// The DAP commands by number and name, expanded from commands.def.
#pragma once

#include <QString>

namespace DAP {

enum class Command : int {
#define DAP_COMMAND(id, name, request, response) id,
#include "adapter/dap/commands.def"
#undef DAP_COMMAND
    // Any command outside the table.
    Unknown,
};

constexpr int kCommandCount = static_cast<int>(Command::Unknown);

// The protocol's name of a command; "unknown" for Command::Unknown.
const QString& CommandName(Command command);
// The command of a name (exact, case-sensitive); Command::Unknown when the table lacks it.
Command CommandFromName(const QString& name);

} // namespace DAP
