#include "adapter/dap/channel.h"

#include "adapter/dap/console_cin.h"
#include "adapter/dap/dap_msg.h"

namespace DAP {

void WireReader(tConsoleCin* reader, tDAPMsg* framer) {
    QObject::connect(reader, &tConsoleCin::messageReady, framer, &tDAPMsg::ReceiveBytes);
}

} // namespace DAP
