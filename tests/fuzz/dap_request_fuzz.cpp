// The DAP request path: a frame's body through the framer, the JSON parser, the decoder and a
// receiver that reads the request the way the controller does and encodes an answer; and the
// compact writer of outgoing frames. Besides crashes and the sanitizers' findings, a finding is:
//   - a value of a "token" member (as Qt's parser reads the body, at any depth) that appears in
//     the log the frame left, in any encoding: as it is, JSON-escaped, with every character
//     escaped, in code page 1252, Base64 or hexadecimal;
//   - for a body that does not parse, a log holding anything but the frame's length and the
//     parser's reason;
//   - compact JSON from our writer that differs from Qt's.
// Everything runs in memory, on this thread; the log goes to a file in memory that is read and
// emptied after each input.
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/decoder.h"
#include "adapter/dap/json_writer.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"
#include "platform/log.h"
#include "scratch_folder.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTextCodec>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// LeakSanitizer's switch exists only in the builds that carry it (AddressSanitizer's, the fuzzing
// build's); the plain build replays the corpus without leak detection.
#if defined(__SANITIZE_ADDRESS__)
#define NEXAL_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NEXAL_LEAK_CHECKS 1
#endif
#endif
#ifdef NEXAL_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

// Qt 5.15's JSON parser leaks the array or object value of a key written twice in one object
// ({"a":[1],"a":[2]} loses about 100 bytes). The bug is Qt's, and the IDE never repeats a key.
// Matching it needs whole stacks: Debian's Qt has no frame pointers for the fast unwinder, and
// the parser recurses once per level of nesting, so a deep document is parsed with leak
// detection off (kDeepestChecked below); every other check stays on.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=255";
}

namespace {

// Levels of nesting whose parse still fits in the stacks that leak reports keep.
constexpr int kDeepestChecked = 60;

// How deep arrays and objects nest in the text, strings skipped.
int Nesting(const QByteArray& text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Every value of a "token" member at any depth, and whether the document holds another value
// (or key) whose text contains it, which the log may then show for that reason.
void TokenValues(const QJsonValue& value, std::vector<QJsonValue>* tokens) {
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            TokenValues(item, tokens);
    }
    if (!value.isObject()) return;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("token")) tokens->push_back(it.value());
        TokenValues(it.value(), tokens);
    }
}

QJsonValue WithoutTokens(const QJsonValue& value) {
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue& item : value.toArray())
            array.append(WithoutTokens(item));
        return array;
    }
    if (!value.isObject()) return value;
    QJsonObject object;
    const QJsonObject in = value.toObject();
    for (auto it = in.begin(); it != in.end(); ++it)
        object.insert(it.key(), it.key() == QLatin1String("token") ? QJsonValue()
                                                                   : WithoutTokens(it.value()));
    return object;
}

// The forms a secret's text can take in a log.
std::vector<QByteArray> Encodings(const QJsonValue& value) {
    QByteArray text;
    if (value.isString()) {
        text = value.toString().toUtf8();
    } else {
        QJsonArray wrapped{value};
        text = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
        text = text.mid(1, text.size() - 2);
    }
    std::vector<QByteArray> forms = {text, text.toBase64(), text.toHex(), text.toHex().toUpper()};
    if (value.isString()) {
        const QString string = value.toString();
        QJsonArray wrapped{string};
        QByteArray escaped = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
        forms.push_back(escaped.mid(2, escaped.size() - 4));
        QByteArray every;
        for (const QChar c : string)
            every += "\\u" + QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        forms.push_back(every);
        forms.push_back(every.toUpper().replace("\\U", "\\u"));
        if (QTextCodec* cp1252 = QTextCodec::codecForName("Windows-1252"))
            forms.push_back(cp1252->fromUnicode(string));
    }
    return forms;
}

// The text of the adapter's own answer to a frame, which its log line shows whatever the frame
// held: a token whose value is one of its words ("type", "response") shows by chance.
const QByteArray& AnswerText() {
    static const QByteArray text = [] {
        DAP::Responses::UknownRequestResponse response;
        QJsonObject json;
        response.toJson(json);
        json.insert(QStringLiteral("seq"), 1);
        json.insert(QStringLiteral("request_seq"), 1);
        QByteArray out;
        DAP::AppendCompactJson(out, json);
        return out;
    }();
    return text;
}

struct LogFile {
    int fd = -1;
    std::string path;
};

LogFile& Log() {
    static LogFile log;
    return log;
}

// What the log received since the last call, and the file emptied.
QByteArray TakeLog() {
    LogFile& log = Log();
    QByteArray text;
    char buffer[65536];
    ::lseek(log.fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(log.fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<int>(n));
    if (::ftruncate(log.fd, 0) != 0) std::abort();
    return text;
}

// The message part of each log line (after the source location's " | ").
std::vector<QByteArray> Messages(const QByteArray& log) {
    std::vector<QByteArray> messages;
    for (const QByteArray& line : log.split('\n')) {
        const int bar = line.indexOf(" | ");
        if (bar >= 0) messages.push_back(line.mid(bar + 3));
    }
    return messages;
}

// An empty body has a length of 0, which no header may give.
const QByteArray kEmptyDropped = "Header part dropped: the Content-Length \"0\", which is not a "
                                 "length from 1 to 16777216";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LogFile& log = Log();
    log.path = (fuzzsupport::ScratchFolder("dap-request") / "dap.log").string();
    if (!nexlog::AddFile(log.path.c_str(), true, nexlog::Verbosity_9)) std::abort();
    log.fd = ::open(log.path.c_str(), O_RDWR | O_CLOEXEC);
    if (log.fd < 0) std::abort();
    nexlog::StderrOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    const bool deep = Nesting(body) > kDeepestChecked;
#ifdef NEXAL_LEAK_CHECKS
    std::optional<__lsan::ScopedDisabler> qtLeaksUnseen;
    if (deep) qtLeaksUnseen.emplace();
#else
    static_cast<void>(deep);
#endif

    tDAPMsg msg;
    // A body that cannot be taken is answered or reported; nobody reads that here.
    msg.SetSink([](const QByteArray&) {});
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [](DAP::Request* request) {
        DAP::Responses::UknownRequestResponse response;
        response.request_seq = request->seq;
        response.message = request->command;
        if (auto* launch = dynamic_cast<DAP::Requests::LaunchRequest*>(request))
            response.message += launch->arguments.program + launch->arguments.token;
        QJsonObject json;
        response.toJson(json);
        tDAPMsg::FrameMessage(json);
    });
    msg.ReceiveBytes("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);

    const QByteArray log = TakeLog();
    QJsonParseError error{};
    const QJsonDocument parsed = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        // Only the frame's length and the parser's reason: nothing of its bytes. The answer the
        // client gets for it is logged as any message sent is.
        const QByteArray reason = error.errorString().toUtf8();
        const QByteArray length = QByteArray::number(body.size());
        for (const QByteArray& message : Messages(log)) {
            if (message !=
                    "DAP Rcv < - [a frame of " + length + " bytes, not shown: " + reason + "]" &&
                message != "Error parsing JSon (" + reason + ")" &&
                message != kEmptyDropped && !message.startsWith("DAP Snd - > "))
                std::abort();
        }
        return 0;
    }
    // Anything but an object is refused as a whole, before any of it is read for the log.
    if (!parsed.isObject()) return 0;
    std::vector<QJsonValue> tokens;
    TokenValues(parsed.object(), &tokens);
    // What the frame shows for other reasons: its text with no token's value in it.
    QByteArray shown;
    DAP::AppendCompactJson(shown, WithoutTokens(parsed.object()).toObject());
    shown += "DAP Rcv < - ********";
    shown += AnswerText();
    for (const QJsonValue& token : tokens) {
        for (const QByteArray& form : Encodings(token)) {
            // Short texts turn up anywhere by chance.
            if (form.size() < 4 || shown.contains(form)) continue;
            if (log.contains(form)) std::abort();
        }
    }
    QByteArray ours;
    DAP::AppendCompactJson(ours, parsed.object());
    if (ours != parsed.toJson(QJsonDocument::Compact)) std::abort();
    return 0;
}
