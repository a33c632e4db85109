// The whole replay import: an archive in, a database out, with every bound set small. The first
// byte says whether the rest is the archive as it is, or the parts of one that is built here (a
// version, an execution description and a log, zipped or in a 7z archive) and then damaged in one
// byte, so that inputs reach the extraction, the checks of the description files and the log
// import and not only the archive readers' first checks. The archive, the folders the import
// extracts into and the database folder all lie in a folder in memory (tmpfs), emptied after
// each input.
//
// Besides crashes and the sanitizers' findings, a finding is a file written beside those
// folders; an extraction folder left behind; an import that passed a bound and kept something
// (a database folder, a member of the map); and an import that says it succeeded without its
// database.
#include "adapter/replay/replay_importer.h"
#include "archive_inputs.h"
#include "platform/console.h"
#include "platform/log.h"
#include "scratch_folder.h"

#include <QDir>
#include <QTextCodec>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Workspace {
    fs::path base;  // holds work/, tmp/ and state/ and nothing else
    fs::path work;  // the archive, its extraction folders and the map
    fs::path tmp;   // the database folders
    fs::path state; // the import's notes, in state/nexal-dap
};

Workspace& Work() {
    static Workspace work;
    return work;
}

// The parts of an archive: [offset lo, offset hi, xor, version length, info length, version,
// info, log].
struct Parts {
    std::size_t offset = 0;
    std::uint8_t flip = 0;
    std::string version, info, log;
};

bool Split(const uint8_t* data, size_t size, Parts& parts) {
    if (size < 5) return false;
    parts.offset = data[0] | (data[1] << 8);
    parts.flip = data[2];
    const char* text = reinterpret_cast<const char*>(data + 5);
    std::size_t left = size - 5;
    const std::size_t v = std::min<std::size_t>(data[3] % 32, left);
    parts.version.assign(text, v);
    left -= v;
    const std::size_t i = std::min<std::size_t>(data[4], left);
    parts.info.assign(text + v, i);
    parts.log.assign(text + v + i, left - i);
    return true;
}

bool Holds(const fs::path& folder, const std::string& prefix) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // the console texts go to the log, which nobody reads here
    platform::SetStdoutIsDap(true);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    Workspace& work = Work();
    work.base = fuzzsupport::ScratchFolder("import");
    work.work = work.base / "work";
    work.tmp = work.base / "tmp";
    work.state = work.base / "state";
    fs::create_directory(work.work);
    fs::create_directory(work.tmp);
    if (::chdir(work.work.c_str()) != 0) std::abort();
    ::setenv("TMPDIR", work.tmp.c_str(), 1);
    // The import's notes of what it makes: none may stay once it has ended.
    ::setenv("XDG_STATE_HOME", work.state.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    // Small bounds, so that inputs reach each of them.
    const std::pair<const char*, const char*> bounds[] = {
        {"NEXAL_REPLAY_MAX_ENTRIES", "8"},         {"NEXAL_REPLAY_MAX_ENTRY_BYTES", "65536"},
        {"NEXAL_REPLAY_MAX_TOTAL_BYTES", "98304"}, {"NEXAL_REPLAY_MAX_VERSION_BYTES", "64"},
        {"NEXAL_REPLAY_MAX_INFO_BYTES", "256"},    {"NEXAL_REPLAY_MAX_LINE_BYTES", "512"},
        {"NEXAL_REPLAY_MAX_HELD_BYTES", "2048"},
    };
    for (const auto& [name, value] : bounds)
        ::setenv(name, value, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Workspace& work = Work();
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Parts parts;
    if ((data[0] & 1) != 0 && Split(data + 1, size - 1, parts)) {
        const fuzzsupport::ArchiveEntries entries = {{"VERSION.TXT", parts.version},
                                                     {"EXECUTIONSINFO.TXT", parts.info},
                                                     {"orxreplay.log", parts.log}};
        bytes = (data[0] & 2) != 0 ? fuzzsupport::SevenZipOf(entries) : fuzzsupport::ZipOf(entries);
        if (!bytes.empty() && (data[0] & 4) != 0)
            bytes[parts.offset % bytes.size()] ^= static_cast<char>(parts.flip);
    }
    const fs::path archive = work.work / ((data[0] & 2) != 0 ? "rec.7z" : "rec.orxreplay");
    if (std::FILE* out = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }

    char* said = nullptr;
    std::size_t saidSize = 0;
    std::FILE* diagnostics = ::open_memstream(&said, &saidSize);
    int result = 0;
    QString database;
    {
        ReplayImporter importer(archive.string());
        importer.setDiagnostics(diagnostics);
        result = importer.run();
        database = importer.databaseFolder();
    }
    std::fclose(diagnostics);
    const std::string text(said, saidSize);
    std::free(said);

    for (const auto& entry : fs::directory_iterator(work.base))
        if (entry.path() != work.work && entry.path() != work.tmp && entry.path() != work.state)
            __builtin_trap();
    if (Holds(work.state / "nexal-dap", "")) __builtin_trap();
    if (Holds(work.work, "extracted")) __builtin_trap();
    std::error_code ignored;
    const bool mapped = fs::file_size(work.work / ".orxreplay" / ".dbmap", ignored) > 0 && !ignored;
    if (text.find("the import stops and keeps nothing") != std::string::npos &&
        (!fs::is_empty(work.tmp) || mapped))
        __builtin_trap();
    if (result == 0 && !QDir(database).exists("tmp.rpl")) __builtin_trap();

    fuzzsupport::Empty(work.work);
    fuzzsupport::Empty(work.tmp);
    return 0;
}
