/*
 * Tells whether a decoded message is a request whose command maps to disconnect or terminate.
 */
#include "adapter/dap/ending_requests.h"

#include "adapter/dap/commands.h"
#include "adapter/dap/decoder.h"
#include "adapter/dap/received.h"

namespace DAP {

bool IsEndingRequest(const Received& received) {
    if (!received.message || messageTypeFromString(received.message->type) != 0) return false;
    // Type 0 means "request", so the message is read as a Request for its command.
    const Command command =
        CommandFromName(static_cast<const Request&>(*received.message).command);
    return command == Command::Disconnect || command == Command::Terminate;
}

} // namespace DAP
