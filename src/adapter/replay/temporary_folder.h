// The temporary folder an import makes its database folders in (TMPDIR), and any folder in which
// a database folder is trusted because its import made it there.
//
// A database folder is checked through its descriptor (map_binding.h) and its name is what the
// map keeps: in a folder where another user may rename names (a team folder under umask 002),
// that user could exchange the name with another folder between any check and the next import or
// launch. So such a folder holds no database: it is reached by the walk that the import's notes
// and --socket use (platform/safe_folder.h), every folder of its resolved path the user's or
// root's and writable by nobody else, access lists included; the folder itself may be a sticky
// one of root's or the user's (/tmp), where nobody can rename the user's entries. One that is not
// is refused in words that name the folder, why, and TMPDIR as the way out.
#pragma once

#include <string>

namespace replay {

// What a run asks to be done instead, after the walk's words.
inline constexpr char kTemporaryWayOut[] =
    "set TMPDIR to a folder that nobody else can write to (/tmp, or a folder of yours)";

class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Walks to folder (absolute, the file system's bytes) and holds it: opened for reading where
    // its user may read it, else only as a place (which every *at call takes). False, with why(),
    // when the walk refuses it or it cannot be opened.
    bool Open(const std::string& folder);

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // "the folder /srv/team can be written to by other users and has no sticky bit (mode 2775);
    // every folder on the way to ...".
    const std::string& why() const { return why_; }
    // It is not there at all (nothing in it can be trusted or found).
    bool missing() const { return missing_; }

private:
    void Close();

    int fd_ = -1;
    std::string path_;
    std::string why_;
    bool missing_ = false;
};

} // namespace replay
