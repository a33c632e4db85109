// Where the import keeps its work: the map, the folders it makes and removes, and the files it
// writes beside the database. Each folder is noted in the journal before it is made, each file is
// written whole and synced, and the map names the database last: a failure at any step, or a kill
// at any instant, leaves nothing that the next import does not remove.
#include "adapter/replay/replay_importer.h"

#include "adapter/replay/console_text.h"
#include "adapter/replay/import_leftovers.h"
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
    mapFolder_ = current.absoluteFilePath(QString::fromLatin1(replay::kMapFolder));
    replay::PrintConsole(QString::fromStdString(replay::ConsoleText(Bytes(mapFolder_))));
    mapPath_ = mapFolder_ + QDir::separator() + QString::fromLatin1(replay::kMapFile);
    journal_.folder = Bytes(mapFolder_);
    replay::MapRead read = replay::ReadMap(mapPath_);
    if (!read.readable) {
        // Nothing is made: the map, and all the archives it names, stay as they are.
        replay::PrintConsole(QStringLiteral("Nao foi possivel abrir ou criar o arquivo de mapas"));
        fail("the map " + Bytes(mapPath_) + " cannot be read: " + replay::ConsoleText(read.why));
        return false;
    }
    *members = std::move(read.members);
    return true;
}

void ReplayImporter::removeLeftovers(const QJsonObject& members) {
    replay::RemoveLeftovers(journal_.folder, members, [this](const QString& folder) {
        std::fprintf(diagnostics_,
                     "replay import: removed %s, left by an import that was ended before it "
                     "was done\n",
                     QFile::encodeName(folder).constData());
    });
}

bool ReplayImporter::isImported(const QJsonObject& map) {
    mapKey_ = replay::PathText(
        QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(archivePath_))));
    recording_ = replay::RecordingIdentity(archiveAbsolutePath_);
    if (!map.contains(mapKey_)) return false;
    databaseFolder_ = replay::QtPath(map.value(mapKey_).toString());
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    // A database that went missing, or that an import ended half-way was making again (its
    // journal is there), is made again in its folder.
    if (!QFileInfo(databaseFolder_).isDir() || !QFileInfo::exists(databasePath_) ||
        QFileInfo::exists(databasePath_ + "-journal"))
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
    struct stat st {};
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
        previousNote_.Remove();
        throw replay::ImportStopped();
    default:
        previousNote_.Remove();
        fail("the map " + Bytes(mapPath_) + " cannot be written: " + replay::ConsoleText(why) +
             "; it stays as it was");
        return false;
    }
}

bool ReplayImporter::notePreviousDatabase(std::string* why) {
    // Only a folder the import made for a database is its to remove.
    if (previousFolder_.isEmpty() || previousFolder_ == databaseFolder_ ||
        !replay::IsDatabaseFolder(previousFolder_))
        return true;
    // Noted before the map stops naming it, so that a removal ended half-way is finished by the
    // next import.
    return previousNote_.Make(
        &journal_, {{replay::JournalFolder::Claim::Fresh, Bytes(previousFolder_)}}, why);
}

void ReplayImporter::removePreviousDatabase() {
    if (!previousNote_.held()) return;
    // Only a folder that no other member of the map names and no running import is making; a
    // database a replay has open stays readable to it until it closes it.
    const replay::MapRead now = replay::ReadMap(mapPath_);
    // A map that cannot be read now keeps the note for a later import to settle.
    if (!now.readable) return;
    if (!replay::MapNames(now.members, replay::PathText(previousFolder_))) {
        replay::HeldFolder previous;
        if (previous.Open(previousFolder_, true) &&
            previous.TakeOverMark(nullptr, 0) != platform::OwnerMark::Found::Held &&
            !previous.Remove()) {
            const int error = errno;
            std::fprintf(diagnostics_,
                         "replay import: the folder %s of the recording's earlier database could "
                         "not be removed (%s); the next import removes it\n",
                         Bytes(previousFolder_).c_str(), std::strerror(error));
            previousNote_.Release();
            return;
        }
    }
    previousNote_.Remove();
}

void ReplayImporter::releaseMapFolder() {
    // A map folder this run made for its notes, that holds nothing now, goes with the run.
    if (journal_.made) ::rmdir(journal_.folder.c_str());
}

// --- the folders of the run

bool ReplayImporter::prepareDatabase() {
    // The mark names the map that is to name the database.
    const std::string mark = replay::PathText(mapPath_).toUtf8().toStdString();
    std::string why;
    // The folder of a database that went missing is used again, unless another import is
    // making a database there now.
    if (!databaseFolder_.isEmpty() && QFileInfo::exists(databaseFolder_)) {
        if (database_.Reuse(databaseFolder_, &journal_, mark, &why)) {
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
    if (!database_.MakeDatabase(temporary, QDateTime::currentMSecsSinceEpoch(), &journal_, mark,
                                &why)) {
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
            database_.Keep();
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

bool ReplayImporter::keepRecording() {
    std::string why;
    if (replay::KeepRecording(databaseFolder_, recording_, &why)) return true;
    fail("the database's folder " + Bytes(databaseFolder_) + " cannot keep what identifies the " +
         "recording (" + replay::kRecordingFile + "): " + replay::ConsoleText(why) +
         "; make room or give write access there, then import again");
    return false;
}
