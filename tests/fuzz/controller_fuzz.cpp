// The controller itself: the input is a session. Requests (every command the adapter knows, a
// made-up one, arguments of any size and, now and then, of the wrong type) go through the real
// framer and dispatch as the IDE's bytes; frames that are not requests at all go the same way;
// the server's commands (session information, idle notice, get-action, exception report, one
// nobody handles) reach the controller as the connection thread hands them over; and the fake
// connection answers every request the controller sends from the input too (stack, variable
// lists, evaluations, breakpoints), or fails it.
//
// The oracle, besides crashes and the sanitizers' findings: every request is answered exactly
// once, with its command, and a failure always says why; the adapter's seq rises by one from 1
// over everything it writes. Everything runs in memory, on this thread.
#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/dap_msg.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Answers every request from the input; never started, so nothing runs beside this thread.
class AnsweringThread : public TDebuggerThread {
public:
    explicit AnsweringThread(FuzzedDataProvider& input) : input_(input) {}

    int SendMessage(TMessage* message, bool /*wait*/) override {
        if (input_.ConsumeIntegralInRange<int>(0, 15) == 0) return -1;
        switch (message->GetCode()) {
        case MESSAGE_YB_DBGSTACK::CODE:
            Fill(static_cast<MESSAGE_YB_DBGSTACK*>(message)->stack);
            break;
        case MESSAGE_YB_DBGGETENV::CODE:
            Fill(static_cast<MESSAGE_YB_DBGGETENV*>(message)->result);
            break;
        case MESSAGE_YB_DBGGETENV4GL::CODE:
            Fill(static_cast<MESSAGE_YB_DBGGETENV4GL*>(message)->result);
            break;
        case MESSAGE_YB_DBGEVAL::CODE: {
            auto* eval = static_cast<MESSAGE_YB_DBGEVAL*>(message);
            eval->type = input_.PickValueInArray({'L', 'N', 'C', 'A', 'O', 'U', '\0'});
            eval->value = input_.ConsumeRandomLengthString(12).c_str();
            break;
        }
        case MESSAGE_YB_DBGEVAL4GL::CODE: {
            auto* eval = static_cast<MESSAGE_YB_DBGEVAL4GL*>(message);
            eval->type = input_.ConsumeRandomLengthString(3).c_str();
            eval->value = input_.ConsumeRandomLengthString(12).c_str();
            break;
        }
        default:
            break;
        }
        return 0;
    }

private:
    // A reply stream: some bytes of the input, with some framing numbers of any size among them.
    void Fill(TMemoryStream& stream) {
        stream.Clear();
        const int parts = input_.ConsumeIntegralInRange<int>(0, 6);
        for (int i = 0; i < parts; ++i) {
            if (input_.ConsumeBool()) {
                stream.WriteYBInt(input_.ConsumeIntegral<int32_t>(), -1);
            } else {
                const std::string text = input_.ConsumeRandomLengthString(16);
                stream.WriteYBString(text.c_str(), -1);
            }
        }
        stream.Rewind();
    }

    FuzzedDataProvider& input_;
};

// A number as a client may send it: small, at the edges of int, or beyond them.
QJsonValue Number(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return input.ConsumeIntegralInRange<int>(-2, 80);
    case 1:
        return input.PickValueInArray({double(std::numeric_limits<int>::max()),
                                       double(std::numeric_limits<int>::min()), 9.2e18, -1e300,
                                       1e300, 0.5});
    case 2:
        return double(input.ConsumeIntegral<int64_t>());
    case 3:
        // The wrong type: the request is refused with a reason, and still answered once.
        return QString::fromStdString(input.ConsumeRandomLengthString(4));
    default:
        return input.ConsumeIntegral<int32_t>();
    }
}

QString Text(FuzzedDataProvider& input) {
    return QString::fromUtf8(input.ConsumeRandomLengthString(12).c_str());
}

QJsonObject Source(FuzzedDataProvider& input) {
    const QString name = input.PickValueInArray({"Main.nxs", "MAIN.NXS", "Other.nxs", ""});
    return QJsonObject{{"name", name}, {"path", "/ws/" + name}};
}

// One request of the command table, with arguments drawn from the input.
QJsonObject Request(FuzzedDataProvider& input, QString* command) {
    static const char* const kCommands[] = {
        "initialize",
        "setBreakpoints",
        "configurationDone",
        "launch",
        "attach",
        "disconnect",
        "terminate",
        "setFunctionBreakpoints",
        "setExceptionBreakpoints",
        "continue",
        "next",
        "stepIn",
        "stepOut",
        "pause",
        "stackTrace",
        "scopes",
        "variables",
        "setVariable",
        "source",
        "threads",
        "evaluate",
        "setExpression",
        "exceptionInfo",
        "$changeSettings",
        "runInTerminal",
        "nexal/custom",
    };
    *command = QString::fromLatin1(input.PickValueInArray(kCommands));
    QJsonObject a;
    const std::string c = command->toStdString();
    if (c == "initialize") {
        a = {{"adapterID", "nexal"},
             {"linesStartAt1", input.ConsumeBool()},
             {"columnsStartAt1", input.ConsumeBool()}};
    } else if (c == "setBreakpoints") {
        QJsonArray breakpoints;
        for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            QJsonObject b{{"line", Number(input)}};
            switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 1:
                b["condition"] = Text(input);
                break;
            case 2:
                b["hitCondition"] = Text(input);
                break;
            case 3:
                b["logMessage"] = Text(input);
                break;
            default:
                break;
            }
            breakpoints.append(b);
        }
        a = {{"source", Source(input)}, {"breakpoints", breakpoints}};
    } else if (c == "launch") {
        // Launches that fail at their first check: nothing is started.
        a = input.ConsumeBool() ? QJsonObject{{"ravlenBin", "/nonexistent/client"},
                                              {"noDebug", input.ConsumeBool()},
                                              {"ignoreFiles", input.ConsumeBool()}}
                                : QJsonObject{{"ORXReplayFile", "/nonexistent/x.orxreplay"}};
    } else if (c == "disconnect") {
        a = {{"terminateDebuggee", input.ConsumeBool()}};
    } else if (c == "stackTrace") {
        a = {{"threadId", Number(input)}, {"startFrame", Number(input)}, {"levels", Number(input)}};
    } else if (c == "scopes") {
        a = {{"frameId", Number(input)}};
    } else if (c == "variables") {
        a = {{"variablesReference", Number(input)}};
        if (input.ConsumeBool()) a["filter"] = input.ConsumeBool() ? "indexed" : "named";
    } else if (c == "setVariable") {
        a = {{"variablesReference", Number(input)}, {"name", Text(input)}, {"value", Text(input)}};
    } else if (c == "evaluate" || c == "setExpression") {
        a = {{"expression", input.PickValueInArray({"nTotal", "::cNome", "table:SA1", "aItens"})},
             {"frameId", Number(input)},
             {"value", Text(input)}};
    } else if (c == "$changeSettings") {
        a = {{"settings",
              QJsonArray{QJsonObject{{"key", "enableTableSync"}, {"value", input.ConsumeBool()}}}}};
    } else if (c != "configurationDone" && c != "threads") {
        a = {{"threadId", Number(input)}};
    }
    return a;
}

QByteArray Framed(const QByteArray& body) {
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What the adapter wrote, checked as it comes.
struct Oracle {
    qint64 lastSeq = 0;
    // Per request_seq of ours: the command asked and how often it was answered.
    std::map<qint64, std::pair<QString, int>> asked;

    void Written(const QByteArray& message) {
        const int blank = message.indexOf("\r\n\r\n");
        const QJsonObject json = QJsonDocument::fromJson(message.mid(blank + 4)).object();
        // One writer: 1, 2, 3 ... over everything.
        if (json.value("seq").toDouble() != double(++lastSeq)) std::abort();
        if (json.value("type") != QLatin1String("response")) return;
        if (!json.value("success").toBool() && json.value("message").toString().isEmpty())
            std::abort();
        const auto request = asked.find(qint64(json.value("request_seq").toDouble()));
        // Answers to the frames that were no requests of ours have request_seq 0.
        if (request == asked.end()) return;
        if (json.value("command").toString() != request->second.first) std::abort();
        ++request->second.second;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    nexlog::StderrOff();
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Oracle oracle;
    // The server's commands outlive the controller, as the connection's do.
    std::vector<std::unique_ptr<TMessage>> commands;
    {
        auto* thread = new AnsweringThread(input);
        thread->SetServerType(input.ConsumeBool() ? 2 : 1);
        auto* transport = new tDAPMsg(nullptr);
        transport->SetSink([&](const QByteArray& message) { oracle.Written(message); });
        tDAPProtocol controller(transport, thread);
        qint64 seq = 1000;
        for (int step = 0; step < 32 && input.remaining_bytes() > 0; ++step) {
            switch (input.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                // A frame that is no request of ours: without digits no seq of ours is in it, and
                // a body that begins with '{' keeps the stream in step (the framer looks for no
                // header inside it), so the requests after it are still taken.
                std::string junk = "{" + input.ConsumeRandomLengthString(48);
                for (char& ch : junk) {
                    if (ch >= '0' && ch <= '9') ch = 'x';
                }
                transport->ReceiveBytes(Framed(QByteArray(junk.data(), int(junk.size()))));
                break;
            }
            case 1: {
                auto action = std::make_unique<MESSAGE_YB_DBGGETACTION>(3);
                action->source = input.PickValueInArray({"MAIN.NXS", "OTHER.NXS", "KQLIB240.NXS"});
                action->line = input.ConsumeIntegralInRange<int>(-1, 40);
                controller.MessageReceived(action.get());
                commands.push_back(std::move(action));
                break;
            }
            case 2: {
                std::unique_ptr<TMessage> command;
                switch (input.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: {
                    auto info = std::make_unique<MESSAGE_YB_DBGSETINFO>(3);
                    info->handle = input.ConsumeIntegral<uint32_t>();
                    command = std::move(info);
                    break;
                }
                case 1:
                    command = std::make_unique<MESSAGE_YB_DBGIDLE>(3);
                    break;
                case 2: {
                    auto report = std::make_unique<MESSAGE_YB_DBGEXCEPTION>(3);
                    const std::string bytes = input.ConsumeRandomLengthString(32);
                    report->details.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), -1);
                    report->details.Rewind();
                    command = std::move(report);
                    break;
                }
                default:
                    // A command the controller leaves to the connection.
                    command = std::make_unique<MESSAGE_QRT_SEND>(3);
                    break;
                }
                controller.MessageReceived(command.get());
                commands.push_back(std::move(command));
                break;
            }
            default: {
                QString command;
                QJsonObject request{{"type", "request"}, {"seq", ++seq}};
                const QJsonObject arguments = Request(input, &command);
                request["command"] = command;
                if (!arguments.isEmpty()) request["arguments"] = arguments;
                oracle.asked[seq] = {command, 0};
                transport->ReceiveBytes(
                    Framed(QJsonDocument(request).toJson(QJsonDocument::Compact)));
                // Answered before the next arrives: nothing here waits for anything.
                if (oracle.asked[seq].second != 1) std::abort();
                break;
            }
            }
        }
    }
    for (const auto& request : oracle.asked) {
        if (request.second.second != 1) std::abort();
    }
    return 0;
}
