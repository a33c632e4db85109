#include "adapter/dap/opening.h"

#include <QByteArray>

namespace DAP {

Opening::Verdict Opening::Feed(const char* data, std::size_t size) {
    if (!why_.isEmpty()) return Verdict::Refused;
    if (framer_.HeaderTaken()) return Verdict::Heard;
    framer_.Append(QByteArray(data, int(size)));
    Framer::Piece piece;
    // Before the first header is taken every piece is a dropped part; the one that comes with it
    // is its frame (when its body is there). Nothing after it is looked at here: what follows is
    // judged as the client's input, by the same framer.
    while (!framer_.HeaderTaken() && framer_.Next(piece)) {
        if (piece.frame) {
            frames_.push_back(piece);
        } else {
            why_ = piece.problem;
            return Verdict::Refused;
        }
    }
    return framer_.HeaderTaken() ? Verdict::Heard : Verdict::Waiting;
}

} // namespace DAP
