// nexal-dap-echo: the DAP layer alone behind a trivial responder, for end-to-end tests with a
// real DAP client. Usage: nexal-dap-echo [--log-file=PATH]
#include "platform/log.h"
#include "support/echo_protocol.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <clocale>
#include <csignal>
#include <cstring>

int main(int argc, char* argv[]) {
    // A client that goes away must not kill us through the next write.
    std::signal(SIGPIPE, SIG_IGN);
    nexlog::Init(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--log-file=", 11) == 0)
            nexlog::AddFile(argv[i] + 11, true, nexlog::Verbosity_9);
    }
    nexlog::StderrOff();

    QCoreApplication app(argc, argv);
    std::setlocale(LC_ALL, "C");
    // As in the adapter: the server side's code page is the locale codec. The DAP channel must
    // not depend on it.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));

    EchoProtocol protocol;
    protocol.Init();
    QObject::connect(&protocol, &EchoProtocol::Finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(protocol.Reader(), &QThread::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // Only now: an input that has already ended finishes the reader at once, and a finish that
    // came before the connection above would leave the program waiting for ever.
    protocol.Start();
    return app.exec();
}
