#include "adapter/dap/bodies.h"

namespace DAP {

void ExceptionBreakpointsFilter::toJson(QJsonObject& json) const {
    json["filter"] = filter;
    json["label"] = label;
    json["default"] = isDefault != 0;
}

void ColumnDescriptor::toJson(QJsonObject& json) const {
    json["attributeName"] = attributeName;
    json["label"] = label;
    json["format"] = format;
    json["type"] = columnDescriptorTypeName(type);
    json["width"] = width;
}

void Capabilities::toJson(QJsonObject& json) const {
    json["supportsConfigurationDoneRequest"] = supportsConfigurationDoneRequest;
    json["supportsFunctionBreakpoints"] = supportsFunctionBreakpoints;
    json["supportsConditionalBreakpoints"] = supportsConditionalBreakpoints;
    json["supportsHitConditionalBreakpoints"] = supportsHitConditionalBreakpoints;
    json["supportsEvaluateForHovers"] = supportsEvaluateForHovers;
    if (!exceptionBreakpointFilters.isEmpty())
        json["exceptionBreakpointFilters"] = ToJsonArray(exceptionBreakpointFilters);
    json["supportsStepBack"] = supportsStepBack;
    json["supportsSetVariable"] = supportsSetVariable;
    json["supportsRestartFrame"] = supportsRestartFrame;
    json["supportsGotoTargetsRequest"] = supportsGotoTargetsRequest;
    json["supportsStepInTargetsRequest"] = supportsStepInTargetsRequest;
    json["supportsCompletionsRequest"] = supportsCompletionsRequest;
    json["supportsModulesRequest"] = supportsModulesRequest;
    if (!additionalModuleColumns.isEmpty())
        json["additionalModuleColumns"] = ToJsonArray(additionalModuleColumns);
    if (!supportedChecksumAlgorithms.isEmpty())
        json["supportedChecksumAlgorithms"] =
            QJsonArray::fromStringList(supportedChecksumAlgorithms);
    json["supportsRestartRequest"] = supportsRestartRequest;
    json["supportsExceptionOptions"] = supportsExceptionOptions;
    json["supportsValueFormattingOptions"] = supportsValueFormattingOptions;
    json["supportsExceptionInfoRequest"] = supportsExceptionInfoRequest;
    json["supportTerminateDebuggee"] = supportTerminateDebuggee;
    json["supportsDelayedStackTraceLoading"] = supportsDelayedStackTraceLoading;
    json["supportsLoadedSourcesRequest"] = supportsLoadedSourcesRequest;
    json["supportsLogPoints"] = supportsLogPoints;
    json["supportsTerminateThreadsRequest"] = supportsTerminateThreadsRequest;
    json["supportsSetExpression"] = supportsSetExpression;
    json["supportsTerminateRequest"] = supportsTerminateRequest;
}

void Breakpoint::toJson(QJsonObject& json) const {
    if (id > 0) json["id"] = id;
    json["verified"] = verified;
    if (!message.isEmpty()) json["message"] = message;
    QJsonObject sourceJson;
    source.toJson(sourceJson);
    json["source"] = sourceJson;
    json["line"] = line;
    json["column"] = column > 0 ? column : 0;
    json["endLine"] = endLine;
    json["endColumn"] = endColumn;
}

void StackFrame::toJson(QJsonObject& json) const {
    json["id"] = id;
    json["name"] = name;
    if (!source.name.isEmpty()) {
        QJsonObject sourceJson;
        source.toJson(sourceJson);
        json["source"] = sourceJson;
    }
    json["line"] = line;
    json["column"] = column;
    if (!moduleId.isEmpty()) json["moduleId"] = moduleId;
    if (!presentationHint.isEmpty()) json["presentationHint"] = presentationHint;
}

// A scope or variable without a name is still written whole: the protocol requires the name,
// the reference and (for a scope) `expensive`, and an empty object in the list breaks the IDE.
void Scope::toJson(QJsonObject& json) const {
    json["name"] = name;
    json["variablesReference"] = variablesReference;
    json["namedVariables"] = namedVariables;
    json["expensive"] = expensive;
    if (!source.name.isEmpty()) {
        QJsonObject sourceJson;
        source.toJson(sourceJson);
        json["source"] = sourceJson;
    }
}

void VariablePresentationHint::toJson(QJsonObject& json) const {
    json["kind"] = kind;
    if (!attributes.isEmpty()) json["attributes"] = QJsonArray::fromStringList(attributes);
    json["visibility"] = visibility;
}

void Variable::toJson(QJsonObject& json) const {
    json["name"] = name;
    json["value"] = value;
    json["type"] = type;
    QJsonObject hint;
    presentationHint.toJson(hint);
    json["presentationHint"] = hint;
    json["evaluateName"] = evaluateName;
    json["variablesReference"] = variablesReference;
    json["namedVariables"] = namedVariables;
    json["indexedVariables"] = indexedVariables;
}

void Module::toJson(QJsonObject& json) const {
    json["id"] = id;
    json["name"] = name;
    json["path"] = path;
    json["isOptimized"] = isOptimized;
    json["isUserCode"] = isUserCode;
    json["version"] = version;
    json["symbolStatus"] = symbolStatus;
    json["symbolFilePath"] = symbolFilePath;
    json["dateTimeStamp"] = dateTimeStamp;
    json["addressRange"] = addressRange;
}

void CompletionItem::toJson(QJsonObject& json) const {
    json["label"] = label;
    json["text"] = text;
    json["type"] = completionItemTypeName(type);
    json["start"] = start;
    json["length"] = length;
}

void StepInTarget::toJson(QJsonObject& json) const {
    json["id"] = id;
    json["label"] = label;
}

void GotoTarget::toJson(QJsonObject& json) const {
    json["id"] = id;
    json["label"] = label;
    json["line"] = line;
    json["column"] = column;
    json["endLine"] = endLine;
    json["endColumn"] = endColumn;
}

void ExceptionDetails::toJson(QJsonObject& json) const {
    json["message"] = message;
    json["typeName"] = typeName;
    json["fullTypeName"] = fullTypeName;
    json["evaluateName"] = evaluateName;
    json["stackTrace"] = stackTrace;
    json["innerException"] = ToJsonArray(innerException);
}

} // namespace DAP
