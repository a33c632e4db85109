// The import's archive calls through the program's archive front (zip and 7z), each on a fresh
// disk manager made with empty paths, reading the archive through the descriptor the import holds
// and writing into the folder it holds.
#include "adapter/replay/replay_importer.h"

#include "archive/filecompress.h"
#include "lib_base/diskman.h"
#include "lib_base/strlist.h"

#include <string>
#include <utility>
#include <vector>

namespace {

tString Text(const std::string& text) {
    return text.empty() ? tString() : tString(text.data(), static_cast<int>(text.size()));
}

class FileCompressAccess : public ReplayArchiveAccess {
public:
    int List(const Archive& archive, Listing* entries, winfs::ExtractBudget* budget) override {
        tDiskManLocal diskMan("", "");
        tFileCompress front(&diskMan);
        front.SetBudget(budget);
        front.SetArchiveFile(archive.fd);
        tStringList listing;
        const int status = front.List(Text(archive.name), listing, tString());
        // The 7z front lists names as its engine gives them ('\' between folders, in the
        // program's code page): the import checks and quotes them as the archive stores them.
        const std::vector<std::string>& listed = front.ListedNames();
        for (int i = 0; i + 1 < listing.Count(); i += 2) {
            const auto at = static_cast<std::size_t>(i / 2);
            entries->emplace_back(at < listed.size() ? listed[at] : std::string(listing.Get(i)),
                                  listing.Get(i + 1));
        }
        return status;
    }

    int Decompress(const Archive& archive, int folder, const std::string* password,
                   winfs::ExtractBudget* budget, Failure* failure) override {
        tDiskManLocal diskMan("", "");
        tFileCompress front(&diskMan);
        front.SetBudget(budget);
        front.SetArchiveFile(archive.fd);
        front.SetTargetFolder(folder);
        // The folder is held: its name is no part of the extraction.
        const int status = front.Decompress(Text(archive.name), tString("."),
                                            password != nullptr ? Text(*password) : tString());
        const tArchiveReport::Failure& reported = front.LastFailure();
        *failure = Failure{reported.entry, reported.reason, reported.password, reported.writing};
        if (status != 0 && failure->reason.empty())
            failure->reason = "the archive front failed (status " + std::to_string(status) + ")";
        return status;
    }
};

} // namespace

std::unique_ptr<ReplayArchiveAccess> MakeFileCompressAccess() {
    return std::make_unique<FileCompressAccess>();
}
