#include "adapter/handlers/stack_pages.h"

#include "lib_base/memstream.h"

#include <algorithm>

bool ReadStackReply(TMemoryStream& stream, int limit, int* total,
                    std::vector<StackReplyFrame>* frames) {
    frames->clear();
    if (stream.Remaining() < 4) return false;
    *total = stream.ReadYBInt(-1, false);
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
    FramePage page;
    page.first = std::max(startFrame, 0) + 1;
    page.last = levels > 0
                    ? std::min<long long>(total, static_cast<long long>(page.first) - 1 + levels)
                    : total;
    return page;
}
