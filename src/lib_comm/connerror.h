// The exception of the server connection: every failure of the handshake, the packet layer and
// the keep-alive check is thrown as one, by pointer (the handler that catches it deletes it),
// with a code and a fixed text in the user's interface language.
#pragma once

#include <cstdint>

class tConnnErrorException {
public:
    // Chooses the text and hands one warning line to the library's log hook.
    tConnnErrorException(int code, const char* file, int line);
    virtual ~tConnnErrorException() = default;
    tConnnErrorException(const tConnnErrorException&) = delete;
    tConnnErrorException& operator=(const tConnnErrorException&) = delete;

    const char* text; // a constant in code page 1252
    std::int8_t code; // kept as the signed byte the protocol carries
    const char* file; // the raising source, a constant
    int line;
};

// The text of a code in a language (a primary language id of platform/ui_language.h): codes
// outside 2 to 19, and 13 and 14, take the language's "undefined" text.
const char* ConnErrorText(int code, std::uint8_t language);
