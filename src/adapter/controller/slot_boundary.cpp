#include "adapter/controller/slot_boundary.h"

#include "adapter/dap/reply.h"
#include "lib_base/errors.h"
#include "lib_comm/connerror.h"
#include "platform/log.h"
#include "remote/tvalue.h"

#include <exception>

#include <cxxabi.h>

namespace {

// The library's texts are in the locale's code page (1252 once the session is initialised).
QString Text(const char* bytes, const char* fallback) {
    return QString::fromLocal8Bit(bytes != nullptr && *bytes != '\0' ? bytes : fallback);
}

} // namespace

bool CatchEscaped(const char* where, const std::function<void()>& work, QString* failure) {
    QString text;
    try {
        work();
        return true;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (tAssertException* e) {
        text = Text(e->message, "assertion failed");
        delete e;
    } catch (tConnnErrorException* e) {
        text = Text(e->text, "communication error");
        delete e;
    } catch (const TRemoteException& e) {
        text = Text(e.message, "remote value error");
    } catch (const std::exception& e) {
        text = Text(e.what(), "exception");
    } catch (...) {
        text = QStringLiteral("unknown exception");
    }
    LOG_F(ERROR, "%s: %s", where, text.toLocal8Bit().constData());
    // Answered as a failed request: the words of a failure (dap/reply.h).
    if (failure != nullptr) *failure = DAP::PlainWords(text);
    return false;
}
