// YBWinExec: starts an external program (the desktop client, or the program that opens the web
// client's address) from one command-line text, never through a shell.
//
// The text is split at blanks in a way that tolerates blanks inside an unquoted program path
// (words are joined until they name an existing file) and, once the program is found, honours
// double quotes and apostrophes around arguments. The working directory becomes the program's
// folder.
#pragma once

#include <QString>
#include <QStringList>

class ClientProcess;

namespace waitrun {

// The program and arguments that YBWinExec starts for a command text.
struct SplitCommand {
    QString program;
    QStringList arguments;
    // The program names an existing regular file.
    bool found = false;
};

SplitCommand Split(const QString& command);

} // namespace waitrun

// Starts the command on the caller's process object (which receives the working directory and,
// when not detached, the running program), waiting up to 15,000 ms for the start; or detached.
// 0 when the program started, -1 when it did not (the client process object then holds the
// reason). reserved is not used.
int YBWinExec(const QString& command, ClientProcess* process, int reserved, char detached);
// The same with a process object of its own, destroyed before returning.
int YBWinExec(const QString& command, int reserved, char detached);
