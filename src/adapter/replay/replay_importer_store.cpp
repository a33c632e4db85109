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
#include "platform/stop_request.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

const char kInfoFile[] = "EXECUTIONSINFO.TXT";

// Removes folder/name; false (with errno) when it is still there.
bool RemoveFile(const QString& folder, const char* name) {
    const std::string path = Bytes(folder) + "/" + name;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace

// --- the map of imported archives

bool ReplayImporter::loadMap(QJsonObject* members) {
    const QDir current = QDir::current();
    replay::PrintConsole(QString::fromStdString(replay::ConsoleText(Bytes(current.absolutePath()))));
    std::string why;
    const bool opened = mapFolder_.Open(current.absolutePath(), &why);
    replay::PrintConsole(QString::fromStdString(replay::ConsoleText(mapFolder_.bytes())));
    mapPath_ = mapFolder_.mapPath();
    replay::MapRead read;
    read.readable = opened;
    read.why = why;
    if (opened) read = mapFolder_.Read();
    if (!read.readable) {
        // Nothing is made: the map, and all the archives it names, stay as they are.
        replay::PrintConsole(QStringLiteral("Nao foi possivel abrir ou criar o arquivo de mapas"));
        fail("the map " + Bytes(mapPath_) + " cannot be read: " + replay::ConsoleText(read.why));
        return false;
    }
    *members = std::move(read.members);
    return true;
}

bool ReplayImporter::openJournal() {
    std::string why;
    if (journal_.Open(&why)) return true;
    // Without its notes an import ended half-way would leave what no later one finds.
    fail(replay::ConsoleText(why) + "; the import makes nothing without them");
    return false;
}

void ReplayImporter::removeLeftovers() {
    replay::RemoveEarlierNotes(mapFolder_, [this](const std::string& note) {
        std::fprintf(diagnostics_,
                     "replay import: removed %s, a note that an earlier version kept in the "
                     "working folder, without following it: what it names is left as it is (this "
                     "version keeps its notes in %s)\n",
                     replay::ConsoleText(note).c_str(),
                     replay::ConsoleText(journal_.folder()).c_str());
    });
    replay::LeftoverReport report;
    report.removed = [this](const std::string& folder) {
        std::fprintf(diagnostics_,
                     "replay import: removed %s, left by an import that was ended before it "
                     "was done\n",
                     replay::ConsoleText(folder).c_str());
    };
    report.left = [this](const std::string& folder, const std::string& why) {
        std::fprintf(diagnostics_,
                     "replay import: left %s as it is, though a note of an ended import names it: "
                     "%s\n",
                     replay::ConsoleText(folder).c_str(), replay::ConsoleText(why).c_str());
    };
    report.stays = [this](const std::string& folder, const std::string& cause) {
        std::fprintf(diagnostics_,
                     "replay import: %s, left by an import that was ended before it was done, "
                     "could not be removed (%s); the next import removes it\n",
                     replay::ConsoleText(folder).c_str(), cause.c_str());
    };
    replay::RemoveLeftovers(journal_, Bytes(QDir(QDir::tempPath()).absolutePath()), report);
}

bool ReplayImporter::isImported(const QJsonObject& map) {
    mapKey_ = replay::PathText(
        QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(archivePath_))));
    recording_ = replay::RecordingIdentity(archiveAbsolutePath_);
    if (!map.contains(mapKey_)) return false;
    databaseFolder_ = replay::QtPath(map.value(mapKey_).toString());
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    // A folder that went missing is made anew.
    struct stat st {};
    if (::lstat(Bytes(databaseFolder_).c_str(), &st) != 0) return false;
    // The map came with the working folder: what it names is used (or removed later) only when
    // it is this user's database, made for this very map.
    const std::string notOurs =
        replay::MemberRefusal(databaseFolder_, mapFolder_.identity(), mapKey_);
    if (!notOurs.empty()) {
        std::fprintf(diagnostics_,
                     "replay import: the map names %s for %s, which is left as it is: it is not a "
                     "database imported through this map (%s); the archive is imported into a "
                     "new folder\n",
                     replay::ConsoleText(Bytes(databaseFolder_)).c_str(),
                     replay::ConsoleText(archivePath_).c_str(),
                     replay::ConsoleText(notOurs).c_str());
        leftAlone_ = databaseFolder_;
        databaseFolder_.clear();
        databasePath_.clear();
        return false;
    }
    // A database that went missing, or that an import ended half-way was making again (its
    // journal is there), is made again in its folder.
    if (!QFileInfo::exists(databasePath_) || QFileInfo::exists(databasePath_ + "-journal"))
        return false;
    // Only a database this version stamped is whole: one without the stamp is an earlier
    // version's (which kept no recording's identity) or one this version was killed making,
    // whatever identity its folder still keeps. Neither is written to, and one imported from
    // another recording than the one at the archive's path now is not used: the archive is
    // imported again, into a folder of its own.
    replay::DatabaseHeader header;
    QString ignored;
    const bool whole = replay::ReadDatabaseHeader(databasePath_, &header, &ignored) &&
                       header.current();
    if (whole && replay::KeepsRecording(databaseFolder_, recording_)) return true;
    // Something that is no database at all (a pipe, a device) is said, since the archive is
    // imported again elsewhere for it.
    if (::lstat(Bytes(databasePath_).c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        std::fprintf(diagnostics_,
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
        std::fprintf(diagnostics_,
                     "replay import: another import is writing the map %s; waiting for it\n",
                     Bytes(mapPath_).c_str());
    };
    std::string why;
    switch (replay::NameInMap(mapFolder_, change, &why)) {
    case replay::MapWrite::Written:
        return true;
    case replay::MapWrite::Unsynced:
        std::fprintf(diagnostics_,
                     "replay import: the map %s names the database, but a power cut may still "
                     "undo that: %s\n",
                     Bytes(mapPath_).c_str(), replay::ConsoleText(why).c_str());
        return true;
    case replay::MapWrite::Cancelled:
        // The map still names the earlier database: it stays, and loses this run's mark.
        keepFolder(&previous_);
        throw replay::ImportStopped();
    default:
        keepFolder(&previous_);
        fail("the map " + Bytes(mapPath_) + " cannot be written: " + replay::ConsoleText(why) +
             "; it stays as it was");
        return false;
    }
}

bool ReplayImporter::notePreviousDatabase(std::string* why) {
    if (previousFolder_.isEmpty() || previousFolder_ == databaseFolder_ ||
        previousFolder_ == leftAlone_)
        return true;
    // Only a database folder that an import made, in the temporary folder, for this very map
    // and archive is this import's to remove.
    const replay::JournalFolder noted{replay::JournalFolder::Claim::Fresh, Bytes(previousFolder_)};
    const std::string temporary = Bytes(QDir(QDir::tempPath()).absolutePath());
    std::string notOurs = replay::ShapeRefusal(noted, temporary);
    if (notOurs.empty())
        notOurs = replay::MemberRefusal(previousFolder_, mapFolder_.identity(), mapKey_);
    if (!notOurs.empty()) {
        std::fprintf(diagnostics_,
                     "replay import: the recording's earlier database %s is left as it is: %s\n",
                     replay::ConsoleText(noted.path).c_str(),
                     replay::ConsoleText(notOurs).c_str());
        return true;
    }
    // Noted and marked before the map stops naming it, so that a removal ended half-way is
    // finished by the next import; a running import's folder is left to it.
    return previous_.TakeForRemoval(previousFolder_, journal_, mapFolder_.bytes(), why) ||
           why->empty();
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
    if (previous_.Remove()) return;
    const int error = errno;
    std::fprintf(diagnostics_,
                 "replay import: the folder %s of the recording's earlier database could not be "
                 "removed (%s); the next import removes it\n",
                 Bytes(previousFolder_).c_str(), std::strerror(error));
}

void ReplayImporter::releaseMapFolder() {
    // A map folder this run made, that holds nothing now, goes with the run.
    mapFolder_.RemoveIfMade();
}

void ReplayImporter::keepFolder(replay::ImportFolder* folder) {
    const QString path = folder->path();
    if (folder->Keep()) return;
    const int error = errno;
    std::fprintf(diagnostics_,
                 "replay import: the mark %s/%s could not be removed (%s); the next import "
                 "removes it\n",
                 Bytes(path).c_str(), replay::kImportMark, std::strerror(error));
}

// --- the folders of the run

bool ReplayImporter::prepareDatabase() {
    std::string why;
    // The folder of a database that went missing is used again, unless another import is
    // making a database there now.
    if (!databaseFolder_.isEmpty() && QFileInfo::exists(databaseFolder_)) {
        if (database_.Reuse(databaseFolder_, journal_, mapFolder_.bytes(), &why)) {
            databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
            // What an import ended half-way left: a database and its journal. The identity of
            // the recording goes first: until this run keeps it again, nothing vouches for the
            // database.
            for (const char* name : {replay::kRecordingFile, "tmp.rpl", "tmp.rpl-journal"}) {
                if (!RemoveFile(databaseFolder_, name)) {
                    fail("the database's folder " + Bytes(databaseFolder_) + " cannot be used " +
                         "again: " + name + " cannot be removed: " + std::strerror(errno));
                    return false;
                }
            }
            return true;
        }
        if (!why.empty()) {
            fail(why);
            return false;
        }
    }
    const QString temporary = QDir(QDir::tempPath()).absolutePath();
    if (!database_.MakeDatabase(temporary, QDateTime::currentMSecsSinceEpoch(), journal_,
                                mapFolder_.bytes(), &why)) {
        fail(why);
        return false;
    }
    databaseFolder_ = database_.path();
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    return true;
}

void ReplayImporter::removeFolder(replay::ImportFolder* folder) {
    const QString path = folder->path();
    if (folder->Remove()) return;
    const int error = errno;
    std::fprintf(diagnostics_,
                 "replay import: the folder %s could not be removed (%s); the next import "
                 "removes it\n",
                 Bytes(path).c_str(), std::strerror(error));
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
                RemoveFile(databaseFolder_, name);
            keepFolder(&database_);
        }
    }
    databaseFolder_.clear();
    databasePath_.clear();
}

// --- the files beside the database

bool ReplayImporter::copyExecutionsInfo() {
    const QString source = replay::FindEntry(extractionFolder_, kInfoFile);
    // The recording's own description, or none: never one an earlier import left.
    if (source.isEmpty()) {
        if (RemoveFile(databaseFolder_, kInfoFile)) return true;
        fail("the database's folder " + Bytes(databaseFolder_) + " keeps an earlier " + kInfoFile +
             " that cannot be removed: " + std::strerror(errno));
        return false;
    }
    // Its size was checked against its bound when it was extracted.
    QFile in(source);
    QByteArray bytes;
    if (in.open(QIODevice::ReadOnly)) bytes = in.read(static_cast<qint64>(bounds_.infoBytes));
    if (!in.isOpen() || in.error() != QFileDevice::NoError) {
        fail("the extracted " + Bytes(source) + " cannot be read: " +
             in.errorString().toStdString());
        return false;
    }
    std::string why;
    if (platform::ReplaceFile(Bytes(databaseFolder_), kInfoFile, bytes.toStdString(), &why) !=
        platform::Replaced::Yes) {
        fail(std::string("the copy of ") + kInfoFile + " beside the database cannot be written: " +
             replay::ConsoleText(why) + "; make room or give write access there, then import "
             "again");
        return false;
    }
    return true;
}

bool ReplayImporter::keepBinding() {
    std::string why;
    // The map's folder is made last, for the map that is to name the database.
    if (!mapFolder_.Make(&why)) {
        fail("the map " + Bytes(mapPath_) + " cannot be written: " + replay::ConsoleText(why) +
             "; it stays as it was");
        return false;
    }
    replay::HeldFolder folder;
    if (folder.Open(Bytes(databaseFolder_), false) &&
        replay::KeepBinding(folder.fd(), Bytes(databaseFolder_), mapFolder_.identity(), mapKey_,
                            &why))
        return true;
    if (why.empty()) why = std::strerror(errno);
    fail("the database's folder " + Bytes(databaseFolder_) + " cannot keep which map it was " +
         "made for (" + replay::kBindingFile + "): " + replay::ConsoleText(why) +
         "; make room or give write access there, then import again");
    return false;
}

bool ReplayImporter::keepRecording() {
    std::string why;
    if (replay::KeepRecording(databaseFolder_, recording_, &why)) return true;
    fail("the database's folder " + Bytes(databaseFolder_) + " cannot keep what identifies the " +
         "recording (" + replay::kRecordingFile + "): " + replay::ConsoleText(why) +
         "; make room or give write access there, then import again");
    return false;
}
