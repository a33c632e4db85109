#include "adapter/timetravel/replay_session.h"

#include "adapter/replay/earlier_import.h"
#include "adapter/timetravel/checked_database.h"
#include "adapter/timetravel/database_check.h"
#include "platform/plain_text.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace timetravel {

namespace {

// The longest text a session reads as one value: twice the longest line an import takes by
// default, so that no recorded value is cut while a crafted one cannot fill the memory.
constexpr int kMaxValueBytes = 32 << 20;

// A continue stops testing conditions when its budget holds fewer rows than a test may read.
constexpr long long kRowsPerTest = 2000;

// A path (as Qt names files) as the words quote it: plain text of its bytes
// (platform/plain_text.h), so that a name holding ESC or a line end neither acts on the editor's
// console nor breaks the message's line.
QString Shown(const QString& path) {
    return QString::fromStdString(platform::PlainText(QFile::encodeName(path).toStdString()));
}

QString Refused(const QString& path, const QString& why) {
    return QStringLiteral("The replay database %1 cannot be replayed: %2.").arg(path, why);
}

const QString kLargeSchema = QStringLiteral("its schema is larger than the import's");

// What to do about a journal or write-ahead log beside the database.
const QString kBesideAdvice = QStringLiteral(
    " Close the program that writes it, or delete both files and import the archive again with "
    "--importORXReplay.");

// Called once a file has passed its checks, before SQLite reads it (tests put another file in
// its place there).
ReplaySession::CheckedWatch checkedWatch = nullptr;

// The file checked: a regular file of the user's whose header is a replay database's.
bool Checked(int folder, const std::string& name, replay::DatabaseFile* file, DatabaseKind* kind,
             QString* why) {
    return file->openAt(folder, name, why) && CheckDatabaseHeader(file->header(), kind, why);
}

// Whether an unstamped database holds the recorded run as an import writes it (read-only, its
// schema read within the budget of a schema).
bool RecordedByAnImport(const replay::DatabaseFile& file, QString* why) {
    ReplayDatabase database;
    if (!OpenCheckedDatabase(file, &database)) {
        *why = QString::fromStdString(database.lastError());
        return false;
    }
    RequestBudget budget(&database);
    budget.start(RequestBudget::kSchema);
    if (CheckRecordedTables(database, why)) return true;
    if (budget.exhausted()) *why = kLargeSchema;
    return false;
}

} // namespace

ReplaySession::ReplaySession(ReplayDatabase* database) : database_(database) {}
ReplaySession::~ReplaySession() {
    // The statements go before the meter they report to, and that before the connection.
    steps_.reset();
    values_.reset();
    budget_.reset();
}

std::unique_ptr<ReplaySession> ReplaySession::Open(const QString& databasePath, QString* error) {
    return Open(databasePath, nullptr, error);
}

std::unique_ptr<ReplaySession> ReplaySession::Open(const QString& databasePath,
                                                   const ReplayStepDAO::Progress& derivation,
                                                   QString* error) {
    // The folder the path names, reached once: everything after goes through it.
    const QFileInfo named(databasePath);
    const int folder = ::open(QFile::encodeName(named.absolutePath()).constData(),
                              O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *error = QStringLiteral("The replay database %1 does not exist.").arg(Shown(databasePath));
        return nullptr;
    }
    std::unique_ptr<ReplaySession> session =
        OpenIn(folder, QFile::encodeName(named.fileName()).toStdString(), databasePath,
               derivation, error);
    ::close(folder);
    return session;
}

std::unique_ptr<ReplaySession> ReplaySession::OpenIn(int folder, const std::string& name,
                                                     const QString& databasePath,
                                                     const ReplayStepDAO::Progress& derivation,
                                                     QString* error) {
    // The path as the words show it: every message of the session quotes it.
    const QString shown = Shown(databasePath);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        *error = QStringLiteral("The replay database %1 does not exist.").arg(shown);
        return nullptr;
    }
    DatabaseKind kind = DatabaseKind::Current;
    QString why;
    replay::DatabaseFile file;
    if (!Checked(folder, name, &file, &kind, &why)) {
        *error = Refused(shown, why);
        return nullptr;
    }
    // SQLite is kept from any journal beside the file (checked_database.h), but pages a program
    // was writing may be half written.
    if (!CheckNothingBeside(folder, name, shown, &why)) {
        *error = Refused(shown, why) + kBesideAdvice;
        return nullptr;
    }
    if (kind == DatabaseKind::Earlier) {
        if (!RecordedByAnImport(file, &why)) {
            *error = Refused(shown, why);
            return nullptr;
        }
        const std::string folderPath =
            QFile::encodeName(QFileInfo(databasePath).absolutePath()).toStdString();
        if (!replay::DeriveEarlierImport(folder, folderPath, name, derivation, &why) ||
            !Checked(folder, name, &file, &kind, &why) || kind != DatabaseKind::Current) {
            *error = QStringLiteral("The replay database %1 was imported by an earlier version, "
                                    "and what a replay reads cannot be added to it: %2. Import "
                                    "the archive again with --importORXReplay.")
                         .arg(shown, why);
            return nullptr;
        }
    }
    if (checkedWatch != nullptr) checkedWatch(databasePath);
    // SQLite reads the file checked, through its descriptor.
    auto database = std::make_unique<ReplayDatabase>();
    if (!OpenCheckedDatabase(file, database.get())) {
        *error = QStringLiteral("The replay database %1 cannot be opened: %2.")
                     .arg(shown, QString::fromStdString(database->lastError()));
        return nullptr;
    }
    std::unique_ptr<ReplaySession> session(new ReplaySession(database.get()));
    session->owned_ = std::move(database);
    return Start(std::move(session), shown, error);
}

void ReplaySession::WatchChecked(CheckedWatch watch) {
    checkedWatch = watch;
}

std::unique_ptr<ReplaySession> ReplaySession::Over(ReplayDatabase* database, const QString& name,
                                                   QString* error) {
    return Start(std::unique_ptr<ReplaySession>(new ReplaySession(database)), name, error);
}

std::unique_ptr<ReplaySession> ReplaySession::Start(std::unique_ptr<ReplaySession> session,
                                                    const QString& name, QString* error) {
    sqlite3* handle = session->database_->handle();
    // Nothing the file holds runs as code (functions in its schema), and no value may be larger
    // than a recording's.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    session->name_ = name;
    // The schema is read first, within a budget of its own: one of a million entries is refused
    // before SQLite has read it all.
    session->budget_ = std::make_unique<RequestBudget>(session->database_);
    session->budget_->start(RequestBudget::kSchema);
    QString why;
    if (!CheckReplaySchema(*session->database_, &why)) {
        *error = Refused(name, session->budget_->exhausted() ? kLargeSchema : why);
        return nullptr;
    }
    // A damaged page is found before it is used. A file the session opened is read as one that
    // never changes (checked_database.h), with a page cache of its own.
    session->database_->execNoCallback("PRAGMA cell_size_check = ON", nullptr);
    if (session->owned_ != nullptr)
        session->database_->execNoCallback("PRAGMA query_only = 1; PRAGMA cache_size = -16384",
                                           nullptr);
    session->steps_ = std::make_unique<ReplaySteps>(session->database_);
    session->values_ = std::make_unique<RecordedValues>(session->database_);
    session->begin();
    session->first_ = session->steps_->first();
    session->last_ = session->steps_->last();
    if (!session->answered()) {
        *error = session->failure_;
        return nullptr;
    }
    if (!session->first_.valid()) {
        *error = QStringLiteral("The recording in %1 holds no step.").arg(name);
        return nullptr;
    }
    session->current_ = session->first_;
    return session;
}

// --- requests

void ReplaySession::begin(const RequestBudget::Limits& limits) {
    budget_->start(limits);
    steps_->clearDamage();
    failure_.clear();
}

bool ReplaySession::answered() {
    if (!steps_->damage().isEmpty()) {
        failure_ = QStringLiteral("The replay database %1 is not as an import wrote it: %2.")
                       .arg(name_, steps_->damage());
    } else if (budget_->exhausted()) {
        failure_ = QStringLiteral("The replay database %1 holds more than one request may read "
                                  "(%2): this one is not answered.")
                       .arg(name_, budget_->passed());
    }
    return failure_.isEmpty();
}

long long ReplaySession::timestamp() {
    begin();
    const long long value = steps_->timestamp(current_.id);
    return answered() ? value : 0;
}

// --- moves

Step ReplaySession::follow(const Step& from, int link, bool forward, bool orEqual,
                           const char* what) {
    if (link < 0) return {};
    const Step to = steps_->at(link);
    if (to.valid() && (forward ? to.id > from.id : to.id < from.id) &&
        (orEqual ? to.level <= from.level : to.level < from.level))
        return to;
    if (!budget_->exhausted())
        steps_->damaged(
            to.valid()
                ? QStringLiteral("its step %1 names step %2 as %3, which is not %4 step at %5 level")
                      .arg(from.id)
                      .arg(link)
                      .arg(QLatin1String(what),
                           forward ? QStringLiteral("a later") : QStringLiteral("an earlier"),
                           orEqual ? QStringLiteral("the same or a lower")
                                   : QStringLiteral("a lower"))
                : QStringLiteral("its step %1 names step %2 as %3, a step it does not hold")
                      .arg(from.id)
                      .arg(link)
                      .arg(QLatin1String(what)));
    return {};
}

MoveResult ReplaySession::moveOr(int target, bool forward, bool outOnly) {
    // Callers begin the request.
    MoveResult result;
    const char* column = forward ? (outOnly ? "NEXT_OUT" : "NEXT_OVER")
                                 : "PREV_OVER";
    const Step step = follow(current_, target, forward, !outOnly, column);
    if (!answered()) {
        result.step = current_.id;
        return result;
    }
    if (step.valid()) {
        current_ = step;
    } else {
        current_ = forward ? last_ : first_;
        result.reason = forward ? StopReason::EndOfRecording : StopReason::StartOfRecording;
    }
    result.step = current_.id;
    return result;
}

MoveResult ReplaySession::next() {
    begin();
    return moveOr(current_.nextOver, true, false);
}

MoveResult ReplaySession::stepIn() {
    begin();
    // The query itself only looks forwards.
    const Step step = steps_->after(current_.id);
    MoveResult result;
    if (answered()) {
        if (step.valid()) {
            current_ = step;
        } else {
            current_ = last_;
            result.reason = StopReason::EndOfRecording;
        }
    }
    result.step = current_.id;
    return result;
}

MoveResult ReplaySession::stepOut() {
    begin();
    return moveOr(current_.nextOut, true, true);
}

MoveResult ReplaySession::stepBack() {
    begin();
    return moveOr(current_.prevOver, false, false);
}

MoveResult ReplaySession::continueForward() {
    return continueTo(true);
}
MoveResult ReplaySession::reverseContinue() {
    return continueTo(false);
}

MoveResult ReplaySession::continueTo(bool forward) {
    begin(RequestBudget::kSearch);
    BreakpointHit hit;
    const ConditionTest test = [this](const Step& step, const ReplayCondition& condition) {
        return conditionHolds(step, condition);
    };
    const auto mayTest = [this] { return budget_->rowsLeft() > kRowsPerTest; };
    const bool found = breakpoints_.search(*steps_, current_.id, forward, test, mayTest, &hit);
    MoveResult result;
    result.step = current_.id;
    if (!answered()) return result;
    if (hit.cut) {
        // As far as one request may search: the user continues from there.
        if (!hit.step.valid()) {
            failure_ = QStringLiteral("The replay database %1 holds more than one request may "
                                      "read (%2): this one is not answered.")
                           .arg(name_, budget_->passed());
            return result;
        }
        current_ = hit.step;
        result.step = current_.id;
        result.searched = hit.tested;
        return result;
    }
    if (!found) {
        current_ = forward ? last_ : first_;
        result.step = current_.id;
        result.reason = forward ? StopReason::EndOfRecording : StopReason::StartOfRecording;
        return result;
    }
    current_ = hit.step;
    return {StopReason::Breakpoint, current_.id, hit.source, hit.line, hit.rule, 0};
}

int ReplaySession::gotoTarget(int line) {
    begin();
    int target = steps_->arrivalAfter(current_.sourceId, line, current_.id).id;
    // The position itself too, which may be step INT_MAX.
    if (target < 0)
        target = steps_->arrivalBefore(current_.sourceId, line, current_.id + 1LL).id;
    return answered() ? target : -1;
}

bool ReplaySession::moveTo(int step) {
    begin();
    const Step target = steps_->at(step);
    if (!answered() || !target.valid()) return false;
    current_ = target;
    return true;
}

// --- views

Step ReplaySession::callerAt(const Step& step, int level) {
    // Each link leads to an earlier step at a lower level, or the walk ends: it reads at most
    // as many steps as lie between the two levels.
    Step at = step;
    while (at.valid() && at.level > level)
        at = follow(at, at.prevOut, false, false, "PREV_OUT");
    return at;
}

StackPage ReplaySession::stack(int start, int count) {
    begin();
    StackPage page;
    // Levels, starts and counts may each be anything up to INT_MAX: the page is worked out in
    // 64 bits, and the total says INT_MAX for the one stack deeper than int counts.
    const long long top = current_.level;
    page.total = static_cast<int>(std::min<long long>(top + 1, INT_MAX));
    const long long first = std::max(start, 0);
    const long long end = std::min(top + 1, first + (count <= 0 || count > kMaxFrames ? kMaxFrames
                                                                                       : count));
    // Walking back to where each caller last ran: the step that made the call of the frame
    // above it.
    Step at = current_;
    for (long long k = first; k < end; ++k) {
        const int level = static_cast<int>(top - k);
        at = callerAt(at, level);
        const StackRow row = steps_->stackRow(current_.id, level);
        const FrameRow frame = row.found ? steps_->frame(row.frameId) : FrameRow();
        if (!steps_->damage().isEmpty() || budget_->exhausted()) break;
        RecordedFrame f;
        f.level = level;
        f.function = frame.function;
        f.source = frame.source;
        if (at.valid() && at.level == level && (at.frameId == row.frameId || !row.found))
            f.line = at.line;
        else
            f.line = row.found ? row.line : current_.line;
        page.frames.push_back(f);
    }
    if (!answered()) return {};
    return page;
}

std::vector<RecordedFrame> ReplaySession::stack() {
    return stack(0, 0).frames;
}

bool ReplaySession::frameAt(const Step& step, int level, FrameContexts* frame) {
    if (level < 0 || level > step.level) return false;
    int frameId = step.frameId;
    if (level < step.level) {
        const StackRow row = steps_->stackRow(step.id, level);
        if (!row.found) return false;
        frameId = row.frameId;
    }
    const Step at = callerAt(step, level);
    // The call began after the step that made it; when the recording shows no such step the
    // frame's locals are taken from wherever they began.
    const int callStep = !at.valid() ? -1 : at.level == level ? at.prevOut : at.id;
    auto known = frameContexts_.find(frameId);
    if (known == frameContexts_.end()) {
        if (frameContexts_.size() >= kMaxKnownFrames) frameContexts_.clear();
        const FrameRow row = steps_->frame(frameId);
        known = frameContexts_.emplace(frameId, values_->contextsOf(row.function, row.source, -1))
                    .first;
    }
    *frame = known->second;
    frame->localAfter = callStep;
    return true;
}

std::vector<RecordedScope> ReplaySession::scopes(int level) {
    begin();
    FrameContexts frame;
    std::vector<RecordedScope> scopes;
    if (frameAt(current_, level, &frame)) scopes = values_->scopes(current_.id, frame);
    if (!answered()) return {};
    return scopes;
}

std::vector<RecordedVariable> ReplaySession::members(const MemberHandle& handle,
                                                     const QString& path) {
    begin();
    std::vector<RecordedVariable> members = values_->members(current_.id, handle, path);
    if (!answered()) return {};
    return members;
}

Evaluation ReplaySession::evaluate(const QString& expression, int level) {
    begin();
    Evaluation evaluation;
    MemberPath path;
    FrameContexts frame;
    if (!ParseMemberPath(expression, &path)) {
        evaluation.message = QStringLiteral("Only recorded variables can be shown in a replay: "
                                            "\"%1\" is not a variable name or member path.")
                                 .arg(expression.trimmed());
    } else if (!frameAt(current_, level, &frame) ||
               !values_->find(current_.id, frame, path, &evaluation.variable)) {
        evaluation.message =
            QStringLiteral("\"%1\" has no recorded value here.").arg(expression.trimmed());
    } else {
        evaluation.found = true;
    }
    if (!answered()) {
        evaluation.found = false;
        evaluation.message = failure_;
    }
    return evaluation;
}

bool ReplaySession::conditionHolds(const Step& step, const ReplayCondition& condition) {
    FrameContexts frame;
    RecordedVariable variable;
    return frameAt(step, step.level, &frame) &&
           values_->find(step.id, frame, condition.variable, &variable) &&
           ConditionHolds(condition, variable.type, variable.value);
}

std::vector<BreakpointStatus>
ReplaySession::setBreakpoints(const QString& source,
                              const std::vector<BreakpointSpec>& breakpoints) {
    begin();
    std::vector<BreakpointStatus> statuses = breakpoints_.set(*steps_, source, breakpoints);
    if (answered()) return statuses;
    // Whatever was read, none of them is armed.
    breakpoints_.clear(source);
    for (BreakpointStatus& status : statuses) {
        status.verified = false;
        status.message = failure_;
    }
    return statuses;
}

} // namespace timetravel
