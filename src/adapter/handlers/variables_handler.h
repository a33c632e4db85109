// VariablesHandler: answers scopes, variables and evaluate by exchanging debugger messages with
// the server while the program is stopped.
//
// The exchanges themselves (the environment lists in both reply layouts, references, children,
// array sizes, evaluation in both forms) are not built yet: until they are, each request is
// answered with an empty success.
#pragma once

#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"

class ArraySizer;
class TDebuggerThread;

class VariablesHandler {
public:
    VariablesHandler(TDebuggerThread* thread, ArraySizer* sizer);
    virtual ~VariablesHandler();

    // The connection thread to ask; null after a replay launch.
    void SetThread(TDebuggerThread* thread) { thread_ = thread; }

    void scopes(DAP::Requests::ScopesRequest* request, DAP::Responses::ScopesResponse* response,
                bool tableSync);
    void variables(DAP::Requests::VariablesRequest* request,
                   DAP::Responses::VariablesResponse* response, int currentFrame);
    void evaluate(DAP::Requests::EvaluateRequest* request,
                  DAP::Responses::EvaluateResponse* response);

private:
    TDebuggerThread* thread_;
    ArraySizer* sizer_;
};
