// scopes, variables and evaluate: the variables handler does the work.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/variables_handler.h"

using namespace DAP;

void tDAPProtocol::OnScopes(Request& request) {
    auto& scopes = static_cast<Requests::ScopesRequest&>(request);
    Responses::ScopesResponse response;
    response.success = true;
    if (stopped_) {
        currentFrame_ = scopes.arguments.frameId;
        variablesHandler_->scopes(&scopes, &response, tableSync_);
    }
    Answer(request, response);
}

void tDAPProtocol::OnVariables(Request& request) {
    Responses::VariablesResponse response;
    response.success = true;
    variablesHandler_->variables(static_cast<Requests::VariablesRequest*>(&request), &response,
                                 currentFrame_);
    Answer(request, response);
}

void tDAPProtocol::OnEvaluate(Request& request) {
    auto& evaluate = static_cast<Requests::EvaluateRequest&>(request);
    Responses::EvaluateResponse response;
    currentFrame_ = evaluate.arguments.frameId;
    if (stopped_ && !evaluating_) {
        evaluating_ = true;
        variablesHandler_->evaluate(&evaluate, &response);
        evaluating_ = false;
    }
    response.success = true;
    Answer(request, response);
}

// setVariable and setExpression assign through the server's evaluation, in the frame last
// shown; the answer is the value as the server now holds it.
template <typename R>
void tDAPProtocol::Assign(const Request& request, R& response, const QString& target,
                          const QString& value, int frameId) {
    response.success = false;
    Variable assigned;
    if (!stopped_) {
        response.message = QStringLiteral("The program is not stopped at a line.");
    } else if (target.isEmpty()) {
        response.message = QStringLiteral("This variable cannot be assigned.");
    } else if (!variablesHandler_->assign(target, value, frameId, &assigned)) {
        response.message = QStringLiteral("The server did not answer the assignment.");
    } else {
        response.success = true;
        response.body.value = assigned.value;
        response.body.type = assigned.type;
        response.body.variablesReference = assigned.variablesReference;
        response.body.namedVariables = assigned.namedVariables;
    }
    Answer(request, response);
}

void tDAPProtocol::OnSetVariable(Request& request) {
    const auto& arguments = static_cast<Requests::SetVariableRequest&>(request).arguments;
    Responses::SetVariableResponse response;
    Assign(request, response,
           variablesHandler_->TargetOf(arguments.variablesReference, arguments.name),
           arguments.value, currentFrame_);
}

void tDAPProtocol::OnSetExpression(Request& request) {
    const auto& arguments = static_cast<Requests::SetExpressionRequest&>(request).arguments;
    Responses::SetExpressionResponse response;
    QString target = arguments.expression.trimmed();
    // As evaluate takes it.
    if (target.startsWith(QLatin1String("::")))
        target.replace(QLatin1String("::"), QLatin1String("self:"));
    currentFrame_ = arguments.frameId;
    Assign(request, response, target, arguments.value, arguments.frameId);
}
