// --make-token: a connection token for a server, signed with the user's own key folder, printed
// on standard output with a line feed; the way a user sets up a server for the launch
// configuration. The editor extension runs it, so its command line and exit statuses hold:
//   nexal-dap --make-token --address HOST --port N [--tls] [--type N] [--build NAME] [--name TEXT]
// 0 with a token, 1 when none could be made (the reason on standard error), 2 for a wrong
// command line.
#pragma once

#include "adapter/entry/options.h"

// Runs with the options of a checked command line in the --make-token mode; program names the
// caller in its messages.
int RunMakeToken(const OptionMap& options, const char* program);
