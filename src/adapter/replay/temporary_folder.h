// The temporary folder an import makes its database folders in (TMPDIR), and any folder in which
// a database folder is trusted because its import made it there.
//
// A database folder is checked through its descriptor (map_binding.h) and its name is what the
// map keeps: in a folder where another user may rename names (a team folder under umask 002),
// that user could exchange the name with another folder between any check and the next import or
// launch. So such a folder holds no database: it is reached by the walk that the import's notes
// and --socket use (platform/safe_folder.h), every folder of its path the user's or root's and
// writable by nobody else, access lists included, and every link on the way one that nobody else
// can change; the folder itself may be a sticky one of root's or the user's (/tmp), where nobody
// can rename the user's entries, and its user must be able to enter it. An import also makes its
// folders in it, syncs each into it (which takes the folder opened for reading) and gives its
// databases' files paths that must stay within PATH_MAX, so for an import its user must be able to
// write to it and read it too, and its path must leave that room. One that is not is refused, before
// anything is made, in words that name the folder, why, and TMPDIR as the way out.
//
// TMPDIR is taken as its user set it, and judged as such: a library's reading of it (Qt's
// resolves it first, and gives no folder at all for one that does not resolve, which then reads
// as the working folder) would let links on the way pass unjudged and another folder stand in for
// one that is missing. The databases go where TMPDIR says, or nowhere.
#pragma once

#include <cstddef>
#include <string>

namespace replay {

// The most that the paths an import makes in the temporary folder add to the folder's own: a
// database folder's name ("/orxrply", a count of milliseconds of at most 19 digits, "-" and 10
// letters) and its longest file's ("/EXECUTIONSINFO.TXT.new", the rewrite of the copy).
inline constexpr std::size_t kDatabaseNamesRoom = 8 + 19 + 1 + 10 + 23;

// What a run asks to be done instead, after the walk's words.
inline constexpr char kTemporaryWayOut[] =
    "set TMPDIR to a folder that nobody else can write to (/tmp, or a folder of yours)";

class TemporaryFolder {
public:
    TemporaryFolder() = default;
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Walks to the folder this process's TMPDIR names and holds it, as Open does: /tmp where
    // TMPDIR is unset or empty, a relative one taken in the working folder; its links and ".."
    // are resolved by the walk, which judges each link on the way. False, with why(), when the
    // walk refuses it, it does not exist (a link on the way leads nowhere), it cannot be opened,
    // or (for writing) it cannot take what an import does there: its user cannot write to it or
    // read it, or its path leaves no room within PATH_MAX for a database's paths in it. No other
    // folder stands in for it.
    bool OpenNamed(bool writing = false);
    // Walks to folder (absolute, the file system's bytes) and holds it: opened for reading where
    // its user may read it, else only as a place (which every *at call takes). False, with why(),
    // when the walk refuses it or it cannot be opened.
    bool Open(const std::string& folder);

    int fd() const { return fd_; }
    // The folder the walk reached: absolute, through no link, without "." or ".." parts (the
    // folder as given, made absolute, until it is reached). Database folders are named in it.
    const std::string& path() const { return path_; }
    // The folder as the words name it: "/srv/tmp (TMPDIR)", "/tmp (TMPDIR is not set)",
    // "/home/u/work/tmp (TMPDIR=tmp)", or the folder given to Open.
    const std::string& named() const { return named_; }
    // "the folder /srv/team can be written to by other users and has no sticky bit (mode 2775);
    // every folder on the way to ...".
    const std::string& why() const { return why_; }
    // It is not there at all (nothing in it can be trusted or found).
    bool missing() const { return missing_; }

private:
    void Close();
    // Why the folder held cannot take an import's databases (empty: it can).
    std::string ImportRefusal() const;

    int fd_ = -1;
    std::string path_;
    std::string named_;
    std::string why_;
    bool missing_ = false;
};

} // namespace replay
