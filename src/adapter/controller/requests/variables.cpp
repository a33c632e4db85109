// scopes, variables and evaluate, and the assignments of setVariable and setExpression: the
// session answers them (a live one by asking the server; a replay from its recorded values,
// which cannot be assigned).
#include "adapter/controller/dap_protocol.h"

using namespace DAP;

namespace {

// An assignment's answer: the value the variable then holds.
template <typename Body>
Reply<Body> Assigned(const Reply<Variable>& assigned) {
    if (!assigned.success) return Fail(assigned.message);
    Body body;
    body.value = assigned.body.value;
    body.type = assigned.body.type;
    body.variablesReference = assigned.body.variablesReference;
    body.namedVariables = assigned.body.namedVariables;
    return body;
}

} // namespace

ReplyOf<Command::Scopes> tDAPProtocol::OnScopes(const ScopesArguments& arguments) {
    return session_->scopes(arguments);
}

ReplyOf<Command::Variables> tDAPProtocol::OnVariables(const VariablesArguments& arguments) {
    return session_->variables(arguments);
}

ReplyOf<Command::Evaluate> tDAPProtocol::OnEvaluate(const EvaluateArguments& arguments) {
    return session_->evaluate(arguments);
}

ReplyOf<Command::SetVariable> tDAPProtocol::OnSetVariable(const SetVariableArguments& arguments) {
    return Assigned<Responses::SetVariableResponse::Body>(session_->setVariable(arguments));
}

ReplyOf<Command::SetExpression>
tDAPProtocol::OnSetExpression(const SetExpressionArguments& arguments) {
    return Assigned<Responses::SetExpressionResponse::Body>(session_->setExpression(arguments));
}
