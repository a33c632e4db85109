// The replay database: one SQLite connection shared by the data-access objects of an import (or
// of the emulator), and the statements they run on it.
//
// Every statement that carries a value runs as a prepared statement with bound parameters: the
// values come from a recorded archive, and a value pasted into SQL text could end the statement
// and add one of its own. Fixed statements (tables, indexes, transactions) run as text.
//
// The wrapper's messages are console texts: on standard output in the import mode, in the log
// while standard output carries the DAP stream (platform/console.h decides).
//
// A database, its statements and the objects that use them belong to one thread.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class ReplayBatchedInsert;
class ReplayDatabase;

// Meters what the queries of a connection read: asked once before each query runs and once for
// each row it gives, with that row's bytes of text; a false answer stops the query, which then
// fails with SQLITE_INTERRUPT.
class ReplayReadMeter {
public:
    virtual bool take(long long bytes) = 0;

protected:
    ~ReplayReadMeter() = default;
};

// One result row of a query.
class ReplayRow {
public:
    explicit ReplayRow(sqlite3_stmt* statement) : statement_(statement) {}
    int columnCount() const;
    // The column's text, or null for NULL.
    const char* text(int column) const;
    // The column as a 64-bit integer (0 for NULL), and whether it is NULL.
    long long integer(int column) const;
    bool isNull(int column) const;

private:
    sqlite3_stmt* statement_;
};

// A prepared statement, compiled on first use and kept until its database closes. Its compiled
// form outlives it: a later statement of the same text on the same database takes it over
// instead of compiling the text again, so that sets of data-access objects made one after
// another on one database (the import's fuzz target makes one per input) compile their
// statements once. Parameters are numbered from 1, as "?1" in the text. Texts are bound by
// reference: bind and run in one expression (or keep the texts alive until the run).
class ReplayStatement {
public:
    ReplayStatement(ReplayDatabase* database, std::string sql);
    ~ReplayStatement();
    ReplayStatement(const ReplayStatement&) = delete;
    ReplayStatement& operator=(const ReplayStatement&) = delete;

    ReplayStatement& bind(int index, long long value);
    ReplayStatement& bindText(int index, std::string_view text);
    ReplayStatement& bindNull(int index);
    // NULL for a negative id, the number otherwise.
    ReplayStatement& bindId(int index, int id);

    // Runs the statement with its bound values; rows are passed to onRow (when given). Returns
    // SQLite's result code (0 for success) and, on failure, its message in *error. The bindings
    // are cleared afterwards.
    template <class OnRow>
    int query(OnRow&& onRow, std::string* error = nullptr) {
        return step(&CallRow<OnRow>, &onRow, error, nullptr);
    }
    // On failure *failedSql (when given) receives the statement's text with its bound values.
    int run(std::string* error = nullptr, std::string* failedSql = nullptr) {
        return step(nullptr, nullptr, error, failedSql);
    }
    // run, printing "\nSQL Error: \n" and the message on failure.
    void exec();

    const std::string& sql() const { return sql_; }

private:
    friend class ReplayDatabase;
    using RowFunction = void (*)(void* data, const ReplayRow& row);
    template <class OnRow>
    static void CallRow(void* data, const ReplayRow& row) {
        (*static_cast<OnRow*>(data))(row);
    }
    bool prepare(std::string* error);
    int step(RowFunction onRow, void* data, std::string* error, std::string* failedSql);
    void finalize();

    ReplayDatabase* database_;
    std::string sql_;
    // Rows that wait in a batch need not be written before another INSERT.
    bool insert_;
    sqlite3_stmt* statement_ = nullptr;
    bool pendingBindings_ = false;
};

class ReplayDatabase {
public:
    ReplayDatabase() = default;
    // Closes a connection left open.
    ~ReplayDatabase();
    ReplayDatabase(const ReplayDatabase&) = delete;
    ReplayDatabase& operator=(const ReplayDatabase&) = delete;

    enum class Access {
        Create,    // the import's: made when missing
        ReadWrite, // an existing file
        // An existing file, never written.
        ReadOnly,
    };
    // Opens the database file; a symbolic link in its place is not followed. The import's open
    // (Create) prints "Opened database successfully\n" or "ERROR: Can't open database: %1\n";
    // the others print nothing (lastError() says why). Returns whether it opened. vfs names the
    // SQLite VFS that opens path (null: the default); a replay reads the file it checked through
    // one of its own (timetravel/checked_database.h).
    bool open(const QString& path, Access access = Access::Create, const char* vfs = nullptr);
    void close();
    bool isOpen() const { return open_; }

    int beginTransaction(std::string* error);
    int endTransaction(std::string* error);
    // Runs fixed statement text; on failure prints "\nSQL Error: \n" and SQLite's message.
    void exec(const std::string& sql);
    int execNoCallback(const std::string& sql, std::string* error);

    sqlite3* handle() const { return db_; }
    // SQLite's message of the last failure; for a file the import writes, followed by the first
    // file that failed and the system's cause ("unable to open database file (opening
    // .../tmp.rpl-journal failed: Permission denied)").
    std::string lastError() const;

    // Meters every query from now on (null: none). The meter outlives its use.
    void setReadMeter(ReplayReadMeter* meter) { meter_ = meter; }

    // From now on, once requested() says so, a running statement stops within a few thousand of
    // SQLite's steps (the making of an index included) and every later one fails at once, with
    // SQLITE_INTERRUPT; failures are then counted but not printed: the work they belonged to is
    // being abandoned. An interrupted statement rolls the open transaction back, so that
    // nothing runs after it, which would commit each statement on its own. requested reads a
    // flag that a signal may set.
    void stopWhen(bool (*requested)());
    bool stopping() const { return stopRequested_ != nullptr && stopRequested_(); }

    // Writes the rows that wait in batches (ReplayBatchedInsert). Statements run through this
    // class do it themselves before anything but an INSERT; a caller that uses handle() directly
    // calls it first.
    void flushPending();

    // A console text of the database layer.
    static void print(std::string_view text);
    // Prints "\n<caption>\n", the message and an end of line when code is not 0, and counts the
    // failure.
    void printFailure(const char* caption, int code, const std::string& message);
    // Prints a failure's own text and counts the failure.
    void printFailureText(std::string_view text);
    // Failed statements since the database was opened, and SQLite's message for the first
    // ("database or disk is full", "disk I/O error"), with the file and cause as lastError.
    int failures() const { return failures_; }
    const std::string& firstFailure() const { return firstFailure_; }

private:
    friend class ReplayStatement;
    friend class ReplayBatchedInsert;
    void attach(ReplayStatement* statement);
    void detach(ReplayStatement* statement);
    void attach(ReplayBatchedInsert* batch);
    void detach(ReplayBatchedInsert* batch);
    // The compiled statements of statements that have gone, by their text.
    void keepCompiled(const std::string& sql, sqlite3_stmt* compiled);
    sqlite3_stmt* takeCompiled(const std::string& sql);

    // message, and the file that failed and why when the connection's files are watched.
    std::string WithCause(const std::string& message) const;

    sqlite3* db_ = nullptr;
    bool open_ = false;
    bool watched_ = false;
    int failures_ = 0;
    std::string firstFailure_;
    std::vector<ReplayStatement*> statements_;
    std::vector<ReplayBatchedInsert*> batches_;
    bool flushing_ = false;
    ReplayReadMeter* meter_ = nullptr;
    bool (*stopRequested_)() = nullptr;
    std::unordered_multimap<std::string, sqlite3_stmt*> compiled_;
};
