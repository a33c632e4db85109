#include "support/echo_protocol.h"

#include "adapter/dap/events.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"

#include <QJsonObject>
#include <functional>
#include <map>

using namespace DAP;

EchoProtocol::EchoProtocol() = default;

EchoProtocol::~EchoProtocol() {
    // The reader goes first: it may still be handing bytes to the framer.
    cin_.reset();
    msg_.reset();
}

void EchoProtocol::Init() {
    msg_ = std::make_unique<tDAPMsg>(nullptr);
    cin_ = std::make_unique<tConsoleCin>();
    connect(cin_.get(), &tConsoleCin::messageReady, msg_.get(), &tDAPMsg::ReceiveBytes);
    connect(msg_.get(), &tDAPMsg::RequestReceived, this, &EchoProtocol::RequestReceived);
    connect(msg_.get(), &tDAPMsg::EventReceived, this, &EchoProtocol::EventReceived);
    // Started once connected: a byte read before would have no receiver.
    cin_->start(QThread::InheritPriority);
}

template <typename R>
void EchoProtocol::Answer(const Request& request, R& response, bool success) {
    response.seq = ++seq_;
    response.request_seq = request.seq;
    response.success = success;
    QJsonObject json;
    response.toJson(json);
    msg_->SendMessage(json);
}

template <typename E>
void EchoProtocol::Send(E& event) {
    event.seq = ++seq_;
    QJsonObject json;
    event.toJson(json);
    msg_->SendMessage(json);
}

bool EchoProtocol::AnswerWithHeaderOnly(const Request& request) {
    using namespace Responses;
    using Make = std::function<std::unique_ptr<Response>()>;
    static const std::map<QString, Make> kHeaderOnly = {
        {"attach", [] { return std::make_unique<AttachResponse>(); }},
        {"configurationDone", [] { return std::make_unique<ConfigurationDoneResponse>(); }},
        {"goto", [] { return std::make_unique<GotoResponse>(); }},
        {"next", [] { return std::make_unique<NextResponse>(); }},
        {"pause", [] { return std::make_unique<PauseResponse>(); }},
        {"restartFrame", [] { return std::make_unique<RestartFrameResponse>(); }},
        {"restart", [] { return std::make_unique<RestartResponse>(); }},
        {"reverseContinue", [] { return std::make_unique<ReverseContinueResponse>(); }},
        {"setExceptionBreakpoints",
         [] { return std::make_unique<SetExceptionBreakpointsResponse>(); }},
        {"stepBack", [] { return std::make_unique<StepBackResponse>(); }},
        {"stepIn", [] { return std::make_unique<StepInResponse>(); }},
        {"stepOut", [] { return std::make_unique<StepOutResponse>(); }},
        {"terminateThreads", [] { return std::make_unique<TerminateThreadsResponse>(); }},
    };
    const auto found = kHeaderOnly.find(request.command);
    if (found == kHeaderOnly.end()) return false;
    std::unique_ptr<Response> response = found->second();
    Answer(request, *response);
    return true;
}

void EchoProtocol::EventReceived(Event*) {}

void EchoProtocol::RequestReceived(Request* request) {
    using namespace Requests;
    using namespace Responses;
    const QString& command = request->command;

    if (command == "initialize") {
        InitializeResponse response;
        response.command = command;
        Capabilities& c = response.body;
        c.supportsConfigurationDoneRequest = true;
        c.supportsConditionalBreakpoints = true;
        c.supportsEvaluateForHovers = true;
        c.supportTerminateDebuggee = true;
        c.supportsTerminateRequest = true;
        c.exceptionBreakpointFilters.append(ExceptionBreakpointsFilter{"all", "Todas", 1});
        c.additionalModuleColumns.append(
            ColumnDescriptor{"size", "Tamanho", "", ColumnDescriptorType::number, 8});
        Answer(*request, response);
        Events::InitializedEvent initialized;
        Send(initialized);
    } else if (command == "launch") {
        const auto& args = static_cast<LaunchRequest*>(request)->arguments;
        LaunchResponse response;
        Answer(*request, response);
        msg_->SendLog('I', "launch " + args.program, seq_);
    } else if (command == "setBreakpoints") {
        const auto& args = static_cast<SetBreakpointsRequest*>(request)->arguments;
        setBreakpointsResponse response;
        for (const SourceBreakpoint& b : args.breakpoints) {
            Breakpoint breakpoint;
            breakpoint.id = response.body.breakpoints.size() + 1;
            breakpoint.verified = b.condition.isEmpty();
            if (!breakpoint.verified) breakpoint.message = "condição: " + b.condition;
            breakpoint.source = args.source;
            breakpoint.line = b.line;
            breakpoint.column = b.column;
            response.body.breakpoints.append(breakpoint);
        }
        Answer(*request, response);
    } else if (command == "setFunctionBreakpoints") {
        const auto& args = static_cast<SetFunctionBreakpoints*>(request)->arguments;
        SetFunctionBreakpointsResponse response;
        for (const FunctionBreakpoint& b : args.breakpoints) {
            Breakpoint breakpoint;
            breakpoint.message = b.name;
            response.body.breakpoints.append(breakpoint);
        }
        Answer(*request, response);
    } else if (command == "threads") {
        ThreadsResponse response;
        response.body.threads.append(Thread{1, "Sessão principal"});
        Answer(*request, response);
    } else if (command == "stackTrace") {
        StackTraceResponse response;
        StackFrame frame;
        frame.id = 1;
        frame.name = "RELATÓRIO";
        frame.source.name = "Relatório.prg";
        frame.source.path = "/w/Relatório.prg";
        frame.line = 3;
        frame.column = 1;
        response.body.stackFrames.append(frame);
        response.body.totalFrames = 1;
        Answer(*request, response);
    } else if (command == "scopes") {
        ScopesResponse response;
        Scope locals;
        locals.name = "Locais";
        locals.variablesReference = 61;
        response.body.scopes.append(locals);
        response.body.scopes.append(Scope()); // a scope without a name stays valid
        Answer(*request, response);
    } else if (command == "variables") {
        const auto& args = static_cast<VariablesRequest*>(request)->arguments;
        VariablesResponse response;
        QList<Variable> variables;
        Variable v;
        v.name = "cNome";
        v.value = "José € 日本";
        v.type = "C";
        v.evaluateName = "cNome";
        v.variablesReference = 0;
        v.scope = QString::number(args.variablesReference);
        variables.append(v);
        variables.append(Variable());
        response.Response::body = &variables;
        Answer(*request, response);
    } else if (command == "evaluate") {
        const auto& args = static_cast<EvaluateRequest*>(request)->arguments;
        EvaluateResponse response;
        response.body.result = args.expression;
        response.body.type = "C";
        Answer(*request, response);
    } else if (command == "setVariable") {
        SetVariableResponse response;
        response.body.value = static_cast<SetVariableRequest*>(request)->arguments.value;
        Answer(*request, response);
    } else if (command == "setExpression") {
        SetExpressionResponse response;
        response.body.value = static_cast<SetExpressionRequest*>(request)->arguments.value;
        Answer(*request, response);
    } else if (command == "source") {
        SourceResponse response; // no content: still a valid body
        Answer(*request, response);
    } else if (command == "continue") {
        ContinueResponse response;
        response.body.allThreadsContinued = true;
        Answer(*request, response);
    } else if (command == "exceptionInfo") {
        ExceptionInfoResponse response;
        response.body.exceptionId = "ERR0021";
        response.body.description = "Tipo inválido";
        response.body.breakMode = ExceptionBreakMode::always;
        response.body.details.message = "Tipo inválido";
        Answer(*request, response);
    } else if (command == "modules") {
        ModulesResponse response;
        Module module;
        module.id = 1;
        module.name = "Relatório";
        response.body.modules.append(module);
        response.body.totalModules = 1;
        Answer(*request, response);
    } else if (command == "loadedSources") {
        LoadedSourcesResponse response;
        Source source;
        source.name = "Relatório.prg";
        response.body.sources.append(source);
        Answer(*request, response);
    } else if (command == "completions") {
        CompletionsResponse response;
        response.body.targets.append(
            CompletionItem{"Ação", "Ação", CompletionItemType::function, 0, 3});
        Answer(*request, response);
    } else if (command == "gotoTargets") {
        GotoTargetsResponse response;
        response.body.targets.append(GotoTarget{1, "linha 3", 3, 1, 3, 9});
        Answer(*request, response);
    } else if (command == "stepInTargets") {
        StepInTargetsResponse response;
        response.body.targets.append(StepInTarget{1, "Saldo()"});
        Answer(*request, response);
    } else if (command == "$changeSettings") {
        ChangeSettingsResponse response;
        Answer(*request, response);
    } else if (command == "terminate") {
        TerminateResponse response;
        Answer(*request, response);
        Events::TerminatedEvent terminated;
        Send(terminated);
    } else if (command == "disconnect") {
        DisconnectResponse response;
        Answer(*request, response);
        emit Finished();
    } else if (AnswerWithHeaderOnly(*request)) {
        if (command == "next" || command == "stepIn" || command == "stepOut") {
            Events::StoppedEvent stopped;
            stopped.body.reason = "step";
            stopped.body.description = "Passo concluído";
            stopped.body.threadId = 1;
            stopped.body.allThreadsStopped = true;
            Send(stopped);
        }
    } else {
        UknownRequestResponse response;
        response.message = "Comando desconhecido: " + command;
        Answer(*request, response, false);
    }
}
