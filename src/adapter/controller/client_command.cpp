#include "adapter/controller/client_command.h"

namespace clientcmd {

QString ClientSwitches(const DAP::LaunchRequestArguments& a) {
    QString s;
    if (a.isMultiSession) s += QLatin1String(" -M");
    if (a.isAccessibilityMode) s += QLatin1String(" -AC");
    if (a.doNotShowSplash) s += QLatin1String(" -Q");
    return s;
}

QString WebSwitches(const DAP::LaunchRequestArguments& a) {
    QString s;
    if (a.isMultiSession) s += QLatin1String("&M=1");
    if (a.isAccessibilityMode) s += QLatin1String("&AC=1");
    if (a.doNotShowSplash) s += QLatin1String("&Q=0");
    return s;
}

QString DebugSwitch(bool noDebug, uint32_t handle) {
    return noDebug ? QString() : QStringLiteral("-DEBUG=%1").arg(handle);
}

QString DesktopCommand(const DAP::LaunchRequestArguments& a, const QString& debugSwitch, bool tls,
                       const QString& address, int port) {
    QString command;
    if (tls) {
        command = QStringLiteral("%1 %2 -C=%3 \"-E=%4\" \"-P=%5\" %6")
                      .arg(a.ravlenBin, debugSwitch, QStringLiteral("_DBG_TEMP"), a.environment,
                           a.program, ClientSwitches(a));
    } else {
        command = QStringLiteral("%1 %2 \"-Z=%3\" \"-Y=%4\" \"-E=%5\" \"-P=%6\" %7")
                      .arg(a.ravlenBin, debugSwitch, address, QString::number(port), a.environment,
                           a.program, ClientSwitches(a));
    }
    for (const QString& argument : a.programArguments)
        command += QLatin1String(" -A=") + argument;
    return command;
}

QString WebCommand(const DAP::LaunchRequestArguments& a, bool noDebug, uint32_t handle) {
    if (noDebug) {
        return QStringLiteral("%5 %1?E=%2&P=%3%4")
            .arg(a.ravlenBin, a.environment.trimmed(), a.program.trimmed(),
                 WebSwitches(a).trimmed(), a.webNavigator);
    }
    return QStringLiteral("%5 %1?DEBUG=%6&E=%2&P=%3%4")
        .arg(a.ravlenBin, a.environment.trimmed(), a.program.trimmed(), WebSwitches(a).trimmed(),
             a.webNavigator, QString::number(handle));
}

QString IniPathFor(const QString& clientPath) {
    const int slash = clientPath.lastIndexOf(QLatin1Char('/'));
    const int dot = clientPath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? clientPath.left(dot) : clientPath;
    return stem + QLatin1String(".ini");
}

bool IsWebAddress(const QString& ravlenBin) {
    const QString lower = ravlenBin.toLower();
    return lower.startsWith(QLatin1String("http:")) || lower.startsWith(QLatin1String("https:"));
}

} // namespace clientcmd
