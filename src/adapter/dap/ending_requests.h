// Finds the requests that end a session (disconnect, terminate) in the input as it arrives, on the
// reader's thread, before the main thread takes it: the main thread may be the one that is stuck,
// and the ending request is what it must get to. No framing and no parsing: a request's
// "command" member with its value, whitespace allowed around the colon, is enough to see one, and
// a member split across two blocks is still seen once. A text that only contains those words
// inside a string cannot match, since its quotes come escaped.
#pragma once

#include <cstddef>
#include <string>

namespace DAP {

class EndingRequestScanner {
public:
    // How many ending requests' command members end in these bytes.
    int Feed(const char* data, std::size_t size);

private:
    // The last bytes of the input so far, in which a member may have begun.
    std::string tail_;
};

} // namespace DAP
