// VariablesHandler: answers scopes, variables and evaluate by exchanging debugger messages with
// the server while the program is stopped.
//
// A scope is loaded with one variable-list request of its kind (Local, Private, Public, Static,
// Table) and keeps its list until the next scopes request; the IDE reads it back through the
// scope's reference (the kind letter's code: 51, 50, 49, 53, 54). Every structured variable (an
// array, an object, a table) gets a reference of its own from 61 on, the same for the same name
// in the same frame, valid for the life of the process; its members are asked for with the
// Members kind (TableFields for a table's fields). Array sizes come from LEN() evaluations
// through the ArraySizer.
#pragma once

#include "adapter/dap/arguments.h"
#include "adapter/dap/bodies.h"
#include "adapter/dap/reply.h"
#include "adapter/dap/responses.h"
#include "adapter/handlers/server_letters.h"

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>

class ArraySizer;
class EnvReplyReader;
class TDebuggerThread;

class VariablesHandler {
public:
    VariablesHandler(TDebuggerThread* thread, ArraySizer* sizer);
    virtual ~VariablesHandler();

    // The connection thread to ask; null after a replay launch.
    void SetThread(TDebuggerThread* thread) { thread_ = thread; }

    // Loads the scopes of the request's frame; a scope without variables, or whose request
    // brought no answer, is left out. tableSync adds the Table scope.
    DAP::Responses::ScopesResponse::Body scopes(const DAP::ScopesArguments& arguments,
                                                bool tableSync);
    // A scope's list as last loaded, or the members of a structured variable (asked of the
    // server in currentFrame). A failure may still list what the server's answer held.
    DAP::Reply<DAP::Responses::VariablesResponse::Body>
    variables(const DAP::VariablesArguments& arguments, int currentFrame);
    // "::x" is evaluated as "self:x"; "table:NAME" answers the table NAME without asking the
    // server; an array, object or table result comes with a reference for its members.
    DAP::Responses::EvaluateResponse::Body evaluate(const DAP::EvaluateArguments& arguments);

    // The expression that names the variable `name` listed under a reference: the name itself
    // in a scope, the member of the structured variable otherwise ("oPed:cObs", "aItens[2]").
    // Empty when the reference names nothing, or a table (whose fields are not assigned).
    QString TargetOf(int variablesReference, const QString& name) const;
    // Assigns value to target with the server's evaluation ("target := value") in frameId and
    // fills result with the new value as the variables view shows it (name, value, type and,
    // for an array or object, a reference); the scope lists as last loaded take the new value.
    // False, with nothing changed, when the server gave no answer.
    bool assign(const QString& target, const QString& value, int frameId, DAP::Variable* result);

    // Loads one scope: fills its name, count and reference and replaces its list. Changes
    // nothing when no answer (or not even a count) comes.
    void LoadScope(ScopeKind kind, DAP::Scope& scope, int frameId);
    // The members of a structured variable; a failure still gives what the answer held.
    DAP::Reply<DAP::VariableList> LoadChildren(const DAP::Variable& parent, int frameId);
    // Gives a new structured variable the next reference and registers it; one already
    // registered (same frame, same name in any case) takes the new value (unless scopeName is
    // empty) and comes back as registered, with its reference.
    void MakeVariable(int frameId, const QString& scopeName, DAP::Variable& variable);

    // h := h * 31 + each character's Latin-1 byte as a signed 8-bit number (0 above 255), in
    // 32-bit arithmetic.
    static int32_t StringHash(const QString& text);

    // The variable count of the last load of each scope.
    int LocalCount() const { return localCount; }
    int PrivateCount() const { return privateCount; }
    int PublicCount() const { return publicCount; }
    int StaticCount() const { return staticCount; }
    int TableCount() const { return tableCount; }

    // The scopes in the order a scopes answer lists them.
    static constexpr ScopeKind kScopeOrder[] = {ScopeKind::Local, ScopeKind::Private,
                                                ScopeKind::Public, ScopeKind::Static,
                                                ScopeKind::Table};
    // A scope's reference: its kind letter's code.
    static constexpr int ScopeReference(ScopeKind kind) { return Letter(kind); }

private:
    struct ScopeSlot;
    static const ScopeSlot* SlotOf(ScopeKind kind);
    static const ScopeSlot* SlotOfReference(int reference);
    // Reads the records that follow the count, each through shape (which may register it);
    // true when there were arrays. A record the reply does not hold ends the list (logged).
    template <typename Shape>
    bool ReadVariables(EnvReplyReader& reader, int count, const QString& scopeName,
                       DAP::VariableList& list, Shape shape);

    int localCount = 0;
    int privateCount = 0;
    int publicCount = 0;
    int staticCount = 0;
    int tableCount = 0;
    int lastReference = 60;
    const QString tableKind = QStringLiteral("Table");
    TDebuggerThread* thread_;
    std::unique_ptr<DAP::VariableList> localVars;
    std::unique_ptr<DAP::VariableList> privateVars;
    std::unique_ptr<DAP::VariableList> publicVars;
    std::unique_ptr<DAP::VariableList> staticVars;
    std::unique_ptr<DAP::VariableList> tableVars;
    ArraySizer* arraySizer;
    // Every structured variable registered: its key (frame and upper-cased name) to its
    // reference, and its reference to the variable. Never emptied.
    QMap<QString, int> variablesByKey;
    QMap<int, DAP::Variable> variablesByReference;
};
