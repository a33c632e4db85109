// One response class per command. Each constructor points `Response::body` at the class's own
// `body` record and sets `command`; whoever fills a response sets `seq`, `request_seq` and
// `success` before it is encoded. Classes without a toJson of their own are written by
// Response::toJson alone (the header). Each class names its body record `Body` (NoBody when it has
// none): what its command's handler gives back.
#pragma once

#include "adapter/dap/bodies.h"
#include "adapter/dap/protocol.h"
#include "adapter/dap/records.h"
#include "adapter/dap/reply.h"

#include <QList>
#include <QString>

#define NEXAL_DAP_HEADER_ONLY_RESPONSE(Class)                                                      \
    class Class : public Response {                                                                \
    public:                                                                                        \
        using Body = NoBody;                                                                       \
        Class();                                                                                   \
        ~Class() override;                                                                         \
    }

namespace DAP::Responses {

NEXAL_DAP_HEADER_ONLY_RESPONSE(AttachResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(ConfigurationDoneResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(DisconnectResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(GotoResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(LaunchResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(NextResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(PauseResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(RestartFrameResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(RestartResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(ReverseContinueResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(SetExceptionBreakpointsResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(StepBackResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(StepInResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(StepOutResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(TerminateResponse);
NEXAL_DAP_HEADER_ONLY_RESPONSE(TerminateThreadsResponse);

// The header and an empty body object.
class ChangeSettingsResponse : public Response {
public:
    using Body = NoBody;
    ChangeSettingsResponse();
    ~ChangeSettingsResponse() override;
    void toJson(QJsonObject& json);
};

// The answer to a command the adapter does not know: its command is "unknown" whatever the
// request named; the header and an empty body object.
class UknownRequestResponse : public Response {
public:
    using Body = NoBody;
    UknownRequestResponse();
    ~UknownRequestResponse() override;
    void toJson(QJsonObject& json);
};

class CompletionsResponse : public Response {
public:
    struct Body {
        QList<CompletionItem> targets;
    };
    CompletionsResponse();
    ~CompletionsResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class ContinueResponse : public Response {
public:
    struct Body {
        bool allThreadsContinued = false;
    };
    ContinueResponse();
    ~ContinueResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class EvaluateResponse : public Response {
public:
    struct Body {
        QString result;
        QString type;
        VariablePresentationHint presentationHint;
        int variablesReference = 0;
        int namedVariables = 0;
        int indexedVariables = 0;
    };
    EvaluateResponse();
    ~EvaluateResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class ExceptionInfoResponse : public Response {
public:
    struct Body {
        QString exceptionId;
        QString description;
        ExceptionBreakMode breakMode = ExceptionBreakMode::never;
        ExceptionDetails details;
    };
    ExceptionInfoResponse();
    ~ExceptionInfoResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class GotoTargetsResponse : public Response {
public:
    struct Body {
        QList<GotoTarget> targets;
    };
    GotoTargetsResponse();
    ~GotoTargetsResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

// Its command stays empty until the filler copies the request's.
class InitializeResponse : public Response {
public:
    using Body = Capabilities;
    InitializeResponse();
    ~InitializeResponse() override;
    void toJson(QJsonObject& json);
    Capabilities body;
};

class LoadedSourcesResponse : public Response {
public:
    struct Body {
        QList<Source> sources;
    };
    LoadedSourcesResponse();
    ~LoadedSourcesResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class ModulesResponse : public Response {
public:
    struct Body {
        QList<Module> modules;
        int totalModules = 0;
    };
    ModulesResponse();
    ~ModulesResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class ScopesResponse : public Response {
public:
    struct Body {
        QList<Scope> scopes;
    };
    ScopesResponse();
    ~ScopesResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class SetExpressionResponse : public Response {
public:
    struct Body {
        QString value;
        QString type;
        VariablePresentationHint presentationHint;
        int variablesReference = 0;
        int namedVariables = 0;
        int indexedVariables = 0;
    };
    SetExpressionResponse();
    ~SetExpressionResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class SetFunctionBreakpointsResponse : public Response {
public:
    struct Body {
        QList<Breakpoint> breakpoints;
    };
    SetFunctionBreakpointsResponse();
    ~SetFunctionBreakpointsResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class SetVariableResponse : public Response {
public:
    struct Body {
        QString value;
        QString type;
        int variablesReference = 0;
        int namedVariables = 0;
        int indexedVariables = 0;
    };
    SetVariableResponse();
    ~SetVariableResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class SourceResponse : public Response {
public:
    struct Body {
        QString content;
        QString type;
    };
    SourceResponse();
    ~SourceResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class StackTraceResponse : public Response {
public:
    struct Body {
        QList<StackFrame> stackFrames;
        int totalFrames = 0;
    };
    StackTraceResponse();
    ~StackTraceResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class StepInTargetsResponse : public Response {
public:
    struct Body {
        QList<StepInTarget> targets;
    };
    StepInTargetsResponse();
    ~StepInTargetsResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

class ThreadsResponse : public Response {
public:
    struct Body {
        QList<Thread> threads;
    };
    ThreadsResponse();
    ~ThreadsResponse() override;
    void toJson(QJsonObject& json);
    Body body;
};

// `Response::body` designates a VariableList: at first `body.variables`, but the filler may
// point it at a list of its own, which is then the one written.
//
// Its body goes to the writer as JSON text (writeBody), never as an object: a scope's list can
// hold a hundred thousand variables. toJson reads that text back.
class VariablesResponse : public Response {
public:
    struct Body {
        VariableList variables;
    };
    VariablesResponse();
    ~VariablesResponse() override;
    void toJson(QJsonObject& json);
    // The value of "body": {"variables":[...]}.
    void writeBody(JsonOut& out) const;
    Body body;
};

// Its body goes to the writer as JSON text (writeBody); toJson reads that text back.
class setBreakpointsResponse : public Response {
public:
    struct Body {
        QList<Breakpoint> breakpoints;
    };
    setBreakpointsResponse();
    ~setBreakpointsResponse() override;
    void toJson(QJsonObject& json);
    // The value of "body": {"breakpoints":[...]}.
    void writeBody(JsonOut& out) const;
    Body body;
};

} // namespace DAP::Responses

#undef NEXAL_DAP_HEADER_ONLY_RESPONSE
