// Slot identifier strings of PKCS#11 objects and their hexadecimal ids.
#include "lib_ssl/pkcs11_slotid.h"
#include "support/pkcs11_lines.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Pkcs11Lines;

using Bytes = std::vector<unsigned char>;

// Collects everything one parse call leaves behind, so each case compares it in one place.
struct Parsed {
    int result;
    int slot;
    Bytes id;
    std::string label; // "(none)" when none was made
    std::string text;  // the lines written
};

// Presets the slot to -1 and the id length to the capacity, so a form that leaves them alone shows
// these values afterwards. The parser writes the number of decoded bytes back into the length.
Parsed Parse(const char* text, std::size_t capacity = 100) {
    Pkcs11Lines lines;
    Parsed parsed{};
    parsed.slot = -1;
    // Zeroed, so a form that leaves the length at the capacity yields that many zero bytes, as the
    // "label_server" case expects.
    unsigned char id[256] = {};
    std::size_t length = capacity;
    char* label = nullptr;
    parsed.result = ParseSlotIdString(text, &parsed.slot, id, &length, &label);
    parsed.id.assign(id, id + length);
    parsed.label = label != nullptr ? label : "(none)";
    // The parser's label is released with free, so it must come from malloc-style allocation.
    // Freeing null does nothing.
    std::free(label);
    parsed.text = lines.Text();
    return parsed;
}

// Builds the exact error line the parser writes: the reason, then the input in parentheses.
std::string Failure(const char* what, const std::string& text) {
    return std::string("\n[ERROR][PKCS11] ParseSlotIdString: ") + what + " (" + text + ")\n";
}

TEST(SlotIdString, Forms) {
    struct Case {
        const char* text;
        int slot;
        Bytes id;
        const char* label;
    };
    // "abc" has an odd digit count, so pairs are taken from the left and the last digit becomes
    // 0x0C. "label_server" touches neither the slot nor the length, so -1 and 100 zero bytes
    // remain.
    const Case cases[] = {
        {"", 0, {}, "(none)"},
        {"01ab", 0, {0x01, 0xAB}, "(none)"},
        {"abc", 0, {0xAB, 0x0C}, "(none)"},
        {"12abc", 0, {0x12, 0xAB, 0x0C}, "(none)"}, // all hexadecimal: an id, not slot 12
        {"3:", 3, {}, "(none)"},
        {"3:01ab", 3, {0x01, 0xAB}, "(none)"},
        {"id_01AB", 0, {0x01, 0xAB}, "(none)"},
        // The slot and the id length stay as the caller set them.
        {"label_server", -1, Bytes(100, 0), "server"},
        {"slot_1-id_01ab", 1, {0x01, 0xAB}, "(none)"},
        {"slot_2-label_My Key", 2, {}, "My Key"},
        {"slot_12-id_", 12, {}, "(none)"},
    };
    // Every accepted form returns 1 and writes no line.
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.result, 1) << c.text;
        EXPECT_EQ(parsed.slot, c.slot) << c.text;
        EXPECT_EQ(parsed.id, c.id) << c.text;
        EXPECT_EQ(parsed.label, c.label) << c.text;
        EXPECT_EQ(parsed.text, "") << c.text;
    }
}

TEST(SlotIdString, Failures) {
    struct Case {
        const char* text;
        const char* what;
        int slot; // what the failure leaves
    };
    // The numbered messages tell the failing branches apart. Only "slot_2-labelX" leaves a slot
    // behind, because "-label" already matched.
    const Case cases[] = {
        {"3:xyz", "could not parse string 2!", -1},
        {"3:01:ab", "could not parse string 2!", -1},
        {"3-01", "could not parse string 1!", -1},
        {" 3:01", "could not parse string 1!", -1},
        {"id_01g", "could not parse string 3!", -1},
        {"slot_x-id_01", "slot number not deciphered!", -1},
        {"slot_2_id_01", "could not parse string 4!", -1},
        {"slot_2-id_zz", "could not parse string 5!", -1},
        // "-label" sets the slot before the rest is looked at.
        {"slot_2-labelX", "could not parse string 6!", 2},
        {"slot_2-other", "could not parse string 6!", -1},
        {"key_01", "format not recognized!", -1},
    };
    // Every rejected form returns 0 and writes exactly one error line, echoing its input.
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.text);
        EXPECT_EQ(parsed.result, 0) << c.text;
        EXPECT_EQ(parsed.text, Failure(c.what, c.text)) << c.text;
        EXPECT_EQ(parsed.slot, c.slot) << c.text;
    }
    // With null text the parser returns 0 at once: it writes no line and the slot keeps its
    // earlier 7.
    Pkcs11Lines lines;
    int slot = 7;
    std::size_t length = 100;
    EXPECT_EQ(ParseSlotIdString(nullptr, &slot, nullptr, &length, nullptr), 0);
    EXPECT_EQ(lines.Text(), "");
    EXPECT_EQ(slot, 7);
}

TEST(SlotIdString, IdLengthAgainstTheCapacity) {
    struct Case {
        std::string text;
        int result;
        const char* what;
        std::size_t bytes;
    };
    // With capacity 100, 200 digits decode to exactly 100 bytes, and 199 digits give 99 pairs plus
    // a lone digit, also 100 bytes. 201 digits would need 101 bytes and are refused.
    const std::string h199(199, 'a'), h200(200, 'a'), h201(201, 'a');
    // Each slot-id form has its own numbered too-long message, so the rows cover all four.
    const Case cases[] = {
        {h199, 1, nullptr, 100},
        {h200, 1, nullptr, 100},
        {h201, 0, "id string too long 1!", 0},
        {"1:" + h201, 0, "id string too long 2!", 0},
        {"id_" + h201, 0, "id string too long 3!", 0},
        {"slot_0-id_" + h201, 0, "id string too long 4!", 0},
        {"slot_0-id_" + h200, 1, nullptr, 100},
    };
    for (const Case& c : cases) {
        const Parsed parsed = Parse(c.text.c_str());
        EXPECT_EQ(parsed.result, c.result) << c.text.size();
        if (c.what != nullptr) {
            EXPECT_EQ(parsed.text, Failure(c.what, c.text));
        }
        // Only successes are checked for size; the length after a refusal is not compared here.
        if (c.result == 1) {
            EXPECT_EQ(parsed.id.size(), c.bytes);
        }
    }
}

TEST(HexToBin, PairsColonsAndCapacity) {
    struct Case {
        const char* text;
        std::size_t capacity;
        int result;
        Bytes bytes;
    };
    // "1:ab" shows that a colon splits groups and a one-digit group becomes one byte. A capacity
    // of 1 cannot hold the two bytes of "0102". A dash is not a separator.
    const Case cases[] = {
        {"01ab", 8, 1, {0x01, 0xAB}},
        {"01:ab", 8, 1, {0x01, 0xAB}},
        {"1:ab", 8, 1, {0x01, 0xAB}},
        {"f", 8, 1, {0x0F}},
        {"", 8, 1, {}},
        {"0102", 1, 0, {}},
        {"0102", 2, 1, {0x01, 0x02}},
        {"01-02", 8, 0, {}},
    };
    for (const Case& c : cases) {
        // Eight bytes is the largest capacity any row passes.
        unsigned char buffer[8] = {};
        std::size_t length = c.capacity;
        EXPECT_EQ(HexToBin(c.text, buffer, &length), c.result) << c.text;
        // A failure leaves the length at 0, so the rows expect empty bytes for the refused texts.
        EXPECT_EQ(Bytes(buffer, buffer + length), c.bytes) << c.text;
    }
    // Null text with a null buffer counts as empty input: it succeeds and sets the length to 0.
    std::size_t length = 4;
    EXPECT_EQ(HexToBin(nullptr, nullptr, &length), 1);
    EXPECT_EQ(length, 0u);
    // A zero byte inside the counted text is not a hexadecimal digit.
    const char zero[] = {'0', '1', '\0', '2'};
    unsigned char buffer[4];
    length = 4;
    // This overload takes the text length from the caller, so the zero byte is read as part of the
    // text and rejected.
    EXPECT_EQ(HexToBin(zero, sizeof zero, buffer, &length), 0);
    EXPECT_EQ(length, 0u);
}

TEST(SlotIdString, SupportedFormatsText) {
    Pkcs11Lines lines;
    // The help text is compared whole, including its leading newline and indentation.
    PrintSlotIdFormats();
    EXPECT_EQ(lines.Text(),
              "\nsupported formats: slot_<slot>-id_<id>, slot_<slot>-label_<label> where :\n"
              "    <slot> is the slot number as normal integer.\n"
              "    <id> is the id number as hex string.\n"
              "    <label> is the textual key label string.\n");
}

} // namespace
