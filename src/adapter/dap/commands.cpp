/*
 * Maps commands to protocol names and back. Both directions come from the commands.def table,
 * indexed by enum value, with "unknown" in the slot past the last command.
 */
#include "adapter/dap/commands.h"

#include <QHash>

namespace DAP {

namespace {

const QString* Names() {
    static const QString names[] = {
#define DAP_COMMAND(id, name, request, response) QStringLiteral(name),
#include "adapter/dap/commands.def"
#undef DAP_COMMAND
        QStringLiteral("unknown"),
    };
    // Fails the build when the table's entries and the enum's count disagree.
    static_assert(sizeof names / sizeof names[0] == kCommandCount + 1);
    return names;
}

} // namespace

const QString& CommandName(Command command) {
    const int n = static_cast<int>(command);
    // Out-of-range values, Command::Unknown among them, fall into the final "unknown" slot.
    return Names()[n >= 0 && n < kCommandCount ? n : kCommandCount];
}

Command CommandFromName(const QString& name) {
    // Built once on the first call. "unknown" is not in the map, so that name also yields
    // Command::Unknown through the default.
    static const QHash<QString, Command> byName = [] {
        QHash<QString, Command> map;
        for (int n = 0; n < kCommandCount; ++n)
            map.insert(Names()[n], static_cast<Command>(n));
        return map;
    }();
    return byName.value(name, Command::Unknown);
}

} // namespace DAP
