// The dispatch table of the controller: how each DAP command is served.
#pragma once

#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/command_types.h"

struct RequestTable {
    // Answers one request: its arguments to its handler, the handler's reply to the one response.
    using Server = void (*)(tDAPProtocol& controller, const DAP::Request& request);
    // The server of a command; the refusal for a command outside the table.
    static Server ServerOf(DAP::Command command);

private:
    template <DAP::Command C>
    using Handler = DAP::ReplyOf<C> (tDAPProtocol::*)(const DAP::ArgumentsOfCommand<C>&);
    template <DAP::Command C>
    using AfterAnswer = void (tDAPProtocol::*)(const DAP::ArgumentsOfCommand<C>&);

    // A row: takes the request's arguments (the decoder made the row's request class), calls the
    // handler, answers once with the row's response class filled from the reply, then runs the
    // step that must follow the answer (for initialize and launch).
    template <DAP::Command C, Handler<C> handler = &tDAPProtocol::Nothing<C>,
              AfterAnswer<C> after = &tDAPProtocol::NothingAfter<C>>
    static void Serve(tDAPProtocol& controller, const DAP::Request& request);
    // The answer to a command the adapter does not take.
    static void Refuse(tDAPProtocol& controller, const DAP::Request& request);
};
