/*
 * Turns each timestamped line of the replay log into database rows. parseLine splits the line, and
 * processLine resolves the source through ReplaySourceDAO, applies any pending push or pop through
 * ReplayStackFrameDAO, writes one STACK_MOMENT per stack level through ReplayStackMomentDAO and
 * one TIMELINE row for the top level. All four DAOs share the caller's ReplayDebugInfo, which
 * carries the source and frame caches, the frame stack and the current ids from line to line.
 * setPush or setPop must come before the timestamped line they belong to, because the next
 * processLine consumes and clears their flags. Line number and compile date live in members, so a
 * line without them reuses the previous line's values.
 */
#include "adapter/replay/timeline_daos.h"

#include "adapter/replay/log_text.h"
#include "adapter/replay/record_daos.h"
#include "platform/log.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>

using replay::Mid;

// --- sources

ReplaySourceDAO::ReplaySourceDAO(ReplayDatabase* database,
                                 ReplayExecutionSourceDAO* executionSources)
    : BaseDAO(database),
      executionSources_(executionSources),
      select_(database, "SELECT ID FROM SOURCE WHERE SOURCENAME = ?1"),
      insert_(database, "INSERT INTO SOURCE (ID, COMPILEDATE, SOURCEHASHCODE, SOURCENAME) "
                        "VALUES(?1,?2,'',?3)") {}

std::string ReplaySourceDAO::getCreateTableSql() const {
    return createTableSql("(ID               NUMBER(10) NOT NULL, COMPILEDATE      VARCHAR, "
                          "SOURCEHASHCODE   VARCHAR, SOURCENAME       VARCHAR, PRIMARY KEY (ID))");
}

void ReplaySourceDAO::getOrInsert(const std::string& sourceName, std::string_view compileDate,
                                  ReplayDebugInfo& info) {
    // Lookups go first to info.sourceIds, then to the database, and only a name the database lacks
    // gets a new row.
    const auto cached = info.sourceIds.find(sourceName);
    int id = -1;
    if (cached != info.sourceIds.end()) {
        id = cached->second;
    } else {
        id = selectId(select_.bindText(1, sourceName), -1);
        // -1 is selectId's fallback when no row matches. Only a newly inserted source is linked to
        // the current execution through executionSources_; a name found in the database but not
        // yet cached is not linked again.
        if (id == -1) {
            id = nextId();
            insert_.bind(1, id).bindText(2, compileDate).bindText(3, sourceName).exec();
            executionSources_->insert(info.execution.id, id);
        }
        // Cached even when found in the database, so each name reaches the database at most once
        // per ReplayDebugInfo.
        info.sourceIds.emplace(sourceName, id);
    }
    info.sourceId = id;
}

// --- stack frames

ReplayStackFrameDAO::ReplayStackFrameDAO(ReplayDatabase* database)
    : BaseDAO(database),
      insert_(database, "INSERT INTO STACK_FRAME (ID, FUNCTIONNAME, STACKFULLNAME, SOURCEID, "
                        "THREADID) VALUES(?1,?2,?3,?4,?5)") {}

std::string ReplayStackFrameDAO::getCreateTableSql() const {
    return createTableSql("(ID               NUMBER(10) NOT NULL, FUNCTIONNAME     VARCHAR, "
                          "STACKFULLNAME    VARCHAR, SOURCEID         NUMBER(10), "
                          "THREADID         NUMBER(10), PRIMARY KEY (ID))");
}

namespace {

// Example: source "A.PRW" and function "FOO" give "A.PRW@FOO", so the same function name in two
// sources makes two frames.
std::string FrameKey(std::string_view sourceName, std::string_view functionName) {
    std::string key;
    key.reserve(sourceName.size() + 1 + functionName.size());
    key.append(sourceName).append(1, '@').append(functionName);
    return key;
}

bool OnStack(const ReplayDebugInfo& info, const ReplayDebugInfo::StackFrameInfo* frame) {
    return std::any_of(info.frameStack.begin(), info.frameStack.end(),
                       [frame](const ReplayDebugInfo::StackFrameInfo* f) { return f->id == frame->id; });
}

} // namespace

void ReplayStackFrameDAO::push(std::string_view sourceName, std::string_view functionName,
                               std::string_view fullName, ReplayDebugInfo& info) {
    // The current function name follows every push, even one that leaves the stack unchanged.
    info.functionName.assign(functionName);
    std::string key = FrameKey(sourceName, functionName);
    const auto cached = info.frameCache.find(key);
    if (cached != info.frameCache.end()) {
        ReplayDebugInfo::StackFrameInfo* frame = cached->second.get();
        // A function already on the stack (a repeated push) leaves the stack as it is.
        if (!OnStack(info, frame)) info.frameStack.push_back(frame);
    } else {
        // frameCache owns each frame, and frameStack and returnedFrame hold raw pointers to it.
        // These stay valid because moving the unique_ptr into the map does not move the object.
        auto frame = std::make_unique<ReplayDebugInfo::StackFrameInfo>();
        frame->id = nextId();
        frame->functionName.assign(functionName);
        // The row records info.sourceId and info.threadId as they are now, so the source must be
        // resolved before the push; processLine does that.
        insert_.bind(1, frame->id)
            .bindText(2, functionName)
            .bindText(3, fullName)
            .bind(4, info.sourceId)
            .bind(5, info.threadId)
            .exec();
        info.frameStack.push_back(frame.get());
        info.frameCache.emplace(std::move(key), std::move(frame));
    }
    // returnedFrame is seeded with the top frame only while it is still null; after that, pop sets
    // it.
    if (info.returnedFrame == nullptr) info.returnedFrame = info.frameStack.back();
}

void ReplayStackFrameDAO::pop(std::string_view sourceName, std::string_view functionName,
                              ReplayDebugInfo& info) {
    const auto cached = info.frameCache.find(FrameKey(sourceName, functionName));
    // A pop of a function never pushed is ignored and leaves returnedFrame and the stack
    // untouched.
    if (cached == info.frameCache.end()) return;
    ReplayDebugInfo::StackFrameInfo* frame = cached->second.get();
    info.returnedFrame = frame;
    auto& stack = info.frameStack;
    // Removes every occurrence wherever it sits, not just the top; frames above it stay on the
    // stack.
    stack.erase(std::remove(stack.begin(), stack.end(), frame), stack.end());
    // If the stack is now empty, functionName keeps the popped function's name.
    if (!stack.empty()) info.functionName = stack.back()->functionName;
}

// --- stack moments

ReplayStackMomentDAO::ReplayStackMomentDAO(ReplayDatabase* database)
    : BaseDAO(database), insert_(database, "INSERT INTO STACK_MOMENT VALUES", 5,
                                 [](ReplayStatement& single) { single.exec(); }) {}

std::string ReplayStackMomentDAO::getCreateTableSql() const {
    return createTableSql("(ID           NUMBER(10) NOT NULL, SOURCELINE   NUMBER(10), "
                          "STACKLEVEL   NUMBER(10), STACKFRAMEID NUMBER(10), "
                          "TIMELINEID   NUMBER(10), PRIMARY KEY (ID))");
}

std::vector<std::string> ReplayStackMomentDAO::getCreateIndexSql() const {
    // A replay session reads the stack of a step level by level.
    return {"CREATE INDEX IF NOT EXISTS STACK_MOMENT_STEP ON STACK_MOMENT (TIMELINEID, STACKLEVEL)"};
}

int ReplayStackMomentDAO::insert(int lineNumber, int level, int frameId, int timelineId) {
    // The id comes from the sequence before the row is handed to the batch, so the caller can link
    // the moment at once.
    const int id = nextId();
    using Row = ReplayBatchedInsert;
    insert_.add({Row::Int(id), Row::Int(lineNumber), Row::Int(level), Row::Int(frameId),
                 Row::Int(timelineId)});
    return id;
}

// --- the timeline

ReplayTimeLineDAO::ReplayTimeLineDAO(ReplayDatabase* database, ReplaySourceDAO* sources,
                                     ReplayStackFrameDAO* frames, ReplayStackMomentDAO* moments)
    : BaseDAO(database),
      sources_(sources),
      frames_(frames),
      moments_(moments),
      insert_(database, "INSERT INTO TIMELINE VALUES", 4,
              [database](ReplayStatement& single) {
                  std::string statement;
                  // On failure, the statement text that run fills in is printed with the message.
                  if (single.run(nullptr, &statement) != 0)
                      database->printFailureText("\nErro ao inserir TimeLine \nQuery:\n" +
                                                 statement + "\n");
              }),
      select_(database, "SELECT ID, TIMESTAMP, currentStackMomentId, targetId FROM TIMELINE "
                        "WHERE targetId = ?1 ORDER BY ID ASC") {}

std::string ReplayTimeLineDAO::getCreateTableSql() const {
    return createTableSql("(ID                     NUMBER(10) NOT NULL, "
                          "TIMESTAMP              NUMBER(19), "
                          "CURRENTSTACKMOMENTID   NUMBER(10), "
                          "TARGETID               NUMBER(10), PRIMARY KEY (ID))");
}

namespace {

// The text with every occurrence of the marker removed, the marker compared without case.
std::string WithoutMarker(std::string_view line, std::string_view marker) {
    // Example: "<push>FOO" with marker "<Push>" gives "FOO"; text around several markers is joined
    // together.
    std::string text;
    text.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (replay::StartsWithNoCase(line.substr(i), marker)) {
            i += marker.size();
        } else {
            text.push_back(line[i++]);
        }
    }
    return text;
}

// The first "-", one or more digits and "-" at or after from; -1 when none.
int LineNumberMarker(std::string_view line, int from) {
    // Example: in "A-B-12-X" the dash after A is skipped because "B" is not a digit, and 3, the
    // dash before "12", is returned. A digit run that reaches the end of the line without a
    // closing dash does not count.
    for (int i = replay::IndexOf(line, '-', from); i >= 0; i = replay::IndexOf(line, '-', i + 1)) {
        int j = i + 1;
        while (j < static_cast<int>(line.size()) && replay::IsDigit(static_cast<unsigned char>(line[j])))
            ++j;
        if (j > i + 1 && j < static_cast<int>(line.size()) && line[j] == '-') return i;
    }
    return -1;
}

} // namespace

void ReplayTimeLineDAO::setPush(std::string_view line) {
    marker_ = WithoutMarker(line, "<Push>");
    push_ = true;
}

void ReplayTimeLineDAO::setPop(std::string_view line) {
    marker_ = WithoutMarker(line, "<Pop>");
    pop_ = true;
}

ReplayTimedLine ReplayTimeLineDAO::parseLine(std::string_view line) {
    ReplayTimedLine parsed;
    // The time sits between the "<" at 0 and the ">" at 13, the separator is at 14, and the source
    // starts at 15. Example: "<10:20:30:400> PROG.PRW-12-ABC" gives time "10:20:30:400", marker
    // 23, source "PROG.PRW", line text "12" and compile date "ABC".
    parsed.time = Mid(line, 1, 12);
    const int m = LineNumberMarker(line, 15);
    // Using the digits-between-dashes marker, not the first dash, keeps a dash in the source name
    // from ending it unless digits and another dash follow.
    parsed.sourceName = m == -1 ? Mid(line, 15) : Mid(line, 15, m - 15);
    const int j = replay::IndexOf(line, '-', m + 1);
    if (j >= 0) {
        parsed.lineText = Mid(line, m + 1, j - (m + 1));
        parsed.lineNumber = replay::ToInt(*parsed.lineText);
        parsed.compileDate = Mid(line, j + 1);
    }
    return parsed;
}

long long ReplayTimeLineDAO::timestampOf(std::string_view time) {
    const auto digit = [&time](int i) { return time[static_cast<std::size_t>(i)] - '0'; };
    // The size test comes first so that the && chain never indexes past a shorter string.
    bool plain = time.size() == 12 && time[2] == ':' && time[5] == ':' && time[8] == ':';
    for (int i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        plain = plain && replay::IsDigit(static_cast<unsigned char>(time[static_cast<std::size_t>(i)]));
    if (!plain) {
        // Anything but the recorder's own form is read as Qt reads it.
        const QDateTime read = QDateTime::fromString(
            "01/01/2019 " + QString::fromLocal8Bit(time.data(), static_cast<int>(time.size())),
            "dd/MM/yyyy HH:mm:ss:z");
        return read.isValid() ? read.toMSecsSinceEpoch() : 0;
    }
    const int hour = digit(0) * 10 + digit(1);
    const int minute = digit(3) * 10 + digit(4);
    const int second = digit(6) * 10 + digit(7);
    const int millisecond = digit(9) * 100 + digit(10) * 10 + digit(11);
    // Out-of-range fields give 0, the same result as an unreadable time.
    if (hour > 23 || minute > 59 || second > 59) return 0;
    // hourStart_ is uninitialized; hourKnown_ guards each slot, so the local-time conversion runs
    // once per hour.
    if (!hourKnown_[hour]) {
        hourStart_[hour] =
            QDateTime(QDate(2019, 1, 1), QTime(hour, 0), Qt::LocalTime).toMSecsSinceEpoch();
        hourKnown_[hour] = true;
    }
    // Example: "10:20:30:400" gives hourStart_[10] + (20*60 + 30)*1000 + 400 = hourStart_[10] +
    // 1230400.
    return hourStart_[hour] + (minute * 60LL + second) * 1000 + millisecond;
}

void ReplayTimeLineDAO::processLine(std::string_view line, ReplayDebugInfo& info) {
    const ReplayTimedLine parsed = parseLine(line);
    // The parsed fields are views into line. They are copied into members because time, line
    // number and compile date must outlast this call.
    time_.assign(parsed.time);
    sourceName_.assign(parsed.sourceName);
    // Without a line number, the previous line's number and compile date stay in force.
    if (parsed.lineText) {
        lineText_.assign(*parsed.lineText);
        lineNumber_ = parsed.lineNumber;
        compileDate_.assign(parsed.compileDate);
    }
    info.sourceName = sourceName_;
    // Must run before the push below, which stores info.sourceId in the new frame row.
    sources_->getOrInsert(sourceName_, compileDate_, info);

    // A timeline id is used up even when the stack ends up empty and no TIMELINE row follows.
    const int timelineId = nextId();
    info.previousTimelineId = info.timelineId;
    info.timelineId = timelineId;

    // Each flag applies to one timestamped line and is cleared here; if both are set, push wins
    // and pop stays pending.
    if (push_) {
        std::string fullName = "[" + sourceName_ + "] " + marker_;
        frames_->push(sourceName_, marker_, fullName, info);
        push_ = false;
    } else if (pop_) {
        frames_->pop(sourceName_, marker_, info);
        pop_ = false;
    }

    // Writes one moment per level, bottom first; only the top level's moment becomes the TIMELINE
    // row's current moment and info.stackMomentId. An empty stack writes no moment and no TIMELINE
    // row, and info.stackLevel keeps its old value.
    const int top = static_cast<int>(info.frameStack.size()) - 1;
    for (int level = 0; level <= top; ++level) {
        info.stackLevel = level;
        const int momentId =
            moments_->insert(lineNumber_, level, info.frameStack[static_cast<std::size_t>(level)]->id,
                             info.timelineId);
        if (level == top) {
            insertTimeline(momentId, info);
            info.stackMomentId = momentId;
        }
    }
}

void ReplayTimeLineDAO::insertTimeline(int stackMomentId, const ReplayDebugInfo& info) {
    using Row = ReplayBatchedInsert;
    // The timestamp comes from the stored time_, which is the time of the line processLine just
    // handled.
    insert_.add({Row::Int(info.timelineId), Row::Int(timestampOf(time_)), Row::Int(stackMomentId),
                 Row::Int(info.targetId)});
}

std::map<std::string, std::vector<std::string>> ReplayTimeLineDAO::selectByTarget(int targetId) {
    std::map<std::string, std::vector<std::string>> rows;
    const int code = select_.bind(1, targetId).query([&rows](const ReplayRow& row) {
        if (row.columnCount() < 1) return;
        std::vector<std::string> columns;
        for (int column = 0; column < row.columnCount(); ++column)
            columns.emplace_back(row.text(column) != nullptr ? row.text(column) : "");
        // Keyed by the ID text in std::map order, so "10" sorts before "9" and the query's numeric
        // order is lost. A repeated ID keeps the last row.
        rows[columns.front()] = std::move(columns);
    });
    // On an error the code is logged, and the rows gathered so far are still returned.
    if (code != 0)
        LOG_F(INFO, "Ocorreu um erro ao selecionar todas as timelines (error code: %d)\n", code);
    return rows;
}
