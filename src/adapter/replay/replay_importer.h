// The command-line replay import (--importORXReplay <archive>): extracts a recorded execution
// archive, checks its version, converts its execution description and its log into a new replay
// database in one transaction, and remembers the archive in the map file ".orxreplay/.dbmap" of
// the working folder so that a second import of the same recording does nothing. What an import
// ended before its work was done left behind, the next one removes (import_leftovers.h); nothing
// the working folder holds is taken for such a note, and a database that its map names is used or
// removed only when it was made for that map (map_binding.h). Every
// file it writes is checked to its end, sync included: a full disk or an I/O error fails the
// import in words that name the file and the system's cause, and keeps nothing of it.
//
// The console texts go to standard output (no DAP channel runs in this mode); progress and the
// reasons behind a failure that the console texts do not name go to standard error.
#pragma once

#include "adapter/entry/options.h"
#include "adapter/replay/import_bounds.h"
#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/import_progress.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/replay_map.h"
#include "adapter/replay/temporary_folder.h"
#include "platform/held_folder.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace winfs {
class ExtractBudget;
}

// What the import needs of the archive front: a listing (name, then size as decimal text) and the
// extraction of everything into a folder, both counted against the import's bounds (the budget
// says which one was passed). Results are the front's status codes, 0 for success. The archive is
// read through the descriptor the import opened it by, and the folder written through the one it
// holds: neither is looked up by name again.
class ReplayArchiveAccess {
public:
    using Listing = std::vector<std::pair<std::string, std::string>>;
    // The archive: its name (its kind, and the words), and the descriptor it is read through (-1:
    // none could be had, and the name is opened).
    struct Archive {
        std::string name;
        int fd = -1;
    };
    // Why an extraction failed: the entry, the engine's reason, and whether that reason is the
    // one a wrong password gives or the extraction folder's (a full disk, an I/O error).
    struct Failure {
        std::string entry;
        std::string reason;
        bool password = false;
        bool writing = false;
    };
    virtual ~ReplayArchiveAccess() = default;
    virtual int List(const Archive& archive, Listing* entries, winfs::ExtractBudget* budget) = 0;
    // Everything into the open folder, files for their owner only; password null: none.
    virtual int Decompress(const Archive& archive, int folder, const std::string* password,
                           winfs::ExtractBudget* budget, Failure* failure) = 0;
};

// The archive front of the program (zip and 7z).
std::unique_ptr<ReplayArchiveAccess> MakeFileCompressAccess();

class ReplayImporter {
public:
    // The import's outcome; the process exits with it (0 for Imported and AlreadyImported).
    enum Result {
        Imported = 0,
        AlreadyImported = 0,
        Failed = 1,
    };

    // The options --password, --password-file, --keepExtractedFiles and --progress.
    explicit ReplayImporter(const OptionMap& options,
                            std::unique_ptr<ReplayArchiveAccess> archive = nullptr);
    explicit ReplayImporter(const std::string& archivePath,
                            std::unique_ptr<ReplayArchiveAccess> archive = nullptr);
    ~ReplayImporter();

    int run();

    // Sets up the process for an import (its mode of the program): standard output is the
    // import's console, the recorded texts are read in the server's code page, and a signal asks
    // the import to stop and undo what it made.
    static void PrepareProcess();

    // Caps the process's memory growth at NEXAL_REPLAY_MAX_MEMORY: the backstop for what the
    // archive engines allocate on their own. For the program's import mode, not for a process
    // that imports beside other work.
    static void LimitMemory();

    // After run: the database folder of the archive (empty when none).
    const QString& databaseFolder() const { return databaseFolder_; }

    // Where progress, the summary and the reasons of failures go (standard error unless set).
    void setDiagnostics(std::FILE* out) { diagnostics_ = out; }
    // The progress as lines for a program (import_progress.h), whatever diagnostics_ is.
    void setProgressLines(bool lines) { progressLines_ = lines; }

private:
    enum class Extraction { Extracted, WrongPassword, Failed };

    // run's steps, the reasons of a failure kept for its end.
    int runSteps();

    bool loadMap(QJsonObject* members);
    bool openJournal();
    void removeLeftovers();
    bool isImported(const QJsonObject& map);
    void importArchive();
    Extraction extractArchive();
    bool attemptExtraction(const std::string* password, winfs::ExtractBudget& budget,
                           ReplayArchiveAccess::Failure* failure);
    void checkSmallFiles();
    bool checkVersion();
    bool prepareDatabase();
    bool importLog(class ReplayDatabase& database, struct ReplayDaos& daos);
    bool openArchive();
    bool openTemporary();
    bool openPlaces();
    // Why the member folder (as the map names it) is not this map's database (empty: it is),
    // held open in *held when it is there; *match says how far its identity agrees, and
    // *place where it lies (in another import's temporary folder, not this run's).
    std::string memberRefusal(const QString& folder, platform::HeldFolder* held,
                              replay::MapIdentity::Match* match, replay::MemberPlace* place);
    bool saveMap();
    bool notePreviousDatabase(std::string* why);
    void removePreviousDatabase();
    bool copyExecutionsInfo();
    bool keepRecording();
    bool keepBinding();
    // Keeps a database folder (its mark goes), saying so when the mark stays.
    void keepFolder(replay::ImportFolder* folder);
    // Removes a folder this run made; one that stays is said, and left to the next import.
    void removeFolder(replay::ImportFolder* folder);
    void removeExtracted();
    void discardDatabase();
    void releaseMapFolder();
    std::optional<std::string> logSizeText(const ReplayArchiveAccess::Listing& entries) const;
    void fail(const std::string& reason);

    void printSummary(bool importedNow, std::chrono::steady_clock::time_point start);

    bool keepExtractedFiles_ = false;
    bool progressLines_ = false;
    std::string archivePath_;
    std::optional<std::string> password_;
    std::string passwordError_; // a password file that could not be read
    replay::ImportBounds bounds_;
    std::string boundWarnings_;
    std::unique_ptr<ReplayArchiveAccess> archive_;

    QString archiveAbsolutePath_;
    QString archiveFolder_;
    // The archive, its folder and the temporary folder, each opened once: everything the import
    // does there goes through these (-1: none could be opened). The temporary folder is one where
    // nobody else may rename a name (temporary_folder.h).
    int archiveFile_ = -1;
    int archiveDir_ = -1;
    replay::TemporaryFolder temporary_;
    QString extractionFolder_; // made by this run; empty until then
    replay::ImportFolder extraction_;
    QString versionText_;
    QString databaseFolder_;
    replay::ImportFolder database_; // the folder this run writes its database in
    QString databasePath_;
    replay::MapFolder mapFolder_;
    QString mapPath_;
    replay::JournalPlace journal_; // where the run notes its folders
    QString mapKey_;          // the archive's member in the map, as text
    QByteArray recording_;    // what identifies the archive (recording_identity.h)
    QString previousFolder_;  // the database folder the map named for another recording
    QString leftAlone_;       // the folder the map named that is not a database of this map's
    // How far the identity kept in the folder the map names agrees with the map's folder: only
    // the very folder's (Same) is written in or removed.
    replay::MapIdentity::Match memberMatch_ = replay::MapIdentity::Match::None;
    // That folder, held as it was checked, when its database is to be made again in it.
    platform::HeldFolder member_;
    replay::ImportFolder previous_; // its removal, noted and marked before the map stops naming it
    bool failed_ = false;
    std::vector<std::string> reasons_; // why the run failed, said last
    std::FILE* diagnostics_ = stderr;
    std::unique_ptr<replay::ImportProgress> progress_;
};
