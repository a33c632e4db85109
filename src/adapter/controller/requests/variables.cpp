// scopes, variables and evaluate: the variables handler does the work (the replay handler in a
// replay); setVariable and setExpression assign through the server's evaluation, and a replay's
// recorded values cannot be assigned.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/variables_handler.h"

using namespace DAP;

ReplyOf<Command::Scopes> tDAPProtocol::OnScopes(const ScopesArguments& arguments) {
    if (replay_) return replay_->scopes(arguments);
    if (!stopped_) return {};
    currentFrame_ = arguments.frameId;
    return variablesHandler_->scopes(arguments, tableSync_);
}

ReplyOf<Command::Variables> tDAPProtocol::OnVariables(const VariablesArguments& arguments) {
    if (replay_) return replay_->variables(arguments);
    return variablesHandler_->variables(arguments, currentFrame_);
}

ReplyOf<Command::Evaluate> tDAPProtocol::OnEvaluate(const EvaluateArguments& arguments) {
    if (replay_) return replay_->evaluate(arguments);
    currentFrame_ = arguments.frameId;
    if (!stopped_ || evaluating_) return {};
    evaluating_ = true;
    ReplyOf<Command::Evaluate> reply = variablesHandler_->evaluate(arguments);
    evaluating_ = false;
    return reply;
}

// Assigns in the frame last shown; the answer is the value as the server now holds it.
template <typename Body>
Reply<Body> tDAPProtocol::Assign(const QString& target, const QString& value, int frameId) {
    if (replay_)
        return Fail(QStringLiteral("A replay shows the recorded values; they cannot be changed."));
    if (!stopped_) return Fail(QStringLiteral("The program is not stopped at a line."));
    if (target.isEmpty()) return Fail(QStringLiteral("This variable cannot be assigned."));
    Variable assigned;
    if (!variablesHandler_->assign(target, value, frameId, &assigned))
        return Fail(QStringLiteral("The server did not answer the assignment."));
    Body body;
    body.value = assigned.value;
    body.type = assigned.type;
    body.variablesReference = assigned.variablesReference;
    body.namedVariables = assigned.namedVariables;
    return body;
}

ReplyOf<Command::SetVariable> tDAPProtocol::OnSetVariable(const SetVariableArguments& arguments) {
    return Assign<Responses::SetVariableResponse::Body>(
        variablesHandler_->TargetOf(arguments.variablesReference, arguments.name), arguments.value,
        currentFrame_);
}

ReplyOf<Command::SetExpression>
tDAPProtocol::OnSetExpression(const SetExpressionArguments& arguments) {
    QString target = arguments.expression.trimmed();
    // As evaluate takes it.
    if (target.startsWith(QLatin1String("::")))
        target.replace(QLatin1String("::"), QLatin1String("self:"));
    currentFrame_ = arguments.frameId;
    return Assign<Responses::SetExpressionResponse::Body>(target, arguments.value,
                                                          arguments.frameId);
}
