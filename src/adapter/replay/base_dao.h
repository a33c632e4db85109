// The common base of the replay data-access objects: one table each, its CREATE statement, and
// ids drawn from the table's own counter in ORX_SEQ (the first id is 500).
//
// A counter is read from ORX_SEQ once per object (its row is created holding 500 when missing)
// and then kept in memory; saveSequence writes it back at the end of an import, inside the
// import's transaction.
#pragma once

#include "adapter/replay/replay_database.h"

#include <string>
#include <vector>

class BaseDAO {
public:
    explicit BaseDAO(ReplayDatabase* database);
    virtual ~BaseDAO();
    BaseDAO(const BaseDAO&) = delete;
    BaseDAO& operator=(const BaseDAO&) = delete;

    virtual std::string getTableName() const = 0;
    virtual std::string getSeqName() const = 0;
    virtual std::string getCreateTableSql() const = 0;
    // Indexes for the database's readers. Nothing the import does reads through them, so they
    // are made once its rows are in: one sort each instead of an index kept up row by row.
    virtual std::vector<std::string> getCreateIndexSql() const { return {}; }

    void createTable();
    int nextId();
    // Stores the counter into ORX_SEQ when this object drew or was given one; returns it.
    int saveSequence();

protected:
    // A counter that comes from elsewhere (the execution's id from the archive).
    void setSequence(int value) { sequence_ = value; }
    // "CREATE TABLE IF NOT EXISTS <table> " followed by the column list.
    std::string createTableSql(const std::string& columns) const;
    // Runs a query (its values bound) and reads every column of every row as a number (NULL
    // or text that is no number as 0); the last one read, or none when there is no row.
    static int selectId(ReplayStatement& query, int none);

    ReplayDatabase* database_;

private:
    int sequence_ = -1;
    bool found_ = false;
    ReplayStatement selectSequence_;
    ReplayStatement insertSequence_;
    ReplayStatement updateSequence_;
};

// The table of counters, one row per counter name.
class ReplayOrxSeqDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "ORX_SEQ"; }
    std::string getSeqName() const override { return "ORXSEQ_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
};
