// Finds the requests that end a session (disconnect, terminate) in the input as it arrives, on the
// reader's thread, before the main thread takes it: the main thread may be the one that is stuck,
// and the ending request is what it must get to.
//
// The bytes are cut into frames as the framer (tDAPMsg) cuts them: a "Content-Length: " header
// found wherever it begins, its number up to CR LF within 64 bytes, two bytes for the blank line,
// then the body, which must begin with '{' (else its bytes are searched for a header again) and
// end with '}'. A body counts when its own top level (top_level_members.h) is a request whose
// command is disconnect or terminate: a member of that name nested in its arguments, or the
// words inside a string, never count. A frame cut across blocks counts once, in the block that
// ends it. What is kept between blocks is a few bytes of state, whatever the input.
//
// One case is read otherwise: the framer searches a body that does not begin with '{' once it
// has all of it, where a header line past 64 bytes may still be taken, while this scan reads its
// bytes as they come. No editor writes such a body; the count may then differ from the framer's.
#pragma once

#include "adapter/dap/top_level_members.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace DAP {

class EndingRequestScanner {
public:
    // How many ending requests' frames end in these bytes.
    int Feed(const char* data, std::size_t size);

private:
    enum class Phase : std::uint8_t { Name, Number, Gap, Body };

    // One byte of a header, or of the blank line after it.
    void StepHeader(char c);

    Phase phase_ = Phase::Name;
    int matched_ = 0;   // bytes of the header name matched so far
    int lineBytes_ = 0; // bytes of the header line so far, its name included
    std::string number_;
    int gapLeft_ = 0;
    std::size_t bodyLeft_ = 0;
    bool bodyBegun_ = false;
    TopLevelMembers body_;
};

} // namespace DAP
