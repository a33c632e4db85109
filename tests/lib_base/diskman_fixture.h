// A disk manager working in a fresh temporary folder, which is also the current folder for the
// test's life, so that relative paths land there.
#pragma once

#include "lib_base/diskman.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace dmtest {

class DiskManTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* cwd = ::getcwd(nullptr, 0);
        previous_ = cwd != nullptr ? cwd : "/";
        std::free(cwd);
        ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

    // An absolute path inside the temporary folder.
    std::string At(const std::string& name) const { return dir_.File(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        testsupport::WriteFile(At(name), bytes);
    }
    std::string Read(const std::string& name) const { return testsupport::ReadFile(At(name)); }
    bool Exists(const std::string& name) const { return ::access(At(name).c_str(), F_OK) == 0; }

    testsupport::TempDir dir_;
    std::string previous_;
    tDiskManLocal dm_{"", ""};
};

} // namespace dmtest
