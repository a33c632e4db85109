#include "adapter/replay/replay_importer.h"

#include "adapter/replay/console_text.h"
#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_leftovers.h"
#include "adapter/replay/log_import.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/recording_identity.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"
#include "adapter/replay/replay_map.h"
#include "adapter/replay/replay_passwords.h"
#include "platform/files_extract.h"
#include "platform/memory_limit.h"
#include "platform/settings.h"
#include "platform/stop_request.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegExp>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using replay::PrintConsole;

// A path as the console shows it: the file name's own bytes.
QString Shown(const QString& path) {
    return QString::fromStdString(replay::ConsoleText(QFile::encodeName(path).toStdString()));
}

// A name or reason quoted from the archive or the system, as the console shows it.
QString Shown(const std::string& bytes) {
    return QString::fromStdString(replay::ConsoleText(bytes));
}

// An entry name that would be written outside the extraction folder (the extraction refuses
// it too; the import stops before anything is written).
bool Escapes(const std::string& name) {
    return !name.empty() && !winfs::IsSafeEntryName(name);
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

ReplayImporter::ReplayImporter(const OptionMap& options,
                               std::unique_ptr<ReplayArchiveAccess> archive)
    : ReplayImporter(options.count("--importORXReplay") != 0 ? options.at("--importORXReplay")
                                                            : std::string(),
                     std::move(archive)) {
    keepExtractedFiles_ = HasArgument(options, "--keepExtractedFiles");
    progressLines_ = HasArgument(options, "--progress");
    // The password on the command line wins, then a password file, then its setting.
    std::optional<std::string> passwordFile;
    if (HasArgument(options, "--password-file"))
        passwordFile = options.at("--password-file");
    else
        passwordFile = platform::Setting(replay::kPasswordFileSetting);
    if (HasArgument(options, "--password")) {
        password_ = options.at("--password");
    } else if (passwordFile) {
        std::string password;
        std::string why;
        if (replay::ReadPasswordFile(*passwordFile, &password, &why))
            password_ = password;
        else
            passwordError_ = "the password file " + *passwordFile + " cannot be read: " + why;
    }
}

ReplayImporter::ReplayImporter(const std::string& archivePath,
                               std::unique_ptr<ReplayArchiveAccess> archive)
    : archivePath_(archivePath), archive_(std::move(archive)) {
    if (archive_ == nullptr) archive_ = MakeFileCompressAccess();
    bounds_ = replay::ImportBounds::FromSettings(&boundWarnings_);
}

ReplayImporter::~ReplayImporter() = default;

void ReplayImporter::LimitMemory() {
    const std::uint64_t bytes = replay::ImportBounds::FromSettings().memoryBytes;
    if (!platform::LimitMemoryGrowth(bytes))
        std::fprintf(stderr, "replay import: the memory cap (%s) could not be set\n",
                     replay::kMaxMemorySetting);
}

void ReplayImporter::fail(const std::string& reason) {
    failed_ = true;
    if (progress_) progress_->clear();
    if (!reason.empty()) std::fprintf(diagnostics_, "replay import: %s\n", reason.c_str());
}

void ReplayImporter::printSummary(bool importedNow, std::chrono::steady_clock::time_point start) {
    const std::string archive = replay::ConsoleText(archivePath_);
    const std::string database =
        replay::ConsoleText(QFile::encodeName(databasePath_).toStdString());
    if (!importedNow) {
        progress_->summary(archive + " was imported before; its database is " + database);
        return;
    }
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count() /
                        100;
    progress_->summary(std::to_string(progress_->lines()) + " log lines of " + archive +
                       " imported in " + std::to_string(tenths / 10) + "." +
                       std::to_string(tenths % 10) + " s into " + database);
}

int ReplayImporter::run() {
    const auto start = std::chrono::steady_clock::now();
    progress_ = std::make_unique<replay::ImportProgress>(
        replay::ImportProgress::StyleFor(diagnostics_, progressLines_), diagnostics_);
    if (!boundWarnings_.empty())
        std::fprintf(diagnostics_, "replay import: %s", boundWarnings_.c_str());
    if (!passwordError_.empty()) {
        // Nothing is printed on the console and nothing is created.
        fail(passwordError_);
        return Failed;
    }
    const QFileInfo archive(QFile::decodeName(QByteArray::fromStdString(archivePath_)));
    if (archivePath_.empty() || !archive.exists()) {
        // Nothing is printed on the console and nothing is created.
        fail(archivePath_.empty() ? "no archive was named"
                                  : "the archive " + archivePath_ + " does not exist");
        return Failed;
    }
    archiveAbsolutePath_ = archive.absoluteFilePath();
    archiveFolder_ = archive.absolutePath();

    removeLeftovers();
    const bool importedBefore = isImported(loadMap());
    if (!importedBefore) {
        try {
            importArchive();
        } catch (const replay::ImportAbandoned& e) {
            // A half-made database would pass for an import: nothing of this run stays, the
            // extracted files neither, whatever --keepExtractedFiles says.
            fail(std::string(e.what()) + "; the import stops and keeps nothing");
            removeExtracted();
            extractionFolder_.clear();
        }
        // A failed import keeps no database: the map does not name it.
        if (failed_) discardDatabase();
    }
    if (!keepExtractedFiles_) {
        removeExtracted();
    } else if (!extractionFolder_.isEmpty()) {
        // Kept: the user's from now on, which no later import takes for a leftover.
        extractionMark_.Remove();
        std::fprintf(diagnostics_, "replay import: the extracted files are kept in %s\n",
                     QFile::encodeName(extractionFolder_).constData());
    }
    if (!failed_) printSummary(!importedBefore, start);
    return failed_ ? Failed : Imported;
}

void ReplayImporter::importArchive() {
    const Extraction extraction = extractArchive();
    if (extraction == Extraction::WrongPassword) {
        progress_->step(replay::ImportProgress::Step::Password);
        PrintConsole(QString::fromUtf8("Não foi possível abrir o arquivo do ORX Replay, favor "
                                       "informar a senha através do parametro --password"));
        fail("no password tried opens the archive: give the base of its password with "
             "--password-file");
        return;
    }
    if (extraction != Extraction::Extracted) return;
    replay::StopPoint();
    checkSmallFiles();
    if (!checkVersion()) {
        const std::string shown = replay::ShortPrefix(versionText_.toLocal8Bit().toStdString());
        if (versionText_.isEmpty()) {
            PrintConsole(
                QString::fromUtf8("Não foi possível acessar o conteúdo do arquivo do ORX Replay."));
            fail("the archive holds no VERSION.TXT that can be read");
        } else {
            PrintConsole(QString::fromUtf8("A versão do arquivo do ORX Replay (%1) não é válida")
                             .arg(QString::fromLocal8Bit(shown.c_str())));
            fail("the archive's version (" + replay::ConsoleText(shown) +
                 ") is not one this import reads");
        }
        return;
    }
    if (!prepareDatabase()) return;
    ReplayDatabase database;
    if (!database.open(databasePath_)) failed_ = true;
    // A request to stop interrupts even a statement that runs for seconds (an index's making).
    database.stopWhen(&platform::StopRequested);
    {
        ReplayDaos daos(&database);
        daos.createTables();
        if (!importLog(database, daos)) failed_ = true;
    }
    // Statements that a request to stop interrupted (a commit included) are no failures of
    // their own.
    replay::StopPoint();
    if (database.failures() > 0) fail("statements failed (see above)");
    database.close();
    if (failed_) return;
    // The last point at which a request to stop undoes the import: after it, the map names it.
    replay::StopPoint();
    copyExecutionsInfo();
    std::string why;
    if (!replay::KeepRecording(databaseFolder_, recording_, &why)) {
        fail(std::string("the database's folder ") +
             QFile::encodeName(databaseFolder_).constData() + " cannot keep what identifies the " +
             "recording (" + replay::kRecordingFile + "): " + replay::ConsoleText(why) +
             "; make room or give write access there, then import again");
        return;
    }
    if (!saveMap()) return;
    // Named in the map: whole, and no longer this run's to undo.
    databaseMark_.Remove();
    removePreviousDatabase();
}

// --- the map of imported archives

void ReplayImporter::removeLeftovers() {
    replay::RemoveLeftovers(archiveFolder_, QDir(QDir::tempPath()).absolutePath(),
                            [this](const QString& folder) {
                                std::fprintf(diagnostics_,
                                             "replay import: removed %s, left by an import that "
                                             "was ended before it was done\n",
                                             QFile::encodeName(folder).constData());
                            });
}

QJsonObject ReplayImporter::loadMap() {
    const QDir current = QDir::current();
    PrintConsole(Shown(current.absolutePath()));
    mapFolder_ = current.absoluteFilePath(QString::fromLatin1(replay::kMapFolder));
    PrintConsole(Shown(mapFolder_));
    // Nothing is made until an import is done: a failed one leaves no map it did not find.
    mapPath_ = mapFolder_ + QDir::separator() + QString::fromLatin1(replay::kMapFile);
    bool unreadable = false;
    std::string why;
    const QJsonObject map = replay::ReadMap(mapPath_, &unreadable, &why);
    if (unreadable) {
        PrintConsole(QStringLiteral("Nao foi possivel abrir ou criar o arquivo de mapas"));
        std::fprintf(diagnostics_, "replay import: the map %s cannot be read: %s\n",
                     QFile::encodeName(mapPath_).constData(), Shown(why).toUtf8().constData());
    }
    return map;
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
    if (!QFileInfo(databaseFolder_).isDir() || !QFileInfo(databasePath_).exists() ||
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
    previousFolder_ = databaseFolder_;
    databaseFolder_.clear();
    databasePath_.clear();
    return false;
}

bool ReplayImporter::saveMap() {
    QString previous;
    std::string why;
    if (!replay::NameInMap(mapFolder_, mapKey_, replay::PathText(databaseFolder_), &previous,
                           &why)) {
        fail(std::string("the map ") + QFile::encodeName(mapPath_).constData() +
             " cannot be written: " + why);
        return false;
    }
    // Another import of the same archive may have named its own database meanwhile.
    if (!previous.isEmpty() && previous != replay::PathText(databaseFolder_))
        previousFolder_ = replay::QtPath(previous);
    return true;
}

void ReplayImporter::removePreviousDatabase() {
    // Only a folder the import made, that no other member of the map names and no running
    // import is making; a database a replay has open stays readable to it until it closes it.
    if (previousFolder_.isEmpty() || previousFolder_ == databaseFolder_ ||
        !replay::IsDatabaseFolder(previousFolder_) ||
        replay::MapNames(replay::ReadMap(mapPath_), replay::PathText(previousFolder_)))
        return;
    replay::HeldFolder previous;
    if (!previous.Open(previousFolder_, true) ||
        previous.TakeOverMark(nullptr, 0) == platform::OwnerMark::Found::Held)
        return;
    previous.Remove();
}

// --- extraction

std::optional<std::string>
ReplayImporter::logSizeText(const ReplayArchiveAccess::Listing& entries) const {
    for (const auto& [name, size] : entries)
        if (Upper(name) == "ORXREPLAY.LOG") return size;
    return std::nullopt;
}

namespace {

// The bound an archive passed, as the message that stops the import.
[[noreturn]] void ThrowBudget(const winfs::ExtractBudget& budget, const std::string& archive) {
    using Bound = winfs::ExtractBudget::Bound;
    const winfs::ExtractBudget::Bounds& b = budget.Limits();
    switch (budget.Exceeded()) {
    case Bound::Stopped:
        throw replay::ImportStopped();
    case Bound::Entries:
        throw replay::BoundExceeded(
            archive, "holds more entries than " +
                         replay::NameBound(replay::kMaxEntriesSetting, b.entries, "entries") +
                         " allows");
    case Bound::EntryBytes:
        throw replay::BoundExceeded(
            budget.Entry(), "is larger than " +
                                replay::NameBound(replay::kMaxEntryBytesSetting, b.entryBytes) +
                                " allows");
    default:
        throw replay::BoundExceeded(
            budget.Entry(), "takes the archive's entries past " +
                                replay::NameBound(replay::kMaxTotalBytesSetting, b.totalBytes));
    }
}

} // namespace

bool ReplayImporter::attemptExtraction(const std::string* password, winfs::ExtractBudget& budget,
                                       ReplayArchiveAccess::Failure* failure) {
    budget.Restart();
    *failure = ReplayArchiveAccess::Failure{};
    const bool done = archive_->Decompress(QFile::encodeName(archiveAbsolutePath_).toStdString(),
                                           QFile::encodeName(extractionFolder_).toStdString(),
                                           password, &budget, failure) == 0;
    if (budget.Exceeded() != winfs::ExtractBudget::Bound::None) ThrowBudget(budget, archivePath_);
    return done;
}

ReplayImporter::Extraction ReplayImporter::extractArchive() {
    extractionFolder_ = replay::MakeExtractionFolder(archiveFolder_);
    // Marked as this run's from the start, so that the next import removes it if this one is
    // ended before it can (an archive entry of the mark's name then cannot be extracted). An
    // unmarked one would stay for good after a kill: the import does not go on without it.
    if (!extractionFolder_.isEmpty() &&
        !extractionMark_.Make(QFile::encodeName(extractionFolder_).toStdString(),
                              replay::kImportMark,
                              replay::PathText(archiveAbsolutePath_).toUtf8().toStdString())) {
        const std::string reason = std::strerror(errno);
        replay::RemoveFolder(extractionFolder_);
        fail("the folder " + QFile::encodeName(extractionFolder_).toStdString() +
             " made to extract into cannot be marked as this import's: " + reason);
        extractionFolder_.clear();
        return Extraction::Failed;
    }
    if (extractionFolder_.isEmpty()) {
        const std::string reason = std::strerror(errno);
        PrintConsole(QString::fromUtf8("Não foi possível criar a pasta de extração ao lado do "
                                       "arquivo do ORX Replay: %1")
                         .arg(Shown(reason)));
        fail("no folder could be made beside the archive to extract into: " + reason);
        return Extraction::Failed;
    }

    const std::string archive = QFile::encodeName(archiveAbsolutePath_).toStdString();
    ReplayArchiveAccess::Listing entries;
    winfs::ExtractBudget budget({bounds_.entries, bounds_.entryBytes, bounds_.totalBytes});
    budget.StopWhen(platform::StopRequested);
    int listed = -1;
    try {
        listed = archive_->List(archive, &entries, &budget);
    } catch (...) {
        listed = -1;
    }
    // What the archive declares is checked before anything is written.
    if (budget.Exceeded() != winfs::ExtractBudget::Bound::None) ThrowBudget(budget, archivePath_);
    for (const auto& entry : entries) {
        if (Escapes(entry.first)) {
            PrintConsole(QString::fromUtf8("O arquivo do ORX Replay contém um nome que sai da "
                                           "pasta de extração: %1")
                             .arg(Shown(entry.first)));
            fail("the archive holds an entry that would be written outside its folder: " +
                 entry.first);
            return Extraction::Failed;
        }
    }

    progress_->step(replay::ImportProgress::Step::Extract);
    const std::string base = password_.value_or(replay::DefaultPassword());
    const std::string derived =
        replay::DerivePassword(base, listed == 0 ? logSizeText(entries).value_or("") : "");
    const std::string fallback = replay::FallbackPassword();
    ReplayArchiveAccess::Failure failure;
    const auto attempt = [&](const std::string* password) {
        return attemptExtraction(password, budget, &failure);
    };
    bool extracted = false;
    try {
        extracted = attempt(&derived) || attempt(&fallback) || attempt(nullptr);
    } catch (const replay::ImportAbandoned&) {
        throw;
    } catch (...) {
        try {
            extracted = attempt(&fallback);
        } catch (const replay::ImportAbandoned&) {
            throw;
        } catch (...) {
            try {
                extracted = attempt(nullptr);
            } catch (const replay::ImportAbandoned&) {
                throw;
            } catch (...) {
                extracted = false;
                failure.reason = "the archive engine failed";
            }
        }
    }
    if (extracted) return Extraction::Extracted;
    // The last attempt, without a password, tells: its failure is a password's only when the
    // engine met an encrypted entry whose data did not check.
    if (listed == 0 && (failure.password || failure.reason.empty()))
        return Extraction::WrongPassword;
    if (listed == 0) {
        const std::string where = failure.entry.empty() ? "" : failure.entry + ": ";
        PrintConsole(QString::fromUtf8("Não foi possível extrair o arquivo do ORX Replay: %1")
                         .arg(Shown(where + failure.reason)));
        fail("the archive cannot be extracted: " + where + failure.reason);
        return Extraction::Failed;
    }
    // An archive that cannot even be listed is missing, unreadable or damaged: no password helps.
    PrintConsole(QString::fromUtf8("Não foi possível ler o arquivo do ORX Replay: ele não existe, "
                                   "não pode ser lido ou está danificado (código %1)")
                     .arg(listed));
    fail("the archive cannot be read: it is damaged, no zip or 7z archive, or not readable "
         "(status " + std::to_string(listed) + ")");
    return Extraction::Failed;
}

void ReplayImporter::removeExtracted() {
    if (extractionFolder_.isEmpty()) return;
    // The mark goes with the folder, held until then: no other import takes the folder over.
    replay::RemoveFolder(extractionFolder_);
    extractionMark_.Release();
}

void ReplayImporter::discardDatabase() {
    if (!databaseMark_.held()) return;
    if (databaseFolderMade_) {
        replay::RemoveFolder(databaseFolder_);
        databaseMark_.Release();
    } else {
        // A folder of an earlier import, whose database went missing: only this run's files.
        QFile::remove(databasePath_);
        QFile::remove(databasePath_ + "-journal");
        QFile::remove(QDir(databaseFolder_).filePath(QString::fromLatin1(replay::kRecordingFile)));
        databaseMark_.Remove();
    }
    databaseFolder_.clear();
    databasePath_.clear();
}

// --- the bounded files

void ReplayImporter::checkSmallFiles() {
    const struct {
        const char* name;
        std::uint64_t bound;
        const char* setting;
    } files[] = {
        {"VERSION.TXT", bounds_.versionBytes, replay::kMaxVersionBytesSetting},
        {"EXECUTIONSINFO.TXT", bounds_.infoBytes, replay::kMaxInfoBytesSetting},
    };
    // Both are read whole: one line, and one JSON object.
    for (const auto& f : files) {
        const QString path = replay::FindEntry(extractionFolder_, f.name);
        if (!path.isEmpty() && static_cast<std::uint64_t>(QFileInfo(path).size()) > f.bound)
            throw replay::BoundExceeded(
                f.name, "is larger than " + replay::NameBound(f.setting, f.bound) + " allows");
    }
}

// --- version and database

bool ReplayImporter::checkVersion() {
    QFile file(replay::FindEntry(extractionFolder_, "VERSION.TXT"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(file.read(static_cast<qint64>(bounds_.versionBytes)));
    while (!in.atEnd())
        versionText_ += in.readLine();
    QRegExp valid("^11\\.4\\.\\d+\\.\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d$");
    return valid.indexIn(versionText_) != -1;
}

bool ReplayImporter::prepareDatabase() {
    // The mark names the map that is to name the database: an import ended after its map did
    // leaves a whole database, which the next one keeps.
    const std::string mark = replay::PathText(mapPath_).toUtf8().toStdString();
    // The folder of a database that went missing is used again, unless another import is
    // making a database there now.
    const bool again = !databaseFolder_.isEmpty() && QFileInfo(databaseFolder_).exists() &&
                       replay::IsOwnFolder(databaseFolder_) &&
                       databaseMark_.Make(QFile::encodeName(databaseFolder_).toStdString(),
                                          replay::kImportMark, mark);
    if (again) {
        databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
        // What an import ended half-way left: a database and its journal. The identity of the
        // recording goes first: until this run keeps it again, nothing vouches for the database.
        QFile::remove(QDir(databaseFolder_).filePath(QString::fromLatin1(replay::kRecordingFile)));
        QFile::remove(databasePath_);
        QFile::remove(databasePath_ + "-journal");
        return true;
    }
    const QString temporary = QDir(QDir::tempPath()).absolutePath();
    databaseFolder_ = replay::MakeDatabaseFolder(temporary, QDateTime::currentMSecsSinceEpoch());
    databaseFolderMade_ = !databaseFolder_.isEmpty();
    if (databaseFolder_.isEmpty() ||
        !databaseMark_.Make(QFile::encodeName(databaseFolder_).toStdString(), replay::kImportMark,
                            mark)) {
        const std::string reason = std::strerror(errno);
        if (!databaseFolder_.isEmpty()) replay::RemoveFolder(databaseFolder_);
        databaseFolder_.clear();
        fail(std::string("no database folder could be made in ") +
             QFile::encodeName(temporary).constData() + ": " + reason);
        return false;
    }
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    return true;
}

bool ReplayImporter::importLog(ReplayDatabase& database, ReplayDaos& daos) {
    QString infoPath = replay::FindEntry(extractionFolder_, "EXECUTIONSINFO.TXT");
    if (infoPath.isEmpty()) infoPath = QDir(extractionFolder_).filePath("EXECUTIONSINFO.TXT");
    if (!ImportRecordedLog(database, daos, replay::FindEntry(extractionFolder_, "orxreplay.log"),
                           infoPath, progress_.get(), bounds_)) {
        fail("the archive holds no readable orxreplay.log; the database has no steps");
        return false;
    }
    return true;
}

void ReplayImporter::copyExecutionsInfo() {
    const QString source = replay::FindEntry(extractionFolder_, "EXECUTIONSINFO.TXT");
    const QString target = QDir(databaseFolder_).filePath("EXECUTIONSINFO.TXT");
    QFile::remove(target);
    if (!source.isEmpty()) QFile::copy(source, target);
}
