// The recorded log, line by line, into the timeline and variable tables. Push and pop lines take
// effect at once; variable lines are gathered by kind and handed over after the next timestamped
// line has been processed, so their moments carry that step's ids. Lines gathered after the last
// timestamped line are not imported. What is gathered is bounded (import_bounds.h).
#pragma once

#include "adapter/replay/import_bounds.h"
#include "adapter/replay/import_progress.h"
#include "adapter/replay/line_classifier.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_debug_info.h"
#include "adapter/replay/replay_format.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

class ReplayLogImport {
public:
    // maxHeld: the bytes of gathered lines beyond which importLine throws BoundExceeded.
    ReplayLogImport(ReplayDaos& daos, ReplayDebugInfo& info,
                    std::uint64_t maxHeld = replay::ImportBounds{}.heldBytes)
        : daos_(daos), info_(info), maxHeld_(maxHeld) {}

    void importLine(std::string_view line);
    ReplayLineClassifier::Kind classifyLine(std::string_view line) {
        return classifier_.classifyLine(line);
    }

private:
    using Buffer = std::vector<std::string>;

    void processTimedLine(std::string_view line);

    void hold(Buffer& buffer, std::string_view line);

    ReplayDaos& daos_;
    ReplayDebugInfo& info_;
    std::uint64_t maxHeld_;
    std::uint64_t held_ = 0;
    ReplayLineClassifier classifier_;
    Buffer variables_;
    Buffer dumps_;
    Buffer aadds_;
    Buffer returns_;
    Buffer outScopes_;
};

// The whole import of a recorded log into a new database: in one transaction, the tables, the
// execution (from the description at infoPath), its target and thread, every line of the log, the
// counters and, last, what a replay reads (replay_format.h: the steps, the tables' indexes and the
// stamp; made also when the log cannot be read). One transaction writes the file and its journal
// once, and the database appears whole or not at all. Progress goes to progress (when given). False
// when the log cannot be read; a line longer than the bounds allow, or too many bytes of lines
// gathered, throws BoundExceeded, and a request to stop ImportStopped.
bool ImportRecordedLog(ReplayDatabase& database, ReplayDaos& daos, const QString& logPath,
                       const QString& infoPath, replay::ImportProgress* progress,
                       const replay::ImportBounds& bounds = replay::ImportBounds{});
// The same for the log and the description open as descriptors (-1: none), read through
// descriptors of their own: the files an extraction folder held open holds, whatever its path
// leads to.
bool ImportRecordedLog(ReplayDatabase& database, ReplayDaos& daos, int log, int info,
                       replay::ImportProgress* progress,
                       const replay::ImportBounds& bounds = replay::ImportBounds{});
