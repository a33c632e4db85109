// What the input's reader thread makes of the IDE's raw bytes before the main thread takes them,
// the bytes handed over in blocks cut anywhere: the ending check (disconnect, terminate) on the
// reader's side, and the agreement of the channels. Besides crashes and the sanitizers' findings,
// a finding is, on every input:
//   - ending requests heard on the reader's side other than those the main thread takes from the
//     same pieces (disconnect and terminate requests received), or those it takes when the same
//     bytes are fed to the transport in one block;
//   - requests taken from the pieces other than those taken from the one block, in order;
//   - frames heard as held and frames taken that differ in number once all are taken;
//   - what a socket's client hands to the main thread (its first header part read by the
//     connection's opening, the rest by its reader, which refuses the stream at a dropped header
//     part) other than what standard input hands on before that header part, or, when it is not
//     refused, other than all of it; a refusal where standard input says a dropped part for
//     another reason, or where it says another piece while it still says each of a run one by
//     one (input_reader.h: past the first few, what owes no answer is counted, and a dropped
//     part then shows only in the count; a message or an answer begins a run anew, while a
//     refusal that names a request, or a count, leaves it as it is).
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_reader.h"
#include "adapter/dap/input_observer.h"
#include "adapter/dap/opening.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

const QString kDropped = QStringLiteral("refused: its header part is not DAP ");
const QString kRefused = QStringLiteral("refused: ");

// Collects what the main thread is handed, one line a piece: a message by its seq and command or
// type, a refused piece by its problem ("refused: " when it owes no answer, "answered: " when it
// is answered, "named: " when it is said with the request it is or seems to be, "count: " for
// those of a run not said one by one).
void Collect(DAP::InputFrames& input, QStringList* handed) {
    QObject::connect(&input, &DAP::InputFrames::received, [handed](const DAP::Received& piece) {
        if (!piece.message) {
            *handed << (piece.counted > 0 ? "count: "
                        : piece.answer    ? "answered: "
                        : piece.names     ? "named: "
                                          : kRefused) +
                           piece.problem;
        } else if (piece.message->type == QStringLiteral("request")) {
            *handed << QString::number(piece.message->seq) + ' ' +
                           static_cast<const DAP::Request&>(*piece.message).command;
        } else {
            *handed << QString::number(piece.message->seq) + ' ' + piece.message->type;
        }
    });
}

// How many pieces that owe no answer were said since the last message or answer, among the
// first `end` handed: refusals that name a request, and counts, are bounded apart.
int SaidInARun(const QStringList& handed, qsizetype end) {
    int said = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (handed[i].startsWith(kRefused))
            ++said;
        else if (!handed[i].startsWith(QStringLiteral("named: ")) &&
                 !handed[i].startsWith(QStringLiteral("count: ")))
            said = 0;
    }
    return said;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    nexlog::StderrOff(); // bad bodies are logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte sets the largest piece; the bytes themselves then cut the stream.
    const std::size_t grain = size == 0 ? 1 : 1 + data[0] % 64;
    const char* bytes = size == 0 ? "" : reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size == 0 ? 0 : size - 1;

    Taken whole;
    {
        tDAPMsg msg;
        Count(msg, &whole);
        msg.ReceiveBytes(QByteArray::fromRawData(bytes, int(length)));
    }
    Taken cut;
    QStringList fromInput;
    {
        Heard heard(&cut);
        tDAPMsg msg;
        Count(msg, &cut);
        DAP::InputFrames input;
        input.SetObserver(&heard);
        Collect(input, &fromInput);
        QObject::connect(&input, &DAP::InputFrames::received, &msg, &tDAPMsg::Take);
        InPieces(bytes, length, grain, [&](const char* at, std::size_t n) {
            if (!input.Feed(QByteArray(at, int(n)))) std::abort(); // standard input never refuses
        });
        input.Deliver();
    }
    if (cut.heardEndings != cut.endings || cut.endings != whole.endings) std::abort();
    if (cut.requests != whole.requests) std::abort();
    if (cut.takenFrames != cut.heardFrames) std::abort();

    // A socket's client, given the same bytes cut the same way: read by its opening until its
    // first header part is taken, then by its reader, as the socket server does.
    QStringList fromSocket;
    QString refusal;
    {
        DAP::Opening opening;
        DAP::InputFrames input;
        input.SetRefusing();
        Collect(input, &fromSocket);
        auto verdict = DAP::Opening::Verdict::Waiting;
        bool speaks = true;
        InPieces(bytes, length, grain, [&](const char* at, std::size_t n) {
            if (verdict == DAP::Opening::Verdict::Heard) {
                if (speaks) speaks = input.Feed(QByteArray(at, int(n)));
                return;
            }
            if (verdict == DAP::Opening::Verdict::Refused) return;
            verdict = opening.Feed(at, n);
            if (verdict == DAP::Opening::Verdict::Refused) refusal = opening.Why();
            if (verdict == DAP::Opening::Verdict::Heard)
                speaks = input.Adopt(opening.TheFramer(), opening.Frames());
        });
        if (!speaks) refusal = input.Refusal();
        input.Deliver();
    }
    // Up to where the socket's client is refused, both hand on the same pieces.
    const qsizetype at = fromSocket.size();
    if (fromSocket != fromInput.mid(0, int(at))) std::abort();
    if (refusal.isEmpty()) {
        if (at != fromInput.size()) std::abort();
        for (const QString& piece : fromInput) {
            if (piece.startsWith(kDropped)) std::abort();
        }
    } else if (at < fromInput.size() && fromInput[at].startsWith(kDropped)) {
        if (fromInput[at].mid(kDropped.size()) != '(' + refusal + ')') std::abort();
    } else if (SaidInARun(fromInput, at) != DAP::InputReader::kSaidDrops) {
        // Standard input said something else where the socket's client was refused.
        std::abort();
    }
    return 0;
}
