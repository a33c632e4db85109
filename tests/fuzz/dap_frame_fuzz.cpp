// The DAP framer: bytes from the IDE, handed over in blocks cut anywhere. Besides crashes and
// the sanitizers' findings, a finding is:
//   - frames, what is thrown away (why, and in order with the frames), or bytes left in the
//     buffer, that differ from those of byte-by-byte delivery;
//   - a frame that does not begin with '{' and end with '}', or is longer than the limit.
// Everything runs in memory, on this thread; no JSON is parsed (dap_request does that).
#include "adapter/dap/framer.h"
#include "platform/log.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Taken {
    std::vector<QByteArray> frames; // what is thrown away, as "dropped: why"
    int left = 0;
};

// The stream in pieces whose sizes the input's own bytes choose (0: all at once).
Taken Take(const QByteArray& stream, int grain) {
    DAP::Framer framer;
    Taken taken;
    DAP::Framer::Piece piece;
    for (int at = 0, i = 0; at < stream.size(); ++i) {
        const int size = grain == 0
                             ? stream.size()
                             : 1 + static_cast<unsigned char>(stream[i % stream.size()]) % grain;
        framer.Append(
            QByteArray::fromRawData(stream.constData() + at, std::min(size, stream.size() - at)));
        at += size;
        while (framer.Next(piece)) {
            if (!piece.frame) {
                taken.frames.push_back("dropped: " + piece.problem.toUtf8());
                continue;
            }
            const QByteArray& frame = piece.bytes;
            if (frame.size() > DAP::Framer::kMaxBodyLength || !frame.startsWith('{') ||
                !frame.endsWith('}'))
                std::abort();
            taken.frames.push_back(frame);
        }
    }
    taken.left = framer.BufferedBytes();
    return taken;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // bad bodies are logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), int(size));
    const Taken bytewise = Take(stream, 1);
    // One other cut per input, picked by its size: all at once, small pieces or larger ones.
    const int grains[] = {0, 7, 64};
    const Taken other = Take(stream, grains[size % 3]);
    if (other.frames != bytewise.frames || other.left != bytewise.left) std::abort();
    return 0;
}
