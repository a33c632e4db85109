// A debugging session for the benchmarks that drive the built adapter: the tests' server playing
// the server's side from a script, a connection token for it, a client program that waits for
// the adapter, and a DAP client over the adapter's pipes. Session::Start takes the session to its
// first stop, at a breakpoint, as an editor does.
#pragma once

#include "dap_client.h"
#include "lib_comm_toolchains/security_manager.h"
#include "support/test_server.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace bench {

// The server's first lines: the session's start, and a get-action at line 1 of BENCH.NXS (the
// breakpoint) answered by the breakpoint's setting. A get-action at any line comes from
// GetAction.
inline testserver::ConnectionScript& ScriptStart(testserver::ConnectionScript& script) {
    namespace code = testserver::code;
    return script.Expect(code::DbgStarted)
        .Send(testserver::DbgSetInfo(3, 12))
        .Expect(code::Return, 3)
        .Send(testserver::DbgIdle(3))
        .Expect(code::Return, 3)
        .Send(testserver::DbgGetAction(3, "", "BENCH.NXS", 1, ""))
        .Expect(code::DbgSetBreak, 3)
        .Send(testserver::Answer(3));
}

inline testserver::Record GetAction(int line) {
    return testserver::DbgGetAction(3, "", "BENCH.NXS", line, "");
}

class Session {
public:
    // The adapter launched against the server, stopped at the breakpoint; exits the program when
    // the adapter does not start.
    void Start(testserver::TestServer& server) {
        qputenv("HOME", home_.path().toLocal8Bit());
        InitSecurityManager();
        std::string serverInfo, loginInfo, token;
        SecurityManager* security = GetSecurityManager();
        security->EncodeServerInfo("bench", 1, "127.0.0.1", server.Port(), false, "7.00.170117A",
                                   serverInfo);
        security->EncodeLoginInfo("u", "m", "", loginInfo);
        security->MakeConnectionToken(serverInfo, loginInfo, 0, false, token);

        const QString client = home_.filePath("ravlen.sh");
        QFile file(client);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\nwhile kill -0 \"$PPID\" 2>/dev/null; do sleep 0.1; done\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        adapter_.setProcessChannelMode(QProcess::SeparateChannels);
        adapter_.setStandardErrorFile(QProcess::nullDevice());
        adapter_.start(QStringLiteral(NEXAL_DAP), QStringList());
        if (!adapter_.waitForStarted()) {
            std::fprintf(stderr, "bench: the adapter did not start\n");
            std::exit(1);
        }
        dap_ = std::make_unique<Client>(adapter_);
        Client& dap = *dap_;
        dap.Await(dap.Send("initialize", {{"adapterID", "nexal"}}), "initialized");
        dap.Await(dap.Send("launch", {{"program", "BENCH"},
                                      {"ravlenBin", client},
                                      {"token", QString::fromStdString(token)},
                                      {"ignoreFiles", false}}));
        dap.Await(
            dap.Send("setBreakpoints",
                     {{"source", QJsonObject{{"name", "BENCH.NXS"}, {"path", "/b/BENCH.NXS"}}},
                      {"breakpoints", QJsonArray{QJsonObject{{"line", 1}}}}}));
        QJsonObject first;
        dap.Await(dap.Send("configurationDone"), "stopped", &first);
        // The thread the stop names is the one an editor steps.
        thread_ = first["body"].toObject()["threadId"].toInt(-1);
    }

    // Ends the session as an editor does and waits for the adapter's exit.
    void End() {
        dap_->Await(dap_->Send("disconnect", {{"terminateDebuggee", true}}));
        adapter_.closeWriteChannel();
        adapter_.waitForFinished(10000);
    }

    Client& Dap() { return *dap_; }
    int Thread() const { return thread_; }
    qint64 Pid() const { return adapter_.processId(); }

private:
    QTemporaryDir home_;
    QProcess adapter_;
    std::unique_ptr<Client> dap_;
    int thread_ = -1;
};

} // namespace bench
