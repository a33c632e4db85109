// The request and response classes of each command, from the command table (commands.def), and
// what a handler of the command takes and gives back.
#pragma once

#include "adapter/dap/commands.h"
#include "adapter/dap/reply.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"

namespace DAP {

template <Command C>
struct CommandTypes;

#define DAP_COMMAND(id, name, request, response)                                                   \
    template <>                                                                                    \
    struct CommandTypes<Command::id> {                                                             \
        using Request = Requests::request;                                                         \
        using Response = Responses::response;                                                      \
    };
#include "adapter/dap/commands.def"
#undef DAP_COMMAND

// The arguments a handler of the command takes.
template <Command C>
using ArgumentsOfCommand = ArgumentsOf<typename CommandTypes<C>::Request>;
// What a handler of the command gives back: its response's body, or a failure.
template <Command C>
using ReplyOf = Reply<typename CommandTypes<C>::Response::Body>;

} // namespace DAP
