// A temporary folder for archives, the files packed into them and the folders they are
// unpacked into, with the helpers every archive test needs.
#pragma once

#include "lib_base/diskman.h"
#include "lib_base/strlist.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace archivetest {

inline std::vector<std::string> Texts(const tStringList& list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list.Count(); ++i)
        texts.emplace_back(list.Get(i));
    return texts;
}

inline tStringList ListOf(std::initializer_list<std::string> texts) {
    tStringList list;
    for (const std::string& text : texts)
        list.Add(text.c_str());
    return list;
}

// Bytes that compress a little but not to nothing, so that every coder has work to do.
inline std::string SampleBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i % 7 == 0 ? 'a' + (state >> 24) % 4 : (state >> 16) & 0xFF);
    }
    return bytes;
}

class ArchiveTest : public ::testing::Test {
protected:
    std::string At(const std::string& name) const { return dir_.File(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        MakeFolderFor(name);
        testsupport::WriteFile(At(name), bytes);
    }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(At(name)); }
    bool Exists(const std::string& name) const { return ::access(At(name).c_str(), F_OK) == 0; }
    void MakeFolder(const std::string& name) const {
        MakeFolderFor(name + "/x");
    }
    // 7zz run in the folder `in` (a name below the temporary folder), reading the file
    // `input` (a name too) as its standard input; its exit code.
    int Run7zz(std::vector<std::string> args, const std::string& in = "",
               std::string* output = nullptr, const std::string& input = "") const {
        args.insert(args.begin(), "7zz");
        return testsupport::RunProgram(args, output, in.empty() ? dir_.Path() : At(in),
                                       input.empty() ? "" : At(input));
    }

    testsupport::TempDir dir_;
    tDiskManLocal dm_{"", ""};

private:
    void MakeFolderFor(const std::string& name) const {
        std::string path = dir_.Path();
        std::size_t start = 0;
        for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos;
             start = slash + 1) {
            path += "/" + name.substr(start, slash - start);
            ::mkdir(path.c_str(), 0755);
        }
    }
};

} // namespace archivetest
