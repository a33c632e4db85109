// Whether a source lies in the launch's workspace. The server knows a source by its file name
// only, and the adapter finds the file the server names in the workspace folders: a source
// outside all of them is one the server never runs, so a breakpoint there can never stop.
#pragma once

#include <QString>
#include <QStringList>

// True when the path (the client's, UTF-8) is one of the folders' files, at any depth, after
// links and "." or ".." steps are resolved; also true when there is no folder or no path to
// judge by (nothing to tell).
bool InWorkspace(const QString& path, const QStringList& folders);

// The reason a breakpoint outside the workspace is not verified.
QString OutsideWorkspaceReason();
