/*
 * Connects a reader's framed pieces and turned-away pieces to the transport, and on standard
 * output ties the reader's pause to the transport.
 */
#include "adapter/dap/channel.h"

#include "adapter/dap/dap_msg.h"
#include "adapter/dap/input_frames.h"

namespace DAP {

void WireInput(InputFrames* input, tDAPMsg* transport) {
    QObject::connect(input, &InputFrames::received, transport, &tDAPMsg::Take);
    input->SetTurnAway([transport](const Received& piece, qint64 waiting) {
        return transport->TurnAway(piece, waiting);
    });
    // A socket transport stops here, without the standard-output pause hooks.
    if (!transport->WritesStandardOutput()) return;
    input->SetMayTake([transport] { return transport->MayTake(); });
    QObject::connect(transport, &tDAPMsg::outputResumed, input, &InputFrames::Deliver);
}

} // namespace DAP
