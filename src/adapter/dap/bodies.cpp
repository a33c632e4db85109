/*
 * Turns the records that DAP response bodies carry into JSON. Most records insert each field into
 * a QJsonObject through toJson. Breakpoint and Variable instead stream compact JSON text through
 * JsonOut in write(), and their toJson builds the object with ObjectOf. Nested records (sources,
 * filters, columns, hints, inner exceptions) are written by their own methods, and lists go
 * through ToJsonArray, QJsonArray::fromStringList or WriteVariables. Optional members are mostly
 * left out when empty or zero, while required members are written even when they hold 0, false or
 * an empty string.
 */
#include "adapter/dap/bodies.h"

#include "adapter/dap/json_writer.h"

#include <QJsonDocument>

namespace DAP {

void ExceptionBreakpointsFilter::toJson(QJsonObject& json) const {
    json.insert("filter"_key, filter);
    json.insert("label"_key, label);
    // Any nonzero byte is written as true, so the value 2 also gives "default": true.
    json.insert("default"_key, isDefault != 0);
}

void ColumnDescriptor::toJson(QJsonObject& json) const {
    json.insert("attributeName"_key, attributeName);
    json.insert("label"_key, label);
    json.insert("format"_key, format);
    // The type goes out as its protocol name from columnDescriptorTypeName, not as the enum's
    // number.
    json.insert("type"_key, columnDescriptorTypeName(type));
    json.insert("width"_key, width);
}

// Every flag is written, false ones included. The three lists are written only when they hold
// something, so a client never sees an empty array for them.
void Capabilities::toJson(QJsonObject& json) const {
    json.insert("supportsConfigurationDoneRequest"_key, supportsConfigurationDoneRequest);
    json.insert("supportsFunctionBreakpoints"_key, supportsFunctionBreakpoints);
    json.insert("supportsConditionalBreakpoints"_key, supportsConditionalBreakpoints);
    json.insert("supportsHitConditionalBreakpoints"_key, supportsHitConditionalBreakpoints);
    json.insert("supportsEvaluateForHovers"_key, supportsEvaluateForHovers);
    if (!exceptionBreakpointFilters.isEmpty())
        json.insert("exceptionBreakpointFilters"_key, ToJsonArray(exceptionBreakpointFilters));
    json.insert("supportsStepBack"_key, supportsStepBack);
    json.insert("supportsSetVariable"_key, supportsSetVariable);
    json.insert("supportsRestartFrame"_key, supportsRestartFrame);
    json.insert("supportsGotoTargetsRequest"_key, supportsGotoTargetsRequest);
    json.insert("supportsStepInTargetsRequest"_key, supportsStepInTargetsRequest);
    json.insert("supportsCompletionsRequest"_key, supportsCompletionsRequest);
    json.insert("supportsModulesRequest"_key, supportsModulesRequest);
    if (!additionalModuleColumns.isEmpty())
        json.insert("additionalModuleColumns"_key, ToJsonArray(additionalModuleColumns));
    if (!supportedChecksumAlgorithms.isEmpty())
        json.insert("supportedChecksumAlgorithms"_key,
                    QJsonArray::fromStringList(supportedChecksumAlgorithms));
    json.insert("supportsRestartRequest"_key, supportsRestartRequest);
    json.insert("supportsExceptionOptions"_key, supportsExceptionOptions);
    json.insert("supportsValueFormattingOptions"_key, supportsValueFormattingOptions);
    json.insert("supportsExceptionInfoRequest"_key, supportsExceptionInfoRequest);
    json.insert("supportTerminateDebuggee"_key, supportTerminateDebuggee);
    json.insert("supportsDelayedStackTraceLoading"_key, supportsDelayedStackTraceLoading);
    json.insert("supportsLoadedSourcesRequest"_key, supportsLoadedSourcesRequest);
    json.insert("supportsLogPoints"_key, supportsLogPoints);
    json.insert("supportsTerminateThreadsRequest"_key, supportsTerminateThreadsRequest);
    json.insert("supportsSetExpression"_key, supportsSetExpression);
    json.insert("supportsTerminateRequest"_key, supportsTerminateRequest);
}

// The optional members without a value are left out: a position 0 is no position for a client
// that counts from 1, and one that counts from 0 loses nothing it needs (the members are
// optional, and the client knows the line it asked for).
void Breakpoint::toJson(QJsonObject& json) const {
    json = ObjectOf(*this);
}

void Breakpoint::write(JsonOut& out) const {
    out.BeginObject();
    if (column > 0) out.Member("column"_key, column);
    if (endColumn > 0) out.Member("endColumn"_key, endColumn);
    if (endLine > 0) out.Member("endLine"_key, endLine);
    if (id > 0) out.Member("id"_key, id);
    if (line > 0) out.Member("line"_key, line);
    if (!message.isEmpty()) out.Member("message"_key, message);
    // The source is written when it has a name or a path. With neither, the key is left out
    // entirely rather than written as an empty object.
    if (!source.name.isEmpty() || !source.path.isEmpty()) {
        out.Key("source"_key);
        source.write(out);
    }
    // verified is required by the protocol, so it is written even when false.
    out.Key("verified"_key);
    out.Bool(verified);
    out.EndObject();
}

void StackFrame::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("name"_key, name);
    // Here the source is written only when it has a name; a source with only a path is left out.
    if (!source.name.isEmpty()) {
        QJsonObject sourceJson;
        source.toJson(sourceJson);
        json.insert("source"_key, sourceJson);
    }
    // line and column are required, so they are written even when 0.
    json.insert("line"_key, line);
    json.insert("column"_key, column);
    if (!moduleId.isEmpty()) json.insert("moduleId"_key, moduleId);
    if (!presentationHint.isEmpty()) json.insert("presentationHint"_key, presentationHint);
}

// A scope or variable without a name is still written whole: the protocol requires the name,
// the reference and (for a scope) `expensive`, and an empty object in the list breaks the IDE.
void Scope::toJson(QJsonObject& json) const {
    json.insert("name"_key, name);
    json.insert("variablesReference"_key, variablesReference);
    json.insert("namedVariables"_key, namedVariables);
    json.insert("expensive"_key, expensive);
    // As with stack frames, the source goes in only when it has a name.
    if (!source.name.isEmpty()) {
        QJsonObject sourceJson;
        source.toJson(sourceJson);
        json.insert("source"_key, sourceJson);
    }
}

// Each member appears only when non-empty, so a hint with nothing set gives {}.
void VariablePresentationHint::toJson(QJsonObject& json) const {
    if (!kind.isEmpty()) json.insert("kind"_key, kind);
    if (!attributes.isEmpty())
        json.insert("attributes"_key, QJsonArray::fromStringList(attributes));
    if (!visibility.isEmpty()) json.insert("visibility"_key, visibility);
}

// In ascending key order, as an object of them keeps its keys. An empty evaluateName or hint is
// left out.
void Variable::write(JsonOut& out) const {
    // Example: name "x", value "1", type "int" and everything else at its default give
    // {"indexedVariables":0,"name":"x","namedVariables":0,"type":"int","value":"1","variablesReference":0}.
    // The scope field is never written.
    out.BeginObject();
    if (!evaluateName.isEmpty()) out.Member("evaluateName"_key, evaluateName);
    out.Member("indexedVariables"_key, indexedVariables);
    out.Member("name"_key, name);
    out.Member("namedVariables"_key, namedVariables);
    // The hint is streamed inline, with its own keys in ascending order (attributes, kind,
    // visibility), so it lands in the same text as the variable without building a QJsonObject.
    if (!presentationHint.isEmpty()) {
        out.Key("presentationHint"_key);
        out.BeginObject();
        if (!presentationHint.attributes.isEmpty()) {
            out.Key("attributes"_key);
            out.BeginArray();
            for (const QString& attribute : presentationHint.attributes)
                out.String(attribute);
            out.EndArray();
        }
        if (!presentationHint.kind.isEmpty()) out.Member("kind"_key, presentationHint.kind);
        if (!presentationHint.visibility.isEmpty())
            out.Member("visibility"_key, presentationHint.visibility);
        out.EndObject();
    }
    out.Member("type"_key, type);
    out.Member("value"_key, value);
    out.Member("variablesReference"_key, variablesReference);
    out.EndObject();
}

void Variable::toJson(QJsonObject& json) const {
    json = ObjectOf(*this);
}

// Every variable is streamed into a single array with no per-variable object, which matters for
// very long lists. An empty list gives [].
void WriteVariables(JsonOut& out, const VariableList& variables) {
    out.BeginArray();
    for (const Variable& v : variables)
        v.write(out);
    out.EndArray();
}

// Every field is written, so an empty string goes out as "" and is not left out.
void Module::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("name"_key, name);
    json.insert("path"_key, path);
    json.insert("isOptimized"_key, isOptimized);
    json.insert("isUserCode"_key, isUserCode);
    json.insert("version"_key, version);
    json.insert("symbolStatus"_key, symbolStatus);
    json.insert("symbolFilePath"_key, symbolFilePath);
    json.insert("dateTimeStamp"_key, dateTimeStamp);
    json.insert("addressRange"_key, addressRange);
}

void CompletionItem::toJson(QJsonObject& json) const {
    json.insert("label"_key, label);
    json.insert("text"_key, text);
    // The enum is written as its protocol name.
    json.insert("type"_key, completionItemTypeName(type));
    json.insert("start"_key, start);
    json.insert("length"_key, length);
}

void StepInTarget::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("label"_key, label);
}

void GotoTarget::toJson(QJsonObject& json) const {
    json.insert("id"_key, id);
    json.insert("label"_key, label);
    json.insert("line"_key, line);
    json.insert("column"_key, column);
    json.insert("endLine"_key, endLine);
    json.insert("endColumn"_key, endColumn);
}

void ExceptionDetails::toJson(QJsonObject& json) const {
    json.insert("message"_key, message);
    json.insert("typeName"_key, typeName);
    json.insert("fullTypeName"_key, fullTypeName);
    json.insert("evaluateName"_key, evaluateName);
    json.insert("stackTrace"_key, stackTrace);
    // Always written, as [] when there is no inner exception. Each inner exception serializes its
    // own inner list recursively, so the nesting follows the whole chain.
    json.insert("innerException"_key, ToJsonArray(innerException));
}

} // namespace DAP
