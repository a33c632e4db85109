// The arguments record of each request. Requests whose arguments have the same members share
// one record under each request's name.
#pragma once

#include "adapter/dap/records.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace DAP {

// The arguments of a request that has none.
struct NoArguments {};

struct InitializeRequestArguments {
    QString clientID;
    QString clientName;
    QString adapterID;
    QString locale;
    // The protocol's default: counted from 1.
    bool linesStartAt1 = true;
    bool columnsStartAt1 = true;
    bool supportsVariableType = false;
    bool supportsVariablePaging = false;
    bool supportsRunInTerminalRequest = false;
    // Whether the client shows progressStart, progressUpdate and progressEnd events.
    bool supportsProgressReporting = false;
};

// The launch configuration.
struct LaunchRequestArguments {
    bool noDebug = false;
    bool isMultiSession = false;
    bool isAccessibilityMode = false;
    bool doNotShowSplash = false;
    QString language;
    bool enableMultiThread = false;
    bool enableProfile = false;
    QString __restart;
    QString program;
    QString cwb;
    QStringList workspaceFolders;
    bool wsCacheFiles = false;
    bool ignoreFiles = true;
    // The desktop client's executable ("ravlenBin") or the web client's address ("ravlenUrl").
    QString ravlenBin;
    QString webNavigator;
    QString environment;
    // The connection token: a credential, never logged in clear.
    QString token;
    bool trace = false;
    QString logFile;
    QStringList programArguments;
    bool enableTableSync = true;
    QString ORXReplayFile;
    bool enableLaunchPauseToDebug = false;
};

struct AttachRequestArguments {
    QString __restart;
};

struct DisconnectArguments {
    bool restart = false;
    // When true, the end also ends the program, as terminate does (see
    // SessionLifecycle::EndsProgram).
    bool terminateDebuggee = false;
};

struct TerminateArguments {
    bool restart = false;
};

struct SetBreakpointsArguments {
    Source source;
    QList<SourceBreakpoint> breakpoints;
    // The protocol's older way to give the same breakpoints, as bare line numbers.
    QList<int> lines;
    bool sourceModified = false;
};

struct SetFunctionBreakpointsArguments {
    QList<FunctionBreakpoint> breakpoints;
};

// Never filled: nothing reads them.
struct SetExceptionBreakpointsArguments {
    QStringList filters;
    QList<ExceptionOptions> exceptionOptions;
};

// The handlers for continue, next, stepOut, stepBack, reverseContinue and pause never read
// threadId, because the client is shown only one thread.
struct ThreadIdArguments {
    int threadId = 0;
};
using ContinueArguments = ThreadIdArguments;
using NextArguments = ThreadIdArguments;
using StepOutArguments = ThreadIdArguments;
using StepBackArguments = ThreadIdArguments;
using ReverseContinueArguments = ThreadIdArguments;
using PauseArguments = ThreadIdArguments;
using ExceptionInfoArguments = ThreadIdArguments;

struct ThreadTargetArguments {
    int threadId = 0;
    // For goto, the id of one of the targets that gotoTargets answered; stepIn ignores both
    // members.
    int targetId = 0;
};
using StepInArguments = ThreadTargetArguments;
using GotoArguments = ThreadTargetArguments;

struct FrameIdArguments {
    int frameId = 0;
};
using RestartFrameArguments = FrameIdArguments;
using ScopesArguments = FrameIdArguments;
using StepInTargetsArguments = FrameIdArguments;

struct StackTraceArguments {
    int threadId = 0;
    int startFrame = 0;
    // Zero, the default, asks for every frame from startFrame on, as the protocol defines it.
    int levels = 0;
    StackFrameFormat format;
};

struct VariablesArguments {
    int variablesReference = 0;
    QString filter;
    int start = 0;
    // A count of zero asks for every child from start on, as the protocol defines it.
    int count = 0;
    ValueFormat format;
};

// Passed whole to the session; from its answer only value, type, variablesReference and
// namedVariables are copied into the reply, and on failure its message is returned instead.
struct SetVariableArguments {
    int variablesReference = 0;
    QString name;
    QString value;
    ValueFormat format;
};

struct SourceArguments {
    Source source;
    int sourceReference = 0;
};

struct ThreadsArguments {
    // OnThreads reads nothing here: its answer always lists the single thread kThreadId.
    QList<Thread> threads;
};

struct TerminateThreadsArguments {
    QList<int> threadIds;
};

struct ModulesArguments {
    int startModule = 0;
    int moduleCount = 0;
};

struct EvaluateArguments {
    QString expression;
    int frameId = 0;
    QString context;
    ValueFormat format;
};

struct SetExpressionArguments {
    // As with setVariable, the reply carries the value the expression then holds, and a replay's
    // session cannot assign it.
    QString expression;
    QString value;
    int frameId = 0;
    ValueFormat format;
};

struct GotoTargetsArguments {
    Source source;
    // In the protocol, counted from 1 or 0 as the client's linesStartAt1 says.
    int line = 0;
    int column = 0;
};

struct CompletionsArguments {
    int frameId = 0;
    QString text;
    int column = 0;
    int line = 0;
};

struct ChangeSettingsArguments {
    // Defaults to false here, while the launch's own enableTableSync defaults to true.
    bool enableTableSync = false;
};

} // namespace DAP
