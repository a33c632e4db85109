// A folder reached so that its path keeps leading there: the rule OpenSSH applies to the folders
// of its own files.
//
// A folder on the way that is a link, or that another user can change, lets that user point the
// path elsewhere afterwards: at a socket of their own (which would then be handed an editor's
// launch and its token), or at notes of their own (which would then decide what the user's next
// program removes). So the path is resolved as the kernel resolves it and every folder from "/"
// down is checked: owned by the user or root, and writable by nobody else unless it has the
// sticky bit (as /tmp has, where nobody can rename or remove another's entries). A link on the
// way is followed only where nobody else can change it (its owner the user or root, in a folder
// that passed), and its target is walked by the same rule. The last folder must be the user's
// with no rights for anyone else (0700), which its user can enter and write to; or, for a folder
// shared by nature (the temporary folder), one that keeps to the rule of the way and that its user
// can enter.
//
// "Nobody else" counts the owning group when it holds anyone but the user, and every user and
// group that an access list names with the right (access_list.h): a folder's group bits are its
// list's mask, so a list is read only where they would let someone in. The owning group is the
// user's alone (a user-private group, under which umask 002 makes ~/.local 0775) when the user is
// its only listed member or has it as their own, and no other account has it as its own; the
// accounts are those the system's account database lists when asked for all of them, which a
// directory service (LDAP through sssd, as it is usually set up) does not do: another account
// there that has the group as its own is not seen. A group an access list names always holds
// others; a user it names is another unless it is the user or root.
//
// The walk opens each folder from its parent's descriptor without following links and checks it
// through that descriptor, so what is checked is what the next step and the caller use.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace platform {

// A file's mode as the texts show it: "0700".
std::string ModeText(mode_t mode);

// What a walk did about a missing last folder: for a caller that removes what it made when it
// fails later, and words why the folder could not be made.
struct FolderMade {
    std::string name; // the name it made the folder with in the folder above; empty: none made
    int error = 0;    // why it could not (errno), 0 when it did or did not try
};

// What a walk says, and what it may make.
struct FolderRules {
    // Added to the words that refuse a folder on the way, and the last folder: why the rule holds.
    const char* wayRule;
    const char* ownRule;
    // Added to the words of a folder that does not exist and may not be made.
    const char* missingRule;
    // Added to the words of a last folder on a read-only file system: what cannot be made there.
    const char* readOnlyRule;
    // How many of the path's last folders are made (0700, whatever the umask) when missing.
    std::size_t madeLast = 1;
    // Whether a folder made is synced into the one that holds it, so that a power cut does not
    // take it (and what is put in it) away.
    bool syncMade = false;
    // Told of the making, when not null.
    FolderMade* made = nullptr;
    // The last folder is checked by the rule of the way (a sticky folder of root's passes, as
    // /tmp does), not as one of the user's alone, and must let its user enter it; ownRule is
    // added to the words when it does not.
    bool sharedLast = false;
};

// The folder (an absolute path, as its user gave it: its links and ".." are the walk's to
// resolve) opened O_PATH after the walk above; *reached (when given) gets the path the walk found
// it at, absolute, through no link and without "." or "..". -1, with why naming the folder and the
// reason, when a step breaks the rules, is not a folder or does not exist, or the last folder is
// a shared one its user cannot enter (refused is then true: the path itself is refused), or when
// a system call fails (refused is false).
int OpenSafeFolder(const std::string& folder, const FolderRules& rules, std::string* why,
                   bool* refused, std::string* reached = nullptr);

} // namespace platform
