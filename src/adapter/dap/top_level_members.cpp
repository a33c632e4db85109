/*
 * Reads a JSON body's top level one byte at a time, with no allocation. Feed hands each byte to
 * Step until the state is Broken, which never ends. Step moves through the At states, and InText
 * decodes names and string values into the bounded text_, which is cleared at each name and each
 * string value. member_, set when a name closes, tells ValueEnded whether the value that just
 * ended belongs to "command" or "type". Nested objects and arrays are skipped by a bracket count
 * that ignores brackets inside their strings.
 */
#include "adapter/dap/top_level_members.h"

#include <cstring>

namespace DAP {

namespace {

// The only four characters JSON counts as whitespace.
bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Minus one for anything else, which InText turns into Broken.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

void TopLevelMembers::ShortText::Put(char c) {
    // Once other is set, later characters are ignored, so a 13-character name never equals a word;
    // the longest word looked for, "disconnect", has 10.
    if (other) return;
    if (size == kMost) {
        other = true;
        return;
    }
    text[size++] = c;
}

bool TopLevelMembers::ShortText::Is(const char* word) const {
    const std::size_t length = std::strlen(word);
    // Only the whole text matches: "types" is not "type".
    return !other && std::size_t(size) == length && std::memcmp(text, word, length) == 0;
}

void TopLevelMembers::Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size && at_ != At::Broken; ++i)
        Step(data[i]);
}

bool TopLevelMembers::InText(char c, ShortText* text) {
    // The character right after a backslash.
    if (text->escape == 1) {
        text->escape = 0;
        switch (c) {
        case 'u':
            text->escape = 2;
            text->unit = 0;
            break;
        case 'b':
            text->Put('\b');
            break;
        case 'f':
            text->Put('\f');
            break;
        case 'n':
            text->Put('\n');
            break;
        case 'r':
            text->Put('\r');
            break;
        case 't':
            text->Put('\t');
            break;
        default:
            // '"', '\\' and '/', and any other letter, which the parser takes as itself.
            text->Put(c);
            break;
        }
        return false;
    }
    if (text->escape >= 2) {
        const int digit = HexValue(c);
        if (digit < 0) {
            at_ = At::Broken;
            return false;
        }
        text->unit = text->unit * 16 + std::uint32_t(digit);
        if (++text->escape == 6) {
            text->escape = 0;
            // None of the words has a character above ASCII, so any such character rules the text
            // out.
            if (text->unit < 0x80)
                text->Put(char(text->unit));
            else
                text->other = true;
        }
        return false;
    }
    if (c == '\\') {
        text->escape = 1;
        return false;
    }
    // Only an unescaped quote ends the text.
    if (c == '"') return true;
    text->Put(c);
    return false;
}

void TopLevelMembers::ValueEnded(bool isString) {
    // Each value overwrites the flag, so a repeated member counts as its last value; a value that
    // is not a string clears it.
    if (member_ == Member::Command)
        ending_ = isString && (text_.Is("disconnect") || text_.Is("terminate"));
    else if (member_ == Member::Type)
        request_ = isString && text_.Is("request");
}

void TopLevelMembers::Step(char c) {
    switch (at_) {
    case At::Start:
        if (c == '{')
            at_ = At::FirstName;
        else if (!Blank(c))
            at_ = At::Broken;
        break;
    case At::FirstName:
    case At::Name:
        if (c == '"') {
            text_.Clear();
            at_ = At::InName;
        } else if (c == '}' && at_ == At::FirstName) {
            at_ = At::Done;
        } else if (!Blank(c)) {
            at_ = At::Broken;
        }
        break;
    case At::InName:
        if (InText(c, &text_)) {
            member_ = text_.Is("command") ? Member::Command
                      : text_.Is("type")  ? Member::Type
                                          : Member::Other;
            at_ = At::Colon;
        }
        break;
    case At::Colon:
        if (c == ':')
            at_ = At::Value;
        else if (!Blank(c))
            at_ = At::Broken;
        break;
    case At::Value:
        // Any other character starts a number or literal; its spelling is not checked here.
        if (Blank(c)) break;
        if (c == '"') {
            text_.Clear();
            at_ = At::InString;
        } else if (c == '{' || c == '[') {
            depth_ = 1;
            nestedString_ = false;
            nestedEscape_ = false;
            at_ = At::InNested;
        } else if (c == ',' || c == '}' || c == ']' || c == ':') {
            at_ = At::Broken;
        } else {
            at_ = At::InScalar;
        }
        break;
    case At::InString:
        if (InText(c, &text_)) {
            ValueEnded(true);
            at_ = At::AfterValue;
        }
        break;
    case At::InScalar:
        // A comma leads straight to the next name and a brace to Done: in {"a":1} the '}' ends
        // both.
        if (Blank(c) || c == ',' || c == '}') {
            ValueEnded(false);
            at_ = c == ',' ? At::Name : c == '}' ? At::Done : At::AfterValue;
        } else if (c == '"' || c == '{' || c == '[' || c == ']' || c == ':') {
            at_ = At::Broken;
        }
        break;
    case At::InNested:
        // Brackets inside a nested string do not count, and an escaped character, such as \",
        // never ends the string.
        if (nestedString_) {
            if (nestedEscape_)
                nestedEscape_ = false;
            else if (c == '\\')
                nestedEscape_ = true;
            else if (c == '"')
                nestedString_ = false;
        } else if (c == '"') {
            nestedString_ = true;
        } else if (c == '{' || c == '[') {
            ++depth_;
        } else if ((c == '}' || c == ']') && --depth_ == 0) {
            ValueEnded(false);
            at_ = At::AfterValue;
        }
        break;
    case At::AfterValue:
        if (c == ',')
            at_ = At::Name;
        else if (c == '}')
            at_ = At::Done;
        else if (!Blank(c))
            at_ = At::Broken;
        break;
    case At::Done:
        // Only blanks may follow the closing brace.
        if (!Blank(c)) at_ = At::Broken;
        break;
    case At::Broken:
        break;
    }
}

} // namespace DAP
