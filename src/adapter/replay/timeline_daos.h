// The recorded execution's timeline: each timestamped line of the log is one step. A step names
// its source (SOURCE), the call stack at that moment (STACK_MOMENT, one row per level, over
// STACK_FRAME rows made by the "<Push>" lines) and gets one TIMELINE row.
//
// A timestamped line: "<HH:mm:ss:zzz>", one separating character, the source name, "-", the line
// number, "-", and the source's compile date up to the end of the line.
#pragma once

#include "adapter/replay/base_dao.h"
#include "adapter/replay/batched_insert.h"
#include "adapter/replay/replay_debug_info.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ReplayExecutionSourceDAO;

class ReplaySourceDAO : public BaseDAO {
public:
    ReplaySourceDAO(ReplayDatabase* database, ReplayExecutionSourceDAO* executionSources);
    std::string getTableName() const override { return "SOURCE"; }
    std::string getSeqName() const override { return "SOURCE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // Sets info.sourceId to the source's row, inserted (with its EXECUTION_SOURCE row) when the
    // database has none of that name.
    void getOrInsert(const std::string& sourceName, std::string_view compileDate,
                     ReplayDebugInfo& info);

private:
    ReplayExecutionSourceDAO* executionSources_;
    ReplayStatement select_;
    ReplayStatement insert_;
};

class ReplayStackFrameDAO : public BaseDAO {
public:
    explicit ReplayStackFrameDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "STACK_FRAME"; }
    std::string getSeqName() const override { return "STACKFRAME_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    void push(std::string_view sourceName, std::string_view functionName,
              std::string_view fullName, ReplayDebugInfo& info);
    void pop(std::string_view sourceName, std::string_view functionName, ReplayDebugInfo& info);

private:
    ReplayStatement insert_;
};

class ReplayStackMomentDAO : public BaseDAO {
public:
    explicit ReplayStackMomentDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "STACK_MOMENT"; }
    std::string getSeqName() const override { return "STACKMOMENT_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
    std::vector<std::string> getCreateIndexSql() const override;

    int insert(int lineNumber, int level, int frameId, int timelineId);

private:
    ReplayBatchedInsert insert_;
};

// The fields of a timestamped line.
struct ReplayTimedLine {
    std::string_view time;       // "HH:mm:ss:zzz"
    std::string_view sourceName;
    // Absent when the line has no "-" after the source: the previous line's values hold.
    std::optional<std::string_view> lineText;
    int lineNumber = 0;
    std::string_view compileDate;
};

class ReplayTimeLineDAO : public BaseDAO {
public:
    ReplayTimeLineDAO(ReplayDatabase* database, ReplaySourceDAO* sources,
                      ReplayStackFrameDAO* frames, ReplayStackMomentDAO* moments);
    std::string getTableName() const override { return "TIMELINE"; }
    std::string getSeqName() const override { return "TIMELINE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // A "<Push>" or "<Pop>" line: applied with the next timestamped line's source.
    void setPush(std::string_view line);
    void setPop(std::string_view line);
    // A timestamped line: the step's source, timeline id, stack moments and TIMELINE row.
    void processLine(std::string_view line, ReplayDebugInfo& info);

    // The TIMELINE rows of a target keyed by the text of their ID, each the row's column texts.
    std::map<std::string, std::vector<std::string>> selectByTarget(int targetId);

    static ReplayTimedLine parseLine(std::string_view line);
    // Milliseconds since the epoch of "HH:mm:ss:zzz" on 1 January 2019, local time; 0 for a time
    // that does not read.
    long long timestampOf(std::string_view time);

private:
    void insertTimeline(int stackMomentId, const ReplayDebugInfo& info);

    ReplaySourceDAO* sources_;
    ReplayStackFrameDAO* frames_;
    ReplayStackMomentDAO* moments_;
    bool push_ = false;
    bool pop_ = false;
    int lineNumber_ = 0;
    std::string time_;
    std::string lineText_;
    std::string sourceName_;
    std::string compileDate_;
    std::string marker_;
    // The start of each hour of the recording's day, computed once.
    long long hourStart_[24];
    bool hourKnown_[24] = {};
    ReplayBatchedInsert insert_;
    ReplayStatement select_;
};
