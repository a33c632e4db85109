#include "adapter/controller/server_cleanup.h"

#include "lib_base/errors.h"
#include "lib_comm/connerror.h"
#include "messages/catalogue.h"
#include "remote/connection_cut.h"
#include "remote/tconnectionsocket.h"

namespace {

// The clean-up runs inside the finish step, which disconnect and terminate answer after: it may
// take a second in all, whatever the server does.
constexpr int kCleanupSeconds = 1;

} // namespace

void SendServerCleanup(const QString& address, uint16_t port, bool tls, const std::string& build,
                       uint32_t handle) {
    // A connection of its own that no thread serves: nothing it receives reaches the controller.
    TConnectionSocket cleanup(1, nullptr);
    cleanup.SetServer(address, port, tls);
    WaitBounds bounds;
    bounds.connectSeconds = kCleanupSeconds;
    bounds.answerSeconds = kCleanupSeconds;
    // Its failure is never shown: a server that hangs up on it is not asked why.
    bounds.probeTls = false;
    cleanup.SetBounds(bounds);
    const remote::ConnectionDeadline deadline(cleanup, std::chrono::seconds(kCleanupSeconds));
    try {
        if (!cleanup.Connect(3, nullptr, nullptr, build.c_str())) return;
        MESSAGE_YB_DBGCLEANUP request(1);
        request.number = 10;
        request.handleText = tString(std::to_string(handle).c_str());
        request.SetWaitReply(true);
        cleanup.Send(0, &request);
        cleanup.SetQuit(true);
        MESSAGE_YB_DBGDISCONNECT disconnect(1);
        disconnect.SetWaitReply(true);
        cleanup.Send(0, &disconnect);
    } catch (tConnnErrorException* e) {
        delete e;
    } catch (tAssertException* e) {
        delete e;
    }
    cleanup.Disconnect();
}
