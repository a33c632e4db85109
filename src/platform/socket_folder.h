// The folder a listening Unix-domain socket is made in, reached so that its path keeps leading
// there.
//
// An editor connects to the socket by its path, and the kernel follows that path again when it
// does: the folder is reached by the walk of safe_folder.h, so that no folder on the way can be
// pointed elsewhere afterwards by another user.
#pragma once

#include "platform/safe_folder.h"

#include <string>

namespace platform {

// path made absolute against the working folder's real path (the kernel's name for it, which
// holds no link); empty, with the reason in why, when the working folder cannot be named.
std::string AbsoluteSocketPath(const std::string& path, std::string* why);

// The socket's folder (an absolute path) opened O_PATH after that walk; the last folder is made
// 0700 when it does not exist (its parent must), whatever the umask, and must let its user enter
// it and write to it; made (when not null) is the name it was made with in its parent, empty
// when it was not made. -1, with why naming the
// folder and the reason, when a step breaks the rules, is not a folder or does not exist, or the
// folder that must be made cannot be (a read-only file system, a folder its user may not write
// to): refused is then true, the path itself is refused. refused is false when a system call
// fails, or the system lacks room or descriptors for the folder now.
int OpenSocketFolder(const std::string& folder, std::string* why, bool* refused,
                     std::string* made = nullptr);

// Removes the folder that OpenSocketFolder made, given as its descriptor and the name it was made
// with, once a start that needed it has failed: only while that name in its parent is still the
// same folder, and only when it is empty.
void RemoveMadeFolder(int folder, const std::string& name);

} // namespace platform
