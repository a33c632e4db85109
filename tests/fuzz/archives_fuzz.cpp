// Random bytes as a multi-file container, a zip archive or a 7z archive, listed and unpacked.
// The first byte picks the format, and whether the rest is taken as it is or as the parts of a
// well-formed archive (an entry name and its data) that is built here and then damaged in one
// byte, so that the deep paths of each reader are reached and not only their first checks. The
// bytes sit in a memory file named by its /proc path, so they are read through the same calls as
// a file on disk, and entries are unpacked into a folder in memory (tmpfs) that is emptied after
// each input. Zip and 7z archives are read within bounds, as the replay import (their one user)
// reads them. Any status is fine; a crash, a read past a buffer, anything written beside the
// folder rather than into it, or more written into it than the bounds allow is a finding.
#include "archive/sevenzip.h"
#include "archive/zip.h"
#include "archive_inputs.h"
#include "lib_base/diskman.h"
#include "lib_base/strlist.h"
#include "lib_gzip/tybzip.h"
#include "platform/files_extract.h"
#include "platform/log.h"
#include "scratch_folder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

namespace {

namespace fs = std::filesystem;

struct Workspace {
    int memory = -1;
    std::string archive; // the memory file's /proc path
    fs::path base;       // holds out/ and nothing else
    fs::path out;
};

Workspace& Work() {
    static Workspace work;
    return work;
}

// The parts of a well-formed archive: [offset lo, offset hi, xor, name length, name, data].
struct Parts {
    std::size_t offset = 0;
    std::uint8_t flip = 0;
    std::string name;
    std::string data;
};

bool Split(const uint8_t* data, size_t size, Parts& parts) {
    if (size < 4) return false;
    parts.offset = data[0] | (data[1] << 8);
    parts.flip = data[2];
    const std::size_t n = std::min<std::size_t>(data[3] % 16, size - 4);
    parts.name.assign(reinterpret_cast<const char*>(data + 4), n);
    parts.data.assign(reinterpret_cast<const char*>(data + 4 + n), size - 4 - n);
    return true;
}

std::string Word(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// A container of one member, its deflate window as small as the other builders'.
std::string Container(const Parts& p) {
    z_stream s{};
    deflateInit2(&s, 1, Z_DEFLATED, 16 + 9, 1, Z_DEFAULT_STRATEGY);
    std::string member(deflateBound(&s, p.data.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.data.data()));
    s.avail_in = static_cast<uInt>(p.data.size());
    s.next_out = reinterpret_cast<Bytef*>(member.data());
    s.avail_out = static_cast<uInt>(member.size());
    deflate(&s, Z_FINISH);
    member.resize(s.total_out);
    deflateEnd(&s);
    const std::string name = p.name + '\0';
    const auto length = static_cast<std::uint32_t>(name.size());
    const std::string directory = Word(0) + Word(1) + Word(length) + name + Word(length) + name +
                                  Word(8) + Word(static_cast<std::uint32_t>(8 + member.size())) +
                                  Word(static_cast<std::uint32_t>(p.data.size()));
    return Word(0x40414244) + Word(0) + member + directory +
           Word(static_cast<std::uint32_t>(directory.size()));
}

// Small bounds, so that inputs reach each of them.
constexpr winfs::ExtractBudget::Bounds kBounds = {16, 4096, 16384};

} // namespace

// libarchive's 7z reader believes entry counts of up to 100 million in a header and allocates
// for them before it finds the header too short: a few damaged bytes ask for gigabytes. Outside
// a memory checker those are zero pages that are never touched and the read fails at once; under
// AddressSanitizer every page is cleared, seconds for each such input, and libFuzzer calls the
// allocation itself a finding. So allocations this large fail here, as they would on a machine
// that does not overcommit, and libarchive takes its out-of-memory path. (The settings of the
// environment still win over these.)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // the engines' complaints about broken members, thousands of them
    Workspace& work = Work();
    work.memory = ::memfd_create("archive", 0);
    if (work.memory < 0) std::abort();
    work.archive = "/proc/self/fd/" + std::to_string(work.memory);
    work.base = fuzzsupport::ScratchFolder("archives");
    work.out = work.base / "out";
    fs::create_directory(work.out);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Workspace& work = Work();
    const uint8_t format = data[0] % 3;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    Parts parts;
    if ((data[0] & 8) != 0 && Split(data + 1, size - 1, parts)) {
        const fuzzsupport::ArchiveEntries entries = {{parts.name, parts.data}};
        bytes = format == 0   ? Container(parts)
                : format == 1 ? fuzzsupport::ZipOf(entries)
                              : fuzzsupport::SevenZipOf(entries);
        if (!bytes.empty()) bytes[parts.offset % bytes.size()] ^= static_cast<char>(parts.flip);
    }
    if (::ftruncate(work.memory, 0) != 0 ||
        ::pwrite(work.memory, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    const std::string out = work.out.string();
    tDiskManLocal diskMan("", "");
    tStringList listing;
    winfs::ExtractBudget budget(kBounds);
    switch (format) {
    case 0: {
        tYBZip zip(work.archive.c_str(), (data[0] & 4) != 0 ? "pw" : nullptr, 0);
        zip.List();
        zip.ExtractAll(out.c_str());
        break;
    }
    case 1: {
        tZip zip(&diskMan);
        zip.SetBudget(&budget);
        zip.List(work.archive.c_str(), listing, nullptr);
        budget.Restart();
        zip.Decompress(work.archive.c_str(), out.c_str(), (data[0] & 4) != 0 ? "pw" : "");
        break;
    }
    default: {
        t7zip sevenZip(&diskMan);
        sevenZip.SetBudget(&budget);
        sevenZip.List(work.archive.c_str(), listing, nullptr);
        budget.Restart();
        sevenZip.Decompress(work.archive.c_str(), out.c_str(), "");
        break;
    }
    }
    for (const auto& entry : fs::directory_iterator(work.base))
        if (entry.path() != work.out) __builtin_trap(); // written beside the folder
    if (format != 0) {
        std::uint64_t files = 0, total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(work.out)) {
            if (!entry.is_regular_file()) continue;
            if (entry.file_size() > kBounds.entryBytes) __builtin_trap();
            total += entry.file_size();
            ++files;
        }
        if (total > kBounds.totalBytes || files > kBounds.entries) __builtin_trap();
    }
    fuzzsupport::Empty(work.out);
    return 0;
}
