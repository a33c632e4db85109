// The texts the launch builds for the client program: its command line, the web client's
// address and the INI file beside the client. Pure functions of the launch's values.
#pragma once

#include "adapter/dap/arguments.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>

namespace clientcmd {

// A command line for the launcher: the text it splits, and what that text stands for (the
// program and each of its arguments), with the launch values each one carries, so that a value
// that would make the text split otherwise can be named.
struct ClientCommand {
    // One value of the launch (or of the connection token) placed in the command line.
    struct Value {
        // Who gave it, as a sentence names it: "the launch argument \"environment\"".
        QString origin;
        QString text;
        // The argument that carries it; -1: the program itself.
        int argument = -1;
    };

    QString program;
    QStringList arguments;
    QVector<Value> values;
    // The program, then each argument after a blank; one that carries a value of the launch
    // between double quotes, so that the blanks in it stay in it. The desktop client's line keeps
    // the blanks of its format where a part is empty or begins with one (see DesktopCommand).
    QString text;
};

// "&M=1", "&AC=1", "&Q=0" likewise.
QString WebSwitches(const DAP::LaunchRequestArguments& arguments);
// "-DEBUG=<handle>", or empty without debugging.
QString DebugSwitch(bool noDebug, uint32_t handle);

// The desktop client's command line: against a TLS server the address and port travel in the
// "_DBG_TEMP" INI section, against a plain one on the command line; then a blank and the client
// switches (" -M", " -AC", " -Q" for the flags set, in that order, each with its own blank: two
// blanks before the first), and one "-A=<argument>" for each program argument, each argument
// whole, blanks included. The debug switch has its blank after the program even when it is
// empty (without debugging).
ClientCommand DesktopCommand(const DAP::LaunchRequestArguments& arguments,
                             const QString& debugSwitch, bool tls, const QString& address,
                             int port);
// The navigator and the web client's address with its query, whose environment and program are
// percent-encoded: each stays one value of the query, and the address one argument.
ClientCommand WebCommand(const DAP::LaunchRequestArguments& arguments, bool noDebug,
                         uint32_t handle);

// The client's path with its extension (from the last '.' of the file name) replaced by ".ini".
QString IniPathFor(const QString& clientPath);

// Whether the client field holds a web address ("http:" in any case; "https:" too).
bool IsWebAddress(const QString& ravlenBin);

} // namespace clientcmd
