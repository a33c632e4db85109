// Who and where the program runs: the login user's name and the computer's name, as the
// handshake sends them to the server, and the user's home folder.
#pragma once

#include <string>

namespace platform {

// The effective user's login name from the user database, else $USER, else "".
std::string LoginUserName();

// The host name, else "".
std::string MachineName();

// $HOME when it is set and not empty, else the effective user's home in the user database, else
// "". Never "/" for want of a home: a service started without HOME must not put the user's files
// at the root of the file system.
std::string HomeFolder();

} // namespace platform
