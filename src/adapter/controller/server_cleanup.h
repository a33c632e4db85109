// The clean-up a debugging session owes the server when its program never reached it: on a
// connection of its own, the clean-up request for the session's handle, then the debugger's
// disconnect. Failures are silent: the session ends either way.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

void SendServerCleanup(const QString& address, uint16_t port, bool tls, const std::string& build,
                       uint32_t handle);
