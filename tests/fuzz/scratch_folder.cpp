/*
 * Makes uniquely named folders under /dev/shm when it exists, else the system's temporary folder,
 * and records each so that one exit handler removes them all; Empty clears a folder's contents but
 * keeps the folder.
 */
#include "scratch_folder.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace fuzzsupport {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path>& Made() {
    static std::vector<fs::path> made;
    return made;
}

} // namespace

fs::path ScratchFolder(const char* name) {
    std::string pattern =
        ((fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
         (std::string("nexal-fuzz-") + name + "-XXXXXX"))
            .string();
    // mkdtemp replaces the six X's in place, so pattern becomes the folder's real name, which is
    // then recorded and returned.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static std::once_flag cleanup;
    std::call_once(cleanup, [] {
        std::atexit([] {
            std::error_code ignored;
            for (const fs::path& folder : Made())
                fs::remove_all(folder, ignored);
        });
    });
    Made().push_back(pattern);
    return pattern;
}

void Empty(const fs::path& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        fs::remove_all(entry.path(), ignored);
}

} // namespace fuzzsupport
