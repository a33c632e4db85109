// Collects the lines the library hands to its log hook, for the life of the object.
#pragma once

#include "lib_base/logmsg.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class LogCapture {
public:
    struct Line {
        unsigned char level;
        std::string text;
    };

    LogCapture() {
        previous_ = SetLogSink([this](unsigned char level, const char* line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(Line{level, line});
        });
    }
    ~LogCapture() { SetLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Whether some line holds the piece of text.
    bool Has(const std::string& piece) const {
        for (const Line& line : Lines()) {
            if (line.text.find(piece) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Line& line : Lines())
            texts.push_back(line.text);
        return texts;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    tLogSink previous_;
};

} // namespace testsupport
