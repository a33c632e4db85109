// The recorded run itself: the execution (from EXECUTIONSINFO.TXT), its target and thread, the
// contexts that variable moments name, the link between an execution and its sources, and the
// tables every replay database carries although the import writes no rows into them.
#pragma once

#include "adapter/replay/base_dao.h"
#include "adapter/replay/replay_debug_info.h"

#include <QString>

class QFile;

#include <string>
#include <unordered_map>

class ReplayExecutionDAO : public BaseDAO {
public:
    explicit ReplayExecutionDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "EXECUTION"; }
    std::string getSeqName() const override { return "EXECUTION_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // Reads the description and inserts the one EXECUTION row of the import.
    void importInfo(const QString& path, ReplayDebugInfo& info);
    // The same for the description open as fd (-1: none).
    void importInfo(int fd, ReplayDebugInfo& info);
    void parseInfo(const QString& path, ReplayDebugInfo& info);
    void parseInfo(QFile& file, ReplayDebugInfo& info);
    void insertExecution(ReplayDebugInfo& info);

    const std::string& replayVersion() const { return replayVersion_; }

private:
    std::string replayVersion_;
    ReplayStatement insert_;
};

class ReplayTargetDAO : public BaseDAO {
public:
    explicit ReplayTargetDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "TARGET"; }
    std::string getSeqName() const override { return "TARGET_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // The execution's target, inserted when it has none; sets info.targetId.
    void getOrInsert(ReplayDebugInfo& info);

private:
    int targetId_ = -1;
    ReplayStatement select_;
    ReplayStatement insert_;
};

class ReplayThreadDAO : public BaseDAO {
public:
    explicit ReplayThreadDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "THREAD"; }
    std::string getSeqName() const override { return "THREAD_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    // The target's thread, inserted when it has none; sets info.threadId.
    void getOrInsert(ReplayDebugInfo& info);

private:
    int threadId_ = -1;
    ReplayStatement select_;
    ReplayStatement insert_;
};

class ReplayContextDAO : public BaseDAO {
public:
    explicit ReplayContextDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "CONTEXT"; }
    std::string getSeqName() const override { return "CONTEXT_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
    std::vector<std::string> getCreateIndexSql() const override;

    // The id of the context named (blanks around it dropped, case kept), inserted once per name.
    int getOrInsert(std::string_view name);
    int insert(std::string_view name);
    // The id of the context of exactly that name, or -1.
    int find(std::string_view name) const;

private:
    std::unordered_map<std::string, int> ids_;
    // The name looked up last and its id: moments of one function ask for it again and again.
    std::string lastName_;
    int lastId_ = -1;
    mutable std::string key_;
    ReplayStatement insert_;
};

class ReplayExecutionSourceDAO : public BaseDAO {
public:
    explicit ReplayExecutionSourceDAO(ReplayDatabase* database);
    std::string getTableName() const override { return "EXECUTION_SOURCE"; }
    std::string getSeqName() const override { return "EXECUTIONSOURCE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;

    void insert(int executionId, int sourceId);

private:
    ReplayStatement insert_;
};

class ReplayFunctionDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "FUNCTION"; }
    std::string getSeqName() const override { return "FUNCTION_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
};

class ReplayTableDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "TABLE_KOVA"; }
    std::string getSeqName() const override { return "TABLE_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
};

class ReplayTableMemberDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "TABLE_MEMBER"; }
    std::string getSeqName() const override { return "TABLEMEMBER_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
};

class ReplayTableMomentDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "TABLEMOMENTENTITY"; }
    std::string getSeqName() const override { return "TABLEMOMENT_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
};
