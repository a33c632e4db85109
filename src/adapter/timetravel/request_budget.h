// What one request of a replay session may read of its database. The walks of a session only
// go one way (each step read lies beyond the one before it), so each ends within the rows the
// database has; this bounds how many of them one request reads, so that a request is answered in
// well under a second however large or crafted the database. It counts rows (each query one, and
// one for each row it gives), bytes of text read, and SQLite's own work (its virtual machine's
// instructions, which also bound the reading of the schema). Past any bound the request's queries
// stop, and the session answers that request with a failure instead.
#pragma once

#include "adapter/replay/replay_database.h"

#include <QString>

namespace timetravel {

class RequestBudget final : public ReplayReadMeter {
public:
    struct Limits {
        long long rows;
        long long bytes;
        long long instructions;
    };
    // A view (stack, scopes, variables, an evaluation, a goto target) or a move.
    static const Limits kView;
    // A continue, which may test a condition at every arrival at a line of the recording.
    static const Limits kSearch;
    // The reading of the schema when the database opens: the import's has a few dozen entries.
    static const Limits kSchema;

    // Meters every query of the database until it is destroyed.
    explicit RequestBudget(ReplayDatabase* database);
    ~RequestBudget();
    RequestBudget(const RequestBudget&) = delete;
    RequestBudget& operator=(const RequestBudget&) = delete;

    // A new request: everything counts from zero against these limits.
    void start(const Limits& limits = kView);
    bool take(long long bytes) override;

    bool exhausted() const { return exhausted_; }
    // Which bound the request passed, as a user reads it ("100000 rows").
    QString passed() const;
    // Rows read since the start.
    long long rows() const { return rows_; }
    // Rows the request may still read.
    long long rowsLeft() const { return limits_.rows - rows_; }

private:
    static int OnInstructions(void* budget);

    ReplayDatabase* database_;
    Limits limits_ = kView;
    long long rows_ = 0;
    long long bytes_ = 0;
    long long instructions_ = 0;
    bool exhausted_ = false;
};

} // namespace timetravel
