// What the input's reader thread makes of the IDE's raw bytes before the main thread takes them,
// the bytes handed over in blocks cut anywhere: the scan for ending requests (disconnect,
// terminate), and the check that a socket's client speaks DAP. Besides crashes and the
// sanitizers' findings, a finding is:
//   - an ending request count that differs from that of the same bytes in one block;
//   - fewer ending requests than the framer takes from the same bytes (frames whose JSON is a
//     request whose command is disconnect or terminate): one that the end watch would miss;
//   - more of them than that, when every frame the framer took is valid JSON and it holds no
//     bytes at the end (the scan may count a body whose JSON breaks deep inside);
//   both unless the framer met a body that does not begin with '{': it looks at those bytes again
//   all at once, where a header line past its limit may still be taken, while the scan has read
//   them as they came (nothing an editor writes);
//   - a verdict, reason (what it shows of the bytes aside) or output of the check that differs
//     from that of the bytes in one block;
//   - output of a stream that passed the check which a second check does not pass unchanged (it
//     is no longer the one form the framer reads).
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/ending_requests.h"
#include "adapter/dap/frame_gate.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Framed {
    int ending = 0;
    bool allValid = true;
    bool bytesLeft = false;
    bool lookedAgain = false; // a body that does not begin with '{' was searched for headers
};

// The framer's frames of the bytes, as the main thread takes them.
Framed Frame(const char* bytes, std::size_t length) {
    tDAPMsg framer;
    Framed framed;
    // What is dropped is reported to the IDE: only that one kind of drop matters here.
    framer.SetSink([&framed](const QByteArray& message) {
        if (message.contains("does not begin with '{'")) framed.lookedAgain = true;
    });
    framer.Append(QByteArray::fromRawData(bytes, int(length)));
    QByteArray frame;
    while (framer.ExtractFrame(frame)) {
        QJsonParseError error{};
        const QJsonObject json = QJsonDocument::fromJson(frame, &error).object();
        if (error.error != QJsonParseError::NoError) {
            framed.allValid = false;
            continue;
        }
        const QString command = json.value(QStringLiteral("command")).toString();
        if (json.value(QStringLiteral("type")).toString() == QStringLiteral("request") &&
            (command == QStringLiteral("disconnect") || command == QStringLiteral("terminate")))
            ++framed.ending;
    }
    framed.bytesLeft = framer.BufferedBytes() > 0;
    return framed;
}

struct Checked {
    bool passed = true;
    std::string why;
    QByteArray out;
};

// Calls feed(data, size) for the bytes in pieces of 1 to grain that the bytes themselves pick.
template <typename Feed>
void InPieces(const char* bytes, std::size_t length, std::size_t grain, Feed feed) {
    for (std::size_t at = 0, i = 0; at < length; ++i) {
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[i % length]) % grain;
        const std::size_t n = std::min(piece, length - at);
        feed(bytes + at, n);
        at += n;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // bad bodies are logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the largest piece; the bytes themselves then cut the stream.
    const std::size_t grain = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    DAP::EndingRequestScanner whole;
    const int expected = whole.Feed(bytes, length);
    DAP::EndingRequestScanner pieces;
    int found = 0;
    InPieces(bytes, length, grain,
             [&](const char* at, std::size_t n) { found += pieces.Feed(at, n); });
    if (found != expected) std::abort();

    const Framed framed = Frame(bytes, length);
    if (!framed.lookedAgain && expected < framed.ending) std::abort();
    if (!framed.lookedAgain && framed.allValid && !framed.bytesLeft && expected != framed.ending)
        std::abort();

    Checked once;
    DAP::FrameGate gate;
    once.passed = gate.Feed(bytes, length, &once.out);
    once.why = gate.why();
    Checked cut;
    DAP::FrameGate cutGate;
    InPieces(bytes, length, grain, [&](const char* at, std::size_t n) {
        cut.passed = cutGate.Feed(at, n, &cut.out) && cut.passed;
    });
    cut.why = cutGate.why();
    // The reason alike; what it shows of the bytes (quoted, or counted) ends with the block.
    const auto kind = [](const std::string& why) {
        return why.substr(0, why.find_first_of("\"("));
    };
    if (cut.passed != once.passed || kind(cut.why) != kind(once.why)) std::abort();
    // A refused stream hands on what passed before the block that was refused.
    if (once.passed && cut.out != once.out) std::abort();
    if (once.passed) {
        DAP::FrameGate again;
        QByteArray out;
        if (!again.Feed(once.out.constData(), std::size_t(once.out.size()), &out) ||
            out != once.out)
            std::abort();
    }
    return 0;
}
