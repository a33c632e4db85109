// Rows of one table written a few dozen at a time through one multi-row INSERT. A statement per
// row starts each row's search for its place (in the table and in its key's index) at the root,
// and that search costs more as the table grows; one statement keeps its cursors on the last
// pages for all its rows, so a row costs the same at any size of the table.
//
// The rows wait in memory until a batch is full or until the database runs anything but an
// INSERT (a query, an update, a transaction's end, an index) or closes: every reader and every
// update sees them. A batch that fails is written again row by row through the single-row
// statement, so each row succeeds or fails, and reports it, as it would have alone.
//
// Values are integers or NULL.
#pragma once

#include "adapter/replay/replay_database.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class ReplayBatchedInsert {
public:
    struct Cell {
        long long value;
        bool null;
    };
    static Cell Int(long long value) { return {value, false}; }
    // NULL for a negative id, the number otherwise (as ReplayStatement::bindId).
    static Cell Id(int id) { return id < 0 ? Cell{0, true} : Cell{id, false}; }
    static constexpr Cell Null{0, true};

    // Runs the single-row statement with one row bound and reports its failure.
    using RunOne = std::function<void(ReplayStatement& single)>;

    // insertInto: "INSERT INTO <table> (<columns>) VALUES" for `columns` columns.
    ReplayBatchedInsert(ReplayDatabase* database, std::string insertInto, int columns,
                        RunOne runOne);
    // Writes what waits while the database is open.
    ~ReplayBatchedInsert();
    ReplayBatchedInsert(const ReplayBatchedInsert&) = delete;
    ReplayBatchedInsert& operator=(const ReplayBatchedInsert&) = delete;

    // One row, its values in the columns' order.
    void add(std::initializer_list<Cell> row);
    // Writes the rows that wait.
    void flush();
    bool pending() const { return !cells_.empty(); }

    static constexpr int kRows = 32;

private:
    friend class ReplayDatabase;
    ReplayStatement& statementFor(int rows);
    void bindRows(ReplayStatement& statement, std::size_t firstRow, int rows);

    ReplayDatabase* database_;
    std::string insertInto_;
    int columns_;
    RunOne runOne_;
    std::vector<Cell> cells_;
    // By row count - 1, made on first use.
    std::vector<std::unique_ptr<ReplayStatement>> statements_;
};
