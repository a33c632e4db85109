// The folder a listening Unix-domain socket is made in, reached so that its path keeps leading
// there.
//
// An editor connects to the socket by its path, and the kernel follows that path again when it
// does. A folder on the way that is a link, or that another user can change, lets that user
// point the path elsewhere afterwards (at a socket of their own, which would then be handed the
// editor's launch and its token). So every folder from "/" down is checked: not a link, owned by
// the user or root, and writable by nobody else unless it has the sticky bit (as /tmp has,
// where nobody can rename or remove another's entries). The socket's own folder must be the
// user's with no rights for anyone else (0700).
//
// The walk opens each folder from its parent's descriptor without following links and checks it
// through that descriptor, so what is checked is what the next step and the socket use.
#pragma once

#include <string>

#include <sys/types.h>

namespace platform {

// A file's mode as the texts show it: "0700".
std::string ModeText(mode_t mode);

// path made absolute against the working folder's real path (the kernel's name for it, which
// holds no link); empty, with the reason in why, when the working folder cannot be named.
std::string AbsoluteSocketPath(const std::string& path, std::string* why);

// The socket's folder (an absolute path) opened O_PATH after the walk above; the last folder is
// made 0700 when it does not exist (its parent must), and must let its user enter it and write
// to it. -1, with why naming the folder and the reason, when a step breaks the rules, is not a
// folder or does not exist (refused is then true: the path itself is refused), or when a system
// call fails (refused is false).
int OpenSocketFolder(const std::string& folder, std::string* why, bool* refused);

} // namespace platform
