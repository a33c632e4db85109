// The main of a fuzz target in the test build, in place of libFuzzer's: runs every file of the
// folders (or the files) it is given through the target once, as libFuzzer does when it is handed
// files, and reports how many it ran. Each input is copied into a buffer of exactly its size, so
// that a read past its end is caught. A folder with no input fails: a target's kept corpus is what
// this replays.
//
//   fuzz_<target> tests/fuzz/corpus/<target> [more folders or files]
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// The files a path names, in a stable order.
std::vector<fs::path> Inputs(const fs::path& path) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        if (fs::is_regular_file(path, error)) files.push_back(path);
        return files;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error)) {
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Run(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A buffer of its own, exactly as long as the input (none at all for an empty one).
    std::unique_ptr<uint8_t[]> data(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(data.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER|FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<fs::path> files = Inputs(argv[i]);
        if (files.empty()) {
            std::fprintf(stderr, "%s: no input\n", argv[i]);
            status = 1;
            continue;
        }
        size_t ran = 0;
        for (const fs::path& file : files) {
            if (Run(file)) {
                ++ran;
            } else {
                std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
                status = 1;
            }
        }
        std::printf("%s: %zu inputs run\n", argv[i], ran);
    }
    return status;
}
