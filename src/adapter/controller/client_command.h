// The texts the launch builds for the client program: its command line, the web client's
// address and the INI file beside the client. Pure functions of the launch's values.
#pragma once

#include "adapter/dap/arguments.h"

#include <QString>
#include <cstdint>

namespace clientcmd {

// " -M", " -AC", " -Q" for the flags set, in that order.
QString ClientSwitches(const DAP::LaunchRequestArguments& arguments);
// "&M=1", "&AC=1", "&Q=0" likewise.
QString WebSwitches(const DAP::LaunchRequestArguments& arguments);
// "-DEBUG=<handle>", or empty without debugging.
QString DebugSwitch(bool noDebug, uint32_t handle);

// The desktop client's command line: against a TLS server the address and port travel in the
// "_DBG_TEMP" INI section, against a plain one on the command line; then " -A=" and each program
// argument.
QString DesktopCommand(const DAP::LaunchRequestArguments& arguments, const QString& debugSwitch,
                       bool tls, const QString& address, int port);
// The navigator and the web client's address with its query.
QString WebCommand(const DAP::LaunchRequestArguments& arguments, bool noDebug, uint32_t handle);

// The client's path with its extension (from the last '.' of the file name) replaced by ".ini".
QString IniPathFor(const QString& clientPath);

// Whether the client field holds a web address ("http:" in any case; "https:" too).
bool IsWebAddress(const QString& ravlenBin);

} // namespace clientcmd
