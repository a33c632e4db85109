// What the input's reader thread makes of the IDE's raw bytes before the main thread takes them,
// the bytes handed over in blocks cut anywhere: the ending check (disconnect, terminate) on the
// reader's side, and the check that a socket's client speaks DAP. Besides crashes and the
// sanitizers' findings, a finding is, on every input:
//   - ending requests heard on the reader's side other than those the main thread takes from the
//     same pieces (disconnect and terminate requests received), or those it takes when the same
//     bytes are fed to the transport in one block;
//   - requests taken from the pieces other than those taken from the one block, in order;
//   - frames heard as held and frames taken that differ in number once all are taken;
//   - a verdict, reason (what it shows of the bytes aside) or output of the check that differs
//     from that of the bytes in one block;
//   - output of a stream that passed the check which a second check does not pass unchanged (it
//     is no longer the one form the framer reads).
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/frame_gate.h"
#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// What the main thread took, and what the reader's side heard.
struct Taken {
    QStringList requests;
    int endings = 0; // disconnect and terminate requests received
    int heardFrames = 0;
    int heardEndings = 0;
    int takenFrames = 0;
};

struct Heard : DAP::InputObserver {
    Taken* taken;
    explicit Heard(Taken* t) : taken(t) {}
    void FrameRead(bool ending) override {
        ++taken->heardFrames;
        if (ending) ++taken->heardEndings;
    }
    void FrameTaken() override { ++taken->takenFrames; }
    void InputEnded() override {}
};

void Count(tDAPMsg& msg, Taken* taken) {
    // What is refused is answered to the IDE; nobody reads that here.
    msg.SetSink([](const QByteArray&) {});
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [taken](DAP::Request* r) {
        taken->requests << QString::number(r->seq) + ' ' + r->command;
        if (r->command == QStringLiteral("disconnect") || r->command == QStringLiteral("terminate"))
            ++taken->endings;
    });
}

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

struct Checked {
    bool passed = true;
    std::string why;
    QByteArray out;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    nexlog::StderrOff(); // bad bodies are logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the largest piece; the bytes themselves then cut the stream.
    const std::size_t grain = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    Taken whole;
    {
        tDAPMsg msg;
        Count(msg, &whole);
        msg.ReceiveBytes(QByteArray::fromRawData(bytes, int(length)));
    }
    Taken cut;
    {
        Heard heard(&cut);
        tDAPMsg msg;
        Count(msg, &cut);
        DAP::InputFrames input;
        input.SetObserver(&heard);
        QObject::connect(&input, &DAP::InputFrames::received, &msg, &tDAPMsg::Take);
        InPieces(bytes, length, grain,
                 [&](const char* at, std::size_t n) { input.Feed(QByteArray(at, int(n))); });
        input.Deliver();
    }
    if (cut.heardEndings != cut.endings || cut.endings != whole.endings) std::abort();
    if (cut.requests != whole.requests) std::abort();
    if (cut.takenFrames != cut.heardFrames) std::abort();

    Checked once;
    DAP::FrameGate gate;
    once.passed = gate.Feed(bytes, length, &once.out);
    once.why = gate.why();
    Checked pieces;
    DAP::FrameGate cutGate;
    InPieces(bytes, length, grain, [&](const char* at, std::size_t n) {
        pieces.passed = cutGate.Feed(at, n, &pieces.out) && pieces.passed;
    });
    pieces.why = cutGate.why();
    // The reason alike; what it shows of the bytes (quoted, or counted) ends with the block.
    const auto kind = [](const std::string& why) {
        return why.substr(0, why.find_first_of("\"("));
    };
    if (pieces.passed != once.passed || kind(pieces.why) != kind(once.why)) std::abort();
    // A refused stream hands on what passed before the block that was refused.
    if (once.passed && pieces.out != once.out) std::abort();
    if (once.passed) {
        DAP::FrameGate again;
        QByteArray out;
        if (!again.Feed(once.out.constData(), std::size_t(once.out.size()), &out) ||
            out != once.out)
            std::abort();
    }
    return 0;
}
