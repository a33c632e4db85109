#include "adapter/dap/responses.h"

#include <QJsonArray>

#define NEXAL_DAP_RESPONSE(Class, Command)                                                         \
    Class::Class() {                                                                               \
        command = QStringLiteral(Command);                                                         \
    }                                                                                              \
    Class::~Class() = default;

#define NEXAL_DAP_RESPONSE_WITH_BODY(Class, Command)                                               \
    Class::Class() {                                                                               \
        Response::body = &body;                                                                    \
        command = QStringLiteral(Command);                                                         \
    }                                                                                              \
    Class::~Class() = default;

namespace DAP::Responses {

NEXAL_DAP_RESPONSE(AttachResponse, "attach")
NEXAL_DAP_RESPONSE(ConfigurationDoneResponse, "configurationDone")
NEXAL_DAP_RESPONSE(DisconnectResponse, "disconnect")
NEXAL_DAP_RESPONSE(GotoResponse, "goto")
NEXAL_DAP_RESPONSE(LaunchResponse, "launch")
NEXAL_DAP_RESPONSE(NextResponse, "next")
NEXAL_DAP_RESPONSE(PauseResponse, "pause")
NEXAL_DAP_RESPONSE(RestartFrameResponse, "restartFrame")
NEXAL_DAP_RESPONSE(RestartResponse, "restart")
NEXAL_DAP_RESPONSE(ReverseContinueResponse, "reverseContinue")
NEXAL_DAP_RESPONSE(SetExceptionBreakpointsResponse, "setExceptionBreakpoints")
NEXAL_DAP_RESPONSE(StepBackResponse, "stepBack")
NEXAL_DAP_RESPONSE(StepInResponse, "stepIn")
NEXAL_DAP_RESPONSE(StepOutResponse, "stepOut")
NEXAL_DAP_RESPONSE(TerminateResponse, "terminate")
NEXAL_DAP_RESPONSE(TerminateThreadsResponse, "terminateThreads")
NEXAL_DAP_RESPONSE(ChangeSettingsResponse, "$changeSettings")
NEXAL_DAP_RESPONSE(UknownRequestResponse, "unknown")

NEXAL_DAP_RESPONSE_WITH_BODY(CompletionsResponse, "completions")
NEXAL_DAP_RESPONSE_WITH_BODY(ContinueResponse, "continue")
NEXAL_DAP_RESPONSE_WITH_BODY(EvaluateResponse, "evaluate")
NEXAL_DAP_RESPONSE_WITH_BODY(ExceptionInfoResponse, "exceptionInfo")
NEXAL_DAP_RESPONSE_WITH_BODY(GotoTargetsResponse, "gotoTargets")
NEXAL_DAP_RESPONSE_WITH_BODY(LoadedSourcesResponse, "loadedSources")
NEXAL_DAP_RESPONSE_WITH_BODY(ModulesResponse, "modules")
NEXAL_DAP_RESPONSE_WITH_BODY(ScopesResponse, "scopes")
NEXAL_DAP_RESPONSE_WITH_BODY(SetExpressionResponse, "setExpression")
NEXAL_DAP_RESPONSE_WITH_BODY(SetFunctionBreakpointsResponse, "setFunctionBreakpoints")
NEXAL_DAP_RESPONSE_WITH_BODY(SetVariableResponse, "setVariable")
NEXAL_DAP_RESPONSE_WITH_BODY(SourceResponse, "source")
NEXAL_DAP_RESPONSE_WITH_BODY(StackTraceResponse, "stackTrace")
NEXAL_DAP_RESPONSE_WITH_BODY(StepInTargetsResponse, "stepInTargets")
NEXAL_DAP_RESPONSE_WITH_BODY(ThreadsResponse, "threads")
NEXAL_DAP_RESPONSE_WITH_BODY(setBreakpointsResponse, "setBreakpoints")

InitializeResponse::InitializeResponse() {
    Response::body = &body;
}
InitializeResponse::~InitializeResponse() = default;

VariablesResponse::VariablesResponse() {
    Response::body = &body.variables;
    command = QStringLiteral("variables");
}
VariablesResponse::~VariablesResponse() = default;

void ChangeSettingsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject();
}

void UknownRequestResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject();
}

void CompletionsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"targets", ToJsonArray(body.targets)}};
}

void ContinueResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"allThreadsContinued", body.allThreadsContinued}};
}

// The protocol requires a body in the evaluate, set-expression, set-variable and source answers
// whenever they report success: one without a result, value or content still carries its body.
void EvaluateResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    if (body.result.isEmpty() && !success) return;
    QJsonObject out;
    out["result"] = body.result;
    if (!body.type.isEmpty()) out["type"] = body.type;
    QJsonObject hint;
    body.presentationHint.toJson(hint);
    out["presentationHint"] = hint;
    out["variablesReference"] = body.variablesReference;
    out["namedVariables"] = body.namedVariables;
    out["indexedVariables"] = body.indexedVariables;
    json["body"] = out;
}

void ExceptionInfoResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    QJsonObject out;
    out["exceptionId"] = body.exceptionId;
    if (!body.description.isEmpty()) out["description"] = body.description;
    out["breakMode"] = exceptionBreakModeName(body.breakMode);
    QJsonObject details;
    body.details.toJson(details);
    out["details"] = details;
    json["body"] = out;
}

void GotoTargetsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"targets", ToJsonArray(body.targets)}};
}

void InitializeResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    QJsonObject capabilities;
    body.toJson(capabilities);
    json["body"] = capabilities;
}

void LoadedSourcesResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"sources", ToJsonArray(body.sources)}};
}

void ModulesResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] =
        QJsonObject{{"modules", ToJsonArray(body.modules)}, {"totalModules", body.totalModules}};
}

void ScopesResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"scopes", ToJsonArray(body.scopes)}};
}

void SetExpressionResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    if (body.value.isEmpty() && !success) return;
    QJsonObject out;
    out["value"] = body.value;
    out["type"] = body.type;
    QJsonObject hint;
    body.presentationHint.toJson(hint);
    out["presentationHint"] = hint;
    out["variablesReference"] = body.variablesReference;
    out["namedVariables"] = body.namedVariables;
    out["indexedVariables"] = body.indexedVariables;
    json["body"] = out;
}

void SetFunctionBreakpointsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"breakpoints", ToJsonArray(body.breakpoints)}};
}

void SetVariableResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    if (body.value.isEmpty() && !success) return;
    QJsonObject out;
    out["value"] = body.value;
    if (!body.type.isEmpty()) out["type"] = body.type;
    out["variablesReference"] = body.variablesReference;
    out["namedVariables"] = body.namedVariables;
    out["indexedVariables"] = body.indexedVariables;
    json["body"] = out;
}

void SourceResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    if (body.content.isEmpty() && !success) return;
    QJsonObject out;
    out["content"] = body.content;
    if (!body.type.isEmpty()) out["type"] = body.type;
    json["body"] = out;
}

void StackTraceResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"stackFrames", ToJsonArray(body.stackFrames)},
                               {"totalFrames", body.totalFrames}};
}

void StepInTargetsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"targets", ToJsonArray(body.targets)}};
}

void ThreadsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"threads", ToJsonArray(body.threads)}};
}

void VariablesResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    const auto* designated = static_cast<const QList<Variable>*>(Response::body);
    if (designated != nullptr && designated != &body.variables) body.variables = *designated;
    json["body"] = QJsonObject{{"variables", ToJsonArray(body.variables)}};
}

void setBreakpointsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = QJsonObject{{"breakpoints", ToJsonArray(body.breakpoints)}};
}

} // namespace DAP::Responses
