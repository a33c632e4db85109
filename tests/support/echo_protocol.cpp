/*
 * Answers DAP requests from standard input with fixed or echoed responses. Init builds the message
 * framer and the console reader. It routes the reader's frames to the framer, and the framer's
 * requests and events to this object. Start must come after that wiring and after the caller has
 * connected to Reader(). RequestReceived picks a response by command: one branch per command that
 * has a body, a table of header-only responses for the rest, and a failure response for unknown
 * commands. Answer and Send both write through the framer.
 */
#include "support/echo_protocol.h"

#include "adapter/dap/channel.h"
#include "adapter/dap/commands.h"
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
    // Frames read by cin_ are handed to msg_, which is why both must exist before this call.
    DAP::WireInput(cin_->Frames(), msg_.get());
    // Made before Start, so the first request that is read already has a receiver.
    connect(msg_.get(), &tDAPMsg::RequestReceived, this, &EchoProtocol::RequestReceived);
    connect(msg_.get(), &tDAPMsg::EventReceived, this, &EchoProtocol::EventReceived);
}

// Started once connected: a byte read before would have no receiver, and an end before no
// one to hear it.
void EchoProtocol::Start() {
    cin_->start(QThread::InheritPriority);
}

// The transport numbers what it writes.
template <typename R>
void EchoProtocol::Answer(const Request& request, R& response, bool success) {
    response.success = success;
    // Passing the request's seq lets the client match this response to its request; success comes
    // from the caller and defaults to true.
    msg_->SendResponseOf(response, request.seq);
}

template <typename E>
void EchoProtocol::Send(E& event) {
    // Events are serialised to JSON here and go out as a plain message; unlike responses, they
    // carry no request seq.
    QJsonObject json;
    event.toJson(json);
    msg_->SendMessage(json);
}

bool EchoProtocol::AnswerWithHeaderOnly(const Request& request) {
    using namespace Responses;
    using Make = std::function<std::unique_ptr<Response>()>;
    // Built on the first call and kept for later calls. Each entry makes a fresh response of the
    // command's own class, with no body to fill.
    static const std::map<Command, Make> kHeaderOnly = {
        {Command::Attach, [] { return std::make_unique<AttachResponse>(); }},
        {Command::ConfigurationDone, [] { return std::make_unique<ConfigurationDoneResponse>(); }},
        {Command::Goto, [] { return std::make_unique<GotoResponse>(); }},
        {Command::Next, [] { return std::make_unique<NextResponse>(); }},
        {Command::Pause, [] { return std::make_unique<PauseResponse>(); }},
        {Command::RestartFrame, [] { return std::make_unique<RestartFrameResponse>(); }},
        {Command::Restart, [] { return std::make_unique<RestartResponse>(); }},
        {Command::ReverseContinue, [] { return std::make_unique<ReverseContinueResponse>(); }},
        {Command::SetExceptionBreakpoints,
         [] { return std::make_unique<SetExceptionBreakpointsResponse>(); }},
        {Command::StepBack, [] { return std::make_unique<StepBackResponse>(); }},
        {Command::StepIn, [] { return std::make_unique<StepInResponse>(); }},
        {Command::StepOut, [] { return std::make_unique<StepOutResponse>(); }},
        {Command::TerminateThreads, [] { return std::make_unique<TerminateThreadsResponse>(); }},
    };
    const auto found = kHeaderOnly.find(CommandFromName(request.command));
    // A command outside the table writes nothing and returns false, so RequestReceived falls
    // through to its unknown-command answer.
    if (found == kHeaderOnly.end()) return false;
    std::unique_ptr<Response> response = found->second();
    // R is deduced here as the base Response.
    Answer(request, *response);
    return true;
}

// Events from the client are ignored.
void EchoProtocol::EventReceived(Event*) {}

void EchoProtocol::RequestReceived(Request* request) {
    using namespace Requests;
    using namespace Responses;
    const Command command = CommandFromName(request->command);

    if (command == Command::Initialize) {
        InitializeResponse response;
        response.command = request->command;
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
        // Initialized is sent only after the initialize answer has been written.
        Send(initialized);
    } else if (command == Command::Launch) {
        const auto& args = static_cast<LaunchRequest*>(request)->arguments;
        LaunchResponse response;
        Answer(*request, response);
        // After the answer, a log line names the program taken from the launch arguments.
        msg_->SendLog('I', "launch " + args.program);
    } else if (command == Command::SetBreakpoints) {
        const auto& args = static_cast<SetBreakpointsRequest*>(request)->arguments;
        setBreakpointsResponse response;
        for (const SourceBreakpoint& b : args.breakpoints) {
            Breakpoint breakpoint;
            // Ids count from 1 in request order, so three breakpoints get 1, 2 and 3.
            breakpoint.id = response.body.breakpoints.size() + 1;
            // A breakpoint with a condition is reported unverified, with the condition in its
            // message: "x > 1" gives "condição: x > 1". A breakpoint without one is verified.
            breakpoint.verified = b.condition.isEmpty();
            if (!breakpoint.verified) breakpoint.message = "condição: " + b.condition;
            breakpoint.source = args.source;
            breakpoint.line = b.line;
            breakpoint.column = b.column;
            response.body.breakpoints.append(breakpoint);
        }
        Answer(*request, response);
    } else if (command == Command::SetFunctionBreakpoints) {
        const auto& args = static_cast<SetFunctionBreakpoints*>(request)->arguments;
        SetFunctionBreakpointsResponse response;
        for (const FunctionBreakpoint& b : args.breakpoints) {
            Breakpoint breakpoint;
            // Each function breakpoint returns only its name, in message; its other fields keep
            // their defaults.
            breakpoint.message = b.name;
            response.body.breakpoints.append(breakpoint);
        }
        Answer(*request, response);
    } else if (command == Command::Threads) {
        ThreadsResponse response;
        response.body.threads.append(Thread{1, "Sessão principal"});
        Answer(*request, response);
    } else if (command == Command::StackTrace) {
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
    } else if (command == Command::Scopes) {
        ScopesResponse response;
        Scope locals;
        locals.name = "Locais";
        // Variables writes the reference it is asked for into each variable's scope, so a client
        // that follows this scope sees "61" there.
        locals.variablesReference = 61;
        response.body.scopes.append(locals);
        response.body.scopes.append(Scope()); // a scope without a name stays valid
        Answer(*request, response);
    } else if (command == Command::Variables) {
        const auto& args = static_cast<VariablesRequest*>(request)->arguments;
        VariablesResponse response;
        VariableList variables;
        Variable v;
        v.name = "cNome";
        v.value = "José € 日本";
        v.type = "C";
        v.evaluateName = "cNome";
        v.variablesReference = 0;
        v.scope = QString::number(args.variablesReference);
        variables.append(v);
        variables.append(Variable());
        // The base Response's body is pointed at the local list, which stays alive until Answer
        // below has written it.
        response.Response::body = &variables;
        Answer(*request, response);
    } else if (command == Command::Evaluate) {
        const auto& args = static_cast<EvaluateRequest*>(request)->arguments;
        EvaluateResponse response;
        // Evaluate echoes the expression back as its result.
        response.body.result = args.expression;
        response.body.type = "C";
        Answer(*request, response);
    } else if (command == Command::SetVariable) {
        SetVariableResponse response;
        // SetVariable and SetExpression both echo the requested value back.
        response.body.value = static_cast<SetVariableRequest*>(request)->arguments.value;
        Answer(*request, response);
    } else if (command == Command::SetExpression) {
        SetExpressionResponse response;
        response.body.value = static_cast<SetExpressionRequest*>(request)->arguments.value;
        Answer(*request, response);
    } else if (command == Command::Source) {
        SourceResponse response; // no content: still a valid body
        Answer(*request, response);
    } else if (command == Command::Continue) {
        ContinueResponse response;
        response.body.allThreadsContinued = true;
        Answer(*request, response);
    } else if (command == Command::ExceptionInfo) {
        ExceptionInfoResponse response;
        response.body.exceptionId = "ERR0021";
        response.body.description = "Tipo inválido";
        response.body.breakMode = ExceptionBreakMode::always;
        response.body.details.message = "Tipo inválido";
        Answer(*request, response);
    } else if (command == Command::Modules) {
        ModulesResponse response;
        Module module;
        module.id = 1;
        module.name = "Relatório";
        response.body.modules.append(module);
        response.body.totalModules = 1;
        Answer(*request, response);
    } else if (command == Command::LoadedSources) {
        LoadedSourcesResponse response;
        Source source;
        source.name = "Relatório.prg";
        response.body.sources.append(source);
        Answer(*request, response);
    } else if (command == Command::Completions) {
        CompletionsResponse response;
        response.body.targets.append(
            CompletionItem{"Ação", "Ação", CompletionItemType::function, 0, 3});
        Answer(*request, response);
    } else if (command == Command::GotoTargets) {
        GotoTargetsResponse response;
        response.body.targets.append(GotoTarget{1, "linha 3", 3, 1, 3, 9});
        Answer(*request, response);
    } else if (command == Command::StepInTargets) {
        StepInTargetsResponse response;
        response.body.targets.append(StepInTarget{1, "Saldo()"});
        Answer(*request, response);
    } else if (command == Command::ChangeSettings) {
        ChangeSettingsResponse response;
        Answer(*request, response);
    } else if (command == Command::Terminate) {
        TerminateResponse response;
        Answer(*request, response);
        Events::TerminatedEvent terminated;
        // Terminated follows the answer, never precedes it.
        Send(terminated);
    } else if (command == Command::Disconnect) {
        DisconnectResponse response;
        Answer(*request, response);
        // Emitted only after the disconnect answer is written; dap_echo_main connects it, queued,
        // to the application's quit.
        emit Finished();
    } else if (AnswerWithHeaderOnly(*request)) {
        // Only Next, StepIn and StepOut also get a stopped event on thread 1 after their answer;
        // the other header-only commands get just the answer.
        if (command == Command::Next || command == Command::StepIn || command == Command::StepOut) {
            Events::StoppedEvent stopped;
            stopped.body.reason = "step";
            stopped.body.description = "Passo concluído";
            stopped.body.threadId = 1;
            stopped.body.allThreadsStopped = true;
            Send(stopped);
        }
    } else {
        UknownRequestResponse response;
        response.message = "Comando desconhecido: " + request->command;
        // An unknown command gets a failure response whose message names it, so "foo" gives
        // "Comando desconhecido: foo".
        Answer(*request, response, false);
    }
}
