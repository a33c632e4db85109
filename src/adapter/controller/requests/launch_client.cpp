// The launch's client program: its path checked, its command line and INI section written, and
// its start.
#include "adapter/controller/client_command.h"
#include "adapter/controller/client_command_check.h"
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/qt_file_names.h"
#include "lib_base/inifile.h"
#include "platform/log.h"
#include "remote/client_process.h"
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

clientcmd::ClientCommand tDAPProtocol::ClientCommandFor(const LaunchRequestArguments& a) const {
    if (clientcmd::IsWebAddress(a.ravlenBin))
        return clientcmd::WebCommand(a, lifecycle_.IsNoDebug(), debugHandle_);
    return clientcmd::DesktopCommand(a,
                                     clientcmd::DebugSwitch(lifecycle_.IsNoDebug(), debugHandle_),
                                     server_.tls, server_.address, server_.port);
}

Status tDAPProtocol::CheckClientCommand(const LaunchRequestArguments& a) {
    // Before the server hears of the session: its debug handle is not known yet, and no digit of
    // it changes how the line splits.
    const QString refusal = clientcmd::Refusal(ClientCommandFor(a));
    if (refusal.isEmpty()) return {};
    return Fail(RefusedStart(refusal));
}

QString tDAPProtocol::StartRavlen(const LaunchRequestArguments& a, bool web,
                                  ClientProcess* process) {
    const clientcmd::ClientCommand command = ClientCommandFor(a);
    // Once more on the line that starts, with the files as they are now.
    const QString refusal = clientcmd::Refusal(command);
    if (!refusal.isEmpty()) return RefusedStart(refusal);
    // The desktop client reads a TLS server's address from its INI file, not its command line.
    if (!web && server_.tls) WriteRavlenIni(server_.address, server_.port, a.ravlenBin);
    const int result = YBWinExec(ToQtFileName(command.text), process, 0, 0);
    return StartResult(result, command.text, process->FailureText());
}

QString tDAPProtocol::RefusedStart(const QString& refusal) {
    // The start's own failure text, without the command: the line is the one refused.
    const QString text = QStringLiteral("Error(-1): Falha ao iniciar o Ravlen. \u2014 ") + refusal;
    LOG_F(ERROR, "%s", text.toUtf8().constData());
    return text;
}

QString tDAPProtocol::StartResult(int result, const QString& command, const QString& reason) {
    if (result == 0) {
        lifecycle_.ProgramStarted();
        return QStringLiteral("Command: %1").arg(command);
    }
    QString text = QStringLiteral("Error(%1): Falha ao iniciar o Ravlen. Command: %2")
                       .arg(QString::number(result), command);
    // The system's reason: not found, permission denied, a folder, not an executable.
    if (!reason.isEmpty()) text += QStringLiteral(" \u2014 ") + reason;
    return text;
}

void tDAPProtocol::WriteRavlenIni(const QString& address, int port, const QString& clientPath) {
    // The file's name is the host's (UTF-8); its texts are in the server's code page.
    tIniFile ini(clientcmd::IniPathFor(clientPath).toUtf8().constData());
    ini.WriteString("_DBG_TEMP", "server", address.toLocal8Bit().constData());
    ini.WriteInt("_DBG_TEMP", "port", static_cast<unsigned>(port));
    ini.WriteString("_DBG_TEMP", "SecureConnection", "1");
}
