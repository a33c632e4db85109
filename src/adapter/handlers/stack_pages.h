// The stack answer of the server and the page of it that a stackTrace request asks for.
#pragma once

#include "lib_base/stringz.h"

#include <vector>

class TMemoryStream;

// One frame as the server lists it, the top frame first.
struct StackReplyFrame {
    int line = 0;
    tString function;
    tString source;
};

// Reads the frame count and then at most `limit` frames from the stream's position: each a
// 32-bit line, the function, the source and a text that nothing uses. A stream that ends early
// gives the frames it holds. False when not even the count is there.
bool ReadStackReply(TMemoryStream& stream, int limit, int* total,
                    std::vector<StackReplyFrame>* frames);

// The frames of a page, numbered from 1 at the top: first..last inclusive (empty when first >
// last). levels counts the frames after startFrame, 0 meaning all of them, as the protocol
// defines it.
struct FramePage {
    int first = 1;
    int last = 0;
};
FramePage SelectFrames(int total, int startFrame, int levels);
