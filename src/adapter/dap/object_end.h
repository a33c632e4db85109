// Where the JSON object that a refused body begins comes to its end, followed as the bytes arrive
// (the body, then the bytes behind it): each byte is looked at once, and only the object's
// structure is read (strings with their escapes, and the depth of the brackets), so that the JSON
// reader is given the whole message once, the moment it has come, and never text cut in its
// middle. Whether what closed is valid JSON is the JSON reader's to say.
//
// While it reads, it notes what the object itself seems to be, for words only: the text of its
// own "command" member (at the top, not one nested in its arguments), as far as it came.
#pragma once

#include <QByteArray>

namespace DAP {

class ObjectEnd {
public:
    enum State : unsigned char {
        kBefore, // blanks so far
        kOpen,   // inside the object
        kClosed, // its closing brace has come
        kNone,   // the bytes begin no object
    };
    // The most bytes of a command's name that are noted.
    static constexpr int kMostNoted = 64;

    // Looks at the next bytes while the object is open (or not begun); returns how many of them
    // it took: all, or up to and with the object's closing brace, or up to the byte that shows
    // that no object begins.
    int Feed(const char* data, int size);
    State Where() const { return state_; }
    // The top-level "command" member's text as far as it came, escapes left as they stand, at
    // most kMostNoted bytes; empty when none came.
    const QByteArray& Command() const { return command_; }

private:
    // What the next byte outside a string is, at the top of the object.
    enum Expect : unsigned char { kKey, kColon, kValue, kOther };

    void Top(char c);

    State state_ = kBefore;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    // At the top of the object: what comes next, whether the string read is a key or a value, the
    // key as far as it matches "command", and whether the value read is the command's.
    Expect expect_ = kKey;
    bool key_ = false;
    int keyMatched_ = 0;
    bool keyIsCommand_ = false;
    bool noting_ = false;
    bool noted_ = false;
    QByteArray command_;
};

} // namespace DAP
