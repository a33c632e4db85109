#include "adapter/handlers/variables_handler.h"

VariablesHandler::VariablesHandler(TDebuggerThread* thread, ArraySizer* sizer)
    : thread_(thread), sizer_(sizer) {}

VariablesHandler::~VariablesHandler() = default;

void VariablesHandler::scopes(DAP::Requests::ScopesRequest* /*request*/,
                              DAP::Responses::ScopesResponse* response, bool /*tableSync*/) {
    response->success = true;
}

void VariablesHandler::variables(DAP::Requests::VariablesRequest* /*request*/,
                                 DAP::Responses::VariablesResponse* response,
                                 int /*currentFrame*/) {
    response->success = true;
}

void VariablesHandler::evaluate(DAP::Requests::EvaluateRequest* /*request*/,
                                DAP::Responses::EvaluateResponse* response) {
    response->success = true;
}
