#include "adapter/handlers/stack_pages.h"

#include "lib_base/memstream.h"

#include <algorithm>

bool ReadStackReply(TMemoryStream& stream, int limit, int* total,
                    std::vector<StackReplyFrame>* frames) {
    frames->clear();
    if (stream.Remaining() < 4) return false;
    // A negative count from the server counts no frames.
    *total = std::max(stream.ReadYBInt(-1, false), 0);
    const int count = std::min(*total, limit);
    for (int i = 0; i < count && stream.Remaining() >= 4; ++i) {
        StackReplyFrame frame;
        frame.line = stream.ReadYBInt(-1, false);
        frame.function = stream.ReadYBString(-1, false);
        frame.source = stream.ReadYBString(-1, false);
        stream.ReadYBString(-1, false);
        frames->push_back(frame);
    }
    return true;
}

FramePage SelectFrames(int total, int startFrame, int levels) {
    // In 64 bits: a client may ask for any page, however far, of a stack of up to INT_MAX frames.
    const long long frames = std::max(total, 0);
    const long long first = static_cast<long long>(std::max(startFrame, 0)) + 1;
    const long long last = levels > 0 ? std::min(frames, first - 1 + levels) : frames;
    // A page past the end is empty; any other lies within 1..total, in int's range.
    if (first > last) return {};
    return {static_cast<int>(first), static_cast<int>(last)};
}
