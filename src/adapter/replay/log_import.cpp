#include "adapter/replay/log_import.h"

#include "adapter/replay/import_progress.h"
#include "adapter/replay/log_reader.h"

void ReplayLogImport::importLine(std::string_view line) {
    switch (classifyLine(line)) {
    case ReplayLineClassifier::AaddLine: aadds_.emplace_back(line); break;
    case ReplayLineClassifier::ReturnLine: returns_.emplace_back(line); break;
    case ReplayLineClassifier::TimedLine: processTimedLine(line); break;
    case ReplayLineClassifier::PopLine: daos_.timeLine->setPop(line); break;
    case ReplayLineClassifier::PushLine: daos_.timeLine->setPush(line); break;
    case ReplayLineClassifier::VariableLine: variables_.emplace_back(line); break;
    case ReplayLineClassifier::DumpLine:
    case ReplayLineClassifier::ObjectDumpLine: dumps_.emplace_back(line); break;
    case ReplayLineClassifier::OutScopeLine: outScopes_.emplace_back(line); break;
    case ReplayLineClassifier::EmptyLine:
    case ReplayLineClassifier::OtherLine: break;
    }
}

void ReplayLogImport::processTimedLine(std::string_view line) {
    daos_.timeLine->processLine(line, info_);
    ReplayVariableDAO& variables = *daos_.variable;
    if (!variables_.empty()) {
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

bool ImportRecordedLog(ReplayDatabase& database, ReplayDaos& daos, const QString& logPath,
                       const QString& infoPath, std::FILE* progressOut) {
    ReplayLogReader reader;
    if (logPath.isEmpty() || !reader.open(logPath)) return false;
    ReplayDebugInfo info;
    std::string error;
    database.printFailure("ERRO (BEGIN TRANSACTION): ", database.beginTransaction(&error), error);
    daos.execution->importInfo(infoPath, info);
    daos.target->getOrInsert(info);
    daos.thread->getOrInsert(info);

    replay::ImportProgress progress(
        progressOut != nullptr ? ReplayLogReader::countLines(logPath) : 0, progressOut);
    ReplayLogImport log(daos, info);
    std::string line;
    while (reader.readLine(&line)) {
        log.importLine(line);
        progress.lineRead();
    }
    progress.finish();

    daos.variableMoment->writeOpenMoments();
    daos.saveSequences();
    database.printFailure("ERRO (COMMIT): ", database.endTransaction(&error), error);
    return true;
}
