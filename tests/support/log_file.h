// The process log sent to a fresh file, and nowhere else, for the life of the object.
#pragma once

#include "platform/log.h"
#include "support/temp_dir.h"

#include <string>

namespace testsupport {

class LogFile {
public:
    LogFile() : path_(dir_.File("run.log")) {
        nexlog::Reset();
        ok_ = nexlog::AddFile(path_.c_str(), true, nexlog::Verbosity_9);
        nexlog::StderrOff();
    }
    ~LogFile() { nexlog::Reset(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Whether the file takes the log.
    bool Ok() const { return ok_; }
    std::string Text() const { return ReadFile(path_); }

private:
    TempDir dir_;
    std::string path_;
    bool ok_ = false;
};

} // namespace testsupport
