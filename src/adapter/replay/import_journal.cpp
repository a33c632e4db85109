#include "adapter/replay/import_journal.h"

#include "platform/random_name.h"
#include "platform/safe_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace replay {

namespace {

// The first field of an entry: what wrote it, in which form.
const char kHeader[] = "nexal-dap replay import 2";

// The program's folder in the state folder.
const char kProgramFolder[] = "nexal-dap";

const platform::FolderRules kRules = {
    "; every folder on the way to the import's notes must be a folder of the user or root that "
    "nobody else can write to (unless it has the sticky bit, or its group holds the user alone), "
    "reached through no link that another user can change, since the notes say what the next "
    "import removes",
    "; the import's notes need a folder that only its user can enter (0700)",
    "",
    ": the import's notes cannot be kept in it",
    // The program's folder, and the state folder and its own folder when they are not there yet.
    3,
    // An entry in a folder that a power cut takes away is no record.
    true,
};

bool IsToken(const std::string& text) {
    if (text.size() < 16) return false;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

} // namespace

std::string JournalFolderPath(std::string* why) {
    // XDG's base directory rules ignore a relative path there.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/" + kProgramFolder;
    std::string home;
    if (const char* set = std::getenv("HOME"); set != nullptr && set[0] == '/') {
        home = set;
    } else {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 &&
            found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            home = found->pw_dir;
    }
    if (home.empty()) {
        *why = "there is no folder to keep the import's notes in: set HOME or XDG_STATE_HOME to "
               "an absolute path";
        return {};
    }
    return (home == "/" ? "" : home) + "/.local/state/" + kProgramFolder;
}

JournalPlace::~JournalPlace() {
    if (fd_ >= 0) ::close(fd_);
}

bool JournalPlace::Open(std::string* why) {
    if (fd_ >= 0) return true;
    folder_ = JournalFolderPath(why);
    if (folder_.empty()) return false;
    bool refused = false;
    std::string cause;
    const int walked = platform::OpenSafeFolder(folder_, kRules, &cause, &refused);
    // The walk holds the folder without the right to read it: the entries are read and made
    // through a descriptor of the very folder it checked.
    fd_ = walked >= 0 ? ::openat(walked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (walked >= 0 && fd_ < 0) cause = "the folder " + folder_ + " cannot be opened: " +
                                        std::strerror(errno);
    if (walked >= 0) ::close(walked);
    if (fd_ >= 0) return true;
    *why = "the import's notes cannot be kept in " + folder_ + ": " + cause +
           "; XDG_STATE_HOME can name another state folder of yours for them (an absolute path; "
           "the import keeps its notes in its folder " + kProgramFolder + ")";
    return false;
}

std::string JournalText(const JournalNote& note) {
    // A path holds any byte but NUL, which ends each field.
    std::string text = std::string(kHeader) + '\0' + note.token + '\0' + note.mapFolder + '\0';
    for (const JournalFolder& folder : note.folders) {
        text += static_cast<char>(folder.claim);
        text += folder.path;
        text += '\0';
    }
    return text;
}

bool ParseJournalText(const std::string& text, JournalNote* note) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) return false;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 4 || fields[0] != kHeader || !IsToken(fields[1])) return false;
    note->token = fields[1];
    note->mapFolder = fields[2];
    note->folders.clear();
    for (std::size_t i = 3; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        if (field.size() < 2) return false;
        const auto claim = static_cast<JournalFolder::Claim>(field[0]);
        if (claim != JournalFolder::Claim::Fresh && claim != JournalFolder::Claim::Marked)
            return false;
        note->folders.push_back({claim, field.substr(1)});
    }
    return true;
}

bool JournalEntry::Make(const JournalPlace& place, const JournalNote& note, std::string* why) {
    const std::string text = JournalText(note);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (mark_.MakeAt(place.fd(), kJournalPrefix + platform::RandomName(10), text)) return true;
        if (errno != EEXIST) break;
    }
    *why = "no note of the import's folders can be written in " + place.folder() + ": " +
           std::strerror(errno);
    return false;
}

bool JournalEntry::Remove() { return mark_.Remove(); }

void JournalEntry::Release() { mark_.Release(); }

} // namespace replay
