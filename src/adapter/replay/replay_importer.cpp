#include "adapter/replay/replay_importer.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/log_import.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_passwords.h"
#include "platform/console.h"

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

// An entry name that would be written outside the extraction folder.
bool Escapes(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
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
    if (HasArgument(options, "--password")) password_ = options.at("--password");
}

ReplayImporter::ReplayImporter(const std::string& archivePath,
                               std::unique_ptr<ReplayArchiveAccess> archive)
    : archivePath_(archivePath), archive_(std::move(archive)) {
    if (archive_ == nullptr) archive_ = MakeFileCompressAccess();
}

ReplayImporter::~ReplayImporter() = default;

void ReplayImporter::fail(const std::string& reason) {
    failed_ = true;
    if (!reason.empty()) std::fprintf(stderr, "replay import: %s\n", reason.c_str());
}

int ReplayImporter::run() {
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
        const Extraction extraction = extractArchive();
        if (extraction == Extraction::WrongPassword) {
            failed_ = true;
            Console(QString::fromUtf8("Não foi possível abrir o arquivo do ORX Replay, favor "
                                      "informar a senha através do parametro --password"));
        } else if (extraction == Extraction::Extracted) {
            if (checkVersion()) {
                if (prepareDatabase()) {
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
            } else if (versionText_.isEmpty()) {
                failed_ = true;
                Console(QString::fromUtf8(
                    "Não foi possível acessar o conteúdo do arquivo do ORX Replay.\n"));
            } else {
                failed_ = true;
                Console(QString::fromUtf8("A versão do arquivo do ORX Replay (%1) não é válida\n")
                            .arg(versionText_));
            }
        }
    }
    if (!keepExtractedFiles_) {
        removeExtracted();
    } else if (!extractionFolder_.isEmpty()) {
        std::fprintf(stderr, "replay import: the extracted files are kept in %s\n",
                     QFile::encodeName(extractionFolder_).constData());
    }
    return failed_ ? Failed : Imported;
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
    return QFileInfo(databaseFolder_).isDir() && QFileInfo(databasePath_).exists();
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

bool ReplayImporter::attemptExtraction(const std::string* password) {
    return archive_->Decompress(QFile::encodeName(archiveAbsolutePath_).toStdString(),
                                QFile::encodeName(extractionFolder_).toStdString(),
                                password) == 0;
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
    int listed = -1;
    try {
        listed = archive_->List(archive, &entries);
    } catch (...) {
        listed = -1;
    }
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
    bool extracted = false;
    try {
        extracted = attemptExtraction(&derived) || attemptExtraction(&fallback) ||
                    attemptExtraction(nullptr);
    } catch (...) {
        try {
            extracted = attemptExtraction(&fallback);
        } catch (...) {
            try {
                extracted = attemptExtraction(nullptr);
            } catch (...) {
                extracted = false;
            }
        }
    }
    if (extracted) return Extraction::Extracted;
    if (listed == 0) return Extraction::WrongPassword;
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

// --- version and database

bool ReplayImporter::checkVersion() {
    QFile file(replay::FindEntry(extractionFolder_, "VERSION.TXT"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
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
                           infoPath, stderr)) {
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
