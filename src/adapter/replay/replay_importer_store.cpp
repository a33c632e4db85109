// Where the import keeps its work: the map, the folders it makes and removes, and the files it
// writes beside the database. Each folder is noted in the journal before it is made, each file is
// written whole and synced, and the map names the database last: a failure at any step, or a kill
// at any instant, leaves nothing that the next import does not remove.
#include "adapter/replay/replay_importer.h"

#include "adapter/replay/console_text.h"
#include "adapter/replay/import_leftovers.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/recording_identity.h"
#include "adapter/replay/replay_format.h"
#include "adapter/replay/replay_map.h"
#include "platform/durable_file.h"
#include "platform/file_kind.h"
#include "platform/held_folder.h"
#include "platform/read_at.h"
#include "platform/stop_request.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

const char kInfoFile[] = "EXECUTIONSINFO.TXT";

// Removes name from the open folder; false (with errno) when it is still there.
bool RemoveFile(int folder, const char* name) {
    return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
}

// What becomes of what the import could not remove, said after the system's words for why: its
// note stays, and the next import tries again. That helps at once when the cause passes (a file
// held busy, too many files open); one that lasts (no right to write there, a file system mounted
// read-only, an attribute that forbids it) meets every later import too until it is mended.
const char* WhenRemoved(int error) {
    const bool lasts = error == EACCES || error == EPERM || error == EROFS;
    return lasts ? "the next import removes it once that is mended" : "the next import removes it";
}

// The folder (the file system's bytes) opened once for the *at calls that act in it: for reading
// where it may be read, else only as a place (which every *at call takes).
int OpenPlace(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

// --- the map of imported archives

bool ReplayImporter::loadMap(QJsonObject* members) {
    const QDir current = QDir::current();
    replay::PrintConsoleName(Bytes(current.absolutePath()));
    std::string why;
    const bool opened = mapFolder_.Open(current.absolutePath(), &why);
    replay::PrintConsoleName(mapFolder_.bytes());
    mapPath_ = mapFolder_.mapPath();
    replay::MapRead read;
    read.readable = opened;
    read.why = why;
    if (opened) read = mapFolder_.Read();
    if (!read.readable) {
        // Nothing is made: the map, and all the archives it names, stay as they are.
        replay::PrintConsole(QStringLiteral("Nao foi possivel abrir ou criar o arquivo de mapas"));
        fail("the map " + Bytes(mapPath_) + " cannot be read: " + read.why);
        return false;
    }
    *members = std::move(read.members);
    return true;
}

bool ReplayImporter::openJournal() {
    std::string why;
    if (journal_.Open(&why)) return true;
    // Without its notes an import ended half-way would leave what no later one finds.
    fail(why + "; the import makes nothing without them");
    return false;
}

bool ReplayImporter::openArchive() {
    // Opened once, for every reading of it: whatever its name leads to later, this is the
    // recording imported. Anything but a regular file is read by its name, as the archive front
    // reads whatever it is given: it fails in words there.
    archiveFile_ = ::open(QFile::encodeName(archiveAbsolutePath_).constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (archiveFile_ < 0) return errno != ENOENT && errno != ENOTDIR;
    struct stat st {};
    if (::fstat(archiveFile_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(archiveFile_);
        archiveFile_ = -1;
        return true;
    }
    ::fcntl(archiveFile_, F_SETFL, ::fcntl(archiveFile_, F_GETFL) & ~O_NONBLOCK);
    return true;
}

bool ReplayImporter::openTemporary() {
    // The folder TMPDIR names, judged before anything is made (the notes' folders included):
    // a refusal leaves nothing of the run behind. Whatever its name leads to later, this is
    // where the databases are made.
    if (temporary_.OpenNamed(true)) return true;
    fail("the temporary folder " + temporary_.named() + " cannot hold the replay's databases: " +
         temporary_.why() + "; " + replay::kTemporaryWayOut + ", then import again");
    return false;
}

bool ReplayImporter::openPlaces() {
    // The archive's folder, for the extraction: whatever its name leads to later, this is what
    // is acted on.
    const std::string folder = Bytes(archiveFolder_);
    archiveDir_ = OpenPlace(folder);
    if (archiveDir_ < 0) {
        fail("the archive's folder " + folder + " cannot be opened: " + std::strerror(errno));
        return false;
    }
    return true;
}

void ReplayImporter::removeLeftovers() {
    replay::RemoveEarlierNotes(mapFolder_, [this](std::size_t count, const std::string& first) {
        const std::string what =
            count == 1 ? first + ", a note"
                       : std::to_string(count) + " notes (" + first + " and others like it)";
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: removed %s that an earlier version kept in the working "
            "folder, without following %s: what %s is left as it is (this version keeps "
            "its notes in %s)\n",
            what.c_str(), count == 1 ? "it" : "them", count == 1 ? "it names" : "they name",
            journal_.folder().c_str());
    });
    replay::LeftoverReport report;
    report.removed = [this](const std::string& folder) {
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: removed %s, left by an import that was ended before it "
            "was done\n",
            folder.c_str());
    };
    report.left = [this](const std::string& folder, const std::string& why) {
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: left %s as it is, though a note of an ended import names it: "
            "%s\n",
            folder.c_str(), why.c_str());
    };
    report.stays = [this](const std::string& folder, int error) {
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: %s, left by an import that was ended before it was done, "
            "could not be removed (%s); %s\n",
            folder.c_str(), std::strerror(error), WhenRemoved(error));
    };
    report.elsewhere = [this](const std::string& folder, const std::string& holder) {
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: left %s as it is for now, though a note of an ended import names "
            "it: it lies in %s, and this import removes folders only in its own temporary "
            "folder %s; the next import run with TMPDIR=%s removes it\n",
            folder.c_str(), holder.c_str(), temporary_.named().c_str(), holder.c_str());
    };
    replay::RemoveLeftovers(journal_, temporary_.path(), report);
}

std::string ReplayImporter::memberRefusal(const QString& folder, platform::HeldFolder* held,
                                          replay::MapIdentity::Match* match,
                                          replay::MemberPlace* place) {
    return replay::HoldDatabase(Bytes(folder), temporary_, mapFolder_.identity(), mapKey_, held,
                                match, place);
}

bool ReplayImporter::isImported(const QJsonObject& map) {
    mapKey_ = replay::PathText(
        QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(archivePath_))));
    recording_ = replay::RecordingIdentity(archiveFile_);
    if (!map.contains(mapKey_)) return false;
    databaseFolder_ = replay::QtPath(map.value(mapKey_).toString());
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    // The map came with the working folder: what it names is used (or removed later) only when
    // it is this user's database, made for this very map, where an import makes its databases.
    platform::HeldFolder member;
    replay::MemberPlace place;
    const std::string notOurs = memberRefusal(databaseFolder_, &member, &memberMatch_, &place);
    const bool elsewhere = place.elsewhere;
    // A folder that went missing is made anew.
    if (notOurs.empty() && !member.held()) return false;
    const auto leave = [&](const std::string& why) {
        // A folder where others may rename names is none to trust, whatever it holds.
        const std::string said =
            place.unsafe ? why : "it is not a database imported through this map (" + why + ")";
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the map names %s for %s, which is left as it is: %s; the "
            "archive is imported into a new folder\n",
            Bytes(databaseFolder_).c_str(), archivePath_.c_str(), said.c_str());
        leftAlone_ = databaseFolder_;
        databaseFolder_.clear();
        databasePath_.clear();
        return false;
    };
    if (!notOurs.empty()) return leave(notOurs);
    struct stat st {};
    const bool there = ::fstatat(member.fd(), "tmp.rpl", &st, AT_SYMLINK_NOFOLLOW) == 0;
    struct stat journal {};
    const bool ended =
        ::fstatat(member.fd(), "tmp.rpl-journal", &journal, AT_SYMLINK_NOFOLLOW) == 0;
    const bool same = memberMatch_ == replay::MapIdentity::Match::Same;
    // A database that went missing, or that an import ended half-way was making again (its
    // journal is there), is made again in its folder: only the very map's, in this run's
    // temporary folder. One in another import's temporary folder is made anew in this run's, and
    // that folder is said as the earlier one is.
    if ((!there || ended) && same && elsewhere) {
        previousFolder_ = databaseFolder_;
        databaseFolder_.clear();
        databasePath_.clear();
        return false;
    }
    if (!there || ended) {
        if (!same) return leave(replay::kAlikeMapFolder);
        // Made again in the very folder checked, not in whatever its name leads to later.
        member_ = std::move(member);
        return false;
    }
    // Only a database this version stamped is whole: one without the stamp is an earlier
    // version's (which kept no recording's identity) or one this version was killed making,
    // whatever identity its folder still keeps. Neither is written to, and one imported from
    // another recording than the one at the archive's path now is not used: the archive is
    // imported again, into a folder of its own.
    replay::DatabaseHeader header;
    QString ignored;
    const bool whole = replay::ReadDatabaseHeader(member.fd(), "tmp.rpl", &header, &ignored) &&
                       header.current();
    if (whole && replay::KeepsRecording(member.fd(), recording_)) return true;
    // Something that is no database at all (a pipe, a device) is said, since the archive is
    // imported again elsewhere for it.
    if (!S_ISREG(st.st_mode))
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the map names %s as the archive's database, but it is %s; "
            "the archive is imported again into a new folder\n",
            Bytes(databasePath_).c_str(), platform::FileKindText(st.st_mode));
    previousFolder_ = databaseFolder_;
    databaseFolder_.clear();
    databasePath_.clear();
    return false;
}

bool ReplayImporter::saveMap() {
    const QString folderText = replay::PathText(databaseFolder_);
    replay::MapChange change;
    change.key = mapKey_;
    change.folderText = folderText;
    change.beforeReplace = [&](const QString& previous, std::string* why) {
        // Another import of the same archive may have named its own database meanwhile.
        if (!previous.isEmpty() && previous != folderText)
            previousFolder_ = replay::QtPath(previous);
        return notePreviousDatabase(why);
    };
    change.stop = &platform::StopRequested;
    change.waiting = [this] {
        replay::SayDiagnostic(
            diagnostics_, "replay import: another import is writing the map %s; waiting for it\n",
            Bytes(mapPath_).c_str());
    };
    std::string why;
    switch (replay::NameInMap(mapFolder_, change, &why)) {
    case replay::MapWrite::Written:
        return true;
    case replay::MapWrite::Unsynced:
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the map %s names the database, but a power cut may still "
            "undo that: %s\n",
            Bytes(mapPath_).c_str(), why.c_str());
        return true;
    case replay::MapWrite::Cancelled:
        // The map still names the earlier database: it stays, and loses this run's mark.
        keepFolder(&previous_);
        throw replay::ImportStopped();
    default:
        keepFolder(&previous_);
        fail("the map " + Bytes(mapPath_) + " cannot be written: " + why + "; it stays as it was");
        return false;
    }
}

bool ReplayImporter::notePreviousDatabase(std::string* why) {
    if (previousFolder_.isEmpty() || previousFolder_ == databaseFolder_ ||
        previousFolder_ == leftAlone_)
        return true;
    // Only a database folder that an import made, in the temporary folder, for this very map
    // (its very folder, not one of the same file system's id on another device) and archive is
    // this import's to remove.
    platform::HeldFolder held;
    replay::MapIdentity::Match match = replay::MapIdentity::Match::None;
    replay::MemberPlace place;
    std::string notOurs = memberRefusal(previousFolder_, &held, &match, &place);
    const bool elsewhere = place.elsewhere;
    if (notOurs.empty() && !held.held()) return true;
    if (notOurs.empty() && match != replay::MapIdentity::Match::Same)
        notOurs = replay::kAlikeMapFolder;
    // An import removes only in the temporary folder it holds: another's may be another
    // session's, which its own imports settle.
    if (notOurs.empty() && elsewhere)
        notOurs = "it lies in " + replay::HolderOf(Bytes(previousFolder_)) +
                  ", the temporary folder of the import that made it, not in this import's (" +
                  temporary_.path() + "); remove it yourself once no replay uses it";
    if (!notOurs.empty()) {
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the recording's earlier database %s is left as it is: %s\n",
            Bytes(previousFolder_).c_str(), notOurs.c_str());
        return true;
    }
    // Noted and marked before the map stops naming it, so that a removal ended half-way is
    // finished by the next import; a running import's folder is left to it. The folder taken is
    // the one just checked, held: one that is no longer at its name is left, with what is there.
    if (previous_.TakeForRemoval(temporary_.path(), std::move(held), journal_, mapFolder_.bytes(),
                                 why))
        return true;
    if (why->empty() && errno == ESTALE)
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the recording's earlier database %s is left as it is: "
            "another process moved it away from its name after it was checked, and "
            "what is at its name now is left as it is too\n",
            Bytes(previousFolder_).c_str());
    return why->empty();
}

void ReplayImporter::removePreviousDatabase() {
    if (!previous_.held()) return;
    // Only a folder that no other member of the map names; a database a replay has open stays
    // readable to it until it closes it. A map that cannot be read now keeps the note for a later
    // import to settle.
    const replay::MapRead now = mapFolder_.Read();
    if (!now.readable) return;
    if (replay::MapNames(now.members, replay::PathText(previousFolder_))) {
        keepFolder(&previous_);
        return;
    }
    std::string where;
    const replay::Removal removal = previous_.Remove(&where);
    const int error = errno;
    if (removal == replay::Removal::Moved)
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the folder %s of the recording's earlier database was moved "
            "away by another process while it was being removed (it is %s now): what it "
            "held is removed, and what is at its name now is left as it is\n",
            Bytes(previousFolder_).c_str(), where.c_str());
    else if (removal == replay::Removal::Stays)
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the folder %s of the recording's earlier database could not "
            "be removed (%s); %s\n",
            Bytes(previousFolder_).c_str(), std::strerror(error), WhenRemoved(error));
}

void ReplayImporter::releaseMapFolder() {
    // A map folder this run made, that holds nothing now, goes with the run.
    mapFolder_.RemoveIfMade();
}

void ReplayImporter::keepFolder(replay::ImportFolder* folder) {
    const std::string path = folder->path();
    if (folder->Keep()) return;
    const int error = errno;
    replay::SayDiagnostic(
        diagnostics_, "replay import: the mark %s/%s could not be removed (%s); %s\n", path.c_str(),
        replay::kImportMark, std::strerror(error), WhenRemoved(error));
}

// --- the folders of the run

bool ReplayImporter::prepareDatabase() {
    std::string why;
    // The folder of a database that went missing is used again, when it is the very map's and
    // no other import is making a database there now.
    if (!databaseFolder_.isEmpty() && memberMatch_ == replay::MapIdentity::Match::Same) {
        if (database_.Reuse(temporary_.path(), std::move(member_), journal_, mapFolder_.bytes(),
                            &why)) {
            databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
            // What an import ended half-way left: a database and its journal. The identity of
            // the recording goes first: until this run keeps it again, nothing vouches for the
            // database.
            for (const char* name : {replay::kRecordingFile, "tmp.rpl", "tmp.rpl-journal"}) {
                if (!RemoveFile(database_.fd(), name)) {
                    fail("the database's folder " + Bytes(databaseFolder_) + " cannot be used " +
                         "again: " + name + " cannot be removed: " + std::strerror(errno));
                    return false;
                }
            }
            return true;
        }
        const bool moved = errno == ESTALE;
        if (!why.empty()) {
            fail(why);
            return false;
        }
        if (moved) {
            // Not even as the earlier database once the map names the new one.
            leftAlone_ = databaseFolder_;
            replay::SayDiagnostic(
                diagnostics_,
                "replay import: the database folder %s is left as it is: another "
                "process moved it away from its name after it was checked, and what is "
                "at its name now is left as it is too; the archive is imported into a "
                "new folder\n",
                Bytes(databaseFolder_).c_str());
        }
    }
    if (!database_.MakeDatabase(temporary_.fd(), temporary_.path(),
                                QDateTime::currentMSecsSinceEpoch(), journal_, mapFolder_.bytes(),
                                &why)) {
        fail(why);
        return false;
    }
    databaseFolder_ = database_.qtPath();
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    return true;
}

void ReplayImporter::removeFolder(replay::ImportFolder* folder) {
    const std::string path = folder->path();
    std::string where;
    const replay::Removal removal = folder->Remove(&where);
    const int error = errno;
    if (removal == replay::Removal::Moved)
        replay::SayDiagnostic(
            diagnostics_,
            "replay import: the folder %s that this import made was moved away by another "
            "process while the import worked in it (it is %s now): what the import put in "
            "it is removed, the empty folder stays where it was put, and what is at its "
            "name now is left as it is\n",
            path.c_str(), where.c_str());
    else if (removal == replay::Removal::Stays)
        replay::SayDiagnostic(diagnostics_,
                              "replay import: the folder %s could not be removed (%s); %s\n",
                              path.c_str(), std::strerror(error), WhenRemoved(error));
}

void ReplayImporter::removeExtracted() {
    removeFolder(&extraction_);
    extractionFolder_.clear();
}

void ReplayImporter::discardDatabase() {
    if (database_.held()) {
        if (database_.made()) {
            removeFolder(&database_);
        } else {
            // A folder of an earlier import, whose database went missing: only this run's files.
            for (const char* name : {replay::kRecordingFile, "tmp.rpl", "tmp.rpl-journal"})
                RemoveFile(database_.fd(), name);
            keepFolder(&database_);
        }
    }
    databaseFolder_.clear();
    databasePath_.clear();
}

// --- the files beside the database

bool ReplayImporter::copyExecutionsInfo() {
    const std::string source = platform::FindFileAt(extraction_.fd(), kInfoFile);
    // The recording's own description, or none: never one an earlier import left.
    if (source.empty()) {
        if (RemoveFile(database_.fd(), kInfoFile)) return true;
        fail("the database's folder " + Bytes(databaseFolder_) + " keeps an earlier " + kInfoFile +
             " that cannot be removed: " + std::strerror(errno));
        return false;
    }
    // Its size was checked against its bound when it was extracted.
    const int fd = platform::OpenFileAt(extraction_.fd(), source);
    std::string bytes(fd >= 0 ? static_cast<std::size_t>(bounds_.infoBytes) : 0, '\0');
    const long long got = fd >= 0 ? platform::ReadAt(fd, bytes.data(), bytes.size(), 0) : -1;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (got < 0) {
        fail("the extracted " + Bytes(extractionFolder_) + "/" + source + " cannot be read: " +
             std::strerror(error));
        return false;
    }
    bytes.resize(static_cast<std::size_t>(got));
    std::string why;
    if (platform::ReplaceFileIn(database_.fd(), Bytes(databaseFolder_), kInfoFile, bytes, &why) !=
        platform::Replaced::Yes) {
        fail(std::string("the copy of ") + kInfoFile +
             " beside the database cannot be written: " + why +
             "; make room or give write access there, then import "
             "again");
        return false;
    }
    return true;
}

bool ReplayImporter::keepBinding() {
    std::string why;
    // The map's folder is made last, for the map that is to name the database.
    if (!mapFolder_.Make(&why)) {
        fail("the map " + Bytes(mapPath_) + " cannot be written: " + why + "; it stays as it was");
        return false;
    }
    // And the temporary folder it is made in, where alone the folder is trusted, whatever
    // TMPDIR a later launch or import has.
    replay::MapIdentity temporary;
    if (replay::IdentityOf(temporary_.fd(), &temporary) &&
        replay::KeepBinding(database_.fd(), Bytes(databaseFolder_), mapFolder_.identity(),
                            mapKey_, temporary, &why))
        return true;
    if (why.empty()) why = std::strerror(errno);
    fail("the database's folder " + Bytes(databaseFolder_) + " cannot keep which map it was " +
         "made for (" + replay::kBindingFile + "): " + why +
         "; make room or give write access there, then import again");
    return false;
}

bool ReplayImporter::keepRecording() {
    std::string why;
    if (replay::KeepRecording(database_.fd(), Bytes(databaseFolder_), recording_, &why))
        return true;
    fail("the database's folder " + Bytes(databaseFolder_) + " cannot keep what identifies the " +
         "recording (" + replay::kRecordingFile + "): " + why +
         "; make room or give write access there, then import again");
    return false;
}
