#include "adapter/timetravel/request_budget.h"

#include <sqlite3.h>

namespace timetravel {

namespace {

// SQLite calls back after every this many instructions.
constexpr int kInstructionStep = 1000;

} // namespace

// A view reads a few rows per frame or variable it shows; these bounds lie far above what the
// largest recorded call stack or scope needs, and well below a second of reading.
const RequestBudget::Limits RequestBudget::kView = {200000, 64LL << 20, 200000000};
// A continue across a recording of a million lines tests its condition at some 40,000 arrivals,
// about ten rows each.
const RequestBudget::Limits RequestBudget::kSearch = {2000000, 256LL << 20, 2000000000};
// SQLite reads the whole schema before the first statement, as few as one instruction an entry
// (measured: a thousand entries of a crafted schema cost 3 ms); the import's has a few dozen.
const RequestBudget::Limits RequestBudget::kSchema = {1000, 1LL << 20, 20000};

RequestBudget::RequestBudget(ReplayDatabase* database) : database_(database) {
    database_->setReadMeter(this);
    sqlite3_progress_handler(database_->handle(), kInstructionStep, &RequestBudget::OnInstructions,
                             this);
}

RequestBudget::~RequestBudget() {
    database_->setReadMeter(nullptr);
    if (database_->handle() != nullptr)
        sqlite3_progress_handler(database_->handle(), 0, nullptr, nullptr);
}

void RequestBudget::start(const Limits& limits) {
    limits_ = limits;
    rows_ = bytes_ = instructions_ = 0;
    exhausted_ = false;
}

bool RequestBudget::take(long long bytes) {
    ++rows_;
    bytes_ += bytes;
    if (rows_ > limits_.rows || bytes_ > limits_.bytes) exhausted_ = true;
    return !exhausted_;
}

int RequestBudget::OnInstructions(void* data) {
    auto* budget = static_cast<RequestBudget*>(data);
    budget->instructions_ += kInstructionStep;
    if (budget->instructions_ > budget->limits_.instructions) budget->exhausted_ = true;
    return budget->exhausted_ ? 1 : 0;
}

QString RequestBudget::passed() const {
    if (rows_ > limits_.rows) return QStringLiteral("%1 rows").arg(limits_.rows);
    if (bytes_ > limits_.bytes) return QStringLiteral("%1 bytes of text").arg(limits_.bytes);
    return QStringLiteral("%1 of SQLite's instructions").arg(limits_.instructions);
}

} // namespace timetravel
