// Whether a client's command line reaches its program as it was built. The launcher splits one
// text at blanks and quotes, so a value of the launch that holds a quote, a line break or an
// apostrophe before a blank could end its argument early and hand the client arguments of its
// own (a second server address, say): such a launch is refused, naming the value.
#pragma once

#include "adapter/controller/client_command.h"

#include <QString>

namespace clientcmd {

// Why the command would not start its program with its arguments as they were built, in a
// sentence that names the value at fault; empty when it would. The text is split as the
// launcher splits it, against the files there now; a program that names no file is left to the
// start, which says why.
QString Refusal(const ClientCommand& command);

} // namespace clientcmd
