#include "adapter/replay/replay_importer.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/log_import.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"
#include "adapter/replay/replay_passwords.h"
#include "platform/console.h"
#include "platform/files_extract.h"
#include "platform/memory_limit.h"
#include "platform/settings.h"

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

constexpr char kMapFolder[] = ".orxreplay";

// A console text of the import, in the 8-bit code page.
void Console(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    platform::ConsoleWrite(bytes.constData(), static_cast<std::size_t>(bytes.size()));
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
    if (!reason.empty()) std::fprintf(diagnostics_, "replay import: %s\n", reason.c_str());
}

int ReplayImporter::run() {
    if (!boundWarnings_.empty())
        std::fprintf(diagnostics_, "replay import: %s", boundWarnings_.c_str());
    if (!passwordError_.empty()) {
        // Nothing is printed on the console and nothing is created.
        fail(passwordError_);
        return Failed;
    }
    const QFileInfo archive(QString::fromLocal8Bit(archivePath_.c_str()));
    if (archivePath_.empty() || !archive.exists()) {
        // Nothing is printed on the console and nothing is created.
        fail(archivePath_.empty() ? "no archive was named"
                                  : "the archive " + archivePath_ + " does not exist");
        return Failed;
    }
    archiveAbsolutePath_ = archive.absoluteFilePath();
    archiveFolder_ = archive.absolutePath();

    const QJsonObject map = QJsonDocument::fromJson(loadMap().toUtf8()).object();
    if (!isImported(map)) {
        try {
            importArchive(map);
        } catch (const replay::BoundExceeded& e) {
            // A half-made database would pass for an import: nothing of this run stays, the
            // extracted files neither, whatever --keepExtractedFiles says.
            fail(std::string(e.what()) + "; the import stops and keeps nothing");
            discardDatabase();
            removeExtracted();
            extractionFolder_.clear();
        }
    }
    if (!keepExtractedFiles_) {
        removeExtracted();
    } else if (!extractionFolder_.isEmpty()) {
        std::fprintf(diagnostics_, "replay import: the extracted files are kept in %s\n",
                     QFile::encodeName(extractionFolder_).constData());
    }
    return failed_ ? Failed : Imported;
}

void ReplayImporter::importArchive(const QJsonObject& map) {
    const Extraction extraction = extractArchive();
    if (extraction == Extraction::WrongPassword) {
        failed_ = true;
        Console(QString::fromUtf8("Não foi possível abrir o arquivo do ORX Replay, favor "
                                  "informar a senha através do parametro --password"));
        return;
    }
    if (extraction != Extraction::Extracted) return;
    checkSmallFiles();
    if (!checkVersion()) {
        failed_ = true;
        if (versionText_.isEmpty())
            Console(QString::fromUtf8(
                "Não foi possível acessar o conteúdo do arquivo do ORX Replay.\n"));
        else
            Console(
                QString::fromUtf8("A versão do arquivo do ORX Replay (%1) não é válida\n")
                    .arg(QString::fromLocal8Bit(
                        replay::ShortPrefix(versionText_.toLocal8Bit().toStdString()).c_str())));
        return;
    }
    if (!prepareDatabase()) return;
    ReplayDatabase database;
    if (!database.open(databasePath_)) failed_ = true;
    {
        ReplayDaos daos(&database);
        daos.createTables();
        if (!importLog(database, daos)) failed_ = true;
    }
    if (database.failures() > 0) fail("statements failed (see above)");
    database.close();
    saveMap(map);
    copyExecutionsInfo();
}

// --- the map of imported archives

QString ReplayImporter::loadMap() {
    const QDir current = QDir::current();
    Console(current.absolutePath() + "\n");
    if (!current.exists(kMapFolder)) current.mkdir(kMapFolder);
    const QString folder = current.absoluteFilePath(kMapFolder);
    Console(folder + "\n");
    mapPath_ = folder + QDir::separator() + ".dbmap";
    QFile file(mapPath_);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text)) {
        Console("Nao foi possivel abrir ou criar o arquivo de mapas\n");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

bool ReplayImporter::isImported(const QJsonObject& map) {
    const QString key = QDir::cleanPath(QString::fromLocal8Bit(archivePath_.c_str()));
    if (!map.contains(key)) return false;
    databaseFolder_ = map.value(key).toString();
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    if (!QFileInfo(databaseFolder_).isDir() || !QFileInfo(databasePath_).exists()) return false;
    // A database a replay would refuse (one that an earlier version imported outside a folder
    // the import made for it, or no import's at all) is not written to: the archive is imported
    // again, into a folder of its own.
    replay::DatabaseHeader header;
    QString ignored;
    const bool replayable =
        replay::ReadDatabaseHeader(databasePath_, &header, &ignored) &&
        (header.current() || (header.earlier() && replay::IsDatabaseFolder(databaseFolder_)));
    if (replayable) return true;
    databaseFolder_.clear();
    databasePath_.clear();
    return false;
}

void ReplayImporter::saveMap(QJsonObject map) {
    map.insert(QDir::cleanPath(QString::fromLocal8Bit(archivePath_.c_str())), databaseFolder_);
    QFile file(mapPath_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
    file.write(QJsonDocument(map).toJson(QJsonDocument::Indented));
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
    if (extractionFolder_.isEmpty()) {
        const std::string reason = std::strerror(errno);
        Console(QString::fromUtf8("Não foi possível criar a pasta de extração ao lado do arquivo "
                                  "do ORX Replay: %1\n")
                    .arg(QString::fromLocal8Bit(reason.c_str())));
        fail("no folder could be made beside the archive to extract into: " + reason);
        return Extraction::Failed;
    }

    const std::string archive = QFile::encodeName(archiveAbsolutePath_).toStdString();
    ReplayArchiveAccess::Listing entries;
    winfs::ExtractBudget budget({bounds_.entries, bounds_.entryBytes, bounds_.totalBytes});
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
            Console(QString::fromUtf8("O arquivo do ORX Replay contém um nome que sai da pasta de "
                                      "extração: %1\n")
                        .arg(QString::fromLocal8Bit(entry.first.c_str())));
            fail("the archive holds an entry that would be written outside its folder: " +
                 entry.first);
            return Extraction::Failed;
        }
    }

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
    } catch (const replay::BoundExceeded&) {
        throw;
    } catch (...) {
        try {
            extracted = attempt(&fallback);
        } catch (const replay::BoundExceeded&) {
            throw;
        } catch (...) {
            try {
                extracted = attempt(nullptr);
            } catch (const replay::BoundExceeded&) {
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
        Console(QString::fromUtf8("Não foi possível extrair o arquivo do ORX Replay: %1\n")
                    .arg(QString::fromLocal8Bit((where + failure.reason).c_str())));
        fail("the archive cannot be extracted: " + where + failure.reason);
        return Extraction::Failed;
    }
    // An archive that cannot even be listed is missing, unreadable or damaged: no password helps.
    Console(QString::fromUtf8("Não foi possível ler o arquivo do ORX Replay: ele não existe, não "
                              "pode ser lido ou está danificado (código %1)\n")
                .arg(listed));
    fail("the archive cannot be read (status " + std::to_string(listed) + ")");
    return Extraction::Failed;
}

void ReplayImporter::removeExtracted() {
    if (extractionFolder_.isEmpty()) return;
    replay::RemoveFolder(extractionFolder_);
}

void ReplayImporter::discardDatabase() {
    if (databasePath_.isEmpty()) return;
    if (databaseFolderMade_) {
        replay::RemoveFolder(databaseFolder_);
    } else {
        // A folder of an earlier import, whose database went missing: only this run's file.
        QFile::remove(databasePath_);
        QFile::remove(databasePath_ + "-journal");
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
    if (databaseFolder_.isEmpty() || !QFileInfo(databaseFolder_).exists() ||
        !replay::IsOwnFolder(databaseFolder_)) {
        const QString temporary = QDir(QDir::tempPath()).absolutePath();
        databaseFolder_ =
            replay::MakeDatabaseFolder(temporary, QDateTime::currentMSecsSinceEpoch());
        databaseFolderMade_ = !databaseFolder_.isEmpty();
        if (databaseFolder_.isEmpty()) {
            fail(std::string("no database folder could be made in ") +
                 QFile::encodeName(temporary).constData() + ": " + std::strerror(errno));
            return false;
        }
    }
    databasePath_ = databaseFolder_ + QDir::separator() + "tmp.rpl";
    return true;
}

bool ReplayImporter::importLog(ReplayDatabase& database, ReplayDaos& daos) {
    QString infoPath = replay::FindEntry(extractionFolder_, "EXECUTIONSINFO.TXT");
    if (infoPath.isEmpty()) infoPath = QDir(extractionFolder_).filePath("EXECUTIONSINFO.TXT");
    if (!ImportRecordedLog(database, daos, replay::FindEntry(extractionFolder_, "orxreplay.log"),
                           infoPath, diagnostics_, bounds_)) {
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
