/*
 * Buffers rows as flat cells and writes them with one multi-row INSERT per batch of kRows. Each
 * row count's statement is built on first use and kept. Rows stay buffered until a batch fills,
 * flush is called or the object is destroyed, which flushes first while the database is open. The
 * object attaches to the database on creation and detaches on destruction.
 */
#include "adapter/replay/batched_insert.h"

#include <sqlite3.h>

ReplayBatchedInsert::ReplayBatchedInsert(ReplayDatabase* database, std::string insertInto,
                                         int columns, RunOne runOne)
    : database_(database), insertInto_(std::move(insertInto)), columns_(columns),
      runOne_(std::move(runOne)), statements_(kRows) {
    cells_.reserve(static_cast<std::size_t>(kRows * columns_));
    if (database_ != nullptr) database_->attach(this);
}

ReplayBatchedInsert::~ReplayBatchedInsert() {
    if (database_ != nullptr) {
        if (database_->isOpen()) flush();
        database_->detach(this);
    }
}

void ReplayBatchedInsert::add(std::initializer_list<Cell> row) {
    cells_.insert(cells_.end(), row.begin(), row.end());
    // Each row must bring exactly columns_ cells, or every later row's cells shift into the wrong
    // columns.
    if (cells_.size() >= static_cast<std::size_t>(kRows * columns_)) flush();
}

ReplayStatement& ReplayBatchedInsert::statementFor(int rows) {
    // Slot rows-1 holds the statement for that many rows; with 3 columns and 2 rows the SQL is
    // insertInto_ followed by (?,?,?),(?,?,?).
    std::unique_ptr<ReplayStatement>& statement = statements_[static_cast<std::size_t>(rows - 1)];
    if (statement == nullptr) {
        std::string sql = insertInto_;
        for (int row = 0; row < rows; ++row) {
            sql += row == 0 ? "(" : ",(";
            for (int column = 0; column < columns_; ++column)
                sql += column == 0 ? "?" : ",?";
            sql += ")";
        }
        statement = std::make_unique<ReplayStatement>(database_, std::move(sql));
    }
    return *statement;
}

void ReplayBatchedInsert::bindRows(ReplayStatement& statement, std::size_t firstRow, int rows) {
    const std::size_t columns = static_cast<std::size_t>(columns_);
    // Parameters are numbered from 1 across the rows bound: with 3 columns, firstRow 2 and one
    // row, cells 6 to 8 become parameters 1 to 3.
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows) * columns; ++i) {
        const Cell& cell = cells_[firstRow * columns + i];
        const int index = static_cast<int>(i) + 1;
        if (cell.null) {
            statement.bindNull(index);
        } else {
            statement.bind(index, cell.value);
        }
    }
}

void ReplayBatchedInsert::flush() {
    if (cells_.empty() || database_ == nullptr) return;
    // A flush before the batch is full uses the smaller statement that matches the rows held.
    const int rows = static_cast<int>(cells_.size() / static_cast<std::size_t>(columns_));
    ReplayStatement& batch = statementFor(rows);
    bindRows(batch, 0, rows);
    // A failed statement leaves none of its rows: each is tried again alone, unless the batch
    // was interrupted, which ends the transaction the rows were for.
    const int code = batch.run();
    if (code != SQLITE_OK && code != SQLITE_INTERRUPT) {
        ReplayStatement& single = statementFor(1);
        for (int row = 0; row < rows; ++row) {
            bindRows(single, static_cast<std::size_t>(row), 1);
            runOne_(single);
        }
    }
    cells_.clear();
}
