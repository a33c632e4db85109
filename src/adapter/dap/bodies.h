// The records that response bodies carry. Numbers and flags start at 0 and false.
#pragma once

#include "adapter/dap/enums.h"
#include "adapter/dap/records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace DAP {

class JsonOut;

struct ExceptionBreakpointsFilter {
    QString filter;
    QString label;
    // One byte, 0 or 1; the protocol carries it as a boolean under "default".
    unsigned char isDefault = 0;

    void toJson(QJsonObject& json) const;
};

struct ColumnDescriptor {
    QString attributeName;
    QString label;
    QString format;
    ColumnDescriptorType type = ColumnDescriptorType::string;
    int width = 0;

    void toJson(QJsonObject& json) const;
};

// The body of the initialize response. The lists are written only when they hold something.
struct Capabilities {
    bool supportsConfigurationDoneRequest = false;
    bool supportsFunctionBreakpoints = false;
    bool supportsConditionalBreakpoints = false;
    bool supportsHitConditionalBreakpoints = false;
    bool supportsEvaluateForHovers = false;
    QList<ExceptionBreakpointsFilter> exceptionBreakpointFilters;
    bool supportsStepBack = false;
    bool supportsSetVariable = false;
    bool supportsRestartFrame = false;
    bool supportsGotoTargetsRequest = false;
    bool supportsStepInTargetsRequest = false;
    bool supportsCompletionsRequest = false;
    bool supportsModulesRequest = false;
    QList<ColumnDescriptor> additionalModuleColumns;
    // The protocol's algorithm names ("MD5", "SHA1", "SHA256", "timestamp").
    QStringList supportedChecksumAlgorithms;
    bool supportsRestartRequest = false;
    bool supportsExceptionOptions = false;
    bool supportsValueFormattingOptions = false;
    bool supportsExceptionInfoRequest = false;
    bool supportTerminateDebuggee = false;
    bool supportsDelayedStackTraceLoading = false;
    bool supportsLoadedSourcesRequest = false;
    bool supportsLogPoints = false;
    bool supportsTerminateThreadsRequest = false;
    bool supportsSetExpression = false;
    bool supportsTerminateRequest = false;

    void toJson(QJsonObject& json) const;
};

struct Breakpoint {
    int id = 0;
    bool verified = false;
    QString message;
    Source source;
    int line = 0;
    int column = 0;
    int endLine = 0;
    int endColumn = 0;

    void toJson(QJsonObject& json) const;
    void write(JsonOut& out) const;
};

struct StackFrame {
    int id = 0;
    QString name;
    Source source;
    int line = 0;
    int column = 0;
    int endLine = 0;
    int endColumn = 0;
    QString moduleId;
    QString presentationHint;

    void toJson(QJsonObject& json) const;
};

struct Scope {
    QString name;
    int variablesReference = 0;
    int namedVariables = 0;
    int indexedVariables = 0;
    bool expensive = false;
    Source source;
    int line = 0;
    int column = 0;
    int endLine = 0;
    int endColumn = 0;

    void toJson(QJsonObject& json) const;
};

struct VariablePresentationHint {
    QString kind;
    QStringList attributes;
    QString visibility;

    void toJson(QJsonObject& json) const;
    // Nothing set: the hint is left out of what carries it.
    bool isEmpty() const { return kind.isEmpty() && attributes.isEmpty() && visibility.isEmpty(); }
    bool operator==(const VariablePresentationHint& other) const {
        return kind == other.kind && visibility == other.visibility &&
               attributes == other.attributes;
    }
};

struct Variable {
    QString name;
    QString value;
    QString type;
    VariablePresentationHint presentationHint;
    QString evaluateName;
    int variablesReference = 0;
    int namedVariables = 0;
    int indexedVariables = 0;
    // The variables handler's own bookkeeping; never sent.
    QString scope;

    // The object's compact JSON text; toJson reads that text back.
    void write(JsonOut& out) const;
    void toJson(QJsonObject& json) const;
};

// The variables of a list held side by side: a scope's list can hold a hundred thousand.
using VariableList = QVector<Variable>;

// The list as a JSON array, each variable as Variable::write writes it.
void WriteVariables(JsonOut& out, const VariableList& variables);

struct Module {
    int id = 0;
    QString name;
    QString path;
    bool isOptimized = false;
    bool isUserCode = false;
    QString version;
    QString symbolStatus;
    QString symbolFilePath;
    QString dateTimeStamp;
    QString addressRange;

    void toJson(QJsonObject& json) const;
};

struct CompletionItem {
    QString label;
    QString text;
    CompletionItemType type = CompletionItemType::method;
    int start = 0;
    int length = 0;

    void toJson(QJsonObject& json) const;
};

struct StepInTarget {
    int id = 0;
    QString label;

    void toJson(QJsonObject& json) const;
};

struct GotoTarget {
    int id = 0;
    QString label;
    int line = 0;
    int column = 0;
    int endLine = 0;
    int endColumn = 0;

    void toJson(QJsonObject& json) const;
};

struct ExceptionDetails {
    QString message;
    QString typeName;
    QString fullTypeName;
    QString evaluateName;
    QString stackTrace;
    QList<ExceptionDetails> innerException;

    void toJson(QJsonObject& json) const;
};

} // namespace DAP
