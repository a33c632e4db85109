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
