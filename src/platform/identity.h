// Who and where the program runs: the login user's name and the computer's name, as the
// handshake sends them to the server.
#pragma once

#include <string>

namespace platform {

// The effective user's login name from the user database, else $USER, else "".
std::string LoginUserName();

// The host name, else "".
std::string MachineName();

} // namespace platform
