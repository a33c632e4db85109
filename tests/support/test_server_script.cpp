/*
 * Turns the text of a test-server script into a Script: an optional tls flag and one
 * ConnectionScript per connection. ParseScript splits the text into lines, Tokenize breaks each
 * line into tokens, and Statement acts on the first token, adding a hello answer or steps to the
 * last connection; ParseRecord and Field build records and their bodies from the remaining tokens.
 * The started flag, carried across lines, keeps a hello ahead of its connection's steps, and a
 * step before any connection statement opens a first connection implicitly. Parsing stops at the
 * first bad line and reports its number.
 */
#include "support/test_server_script.h"

#include "support/wire_body.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace testserver {

namespace {

// The quoted flag lets a quoted "ch", ";" or "..." be read as data: Is() matches only unquoted
// tokens.
struct Token {
    std::string text;
    bool quoted = false;
    bool Is(const char* word) const { return !quoted && text == word; }
};

// -1 marks a character that is not a hexadecimal digit, so callers can reject it.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits one line into tokens: blanks separate, "..." quotes (with escapes), '#' ends the line
// and ';' stands alone.
bool Tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        if (c == ';') {
            tokens->push_back({";", false});
            ++i;
            continue;
        }
        // A token runs until a blank, ';' or '#', and quotes may open anywhere inside it, so a"b
        // c"d is one quoted token "ab cd"; a '#' or ';' inside quotes stays in the text.
        Token t;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
               line[i] != ';' && line[i] != '#') {
            if (line[i] != '"') {
                t.text += line[i++];
                continue;
            }
            t.quoted = true;
            for (++i;; ++i) {
                if (i >= line.size()) {
                    *error = "unterminated quote";
                    return false;
                }
                if (line[i] == '"') {
                    ++i;
                    break;
                }
                if (line[i] != '\\') {
                    t.text += line[i];
                    continue;
                }
                if (++i >= line.size()) {
                    *error = "a backslash at the end of the line";
                    return false;
                }
                const char e = line[i];
                if (e == 'n') {
                    t.text += '\n';
                } else if (e == 't') {
                    t.text += '\t';
                } else if (e == 'x' && i + 2 < line.size() && HexDigit(line[i + 1]) >= 0 &&
                           HexDigit(line[i + 2]) >= 0) {
                    t.text += static_cast<char>(HexDigit(line[i + 1]) * 16 + HexDigit(line[i + 2]));
                    i += 2;
                } else if (e == '"' || e == '\\') {
                    t.text += e;
                } else {
                    *error = std::string("unknown escape \\") + e;
                    return false;
                }
            }
        }
        tokens->push_back(std::move(t));
    }
    return true;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal, so "0x10" gives 16. The whole text
// must be used and the value must lie within low..high inclusive. Empty text is rejected before
// strtoll, which would otherwise read it as 0.
bool Number(const std::string& text, long long low, long long high, long long* value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < low || v > high) return false;
    *value = v;
    return true;
}

// Appends one byte per pair of digits, so "0aff" gives 0x0A 0xFF; an odd length fails. Empty text
// succeeds with no bytes.
bool Hex(const std::string& text, std::string* bytes) {
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// One FIELD token into the body.
bool Field(const Token& t, BodyWriter* body, std::string* error) {
    // The kind is the text before the first colon and the value is everything after it, so "s:a:b"
    // writes the string "a:b".
    const size_t colon = t.text.find(':');
    const std::string kind = t.text.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : t.text.substr(colon + 1);
    long long n = 0;
    std::string bytes;
    // Without a colon ok stays false and the empty branch falls through to the error.
    bool ok = colon != std::string::npos;
    if (!ok) {
    } else if (kind == "s") {
        body->Str(value);
    } else if (kind == "c") {
        ok = value.size() == 1;
        if (ok) body->Char(value[0]);
    } else if (kind == "b") {
        // The ranges take signed and unsigned spellings alike: b:-1 and b:255 both write 0xFF, and
        // h:-1 writes 0xFFFF.
        ok = Number(value, -128, 255, &n);
        if (ok) body->U8(static_cast<uint8_t>(n));
    } else if (kind == "h") {
        ok = Number(value, -32768, 65535, &n);
        if (ok) body->U16(static_cast<uint16_t>(n));
    } else if (kind == "i") {
        ok = Number(value, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max(), &n);
        if (ok) body->U32(static_cast<uint32_t>(n));
    } else if (kind == "l") {
        ok = Number(value, std::numeric_limits<long long>::min(),
                    std::numeric_limits<long long>::max(), &n);
        if (ok) body->I64(n);
    } else if (kind == "d") {
        char* end = nullptr;
        const double d = std::strtod(value.c_str(), &end);
        ok = !value.empty() && *end == '\0';
        if (ok) body->F64(d);
    } else if (kind == "bin" || kind == "x") {
        ok = Hex(value, &bytes);
        if (ok && kind == "bin") body->Bin(bytes);
        if (ok && kind == "x") body->Raw(bytes);
    } else {
        ok = false;
    }
    if (!ok) *error = "bad field \"" + t.text + "\"";
    return ok;
}

// anyChannel stays true unless ch is given, while record.channel defaults to 1 so that sent
// records still get a channel. fields false means no body was scripted, and an expect then checks
// only code and channel.
struct ParsedRecord {
    Record record;
    bool anyChannel = true;
    bool fields = false;   // the body was given
    bool ellipsis = false; // ... and what follows it is not checked
};

// CODE [ch N] FIELD ... from tokens[at], up to the end or a ';'.
bool ParseRecord(const std::vector<Token>& tokens, size_t* at, ParsedRecord* out,
                 std::string* error) {
    if (*at >= tokens.size()) {
        *error = "a record needs a code";
        return false;
    }
    const Token& code = tokens[(*at)++];
    long long n = 0;
    // The code is either a name CodeByName knows, such as DBGSETINFO, or a number from 0 to
    // 0xFFFF, such as 0x8151.
    if (CodeByName(code.text, &out->record.code)) {
    } else if (Number(code.text, 0, 0xFFFF, &n)) {
        out->record.code = static_cast<uint16_t>(n);
    } else {
        *error = "unknown code \"" + code.text + "\"";
        return false;
    }
    out->record.channel = 1;
    if (*at < tokens.size() && tokens[*at].Is("ch")) {
        // ch must be unquoted and followed by a number from 0 to 0xFFFF.
        if (*at + 1 >= tokens.size() || !Number(tokens[*at + 1].text, 0, 0xFFFF, &n)) {
            *error = "ch needs a channel number";
            return false;
        }
        out->record.channel = static_cast<uint16_t>(n);
        out->anyChannel = false;
        *at += 2;
    }
    BodyWriter body;
    // Fields are read up to the end of the line or an unquoted ';'. An unquoted "..." ends the
    // record; any token after it is left for the caller, and expect then reports that it takes one
    // record.
    while (*at < tokens.size() && !tokens[*at].Is(";")) {
        if (tokens[*at].Is("...")) {
            out->ellipsis = true;
            ++*at;
            break;
        }
        if (!Field(tokens[*at], &body, error)) return false;
        out->fields = true;
        ++*at;
    }
    // With no fields the body is empty.
    out->record.body = body.Bytes();
    return true;
}

bool Statement(const std::vector<Token>& t, Script* script, bool* started, std::string* error) {
    // ParseScript calls this only with a non-empty token list, so t[0] exists.
    const Token& verb = t[0];
    if (verb.Is("tls")) {
        if (!script->connections.empty()) {
            *error = "tls must come before the first connection";
            return false;
        }
        script->tls = true;
        return true;
    }
    if (verb.Is("connection")) {
        script->connections.emplace_back();
        *started = false;
        return t.size() == 1 || (*error = "connection takes nothing after it", false);
    }
    // Steps or a hello before any connection statement belong to an implicit first connection.
    if (script->connections.empty()) script->connections.emplace_back();
    ConnectionScript& c = script->connections.back();
    long long n = 0;
    // Requires exactly one number after the verb, within low..high, and leaves it in n.
    auto count = [&](long long low, long long high) {
        const bool ok = t.size() == 2 && Number(t[1].text, low, high, &n);
        if (!ok) *error = verb.text + " needs one number";
        return ok;
    };

    if (verb.Is("hello")) {
        if (*started) {
            *error = "hello must come before the connection's steps";
            return false;
        }
        const std::string kind = t.size() > 1 ? t[1].text : "";
        HelloAnswer a;
        bool ok = false;
        if (kind == "accept" && t.size() <= 3) {
            // The attribute is optional and defaults to 0.
            ok = t.size() == 2 || Number(t[2].text, 0, 255, &n);
            a = HelloAnswer::Accept(static_cast<uint8_t>(t.size() == 3 ? n : 0));
        } else if (kind == "refuse" && t.size() == 3) {
            ok = Number(t[2].text, 1, 255, &n);
            a = HelloAnswer::Refuse(static_cast<uint8_t>(n));
        } else if (kind == "redirect" && t.size() == 4) {
            ok = Number(t[3].text, 0, 0xFFFF, &n);
            a = HelloAnswer::Redirect(t[2].text, static_cast<uint16_t>(n));
        } else if (kind == "tls" && t.size() <= 3) {
            // Without a port the switch goes to this server's own TLS listener.
            ok = t.size() == 3 ? Number(t[2].text, 0, 0xFFFF, &n) : script->tls;
            a = t.size() == 2 ? HelloAnswer::SwitchTls()
                              : HelloAnswer::SwitchTls(static_cast<uint16_t>(n));
        } else if (kind == "partial" && t.size() == 3) {
            // Up to kAnswerSize - 1 bytes, so the answer is always cut short of a full one.
            ok = Number(t[2].text, 0, kAnswerSize - 1, &n);
            a = HelloAnswer::Partial(static_cast<size_t>(n));
        } else if (kind == "none" && t.size() == 2) {
            ok = true;
            a = HelloAnswer::Silent();
        } else if (kind == "garbage" && t.size() == 2) {
            ok = true;
            a = HelloAnswer::Garbage();
        }
        if (!ok) {
            *error = "bad hello statement";
            return false;
        }
        // Replacing the whole ConnectionScript drops no steps, since started guarantees there are
        // none yet. A second hello replaces the first.
        c = ConnectionScript(a);
        return true;
    }

    *started = true;
    if (verb.Is("expect")) {
        size_t at = 1;
        ParsedRecord r;
        if (!ParseRecord(t, &at, &r, error)) return false;
        if (at != t.size()) {
            *error = "expect takes one record";
            return false;
        }
        const int channel = r.anyChannel ? kAnyChannel : r.record.channel;
        if (!r.fields) {
            c.Expect(r.record.code, channel);
        } else if (r.ellipsis) {
            const std::string start = r.record.body;
            c.Expect(
                r.record.code, channel,
                [start](const Record& got) {
                    return got.body.compare(0, start.size(), start) == 0;
                },
                "a body starting with the " + std::to_string(start.size()) + " bytes scripted");
        } else {
            c.ExpectBody(r.record.code, channel, r.record.body);
        }
        return true;
    }
    if (verb.Is("send")) {
        size_t at = 1;
        Framing framing = Framing::Auto;
        // An optional unquoted plain or zlib chooses the framing; otherwise Framing::Auto is used.
        if (at < t.size() && (t[at].Is("plain") || t[at].Is("zlib"))) {
            framing = t[at].Is("plain") ? Framing::Plain : Framing::Compressed;
            ++at;
        }
        std::vector<Record> records;
        // Records separated by ';' all go out in one packet. A trailing ';' leaves no code for the
        // next record, and ParseRecord reports it.
        for (;;) {
            ParsedRecord r;
            if (!ParseRecord(t, &at, &r, error)) return false;
            if (r.ellipsis) {
                *error = "\"...\" belongs to expect";
                return false;
            }
            records.push_back(r.record);
            if (at == t.size()) break;
            ++at; // the ';'
        }
        c.Send(records, framing);
        return true;
    }
    // One hexadecimal token, queued with SendRaw instead of being built from records.
    if (verb.Is("raw")) {
        std::string bytes;
        if (t.size() != 2 || !Hex(t[1].text, &bytes)) {
            *error = "raw needs hexadecimal bytes";
            return false;
        }
        c.SendRaw(bytes);
        return true;
    }
    // Both take a duration from 0 to 600000 ms.
    if (verb.Is("quiet")) return count(0, 600000) && (c.ExpectQuiet(static_cast<int>(n)), true);
    if (verb.Is("sleep")) return count(0, 600000) && (c.Sleep(static_cast<int>(n)), true);
    if (verb.Is("closed") && t.size() == 1) return c.ExpectClosed(), true;
    if (verb.Is("mark") && t.size() == 2) {
        const std::string text = t[1].text;
        // When the connection thread reaches this step it prints "mark TEXT" to standard output
        // and flushes at once, so a reader of the output sees the moment. The text is a single
        // token; quote it to include blanks.
        c.Do([text] {
            std::printf("mark %s\n", text.c_str());
            std::fflush(stdout);
        });
        return true;
    }
    if (verb.Is("close") && t.size() == 1) return c.Close(), true;
    *error = "unknown statement \"" + verb.text + "\"";
    return false;
}

} // namespace

// The script is reset first, so a failed parse never leaves earlier contents behind. Lines split
// on '\n', and Tokenize treats '\r' as a blank, so CRLF text parses the same. Blank and
// comment-only lines only advance the line count, which starts at 1 for messages.
bool ParseScript(std::string_view text, Script* script, std::string* error) {
    *script = Script();
    bool started = false;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        std::vector<Token> tokens;
        std::string reason;
        if (!Tokenize(line, &tokens, &reason) ||
            (!tokens.empty() && !Statement(tokens, script, &started, &reason))) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        }
    }
    return true;
}

} // namespace testserver
