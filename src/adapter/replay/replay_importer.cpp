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
#include "adapter/replay/watched_files.h"
#include "platform/console.h"
#include "platform/files_extract.h"
#include "platform/held_folder.h"
#include "platform/memory_limit.h"
#include "platform/plain_text.h"
#include "platform/settings.h"
#include "platform/stop_request.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegExp>
#include <QTextCodec>
#include <QTextStream>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using replay::PrintConsole;

// A name or reason quoted from the archive or the system, as the console shows it: plain before
// it becomes text, so that no byte of it is lost to the text's own decoding.
QString Shown(const std::string& bytes) {
    return QString::fromStdString(platform::PlainText(bytes));
}

// An entry name that would be written outside the extraction folder (the extraction refuses
// it too; the import stops before anything is written).
bool Escapes(const std::string& name) {
    return !name.empty() && !winfs::IsSafeEntryName(name);
}

// An entry name that would be written at the import's mark, right in the extraction folder: the
// mark is all that tells a later import that the folder is this run's, and an entry written over
// it leaves the folder for good once the run is ended. Any case: a folder that folds case (ext4's
// casefold, a FAT or NTFS mount) writes ".NEXAL-IMPORT" there too. Deeper, the name is no mark
// (only the folder's own top is ever read for one).
bool TakesTheMarksName(const std::string& name) {
    const std::vector<std::string> parts = winfs::EntryParts(name);
    const std::string mark = replay::kImportMark;
    if (parts.empty() || parts[0].size() != mark.size()) return false;
    for (std::size_t i = 0; i < mark.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(parts[0][i])) != mark[i]) return false;
    return true;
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

ReplayImporter::~ReplayImporter() {
    for (const int fd : {archiveFile_, archiveDir_})
        if (fd >= 0) ::close(fd);
}

void ReplayImporter::PrepareProcess() {
    platform::SetStdoutIsDap(false);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    // No child runs here.
    platform::InstallStopRequestSignals();
}

void ReplayImporter::LimitMemory() {
    const std::uint64_t bytes = replay::ImportBounds::FromSettings().memoryBytes;
    if (!platform::LimitMemoryGrowth(bytes))
        std::fprintf(stderr, "replay import: the memory cap (%s) could not be set\n",
                     replay::kMaxMemorySetting);
}

void ReplayImporter::fail(const std::string& reason) {
    failed_ = true;
    if (progress_) progress_->clear();
    // Said last, once what the run made is settled: whatever that says (a folder that another
    // process moved, one that stays), the last line is why the import failed.
    if (!reason.empty()) reasons_.push_back(reason);
}

void ReplayImporter::printSummary(bool importedNow, std::chrono::steady_clock::time_point start) {
    const std::string& archive = archivePath_;
    const std::string database = QFile::encodeName(databasePath_).toStdString();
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
    const int result = runSteps();
    for (const std::string& reason : reasons_)
        replay::SayDiagnostic(diagnostics_, "replay import: %s\n", reason.c_str());
    reasons_.clear();
    return result;
}

int ReplayImporter::runSteps() {
    const auto start = std::chrono::steady_clock::now();
    progress_ = std::make_unique<replay::ImportProgress>(
        replay::ImportProgress::StyleFor(diagnostics_, progressLines_), diagnostics_);
    for (std::size_t at = 0, end; (end = boundWarnings_.find('\n', at)) != std::string::npos;
         at = end + 1)
        replay::SayDiagnostic(diagnostics_, "replay import: %s\n",
                              boundWarnings_.substr(at, end - at).c_str());
    if (!passwordError_.empty()) {
        // Nothing is printed on the console and nothing is created.
        fail(passwordError_);
        return Failed;
    }
    const QFileInfo archive(QFile::decodeName(QByteArray::fromStdString(archivePath_)));
    if (!archivePath_.empty()) {
        archiveAbsolutePath_ = archive.absoluteFilePath();
        archiveFolder_ = archive.absolutePath();
    }
    if (archivePath_.empty() || !openArchive()) {
        // Nothing is printed on the console and nothing is created.
        fail(archivePath_.empty() ? "no archive was named"
                                  : "the archive " + archivePath_ + " does not exist");
        return Failed;
    }

    QJsonObject map;
    if (!loadMap(&map) || !openTemporary() || !openJournal() || !openPlaces()) return Failed;
    removeLeftovers();
    const bool importedBefore = isImported(map);
    if (!importedBefore) {
        try {
            importArchive();
        } catch (const replay::ImportAbandoned& e) {
            // A half-made database would pass for an import: nothing of this run stays, the
            // extracted files neither, whatever --keepExtractedFiles says.
            fail(std::string(e.what()) + "; the import stops and keeps nothing");
            removeExtracted();
        }
        // A failed import keeps no database: the map does not name it.
        if (failed_) discardDatabase();
    }
    if (!keepExtractedFiles_) {
        removeExtracted();
    } else if (!extractionFolder_.isEmpty()) {
        // Kept: the user's from now on, which no later import takes for a leftover. A folder that
        // another process moved away meanwhile is where it was put.
        const std::string where = extraction_.Named() ? extraction_.path() : extraction_.Where();
        keepFolder(&extraction_);
        replay::SayDiagnostic(diagnostics_, "replay import: the extracted files are kept in %s\n",
                              where.c_str());
    }
    if (failed_) releaseMapFolder();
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
    // Made in the very folder held, whatever its name leads to meanwhile.
    if (!database.open(QFile::decodeName(QByteArray::fromStdString(
            replay::ThroughFolder(database_.fd(), database_.path(), "tmp.rpl"))))) {
        fail("the database " + QFile::encodeName(databasePath_).toStdString() +
             " cannot be made: " + database.lastError());
        return;
    }
    // A request to stop interrupts even a statement that runs for seconds (an index's making).
    database.stopWhen(&platform::StopRequested);
    {
        ReplayDaos daos(&database);
        if (!importLog(database, daos)) failed_ = true;
    }
    // Statements that a request to stop interrupted (a commit included) are no failures of
    // their own.
    replay::StopPoint();
    if (database.failures() > 0)
        fail("the database " + QFile::encodeName(databasePath_).toStdString() +
             " cannot be written: " + database.firstFailure());
    database.close();
    if (failed_) return;
    // The last point at which a request to stop undoes the import: after it, the map names it
    // (the wait for another import's hold on the map included).
    replay::StopPoint();
    if (!copyExecutionsInfo() || !keepRecording() || !keepBinding() || !saveMap()) return;
    // Named in the map: whole, and no longer this run's to undo.
    keepFolder(&database_);
    removePreviousDatabase();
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
    case Bound::Depth:
        // Such a name is long by its nature: its start names it.
        throw replay::BoundExceeded(
            replay::ShortPrefix(budget.Entry()),
            "lies deeper than " +
                replay::NameBound(replay::kMaxEntryDepthSetting, b.depth, "levels") + " allows");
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
    const ReplayArchiveAccess::Archive archive{
        QFile::encodeName(archiveAbsolutePath_).toStdString(), archiveFile_};
    const bool done =
        archive_->Decompress(archive, extraction_.fd(), password, &budget, failure) == 0;
    if (budget.Exceeded() != winfs::ExtractBudget::Bound::None) ThrowBudget(budget, archivePath_);
    return done;
}

ReplayImporter::Extraction ReplayImporter::extractArchive() {
    std::string why;
    std::string cause;
    if (!extraction_.MakeExtraction(archiveDir_, QFile::encodeName(archiveFolder_).toStdString(),
                                    journal_, &why, &cause)) {
        if (!cause.empty())
            PrintConsole(QString::fromUtf8("Não foi possível criar a pasta de extração ao lado do "
                                           "arquivo do ORX Replay: %1")
                             .arg(Shown(cause)));
        fail(why);
        return Extraction::Failed;
    }
    extractionFolder_ = extraction_.qtPath();

    const ReplayArchiveAccess::Archive archive{
        QFile::encodeName(archiveAbsolutePath_).toStdString(), archiveFile_};
    ReplayArchiveAccess::Listing entries;
    winfs::ExtractBudget budget(
        {bounds_.entries, bounds_.entryBytes, bounds_.totalBytes, bounds_.entryDepth});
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
        if (TakesTheMarksName(entry.first)) {
            PrintConsole(QString::fromUtf8("O arquivo do ORX Replay contém um nome reservado à "
                                           "importação: %1")
                             .arg(Shown(entry.first)));
            fail("the archive holds an entry that would be written over the import's mark " +
                 std::string(replay::kImportMark) + " in its folder: " + entry.first);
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
    // No password changes what the folder written to cannot take (a full disk, an I/O error).
    const auto next = [&](const std::string* password) {
        return !failure.writing && attempt(password);
    };
    bool extracted = false;
    try {
        extracted = attempt(&derived) || next(&fallback) || next(nullptr);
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
    if (failure.writing) {
        const std::string file = QFile::encodeName(extractionFolder_).toStdString() +
                                 (failure.entry.empty() ? "" : "/" + failure.entry);
        PrintConsole(QString::fromUtf8("Não foi possível extrair o arquivo do ORX Replay: %1")
                         .arg(Shown(failure.entry + ": " + failure.reason)));
        fail("the archive cannot be extracted: " + file + ": " + failure.reason +
             "; make room or give write access there, then import again");
        return Extraction::Failed;
    }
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
        const std::string name = platform::FindFileAt(extraction_.fd(), f.name);
        struct stat st {};
        if (!name.empty() &&
            ::fstatat(extraction_.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            static_cast<std::uint64_t>(st.st_size) > f.bound)
            throw replay::BoundExceeded(
                f.name, "is larger than " + replay::NameBound(f.setting, f.bound) + " allows");
    }
}

// --- version and database

bool ReplayImporter::checkVersion() {
    const std::string name = platform::FindFileAt(extraction_.fd(), "VERSION.TXT");
    const int fd = name.empty() ? -1 : platform::OpenFileAt(extraction_.fd(), name);
    QFile file;
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QTextStream in(file.read(static_cast<qint64>(bounds_.versionBytes)));
    while (!in.atEnd())
        versionText_ += in.readLine();
    QRegExp valid("^11\\.4\\.\\d+\\.\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d\\d$");
    return valid.indexIn(versionText_) != -1;
}

bool ReplayImporter::importLog(ReplayDatabase& database, ReplayDaos& daos) {
    // Both read through the folder held: entries of the archive, not whatever their names lead
    // to.
    const auto open = [this](const char* wanted) {
        const std::string name = platform::FindFileAt(extraction_.fd(), wanted);
        return name.empty() ? -1 : platform::OpenFileAt(extraction_.fd(), name);
    };
    const int log = open("orxreplay.log");
    const int info = open("EXECUTIONSINFO.TXT");
    const bool imported =
        ImportRecordedLog(database, daos, log, info, progress_.get(), bounds_);
    for (const int fd : {log, info})
        if (fd >= 0) ::close(fd);
    if (!imported) {
        fail("the archive holds no readable orxreplay.log; the database has no steps");
        return false;
    }
    return true;
}

