// The dispatch table of the controller: which member answers each DAP command.
#pragma once

#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/commands.h"

struct RequestTable {
    // The handler of a command; OnUnknown for a command outside the table.
    static tDAPProtocol::Handler HandlerOf(DAP::Command command);
};
