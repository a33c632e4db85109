#include "adapter/timetravel/replay_session.h"

#include "adapter/timetravel/replay_schema.h"

#include <QFileInfo>

namespace timetravel {

ReplaySession::ReplaySession() = default;
ReplaySession::~ReplaySession() = default;

std::unique_ptr<ReplaySession> ReplaySession::Open(const QString& databasePath, QString* error) {
    // The wrapper would create a missing file; a session only reads what an import made.
    if (!QFileInfo(databasePath).isFile()) {
        *error = QStringLiteral("The replay database %1 does not exist.").arg(databasePath);
        return nullptr;
    }
    std::unique_ptr<ReplaySession> session(new ReplaySession);
    if (!session->database_.open(databasePath)) {
        *error = QStringLiteral("The replay database %1 cannot be opened.").arg(databasePath);
        return nullptr;
    }
    QString reason;
    if (!PrepareReplayDatabase(session->database_, &reason)) {
        *error =
            QStringLiteral("The replay database %1 cannot be read: %2").arg(databasePath, reason);
        return nullptr;
    }
    // The import's large page cache served its one long transaction; a session touches a few
    // pages per move, and its memory stays at this bound however far it moves.
    session->database_.execNoCallback("PRAGMA cache_size = -16384", nullptr);
    // Nothing writes a prepared database any more: the session keeps its shared lock instead of
    // taking and checking it again for each of the many small queries of a move.
    session->database_.execNoCallback("PRAGMA locking_mode = EXCLUSIVE", nullptr);
    session->steps_ = std::make_unique<ReplaySteps>(&session->database_);
    session->values_ = std::make_unique<RecordedValues>(&session->database_);
    session->first_ = session->steps_->first();
    session->last_ = session->steps_->last();
    if (!session->first_.valid()) {
        *error = QStringLiteral("The recording in %1 holds no step.").arg(databasePath);
        return nullptr;
    }
    session->current_ = session->first_;
    return session;
}

long long ReplaySession::timestamp() {
    return steps_->timestamp(current_.id);
}

// --- moves

MoveResult ReplaySession::moveOr(int target, bool forward) {
    MoveResult result;
    const Step step = target >= 0 ? steps_->at(target) : Step();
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
    return moveOr(current_.nextOver, true);
}
MoveResult ReplaySession::stepIn() {
    return moveOr(steps_->after(current_.id).id, true);
}
MoveResult ReplaySession::stepOut() {
    return moveOr(current_.nextOut, true);
}
MoveResult ReplaySession::stepBack() {
    return moveOr(current_.prevOver, false);
}

MoveResult ReplaySession::continueForward() {
    return continueTo(true);
}
MoveResult ReplaySession::reverseContinue() {
    return continueTo(false);
}

MoveResult ReplaySession::continueTo(bool forward) {
    BreakpointHit hit;
    const ConditionTest test = [this](const Step& step, const ReplayCondition& condition) {
        return conditionHolds(step, condition);
    };
    if (!breakpoints_.search(*steps_, current_.id, forward, test, &hit)) return moveOr(-1, forward);
    current_ = hit.step;
    return {StopReason::Breakpoint, current_.id, hit.source, hit.line, hit.rule};
}

int ReplaySession::gotoTarget(int line) {
    const Step later = steps_->arrivalAfter(current_.sourceId, line, current_.id);
    if (later.valid()) return later.id;
    return steps_->arrivalBefore(current_.sourceId, line, current_.id + 1).id;
}

bool ReplaySession::moveTo(int step) {
    const Step target = steps_->at(step);
    if (!target.valid()) return false;
    current_ = target;
    return true;
}

// --- views

std::vector<RecordedFrame> ReplaySession::stack() {
    std::vector<RecordedFrame> frames;
    // Walking back to where each caller last ran: the step that made the call of the frame
    // above it.
    Step at = current_;
    for (const StackRow& row : steps_->stackAt(current_.id)) {
        while (at.valid() && at.level > row.level)
            at = steps_->at(at.prevOut);
        const FrameRow frame = steps_->frame(row.frameId);
        RecordedFrame f;
        f.level = row.level;
        f.function = frame.function;
        f.source = frame.source;
        f.line =
            at.valid() && at.level == row.level && at.frameId == row.frameId ? at.line : row.line;
        frames.push_back(f);
    }
    return frames;
}

bool ReplaySession::frameAt(const Step& step, int level, FrameContexts* frame) {
    if (level < 0 || level > step.level) return false;
    int frameId = step.frameId;
    Step at = step;
    if (level < step.level) {
        frameId = -1;
        for (const StackRow& row : steps_->stackAt(step.id)) {
            if (row.level == level) frameId = row.frameId;
        }
        if (frameId < 0) return false;
        while (at.valid() && at.level > level)
            at = steps_->at(at.prevOut);
    }
    // The call began after the step that made it; when the recording shows no such step the
    // frame's locals are taken from wherever they began.
    const int callStep = !at.valid() ? -1 : at.level == level ? at.prevOut : at.id;
    auto known = frameContexts_.find(frameId);
    if (known == frameContexts_.end()) {
        const FrameRow row = steps_->frame(frameId);
        known = frameContexts_.emplace(frameId, values_->contextsOf(row.function, row.source, -1))
                    .first;
    }
    *frame = known->second;
    frame->localAfter = callStep;
    return true;
}

std::vector<RecordedScope> ReplaySession::scopes(int level) {
    FrameContexts frame;
    if (!frameAt(current_, level, &frame)) return {};
    return values_->scopes(current_.id, frame);
}

std::vector<RecordedVariable> ReplaySession::members(const MemberHandle& handle,
                                                     const QString& path) {
    return values_->members(current_.id, handle, path);
}

Evaluation ReplaySession::evaluate(const QString& expression, int level) {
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
    return breakpoints_.set(*steps_, source, breakpoints);
}

} // namespace timetravel
