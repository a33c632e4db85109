// Runs a call on the server connection and says how it ended: normally, by a communication
// error (its code and text), or by the library's assertion (its message).
#pragma once

#include "lib_base/errors.h"
#include "lib_comm/connerror.h"

#include <memory>
#include <string>

namespace testsupport {

struct ConnOutcome {
    bool connError = false;
    int code = 0;
    std::string text;
    bool assertion = false;
    std::string message;

    bool Normal() const { return !connError && !assertion; }
};

template <typename Call>
ConnOutcome RunConn(Call&& call) {
    ConnOutcome out;
    try {
        call();
    } catch (tConnnErrorException* raw) {
        std::unique_ptr<tConnnErrorException> e(raw);
        out.connError = true;
        out.code = e->code;
        out.text = e->text;
    } catch (tAssertException* raw) {
        std::unique_ptr<tAssertException> e(raw);
        out.assertion = true;
        out.message = e->message != nullptr ? e->message : "<null>";
    }
    return out;
}

} // namespace testsupport
