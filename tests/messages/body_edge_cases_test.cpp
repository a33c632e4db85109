// Bodies that end early, with the fatal flag set (the read fails with the stream's text) and
// clear (the missing fields read as 0 or empty), and answers whose width is easy to get wrong.
#include "messages/catalogue.h"
#include "messages/factories.h"
#include "wire.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

// One short body: the code it is read as, the bytes, and the failure text expected from the read.
struct Truncation {
    const char* name;
    uint16_t code;
    Bytes body;
    const char* failure; // "" when the read must not fail
};

} // namespace

TEST(BodyEdgeCases, ShortBodies) {
    // A one-letter string with its NUL, the shape every string field takes in these bodies.
    const Bytes text = Chars("t") + Bytes{0x00};
    // The first group must fail with the text of the read that ran out; the rows with an empty
    // failure text must read without failing.
    const std::vector<Truncation> cases = {
        {"DBGGETACTION after the source", 0x814C, text + text, "Invalid ReadYBInt"},
        {"CALCFIELDSIZE after the third Boolean", 0x8473, text + Bytes{0x01, 0x00, 0x01},
         "Invalid ReadYBInt"},
        {"TCBROWSESETCOLUMN after the first Color", 0x0118,
         Bytes{0x01, 0x00, 0x00, 0x00} + text +
             Bytes{0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00,
                   0x00},
         "Invalid ReadYBColor"},
        {"PAGEVIEWPAGESIZE with one Coords", 0x80A9, Bytes{0x10, 0x00}, "Invalid ReadYBCoords"},
        {"creation command with one handle", 0x0028, Bytes{0x01, 0x00}, "Invalid ReadYBHandleC"},
        {"DOCKSETMAINCONTROL empty", 0x0225, Bytes{}, "Invalid ReadYBHandleC"},
        {"SETLABEL empty", 0x048F, Bytes{}, "Invalid TMemoryStream::ReadYBString"},
        {"SETMETERPOSITION empty", 0x80E5, Bytes{}, "Invalid ReadYBInt"},
        {"UPDATECLIENTVALUE empty", 0x0135, Bytes{}, "Invalid ReadYBChar"},
        {"HTTPSGET after the second String", 0xA1B4, text + text,
         "Invalid TMemoryStream::ReadYBString"},
        {"4GLFORMPERATTR inside its TValue", 0x0317,
         Bytes{0x01, 0x01, 0x01} + text + text + Bytes{0x00, 0x00, 0x00, 0x00} + text +
             Bytes{0x00, 'N', 0x00, 0x00},
         "Invalid ReadYBDouble"},
        {"FILEDIALOG empty", 0x223E, Bytes{}, ""},
        {"SETLABEL2 after its first String", 0x223A, text, ""},
        {"SETMETERPOSITION_WAIT empty", 0xA23F, Bytes{}, ""},
        {"SETMETERPOSITION_NOWAIT empty", 0xA240, Bytes{}, ""},
        {"UPDATECLIENTVALUE2 with two bytes", 0x2234, Bytes{0x05, 0x00}, ""},
        {"TTREESETCOLSALIGN empty", 0x223B, Bytes{}, ""},
        {"HTTPSGETEX after the second String", 0xA232, text + text, ""},
        {"SETCRYPTO empty", 0x2242, Bytes{}, ""},
        {"SETSERVERVERSION empty", 0x222E, Bytes{}, ""},
    };
    for (const Truncation& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w;
        // The body is fed for connection 1 under the row's code, and a message made for the same
        // code is read from it.
        w.Feed(c.body, 1, c.code);
        auto m = CreateReceiveMessage(1, c.code);
        ASSERT_NE(nullptr, m);
        // ReadFailure gives the failure text, or an empty string when the read succeeds.
        EXPECT_EQ(c.failure, w.ReadFailure(*m));
    }
}

TEST(BodyEdgeCases, WhatTheFailedReadsLeave) {
    Wire w;
    MESSAGE_YB_DBGGETACTION action(1);
    w.Feed(Chars("f") + Bytes{0x00} + Chars("SRC") + Bytes{0x00});
    // The read stops at the missing integer: fields read before it keep their values, and later
    // ones stay empty or zero.
    EXPECT_EQ("Invalid ReadYBInt", w.ReadFailure(action));
    EXPECT_STREQ("f", action.firstText.c_str());
    EXPECT_STREQ("SRC", action.source.c_str());
    EXPECT_EQ(0, action.line);
    EXPECT_STREQ("", action.lastText.c_str());

    MESSAGE_YB_SETLABEL2 label(1);
    w.Feed(Chars("L") + Bytes{0x00});
    // A soft message reads what is there and leaves the rest at its defaults, without a failure.
    EXPECT_EQ("", w.ReadFailure(label));
    EXPECT_STREQ("L", label.arg1.c_str());
    EXPECT_EQ(0, label.arg2);
    EXPECT_STREQ("", label.arg3.c_str());
    EXPECT_EQ(0, label.arg4);
    EXPECT_FALSE(label.arg5 || label.arg6 || label.arg7);
    EXPECT_EQ(0, label.arg8);

    MESSAGE_YB_HTTPSGETEX get(1);
    w.Feed(Chars("u") + Bytes{0x00} + Chars("v") + Bytes{0x00});
    EXPECT_EQ("", w.ReadFailure(get));
    EXPECT_STREQ("v", get.arg2.c_str());
    EXPECT_EQ(0, get.arg3.Count());
    // Fields past the end of the body read as zero or empty.
    EXPECT_EQ(0, get.arg4 | get.arg5 | get.arg6);
    EXPECT_STREQ("", get.arg10.c_str());

    MESSAGE_YB_UPDATECLIENTVALUE2 value(1);
    w.Feed(Bytes{0x05, 0x00});
    EXPECT_EQ("", w.ReadFailure(value));
    EXPECT_EQ(0, value.arg1.GetLength());
    EXPECT_EQ(nullptr, value.arg1.GetData());
    // The two bytes are not taken: the value stays empty with no data, and the input position is
    // still 0.
    EXPECT_EQ(0u, w.InputPosition());

    MESSAGE_YB_FILEDIALOG dialog(1);
    w.Feed(Bytes{});
    EXPECT_EQ("", w.ReadFailure(dialog));
    EXPECT_EQ(0, dialog.arg1);
    EXPECT_EQ(0, dialog.arg2);

    // Answers of requests read soft as well.
    MESSAGE_YB_GETSERVERVERSION version(1);
    // Read with no new input after the empty body above, so the answer falls back to empty.
    EXPECT_EQ("", w.ReadFailure(version));
    EXPECT_STREQ("", version.answer1.c_str());
    MESSAGE_YB_DBGINIREAD_SEC ini(1);
    w.Feed(Bytes{0x01});
    EXPECT_EQ("", w.ReadFailure(ini));
    // One byte fills the first answer, a Boolean, and the second answer stays empty.
    EXPECT_TRUE(ini.answer1);
    EXPECT_EQ(0, ini.answer2.GetLength());
}

TEST(BodyEdgeCases, AnswerWidths) {
    Wire w;
    MESSAGE_RAS_GETDEVICECOUNT devices(1);
    devices.answer1 = 2.0;
    // A floating answer is written as an 8-byte little-endian double: 2.0 ends with the byte 0x40.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}), w.Write(devices));
    MESSAGE_RAS_GETENTRYCOUNT entries(1);
    entries.answer1 = 2;
    // An integer count takes 4 bytes, least significant first.
    EXPECT_EQ((Bytes{0x02, 0x00, 0x00, 0x00}), w.Write(entries));
    MESSAGE_RAS_GETCONNCOUNT connections(1);
    // An unset answer is written as 4 zero bytes.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x00, 0x00}), w.Write(connections));

    MESSAGE_YB_UPDATESERVERCOORDS coords(1);
    coords.arg1 = -1;
    coords.arg6 = 0x0102;
    // Six 16-bit fields in order: -1 becomes FF FF, and 0x0102 ends the body as 02 01.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x01}), w.Write(coords));

    MESSAGE_YB_TCBROWSEGETCELRECT rect(1);
    rect.answer4 = 9;
    // Four 16-bit answers: 9 in the fourth fills its last two bytes.
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0x09, 0x00}), w.Write(rect));

    // An empty first list is its count alone, right before the second.
    MESSAGE_YB_LISTDRIVES drives(1);
    drives.answer2.Add("C:");
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0x01, 0, 0, 0, 'C', ':', 0x00}), w.Write(drives));

    // A logical typed value adds two bytes, a text one its letter, its text and a NUL.
    MESSAGE_YB_4GLPROCESSINPUT input(1);
    input.answer2.SetBoolean(true);
    // Four zero bytes come before the typed value and twelve after it, from the other answers at
    // their defaults.
    const Bytes head = {0, 0, 0, 0};
    const Bytes tail = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ((head + Bytes{'L', 0x01} + tail), w.Write(input));
    input.answer2.SetString("ab");
    EXPECT_EQ((head + Bytes{'C', 'a', 'b', 0x00} + tail), w.Write(input));
}

TEST(BodyEdgeCases, ExecutionCommandsStayInert) {
    // Reading the commands that would run code on the client starts nothing here.
    const Bytes command = Chars("/bin/sh -c 'exit 7'") + Bytes{0x00};
    const std::vector<std::pair<uint16_t, Bytes>> cases = {
        {0x005A, command},
        {0x805B, Bytes{0, 0, 0, 0, 0, 0, 0, 0} + command},
        {0x01BE, Bytes(8, 0) + Bytes{0x01, 0, 0, 0, 'x'}},
        {0x01F6, Bytes(8, 0) + Bytes{0x01, 0, 0, 0, 'x'}},
        {0x0059, Bytes{0, 0, 0, 0}},
        {0x8155, Bytes{0, 0, 0, 0, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 'x'}},
        {0x81D6, command + command + command + command + Bytes{0x01, 0, 0, 0}},
        {0x8138, command + Bytes{0x01, 0, 0, 0}},
    };
    // Each body is read through the reader directly, and the input position must end at its size,
    // so the whole body was taken.
    for (const auto& [code, body] : cases) {
        Wire w;
        w.Feed(body, 1, code);
        auto m = ReadReceiveMessage(1, code, &w.reader);
        ASSERT_NE(nullptr, m) << code;
        EXPECT_EQ(body.size(), w.InputPosition()) << code;
    }
    // errno is cleared first so that ECHILD can come only from this waitpid call, which reports it
    // when the process has no child at all.
    errno = 0;
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ(ECHILD, errno) << "no child process was started";
}
