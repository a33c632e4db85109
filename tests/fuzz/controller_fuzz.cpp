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
#include "adapter/dap/json_writer.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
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
void Number(FuzzedDataProvider& input, DAP::JsonOut& out) {
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        out.Integer(input.ConsumeIntegralInRange<int>(-2, 80));
        break;
    case 1:
        out.Raw(input.PickValueInArray<QByteArray>(
            {"2147483647", "-2147483648", "9.2e18", "-1e300", "1e300", "0.5"}));
        break;
    case 2:
        out.Integer(input.ConsumeIntegral<int64_t>());
        break;
    case 3:
        // The wrong type: the request is refused with a reason, and still answered once.
        out.String(QString::fromStdString(input.ConsumeRandomLengthString(4)));
        break;
    default:
        out.Integer(input.ConsumeIntegral<int32_t>());
        break;
    }
}

void Member(FuzzedDataProvider& input, DAP::JsonOut& out, QLatin1String key) {
    out.Key(key);
    Number(input, out);
}

void Text(FuzzedDataProvider& input, DAP::JsonOut& out, QLatin1String key) {
    out.Member(key, QString::fromUtf8(input.ConsumeRandomLengthString(12).c_str()));
}

void Bool(FuzzedDataProvider& input, DAP::JsonOut& out, QLatin1String key) {
    out.Key(key);
    out.Bool(input.ConsumeBool());
}

void Source(FuzzedDataProvider& input, DAP::JsonOut& out) {
    const QString name = input.PickValueInArray({"Main.nxs", "MAIN.NXS", "Other.nxs", ""});
    out.Key(QLatin1String("source"));
    out.BeginObject();
    out.Member(QLatin1String("name"), name);
    out.Member(QLatin1String("path"), "/ws/" + name);
    out.EndObject();
}

// One request of the command table, as the JSON text a client sends, with arguments drawn from
// the input. The text is written straight, as the adapter's own writer does, so that a session
// costs what the adapter does with it rather than what building its requests costs.
QByteArray Request(FuzzedDataProvider& input, qint64 seq, const char** command) {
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
    *command = input.PickValueInArray(kCommands);
    const std::string c = *command;
    QByteArray json;
    DAP::JsonOut out(json);
    out.BeginObject();
    out.Member(QLatin1String("type"), QStringLiteral("request"));
    out.Member(QLatin1String("seq"), seq);
    out.Member(QLatin1String("command"), QString::fromLatin1(*command));
    if (c != "configurationDone" && c != "threads") {
        out.Key(QLatin1String("arguments"));
        out.BeginObject();
    }
    if (c == "initialize") {
        out.Member(QLatin1String("adapterID"), QStringLiteral("nexal"));
        Bool(input, out, QLatin1String("linesStartAt1"));
        Bool(input, out, QLatin1String("columnsStartAt1"));
    } else if (c == "setBreakpoints") {
        out.Key(QLatin1String("breakpoints"));
        out.BeginArray();
        for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            out.BeginObject();
            Member(input, out, QLatin1String("line"));
            switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 1:
                Text(input, out, QLatin1String("condition"));
                break;
            case 2:
                Text(input, out, QLatin1String("hitCondition"));
                break;
            case 3:
                Text(input, out, QLatin1String("logMessage"));
                break;
            default:
                break;
            }
            out.EndObject();
        }
        out.EndArray();
        Source(input, out);
    } else if (c == "launch") {
        // Launches that fail at their first check: nothing is started.
        if (input.ConsumeBool()) {
            out.Member(QLatin1String("ravlenBin"), QStringLiteral("/nonexistent/client"));
            Bool(input, out, QLatin1String("noDebug"));
            Bool(input, out, QLatin1String("ignoreFiles"));
        } else {
            out.Member(QLatin1String("ORXReplayFile"), QStringLiteral("/nonexistent/x.orxreplay"));
        }
    } else if (c == "disconnect") {
        Bool(input, out, QLatin1String("terminateDebuggee"));
    } else if (c == "stackTrace") {
        Member(input, out, QLatin1String("threadId"));
        Member(input, out, QLatin1String("startFrame"));
        Member(input, out, QLatin1String("levels"));
    } else if (c == "scopes") {
        Member(input, out, QLatin1String("frameId"));
    } else if (c == "variables") {
        Member(input, out, QLatin1String("variablesReference"));
        if (input.ConsumeBool())
            out.Member(QLatin1String("filter"),
                       input.ConsumeBool() ? QStringLiteral("indexed") : QStringLiteral("named"));
    } else if (c == "setVariable") {
        Member(input, out, QLatin1String("variablesReference"));
        Text(input, out, QLatin1String("name"));
        Text(input, out, QLatin1String("value"));
    } else if (c == "evaluate" || c == "setExpression") {
        out.Member(QLatin1String("expression"), QString::fromLatin1(input.PickValueInArray(
                                                    {"nTotal", "::cNome", "table:SA1", "aItens"})));
        Member(input, out, QLatin1String("frameId"));
        Text(input, out, QLatin1String("value"));
    } else if (c == "$changeSettings") {
        out.Key(QLatin1String("settings"));
        out.BeginArray();
        out.BeginObject();
        out.Member(QLatin1String("key"), QStringLiteral("enableTableSync"));
        Bool(input, out, QLatin1String("value"));
        out.EndObject();
        out.EndArray();
    } else if (c != "configurationDone" && c != "threads") {
        Member(input, out, QLatin1String("threadId"));
    }
    if (c != "configurationDone" && c != "threads") out.EndObject();
    out.EndObject();
    return json;
}

QByteArray Framed(const QByteArray& body) {
    return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// A message's top-level members, read without building the message. On the way the whole text
// is checked to be JSON, so that the scan is no weaker than a parse.
class Message {
public:
    // The text between the two pointers must outlive the views.
    Message(const char* begin, const char* end) : p_(begin), end_(end) {
        if (!Object(true) || p_ != end_) std::abort();
    }
    std::string_view seq, type, success, message, requestSeq, command;

private:
    bool Object(bool top) {
        if (!Take('{')) return false;
        if (Take('}')) return true;
        do {
            const char* key = p_;
            if (!String()) return false;
            const std::string_view name(key, size_t(p_ - key));
            if (!Take(':')) return false;
            const char* value = p_;
            if (!Value()) return false;
            if (top) Keep(name, std::string_view(value, size_t(p_ - value)));
        } while (Take(','));
        return Take('}');
    }
    void Keep(std::string_view name, std::string_view value) {
        if (name == "\"seq\"")
            seq = value;
        else if (name == "\"type\"")
            type = value;
        else if (name == "\"success\"")
            success = value;
        else if (name == "\"message\"")
            message = value;
        else if (name == "\"request_seq\"")
            requestSeq = value;
        else if (name == "\"command\"")
            command = value;
    }
    bool Array() {
        if (!Take('[')) return false;
        if (Take(']')) return true;
        do {
            if (!Value()) return false;
        } while (Take(','));
        return Take(']');
    }
    bool Value() {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{':
            return Object(false);
        case '[':
            return Array();
        case '"':
            return String();
        case 't':
            return Word("true");
        case 'f':
            return Word("false");
        case 'n':
            return Word("null");
        default:
            return Number();
        }
    }
    bool String() {
        if (!Take('"')) return false;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_++);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (p_ == end_) return false;
            const char escape = *p_++;
            if (escape == 'u') {
                for (int i = 0; i < 4; ++i) {
                    if (p_ == end_ || !std::isxdigit(static_cast<unsigned char>(*p_++)))
                        return false;
                }
            } else if (std::strchr("\"\\/bfnrt", escape) == nullptr || escape == '\0') {
                return false;
            }
        }
        return false;
    }
    bool Number() {
        Take('-');
        if (!Digits()) return false;
        if (Take('.') && !Digits()) return false;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (!Take('+')) Take('-');
            if (!Digits()) return false;
        }
        return true;
    }
    bool Digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            ++p_;
        return p_ != start;
    }
    bool Word(std::string_view word) {
        if (size_t(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }
    bool Take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    const char* p_;
    const char* end_;
};

// A whole number as the writer puts it, or -1.
qint64 Whole(std::string_view text) {
    if (text.empty() || text.size() > 18) return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The steps of a session at most: enough for any request at a stop (a breakpoint set, the stop,
// the stack, a scope, its variables, an assignment, a step on), while a session's cost grows with
// its length and short ones run many more times a second.
constexpr int kSteps = 10;

// What the adapter wrote, checked as it comes.
struct Oracle {
    qint64 lastSeq = 0;
    // The requests of ours, from seq kFirstSeq on: the command asked and how often it was
    // answered.
    static constexpr qint64 kFirstSeq = 1001;
    struct Asked {
        std::string quoted;
        int answers = 0;
    };
    std::vector<Asked> asked;

    void Written(const QByteArray& message) {
        const int blank = message.indexOf("\r\n\r\n");
        if (blank < 0) std::abort();
        const Message json(message.constData() + blank + 4, message.constData() + message.size());
        // One writer: 1, 2, 3 ... over everything.
        if (Whole(json.seq) != ++lastSeq) std::abort();
        if (json.type != "\"response\"") return;
        if (json.success != "true" && json.message.size() <= 2) std::abort();
        const qint64 requestSeq = Whole(json.requestSeq);
        if (requestSeq < 0) std::abort();
        // Answers to the frames that were no requests of ours have request_seq 0.
        if (requestSeq < kFirstSeq || requestSeq >= kFirstSeq + qint64(asked.size())) return;
        Asked& request = asked[size_t(requestSeq - kFirstSeq)];
        if (json.command != request.quoted) std::abort();
        ++request.answers;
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
        for (int step = 0; step < kSteps && input.remaining_bytes() > 0; ++step) {
            switch (input.ConsumeIntegralInRange<int>(0, 9)) {
            case 0: {
                // A frame that is no request of ours: without digits no seq of ours is in it, and
                // without zero bytes (which the framer drops as they come, so that the body
                // would run into the next frame) it keeps the stream in step: the framer looks at
                // none of its body, and the requests after it are still taken.
                std::string junk = "{" + input.ConsumeRandomLengthString(48);
                for (char& ch : junk) {
                    if ((ch >= '0' && ch <= '9') || ch == '\0') ch = 'x';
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
                const char* command = nullptr;
                const qint64 seq = Oracle::kFirstSeq + qint64(oracle.asked.size());
                const QByteArray request = Request(input, seq, &command);
                oracle.asked.push_back({std::string("\"") + command + '"', 0});
                transport->ReceiveBytes(Framed(request));
                // Answered before the next arrives: nothing here waits for anything.
                if (oracle.asked.back().answers != 1) std::abort();
                break;
            }
            }
        }
    }
    for (const auto& request : oracle.asked) {
        if (request.answers != 1) std::abort();
    }
    return 0;
}
