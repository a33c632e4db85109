/*
 * Draws ids for each data-access object from its counter row in ORX_SEQ: nextId reads the row once
 * through the prepared select, inserts it when missing and then counts in memory, while
 * saveSequence writes the count back through the prepared update. createTable runs whatever CREATE
 * statement the subclass builds.
 */
#include "adapter/replay/base_dao.h"

#include "adapter/replay/log_text.h"

BaseDAO::BaseDAO(ReplayDatabase* database)
    : database_(database),
      selectSequence_(database, "SELECT SEQ_COUNT FROM ORX_SEQ WHERE SEQ_NAME = ?1"),
      insertSequence_(database, "INSERT INTO ORX_SEQ (SEQ_NAME, SEQ_COUNT) VALUES(?1,500)"),
      updateSequence_(database, "UPDATE ORX_SEQ SET SEQ_COUNT = ?1 WHERE SEQ_NAME = ?2") {}

BaseDAO::~BaseDAO() = default;

std::string BaseDAO::createTableSql(const std::string& columns) const {
    return "CREATE TABLE IF NOT EXISTS " + getTableName() + " " + columns;
}

int BaseDAO::selectId(ReplayStatement& query, int none) {
    int id = none;
    query.query([&id](const ReplayRow& row) {
        for (int column = 0; column < row.columnCount(); ++column)
            id = row.text(column) != nullptr ? replay::ToInt(row.text(column)) : 0;
    });
    return id;
}

void BaseDAO::createTable() {
    database_->exec(getCreateTableSql());
}

int BaseDAO::nextId() {
    // Only the first call reads ORX_SEQ, and its failure is logged; a missing row is inserted
    // holding 500 while the count starts at 499, so the first id is 500. With a stored 731 the
    // first id is 732.
    if (sequence_ == -1) {
        found_ = false;
        std::string error;
        const std::string name = getSeqName();
        const int code = selectSequence_.bindText(1, name).query(
            [this](const ReplayRow& row) {
                for (int column = 0; column < row.columnCount(); ++column) {
                    found_ = true;
                    const char* text = row.text(column);
                    sequence_ = text != nullptr ? replay::ToInt(text) : 0;
                }
            },
            &error);
        database_->printFailure("ERRO (SELECT ORX_SEQ): ", code, error);
        if (!found_) {
            const int inserted = insertSequence_.bindText(1, name).run(&error);
            database_->printFailure("ERRO (INSERT ORX_SEQ): ", inserted, error);
            sequence_ = 499;
        }
    }
    return ++sequence_;
}

int BaseDAO::saveSequence() {
    // Nothing is written while the counter was never drawn nor set (still -1).
    if (sequence_ > 0) {
        std::string error;
        const int code = updateSequence_.bind(1, sequence_).bindText(2, getSeqName()).run(&error);
        database_->printFailure("ERRO (UPDATE ORX_SEQ): ", code, error);
    }
    return sequence_;
}

std::string ReplayOrxSeqDAO::getCreateTableSql() const {
    return createTableSql(
        "(SEQ_NAME     VARCHAR(50) NOT NULL, SEQ_COUNT    NUMBER(19), PRIMARY KEY (SEQ_NAME))");
}
