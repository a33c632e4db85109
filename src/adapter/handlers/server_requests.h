// The two server requests the handlers are built on, each in the form the server understands:
// evaluating an expression (conditions, log points, evaluate, array sizes) and listing variables
// (scopes and the members of a structured variable).
//
// Texts cross to the server in its code page: the callers convert with the locale codec.
#pragma once

#include "adapter/handlers/server_letters.h"

#include <QByteArray>
#include <memory>

class TDebuggerThread;
class TMemoryStream;
class MESSAGE_YB_DBGGETENV;
class MESSAGE_YB_DBGGETENV4GL;

// The 4GL rule: a server of type 2 whose build is later than 2013-12-27 10:45:39 evaluates with
// MESSAGE_YB_DBGEVAL4GL; every other server with MESSAGE_YB_DBGEVAL.
bool FallsUnder4GLRule(const TDebuggerThread* thread);
// Every server of type 2 lists variables with MESSAGE_YB_DBGGETENV4GL, whatever its build.
bool ListsWithGetEnv4GL(const TDebuggerThread* thread);

struct EvalAnswer {
    // The type as a text: the older message's one letter becomes a one-letter text (none for a
    // 0 letter).
    QByteArray type;
    QByteArray value;
};

// Evaluates the expression on the server; false when no answer came (no thread, or the send
// failed).
bool EvaluateOnServer(TDebuggerThread* thread, const QByteArray& expression, EvalAnswer* answer);

// The answer of a variable-list request, kept for as long as its stream is read.
class EnvReply {
public:
    EnvReply();
    EnvReply(EnvReply&&) noexcept;
    ~EnvReply();

    bool Answered() const;
    // The reply's records with the 4GL layout (texts for types, 'X' records dropped).
    bool Layout4GL() const { return layout4GL_; }
    // The answer's stream, positioned where its records start. Only when answered.
    TMemoryStream& Stream();

private:
    friend EnvReply RequestEnv(TDebuggerThread*, ScopeKind, int, const QByteArray*);
    bool layout4GL_ = false;
    std::unique_ptr<MESSAGE_YB_DBGGETENV> old_;
    std::unique_ptr<MESSAGE_YB_DBGGETENV4GL> new_;
};

// Asks for the variables of a kind in a frame; name, when given, is the one entry of the
// request's name list: the variable whose members or fields are asked for.
EnvReply RequestEnv(TDebuggerThread* thread, ScopeKind kind, int frameId, const QByteArray* name);
