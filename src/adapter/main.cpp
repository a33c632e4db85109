// nexal-dap: the debug adapter's entry point. The command line picks the mode: the replay import
// (--importORXReplay), or the debug adapter on standard input and output.
#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/console_cin.h"
#include "adapter/entry/crash_handler.h"
#include "adapter/entry/options.h"
#include "adapter/replay/replay_importer.h"
#include "lib_comm_toolchains/security_manager.h"
#include "platform/console.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QThread>
#include <clocale>
#include <csignal>
#include <cstdio>

int main(int argc, char* argv[]) {
    InstallCrashHandler();
    // An IDE or server that goes away must not kill us through the next write.
    std::signal(SIGPIPE, SIG_IGN);
    const OptionMap options = ParseArguments(argc, argv);

    int number = 0;
    if (HasArgument(options, "--wait-for-attach") &&
        ReadOptionNumber(options.at("--wait-for-attach"), &number) && number > 0) {
        QThread::msleep(static_cast<unsigned long>(number));
    }
    int port = 8588;
    if (HasArgument(options, "--port") && ReadOptionNumber(options.at("--port"), &number)) {
        port = number;
    }

    if (HasArgument(options, "--importORXReplay")) {
        // No DAP channel runs in this mode: standard output is the import's console, and its
        // texts (and the recorded log's) are in the server's code page.
        platform::SetStdoutIsDap(false);
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
        ReplayImporter::LimitMemory();
        ReplayImporter importer(options);
        return importer.run();
    }

    nexlog::Init(argc, argv, "-v");
    if (HasArgument(options, "--log-file")) {
        SetCrashHandlerLogs(
            nexlog::AddFile(options.at("--log-file").c_str(), true, nexlog::Verbosity_9));
    }
    nexlog::StderrOff();

    QCoreApplication app(argc, argv);
    // Qt takes the environment's locale; the libraries' number formats need the C one.
    std::setlocale(LC_ALL, "C");
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    InitSecurityManager();

    tDAPProtocol protocol(port);
    // The IDE has gone when standard input ends: nothing is left to answer.
    QObject::connect(protocol.Reader(), &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    return app.exec();
}
