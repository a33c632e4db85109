#include "adapter/replay/log_import.h"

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
