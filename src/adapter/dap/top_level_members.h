// What a message's own top level says it is: its "type" and "command" members, read from the
// body's bytes as they come, on the reader's thread, without building the JSON.
//
// Only the members of the outermost object count: a member of the same name inside "arguments",
// or the same words inside a string, are skipped as the values they belong to. Names and values
// are read as the JSON parser reads them (escapes decoded, "comm\u0061nd" is "command"; an
// unknown escape such as "\o" stands for its letter, as Qt reads it), and where a name appears
// twice the last one counts, as in Qt's object. Nothing grows with the input: a name or value
// longer than the longest one looked for is just another, and nesting is a count.
//
// It checks the grammar of the top level only (names, colons, commas and the closing brace);
// what is nested is skipped by its brackets and strings. A body that the parser then refuses
// deeper down is answered as a broken request, which is an answer too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DAP {

class TopLevelMembers {
public:
    // The body's next bytes.
    void Feed(const char* data, std::size_t size);
    // Whether the bytes so far are one whole object (blanks may follow it).
    bool Whole() const { return at_ == At::Done; }
    // Whether they are a whole request whose command is disconnect or terminate.
    bool IsEndingRequest() const { return Whole() && request_ && ending_; }

private:
    // A name or string value being read, decoded, as far as it may still be one looked for.
    struct ShortText {
        static constexpr int kMost = 12;
        char text[kMost] = {};
        int size = 0;
        bool other = false; // longer than kMost, or holds a character none of them has
        int escape = 0;     // 0: none; 1: after '\'; 2 to 5: reading the hex digits of \u
        std::uint32_t unit = 0;

        void Clear() { *this = ShortText(); }
        void Put(char c);
        bool Is(const char* word) const;
    };

    enum class At : std::uint8_t {
        Start,      // before the opening brace
        FirstName,  // after it: a name or the closing brace
        Name,       // after a comma: a name
        InName,     // inside a name
        Colon,      // after a name
        Value,      // after the colon
        InString,   // inside a string value of the top level
        InScalar,   // inside a number or a literal of the top level
        InNested,   // inside an object or array value (depth_ deep)
        AfterValue, // a comma or the closing brace
        Done,       // after the closing brace: blanks only
        Broken,     // no longer one object
    };
    enum class Member : std::uint8_t { Other, Type, Command };

    void Step(char c);
    // Reads c as part of a string; true when it was the closing quote.
    bool InText(char c, ShortText* text);
    void ValueEnded(bool isString);

    At at_ = At::Start;
    Member member_ = Member::Other;
    ShortText text_;
    // Inside InNested: the depth, and the state of a string there.
    std::uint64_t depth_ = 0;
    bool nestedString_ = false;
    bool nestedEscape_ = false;
    bool request_ = false; // the last "type" is "request"
    bool ending_ = false;  // the last "command" is "disconnect" or "terminate"
};

} // namespace DAP
