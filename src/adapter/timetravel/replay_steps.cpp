/*
 * Reads each kind of row through its own prepared statement, bound and run per call. Every step
 * query passes through one(), which narrows each column into the Step fields; a row whose numbers
 * do not fit yields an invalid step and records damage, of which only the first message is kept
 * until clearDamage(). Stack rows, frames, sources and timestamps are read directly, without
 * recording damage.
 */
#include "adapter/timetravel/replay_steps.h"

#include "adapter/timetravel/replay_queries.h"
#include "adapter/timetravel/row_numbers.h"

#include <algorithm>
#include <climits>

namespace timetravel {

namespace {

QString Text(const ReplayRow& row, int column) {
    const char* text = row.text(column);
    // A NULL column reads as an empty string; text is decoded in the local 8-bit encoding.
    return text != nullptr ? QString::fromLocal8Bit(text) : QString();
}

// The file-name part of a recorded source name, upper-cased as the IDE's sources are keyed.
QString FileKey(const QString& name) {
    // Takes the later of the last '/' and '\\', so "C:\\src/main.prg" keys as "MAIN.PRG"; with
    // neither, cut is -1 and the whole name is kept.
    const int cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1).trimmed().toUpper();
}

} // namespace

ReplaySteps::ReplaySteps(ReplayDatabase* database)
    : at_(database, sql::kStepAt), after_(database, sql::kStepAfter),
      before_(database, sql::kStepBefore), arrivalAfter_(database, sql::kArrivalAfter),
      arrivalBefore_(database, sql::kArrivalBefore),
      arrivalNumbered_(database, sql::kArrivalNumbered), stackRow_(database, sql::kStackRow),
      frame_(database, sql::kFrame), sources_(database, sql::kSources),
      timestamp_(database, sql::kTimestamp) {}

// When the query gives no row, sound stays true and the default step (id -1) is returned: no step,
// but no damage either.
Step ReplaySteps::one(ReplayStatement& query) {
    Step step;
    bool sound = true;
    long long id = -1;
    query.query([&](const ReplayRow& row) {
        id = row.integer(0);
        sound = Narrow(row, 0, 0, &step.id) && Narrow(row, 1, 0, &step.level) &&
                Narrow(row, 2, INT_MIN, &step.line) && IdOr(row, 3, &step.frameId) &&
                IdOr(row, 4, &step.sourceId) && Narrow(row, 5, INT_MIN, &step.hit) &&
                IdOr(row, 6, &step.nextOver) && IdOr(row, 7, &step.nextOut) &&
                IdOr(row, 8, &step.prevOver) && IdOr(row, 9, &step.prevOut);
    });
    if (sound) return step;
    // id holds the raw 64-bit column, so the message names the row even when its id did not fit an
    // int.
    damaged(QStringLiteral("its step %1 holds a number no import writes").arg(id));
    return {};
}

void ReplaySteps::damaged(const QString& what) {
    // Later damage within the same request is dropped, so the first cause is the one reported.
    if (damage_.isEmpty()) damage_ = what;
}

Step ReplaySteps::at(int id) {
    return one(at_.bind(1, id));
}
Step ReplaySteps::first() {
    return after(INT_MIN);
}
Step ReplaySteps::last() {
    // A step's id may be INT_MAX itself.
    return before(static_cast<long long>(INT_MAX) + 1);
}
Step ReplaySteps::after(long long id) {
    return one(after_.bind(1, id));
}
Step ReplaySteps::before(long long id) {
    return one(before_.bind(1, id));
}

Step ReplaySteps::arrivalAfter(int sourceId, int line, long long id) {
    return one(arrivalAfter_.bind(1, sourceId).bind(2, line).bind(3, id));
}

Step ReplaySteps::arrivalBefore(int sourceId, int line, long long id) {
    return one(arrivalBefore_.bind(1, sourceId).bind(2, line).bind(3, id));
}

Step ReplaySteps::arrivalNumbered(int sourceId, int line, int hit) {
    return one(arrivalNumbered_.bind(1, sourceId).bind(2, line).bind(3, hit));
}

StackRow ReplaySteps::stackRow(int id, int level) {
    StackRow stack;
    stackRow_.bind(1, id).bind(2, level).query([&stack](const ReplayRow& row) {
        // found stays false both when there is no row and when its line or frame id is out of
        // range.
        stack.found = Narrow(row, 0, INT_MIN, &stack.line) && IdOr(row, 1, &stack.frameId);
    });
    return stack;
}

FrameRow ReplaySteps::frame(int frameId) {
    FrameRow frame;
    frame_.bind(1, frameId).query([&frame](const ReplayRow& row) {
        frame.function = Text(row, 0);
        frame.source = Text(row, 1);
        IdOr(row, 2, &frame.sourceId);
    });
    return frame;
}

std::vector<int> ReplaySteps::sourcesNamed(const QString& name) {
    // SOURCE holds one row per source file of the recording: few enough to read whole when
    // breakpoints change.
    const QString key = FileKey(name);
    std::vector<int> ids;
    sources_.query([&](const ReplayRow& row) {
        int id = -1;
        // Rows whose id is negative or does not read are skipped, so only usable SOURCE ids are
        // returned.
        if (FileKey(Text(row, 1)) == key && IdOr(row, 0, &id) && id >= 0) ids.push_back(id);
    });
    return ids;
}

long long ReplaySteps::timestamp(int id) {
    long long value = 0;
    // A step without a row reads as timestamp 0.
    timestamp_.bind(1, id).query([&value](const ReplayRow& row) { value = row.integer(0); });
    return value;
}

} // namespace timetravel
