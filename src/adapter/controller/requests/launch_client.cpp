// The launch's client program: its path checked, its command line and INI section written, and
// its start.
#include "adapter/controller/client_command.h"
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/qt_file_names.h"
#include "lib_base/inifile.h"
#include "remote/waitrun.h"

#include <QFileInfo>
#include <QUrl>

using namespace DAP;

QString tDAPProtocol::CheckRavlenBin(const LaunchRequestArguments& a) {
    if (!QFileInfo::exists(ToQtFileName(a.ravlenBin)))
        return QStringLiteral("Ravlen bin not found. File: %1").arg(a.ravlenBin);
    return QString();
}

QString tDAPProtocol::CheckRavlenUrl(const LaunchRequestArguments& a) {
    const QUrl url(a.ravlenBin, QUrl::TolerantMode);
    if (!url.isValid())
        return QStringLiteral("Invalid RavlenHtml URL. Reason: %1").arg(url.errorString());
    if (a.webNavigator.isEmpty()) return QStringLiteral("Web Navigator not informed.");
    if (!QFileInfo::exists(ToQtFileName(a.webNavigator)))
        return QStringLiteral("Web Navigator not found. File: %1").arg(a.webNavigator);
    return QString();
}

QString tDAPProtocol::StartRavlen(const LaunchRequestArguments& a, QProcess* process) {
    if (server_.tls) WriteRavlenIni(server_.address, server_.port, a.ravlenBin);
    const QString command =
        clientcmd::DesktopCommand(a, clientcmd::DebugSwitch(lifecycle_.IsNoDebug(), debugHandle_),
                                  server_.tls, server_.address, server_.port);
    return StartResult(YBWinExec(ToQtFileName(command), process, 0, 0), command);
}

QString tDAPProtocol::StartRavlenHtml(const LaunchRequestArguments& a, QProcess* process) {
    const QString command = clientcmd::WebCommand(a, lifecycle_.IsNoDebug(), debugHandle_);
    return StartResult(YBWinExec(ToQtFileName(command), process, 1, 0), command);
}

QString tDAPProtocol::StartResult(int result, const QString& command) {
    if (result == 0) {
        lifecycle_.ProgramStarted();
        return QStringLiteral("Command: %1").arg(command);
    }
    return QStringLiteral("Error(%1): Falha ao iniciar o Ravlen. Command: %2")
        .arg(QString::number(result), command);
}

void tDAPProtocol::WriteRavlenIni(const QString& address, int port, const QString& clientPath) {
    // The file's name is the host's (UTF-8); its texts are in the server's code page.
    tIniFile ini(clientcmd::IniPathFor(clientPath).toUtf8().constData());
    ini.WriteString("_DBG_TEMP", "server", address.toLocal8Bit().constData());
    ini.WriteInt("_DBG_TEMP", "port", static_cast<unsigned>(port));
    ini.WriteString("_DBG_TEMP", "SecureConnection", "1");
}
