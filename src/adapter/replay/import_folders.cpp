#include "adapter/replay/import_folders.h"

#include "platform/durable_file.h"
#include "platform/folder_removal.h"
#include "platform/random_name.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Tries for a name no one holds: a clash among random names is a planted one, and a few
// attempts pass any number of those.
constexpr int kNameAttempts = 100;

// What a note's token is: as long as the folders' random names, and more.
constexpr std::size_t kTokenLetters = 32;

const std::regex kFreshExtraction("extracted-[A-Za-z0-9]{6}");
const std::regex kDatabase("orxrply[0-9]+-[A-Za-z0-9]{10}");

// The parts of an absolute path, or none when it is not one without empty, "." and ".." parts.
bool PartsOf(const std::string& path, std::vector<std::string>* parts) {
    if (path.size() < 2 || path[0] != '/') return false;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        parts->push_back(part);
        at = end + 1;
    }
    return true;
}

// Names that an ended making of a mark leaves beside it (OwnerMark's own temporary name).
bool IsMarksLeftover(const std::string& name) {
    static const std::regex leftover("\\.nexal-import\\.[A-Za-z0-9]{6}");
    return std::regex_match(name, leftover);
}

} // namespace

void ImportFolder::Forget() {
    folder_.Close();
    path_.clear();
    fresh_.clear();
    made_ = removable_ = false;
}

QString ImportFolder::qtPath() const { return QFile::decodeName(QByteArray::fromStdString(path_)); }

bool ImportFolder::MakeNoted(int parent, const std::string& parentPath,
                             const std::function<std::string()>& freshName,
                             const std::string& alsoMarked, const JournalPlace& journal,
                             const std::string& mapFolder, std::string* made, int* error,
                             bool* stays, std::string* why) {
    *error = 0;
    *stays = false;
    token_ = platform::RandomName(kTokenLetters);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = freshName();
        JournalNote note{
            token_, mapFolder, {{JournalFolder::Claim::Fresh, Join(parentPath, name)}}};
        if (!alsoMarked.empty())
            note.folders.push_back({JournalFolder::Claim::Marked, Join(parentPath, alsoMarked)});
        if (!entry_.Make(journal, note, why)) return false;
        // The name tried, also when it cannot be made.
        *made = name;
        if (folder_.Make(parent, name, stays)) return true;
        *error = errno;
        // Made, and still at its name, but not held: its note stays, for the next import to
        // remove it by.
        if (*stays) {
            entry_.Release();
            return false;
        }
        // Nothing at that name is the run's: neither a folder it could not make, nor what
        // another put in place of the one it made.
        entry_.Remove();
        if (*error != EEXIST) return false;
    }
    return false;
}

namespace {

// What the next import does with a folder of the run's that stays at its name: its note says it.
const char kRemovedNext[] = "the next import removes it";

// The words of a folder that could not be made, ESTALE's included.
std::string MadeCause(int error) {
    return error == ESTALE ? kTakenAway : std::strerror(error);
}

} // namespace

std::string LostFolderWords(const std::string& where) {
    return "; the folder it made, an empty folder of yours, may stay " + where +
           " under another name (or wherever that process put it): remove it yourself";
}

std::string MakingFailure(int error, bool stays, const std::string& where, const char* next) {
    if (error == ESTALE) return kTakenAway + LostFolderWords(where);
    if (!stays) return std::strerror(error);
    return std::string("it was made, but could not be opened and checked as this import's: ") +
           std::strerror(error) + "; the empty folder stays at its name, and " + next;
}

bool ImportFolder::MakeExtraction(int parent, const std::string& parentPath,
                                  const JournalPlace& journal, std::string* why,
                                  std::string* folderCause) {
    std::string made;
    int error = 0;
    bool stays = false;
    const auto freshName = [] { return "extracted-" + platform::RandomName(6); };
    if (!MakeNoted(parent, parentPath, freshName, "extracted", journal, std::string(), &made,
                   &error, &stays, why)) {
        if (error != 0) {
            *folderCause = MadeCause(error);
            *why = "no folder could be made beside the archive to extract into: " +
                   Join(parentPath, made) + ": " +
                   MakingFailure(error, stays, "beside the archive", kRemovedNext);
        }
        return false;
    }
    path_ = Join(parentPath, made);
    // Marked as this run's before anything is in it (an archive entry of the mark's name is
    // refused before the extraction).
    if (!mark_.MakeAt(folder_.fd(), kImportMark, token_)) {
        const std::string reason = std::strerror(errno);
        if (folder_.Remove() || errno == ESTALE) entry_.Remove();
        else entry_.Release();
        *why = "the folder " + path_ + " made to extract into cannot be marked as this import's: " +
               reason;
        Forget();
        return false;
    }
    // The plain name when no one holds it; a folder of the user's of that name stays untouched.
    // A folder moved away meanwhile is still the run's, written through its descriptor.
    fresh_ = made;
    if (folder_.Rename("extracted")) path_ = Join(parentPath, "extracted");
    made_ = removable_ = true;
    return true;
}

bool ImportFolder::MakeDatabase(int temporary, const std::string& temporaryPath,
                                long long milliseconds, const JournalPlace& journal,
                                const std::string& mapFolder, std::string* why) {
    const auto freshName = [milliseconds] {
        return "orxrply" + std::to_string(milliseconds) + "-" + platform::RandomName(10);
    };
    std::string made;
    int error = 0;
    bool stays = false;
    if (!MakeNoted(temporary, temporaryPath, freshName, std::string(), journal, mapFolder, &made,
                   &error, &stays, why)) {
        if (error != 0)
            *why = "no database folder could be made in " + temporaryPath + ": " +
                   Join(temporaryPath, made) + ": " +
                   MakingFailure(error, stays, "in " + temporaryPath, kRemovedNext);
        return false;
    }
    path_ = Join(temporaryPath, made);
    made_ = removable_ = true;
    std::string unsynced;
    if (!mark_.MakeAt(folder_.fd(), kImportMark, token_)) {
        *why = "the database folder " + path_ + " cannot be marked as this import's: " +
               std::strerror(errno);
    } else if (!platform::SyncFolderIn(temporary, temporaryPath, &unsynced)) {
        // The map names the folder only once the folder itself is on the disk.
        *why = unsynced;
    } else {
        return true;
    }
    Remove();
    return false;
}

bool ImportFolder::Take(const std::string& parentPath, platform::HeldFolder held,
                        JournalFolder::Claim claim, const JournalPlace& journal,
                        const std::string& mapFolder, std::string* why) {
    why->clear();
    const std::string name = held.name();
    token_ = platform::RandomName(kTokenLetters);
    const JournalNote note{token_, mapFolder, {{claim, Join(parentPath, name)}}};
    if (!entry_.Make(journal, note, why)) return false;
    // The folder checked, through its descriptor: only while its name still leads to it, since
    // the note, the map and the next import find it by that name. What stands there otherwise
    // is not the one checked, and is not this run's to take.
    if (!held.held() || !held.Named()) {
        entry_.Remove();
        errno = ESTALE;
        return false;
    }
    folder_ = std::move(held);
    // The mark of an import that was ended there, which no later import took away yet, gives way
    // to this run's; one that a running import holds keeps the folder its.
    platform::OwnerMark earlier;
    const platform::OwnerMark::Found found =
        earlier.TakeOverAt(folder_.fd(), kImportMark, nullptr, 0);
    const char* failed = nullptr;
    if (found == platform::OwnerMark::Found::Held)
        failed = "";
    else if (found == platform::OwnerMark::Found::Taken && !earlier.Remove())
        failed = "the mark an ended import left there cannot be removed";
    else if (!mark_.MakeAt(folder_.fd(), kImportMark, token_))
        failed = "it cannot be marked as this import's";
    if (failed != nullptr) {
        const int error = *failed != '\0' ? errno : EBUSY;
        if (*failed != '\0')
            *why = "the database folder " + Join(parentPath, name) + " is not this import's to " +
                   "use: " + failed + ": " + std::strerror(error);
        entry_.Remove();
        folder_.Close();
        errno = error;
        return false;
    }
    path_ = Join(parentPath, name);
    made_ = false;
    return true;
}

bool ImportFolder::Reuse(const std::string& temporaryPath, platform::HeldFolder held,
                         const JournalPlace& journal, const std::string& mapFolder,
                         std::string* why) {
    removable_ = false;
    // The map names it: it stays the user's whatever it holds, unless it holds this run's mark.
    return Take(temporaryPath, std::move(held), JournalFolder::Claim::Marked, journal, mapFolder,
                why);
}

bool ImportFolder::TakeForRemoval(const std::string& temporaryPath, platform::HeldFolder held,
                                  const JournalPlace& journal, const std::string& mapFolder,
                                  std::string* why) {
    // A database folder's random name: emptied by a removal ended half-way, it goes too.
    removable_ = Take(temporaryPath, std::move(held), JournalFolder::Claim::Fresh, journal,
                      mapFolder, why);
    return removable_;
}

Removal ImportFolder::Remove(std::string* where) {
    // Back under the random name its note claims outright before anything in it goes: a removal
    // ended half-way leaves what the next import removes. A name that no longer leads to the
    // folder is not renamed.
    if (folder_.held() && made_ && !fresh_.empty() && folder_.name() != fresh_ &&
        folder_.Rename(fresh_))
        path_ = Join(HolderOf(path_), fresh_);
    Removal removal = Removal::Removed;
    int error = 0;
    if (folder_.held() && removable_ && !folder_.Remove(kImportMark)) {
        error = errno;
        removal = error == ESTALE ? Removal::Moved : Removal::Stays;
        if (removal == Removal::Moved && where != nullptr) *where = folder_.Where();
    }
    // The mark went with the folder, held until then: no other import took the folder over.
    mark_.Release();
    // Nothing at the names the note claims is the run's any more, unless the folder stays there.
    if (removal == Removal::Stays)
        entry_.Release();
    else
        entry_.Remove();
    Forget();
    errno = error;
    return removal;
}

bool ImportFolder::Keep() {
    if (!mark_.Remove()) {
        const int error = errno;
        entry_.Release();
        errno = error;
        return false;
    }
    entry_.Remove();
    return true;
}

bool IsDatabaseName(const std::string& path) {
    return std::regex_match(LastPartOf(path), kDatabase);
}

std::string LastPartOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string HolderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : cut == 0 ? "/" : path.substr(0, cut);
}

std::string ShapeRefusal(const JournalFolder& folder, const std::string& temporaryFolder) {
    std::vector<std::string> parts;
    if (!PartsOf(folder.path, &parts))
        return "it is not an absolute path without \".\" and \"..\" parts, as an import names "
               "the folders it makes";
    const std::string& last = parts.back();
    const bool marked = folder.claim == JournalFolder::Claim::Marked;
    if (std::regex_match(last, kFreshExtraction) || (marked && last == "extracted")) return {};
    if (std::regex_match(last, kDatabase)) {
        if (HolderOf(folder.path) == temporaryFolder) return {};
        return "it is not in the temporary folder " + temporaryFolder +
               ", where an import makes its databases";
    }
    return "its name is none that an import gives a folder it makes";
}

MarkedFolder::~MarkedFolder() { mark_.Release(); }

bool MarkedFolder::Open(const std::string& path, bool closed) {
    mark_.Release();
    return folder_.Open(path, closed);
}

platform::OwnerMark::Found MarkedFolder::TakeOverMark(std::string* text, std::size_t maxBytes) {
    if (!folder_.held()) return platform::OwnerMark::Found::None;
    return mark_.TakeOverAt(folder_.fd(), kImportMark, text, maxBytes);
}

bool MarkedFolder::Empty() {
    std::vector<std::string> names;
    if (!platform::FolderNames(folder_.fd(), &names)) return false;
    return std::all_of(names.begin(), names.end(), IsMarksLeftover);
}

bool MarkedFolder::MoveTo(const std::string& name) { return folder_.Rename(name); }

bool MarkedFolder::Remove() {
    // The mark goes last: a removal ended before it is finished by the next import, which finds
    // the mark still there.
    const bool removed = folder_.Remove(kImportMark);
    const int error = errno;
    mark_.Release();
    folder_.Close();
    errno = error;
    return removed;
}

bool MarkedFolder::RemoveMark() {
    if (mark_.held()) return mark_.Remove();
    return ::unlinkat(folder_.fd(), kImportMark, 0) == 0 || errno == ENOENT;
}

} // namespace replay
