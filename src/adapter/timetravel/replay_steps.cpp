#include "adapter/timetravel/replay_steps.h"

#include "adapter/timetravel/replay_queries.h"

#include <algorithm>
#include <climits>

namespace timetravel {

namespace {

int IdOr(const ReplayRow& row, int column) {
    return row.isNull(column) ? -1 : static_cast<int>(row.integer(column));
}

QString Text(const ReplayRow& row, int column) {
    const char* text = row.text(column);
    return text != nullptr ? QString::fromLocal8Bit(text) : QString();
}

// The file-name part of a recorded source name, upper-cased as the IDE's sources are keyed.
QString FileKey(const QString& name) {
    const int cut =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1).trimmed().toUpper();
}

} // namespace

ReplaySteps::ReplaySteps(ReplayDatabase* database)
    : at_(database, sql::kStepAt), after_(database, sql::kStepAfter),
      before_(database, sql::kStepBefore), arrivalAfter_(database, sql::kArrivalAfter),
      arrivalBefore_(database, sql::kArrivalBefore),
      arrivalNumbered_(database, sql::kArrivalNumbered), stack_(database, sql::kStackAt),
      frame_(database, sql::kFrame), sources_(database, sql::kSources),
      timestamp_(database, sql::kTimestamp) {}

Step ReplaySteps::one(ReplayStatement& query) {
    Step step;
    query.query([&step](const ReplayRow& row) {
        step.id = static_cast<int>(row.integer(0));
        step.level = static_cast<int>(row.integer(1));
        step.line = static_cast<int>(row.integer(2));
        step.frameId = IdOr(row, 3);
        step.sourceId = IdOr(row, 4);
        step.hit = static_cast<int>(row.integer(5));
        step.nextOver = IdOr(row, 6);
        step.nextOut = IdOr(row, 7);
        step.prevOver = IdOr(row, 8);
        step.prevOut = IdOr(row, 9);
    });
    return step;
}

Step ReplaySteps::at(int id) {
    return one(at_.bind(1, id));
}
Step ReplaySteps::first() {
    return after(INT_MIN);
}
Step ReplaySteps::last() {
    return before(INT_MAX);
}
Step ReplaySteps::after(int id) {
    return one(after_.bind(1, id));
}
Step ReplaySteps::before(int id) {
    return one(before_.bind(1, id));
}

Step ReplaySteps::arrivalAfter(int sourceId, int line, int id) {
    return one(arrivalAfter_.bind(1, sourceId).bind(2, line).bind(3, id));
}

Step ReplaySteps::arrivalBefore(int sourceId, int line, int id) {
    return one(arrivalBefore_.bind(1, sourceId).bind(2, line).bind(3, id));
}

Step ReplaySteps::arrivalNumbered(int sourceId, int line, int hit) {
    return one(arrivalNumbered_.bind(1, sourceId).bind(2, line).bind(3, hit));
}

std::vector<StackRow> ReplaySteps::stackAt(int id) {
    std::vector<StackRow> rows;
    stack_.bind(1, id).query([&rows](const ReplayRow& row) {
        rows.push_back(
            {static_cast<int>(row.integer(0)), static_cast<int>(row.integer(1)), IdOr(row, 2)});
    });
    return rows;
}

FrameRow ReplaySteps::frame(int frameId) {
    FrameRow frame;
    frame_.bind(1, frameId).query([&frame](const ReplayRow& row) {
        frame.function = Text(row, 0);
        frame.source = Text(row, 1);
        frame.sourceId = IdOr(row, 2);
    });
    return frame;
}

std::vector<int> ReplaySteps::sourcesNamed(const QString& name) {
    // SOURCE holds one row per source file of the recording: few enough to read whole when
    // breakpoints change.
    const QString key = FileKey(name);
    std::vector<int> ids;
    sources_.query([&](const ReplayRow& row) {
        if (FileKey(Text(row, 1)) == key) ids.push_back(IdOr(row, 0));
    });
    return ids;
}

long long ReplaySteps::timestamp(int id) {
    long long value = 0;
    timestamp_.bind(1, id).query([&value](const ReplayRow& row) { value = row.integer(0); });
    return value;
}

} // namespace timetravel
