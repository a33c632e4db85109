// A socket connection's first bytes, read with the one framer (framer.h) until its first header
// part has been taken: the connection has then shown that it speaks DAP and may become the
// client, and the framer goes on with the client's input (InputFrames::Adopt) with the frame it
// gave meanwhile, so that nothing is framed twice. A header part that the framer drops before
// that refuses the connection: it does not speak DAP from its first byte (a web page's POST, a
// Host or Origin header, any other field). Fed on the main thread (socket_callers.h), or in
// memory by the fuzz target that compares the channels.
#pragma once

#include "adapter/dap/framer.h"

#include <QString>
#include <cstddef>
#include <vector>

namespace DAP {

class Opening {
public:
    enum class Verdict { Waiting, Refused, Heard };

    // The connection's next bytes. Once it is refused or heard, nothing more is taken.
    Verdict Feed(const char* data, std::size_t size);
    // Why it was refused (the framer's phrase).
    const QString& Why() const { return why_; }
    // Once heard: the framer, and the frames it gave (the first one, when its body came too).
    const Framer& TheFramer() const { return framer_; }
    const std::vector<Framer::Piece>& Frames() const { return frames_; }

private:
    Framer framer_;
    std::vector<Framer::Piece> frames_;
    QString why_;
};

} // namespace DAP
