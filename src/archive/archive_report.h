// What the archive wrappers say besides their status codes: the bounds an extraction or a listing
// counts against, and, after a failed extraction, which entry failed and why, and whether the
// engine's failure was the one a wrong password gives or the folder's that it wrote to.
#pragma once

#include <string>
#include <vector>

namespace winfs {
class ExtractBudget;
}

class tArchiveReport {
public:
    struct Failure {
        std::string entry;     // empty when no entry was reached
        std::string reason;    // in English, for a person
        bool password = false; // the engine read an encrypted entry and its data did not check
        bool writing = false;  // the folder written to failed it (a full disk, an I/O error):
                               // no other password changes that
    };

    // Bounds for the next listings and extractions (null: none). Not owned; a listing declares
    // each entry to it, an extraction counts what it writes (platform/files_extract.h).
    void SetBudget(winfs::ExtractBudget* budget) { budget_ = budget; }
    winfs::ExtractBudget* Budget() const { return budget_; }

    // The open folder that the next extractions write into in place of the folder they name
    // (-1: the named one), everything they make there for its owner only (0700, 0600): a caller
    // that holds its folder acts on it, whatever its name leads to meanwhile. Not owned.
    void SetTargetFolder(int folder) { targetFolder_ = folder; }
    int TargetFolder() const { return targetFolder_; }
    // The open archive that the next listings and extractions read in place of the file they
    // name (-1: the named one); the name still tells its kind and names it in words. Not owned.
    void SetArchiveFile(int archive) { archiveFile_ = archive; }
    int ArchiveFile() const { return archiveFile_; }

    // The first failure of the last extraction; empty reason when it succeeded.
    const Failure& LastFailure() const { return failure_; }
    // The names of the last listing as the archive stores them, in its order, for words: where
    // the listing's own names are in another form (a 7z archive's, in the engine's form, '\'
    // between folders, in the program's code page), else empty.
    const std::vector<std::string>& ListedNames() const { return listed_; }

protected:
    void ClearFailure() { failure_ = Failure{}; }
    void NoteFailure(const std::string& entry, const std::string& reason, bool password = false) {
        if (failure_.reason.empty()) failure_ = Failure{entry, reason, password, false};
    }
    void NoteWriteFailure(const std::string& entry, const std::string& reason) {
        if (failure_.reason.empty()) failure_ = Failure{entry, reason, false, true};
    }
    std::vector<std::string>& Listed() { return listed_; }

private:
    winfs::ExtractBudget* budget_ = nullptr;
    int targetFolder_ = -1;
    int archiveFile_ = -1;
    Failure failure_;
    std::vector<std::string> listed_;
};
