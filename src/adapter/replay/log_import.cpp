/*
 * Runs a whole log import. The QString overload opens the files and hands their descriptors to the
 * descriptor overload. That overload opens the transaction, makes the tables, records the
 * execution and feeds every line through ReplayLogImport. ReplayLogImport sends push and pop lines
 * straight to the timeline and holds the other lines by kind until a timed line comes; then it
 * hands them over in a fixed order and the byte count starts again. The open moments, the
 * sequences and the derived replay data follow, all before the commit, with StopPoint called
 * between the stages.
 */
#include "adapter/replay/log_import.h"

#include "adapter/replay/log_reader.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

void ReplayLogImport::hold(Buffer& buffer, std::string_view line) {
    // The count grows before the test and the line is stored only after it, so the line that
    // crosses maxHeld_ throws and is never kept.
    held_ += line.size();
    if (held_ > maxHeld_)
        throw replay::BoundExceeded("orxreplay.log",
                                    "holds more lines before its next timed line than " +
                                        replay::NameBound(replay::kMaxHeldBytesSetting, maxHeld_) +
                                        " allows");
    buffer.emplace_back(line);
}

void ReplayLogImport::importLine(std::string_view line) {
    switch (classifyLine(line)) {
    case ReplayLineClassifier::AaddLine: hold(aadds_, line); break;
    case ReplayLineClassifier::ReturnLine: hold(returns_, line); break;
    case ReplayLineClassifier::TimedLine: processTimedLine(line); break;
    case ReplayLineClassifier::PopLine: daos_.timeLine->setPop(line); break;
    case ReplayLineClassifier::PushLine: daos_.timeLine->setPush(line); break;
    case ReplayLineClassifier::VariableLine: hold(variables_, line); break;
    case ReplayLineClassifier::DumpLine:
    case ReplayLineClassifier::ObjectDumpLine: hold(dumps_, line); break;
    case ReplayLineClassifier::OutScopeLine: hold(outScopes_, line); break;
    case ReplayLineClassifier::EmptyLine:
    case ReplayLineClassifier::OtherLine: break;
    }
}

void ReplayLogImport::processTimedLine(std::string_view line) {
    // Every held buffer is emptied below, so the bound counts only the lines since this timed
    // line.
    held_ = 0;
    daos_.timeLine->processLine(line, info_);
    ReplayVariableDAO& variables = *daos_.variable;
    if (!variables_.empty()) {
        // The buffers go to the variable DAO in this order: variables, returns, dumps, aadds, then
        // out-scopes.
        variables.flushVariableLines(variables_, info_);
        variables_.clear();
    }
    if (!returns_.empty()) {
        variables.flushReturnLines(returns_, info_);
        returns_.clear();
    }
    if (!dumps_.empty()) {
        variables.flushBlockLines(dumps_, info_);
        dumps_.clear();
    }
    if (!aadds_.empty()) {
        variables.flushAaddLines(aadds_, info_);
        aadds_.clear();
    }
    if (!outScopes_.empty()) {
        variables.flushOutScopeLines(outScopes_, info_);
        outScopes_.clear();
    }
}

namespace {

void DeriveForReplay(ReplayDatabase& database, ReplayDaos& daos) {
    std::string error;
    if (replay::DeriveReplayData(database, daos, nullptr, &error)) return;
    // An index that a request to stop interrupted is no failure of its own.
    replay::StopPoint();
    database.printFailureText("\nSQL Error: \n" + error + "\n");
}

} // namespace

bool ImportRecordedLog(ReplayDatabase& database, ReplayDaos& daos, const QString& logPath,
                       const QString& infoPath, replay::ImportProgress* progress,
                       const replay::ImportBounds& bounds) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    // An empty path becomes -1, which the descriptor overload treats as no file: with no log there
    // are no steps, and with no description importInfo gets -1.
    const int log = logPath.isEmpty() ? -1 : ::open(QFile::encodeName(logPath).constData(), kFlags);
    const int info =
        infoPath.isEmpty() ? -1 : ::open(QFile::encodeName(infoPath).constData(), kFlags);
    const bool imported = ImportRecordedLog(database, daos, log, info, progress, bounds);
    if (log >= 0) ::close(log);
    if (info >= 0) ::close(info);
    return imported;
}

bool ImportRecordedLog(ReplayDatabase& database, ReplayDaos& daos, int logFile, int infoFile,
                       replay::ImportProgress* progress, const replay::ImportBounds& bounds) {
    ReplayLogReader reader(static_cast<std::size_t>(bounds.lineBytes));
    std::string error;
    // The transaction opens before createTables, so the schema itself is part of the single
    // commit.
    database.printFailure("ERRO (BEGIN TRANSACTION): ", database.beginTransaction(&error), error);
    daos.createTables();
    if (logFile < 0 || !reader.open(logFile)) {
        // The database keeps the schema of any import, without steps.
        DeriveForReplay(database, daos);
        database.printFailure("ERRO (COMMIT): ", database.endTransaction(&error), error);
        return false;
    }
    ReplayDebugInfo info;
    daos.execution->importInfo(infoFile, info);
    daos.target->getOrInsert(info);
    daos.thread->getOrInsert(info);

    replay::ImportProgress quiet(replay::ImportProgress::Style::Quiet, nullptr);
    // A local quiet instance stands in for a null progress, so the loop below calls it without
    // null checks.
    if (progress == nullptr) progress = &quiet;
    long long total = 0;
    if (progress->showsLines()) {
        progress->step(replay::ImportProgress::Step::Count);
        // Lines are counted only where the style shows the total. countLines reads the descriptor
        // at explicit offsets from 0 and calls StopPoint between chunks.
        total = ReplayLogReader::countLines(logFile, &replay::StopPoint);
    }
    progress->startLines(total);
    ReplayLogImport log(daos, info, bounds.heldBytes);
    std::string line;
    while (reader.readLine(&line)) {
        log.importLine(line);
        progress->lineRead();
        // Every 4096 lines (when the low twelve bits are zero) a request to stop gets its chance
        // to end the import.
        if ((progress->lines() & 0xFFF) == 0) replay::StopPoint();
    }
    progress->finishLines();
    // readLine returns false on an overlong line just as at the end, so the loop stops first and
    // the bound is reported here, after the last count has been shown.
    if (reader.overlong())
        throw replay::BoundExceeded(
            "orxreplay.log", "holds a line longer than " +
                                 replay::NameBound(replay::kMaxLineBytesSetting, bounds.lineBytes) +
                                 " allows");

    replay::StopPoint();
    progress->step(replay::ImportProgress::Step::Index);
    daos.variableMoment->writeOpenMoments();
    daos.saveSequences();
    replay::StopPoint();
    // In the transaction: the database appears with its rows, steps and indexes at once, or not
    // at all.
    DeriveForReplay(database, daos);
    replay::StopPoint();
    database.printFailure("ERRO (COMMIT): ", database.endTransaction(&error), error);
    return true;
}
