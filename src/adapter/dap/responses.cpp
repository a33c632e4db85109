/*
 * Defines the response classes declared in responses.h. Each constructor sets the command name,
 * and each class with a body points the inherited Response::body at its own record. Each toJson
 * first lets Response::toJson write the header and then sets "body", mostly as a QJsonObject built
 * from the record with ToJsonArray for lists. VariablesResponse and setBreakpointsResponse instead
 * emit their body through a JsonOut writer, and their toJson turns that text into an object with
 * ObjectWritten. The evaluate, set-expression, set-variable and source answers leave the body out
 * only when they fail with an empty main value.
 */
#include "adapter/dap/responses.h"

#include "adapter/dap/commands.h"
#include "adapter/dap/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

// Header-only responses: the constructor sets command and leaves Response::body untouched.
#define NEXAL_DAP_RESPONSE(Class, Id)                                                              \
    Class::Class() {                                                                               \
        command = CommandName(Command::Id);                                                        \
    }                                                                                              \
    Class::~Class() = default;

// Response::body and the member body name the same record, so code holding only a Response reaches
// what the filler wrote.
#define NEXAL_DAP_RESPONSE_WITH_BODY(Class, Id)                                                    \
    Class::Class() {                                                                               \
        Response::body = &body;                                                                    \
        command = CommandName(Command::Id);                                                        \
    }                                                                                              \
    Class::~Class() = default;

namespace DAP::Responses {

NEXAL_DAP_RESPONSE(AttachResponse, Attach)
NEXAL_DAP_RESPONSE(ConfigurationDoneResponse, ConfigurationDone)
NEXAL_DAP_RESPONSE(DisconnectResponse, Disconnect)
NEXAL_DAP_RESPONSE(GotoResponse, Goto)
NEXAL_DAP_RESPONSE(LaunchResponse, Launch)
NEXAL_DAP_RESPONSE(NextResponse, Next)
NEXAL_DAP_RESPONSE(PauseResponse, Pause)
NEXAL_DAP_RESPONSE(RestartFrameResponse, RestartFrame)
NEXAL_DAP_RESPONSE(RestartResponse, Restart)
NEXAL_DAP_RESPONSE(ReverseContinueResponse, ReverseContinue)
NEXAL_DAP_RESPONSE(SetExceptionBreakpointsResponse, SetExceptionBreakpoints)
NEXAL_DAP_RESPONSE(StepBackResponse, StepBack)
NEXAL_DAP_RESPONSE(StepInResponse, StepIn)
NEXAL_DAP_RESPONSE(StepOutResponse, StepOut)
NEXAL_DAP_RESPONSE(TerminateResponse, Terminate)
NEXAL_DAP_RESPONSE(TerminateThreadsResponse, TerminateThreads)
NEXAL_DAP_RESPONSE(ChangeSettingsResponse, ChangeSettings)
NEXAL_DAP_RESPONSE(UknownRequestResponse, Unknown)

NEXAL_DAP_RESPONSE_WITH_BODY(CompletionsResponse, Completions)
NEXAL_DAP_RESPONSE_WITH_BODY(ContinueResponse, Continue)
NEXAL_DAP_RESPONSE_WITH_BODY(EvaluateResponse, Evaluate)
NEXAL_DAP_RESPONSE_WITH_BODY(ExceptionInfoResponse, ExceptionInfo)
NEXAL_DAP_RESPONSE_WITH_BODY(GotoTargetsResponse, GotoTargets)
NEXAL_DAP_RESPONSE_WITH_BODY(LoadedSourcesResponse, LoadedSources)
NEXAL_DAP_RESPONSE_WITH_BODY(ModulesResponse, Modules)
NEXAL_DAP_RESPONSE_WITH_BODY(ScopesResponse, Scopes)
NEXAL_DAP_RESPONSE_WITH_BODY(SetExpressionResponse, SetExpression)
NEXAL_DAP_RESPONSE_WITH_BODY(SetFunctionBreakpointsResponse, SetFunctionBreakpoints)
NEXAL_DAP_RESPONSE_WITH_BODY(SetVariableResponse, SetVariable)
NEXAL_DAP_RESPONSE_WITH_BODY(SourceResponse, Source)
NEXAL_DAP_RESPONSE_WITH_BODY(StackTraceResponse, StackTrace)
NEXAL_DAP_RESPONSE_WITH_BODY(StepInTargetsResponse, StepInTargets)
NEXAL_DAP_RESPONSE_WITH_BODY(ThreadsResponse, Threads)
NEXAL_DAP_RESPONSE_WITH_BODY(setBreakpointsResponse, SetBreakpoints)

InitializeResponse::InitializeResponse() {
    // This is the only constructor in this file that leaves command unset.
    Response::body = &body;
}
InitializeResponse::~InitializeResponse() = default;

VariablesResponse::VariablesResponse() {
    // Here Response::body points at the VariableList inside body rather than at body itself,
    // because writeBody casts it back to a VariableList.
    Response::body = &body.variables;
    command = CommandName(Command::Variables);
}
VariablesResponse::~VariablesResponse() = default;

// Sets "body" to an empty object after Response::toJson, so this answer carries a body whatever
// the header wrote.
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
    // ToJsonArray calls each CompletionItem's toJson in list order; an empty list still gives
    // "targets": [].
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
    // Only a failure with an empty result returns with the header alone. A success with result ""
    // still writes {"result":"", "variablesReference":0, "namedVariables":0,
    // "indexedVariables":0}. A failure that has a result keeps it as a partial answer.
    if (body.result.isEmpty() && !success) return;
    QJsonObject out;
    out["result"] = body.result;
    // type and presentationHint go out only when not empty, while the three counts below are
    // written even when they are 0.
    if (!body.type.isEmpty()) out["type"] = body.type;
    if (!body.presentationHint.isEmpty()) {
        QJsonObject hint;
        body.presentationHint.toJson(hint);
        out["presentationHint"] = hint;
    }
    out["variablesReference"] = body.variablesReference;
    out["namedVariables"] = body.namedVariables;
    out["indexedVariables"] = body.indexedVariables;
    json["body"] = out;
}

// Unlike evaluate, this body is written whether or not the request succeeded. breakMode goes out
// as exceptionBreakModeName's text, and details goes out as a nested object even when it is empty.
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
    // Same rule as in EvaluateResponse: only a failure with an empty value leaves the body out.
    if (body.value.isEmpty() && !success) return;
    QJsonObject out;
    out["value"] = body.value;
    if (!body.type.isEmpty()) out["type"] = body.type;
    if (!body.presentationHint.isEmpty()) {
        QJsonObject hint;
        body.presentationHint.toJson(hint);
        out["presentationHint"] = hint;
    }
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
    // Same rule as for set-expression, but no presentationHint is written.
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
    // A successful answer with empty content still sends "content": "".
    if (body.content.isEmpty() && !success) return;
    QJsonObject out;
    out["content"] = body.content;
    if (!body.type.isEmpty()) out["type"] = body.type;
    json["body"] = out;
}

void StackTraceResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    // totalFrames is written as the filler set it, so 0 is sent rather than left out.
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
    // writeBody produces the body as JSON text and ObjectWritten turns it into a QJsonObject, so
    // the object form and the written form come from one encoder.
    json["body"] = ObjectWritten([this](JsonOut& out) { writeBody(out); });
}

void VariablesResponse::writeBody(JsonOut& out) const {
    // The filler may point Response::body at a VariableList of its own. When the pointer is null,
    // the member list is written instead.
    const auto* designated = static_cast<const VariableList*>(Response::body);
    out.BeginObject();
    out.Key("variables"_key);
    WriteVariables(out, designated != nullptr ? *designated : body.variables);
    out.EndObject();
}

void setBreakpointsResponse::toJson(QJsonObject& json) {
    Response::toJson(json);
    json["body"] = ObjectWritten([this](JsonOut& out) { writeBody(out); });
}

void setBreakpointsResponse::writeBody(JsonOut& out) const {
    out.BeginObject();
    out.Key("breakpoints"_key);
    out.BeginArray();
    // Each Breakpoint writes itself in list order; an empty list gives {"breakpoints":[]}.
    for (const Breakpoint& breakpoint : body.breakpoints)
        breakpoint.write(out);
    out.EndArray();
    out.EndObject();
}

} // namespace DAP::Responses
