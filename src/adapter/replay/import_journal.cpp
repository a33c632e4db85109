#include "adapter/replay/import_journal.h"

#include "platform/durable_file.h"
#include "platform/random_name.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace replay {

std::string JournalText(const std::vector<JournalFolder>& folders) {
    // A path holds any byte but NUL, which ends each.
    std::string text;
    for (const JournalFolder& folder : folders) {
        text += static_cast<char>(folder.claim);
        text += folder.path;
        text += '\0';
    }
    return text;
}

bool ParseJournalText(const std::string& text, std::vector<JournalFolder>* folders) {
    folders->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos || end == at + 1) return false;
        const auto claim = static_cast<JournalFolder::Claim>(text[at]);
        if (claim != JournalFolder::Claim::Fresh && claim != JournalFolder::Claim::Marked)
            return false;
        folders->push_back({claim, text.substr(at + 1, end - at - 1)});
        at = end + 1;
    }
    return !folders->empty();
}

bool JournalEntry::Make(JournalPlace* place, const std::vector<JournalFolder>& folders,
                        std::string* why) {
    const std::string& mapFolder = place->folder;
    const std::string text = JournalText(folders);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Another import that failed may take an empty map folder away meanwhile: made again.
        if (::mkdir(mapFolder.c_str(), 0777) == 0) {
            place->made = true;
            // Until its own entry is on the disk, a power cut can take the folder away with the
            // notes in it, and with them the only record of the folders they name.
            const std::size_t slash = mapFolder.rfind('/');
            const std::string parent =
                slash == std::string::npos ? "." : slash == 0 ? "/" : mapFolder.substr(0, slash);
            if (!platform::SyncFolder(parent, why)) return false;
        } else if (errno != EEXIST) {
            *why = "the folder " + mapFolder + " cannot be made: " + std::strerror(errno);
            return false;
        }
        if (mark_.Make(mapFolder, kJournalPrefix + platform::RandomName(10), text)) return true;
        if (errno != EEXIST && errno != ENOENT) break;
    }
    *why = "no note of the import's folders can be written in " + mapFolder + ": " +
           std::strerror(errno);
    return false;
}

void JournalEntry::Remove() { mark_.Remove(); }

void JournalEntry::Release() { mark_.Release(); }

} // namespace replay
