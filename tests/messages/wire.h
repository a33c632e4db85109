// A connection reader over two real streams, as the connection sets it up: the input holds one
// received record (a 4-byte header with channel and code, then the body), the output collects
// what a WriteBody writes.
#pragma once

#include "lib_base/errors.h"
#include "lib_base/memstream.h"
#include "messages/message.h"
#include "remote/tconnectionsocketreader.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The characters of a text, without a terminator.
inline Bytes Chars(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class Wire {
public:
    TMemoryStream input{4};
    TMemoryStream output{4};
    TConnectionSocketReader reader{&input, &output};

    // Places a received record's body in the input, positioned at its start.
    void Feed(const Bytes& body, uint16_t channel = 1, uint16_t code = 0) {
        input.Clear();
        input.WriteYBUint16(channel, 0);
        input.WriteYBMsg(code, 2);
        input.Write(body.data(), static_cast<uint32_t>(body.size()), -1);
        input.Rewind();
    }

    uint32_t InputPosition() const { return input.GetPosition(); }

    // What the body written since the last call holds.
    Bytes Written() {
        Bytes out(output.GetBuffer(), output.GetBuffer() + output.GetSize());
        output.Clear();
        return out;
    }

    Bytes Write(TMessage& m) {
        output.Clear();
        m.WriteBody(&reader);
        return Written();
    }

    // The failure text of a body read, or "" when it raised nothing.
    std::string ReadFailure(TMessage& m) {
        try {
            m.ReadBody(&reader);
        } catch (tAssertException* e) {
            std::string text = e->message ? e->message : "(no text)";
            delete e;
            return text;
        }
        return "";
    }
};

template <class T>
T* As(TMessage* m) {
    T* p = dynamic_cast<T*>(m);
    EXPECT_NE(nullptr, p);
    return p;
}
