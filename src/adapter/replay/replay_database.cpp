/*
 * Wraps one SQLite connection: ReplayStatement prepares its SQL lazily on first bind or step,
 * binds by position, steps rows to a callback and resets afterwards, and on destruction hands its
 * compiled form to the connection, which gives it to the next statement of the same text. The
 * connection keeps every live statement and batched insert: before a statement that is not an
 * INSERT, before SQL run by text, and on close it flushes the batches so their rows are in the
 * table. Failures are printed and counted, the first kept with the file's cause; a stop request or
 * a read meter can interrupt a statement mid-run.
 */
#include "adapter/replay/replay_database.h"

#include "adapter/replay/batched_insert.h"
#include "adapter/replay/console_text.h"
#include "adapter/replay/watched_files.h"

#include <sqlite3.h>

#include <algorithm>

// --- rows

int ReplayRow::columnCount() const { return sqlite3_column_count(statement_); }

// Null for a NULL column; the pointer lasts only until the next step or reset.
const char* ReplayRow::text(int column) const {
    return reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
}

long long ReplayRow::integer(int column) const { return sqlite3_column_int64(statement_, column); }

bool ReplayRow::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

// --- statements

namespace {

// The bytes of a row's texts and blobs (numbers are not made texts to count them).
long long RowBytes(sqlite3_stmt* statement) {
    long long bytes = 0;
    // Counts down over the columns; number columns add nothing.
    for (int column = sqlite3_column_count(statement); column-- > 0;) {
        const int type = sqlite3_column_type(statement, column);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB)
            bytes += sqlite3_column_bytes(statement, column);
    }
    return bytes;
}

} // namespace

// Only SQL starting exactly with "INSERT" counts as an insert: "insert into" or a leading space
// makes it a read that flushes batches first.
ReplayStatement::ReplayStatement(ReplayDatabase* database, std::string sql)
    : database_(database), sql_(std::move(sql)), insert_(sql_.compare(0, 6, "INSERT") == 0) {
    if (database_ != nullptr) database_->attach(this);
}

// The compiled statement goes to the connection's pool, so a later statement of the same text
// skips preparing; finalize then only clears the binding flag.
ReplayStatement::~ReplayStatement() {
    if (database_ != nullptr && statement_ != nullptr) {
        database_->keepCompiled(sql_, statement_);
        statement_ = nullptr;
    }
    finalize();
    if (database_ != nullptr) database_->detach(this);
}

void ReplayStatement::finalize() {
    if (statement_ != nullptr) sqlite3_finalize(statement_);
    statement_ = nullptr;
    pendingBindings_ = false;
}

// Returns at once when compiled; otherwise takes a pooled compilation, and prepares only when none
// is kept. The length counts the terminating NUL, which SQLite takes as the end of the text.
bool ReplayStatement::prepare(std::string* error) {
    if (statement_ != nullptr) return true;
    sqlite3* db = database_ != nullptr ? database_->handle() : nullptr;
    if (db == nullptr) {
        if (error != nullptr) *error = "the database is not open";
        return false;
    }
    statement_ = database_->takeCompiled(sql_);
    if (statement_ != nullptr) return true;
    if (sqlite3_prepare_v2(db, sql_.c_str(), static_cast<int>(sql_.size() + 1), &statement_,
                           nullptr) != SQLITE_OK) {
        if (error != nullptr) *error = sqlite3_errmsg(db);
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return false;
    }
    return true;
}

// When preparing fails the value is dropped silently; the step that follows reports the error.
ReplayStatement& ReplayStatement::bind(int index, long long value) {
    if (prepare(nullptr)) {
        sqlite3_bind_int64(statement_, index, value);
        pendingBindings_ = true;
    }
    return *this;
}

ReplayStatement& ReplayStatement::bindText(int index, std::string_view text) {
    if (prepare(nullptr)) {
        // Bound without a copy: a statement is bound and run in one expression, so the text
        // outlives its step, and the bindings are cleared after each step.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        pendingBindings_ = true;
    }
    return *this;
}

ReplayStatement& ReplayStatement::bindNull(int index) {
    if (prepare(nullptr)) {
        sqlite3_bind_null(statement_, index);
        pendingBindings_ = true;
    }
    return *this;
}

// Negative ids bind as NULL: -1 gives NULL, 0 binds 0.
ReplayStatement& ReplayStatement::bindId(int index, int id) {
    return id < 0 ? bindNull(index) : bind(index, id);
}

int ReplayStatement::step(RowFunction onRow, void* data, std::string* error,
                          std::string* failedSql) {
    std::string message;
    if (!prepare(&message)) {
        if (error != nullptr) *error = message;
        if (failedSql != nullptr) *failedSql = sql_;
        return SQLITE_ERROR;
    }
    // So a read or update sees rows still waiting in batches; inserts skip it and go straight to
    // the table.
    if (!insert_) database_->flushPending();
    ReplayReadMeter* const meter = database_->meter_;
    // SQLITE_ROW here only starts the loop; the meter and the stop request are asked once before
    // any step.
    int code = (meter != nullptr && !meter->take(0)) || database_->stopping() ? SQLITE_INTERRUPT
                                                                              : SQLITE_ROW;
    while (code == SQLITE_ROW && (code = sqlite3_step(statement_)) == SQLITE_ROW) {
        // Each row is charged its text and blob bytes; a refusal ends the step as interrupted.
        if (meter != nullptr && !meter->take(RowBytes(statement_))) {
            code = SQLITE_INTERRUPT;
            break;
        }
        if (onRow != nullptr) onRow(data, ReplayRow(statement_));
    }
    // DONE becomes OK; SQLITE_INTERRUPT also comes from the progress handler when a stop is
    // requested.
    if (code == SQLITE_DONE) {
        code = SQLITE_OK;
    } else {
        if (error != nullptr)
            *error = code == SQLITE_INTERRUPT ? "interrupted" : sqlite3_errmsg(database_->handle());
        if (failedSql != nullptr) {
            // The expanded SQL shows the bound values, falling back to the plain text.
            char* text = sqlite3_expanded_sql(statement_);
            *failedSql = text != nullptr ? text : sql_;
            sqlite3_free(text);
        }
    }
    // Always reset so the statement can run again; bindings are cleared only when some were set.
    sqlite3_reset(statement_);
    if (pendingBindings_) sqlite3_clear_bindings(statement_);
    pendingBindings_ = false;
    return code;
}

// Failures are printed and counted, not returned.
void ReplayStatement::exec() {
    std::string error;
    const int code = run(&error);
    if (code != SQLITE_OK && database_ != nullptr) database_->printFailure("SQL Error: ", code, error);
}

// --- the connection

ReplayDatabase::~ReplayDatabase() {
    // Statements and batches that outlive the connection lose their pointer, so their destructors
    // do not touch it.
    close();
    for (ReplayStatement* statement : statements_)
        statement->database_ = nullptr;
    for (ReplayBatchedInsert* batch : batches_)
        batch->database_ = nullptr;
}

void ReplayDatabase::print(std::string_view text) { replay::PrintConsoleBytes(text); }

// ReadWrite and Create add NOFOLLOW, so a symbolic link as the final path part is refused.
bool ReplayDatabase::open(const QString& path, Access access, const char* vfs) {
    close();
    const QByteArray name = path.toLocal8Bit();
    const int mode = access == Access::ReadOnly    ? SQLITE_OPEN_READONLY
                     : access == Access::ReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW
                                                   : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                         SQLITE_OPEN_NOFOLLOW;
    // A file the import writes that cannot be made or written is named, with the system's cause.
    watched_ = vfs == nullptr && access != Access::ReadOnly && replay::WatchedVfs() != nullptr;
    if (watched_) {
        vfs = replay::WatchedVfs();
        // Clears any earlier failure so a cause belongs to this connection.
        replay::ForgetFileFailure();
    }
    // One thread uses a connection: SQLite's own locks would only cost time.
    const int code =
        sqlite3_open_v2(name.constData(), &db_, mode | SQLITE_OPEN_NOMUTEX, vfs);
    open_ = code == SQLITE_OK;
    failures_ = 0;
    firstFailure_.clear();
    // Only Create sets the cache and prints the outcome.
    if (access != Access::Create) return open_;
    if (open_) {
        // The import is one transaction over a few tables and their indexes: a page cache that
        // holds them keeps SQLite from spilling pages to the file and reading them back.
        sqlite3_exec(db_, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        print("Opened database successfully\n");
    } else {
        print("ERROR: Can't open database: " + lastError() + "\n");
    }
    return open_;
}

// Statements are finalized, not dropped; prepare compiles them again on the next open connection.
void ReplayDatabase::close() {
    // The rows go where they would have gone one by one: into the open transaction, if any.
    if (open_) flushPending();
    for (ReplayStatement* statement : statements_)
        statement->finalize();
    for (const auto& kept : compiled_)
        sqlite3_finalize(kept.second);
    compiled_.clear();
    // A connection that failed to open still holds a handle to release.
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    open_ = false;
}

std::string ReplayDatabase::lastError() const {
    // SQLite leaves the handle null only when it could not allocate one.
    return WithCause(db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
}

std::string ReplayDatabase::WithCause(const std::string& message) const {
    const std::string cause = watched_ ? replay::FileFailure() : std::string();
    return cause.empty() ? message : message + " (" + cause + ")";
}

int ReplayDatabase::execNoCallback(const std::string& sql, std::string* error) {
    // Batched rows land before the SQL, so END TRANSACTION commits them too.
    flushPending();
    if (stopping()) {
        if (error != nullptr) *error = "interrupted";
        return SQLITE_INTERRUPT;
    }
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK && error != nullptr)
        *error = message != nullptr ? message : lastError();
    sqlite3_free(message);
    return code;
}

int ReplayDatabase::beginTransaction(std::string* error) {
    return execNoCallback("BEGIN TRANSACTION", error);
}

int ReplayDatabase::endTransaction(std::string* error) {
    return execNoCallback("END TRANSACTION", error);
}

void ReplayDatabase::exec(const std::string& sql) {
    std::string error;
    const int code = execNoCallback(sql, &error);
    // printFailure returns at once on success.
    printFailure("SQL Error: ", code, error);
}

void ReplayDatabase::attach(ReplayStatement* statement) { statements_.push_back(statement); }

void ReplayDatabase::detach(ReplayStatement* statement) {
    statements_.erase(std::remove(statements_.begin(), statements_.end(), statement),
                      statements_.end());
}

void ReplayDatabase::attach(ReplayBatchedInsert* batch) {
    batches_.push_back(batch);
}

void ReplayDatabase::detach(ReplayBatchedInsert* batch) {
    batches_.erase(std::remove(batches_.begin(), batches_.end(), batch), batches_.end());
}

// A batch's flush can run statements that call back here; the flag makes such a call return at
// once.
void ReplayDatabase::flushPending() {
    if (flushing_) return;
    flushing_ = true;
    for (ReplayBatchedInsert* batch : batches_)
        batch->flush();
    flushing_ = false;
}

void ReplayDatabase::keepCompiled(const std::string& sql, sqlite3_stmt* compiled) {
    // As a fresh compilation would be: not running, nothing bound.
    sqlite3_reset(compiled);
    sqlite3_clear_bindings(compiled);
    compiled_.emplace(sql, compiled);
}

// Removed from the pool, so one statement holds a compilation at a time.
sqlite3_stmt* ReplayDatabase::takeCompiled(const std::string& sql) {
    const auto kept = compiled_.find(sql);
    if (kept == compiled_.end()) return nullptr;
    sqlite3_stmt* compiled = kept->second;
    compiled_.erase(kept);
    return compiled;
}

void ReplayDatabase::printFailure(const char* caption, int code, const std::string& message) {
    if (code == SQLITE_OK) return;
    // Only the first failure's message is kept, with the file cause when watched.
    if (failures_ == 0) firstFailure_ = WithCause(message);
    printFailureText(std::string("\n") + caption + "\n" + message + "\n");
}

void ReplayDatabase::printFailureText(std::string_view text) {
    // The connection's message is the failed statement's: the caller's text holds the statement.
    if (failures_ == 0 && firstFailure_.empty()) firstFailure_ = lastError();
    ++failures_;
    // Failures while stopping are counted but not printed.
    if (stopping()) return;
    print(text);
}

void ReplayDatabase::stopWhen(bool (*requested)()) {
    // How many of SQLite's virtual machine steps run between two looks at the request: a few
    // microseconds' work.
    constexpr int kStepsBetweenChecks = 1000;
    stopRequested_ = requested;
    if (db_ == nullptr) return;
    if (requested == nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return;
    }
    // A nonzero return from the handler makes SQLite stop the running statement with
    // SQLITE_INTERRUPT. The handler is installed only on an open connection.
    sqlite3_progress_handler(
        db_, kStepsBetweenChecks,
        [](void* database) {
            return static_cast<ReplayDatabase*>(database)->stopRequested_() ? 1 : 0;
        },
        this);
}
